// Runs the installed kwtool (or another program) as a shell user would and captures its output.
#pragma once

#include <string>
#include <vector>

// The tests that run programs read back with these: lines_of, read_file, holds.
#include "support/command.h"
#include "support/files.h"

namespace kwtest {

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Removes the variables that steer kw (MSGRPT_LEVEL, DSQUERY, QUEX_DB, DB_TYPE,
// KW_EXAMPLES) from the environment: in a child, before it runs a program.
void unset_kw_variables();

// Runs `program` with `args` and waits for it. The variables that steer kw are
// removed from its environment (unset_kw_variables), then `env` ("NAME=value") is
// added.
// `input`, when given, is what the program reads on standard input.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}, const std::string *input = nullptr);

// Runs the installed kwtool.
RunResult kwtool(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                 const std::string *input = nullptr);

}  // namespace kwtest
