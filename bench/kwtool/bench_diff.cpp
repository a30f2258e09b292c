// kwtool diff of two products of 1,202 headers beside kwtool verify of one of them, each
// run a whole kwtool process: a primary header, three image extensions for each of 400
// frames and a table of 400 rows (tests/tools/kwtool/large_set.py's data, 4 instruments).
// The second product is written from values that differ in one card of every tenth
// frame (the usual case: 80 image extensions differ, two per frame changed), or of
// every frame (the worst case: 800 of the 1,202 headers differ).
// BM_DiffBesideVerify runs both in each iteration and reports their ratio in time, for
// both cases side by side; the goal is diff within 2x of verify in either.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Runs `program` with `args`, its output to /dev/null; its exit status, or -1.
int run(const std::string &program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<std::string> kPlacement = {"--primary", "PRIMARY", "--extension", "FRAME", "--extension", "SCI",
                                             "--extension", "FRAME", "--table", "TABLE"};

// The products, made once in a folder removed at exit.
struct Products {
  std::string dir, a, b, worst;
  std::vector<std::string> source;
  bool ok = false;

  Products() {
    char templ[] = "/tmp/kwbench-diff-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    dir = templ;
    if (run(KW_PYTHON, {KW_LARGE_SET, dir, "--frames", "400"}) != 0) return;
    source = {"--defs", dir + "/defs.nam", "--layouts", dir + "/layouts.nam", "-i", "GAA", "-i", "GAB", "-i", "GAC",
              "-i", "GAD"};
    a = dir + "/a.fits";
    b = dir + "/b.fits";
    worst = dir + "/worst.fits";
    std::vector<std::string> write_a = {"write", "--values", dir + "/values.txt", "-o", a};
    std::vector<std::string> write_b = {"write", "--values", changed(10), "-o", b};
    std::vector<std::string> write_worst = {"write", "--values", changed(1), "-o", worst};
    for (auto *w : {&write_a, &write_b, &write_worst}) {
      w->insert(w->end(), source.begin(), source.end());
      w->insert(w->end(), kPlacement.begin(), kPlacement.end());
      if (run(KWTOOL_BIN, *w) != 0) return;
    }
    ok = true;
  }

  // The values with the first card of group FRM of GAA (in layout FRAME, which each
  // frame has twice) holding another value in every `every`th frame; the file's path.
  std::string changed(int every) const {
    const std::string path = dir + "/changed-" + std::to_string(every) + ".txt";
    std::ifstream in(dir + "/values.txt");
    std::ofstream out(path);
    std::string line;
    int frame = 0;
    bool first = false;
    while (std::getline(in, line)) {
      if (line.find(", frame ") != std::string::npos) {
        ++frame;
        first = frame % every == 0;
      } else if (first && line.rfind("AAF", 0) == 0 && line.size() > 30) {
        line.replace(10, 20, "                  99");
        first = false;
      }
      out << line << "\n";
    }
    return path;
  }

  ~Products() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::vector<std::string> verify() const {
    std::vector<std::string> args = {"verify", a};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), kPlacement.begin(), kPlacement.end());
    return args;
  }
  // a beside b (every_tenth) or beside worst.
  std::vector<std::string> diff(bool every_tenth = true) const {
    std::vector<std::string> args = {"diff", a, every_tenth ? b : worst};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), kPlacement.begin(), kPlacement.end());
    return args;
  }
};

const Products &products() {
  static const Products p;
  return p;
}

double seconds(const std::vector<std::string> &args, int expected, benchmark::State &state) {
  const auto start = std::chrono::steady_clock::now();
  const int status = run(KWTOOL_BIN, args);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (status != expected) state.SkipWithError(("kwtool " + args[0] + " exited with " + std::to_string(status)).c_str());
  return took.count();
}

void BM_Verify(benchmark::State &state) {
  if (!products().ok) return state.SkipWithError("the products could not be made");
  for (auto _ : state) state.SetIterationTime(seconds(products().verify(), 0, state));
}

// diff finds the 80 changed values (exit status 1).
void BM_Diff(benchmark::State &state) {
  if (!products().ok) return state.SkipWithError("the products could not be made");
  for (auto _ : state) state.SetIterationTime(seconds(products().diff(), 1, state));
}

void beside_verify(benchmark::State &state, bool every_tenth) {
  if (!products().ok) return state.SkipWithError("the products could not be made");
  double verify = 0, diff = 0;
  for (auto _ : state) {
    verify += seconds(products().verify(), 0, state);
    const double d = seconds(products().diff(every_tenth), 1, state);
    diff += d;
    state.SetIterationTime(d);
  }
  state.counters["verify_ms"] = 1e3 * verify / static_cast<double>(state.iterations());
  state.counters["diff_ms"] = 1e3 * diff / static_cast<double>(state.iterations());
  state.counters["diff_over_verify"] = verify > 0 ? diff / verify : 0;
}

// The usual case: 80 headers differ.
void BM_DiffBesideVerify(benchmark::State &state) { beside_verify(state, true); }

// The worst case: 800 headers differ.
void BM_DiffBesideVerifyWorst(benchmark::State &state) { beside_verify(state, false); }

}  // namespace

BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_Diff)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_DiffBesideVerify)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);
BENCHMARK(BM_DiffBesideVerifyWorst)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);

BENCHMARK_MAIN();
