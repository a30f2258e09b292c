// kwtool verify's inputs, one path at a time: the command line's files, the lines of
// @LIST files and the product files of folders.
#include "verify_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace kwtool {

namespace fs = std::filesystem;

bool is_product_name(const std::string &name) {
  auto ends = [&](std::string_view end) { return name.size() > end.size() && name.ends_with(end); };
  return ends(".fits") || ends(".fits.gz") || ends(".fit");
}

Inputs::Inputs(std::vector<std::string> args, bool recursive) : args_(std::move(args)), recursive_(recursive) {}

Inputs::~Inputs() {
  if (list_ != nullptr) std::fclose(list_);
  std::free(line_);
}

bool Inputs::lists_readable(std::string &why) const {
  for (const std::string &arg : args_) {
    if (arg.size() < 2 || arg[0] != '@') continue;
    std::error_code ec;
    if (fs::is_directory(arg.substr(1), ec)) {
      why = "Cannot read the list " + arg.substr(1) + ": it is a folder (give the folder without @)";
      return false;
    }
    std::FILE *f = std::fopen(arg.c_str() + 1, "r");
    if (f == nullptr) {
      why = "Cannot read the list " + arg.substr(1) + ": " + std::generic_category().message(errno);
      return false;
    }
    std::fclose(f);
  }
  return true;
}

bool Inputs::enter(const fs::path &folder) {
  Folder f;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry &entry = *it;
    std::error_code kind;
    // A folder's folders are walked when recursive, never through a symbolic link (which
    // may lead back up); its other entries are products when their names say so.
    // (The kinds come with the folder's entries: no file is looked at here.)
    if (entry.is_directory(kind)) {
      if (recursive_ && !entry.is_symlink(kind)) f.entries.push_back({entry.path(), true});
      continue;
    }
    if (is_product_name(entry.path().filename().string())) f.entries.push_back({entry.path(), false});
  }
  std::sort(f.entries.begin(), f.entries.end(),
            [](const Entry &a, const Entry &b) { return a.path.native() < b.path.native(); });
  folders_.push_back(std::move(f));
  return true;
}

bool Inputs::next_of_folders(std::string &path) {
  while (!folders_.empty()) {
    Folder &f = folders_.back();
    if (f.at == f.entries.size()) {
      folders_.pop_back();
      continue;
    }
    const Entry entry = f.entries[f.at++];
    // A folder in a folder (only recursive walks keep them); one that cannot be read is
    // a product that cannot be read, so that the run says why.
    if (entry.folder && folders_.size() < kDeepest && enter(entry.path)) continue;
    path = entry.path.string();
    return true;
  }
  return false;
}

bool Inputs::next(std::string &path) {
  for (;;) {
    if (next_of_folders(path)) return true;
    if (list_ != nullptr) {
      const ssize_t n = getline(&line_, &line_size_, list_);
      if (n < 0) {
        std::fclose(list_);
        list_ = nullptr;
        continue;
      }
      std::string line(line_, static_cast<std::size_t>(n));
      if (!line.empty() && line.back() == '\n') line.pop_back();
      const auto blank = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
      while (!line.empty() && blank(line.back())) line.pop_back();
      std::size_t start = 0;
      while (start < line.size() && blank(line[start])) ++start;
      if (start == line.size()) continue;
      path = line.substr(start);
      return true;
    }
    if (arg_ == args_.size()) return false;
    const std::string &arg = args_[arg_++];
    if (arg.size() > 1 && arg[0] == '@') {
      list_ = std::fopen(arg.c_str() + 1, "r");
      if (list_ == nullptr) {
        // It was there when the run began: its name stands for a product that cannot
        // be read, so that the run says so.
        path = arg.substr(1);
        return true;
      }
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec) && enter(arg)) continue;
    path = arg;
    return true;
  }
}

long Inputs::count() {
  long n = 0;
  std::string path;
  while (next(path)) ++n;
  return n;
}

}  // namespace kwtool
