// The FITS layer's handles and its most recent failure: the table of open files, the
// failure each call leaves for FITS_err and FITS_errmsg (each thread its own), and
// CFITSIO's messages as its detail.
#include <fitsio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layer.h"

namespace fitslayer {

thread_local int last_code = 0;

thread_local std::string last_detail;  // CFITSIO's message stack or the layer's own detail

thread_local long long last_truncated_at = -1;

// Set while a call works on a file, so that a CFITSIO failure marks it (see
// fail_cfitsio).
thread_local bool *current_damaged = nullptr;

std::shared_mutex cfitsio_use;

int fail(int code, std::string detail) {
  last_code = code;
  last_detail = std::move(detail);
  last_truncated_at = -1;
  return 0;
}

int fail_truncated(long long size, std::string detail) {
  fail(FITS_E_DAMAGED, std::move(detail));
  last_truncated_at = size;
  return 0;
}

// CFITSIO's message stack as one text, each message once (CFITSIO repeats some, one per
// buffer it failed to flush), without those that `left_out` names; the stack is emptied.
std::string cfitsio_messages(bool (*left_out)(const std::string &)) {
  std::vector<std::string> seen;
  std::string detail;
  char text[FLEN_ERRMSG];
  while (fits_read_errmsg(text) != 0) {
    std::string message = text;
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (message.empty() || (left_out != nullptr && left_out(message))) continue;
    if (std::find(seen.begin(), seen.end(), message) != seen.end()) continue;
    seen.push_back(message);
    if (!detail.empty()) detail += "; ";
    detail += message;
  }
  return detail;
}

// Takes CFITSIO's message stack as the detail of `status` and empties the stack.
// Every call starts with an empty stack, so the messages are this failure's own. A
// write that the operating system refused names its reason too (a full disk, a
// file-size limit), which CFITSIO's messages do not. The file the call works on counts
// as damaged from now on.
int fail_cfitsio(int status) {
  const int saved = errno;
  if (current_damaged != nullptr) *current_damaged = true;
  std::string detail = cfitsio_messages();
  if (status == WRITE_ERROR && (saved == ENOSPC || saved == EFBIG || saved == EDQUOT))
    detail += (detail.empty() ? "" : "; ") + std::string(std::strerror(saved));
  return fail(status, detail);
}

// A failure of the operating system on `what`, with errno's text.
int fail_errno(const std::string &what) {
  int saved = errno;
  return fail(FITS_E_FILE, what + ": " + std::strerror(saved));
}

namespace {

const char *layer_text(int code) {
  switch (code) {
    case FITS_E_HANDLE: return "not an open FITS handle";
    case FITS_E_ARGUMENT: return "bad argument";
    case FITS_E_CLOSED: return "header already closed by END";
    case FITS_E_STRUCTURE: return "structural keyword does not fit the header";
    case FITS_E_NO_TABLE: return "current header is not a binary table";
    case FITS_E_COLUMNS: return "bad binary-table column definitions";
    case FITS_E_EXISTS: return "file exists";
    case FITS_E_MEMORY: return "out of memory";
    case FITS_E_FILE: return "file operation failed";
    case FITS_E_NOT_REGULAR: return "not a regular file";
    case FITS_E_INCOMPLETE: return "file not completed after an earlier failure; not kept";
    case FITS_E_DAMAGED: return "not a whole FITS file";
    case FITS_E_COMPRESSED: return "compressed file: only gzip files are read, and only read-only";
    default: return nullptr;
  }
}

}  // namespace

const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

namespace {

// The table of open files: handle h is slot h - 1, in chunks of slots that never move
// once made, so that a lookup is two atomic loads. A file takes the lowest free slot by
// an exchange on it and leaves by another, without a lock; only making a slot that was
// never used takes `table_lock`. A file is deleted only once it is out of the table.
constexpr std::size_t kChunkSlots = 1024;
constexpr std::size_t kChunks = 4096;  // 4 million handles open at once

// Each slot on a cache line of its own: the threads that open, use and close files at
// once each write their own slot, and would slow one another down on a shared line.
struct alignas(64) Slot {
  std::atomic<File *> file{nullptr};
};

struct Chunk {
  Slot slots[kChunkSlots];
};

std::atomic<Chunk *> chunks[kChunks] = {};
std::mutex table_lock;
std::atomic<std::size_t> slots_used{0};  // slots made; grows under table_lock only

// Files still open when the process ends are closed as their handles would be
// abandoned: a temporary file of FITS_create goes, the descriptors are closed.
struct TableEnd {
  ~TableEnd() {
    std::lock_guard<std::mutex> hold(table_lock);
    for (std::atomic<Chunk *> &c : chunks) {
      Chunk *chunk = c.exchange(nullptr);
      if (chunk == nullptr) continue;
      for (Slot &slot : chunk->slots) delete slot.file.exchange(nullptr);
      delete chunk;
    }
  }
} table_end;

std::atomic<File *> *slot_of(std::size_t index) {
  Chunk *chunk = chunks[index / kChunkSlots].load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk->slots[index % kChunkSlots].file : nullptr;
}

// Puts `file` into the lowest free slot of the first `used` slots; false when none is free.
bool claim_slot(File *file, std::size_t used, std::size_t &index) {
  for (index = 0; index < used; ++index) {
    std::atomic<File *> *slot = slot_of(index);
    // A slot in use is passed by a plain read: an exchange would take its cache line
    // from the thread that uses it.
    if (slot->load(std::memory_order_relaxed) != nullptr) continue;
    File *expected = nullptr;
    if (slot->compare_exchange_strong(expected, file, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace

File *file_of(FITS_ID fits) {
  if (fits < 1 || static_cast<std::size_t>(fits) > kChunkSlots * kChunks) return nullptr;
  std::atomic<File *> *slot = slot_of(static_cast<std::size_t>(fits) - 1);
  return slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
}

FITS_ID add_file(std::unique_ptr<File> file) {
  std::size_t index = 0;
  if (claim_slot(file.get(), slots_used.load(std::memory_order_acquire), index)) {
    file.release();
    return static_cast<FITS_ID>(index + 1);
  }
  std::lock_guard<std::mutex> hold(table_lock);
  // Another thread may have made slots, or freed one, meanwhile.
  const std::size_t used = slots_used.load(std::memory_order_relaxed);
  if (!claim_slot(file.get(), used, index)) {
    if (used == kChunkSlots * kChunks) throw std::bad_alloc();
    index = used;
    if (chunks[index / kChunkSlots].load(std::memory_order_relaxed) == nullptr)
      chunks[index / kChunkSlots].store(new Chunk, std::memory_order_release);
    slot_of(index)->store(file.get(), std::memory_order_release);
    slots_used.store(used + 1, std::memory_order_release);
  }
  file.release();
  return static_cast<FITS_ID>(index + 1);
}

std::unique_ptr<File> take_file(FITS_ID fits) {
  if (fits < 1 || static_cast<std::size_t>(fits) > kChunkSlots * kChunks) return nullptr;
  std::atomic<File *> *slot = slot_of(static_cast<std::size_t>(fits) - 1);
  return std::unique_ptr<File>(slot != nullptr ? slot->exchange(nullptr, std::memory_order_acq_rel) : nullptr);
}

}  // namespace fitslayer

using namespace fitslayer;

extern "C" {

int FITS_err(void) { return last_code; }

const char *FITS_errmsg(int code) {
  thread_local std::string text;
  try {
    const char *own = layer_text(code);
    if (own != nullptr) {
      text = own;
    } else {
      char status_text[FLEN_STATUS] = "";
      fits_get_errstatus(code, status_text);
      text = status_text;
    }
    if (code == last_code && !last_detail.empty()) text += " (" + last_detail + ")";
    return text.c_str();
  } catch (...) {
    return "FITS layer error";
  }
}

long long FITS_truncated_at(void) { return last_truncated_at; }

}  // extern "C"
