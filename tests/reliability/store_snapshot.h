// A text image of the whole keyword store, for tests that must show a failed call
// left it as it was.
#pragma once

#include <string>

namespace kwtest {

// Every entry with its default and value records, every definition and every header
// with its entries, one line each; record addresses are left out, list order is kept.
std::string store_snapshot();

}  // namespace kwtest
