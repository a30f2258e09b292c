// Starts programs for the kwtool tests with fork and exec, capturing output through files.
#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/store_fixture.h"

namespace kwtest {

namespace {

// Called in the child after the fork, so the test process keeps its own variables.
void unset_kw_variables() {
  for (const char *name : {"MSGRPT_LEVEL", "DSQUERY", "QUEX_DB", "DB_TYPE", "KW_EXAMPLES"}) unsetenv(name);
}

}  // namespace

pid_t start_program(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const Launch &launch) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // From here on only the child runs. A failed step ends in _exit, which skips the exit handlers
  // and stdio buffers copied from the test; the caller sees status 127.
  if (!launch.in_path.empty()) {
    int in = open(launch.in_path.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(127);
  }
  // dup2 leaves close-on-exec off on the copy, so descriptor 1 survives the exec even when out_fd
  // was opened with O_CLOEXEC.
  if (launch.out_fd >= 0 && dup2(launch.out_fd, 1) < 0) _exit(127);
  if (launch.err_fd >= 0 && dup2(launch.err_fd, 2) < 0) _exit(127);
  // Comes after in_path is opened, so a relative in_path counts from the test's directory, but a
  // relative program path from cwd.
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
  if (launch.file_size != RLIM_INFINITY) {
    // An ignored signal stays ignored across exec, so a disposition inherited from the test must
    // be reset here.
    signal(SIGXFSZ, SIG_DFL);  // the program deals with the limit itself, or dies of it
    struct rlimit limit = {launch.file_size, launch.file_size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  unset_kw_variables();
  // Follows the unsetting, so env can give DSQUERY and the others new values. putenv keeps the
  // pointer itself; env outlives it up to the exec.
  for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

namespace {

// A program started with its standard output and error going to files of a folder of
// its own, until it is waited for.
class Started {
 public:
  Started(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
          const std::string *input, Launch launch) {
    if (input != nullptr) launch.in_path = dir_.write("in", *input);
    launch.out_fd = open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    launch.err_fd = open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // When either file cannot be opened, pid_ stays -1 and wait() returns the default result.
    if (launch.out_fd >= 0 && launch.err_fd >= 0) pid_ = start_program(program, args, env, launch);
    if (launch.out_fd >= 0) close(launch.out_fd);
    if (launch.err_fd >= 0) close(launch.err_fd);
  }

  // Reaps a program nobody waited for, before dir_ with its output files is destroyed.
  ~Started() { wait(); }
  Started(const Started &) = delete;
  Started &operator=(const Started &) = delete;

  // Waits for the program (once); status -1 when it could not start.
  RunResult wait() {
    RunResult result;
    if (pid_ < 0) return result;
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    // Makes a later call, such as the destructor's, return at once instead of waiting for a reaped
    // process.
    pid_ = -1;
    // An exit with 3 gives 3; death by a signal gives -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read_file(out_path());
    result.err = read_file(err_path());
    return result;
  }

 private:
  std::string out_path() const { return dir_.path() + "/out"; }
  std::string err_path() const { return dir_.path() + "/err"; }

  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::string *input, Launch launch) {
  return Started(program, args, env, input, launch).wait();
}

std::vector<RunResult> run_together(const std::vector<Invocation> &programs) {
  std::vector<std::unique_ptr<Started>> started;
  Launch launch;
  launch.in_path = "/dev/null";
  // If a start throws, the destructors wait for the programs already running.
  for (const Invocation &p : programs)
    started.push_back(std::make_unique<Started>(p.program, p.args, p.env, nullptr, launch));
  std::vector<RunResult> results;
  for (auto &s : started) results.push_back(s->wait());
  return results;
}

RunResult kwtool(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string *input) {
  return run_program(KWTOOL_BIN, args, env, input);
}

}  // namespace kwtest
