// kwtool verify: holds the headers of FITS files against the layouts that kwtool write
// places in them (the library's plan of the product), many products at once, and
// reports every difference in the order of the inputs: as lines, one JSON document or
// a JUnit report.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"
#include "verify_inputs.h"
#include "verify_reports.h"

namespace kwtool {
namespace {

// Exit status of a run in which a product could not be read.
constexpr int kUnreadable = 3;

struct VerifyOptions {
  Source source;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;
  std::vector<std::string> inputs;
  bool recursive = false;
  int jobs = 0;
  bool json = false;
  std::string junit;
  std::vector<std::string> allow;
  std::vector<std::string> ignore;
  bool no_extver = false;
};

VerifyOptions opt;
// The tool's -v: with it, the order of the keywords is held against the layouts too;
// its -q: no progress line.
const CLI::Option *verbose_option = nullptr;
const CLI::Option *quiet_option = nullptr;

using Plan = std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)>;
using Rules = std::unique_ptr<KW_VERIFY_RULES, void (*)(KW_VERIFY_RULES *)>;

// The cores this process may run on.
int cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

// The usage error of a run without a file. An option of many values (--extension,
// --instrument) takes every word up to the next option, a file named after it too.
std::string no_file() {
  const struct {
    const char *option;
    const std::vector<std::string> &values;
    const char *what;
  } takers[] = {{"--extension", opt.extensions, "a layout name"},
                {"--instrument", opt.source.instruments, "an instrument code"}};
  for (const auto &t : takers) {
    if (t.values.empty()) continue;
    const std::string &last = t.values.back();
    std::error_code ec;
    if (last.find_first_of("./@") == std::string::npos && !std::filesystem::exists(last, ec)) continue;
    return "No FITS file to verify: " + std::string(t.option) + " took " + last + " for " + t.what +
           ", as it takes every word up to the next option; give the files before the options, or after --";
  }
  return "No FITS file to verify: give the files, @LIST files or folders after verify";
}

// The rules of the run from --allow, --ignore and -v; a pattern or rule that the library
// refuses is a usage error in its words.
Rules verify_rules() {
  const bool order = verbose_option != nullptr && verbose_option->count() > 0;
  Rules rules(KW_verify_rules_new(order ? KW_VERIFY_ORDER : 0), KW_verify_rules_free);
  for (const std::string &pattern : opt.allow) {
    if (KW_verify_rules_allow(rules.get(), pattern.c_str()) != 1) {
      throw UsageError{"--allow " + pattern + ": " + KW_last_error()};
    }
  }
  for (const std::string &rule : opt.ignore) {
    if (KW_verify_rules_ignore(rules.get(), rule.c_str()) != 1) {
      throw UsageError{"--ignore " + rule + ": " + KW_last_error()};
    }
  }
  return rules;
}

// The plan of the products, from the loaded source; null after an error message.
Plan product_plan() {
  Plan none(nullptr, KW_plan_free);
  if (!load_source(opt.source)) return none;
  if (!layouts_found(opt.source, placement_layouts(opt.primary, opt.extensions, opt.table))) return none;
  Plan plan(placement_plan(opt.primary, opt.extensions, opt.table, opt.no_extver ? 0 : KW_PLAN_EXTVER), KW_plan_free);
  KW_free();  // the plan holds what it needs of the layouts
  return plan;
}

// The products of a run verified by `jobs` threads, handed to the report in the order of
// the inputs. A product's findings are kept only until it is reported; the threads run
// at most a window of products ahead of the report, so that memory holds the findings of
// that many products whatever the count of inputs. A thread takes a few inputs at a time
// and hands their products over together, and the report looks for them a few times a
// millisecond rather than being woken for each: products take some microseconds each,
// and a lock passed between threads for every one of them would cost more than the work.
class Run {
 public:
  Run(const KW_PLAN &plan, const KW_VERIFY_RULES &rules, Inputs &inputs, int jobs)
      : plan_(plan), rules_(rules), inputs_(inputs), jobs_(jobs),
        window_(4 * kBatch * static_cast<std::size_t>(jobs) + 256), done_(window_ + kBatch) {}

