// New files: the checks on an output path, the temporary file beside it that a signal
// removes, its permission bits, its placing under the final name, and files in memory.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "layer.h"

namespace fitslayer {

// A temporary file that a signal handler may have to remove: nodes are linked once and
// never freed, so that FITS_remove_temporary_files can walk them at any moment; a node
// whose `active` is false is free for the next file.
struct Temporary {
  std::atomic<bool> active{false};
  int dir_fd = -1;
  char name[NAME_MAX + 1] = "";
  Temporary *next = nullptr;  // set before the node is published, never changed after
};

namespace {

std::atomic<Temporary *> temporaries{nullptr};

// Publishes `name` in `dir_fd` as a temporary file to remove on a signal.
Temporary *publish_temporary(int dir_fd, const std::string &name) {
  Temporary *node = nullptr;
  for (Temporary *t = temporaries.load(); t != nullptr && node == nullptr; t = t->next)
    if (!t->active.load()) node = t;
  if (node == nullptr) {
    node = new Temporary;
    node->next = temporaries.load();
    temporaries.store(node);
  }
  node->dir_fd = dir_fd;
  std::snprintf(node->name, sizeof node->name, "%s", name.c_str());
  node->active.store(true);
  return node;
}

}  // namespace

void withdraw_temporary(Temporary *node) {
  if (node == nullptr) return;
  node->active.store(false);
  node->dir_fd = -1;
}

namespace {

// Makes the empty primary header of a new file: SIMPLE, BITPIX 8, NAXIS 0 and EXTEND,
// without the COMMENT cards CFITSIO adds, so that the header holds its structural
// keywords only.
int make_primary(fitsfile *fptr) {
  int status = 0, nkeys = 0, more = 0;
  if (fits_create_img(fptr, BYTE_IMG, 0, nullptr, &status) > 0) return fail_cfitsio(status);
  if (fits_get_hdrspace(fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
  for (int k = nkeys; k >= 1; --k) {
    char card[FLEN_CARD];
    if (fits_read_record(fptr, k, card, &status) > 0) return fail_cfitsio(status);
    if (card_keyword(card) == "COMMENT" && fits_delete_record(fptr, k, &status) > 0) return fail_cfitsio(status);
  }
  return 1;
}

}  // namespace

// The bytes of a file that holds only the empty primary header, as CFITSIO writes it;
// made once, alone with CFITSIO (a caller holds no CFITSIO section).
int primary_block(std::string &block) {
  static std::mutex making;
  static std::string cached;
  std::lock_guard<std::mutex> hold(making);
  if (cached.empty()) {
    CfitsioAlone alone;
    void *memory = nullptr;
    std::size_t size = 0;
    fitsfile *fptr = nullptr;
    int status = 0;
    if (fits_create_memfile(&fptr, &memory, &size, 0, std::realloc, &status) > 0) return fail_cfitsio(status);
    int made = make_primary(fptr);
    fits_close_file(fptr, &status);
    if (made && status <= 0) cached.assign(static_cast<const char *>(memory), size);
    std::free(memory);
    if (status > 0 && made) return fail_cfitsio(status);
    if (!made) {
      fits_clear_errmsg();
      return 0;
    }
  }
  block = cached;
  return 1;
}

namespace {

// Refuses an output path that exists and is no regular file, is a symbolic link, or
// is a regular file that may not be replaced.
int check_output(const std::string &path, bool overwrite) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 1;
    return fail_errno(path);
  }
  if (!S_ISREG(st.st_mode)) return fail(FITS_E_NOT_REGULAR, path + " is " + kind_of(st.st_mode));
  if (!overwrite) return fail(FITS_E_EXISTS, path);
  return 1;
}

// A name for the temporary file of `final_name`: "." + the name + "." + six random
// characters + ".tmp", the final name shortened when the whole would exceed NAME_MAX.
std::string temporary_name(const std::string &final_name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned counter = 0;
  unsigned char random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL + ++counter * 40503UL +
                        static_cast<unsigned long>(time(nullptr));
    for (unsigned char &c : random) {
      c = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
    }
  }
  std::string suffix = ".";
  for (unsigned char c : random) suffix += letters[c % (sizeof letters - 1)];
  suffix += ".tmp";
  std::string base = final_name.substr(0, NAME_MAX - 1 - suffix.size());
  return "." + base + suffix;
}

// Creates the temporary file of `path` for `f` exclusively (O_EXCL: never an existing
// file or link) beside it and publishes it for the signal handler.
int create_temporary(File &f, const std::string &path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  f.final_name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (f.final_name.empty()) return fail(FITS_E_ARGUMENT, path + " names no file");
  f.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.dir_fd < 0) f.dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (f.dir_fd < 0) return fail_errno("cannot create " + path + ": " + dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(f.final_name);
    int fd = openat(f.dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      f.temp_fd = fd;
      f.temp_name = name;
      f.temporary = publish_temporary(f.dir_fd, name);
      return 1;
    }
    if (errno != EEXIST) return fail_errno("cannot create a file beside " + path);
  }
  return fail(FITS_E_FILE, "cannot create a file beside " + path + ": no free temporary name");
}

