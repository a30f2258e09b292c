// Rewriting of "@name" parameter markers into PostgreSQL's numbered "$n" markers.
#pragma once

#include <string>
#include <vector>

namespace stdb {

struct Rewritten {
  std::string text;                 // the statement with $1, $2, ... in place of the markers
  std::vector<std::string> names;   // names[n - 1] is the parameter that $n stands for
};

// Replaces every "@name" marker (name: letters, digits, underscores, starting with a
// letter or underscore) found outside quoted literals, quoted identifiers,
// dollar-quoted texts and comments. A name used twice keeps its first number.
Rewritten number_markers(const std::string &statement);

}  // namespace stdb
