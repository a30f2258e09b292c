// Starts programs for the kwtool tests with fork and exec, capturing output through files.
#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/store_fixture.h"

namespace kwtest {

namespace {

void unset_kw_variables() {
  for (const char *name : {"MSGRPT_LEVEL", "DSQUERY", "QUEX_DB", "DB_TYPE", "KW_EXAMPLES"}) unsetenv(name);
}

}  // namespace

// The parent gets the child's pid and has to wait for it. The child does not return from here: it
// becomes the program or leaves with 127, the status a shell gives for a command it cannot find.
pid_t start_program(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const Launch &launch) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // Opened before the chdir below, so a relative in_path starts from the caller's folder, while a
  // relative program path starts from launch.cwd.
  if (!launch.in_path.empty()) {
    int in = open(launch.in_path.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(127);
  }
  // The copy made by dup2 stays open across exec, although run_program opens its files with
  // O_CLOEXEC.
  if (launch.out_fd >= 0 && dup2(launch.out_fd, 1) < 0) _exit(127);
  if (launch.err_fd >= 0 && dup2(launch.err_fd, 2) < 0) _exit(127);
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
  if (launch.file_size != RLIM_INFINITY) {
    signal(SIGXFSZ, SIG_DFL);  // the program deals with the limit itself, or dies of it
    struct rlimit limit = {launch.file_size, launch.file_size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  // Removed before env is applied, so that env can set one of these variables again.
  unset_kw_variables();
  // putenv keeps the pointer and not a copy; the strings of env live until execv.
  for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Output goes to files, not pipes: the program can write more than a pipe holds while the parent
// does nothing but wait.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::string *input, Launch launch) {
  TempDir dir;
  const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
  if (input != nullptr) launch.in_path = dir.write("in", *input);
  launch.out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  launch.err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  RunResult result;
  if (launch.out_fd < 0 || launch.err_fd < 0) {
    if (launch.out_fd >= 0) close(launch.out_fd);
    if (launch.err_fd >= 0) close(launch.err_fd);
    return result;
  }
  const pid_t pid = start_program(program, args, env, launch);
  close(launch.out_fd);
  close(launch.err_fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // An exit with 3 gives 3; death by a signal gives -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

RunResult kwtool(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string *input) {
  return run_program(KWTOOL_BIN, args, env, input);
}

}  // namespace kwtest
