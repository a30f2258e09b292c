// The compiled core of the kw package: every call into libkw's process-wide store
// under one lock, its messages handed to the "kw" logger and its failures raised as
// the exceptions of kw._errors. The pure-Python package over it gives the public
// names, the types and the documentation.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"

namespace py = pybind11;

namespace {

// ---- Messages ------------------------------------------------------------------

struct Message {
  char severity;
  std::string text;
};

// The sink runs inside the library, on whatever thread called it and perhaps without
// the GIL, so it only keeps the messages; they are logged once the call is over.
std::mutex g_messages_mutex;
std::vector<Message> g_messages;

void keep_message(char severity, const char *text, void * /*context*/) {
  try {
    std::lock_guard<std::mutex> lock(g_messages_mutex);
    g_messages.push_back({severity, text != nullptr ? text : ""});
  } catch (...) {
    // Out of memory for a message: it is lost, the library goes on.
  }
}

std::vector<Message> take_messages() {
  std::lock_guard<std::mutex> lock(g_messages_mutex);
  return std::exchange(g_messages, {});
}

// Objects of the Python side, looked up once at import and kept for the life of the
// process (never released: they must outlive any call made during shutdown).
struct PythonSide {
  py::object logger;
  py::object get_effective_level;
  py::object manager;
  py::object log;
  py::object error;
  py::object load_error;
  py::object not_found_error;
  py::object fits_error;
};
PythonSide *g_py = nullptr;

constexpr int kDebug = 10, kInfo = 20, kWarning = 30, kError = 40;

int logging_level(char severity) {
  switch (severity) {
    case 'D': return kDebug;
    case 'I': return kInfo;
    case 'W': return kWarning;
    default: return kError;
  }
}

// The lowest severity the library shows, from what the logger would let through
// (its effective level, and logging.disable): messages below it are dropped before
// they are formatted. Errors always come through, since they become the text of the
// exceptions.
const char *shown_level() {
  int lowest = g_py->get_effective_level().cast<int>();
  int disabled_up_to = g_py->manager.attr("disable").cast<int>();
  if (disabled_up_to >= lowest) lowest = disabled_up_to + 1;
  if (lowest <= kDebug) return "D";
  if (lowest <= kInfo) return "I";
  if (lowest <= kWarning) return "W";
  return "E";
}

// A message as the library's lines show it, and so always valid UTF-8 for Python: its
// final newlines dropped, its leading ones (blank lines before it) kept, and the bytes
// between shown by MSGRPT_shown_text (control bytes and bytes of no UTF-8 character
// escaped, a newline inside it among them).
std::string shown_message(const std::string &text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') --end;
  std::size_t lead = 0;
  while (lead < end && text[lead] == '\n') ++lead;
  const char *rest = text.data() + lead;
  const std::size_t length = end - lead;
  std::string out(lead, '\n');
  const std::size_t shown = MSGRPT_shown_text(rest, length, nullptr, 0);
  out.resize(lead + shown + 1);
  MSGRPT_shown_text(rest, length, out.data() + lead, shown + 1);
  out.resize(lead + shown);
  return out;
}

// ---- One call into the store ---------------------------------------------------

// The whole store is process-wide and the library is single-threaded: one call at a
// time, whichever thread makes it.
std::mutex g_store_mutex;
thread_local bool t_in_call = false;  // this thread holds g_store_mutex

// A call into the store. It holds the store lock from construction to finish(); while
// it waits for the lock it does not hold the GIL, so a load that runs without the GIL
// is never blocked by a thread waiting for it. finish() unlocks and logs the messages
// of the call in order.
class StoreCall {
 public:
  StoreCall() {
    if (!g_store_mutex.try_lock()) {
      py::gil_scoped_release nogil;
      g_store_mutex.lock();
    }
    locked_ = true;
    t_in_call = true;
    try {
      MSGRPT_set_level(shown_level());
    } catch (...) {
      unlock();
      throw;
    }
  }
  ~StoreCall() { unlock(); }
  StoreCall(const StoreCall &) = delete;
  StoreCall &operator=(const StoreCall &) = delete;

  void finish() {
    unlock();
    for (Message &m : take_messages()) {
      std::string text = shown_message(m.text);
      g_py->log(logging_level(m.severity), py::str(text.data(), text.size()));
    }
  }

