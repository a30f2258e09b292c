// Runs programs for the kwtool tests with fork and exec, capturing output through files.
#include "runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/store_fixture.h"

namespace kwtest {

void unset_kw_variables() {
  for (const char *name : {"MSGRPT_LEVEL", "DSQUERY", "QUEX_DB", "DB_TYPE", "KW_EXAMPLES"}) unsetenv(name);
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::string *input) {
  TempDir dir;
  const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
  const std::string in_path = input != nullptr ? dir.write("in", *input) : "";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(127);
    if (input != nullptr) {
      int in = open(in_path.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(127);
    }
    dup2(out, 1);
    dup2(err, 2);
    unset_kw_variables();
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

RunResult kwtool(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string *input) {
  return run_program(KWTOOL_BIN, args, env, input);
}

}  // namespace kwtest