// Writes all of `bytes` to `fd`.
bool write_whole(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the temporary file of `f` the permission bits of the regular file it is to
// replace, if there is one: it was created with those the umask gives, which may be
// wider (a 0600 file would become 0644). Set-user-ID, set-group-ID and sticky bits are
// not taken over.
int keep_mode(File &f) {
  struct stat replaced, made;
  if (fstatat(f.dir_fd, f.final_name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(replaced.st_mode))
    return 1;
  if (fstat(f.temp_fd, &made) != 0) return fail_errno("cannot write " + f.final_path);
  const mode_t wanted = replaced.st_mode & 0777;
  if ((made.st_mode & 07777) != wanted && fchmod(f.temp_fd, wanted) != 0)
    return fail_errno("cannot give " + f.final_path + " the mode of the file it replaces");
  return 1;
}

// Gives the finished temporary file of `f` its place: on disk first (fsync), then
// renamed over the final name, or without overwrite linked to it only if that name is
// still free. The temporary file is removed when any step fails.
int place_file(File &f) {
  if (f.overwrite && !keep_mode(f)) return 0;
  if (fsync(f.temp_fd) != 0) return fail_errno("cannot write " + f.final_path);
  int fd = f.temp_fd;
  f.temp_fd = -1;
  if (close(fd) != 0) return fail_errno("cannot write " + f.final_path);
  const char *from = f.temp_name.c_str(), *to = f.final_name.c_str();
  if (f.overwrite) {
    if (renameat(f.dir_fd, from, f.dir_fd, to) != 0) return fail_errno("cannot replace " + f.final_path);
  } else if (renameat2(f.dir_fd, from, f.dir_fd, to, RENAME_NOREPLACE) != 0) {
    // File systems without RENAME_NOREPLACE: a hard link fails just as surely when the
    // name is taken.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      if (errno == EEXIST) return fail(FITS_E_EXISTS, f.final_path + " appeared while it was written");
      return fail_errno("cannot create " + f.final_path);
    }
    if (linkat(f.dir_fd, from, f.dir_fd, to, 0) != 0) {
      if (errno == EEXIST) return fail(FITS_E_EXISTS, f.final_path + " appeared while it was written");
      return fail_errno("cannot create " + f.final_path);
    }
    unlinkat(f.dir_fd, from, 0);
  }
  // The file was on disk before its name: whatever a crash keeps of the rename, the
  // name gives either the earlier file or this one, each whole.
  withdraw_temporary(f.temporary);
  f.temporary = nullptr;
  f.discard_temporary();
  return 1;
}

// Ends the header being written of `f` and closes its CFITSIO file (a read-only file
// has none open).
int finish_and_close(File &f) {
  if (f.fptr == nullptr) return 1;
  current_damaged = &f.damaged;
  int result = finish_header(f);
  int status = 0;
  fits_close_file(f.fptr, &status);
  f.fptr = nullptr;
  if (status > 0) return fail_cfitsio(status);
  return result;
}

}  // namespace

}  // namespace fitslayer

using namespace fitslayer;

extern "C" {

int FITS_create(const char *path, int overwrite, FITS_ID *fits) {
  return guarded([&] {
    if (path == nullptr || *path == '\0' || fits == nullptr) return fail(FITS_E_ARGUMENT, "no path");
    if (!check_output(path, overwrite != 0)) return 0;
    std::string block;
    if (!primary_block(block)) return 0;
    CfitsioAlone alone;
    auto file = std::make_unique<File>();
    file->kind = Kind::created;
    file->final_path = path;
    file->overwrite = overwrite != 0;
    if (!create_temporary(*file, path)) return 0;
    std::size_t slash = file->final_path.rfind('/');
    std::string temp_path = slash == std::string::npos
                                ? file->temp_name
                                : file->final_path.substr(0, slash + 1) + file->temp_name;
    if (!write_whole(file->temp_fd, block)) return fail_errno("cannot write " + std::string(path));
    int status = 0;
    if (fits_open_diskfile(&file->fptr, temp_path.c_str(), READWRITE, &status) > 0) return fail_cfitsio(status);
    *fits = add_file(std::move(file));
    return 1;
  });
}

int FITS_create_memory(FITS_ID *fits) {
  return guarded([&] {
    if (fits == nullptr) return fail(FITS_E_ARGUMENT, "no handle");
    CfitsioAlone alone;
    auto file = std::make_unique<File>();
    file->kind = Kind::memory;
    int status = 0;
    if (fits_create_memfile(&file->fptr, &file->memory, &file->memory_size, 0, std::realloc, &status) > 0)
      return fail_cfitsio(status);
    if (!make_primary(file->fptr)) {
      fits_close_file(file->fptr, &status);
      fits_clear_errmsg();
      return 0;
    }
    *fits = add_file(std::move(file));
    return 1;
  });
}

int FITS_close(FITS_ID fits) {
  return guarded([&] {
    std::unique_ptr<File> owned = take_file(fits);
    if (owned == nullptr) return fail(FITS_E_HANDLE, std::to_string(fits));
    if (owned->kind == Kind::readonly) return 1;  // no CFITSIO file: its end closes the descriptor
    CfitsioAlone alone;
    int result = finish_and_close(*owned);
    if (owned->kind != Kind::created) return result;
    if (result && owned->damaged) result = fail(FITS_E_INCOMPLETE, owned->final_path);
    if (result) result = place_file(*owned);
    return result;  // the File's end removes a temporary file not put in place
  });
}

int FITS_abandon(FITS_ID fits) {
  return guarded([&] {
    std::unique_ptr<File> owned = take_file(fits);
    if (owned == nullptr) return fail(FITS_E_HANDLE, std::to_string(fits));
    if (owned->kind == Kind::readonly) return 1;
    CfitsioAlone alone;
    if (owned->kind == Kind::created || owned->kind == Kind::memory) {
      // Nothing of the file is kept, so nothing of its pending table is made.
      int status = 0;
      fits_close_file(owned->fptr, &status);
      fits_clear_errmsg();
      owned->fptr = nullptr;
      return 1;
    }
    return finish_and_close(*owned);
  });
}

void FITS_remove_temporary_files(void) {
  for (Temporary *t = temporaries.load(); t != nullptr; t = t->next)
    if (t->active.load()) unlinkat(t->dir_fd, t->name, 0);
}

}  // extern "C"
