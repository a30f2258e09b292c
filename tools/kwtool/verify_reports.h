// kwtool verify's reports of the products it verified, in the order of the inputs: the
// lines of their findings and a summary, or one JSON document, and a JUnit report beside
// either; and the progress line on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "kw_public.h"

namespace kwtool {

// One product verified: its findings, the number of its headers, whether it could be read.
struct Product {
  std::string path;
  int headers = 0;
  bool readable = true;
  std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)> findings{nullptr, KW_findings_free};
};

// The figures of a run so far.
struct Summary {
  long products = 0;
  long headers = 0;
  long findings = 0;
  long with_findings = 0;  // products with one finding or more (unreadable ones among them)
  long unreadable = 0;
};

// The JUnit report of a run: one test case per product, a product with findings a
// failure, one that could not be read an error. Its test cases are kept in an unnamed
// temporary file while the run goes on; the report is then written beside its path and
// renamed over it once complete.
class JunitReport;

class Reports {
 public:
  Reports(bool json, const std::string &junit);
  ~Reports();
  Reports(const Reports &) = delete;
  Reports &operator=(const Reports &) = delete;

  // Whether the JUnit report can take its place; otherwise false with the usage error.
  bool junit_usable(std::string &why) const;
  // Reports one product, the next in the order of the inputs.
  void product(const Product &p);
  // A run that verified nothing, since `why` (the keyword source did not load): the JSON
  // document says so (the lines have the error message already).
  void failed(const std::string &why);
  // The summary line or the end of the JSON document, and the JUnit report in its place.
  // False after an error message when the JUnit report cannot be written.
  bool finish();
  const Summary &summary() const { return summary_; }

 private:
  bool json_;
  std::unique_ptr<JunitReport> junit_;
  Summary summary_;
  bool opened_ = false;  // the JSON document has begun
};

std::unique_ptr<Reports> make_reports(bool json, const std::string &junit);

// The progress line on standard error: products done of all, products a second,
// findings so far and the time left, drawn a few times a second and cleared at the end.
class Progress {
 public:
  Progress(bool on, long total);
  void count(const Product &p);
  void draw();
  // Clears the line, before other output and at the end.
  void clear();

 private:
  bool on_;
  long total_;
  long done_ = 0;
  long findings_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kwtool