  // Verifies every product, calling `report` for each in order and `tick` a few times a
  // second while the products are verified.
  template <class Report, class Tick>
  void go(Report &&report, Tick &&tick) {
    if (jobs_ == 1) {  // one product at a time, reported as it is verified
      auto last_tick = std::chrono::steady_clock::now();
      std::string path;
      Findings spare(nullptr, KW_findings_free);
      while (inputs_.next(path)) {
        Product p = verified(path, spare);
        report(p);
        const auto now = std::chrono::steady_clock::now();
        if (now - last_tick >= std::chrono::milliseconds(250)) {
          tick();
          last_tick = now;
        }
      }
      return;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs_; ++i) threads.emplace_back([this] { work(); });
    auto last_tick = std::chrono::steady_clock::now();
    std::size_t printed = 0;
    std::vector<Product> ready;
    for (bool finished = false; !finished;) {
      ready.clear();
      {
        std::unique_lock<std::mutex> lock(done_mutex_);
        ready_.wait_for(lock, std::chrono::microseconds(500),
                        [&] { return done_at(printed).has_value() || (exhausted_ && busy_ == 0); });
        for (std::optional<Product> *p = &done_at(printed); p->has_value(); p = &done_at(printed)) {
          ready.push_back(std::move(**p));
          p->reset();
          --held_;
          ++printed;
        }
        printed_.store(printed);
        finished = exhausted_ && busy_ == 0 && held_ == 0;
      }
      if (!ready.empty() && waiting_.load() > 0) {
        // Threads that wait for room are woken (they wait under the inputs' lock).
        { std::lock_guard<std::mutex> hold(input_mutex_); }
        room_.notify_all();
      }
      for (Product &p : ready) report(p);
      const auto now = std::chrono::steady_clock::now();
      if (now - last_tick >= std::chrono::milliseconds(250)) {
        tick();
        last_tick = now;
      }
    }
    for (std::thread &t : threads) t.join();
  }

 private:
  static constexpr std::size_t kBatch = 16;  // inputs a thread takes at once
  using Findings = std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)>;

  // The product at `path`. A product without findings hands its empty list back in
  // `spare` for the next one, so that most products allocate none.
  Product verified(const std::string &path, Findings &spare) const {
    Product p;
    p.path = path;
    if (spare != nullptr) {
      p.findings = std::move(spare);
    } else {
      p.findings.reset(KW_findings_new());
    }
    p.headers = KW_verify_file(&plan_, &rules_, path.c_str(), p.findings.get());
    p.readable = p.headers >= 0;
    if (!p.readable) p.headers = 0;
    if (KW_findings_count(p.findings.get()) == 0) spare = std::move(p.findings);
    return p;
  }

  // Takes up to kBatch inputs with their indexes; none when the inputs are done.
  void take(std::vector<std::pair<std::size_t, std::string>> &batch) {
    batch.clear();
    std::unique_lock<std::mutex> lock(input_mutex_);
    ++waiting_;
    room_.wait(lock, [&] { return inputs_done_ || next_ - printed_.load() < window_; });
    --waiting_;
    std::string path;
    while (!inputs_done_ && batch.size() < kBatch) {
      if (!inputs_.next(path)) {
        inputs_done_ = true;
        break;
      }
      batch.emplace_back(next_++, path);
    }
    const bool last = inputs_done_;
    {
      // Under both locks, so that the report never sees the inputs done while a batch
      // taken is not yet counted.
      std::lock_guard<std::mutex> hold(done_mutex_);
      if (!batch.empty()) ++busy_;
      if (last) exhausted_ = true;
    }
    lock.unlock();
    if (last) room_.notify_all();  // the threads waiting for room find the inputs done
  }

  void work() {
    std::vector<std::pair<std::size_t, std::string>> batch;
    std::vector<Product> products;
    Findings spare(nullptr, KW_findings_free);
    for (;;) {
      take(batch);
      if (batch.empty()) {
        ready_.notify_one();
        return;
      }
      products.clear();
      for (const auto &[index, path] : batch) products.push_back(verified(path, spare));
      std::lock_guard<std::mutex> lock(done_mutex_);
      for (std::size_t i = 0; i < batch.size(); ++i) done_at(batch[i].first).emplace(std::move(products[i]));
      held_ += batch.size();
      --busy_;
    }
  }

  const KW_PLAN &plan_;
  const KW_VERIFY_RULES &rules_;
  Inputs &inputs_;
  const int jobs_;
  const std::size_t window_;
  // The inputs: the next one taken and its index, and the threads waiting for room.
  std::mutex input_mutex_;
  std::condition_variable room_;
  std::size_t next_ = 0;
  bool inputs_done_ = false;
  std::atomic<int> waiting_{0};
  // The products verified, not yet reported, and the report waiting for them.
  std::mutex done_mutex_;
  std::condition_variable ready_;
  // By index, in a ring: a product is taken at most window_ + kBatch - 1 after the one
  // the report gives next, so its place was given up by one reported before.
  std::vector<std::optional<Product>> done_;
  std::size_t held_ = 0;  // products in done_
  std::optional<Product> &done_at(std::size_t index) { return done_[index % done_.size()]; }
  int busy_ = 0;  // batches taken and not yet handed over
  bool exhausted_ = false;
  std::atomic<std::size_t> printed_{0};  // the index of the next product to report
};