 private:
  void unlock() {
    if (locked_) {
      locked_ = false;
      t_in_call = false;
      g_store_mutex.unlock();
    }
  }
  bool locked_ = false;
};

// ---- Forks ----------------------------------------------------------------------

// A fork copies both locks as they stand into a child that holds only the forking
// thread: a lock another thread held would never come free there, and the store
// could be half changed. So the forking thread takes both locks before the fork
// (waiting, without the GIL, for another thread's call to end: that call may need
// the GIL to finish) and releases them afterwards, in the parent and in the child.
// A fork made inside a call (by code the call runs) leaves the store lock to that
// call, which goes on in both processes.
thread_local bool t_fork_took_store = false;

void before_fork() {
  if (!t_in_call) {
    py::gil_scoped_release nogil;
    g_store_mutex.lock();
    t_fork_took_store = true;
  }
  // Its holders never wait for anything, the GIL included.
  g_messages_mutex.lock();
}

void after_fork_in_parent() {
  g_messages_mutex.unlock();
  if (t_fork_took_store) {
    t_fork_took_store = false;
    g_store_mutex.unlock();
  }
}

void after_fork_in_child() {
  // Messages kept for calls of the parent's other threads belong to those threads.
  if (t_fork_took_store) g_messages.clear();
  g_messages_mutex.unlock();
  if (t_fork_took_store) {
    t_fork_took_store = false;
    g_store_mutex.unlock();
  }
}

// Raises `kind` with `text`, shown as the library's messages are.
[[noreturn]] void raise(const py::object &kind, const std::string &text) {
  const std::string shown = shown_message(text);
  PyErr_SetObject(kind.ptr(), py::str(shown.data(), shown.size()).ptr());
  throw py::error_already_set();
}

// Why the library call that just failed failed (KW_last_error), or `fallback` when the
// library gave no reason.
std::string library_error(const std::string &fallback) {
  const char *why = KW_last_error();
  return why != nullptr && why[0] != '\0' ? why : fallback;
}

// ---- Texts ------------------------------------------------------------------------

// Values are bytes to the library; bytes that are not UTF-8 come back as surrogates
// and go in again unchanged.
py::str text_of(const char *bytes) {
  PyObject *s = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(std::strlen(bytes)), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

std::string bytes_of(const py::str &text) {
  PyObject *b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (b == nullptr) throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::bytes>(b);
  return std::string(owned);
}

// A value as the library stores it: bool as T or F, integers in decimal, reals in
// the shortest text that reads back as the same double.
std::string value_text(const py::handle &value) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True ? "T" : "F";
  if (PyUnicode_Check(value.ptr())) return bytes_of(py::reinterpret_borrow<py::str>(value));
  if (PyIndex_Check(value.ptr())) return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
  if (PyFloat_Check(value.ptr()) || PyNumber_Check(value.ptr())) {
    double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    char *text = PyOS_double_to_string(number, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) throw py::error_already_set();
    std::string out(text);
    PyMem_Free(text);
    return out;
  }
  throw py::type_error("a keyword value is a str, int, float or bool, not " +
                       std::string(Py_TYPE(value.ptr())->tp_name));
}

void check_group(int group) {
  if (group < 0 || group >= KW_MAX_GROUPS)
    throw py::value_error("group number " + std::to_string(group) + " is out of range 0 to " +
                          std::to_string(KW_MAX_GROUPS - 1));
}

bool is_temporary(const std::string &name) { return name.compare(0, 2, "t_") == 0; }

// The table index of `name`; inside a call.
int index_of(const std::string &name) {
  return name.size() < KW_KEYWORD_SIZE ? KW_access_kw(name.c_str()) : -1;
}

[[noreturn]] void no_keyword(const std::string &name) {
  raise(g_py->not_found_error, "Keyword " + name + " does not exist");
}

// Sets an environment variable for the life of the object, then gives it back the
// value it had (or unsets it again).
class EnvironmentValue {
 public:
  EnvironmentValue(const char *name, const std::optional<std::string> &value) : name_(name) {
    if (!value) return;
    if (const char *old = std::getenv(name)) old_ = old;
    set_ = true;
    setenv(name, value->c_str(), 1);
  }
  ~EnvironmentValue() {
    if (!set_) return;
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentValue(const EnvironmentValue &) = delete;
  EnvironmentValue &operator=(const EnvironmentValue &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
  bool set_ = false;
};

std::vector<const char *> pointers(const std::vector<std::string> &names) {
  std::vector<const char *> out;
  out.reserve(names.size());
  for (const std::string &n : names) out.push_back(n.c_str());
  return out;
}

// ---- Loads ------------------------------------------------------------------------

void load_definitions(const std::string &names_file, const std::vector<std::string> &instruments) {
  StoreCall call;
  std::vector<const char *> names = pointers(instruments);
  int result;
  {
    py::gil_scoped_release nogil;
    result = KW_load_kw_names_list(names_file.c_str(), names.data(), static_cast<int>(names.size()));
  }
  const std::string why = result != 1 ? library_error("Cannot load keyword definitions through " + names_file) : "";
  call.finish();
  if (result != 1) raise(g_py->load_error, why);
}

// The layouts replace those loaded before only when the load succeeds.
void load_layouts(const std::string &names_file, const std::string &instrument) {
  StoreCall call;
  int result;
  {
    py::gil_scoped_release nogil;
    result = KW_load_headers(names_file.c_str(), instrument.c_str());
  }
  const std::string why = result != 1 ? library_error("Cannot load header layouts through " + names_file) : "";
  call.finish();
  if (result != 1) raise(g_py->load_error, why);
}

// Definitions and layouts in one load, all or nothing (KW_load_text).
void load_text(const std::string &definitions, const std::string &layouts, const std::vector<std::string> &instruments) {
  StoreCall call;
  std::vector<const char *> names = pointers(instruments);
  int result;
  {
    py::gil_scoped_release nogil;
    result = KW_load_text(definitions.c_str(), layouts.c_str(), names.data(), static_cast<int>(names.size()));
  }
  const std::string why = result != 1 ? library_error("Cannot load keyword definitions through " + definitions) : "";
  call.finish();
  if (result != 1) raise(g_py->load_error, why);
}

// The database route in one load, all or nothing (KW_load_database).
void load_database(const std::vector<std::string> &instruments, const std::optional<std::string> &server,
                   const std::optional<std::string> &database) {
  StoreCall call;
  std::vector<const char *> names = pointers(instruments);
  int result;
  {
    EnvironmentValue dsquery("DSQUERY", server);
    EnvironmentValue quex_db("QUEX_DB", database);
    py::gil_scoped_release nogil;
    result = KW_load_database(names.data(), static_cast<int>(names.size()));
  }
  const std::string why = result != 1 ? library_error("Cannot load the keyword database") : "";
  call.finish();
  if (result != 1) raise(g_py->load_error, why);
}

// Reads a whole values file held in memory; returns the highest frame.
int load_values(const py::bytes &content) {
  std::string data = content;
  StoreCall call;
  int frames = 0;
  int open_error = 0;
  if (!data.empty()) {  // nothing to read: no frame
    py::gil_scoped_release nogil;
    FILE *fp = fmemopen(data.data(), data.size(), "r");
    if (fp != nullptr) {
      frames = KW_load_keyword_values(fp);
      std::fclose(fp);
    } else {
      open_error = errno;
    }
  }
  call.finish();
  if (open_error != 0) raise(g_py->load_error, std::string("Cannot read the values: ") + std::strerror(open_error));
  return frames;
}

// ---- Definitions and layouts as plain tuples -------------------------------------

py::tuple definition_tuple(const KW_INFO &info) {
  return py::make_tuple(text_of(info.keyword), text_of(info.instrument), text_of(info.group),
                        text_of(info.default_val), text_of(info.comment), info.datatype, info.optional);
}

py::list layout_entries(const KW_HEADERS &hdr) {
  py::list entries;
  for (const KW_ORDER *e = hdr.first_keyword; e != nullptr; e = e->next) {
    if (e->kw_info != nullptr) entries.append(definition_tuple(*e->kw_info));
  }
  return entries;
}

py::list definitions() {
  StoreCall call;
  py::list out;
  for (const KW_INFO *info = KW_get_first_info(); info != nullptr; info = info->next)
    out.append(definition_tuple(*info));
  call.finish();
  return out;
}

py::list layouts() {
  StoreCall call;
  py::list out;
  for (const KW_HEADERS *hdr = KW_get_header(); hdr != nullptr; hdr = hdr->next)
    out.append(py::make_tuple(text_of(hdr->header_name), layout_entries(*hdr)));
  call.finish();
  return out;
}

py::list layout(const std::string &name) {
  StoreCall call;
  const KW_HEADERS *hdr = KW_find_header(name.c_str());
  py::list entries = hdr != nullptr ? layout_entries(*hdr) : py::list();
  const std::string why = hdr == nullptr ? library_error("Unknown header id = " + name) : "";
  call.finish();
  if (hdr == nullptr) raise(g_py->not_found_error, why);
  return entries;
}

py::list keywords() {
  StoreCall call;
  py::list out;
  char name[KW_KEYWORD_SIZE];
  char value[KW_VALUE_SIZE];
  for (int i = 1; i < KW_get_num(); ++i) {
    KW_get_kw(i, 0, name, value);
    out.append(text_of(name));
  }
  call.finish();
  return out;
}

// ---- Values -----------------------------------------------------------------------

// Reads entry `name` for `group` with `read(index)` inside one call; raises
// NotFoundError when there is no such keyword.
template <class Read>
void read_value(const std::string &name, int group, Read &&read) {
  check_group(group);
  StoreCall call;
  int index = index_of(name);
  if (index >= 0) read(index);
  call.finish();
  if (index < 0) no_keyword(name);
}

py::str get_value(const std::string &name, int group) {
  char value[KW_VALUE_SIZE] = "";
  read_value(name, group, [&](int index) { KW_get_value(index, group, value); });
  return text_of(value);
}

double get_float(const std::string &name, int group) {
  double number = 0.0;
  read_value(name, group, [&](int index) { KW_get_double(index, group, &number); });
  return number;
}

int get_raw(const std::string &name, int group) {
  int raw = 0;
  int result = -1;
  std::string why;
  read_value(name, group, [&](int index) {
    result = KW_get_raw(index, group, &raw);
    if (result != 1) why = library_error("No raw value of " + name + " for group " + std::to_string(group));
  });
  if (result != 1) raise(g_py->not_found_error, why);
  return raw;
}

int get_quality(const std::string &name, int group) {
  int quality = 0;
  read_value(name, group, [&](int index) { KW_get_quality(index, group, &quality); });
  return quality;
}

// The index to write `name` at: a missing temporary name is added first (which needs
// a table); -1 for any other missing name.
int index_for_writing(const std::string &name, bool &no_table) {
  int index = index_of(name);
  no_table = false;
  if (index >= 0 || !is_temporary(name)) return index;
  if (KW_get_num() == 0) {  // no table: KW_init_empty or a load makes one
    no_table = true;
    return -1;
  }
  KW_add_kw(name.c_str(), -2, 0);
  return KW_access_kw(name.c_str());
}

template <class Write>
void write_value(const std::string &name, int group, Write &&write) {
  check_group(group);
  if (is_temporary(name) && name.size() >= KW_KEYWORD_SIZE)
    throw py::value_error("keyword name " + name + " is longer than " + std::to_string(KW_KEYWORD_SIZE - 1) +
                          " characters");
  StoreCall call;
  bool no_table = false;
  int index = index_for_writing(name, no_table);
  if (index > 0) write(index);
  call.finish();
  if (no_table) raise(g_py->error, "No keyword table is loaded: load definitions first");
  if (index <= 0) no_keyword(name);
}

void set_value(const std::string &name, int group, const py::handle &value) {
  std::string text = value_text(value);
  write_value(name, group, [&](int index) { KW_set_value(index, group, text.c_str()); });
}

void set_raw(const std::string &name, int group, int raw) {
  write_value(name, group, [&](int index) { KW_set_raw(index, group, raw); });
}

void set_quality(const std::string &name, int group, int quality) {
  write_value(name, group, [&](int index) { KW_set_quality(index, group, quality); });
}

void copy_group(int source, int destination) {
  StoreCall call;
  int result = KW_copy_group(source, destination);
  const std::string why = result != 1 ? library_error("Cannot copy group " + std::to_string(source)) : "";
  call.finish();
  if (result != 1) raise(g_py->error, why);
}

// ---- Headers as cards, and FITS files ------------------------------------------

// What a FITS step could not do: the package's own line, and why: the FITS layer's
// text of its most recent failure (KW_fits_error) after a call of the layer, or the
// library's (KW_last_error) after a call of the library.
struct Failure {
  std::string what;
  std::string why;

  bool failed() const { return !what.empty(); }
  // A call of the FITS layer failed.
  void set(std::string text) {
    what = std::move(text);
    why = KW_fits_error();
  }
  // A call of the library failed.
  void set_library(std::string text) {
    what = std::move(text);
    why = KW_last_error();
  }
  // Raises FitsError with the line of the failure and why.
  [[noreturn]] void raise_with() const { raise_as(g_py->fits_error); }
  // The same, as `kind`.
  [[noreturn]] void raise_as(const py::object &kind) const { raise(kind, why.empty() ? what : what + ": " + why); }
};

// An open FITS handle. Unless close() finished it, it is abandoned when the object
// ends: a file being created never takes its place, a file in memory is freed.
class FitsHandle {
 public:
  FitsHandle() = default;
  ~FitsHandle() {
    if (open_) FITS_abandon(id_);
  }
  FitsHandle(const FitsHandle &) = delete;
  FitsHandle &operator=(const FitsHandle &) = delete;

  bool create_memory() { return open_ = FITS_create_memory(&id_) == 1; }
  bool open_readonly(const std::string &path) { return open_ = FITS_open_readonly(path.c_str(), &id_) == 1; }
  bool create(const std::string &path, bool overwrite) {
    return open_ = FITS_create(path.c_str(), overwrite ? 1 : 0, &id_) == 1;
  }
  // The layer's result; the handle is free afterwards either way.
  bool close() {
    open_ = false;
    return FITS_close(id_) == 1;
  }
  FITS_ID id() const { return id_; }

 private:
  FITS_ID id_ = 0;
  bool open_ = false;
};

using Card = std::array<char, FITS_CARD_SIZE>;

// The cards of the current header of `fits`, END not counted; false after a failure
// of the layer.
bool read_cards(FITS_ID fits, std::vector<Card> &cards) {
  int count = 0;
  if (FITS_num_cards(fits, &count) != 1) return false;
  cards.resize(static_cast<std::size_t>(count));
  for (int n = 1; n <= count; ++n)
    if (FITS_read_card(fits, n, cards[static_cast<std::size_t>(n - 1)].data()) != 1) return false;
  return true;
}

// A card as a str. Its 80 columns are ASCII (CFITSIO blanks any other byte of a card)
// and are copied straight into a new ASCII string; any other byte would be decoded as
// values are.
PyObject *card_text(const Card &card) {
  constexpr Py_ssize_t columns = FITS_CARD_SIZE - 1;
  unsigned char high = 0;
  for (Py_ssize_t i = 0; i < columns; ++i) high |= static_cast<unsigned char>(card[i]);
  if (high & 0x80) return PyUnicode_DecodeUTF8(card.data(), columns, "surrogateescape");
  PyObject *s = PyUnicode_New(columns, 127);
  if (s != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(s), card.data(), columns);
  return s;
}

py::list card_list(const std::vector<Card> &cards) {
  py::list out(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    PyObject *s = card_text(cards[i]);
    if (s == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), s);
  }
  return out;
}

// Every layout of `names` exists; KW_find_header reports the others. Inside a call.
bool layouts_exist(const std::vector<std::string> &names) {
  bool all = true;
  for (const std::string &name : names)
    if (KW_find_header(name.c_str()) == nullptr) all = false;
  return all;
}

// The cards of a header that `write` makes from layout `name` in a file in memory,
// read back whole; `read_what` names them in the failure of that read. `write` sets
// `failure` when it cannot write them.
template <class Write>
py::list cards_in_memory(const std::string &name, const std::string &read_what, Write &&write) {
  StoreCall call;
  std::vector<Card> cards;
  Failure failure;
  bool found = KW_find_header(name.c_str()) != nullptr;
  if (found) {
    FitsHandle fits;
    if (!fits.create_memory()) {
      failure.set("Cannot create a FITS file in memory");
    } else {
      write(fits.id(), failure);
      if (!failure.failed() && (!read_cards(fits.id(), cards) || !fits.close()))
        failure.set("Cannot read the cards of " + read_what);
    }
  }
  const std::string why = !found ? library_error("Unknown header id = " + name) : "";
  call.finish();
  if (!found) raise(g_py->not_found_error, why);
  if (failure.failed()) failure.raise_with();
  return card_list(cards);
}

// The cards of layout `name` for `group` as kwtool write puts them into a file: the
// layout written into the primary header of a file in memory (or into an image
// extension after it), then that header read back whole.
py::list header_cards(const std::string &name, int group, bool image) {
  check_group(group);
  return cards_in_memory(name, name, [&](FITS_ID fits, Failure &failure) {
    if (image && FITS_new_image(fits) != 1) {
      failure.set("Cannot start an image extension");
    } else if (KW_write_keywords(fits, name.c_str(), group) != 1) {
      failure.set_library("Cannot write the cards of " + name + " for group " + std::to_string(group));
    }
  });
}

// The header of a binary table with the columns of layout `name` and the rows of
// group numbers 0 to rows - 1, as kwtool write puts it into a file.
py::list table_cards(const std::string &name, int rows) {
  if (rows < 0 || rows > KW_MAX_GROUPS)
    throw py::value_error("rows " + std::to_string(rows) + " is out of range 0 to " + std::to_string(KW_MAX_GROUPS));
  return cards_in_memory(name, "table " + name, [&](FITS_ID fits, Failure &failure) {
    if (FITS_new_table(fits) != 1) {
      failure.set("Cannot start a binary table");
    } else if (KW_tform_keywords(fits, name.c_str()) != 1) {
      failure.set_library("Cannot write the columns of table " + name);
    } else {
      for (int group = 0; group < rows && !failure.failed(); ++group) {
        if (KW_tform_row(fits, group, name.c_str()) != 1)
          failure.set_library("Cannot write row " + std::to_string(group + 1) + " of table " + name);
      }
    }
  });
}

// ---- Values from the headers of a FITS file --------------------------------------

// An extension name as astropy compares them: without the blanks around it, in upper
// case.
std::string comparable_name(std::string name) {
  std::size_t begin = name.find_first_not_of(' '), end = name.find_last_not_of(' ');
  name = begin == std::string::npos ? std::string() : name.substr(begin, end - begin + 1);
  for (char &c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The EXTNAME of a header, comparable: its string's text as the FITS layer reads it;
// empty when the header has none or it is no string.
std::string extname_of(const std::vector<Card> &cards) {
  for (const Card &card : cards) {
    FITS_CARD_PARTS parts;
    FITS_split_card(card.data(), FITS_CARD_SIZE - 1, &parts);
    if (parts.kind != FITS_CARD_VALUE || std::string_view(card.data(), 8) != "EXTNAME ") continue;
    if (parts.value != FITS_VALUE_STRING) return "";
    const int length = parts.text_end - parts.text_begin;
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    name.resize(static_cast<std::size_t>(
        FITS_string_text(card.data() + parts.text_begin, length, name.data(), length + 1)));
    return comparable_name(std::move(name));
  }
  return "";
}

// Moves to the header of `fits` that `number` (from 1) names, or with `number` 0 to the
// first whose EXTNAME is `extname`. Returns its number, or 0 after `failure` was set.
int move_to_header(FITS_ID fits, const std::string &path, int number, const std::string &extname,
                   Failure &failure) {
  if (number > 0) {
    if (FITS_move_to(fits, number) == 1) return number;
    failure.set("Cannot read header " + std::to_string(number) + " of " + path);
    return 0;
  }
  int headers = 0;
  if (FITS_num_headers(fits, &headers) != 1) {
    failure.set("Cannot read FITS file " + path);
    return 0;
  }
  const std::string wanted = comparable_name(extname);
  std::vector<Card> cards;
  for (int hdu = 1; hdu <= headers; ++hdu) {
    if (FITS_move_to(fits, hdu) != 1 || !read_cards(fits, cards)) {
      failure.set("Cannot read header " + std::to_string(hdu) + " of " + path);
      return 0;
    }
    if (extname_of(cards) == wanted) return hdu;
  }
  failure.what = path + " has no header whose EXTNAME is '" + extname + "' (" + std::to_string(headers) + " headers)";
  return 0;
}

// Stores the values of one header of the FITS file at `path` as those of `group`: the
// header that `number` names (from 1), or with `number` 0 the first whose EXTNAME is
// `extname`. Returns how many values it stored; nothing is stored after a failure.
int load_fits_header(const std::string &path, int number, const std::string &extname, int group) {
  check_group(group);
  StoreCall call;
  Failure failure;
  int stored = -1;
  {
    py::gil_scoped_release nogil;
    try {
      FitsHandle fits;
      if (!fits.open_readonly(path)) {
        failure.set("Cannot open FITS file " + path);
      } else if (int hdu = move_to_header(fits.id(), path, number, extname, failure); hdu > 0) {
        stored = KW_load_fits_values(fits.id(), group);
        if (stored < 0) failure.set_library("Cannot read the values of header " + std::to_string(hdu) + " of " + path);
      }
    } catch (...) {  // out of memory for a text: nothing was stored
      failure.what = "Cannot read the values of " + path;
      failure.why = "out of memory";
    }
  }
  call.finish();
  if (failure.failed()) failure.raise_as(g_py->load_error);
  return stored;
}

// Stores the values of every header of the FITS file at `path`, header n as those of
// group number n - 1, up to the 400th (the others are left, with a warning): the
// library's KW_load_fits_file. Returns how many values each header gave; after a failure
// in any header the values are as they were before the call.
std::vector<int> load_fits_file(const std::string &path) {
  StoreCall call;
  std::vector<int> counts(KW_MAX_GROUPS, 0);
  int headers;
  {
    py::gil_scoped_release nogil;
    headers = KW_load_fits_file(path.c_str(), counts.data());
  }
  const std::string why = headers < 0 ? library_error("Cannot read the values of " + path) : "";
  call.finish();
  if (headers < 0) raise(g_py->load_error, why);
  counts.resize(static_cast<std::size_t>(headers));
  return counts;
}

// What a file holds, as kwtool write writes it.
struct FileJob {
  std::string path;
  std::optional<std::string> primary;
  std::vector<std::string> extensions;
  std::optional<std::string> table;
  int frames = 1;
  bool overwrite = false;
  bool checksum = false;
  bool extver = true;
};

// Writes the headers of `job` into the open file by the library's plan of the product;
// false after `failure` was set (the library's messages say which step failed).
bool write_headers(FITS_ID fits, const FileJob &job, Failure &failure) {
  std::vector<const char *> extensions;
  for (const std::string &name : job.extensions) extensions.push_back(name.c_str());
  KW_PLAN *plan = KW_plan_new_flags(job.primary ? job.primary->c_str() : nullptr, extensions.data(),
                                    static_cast<int>(extensions.size()), job.table ? job.table->c_str() : nullptr,
                                    (job.extver ? KW_PLAN_EXTVER : 0) | (job.checksum ? KW_PLAN_CHECKSUM : 0));
  const bool written = plan != nullptr && KW_write_product(fits, plan, job.frames, job.path.c_str()) == 1;
  KW_plan_free(plan);
  if (!written) failure.set_library("Cannot write " + job.path);
  return written;
}

// Writes a FITS file as kwtool write does: the primary header for group number 0, one
// image extension per frame for each extension layout (group number frame - 1), a
// binary table with one row per frame. The file is built beside `path` and takes its
// place only once it is complete; on any failure a file that was there stays as it
// was.
void write_fits(const FileJob &job) {
  if (job.frames < 1 || job.frames > KW_MAX_GROUPS)
    throw py::value_error("frames " + std::to_string(job.frames) + " is out of range 1 to " +
                          std::to_string(KW_MAX_GROUPS));
  std::vector<std::string> names = job.extensions;
  if (job.primary) names.push_back(*job.primary);
  if (job.table) names.push_back(*job.table);
  if (names.empty()) throw py::value_error("nothing to write: give a primary, extension or table layout");
  StoreCall call;
  Failure failure;
  bool found = layouts_exist(names);  // before the file is touched
  if (found) {
    py::gil_scoped_release nogil;
    try {
      FitsHandle fits;
      if (!fits.create(job.path, job.overwrite)) {
        failure.set("Cannot create " + job.path);
      } else if (write_headers(fits.id(), job, failure) && !fits.close()) {
        failure.set("Cannot write " + job.path);
      }
    } catch (...) {  // out of memory for a text: the file was abandoned
      failure.what = "Cannot write " + job.path;
      failure.why = "out of memory";
    }
  }
  const std::string why = !found ? library_error("Unknown header id") : "";
  call.finish();
  if (!found) raise(g_py->not_found_error, why);
  if (failure.failed()) failure.raise_with();
}

template <void (*Operation)()>
void store_operation() {
  StoreCall call;
  Operation();
  call.finish();
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of kw; use the kw package, not this module.";

  py::module_ logging = py::module_::import("logging");
  py::module_ errors = py::module_::import("kw._errors");
  auto *side = new PythonSide;
  side->logger = logging.attr("getLogger")("kw");
  side->get_effective_level = side->logger.attr("getEffectiveLevel");
  side->manager = side->logger.attr("manager");
  side->log = side->logger.attr("log");
  side->error = errors.attr("Error");
  side->load_error = errors.attr("LoadError");
  side->not_found_error = errors.attr("NotFoundError");
  side->fits_error = errors.attr("FitsError");
  g_py = side;
  MSGRPT_set_sink(keep_message, nullptr);
  py::module_::import("os").attr("register_at_fork")(
      py::arg("before") = py::cpp_function(before_fork),
      py::arg("after_in_parent") = py::cpp_function(after_fork_in_parent),
      py::arg("after_in_child") = py::cpp_function(after_fork_in_child));

  m.def("load_definitions", &load_definitions, py::arg("names_file"), py::arg("instruments"));
  m.def("load_layouts", &load_layouts, py::arg("names_file"), py::arg("instrument"));
  m.def("load_text", &load_text, py::arg("definitions"), py::arg("layouts"), py::arg("instruments"));
  m.def("load_database", &load_database, py::arg("instruments"), py::arg("server"), py::arg("database"));
  m.def("load_values", &load_values, py::arg("content"));
  m.def("load_fits_header", &load_fits_header, py::arg("path"), py::arg("number"), py::arg("extname"),
        py::arg("group"));
  m.def("load_fits_file", &load_fits_file, py::arg("path"));
  m.def("definitions", &definitions);
  m.def("layouts", &layouts);
  m.def("layout", &layout, py::arg("name"));
  m.def("keywords", &keywords);
  m.def("get_value", &get_value, py::arg("name"), py::arg("group"));
  m.def("get_float", &get_float, py::arg("name"), py::arg("group"));
  m.def("get_raw", &get_raw, py::arg("name"), py::arg("group"));
  m.def("get_quality", &get_quality, py::arg("name"), py::arg("group"));
  m.def("set_value", &set_value, py::arg("name"), py::arg("group"), py::arg("value"));
  m.def("set_raw", &set_raw, py::arg("name"), py::arg("group"), py::arg("raw"));
  m.def("set_quality", &set_quality, py::arg("name"), py::arg("group"), py::arg("quality"));
  m.def("copy_group", &copy_group, py::arg("source"), py::arg("destination"));
  m.def("cards", &header_cards, py::arg("name"), py::arg("group"), py::arg("image"));
  m.def("table_cards", &table_cards, py::arg("name"), py::arg("rows"));
  m.def(
      "write_fits",
      [](const std::string &path, std::optional<std::string> primary, std::vector<std::string> extensions,
         std::optional<std::string> table, int frames, bool overwrite, bool checksum, bool extver) {
        write_fits({path, std::move(primary), std::move(extensions), std::move(table), frames, overwrite, checksum,
                    extver});
      },
      py::arg("path"), py::arg("primary"), py::arg("extensions"), py::arg("table"), py::arg("frames"),
      py::arg("overwrite"), py::arg("checksum") = false, py::arg("extver") = true);
  m.def("clear", &store_operation<KW_clear>);
  m.def("reset_values", &store_operation<KW_reset_values>);
  m.def("free", &store_operation<KW_free>);
  m.def("message_level", [] { return std::string(1, MSGRPT_get_level()); },
        "The lowest severity the library shows now (D, I, W or E), as the last call set it.");
  m.attr("VERSION") = KW_version();
  m.attr("MAX_GROUPS") = KW_MAX_GROUPS;
  m.attr("MAX_INSTRUMENTS") = KW_MAX_INSTRUMENTS;
}
