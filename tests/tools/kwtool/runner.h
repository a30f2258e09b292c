// Runs the installed kwtool (or another program) as a shell user would and captures its output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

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

// How a program is started beyond its arguments and environment. By default it runs
// in the test's working directory with the test's standard streams and no file size
// limit.
struct Launch {
  std::string cwd;                   // the working directory, when not empty
  rlim_t file_size = RLIM_INFINITY;  // RLIMIT_FSIZE, SIGXFSZ at its default as a shell leaves it
  int out_fd = -1, err_fd = -1;      // where standard output and error go, when not -1
  std::string in_path = {};          // the file read on standard input, when not empty
};

// Starts `program` with `args` and returns its process id, for the caller to wait
// for. The variables that steer kw (MSGRPT_LEVEL, DSQUERY, QUEX_DB, DB_TYPE,
// KW_EXAMPLES) are removed from its environment, then `env` ("NAME=value") is added.
pid_t start_program(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const Launch &launch);

// Runs `program` as start_program does and waits for it, its standard output and
// error captured in files of a folder of its own. `input`, when given, is what the
// program reads on standard input.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}, const std::string *input = nullptr,
                      Launch launch = {});

// One program for run_together: the program, its arguments and what run_program adds
// to its environment.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// Starts every program before waiting for any, each as run_program runs it (standard
// input from /dev/null), and returns their results in their order.
std::vector<RunResult> run_together(const std::vector<Invocation> &programs);

// Runs the installed kwtool.
RunResult kwtool(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                 const std::string *input = nullptr);

}  // namespace kwtest
