// The inputs of kwtool verify: files, @LIST files of paths and folders, taken one path at
// a time, so that a list of any length costs the memory of one line.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kwtool {

class Inputs {
 public:
  // `args` as the command line gives them; with `recursive`, the folders of a folder are
  // walked too.
  Inputs(std::vector<std::string> args, bool recursive);
  ~Inputs();
  Inputs(const Inputs &) = delete;
  Inputs &operator=(const Inputs &) = delete;

  // The next path, in the order of the inputs: a file as given (whatever it is: a path
  // that is no FITS file, or none at all, is a product that cannot be read), each line
  // of an @LIST that holds more than blanks (its blanks around the path dropped), and
  // the *.fits, *.fits.gz and *.fit entries of a folder that are no folders, in the
  // byte order of their names, the entries of a folder's folders at their places when
  // recursive. False when there are none left.
  bool next(std::string &path);

  // Whether every @LIST can be opened; otherwise false with the usage error in `why`.
  bool lists_readable(std::string &why) const;

  // The number of paths the inputs give, walking them once.
  long count();

 private:
  struct Entry {
    std::filesystem::path path;
    bool folder;  // a folder to walk (never a symbolic link to one)
  };
  struct Folder {
    std::vector<Entry> entries;  // sorted
    std::size_t at = 0;
  };
  bool next_of_folders(std::string &path);
  // Starts the walk of `folder`; false when it cannot be read.
  bool enter(const std::filesystem::path &folder);
  static constexpr std::size_t kDeepest = 256;  // folders walked within one another

  std::vector<std::string> args_;
  bool recursive_;
  std::size_t arg_ = 0;
  std::FILE *list_ = nullptr;       // the @LIST being read
  char *line_ = nullptr;            // its line last read (getline's buffer)
  std::size_t line_size_ = 0;
  std::vector<Folder> folders_;     // the folders being walked, innermost last
};

// Whether a folder's entry named `name` is a product: *.fits, *.fits.gz or *.fit.
bool is_product_name(const std::string &name);

}  // namespace kwtool