int run() {
  if (opt.inputs.empty()) throw UsageError{no_file()};
  validate_source(opt.source, true);
  if (opt.primary.empty() && opt.extensions.empty() && opt.table.empty()) {
    throw UsageError{"Nothing to verify: give --primary, --extension or --table as for write"};
  }
  if (opt.jobs < 0) throw UsageError{"-j takes the number of products verified at once, 1 or more"};
  Rules rules = verify_rules();
  Inputs inputs(opt.inputs, opt.recursive);
  std::string refused;
  if (!inputs.lists_readable(refused)) throw UsageError{refused};
  const bool progress = isatty(STDERR_FILENO) == 1 && (quiet_option == nullptr || quiet_option->count() == 0);
  std::unique_ptr<Reports> reports = make_reports(opt.json, opt.junit);
  if (!opt.junit.empty() && !reports->junit_usable(refused)) throw UsageError{refused};

  const int mark = error_count();
  Plan plan = product_plan();
  if (plan == nullptr) {
    const std::string why = error_count() > mark ? first_error_since(error_count() - 1) : "";
    reports->failed(why.empty() ? "Cannot load the keyword source" : why);
    KW_free();
    return kUsage;
  }

  Progress shown(progress, progress ? Inputs(opt.inputs, opt.recursive).count() : 0);
  const int jobs = opt.jobs > 0 ? opt.jobs : cores();
  Run verify(*plan, *rules, inputs, jobs);
  shown.draw();
  verify.go(
      [&](Product &p) {
        shown.clear();
        reports->product(p);
        shown.count(p);
      },
      [&] { shown.draw(); });
  shown.clear();
  if (!reports->finish()) return kFailed;
  const Summary &s = reports->summary();
  if (s.unreadable > 0) return kUnreadable;
  return s.findings > 0 ? kFailed : kOk;
}

}  // namespace

Subcommand add_verify(CLI::App &app) {
  verbose_option = app.get_option_no_throw("--verbose");
  quiet_option = app.get_option_no_throw("--quiet");
  auto *cmd = app.add_subcommand("verify", "Hold the headers of FITS files against the layouts write places in them");
  add_source_options(*cmd, opt.source, true);
  add_placement_options(*cmd, opt.primary, opt.extensions, opt.table);
  cmd->add_option("files", opt.inputs,
                  "FITS files, @LIST (a file of paths, one a line) and folders (their *.fits, *.fits.gz and "
                  "*.fit files)");
  cmd->add_flag("-r,--recursive", opt.recursive, "Take the files of the folders' folders too, and theirs");
  cmd->add_option("-j,--jobs", opt.jobs, "Products verified at once (default: the cores, " + std::to_string(cores()) +
                                             " here)");
  cmd->add_flag("--json", opt.json, "Print one JSON document instead of lines");
  cmd->add_option("--junit", opt.junit, "Also write a JUnit XML report to FILE (one test case per product)");
  cmd->add_option("--allow", opt.allow,
                  "Allow keywords the layout does not name (repeatable; wildcards * ? [...], letter case aside, "
                  "or @FILE of patterns, one a line)")
      ->allow_extra_args(false);
  cmd->add_option("--ignore", opt.ignore, "Leave out the findings of a rule, by code or name (repeatable)")
      ->allow_extra_args(false);
  cmd->add_flag("--no-extver", opt.no_extver,
                "Expect no EXTVER where write --no-extver writes none (it is still accepted)");
  cmd->footer(
      "The headers are expected where write places them with the same options: the primary\n"
      "header, then for each frame one image extension per --extension in the order given,\n"
      "then the table. The frames are what the file holds (the table's rows, or else the\n"
      "image extensions). Each product is verified on its own, -j at once, and reported in\n"
      "the order of the inputs; a file that cannot be read is a finding of its own.\n"
      "Findings read FILE[n EXTNAME]: KEYWORD: what is wrong [CODE NAME], n counting the\n"
      "headers from 0 for the primary (as astropy does), EXTNAME left out when the header\n"
      "has none; one summary line ends the run. -v also reports keywords out of their\n"
      "layout's order. On a terminal a progress line shows on standard error (not with -q).\n"
      "CHECKSUM and DATASUM may stand in every header and are checked; EXTVER may stand in\n"
      "every image extension and is expected where write puts it.\n"
      "Give the files before the options or after --: --extension and --instrument take\n"
      "every word up to the next option.\n"
      "Exit status 0 without a finding, 1 with findings, 2 on a usage error or a keyword\n"
      "source that does not load, 3 when a product could not be read.");
  return {cmd, run};
}

}  // namespace kwtool
