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
#include <memory>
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

// The sink that the process had when kw was imported (one a C part of it set), which
// gets every message as before; null when messages went to standard error, which the
// logger replaces.
MSGRPT_SINK g_earlier_sink = nullptr;
void *g_earlier_context = nullptr;

void keep_message(char severity, const char *text, void * /*context*/) {
  try {
    std::lock_guard<std::mutex> lock(g_messages_mutex);
    g_messages.push_back({severity, text != nullptr ? text : ""});
  } catch (...) {
    // Out of memory for a message: it is lost, the library goes on.
  }
  if (g_earlier_sink != nullptr) g_earlier_sink(severity, text, g_earlier_context);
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
  py::object validation_error;
  py::object level_cache;   // the logger's cache of isEnabledFor, a dict that logging
                            // empties whenever a level or logging.disable changes; None
                            // when this Python's logging keeps none
  py::object level_mark;    // the key that says the library's level was set from it
  py::object numpy_bool;    // numpy.bool_ once numpy is imported, else None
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
// The library's level follows the logger: set again only when logging has changed a
// level since it was last set (logging empties the logger's cache then), so that a
// call costs no walk of the loggers and a level a C part of the process set stands
// until the logger's changes.
void follow_logger_level() {
  PyObject *cache = g_py->level_cache.ptr();
  if (cache != Py_None && PyDict_Check(cache)) {
    const int marked = PyDict_Contains(cache, g_py->level_mark.ptr());
    if (marked < 0) throw py::error_already_set();
    if (marked == 1) return;
  }
  MSGRPT_set_level(shown_level());
  if (cache != Py_None && PyDict_Check(cache) && PyDict_SetItem(cache, g_py->level_mark.ptr(), Py_True) != 0)
    throw py::error_already_set();
}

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
      follow_logger_level();
    } catch (...) {
      unlock();
      throw;
    }
  }
  ~StoreCall() { unlock(); }
  StoreCall(const StoreCall &) = delete;
  StoreCall &operator=(const StoreCall &) = delete;

  // `raising`: the call goes on to raise its failure, whose text says what its errors
  // say; they are logged at DEBUG then, not at ERROR as well.
  void finish(bool raising = false) {
    unlock();
    for (Message &m : take_messages()) {
      std::string text = shown_message(m.text);
      const int level = raising && m.severity == 'E' ? kDebug : logging_level(m.severity);
      g_py->log(level, py::str(text.data(), text.size()));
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

// Raises `kind` with `text`, shown as the library's messages are, and with the path
// of the file it is about when there is one.
[[noreturn]] void raise(const py::object &kind, const std::string &text,
                        const std::optional<std::string> &path = std::nullopt) {
  const std::string shown = shown_message(text);
  py::object error =
      path ? kind(py::str(shown.data(), shown.size()),
                  py::arg("path") = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
                      path->data(), static_cast<Py_ssize_t>(path->size()))))
           : kind(py::str(shown.data(), shown.size()));
  PyErr_SetObject(kind.ptr(), error.ptr());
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

// numpy's boolean scalar type, once numpy is imported; only then can a value be one.
bool is_numpy_bool(const py::handle &value) {
  if (g_py->numpy_bool.is_none()) {
    PyObject *numpy = PyImport_GetModule(py::str("numpy").ptr());
    if (numpy == nullptr) {
      PyErr_Clear();
      return false;
    }
    auto module = py::reinterpret_steal<py::object>(numpy);
    g_py->numpy_bool = module.attr("bool_");
  }
  return PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject *>(g_py->numpy_bool.ptr()));
}

// A value as the library stores it: bool (numpy's too) as T or F, integers (any
// object with __index__, numpy's among them) in decimal, reals (any object with
// __float__) in the shortest text that reads back as the same double.
std::string value_text(const py::handle &value) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True ? "T" : "F";
  if (is_numpy_bool(value)) return PyObject_IsTrue(value.ptr()) == 1 ? "T" : "F";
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
  call.finish(result != 1);
  if (result != 1) raise(g_py->load_error, why, names_file);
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
  call.finish(result != 1);
  if (result != 1) raise(g_py->load_error, why, names_file);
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
  call.finish(result != 1);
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
  call.finish(result != 1);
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
  call.finish(hdr == nullptr);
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
// `read` returns false when the read fails and the caller raises.
template <class Read>
void read_value(const std::string &name, int group, Read &&read) {
  check_group(group);
  StoreCall call;
  int index = index_of(name);
  const bool read_ok = index >= 0 && read(index);
  call.finish(!read_ok);
  if (index < 0) no_keyword(name);
}

py::str get_value(const std::string &name, int group) {
  char value[KW_VALUE_SIZE] = "";
  read_value(name, group, [&](int index) { return KW_get_value(index, group, value) == 1; });
  return text_of(value);
}

