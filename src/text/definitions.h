// The definitions loader for the other parts of the library: the load of
// KW_load_kw_names_list, which also tells which instruments of the list it found.
#pragma once

#include <string>
#include <vector>

namespace kw::text {

// KW_load_kw_names_list(filename, instruments, count), with the same messages and
// results. `names` (when not null) receives the names taken from the list (each cut
// to three characters) and `found` one flag per name: whether a kept line begins
// with it.
int load_definitions(const char *filename, const char *const *instruments, int count, std::vector<std::string> *names,
                     std::vector<bool> *found);

}  // namespace kw::text
