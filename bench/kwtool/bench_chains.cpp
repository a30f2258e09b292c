// kwtool verify on a long string over CONTINUE cards beside kwtool dump reading the same
// file as values (its floor): chains of 10,000, 30,000 and 100,000 cards, each run a
// whole kwtool process. The fitted complexity shows whether verify's time grows with
// the chain's length, as dump's does, or faster (the start of a process is part of
// each run, so the fit's RMS is not 0 even for a linear program; the cards per second
// of the longest chains tell more).
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

const std::string kExamples = KW_EXAMPLES_DIR;

// A FITS file whose primary header holds OBJECT as a string of `cards` cards, written
// by CFITSIO; made once per length, in a folder removed at exit.
class Chains {
 public:
  ~Chains() {
    for (const auto &[cards, path] : files_) std::remove(path.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  const std::string &file(int cards) {
    auto it = files_.find(cards);
    if (it != files_.end()) return it->second;
    if (dir_.empty()) {
      char templ[] = "/tmp/kwbench-chains-XXXXXX";
      if (mkdtemp(templ) == nullptr) std::abort();
      dir_ = templ;
    }
    const std::string path = dir_ + "/chain" + std::to_string(cards) + ".fits";
    std::string value;
    for (int i = 0; value.size() < static_cast<std::size_t>(cards) * 67; ++i) value += "part " + std::to_string(i) + " ";
    fitsfile *f = nullptr;
    int status = 0;
    fits_create_file(&f, ("!" + path).c_str(), &status);
    fits_create_img(f, 8, 0, nullptr, &status);
    fits_write_key_longstr(f, "OBJECT", value.c_str(), "target name", &status);
    fits_close_file(f, &status);
    if (status != 0) std::abort();
    return files_.emplace(cards, path).first->second;
  }

 private:
  std::string dir_;
  std::map<int, std::string> files_;
};

Chains chains;

// Runs kwtool with `args`, its output to /dev/null; false when it did not exit.
bool run_kwtool(std::vector<std::string> args) {
  args.insert(args.begin(), KWTOOL_BIN);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, KWTOOL_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status);
}

std::vector<std::string> source() {
  return {"--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam", "-i", "CAM", "-i", "SPC"};
}

void run_each(benchmark::State &state, const std::vector<std::string> &args) {
  for (auto _ : state) {
    if (!run_kwtool(args)) state.SkipWithError("kwtool did not run");
  }
  state.SetComplexityN(state.range(0));
  state.counters["cards"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// verify finds OBJECT longer than its 20 characters (and the keywords the header lacks).
void BM_Verify(benchmark::State &state) {
  std::vector<std::string> args = {"verify", chains.file(static_cast<int>(state.range(0))), "--primary", "PRIMARY"};
  for (const auto &a : source()) args.push_back(a);
  run_each(state, args);
}

// dump reads the same header as values and prints them.
void BM_Dump(benchmark::State &state) {
  std::vector<std::string> args = {"dump", "--values-fits", chains.file(static_cast<int>(state.range(0)))};
  for (const auto &a : source()) args.push_back(a);
  run_each(state, args);
}

}  // namespace

BENCHMARK(BM_Verify)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_Dump)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);

int main(int argc, char **argv) {
  setenv("KW_EXAMPLES", kExamples.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