double get_float(const std::string &name, int group) {
  double number = 0.0;
  read_value(name, group, [&](int index) { return KW_get_double(index, group, &number) == 1; });
  return number;
}

int get_raw(const std::string &name, int group) {
  int raw = 0;
  int result = -1;
  std::string why;
  read_value(name, group, [&](int index) {
    result = KW_get_raw(index, group, &raw);
    if (result != 1) why = library_error("No raw value of " + name + " for group " + std::to_string(group));
    return result == 1;
  });
  if (result != 1) raise(g_py->not_found_error, why);
  return raw;
}

int get_quality(const std::string &name, int group) {
  int quality = 0;
  read_value(name, group, [&](int index) {
    KW_get_quality(index, group, &quality);
    return true;
  });
  return quality;
}

// ---- Typed values -------------------------------------------------------------------

std::string_view without_blanks(std::string_view text, bool leading) {
  std::size_t b = 0, e = text.size();
  while (leading && b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

py::object integer_of(std::string_view digits) {
  std::string text(digits);
  PyObject *n = PyLong_FromString(text.c_str(), nullptr, 10);
  if (n == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(n);
}

// A FITS real, its exponent letter E or D (Fortran's), as a float.
py::object real_of(std::string_view number) {
  std::string text(number);
  for (char &c : text)
    if (c == 'D' || c == 'd') c = 'E';
  char *end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  return py::float_(d);
}

// What FITS readers take a value field for, as a Python value: str for a string, bool
// for T or F, int, float; None for no value; nothing when it is no FITS value.
std::optional<py::object> fits_value(std::string_view field) {
  switch (FITS_value_type(field.data(), static_cast<int>(field.size()))) {
    case FITS_TYPE_UNDEFINED: return py::none();
    case FITS_TYPE_LOGICAL: return py::bool_(without_blanks(field, true) == "T");
    case FITS_TYPE_INTEGER: return integer_of(without_blanks(field, true));
    case FITS_TYPE_REAL: return real_of(without_blanks(field, true));
    case FITS_TYPE_STRING: {
      FITS_CARD_PARTS parts;
      FITS_split_value(field.data(), static_cast<int>(field.size()), &parts);
      const int length = parts.text_end - parts.text_begin;
      std::string text(static_cast<std::size_t>(length) + 1, '\0');
      text.resize(static_cast<std::size_t>(
          FITS_string_text(field.data() + parts.text_begin, length, text.data(), length + 1)));
      return text_of(text.c_str());
    }
    default: return std::nullopt;
  }
}

// The value text of a keyword of `datatype` as the Python value of that type that a
// reader of its card gets: int, float, bool or str (a string without its trailing
// blanks, a number without any), None for a blank one. A text that is not of its type
// raises ValueError with what the library's check of values says of it.
py::object typed_of(const std::string &name, int datatype, int optional, const char *value) {
  const std::string_view text(value);
  const std::string_view bare = without_blanks(text, true);
  if (datatype == KW_TYPE_COMMENT || bare.empty()) return py::none();
  if (datatype > 0) return text_of(std::string(without_blanks(text, false)).c_str());
  const int kind = FITS_value_type(bare.data(), static_cast<int>(bare.size()));
  switch (datatype) {
    case KW_TYPE_INTEGER:
      if (kind == FITS_TYPE_INTEGER) return integer_of(bare);
      break;
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8:
      if (kind == FITS_TYPE_INTEGER || kind == FITS_TYPE_REAL) return real_of(bare);
      break;
    case KW_TYPE_LOGICAL:
      if (kind == FITS_TYPE_LOGICAL) return py::bool_(bare == "T");
      break;
    case KW_TYPE_NOWIDTH:
      if (std::optional<py::object> v = fits_value(bare)) return *v;
      break;
    default: break;
  }
  // Not plainly of its type: what the card writer makes of it decides.
  std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)> found(KW_findings_new(), KW_findings_free);
  KW_check_value(datatype, optional, value, found.get());
  if (const KW_FINDING *f = KW_findings_at(found.get(), 0))
    throw py::value_error(name + ": value '" + std::string(bare) + "' " + f->text);
  if (datatype == KW_TYPE_INTEGER) return integer_of(bare);
  if (datatype == KW_TYPE_REAL4 || datatype == KW_TYPE_REAL8) return real_of(bare);
  return text_of(std::string(bare).c_str());
}

// The value keyword `name` has in the headers for `group`, typed by its definition (a
// temporary keyword's as text).
py::object get_typed(const std::string &name, int group) {
  check_group(group);
  char value[KW_VALUE_SIZE] = "";
  int datatype = 1, optional = KW_REQUIRED;  // a temporary keyword: text
  StoreCall call;
  const KW_INFO *info = nullptr;
  const int index = name.size() < KW_KEYWORD_SIZE ? KW_header_value(name.c_str(), group, value, &info) : -1;
  if (info != nullptr) {
    datatype = info->datatype;
    optional = info->optional;
  }
  call.finish(index < 0);
  if (index < 0) no_keyword(name);
  return typed_of(name, datatype, optional, value);
}

// Whether `name` has a value of its own (not blank) for `group`; the store holds a
// record for the group then.
bool has_own_value(int index, int group, char (&value)[KW_VALUE_SIZE]) {
  int raw = 0;
  if (KW_get_raw(index, group, &raw) != 1) return false;
  KW_get_value(index, group, value);
  return value[0] != '\0';
}

bool has_value(const std::string &name, int group) {
  check_group(group);
  char value[KW_VALUE_SIZE];
  StoreCall call;
  const int index = index_of(name);
  const bool has = index > 0 && has_own_value(index, group, value);
  call.finish();
  return has;
}

// The names of the keywords that have a value of their own for `group`, in table order.
py::list keywords_with_values(int group) {
  check_group(group);
  StoreCall call;
  std::vector<std::string> names;
  char name[KW_KEYWORD_SIZE];
  char value[KW_VALUE_SIZE];
  for (int i = 1; i < KW_get_num(); ++i) {
    if (!has_own_value(i, group, value)) continue;
    KW_get_kw(i, group, name, value);
    names.emplace_back(name);
  }
  call.finish();
  py::list out;
  for (const std::string &n : names) out.append(text_of(n.c_str()));
  return out;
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

// Writes through `write` at the table index of `name` in one call of the store. With
// `refuse_fixed`, a fixed keyword is refused first: its cards always hold its default,
// so a value of its own would never be written (a temporary keyword, which no header
// holds, takes any value).
template <class Write>
void write_value(const std::string &name, int group, Write &&write, bool refuse_fixed = false) {
  check_group(group);
  if (is_temporary(name) && name.size() >= KW_KEYWORD_SIZE)
    throw py::value_error("keyword name " + name + " is longer than " + std::to_string(KW_KEYWORD_SIZE - 1) +
                          " characters");
  StoreCall call;
  if (refuse_fixed && !is_temporary(name)) {
    if (const KW_INFO *info = KW_keyword_definition(name.c_str()); info != nullptr && info->optional == KW_FIXED) {
      const std::string fixed_default(info->default_val, strnlen(info->default_val, KW_DEFAULT_SIZE - 1));
      call.finish();
      throw py::value_error(name + " is fixed: its cards always hold its default '" + fixed_default +
                            "', so a value of its own would never be written");
    }
  }
  bool no_table = false;
  int index = index_for_writing(name, no_table);
  if (index > 0) write(index);
  call.finish(no_table || index <= 0);
  if (no_table) raise(g_py->error, "No keyword table is loaded: load definitions first");
  if (index <= 0) no_keyword(name);
}

// A value a header card cannot hold is refused naming the keyword; a temporary keyword,
// which no header holds, takes any text.
void check_card_text(const std::string &name, const std::string &text) {
  if (is_temporary(name)) return;
  const long at = KW_unprintable_at(text.data(), text.size());
  if (at >= 0) {
    const auto code = static_cast<unsigned char>(text[static_cast<std::size_t>(at)]);
    throw py::value_error("the value of " + name + " holds the character code " + std::to_string(code) +
                          " at byte " + std::to_string(at) + ", which no FITS card may hold (printable ASCII only)");
  }
}

void set_value(const std::string &name, int group, const py::handle &value) {
  std::string text = value_text(value);
  check_group(group);
  check_card_text(name, text);
  write_value(name, group, [&](int index) { KW_set_value(index, group, text.c_str()); }, true);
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
  call.finish(result != 1);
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
  // The same, as `kind`, about the file at `path` when given.
  [[noreturn]] void raise_as(const py::object &kind, const std::optional<std::string> &path = std::nullopt) const {
    raise(kind, why.empty() ? what : what + ": " + why, path);
  }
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

// ---- Findings ---------------------------------------------------------------------------

using Findings = std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)>;
Findings new_findings() { return Findings(KW_findings_new(), KW_findings_free); }

py::object text_or_none(const char *text) { return text == nullptr || *text == '\0' ? py::none() : py::object(text_of(text)); }

// The findings of `list` as tuples of the fields of kw.Finding: rule, name, severity,
// header, frame, layout, extname, keyword, value, text, source and the line the library
// makes of it.
py::list finding_tuples(const KW_FINDINGS *list) {
  py::list out;
  std::string line;
  for (int i = 0; i < KW_findings_count(list); ++i) {
    const KW_FINDING &f = *KW_findings_at(list, i);
    line.resize(KW_finding_line(&f, nullptr, 0));
    KW_finding_line(&f, line.data(), line.size() + 1);
    const char *name = KW_rule_name(f.rule);
    out.append(py::make_tuple(f.rule, name != nullptr ? py::object(py::str(name)) : py::none(), py::str(f.severity),
                              f.header >= 0 ? py::object(py::int_(f.header)) : py::none(),
                              f.frame > 0 ? py::object(py::int_(f.frame)) : py::none(), text_or_none(f.layout),
                              text_or_none(f.extname), text_or_none(f.keyword), text_or_none(f.value),
                              text_of(f.text), text_or_none(f.source), text_of(line.c_str())));
  }
  return out;
}

// Raises kw.ValidationError with the findings of `list`, its text their lines.
[[noreturn]] void raise_findings(const KW_FINDINGS *list) {
  py::list tuples = finding_tuples(list);
  std::string text;
  for (const auto &t : tuples) {
    if (!text.empty()) text += '\n';
    text += t.cast<py::tuple>()[11].cast<std::string>();
  }
  py::object error = g_py->validation_error(py::str(text), py::arg("findings") = tuples);
  PyErr_SetObject(g_py->validation_error.ptr(), error.ptr());
  throw py::error_already_set();
}

// What the writers would make of the values: `check(list)` fills `list` inside a call
// and returns -1 after the library's report of a missing layout. With `strict`, any
// finding raises ValidationError; otherwise they are reported as kwtool write reports
// them (at "W", three per keyword and layout), within the same call.
enum class Checked { ok, refused, missing };
template <class Check>
Checked check_values(Check &&check, bool strict, KW_FINDINGS *list) {
  if (check(list) < 0) return Checked::missing;
  if (strict && KW_findings_count(list) > 0) return Checked::refused;
  KW_report_findings(list, 3);
  return Checked::ok;
}

// A plan of the product `primary`, `extensions`, `table`; null after the library's
// report of a missing layout. Inside a call.
using Plan = std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)>;
Plan plan_of(const std::optional<std::string> &primary, const std::vector<std::string> &extensions,
             const std::optional<std::string> &table, int plan_flags = 0) {
  std::vector<const char *> names;
  for (const std::string &name : extensions) names.push_back(name.c_str());
  return Plan(KW_plan_new_flags(primary ? primary->c_str() : nullptr, names.data(), static_cast<int>(names.size()),
                                table ? table->c_str() : nullptr, plan_flags),
              KW_plan_free);
}

// The findings of header layout `name` for `group` (KW_check_header).
py::list header_findings(const std::string &name, int group) {
  check_group(group);
  Findings list = new_findings();
  StoreCall call;
  const int result = KW_check_header(name.c_str(), group, list.get());
  const std::string why = result < 0 ? library_error("Unknown header id = " + name) : "";
  call.finish(result < 0);
  if (result < 0) raise(g_py->not_found_error, why);
  return finding_tuples(list.get());
}

int check_table(const std::string &name, int rows, KW_FINDINGS *list) {
  if (KW_check_columns(name.c_str(), list) < 0) return -1;
  for (int group = 0; group < rows; ++group)
    if (KW_check_row(name.c_str(), group, list) < 0) return -1;
  return KW_findings_count(list);
}

void check_rows(int rows) {
  if (rows < 0 || rows > KW_MAX_GROUPS)
    throw py::value_error("rows " + std::to_string(rows) + " is out of range 0 to " + std::to_string(KW_MAX_GROUPS));
}

// The findings of table layout `name` as a table of `rows` rows.
py::list table_findings(const std::string &name, int rows) {
  check_rows(rows);
  Findings list = new_findings();
  StoreCall call;
  const int result = check_table(name, rows, list.get());
  const std::string why = result < 0 ? library_error("Unknown header id = " + name) : "";
  call.finish(result < 0);
  if (result < 0) raise(g_py->not_found_error, why);
  return finding_tuples(list.get());
}

void check_frames(int frames) {
  if (frames < 1 || frames > KW_MAX_GROUPS)
    throw py::value_error("frames " + std::to_string(frames) + " is out of range 1 to " +
                          std::to_string(KW_MAX_GROUPS));
}

// The findings of a product of `frames` frames (KW_check_product), as kwtool write
// reports them before it writes.
py::list product_findings(const std::optional<std::string> &primary, const std::vector<std::string> &extensions,
                          const std::optional<std::string> &table, int frames) {
  check_frames(frames);
  Findings list = new_findings();
  StoreCall call;
  Plan plan = plan_of(primary, extensions, table);
  const int result = plan != nullptr ? KW_check_product(plan.get(), frames, list.get()) : -1;
  const std::string why = result < 0 ? library_error("Unknown header id") : "";
  call.finish(result < 0);
  if (result < 0) raise(g_py->not_found_error, why);
  return finding_tuples(list.get());
}

// ---- Verifying ---------------------------------------------------------------------------

// The findings of verifying the FITS file at `path` against the plan of `primary`,
// `extensions`, `table` (with `plan_flags`, KW_PLAN_EXTVER as kwtool verify's default),
// as kwtool verify gives them; with the number of headers.
py::tuple verify_file(const std::string &path, const std::optional<std::string> &primary,
                      const std::vector<std::string> &extensions, const std::optional<std::string> &table, int flags,
                      int plan_flags) {
  Findings list = new_findings();
  StoreCall call;
  Plan plan = plan_of(primary, extensions, table, plan_flags);
  const std::string missing = plan == nullptr ? library_error("Unknown header id") : "";
  Failure failure;
  int headers = 0;
  if (plan != nullptr) {
    py::gil_scoped_release nogil;
    FitsHandle fits;
    if (!fits.open_readonly(path)) {
      failure.set("Cannot open " + path);
    } else {
      headers = KW_verify_product(plan.get(), fits.id(), path.c_str(), flags, list.get());
      if (headers < 0) failure.set("Cannot read " + path);
    }
  }
  call.finish(plan == nullptr || failure.failed());
  if (plan == nullptr) raise(g_py->not_found_error, missing);
  if (failure.failed()) failure.raise_with();
  return py::make_tuple(headers, finding_tuples(list.get()));
}

// The same for headers in memory, each the bytes of its cards (80 columns each).
py::tuple verify_headers(const std::vector<std::string> &headers, const std::string &source,
                         const std::optional<std::string> &primary, const std::vector<std::string> &extensions,
                         const std::optional<std::string> &table, int flags, int plan_flags) {
  std::vector<const char *> texts;
  std::vector<int> counts;
  for (const std::string &h : headers) {
    texts.push_back(h.data());
    counts.push_back(static_cast<int>(h.size() / (FITS_CARD_SIZE - 1)));
  }
  Findings list = new_findings();
  StoreCall call;
  Plan plan = plan_of(primary, extensions, table, plan_flags);
  const std::string missing = plan == nullptr ? library_error("Unknown header id") : "";
  int count = 0;
  if (plan != nullptr)
    count = KW_verify_headers(plan.get(), texts.data(), counts.data(), static_cast<int>(texts.size()),
                              source.c_str(), flags, list.get());
  call.finish(plan == nullptr);
  if (plan == nullptr) raise(g_py->not_found_error, missing);
  return py::make_tuple(count, finding_tuples(list.get()));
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
// `check` gives the findings of the values first (check_values, with `strict`).
template <class Check, class Write>
py::list cards_in_memory(const std::string &name, const std::string &read_what, bool strict, Check &&check,
                         Write &&write) {
  StoreCall call;
  std::vector<Card> cards;
  Failure failure;
  Findings findings = new_findings();
  bool found = KW_find_header(name.c_str()) != nullptr;
  const Checked checked = found ? check_values(check, strict, findings.get()) : Checked::missing;
  found = checked != Checked::missing;
  if (checked == Checked::ok) {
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
  call.finish(!found || failure.failed() || checked == Checked::refused);
  if (!found) raise(g_py->not_found_error, why);
  if (checked == Checked::refused) raise_findings(findings.get());
  if (failure.failed()) failure.raise_with();
  return card_list(cards);
}

// The cards of layout `name` for `group` as kwtool write puts them into a file: the
// layout written into the primary header of a file in memory (or into an image
// extension after it), then that header read back whole.
py::list header_cards(const std::string &name, int group, bool image, bool strict) {
  check_group(group);
  auto check = [&](KW_FINDINGS *list) { return KW_check_header(name.c_str(), group, list); };
  return cards_in_memory(name, name, strict, check, [&](FITS_ID fits, Failure &failure) {
    if (image && FITS_new_image(fits) != 1) {
      failure.set("Cannot start an image extension");
    } else if (KW_write_keywords(fits, name.c_str(), group) != 1) {
      failure.set_library("Cannot write the cards of " + name + " for group " + std::to_string(group));
    }
  });
}

// The header of a binary table with the columns of layout `name` and the rows of
// group numbers 0 to rows - 1, as kwtool write puts it into a file.
py::list table_cards(const std::string &name, int rows, bool strict) {
  check_rows(rows);
  auto check = [&](KW_FINDINGS *list) { return check_table(name, rows, list); };
  return cards_in_memory(name, "table " + name, strict, check, [&](FITS_ID fits, Failure &failure) {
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

// The value field of keyword `keyword` (8 columns, blank-padded) in a header, or
// nothing when the header has no such card.
std::optional<std::string_view> field_of(const std::vector<Card> &cards, std::string_view keyword) {
  for (const Card &card : cards) {
    if (std::string_view(card.data(), 8) != keyword) continue;
    FITS_CARD_PARTS parts;
    FITS_split_card(card.data(), FITS_CARD_SIZE - 1, &parts);
    if (parts.kind != FITS_CARD_VALUE) continue;
    return std::string_view(card.data() + parts.field_begin, static_cast<std::size_t>(parts.field_end - parts.field_begin));
  }
  return std::nullopt;
}

// The EXTNAME of a header, comparable: its string's text as the FITS layer reads it;
// empty when the header has none or it is no string.
std::string extname_of(const std::vector<Card> &cards) {
  const std::optional<std::string_view> field = field_of(cards, "EXTNAME ");
  if (!field) return "";
  FITS_CARD_PARTS parts;
  FITS_split_value(field->data(), static_cast<int>(field->size()), &parts);
  if (parts.value != FITS_VALUE_STRING) return "";
  const int length = parts.text_end - parts.text_begin;
  std::string name(static_cast<std::size_t>(length) + 1, '\0');
  name.resize(static_cast<std::size_t>(
      FITS_string_text(field->data() + parts.text_begin, length, name.data(), length + 1)));
  return comparable_name(std::move(name));
}

// The EXTVER of a header, as astropy takes it: 1 when the header has no integer one.
long extver_of(const std::vector<Card> &cards) {
  const std::optional<std::string_view> field = field_of(cards, "EXTVER  ");
  if (!field || FITS_value_type(field->data(), static_cast<int>(field->size())) != FITS_TYPE_INTEGER) return 1;
  return std::strtol(std::string(*field).c_str(), nullptr, 10);
}

// Which header of a file to read: its number from 0 (as astropy counts them), or the
// first whose EXTNAME is `extname` (and EXTVER `extver`, when given).
struct HeaderChoice {
  int number = -1;
  std::string extname;
  std::optional<long> extver;
  std::string shown() const {
    if (number >= 0) return "header " + std::to_string(number);
    return "header " + extname + (extver ? ", EXTVER " + std::to_string(*extver) : std::string());
  }
};

// Moves to the header of `fits` that `choice` names. Returns its number from 1 (the
// FITS layer's), or 0 after `failure` was set.
int move_to_header(FITS_ID fits, const std::string &path, const HeaderChoice &choice, Failure &failure) {
  int headers = 0;
  if (FITS_num_headers(fits, &headers) != 1) {
    failure.set("Cannot read FITS file " + path);
    return 0;
  }
  if (choice.number >= 0) {
    if (choice.number < headers && FITS_move_to(fits, choice.number + 1) == 1) return choice.number + 1;
    if (choice.number < headers) {
      failure.set("Cannot read header " + std::to_string(choice.number) + " of " + path);
    } else {
      failure.what = path + " has no header " + std::to_string(choice.number) + " (" + std::to_string(headers) +
                     " headers, numbered from 0)";
    }
    return 0;
  }
  const std::string wanted = comparable_name(choice.extname);
  std::vector<Card> cards;
  for (int hdu = 1; hdu <= headers; ++hdu) {
    if (FITS_move_to(fits, hdu) != 1 || !read_cards(fits, cards)) {
      failure.set("Cannot read header " + std::to_string(hdu - 1) + " of " + path);
      return 0;
    }
    if (extname_of(cards) == wanted && (!choice.extver || extver_of(cards) == *choice.extver)) return hdu;
  }
  failure.what = path + " has no header whose EXTNAME is '" + choice.extname + "'" +
                 (choice.extver ? " and EXTVER " + std::to_string(*choice.extver) : std::string()) + " (" +
                 std::to_string(headers) + " headers)";
  return 0;
}

// Stores the values of the header of the FITS file at `path` that `choice` names as
// those of `group`. Returns how many values it stored; nothing is stored after a
// failure.
int load_fits_header(const std::string &path, const HeaderChoice &choice, int group) {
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
      } else if (int hdu = move_to_header(fits.id(), path, choice, failure); hdu > 0) {
        stored = KW_load_fits_values(fits.id(), group);
        if (stored < 0)
          failure.set_library("Cannot read the values of header " + std::to_string(hdu - 1) + " of " + path);
      }
    } catch (...) {  // out of memory for a text: nothing was stored
      failure.what = "Cannot read the values of " + path;
      failure.why = "out of memory";
    }
  }
  call.finish(failure.failed());
  if (failure.failed()) failure.raise_as(g_py->load_error, path);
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
  call.finish(headers < 0);
  if (headers < 0) raise(g_py->load_error, why, path);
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
  bool strict = false;
  bool checksum = false;
  bool extver = true;
};

// Writes the headers of `job` into the open file by the library's plan of the product;
// false after `failure` was set (the library's messages say which step failed).
bool write_headers(FITS_ID fits, const KW_PLAN *plan, const FileJob &job, Failure &failure) {
  const bool written = plan != nullptr && KW_write_product(fits, plan, job.frames, job.path.c_str()) == 1;
  if (!written) failure.set_library("Cannot write " + job.path);
  return written;
}

// Writes a FITS file as kwtool write does: the primary header for group number 0, one
// image extension per frame for each extension layout (group number frame - 1), a
// binary table with one row per frame. The file is built beside `path` and takes its
// place only once it is complete; on any failure a file that was there stays as it
// was.
void write_fits(const FileJob &job) {
  check_frames(job.frames);
  std::vector<std::string> names = job.extensions;
  if (job.primary) names.push_back(*job.primary);
  if (job.table) names.push_back(*job.table);
  if (names.empty()) throw py::value_error("nothing to write: give a primary, extension or table layout");
  StoreCall call;
  Failure failure;
  Findings findings = new_findings();
  bool found = layouts_exist(names);  // before the file is touched
  Checked checked = Checked::missing;
  Plan plan(nullptr, KW_plan_free);
  if (found) {
    plan = plan_of(job.primary, job.extensions, job.table,
                   (job.extver ? KW_PLAN_EXTVER : 0) | (job.checksum ? KW_PLAN_CHECKSUM : 0));
    checked = check_values([&](KW_FINDINGS *list) { return plan != nullptr ? KW_check_product(plan.get(), job.frames, list) : -1; },
                           job.strict, findings.get());
    found = checked != Checked::missing;
  }
  if (checked == Checked::ok) {
    py::gil_scoped_release nogil;
    try {
      FitsHandle fits;
      if (!fits.create(job.path, job.overwrite)) {
        failure.set("Cannot create " + job.path);
      } else if (write_headers(fits.id(), plan.get(), job, failure) && !fits.close()) {
        failure.set("Cannot write " + job.path);
      }
    } catch (...) {  // out of memory for a text: the file was abandoned
      failure.what = "Cannot write " + job.path;
      failure.why = "out of memory";
    }
  }
  const std::string why = !found ? library_error("Unknown header id") : "";
  call.finish(!found || failure.failed() || checked == Checked::refused);
  if (!found) raise(g_py->not_found_error, why);
  if (checked == Checked::refused) raise_findings(findings.get());
  if (failure.failed()) failure.raise_with();
}

// ---- Values from headers in memory ----------------------------------------------------

// The values of one header, the bytes of its cards, into `group` (KW_load_card_values).
int load_card_values(const py::bytes &cards, int group) {
  check_group(group);
  const std::string text = cards;
  StoreCall call;
  const int stored =
      KW_load_card_values(text.data(), static_cast<int>(text.size() / (FITS_CARD_SIZE - 1)), group);
  const std::string why = stored < 0 ? library_error("Cannot read the values of the header") : "";
  call.finish(stored < 0);
  if (stored < 0) raise(g_py->load_error, why);
  return stored;
}

// The values of every header of a product in memory, header n into group number n, all
// or nothing (KW_load_product_values); how many values each header gave.
std::vector<int> load_product_values(const std::vector<std::string> &headers, const std::string &source) {
  std::vector<const char *> texts;
  std::vector<int> counts;
  for (const std::string &h : headers) {
    texts.push_back(h.data());
    counts.push_back(static_cast<int>(h.size() / (FITS_CARD_SIZE - 1)));
  }
  std::vector<int> stored(KW_MAX_GROUPS, 0);
  StoreCall call;
  const int read = KW_load_product_values(texts.data(), counts.data(), static_cast<int>(texts.size()),
                                          source.empty() ? nullptr : source.c_str(), stored.data());
  const std::string why = read < 0 ? library_error("Cannot read the values of " + source) : "";
  call.finish(read < 0);
  if (read < 0) raise(g_py->load_error, why);
  stored.resize(static_cast<std::size_t>(read));
  return stored;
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
  side->validation_error = errors.attr("ValidationError");
  side->level_cache = py::getattr(side->logger, "_cache", py::none());
  side->level_mark = py::str("kw: the library's level follows");
  side->numpy_bool = py::none();
  g_py = side;
  // A sink set before (by a C part of the process) keeps getting every message.
  MSGRPT_SINK earlier = nullptr;
  void *earlier_context = nullptr;
  MSGRPT_get_sink(&earlier, &earlier_context);
  if (earlier != keep_message) {
    g_earlier_sink = earlier;
    g_earlier_context = earlier_context;
  }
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
  m.def(
      "load_fits_header",
      [](const std::string &path, int number, const std::string &extname, std::optional<long> extver, int group) {
        return load_fits_header(path, HeaderChoice{number, extname, extver}, group);
      },
      py::arg("path"), py::arg("number"), py::arg("extname"), py::arg("extver"), py::arg("group"));
  m.def("load_card_values", &load_card_values, py::arg("cards"), py::arg("group"));
  m.def("load_product_values", &load_product_values, py::arg("headers"), py::arg("source"));
  m.def("load_fits_file", &load_fits_file, py::arg("path"));
  m.def("definitions", &definitions);
  m.def("layouts", &layouts);
  m.def("layout", &layout, py::arg("name"));
  m.def("keywords", &keywords);
  m.def("get_value", &get_value, py::arg("name"), py::arg("group"));
  m.def("get_float", &get_float, py::arg("name"), py::arg("group"));
  m.def("get_raw", &get_raw, py::arg("name"), py::arg("group"));
  m.def("get_quality", &get_quality, py::arg("name"), py::arg("group"));
  m.def("get_typed", &get_typed, py::arg("name"), py::arg("group"));
  m.def("has_value", &has_value, py::arg("name"), py::arg("group"));
  m.def("keywords_with_values", &keywords_with_values, py::arg("group"));
  m.def("header_findings", &header_findings, py::arg("name"), py::arg("group"));
  m.def("table_findings", &table_findings, py::arg("name"), py::arg("rows"));
  m.def("product_findings", &product_findings, py::arg("primary"), py::arg("extensions"), py::arg("table"),
        py::arg("frames"));
  m.def("verify_file", &verify_file, py::arg("path"), py::arg("primary"), py::arg("extensions"), py::arg("table"),
        py::arg("flags"), py::arg("plan_flags"));
  m.def(
      "verify_headers",
      [](const std::vector<py::bytes> &headers, const std::string &source, const std::optional<std::string> &primary,
         const std::vector<std::string> &extensions, const std::optional<std::string> &table, int flags,
         int plan_flags) {
        std::vector<std::string> texts(headers.begin(), headers.end());
        return verify_headers(texts, source, primary, extensions, table, flags, plan_flags);
      },
      py::arg("headers"), py::arg("source"), py::arg("primary"), py::arg("extensions"), py::arg("table"),
      py::arg("flags"), py::arg("plan_flags"));
  m.def("set_value", &set_value, py::arg("name"), py::arg("group"), py::arg("value"));
  m.def("set_raw", &set_raw, py::arg("name"), py::arg("group"), py::arg("raw"));
  m.def("set_quality", &set_quality, py::arg("name"), py::arg("group"), py::arg("quality"));
  m.def("copy_group", &copy_group, py::arg("source"), py::arg("destination"));
  m.def("cards", &header_cards, py::arg("name"), py::arg("group"), py::arg("image"), py::arg("strict"));
  m.def("table_cards", &table_cards, py::arg("name"), py::arg("rows"), py::arg("strict"));
  m.def(
      "write_fits",
      [](const std::string &path, std::optional<std::string> primary, std::vector<std::string> extensions,
         std::optional<std::string> table, int frames, bool overwrite, bool strict, bool checksum, bool extver) {
        write_fits({path, std::move(primary), std::move(extensions), std::move(table), frames, overwrite, strict,
                    checksum, extver});
      },
      py::arg("path"), py::arg("primary"), py::arg("extensions"), py::arg("table"), py::arg("frames"),
      py::arg("overwrite"), py::arg("strict"), py::arg("checksum"), py::arg("extver"));
  m.def("clear", &store_operation<KW_clear>);
  m.def("reset_values", &store_operation<KW_reset_values>);
  m.def("free", &store_operation<KW_free>);
  m.def("message_level", [] { return std::string(1, MSGRPT_get_level()); },
        "The lowest severity the library shows now (D, I, W or E), as the last call set it.");
  m.attr("VERSION") = KW_version();
  m.attr("MAX_GROUPS") = KW_MAX_GROUPS;
  m.attr("MAX_INSTRUMENTS") = KW_MAX_INSTRUMENTS;
  m.attr("TYPE_COMMENT") = KW_TYPE_COMMENT;
  m.attr("TYPE_NOWIDTH") = KW_TYPE_NOWIDTH;
  m.attr("TYPE_INTEGER") = KW_TYPE_INTEGER;
  m.attr("TYPE_REAL4") = KW_TYPE_REAL4;
  m.attr("TYPE_REAL8") = KW_TYPE_REAL8;
  m.attr("TYPE_LOGICAL") = KW_TYPE_LOGICAL;
  m.attr("REQUIRED") = KW_REQUIRED;
  m.attr("OPTIONAL") = KW_OPTIONAL;
  m.attr("FIXED") = KW_FIXED;
  m.attr("VERIFY_ORDER") = KW_VERIFY_ORDER;
  m.attr("PLAN_EXTVER") = KW_PLAN_EXTVER;
}
