// kwtool verify's reports: the finding lines with their rule codes and the summary, the
// JSON document, the JUnit report and the progress line.
#include "verify_reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "msgrpt.h"
#include "tool.h"

namespace kwtool {

namespace {

// Only exactly 1 leaves the word as it is, so 0 gives "0 findings". It appends a plain s, so
// `word` must be one whose plural is made that way.
std::string plural(long n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// A finding's line as the library gives it, with its rule's code and name.
std::string coded_line(const KW_FINDING &f) {
  // The first call, with no buffer, only measures the line. The second writes it into the string,
  // and size() + 1 counts the string's own terminator.
  std::string line(KW_finding_line(&f, nullptr, 0), '\0');
  KW_finding_line(&f, line.data(), line.size() + 1);
  const char *name = KW_rule_name(f.rule);
  return line + " [" + std::to_string(f.rule) + (name != nullptr ? std::string(" ") + name : std::string()) + "]";
}

// `text` as a JSON string, the document itself valid UTF-8: valid UTF-8 as it is; the
// control characters (C0, DEL, C1) as \u escapes of their code points; a byte of no
// valid UTF-8 character (a file name's, say) as the lone surrogate U+DC80 to U+DCFF of
// its value, which a reader that decodes with Python's surrogateescape turns back into
// the byte (json.load, then os.fsencode, gives the name's bytes).
std::string json_string(std::string_view text) {
  // Each pass of the loop consumes one quote or backslash, one printable ASCII byte, one whole
  // UTF-8 character, or one byte to be escaped.
  std::string out = "\"";
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b >= 0x20 && b < 0x7f) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // ASCII bytes that get here are controls and DEL, so they keep a length of 0 and are escaped
    // by value. The test of len == 2 comes before s[i + 1] is read, which keeps that read inside
    // the text.
    const std::size_t len = b >= 0x80 ? MSGRPT_utf8_length(text.data() + i, n - i) : 0;
    const bool c1_control = len == 2 && b == 0xc2 && s[i + 1] < 0xa0;  // U+0080 to U+009F
    if (len > 0 && !c1_control) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    unsigned code = b;
    if (len == 2) {
      code = ((b & 0x1fu) << 6) | (s[i + 1] & 0x3fu);  // a C1 control
    } else if (b >= 0x80) {
      // The byte 0xFF becomes 0xDCFF, and 0x80 becomes 0xDC80.
      code = 0xdc00u + b;
    }
    // A byte of no valid character advances by one only, so that the byte after it is judged on
    // its own and may start a valid character.
    i += len > 0 ? len : 1;
    // A code here never exceeds four hex digits, so the escape takes six characters and a
    // terminator.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  }
  return out + "\"";
}

// `text` is dereferenced at once, so it must not be null; an empty string is what stands for an
// absent value.
std::string or_null(const char *text) { return *text == '\0' ? std::string("null") : json_string(text); }

std::string json_product(const Product &p) {
  std::string doc = "{\"file\": " + json_string(p.path) + ", \"headers\": " + std::to_string(p.headers) +
                    ", \"readable\": " + (p.readable ? "true" : "false") + ", \"findings\": [";
  // A product without findings arrives with null `findings`, because Run::verified moves the empty
  // list into its spare. KW_findings_at is therefore called only below a count above 0.
  const int count = KW_findings_count(p.findings.get());
  for (int i = 0; i < count; ++i) {
    const KW_FINDING &f = *KW_findings_at(p.findings.get(), i);
    const char *name = KW_rule_name(f.rule);
    doc += (i == 0 ? "\n    " : ",\n    ");
    doc += "{\"rule\": " + std::to_string(f.rule) + ", \"name\": " + (name != nullptr ? json_string(name) : "null") +
           ", \"severity\": " + json_string(f.severity) +
           ", \"header\": " + (f.header >= 0 ? std::to_string(f.header) : std::string("null")) +
           ", \"extname\": " + or_null(f.extname) + ", \"keyword\": " + or_null(f.keyword) +
           ", \"value\": " + or_null(f.value) + ", \"text\": " + json_string(f.text) + "}";
  }
  doc += (count == 0 ? "" : "\n  ");
  return doc + "], \"count\": " + std::to_string(count) + "}";
}

std::string json_summary(const Summary &s) {
  return "{\"products\": " + std::to_string(s.products) + ", \"headers\": " + std::to_string(s.headers) +
         ", \"findings\": " + std::to_string(s.findings) + ", \"products_with_findings\": " +
         std::to_string(s.with_findings) + ", \"unreadable\": " + std::to_string(s.unreadable) + "}";
}

void put(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// `text` for an XML attribute or element: as kwtool's lines show it (no control byte,
// valid UTF-8 only), XML's own characters as references.
std::string xml_text(std::string_view text) { return markup_text(text); }

// write may take fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. A result of 0 counts as failure, since the loop could otherwise spin forever.
bool write_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Collects the test cases in a temporary file while products are reported, because the totals in
// the opening elements are known only at the end. place() then writes the opening, copies the
// cases and closes the elements, so memory doesn't grow with the number of products.
class JunitReport {
 public:
  explicit JunitReport(std::string path) : path_(std::move(path)), cases_(std::tmpfile()) {}
  ~JunitReport() {
    if (cases_ != nullptr) std::fclose(cases_);
  }

  bool usable(std::string &why) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The link itself is examined, not its target, because the final rename would replace the
    // link. A path that doesn't exist yet passes.
    const fs::file_status st = fs::symlink_status(path_, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
      why = "--junit " + path_ + ": " + (fs::is_directory(st) ? "a folder" : fs::is_symlink(st) ? "a symbolic link" : "no regular file") +
            "; the report is a regular file, replaced only once complete";
      return false;
    }
    const fs::path parent = fs::path(path_).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    // The folder needs the permissions, not an existing report: place() creates a new file there
    // and renames it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      why = "--junit " + path_ + ": cannot write in " + folder + ": " + std::strerror(errno);
      return false;
    }
    if (cases_ == nullptr) {
      why = "--junit " + path_ + ": no temporary file for the report: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  void add(const Product &p) {
    const int count = KW_findings_count(p.findings.get());
    std::string text = "    <testcase classname=\"kwtool.verify\" name=\"" + xml_text(p.path) + "\"";
    if (!p.readable || count > 0) {
      std::string lines;
      std::string first;
      for (int i = 0; i < count; ++i) {
        const std::string line = coded_line(*KW_findings_at(p.findings.get(), i));
        if (i == 0) first = line;
        lines += xml_text(line) + "\n";
      }
      // An unreadable product takes its message and type from its last finding, with fixed words
      // for the case that it has none. The element's body still lists every finding.
      const KW_FINDING *last = count > 0 ? KW_findings_at(p.findings.get(), count - 1) : nullptr;
      if (!p.readable) {
        const char *name = last != nullptr ? KW_rule_name(last->rule) : nullptr;
        text += ">\n      <error message=\"" + xml_text(last != nullptr ? last->text : "cannot be read") +
                "\" type=\"" + (name != nullptr ? name : "file-unreadable") + "\">" + lines + "</error>\n";
      } else {
        text += ">\n      <failure message=\"" + xml_text(plural(count, "finding") + ": " + first) +
                "\" type=\"findings\">" + lines + "</failure>\n";
      }
      text += "    </testcase>\n";
    } else {
      text += "/>\n";
    }
    // A failed write is only remembered, so that verification goes on; place() then refuses to put
    // an incomplete report in position.
    if (cases_ != nullptr && std::fwrite(text.data(), 1, text.size(), cases_) != text.size()) failed_ = true;
  }

  // Writes the report beside its path and renames it over the path. False after an
  // error message.
  bool place(const Summary &s) {
    // Reports::product counts each unreadable product in with_findings too. With 5 products with
    // findings, 2 of them unreadable, the report says 3 failures and 2 errors.
    const long failures = s.with_findings - s.unreadable;
    const std::string counts = "tests=\"" + std::to_string(s.products) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(s.unreadable) + "\"";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kwtool verify\" " +
                             counts + ">\n  <testsuite name=\"kwtool verify\" " + counts + " skipped=\"0\">\n";
    const std::string tail = "  </testsuite>\n</testsuites>\n";
    const std::filesystem::path target(path_);
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    // The temporary file lies in the target's folder so that the rename stays within one file
    // system and replaces the report in one step. The 4 passed to mkstemps is the length of
    // ".tmp", which must follow the six X.
    std::string temp = folder + "/." + target.filename().string() + ".XXXXXX.tmp";
    const int fd = mkstemps(temp.data(), 4);
    if (fd < 0) {
      error("Cannot write the JUnit report " + path_ + ": " + std::strerror(errno));
      return false;
    }
    bool ok = !failed_ && cases_ != nullptr && std::fflush(cases_) == 0 && write_all(fd, head);
    if (ok) {
      // The stream was written until now; it has to be flushed and repositioned before it can be
      // read.
      std::rewind(cases_);
      char buffer[1 << 16];
      for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, cases_)) > 0;)
        ok = write_all(fd, std::string(buffer, n));
      ok = ok && std::ferror(cases_) == 0;
    }
    // mkstemps creates the file for its owner alone, so the usual mode is set here: a umask of 022
    // gives 0644. fsync comes before the rename so that the report's name isn't given to data
    // still unwritten.
    ok = ok && write_all(fd, tail) && fchmod(fd, 0666 & ~current_umask()) == 0 && fsync(fd) == 0;
    // Kept before close and unlink, which may change errno.
    const int saved = errno;
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path_.c_str()) == 0) return true;
    // If `ok` still holds here, only the rename failed, and errno is its own.
    const int why = ok ? errno : saved;
    unlink(temp.c_str());
    error("Cannot write the JUnit report " + path_ + (why != 0 ? std::string(": ") + std::strerror(why) : ""));
    return false;
  }

 private:
  // The mask can be read only by setting it, and it belongs to the whole process: a file created
  // by another thread in between would get no mask. Run::go has joined its threads before finish()
  // leads here.
  static mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }

  std::string path_;
  std::FILE *cases_;
  bool failed_ = false;
};

Reports::Reports(bool json, const std::string &junit) : json_(json) {
  if (!junit.empty()) junit_ = std::make_unique<JunitReport>(junit);
}

// Defined here because destroying the unique_ptr needs JunitReport as a complete type.
Reports::~Reports() = default;

bool Reports::junit_usable(std::string &why) const { return junit_ == nullptr || junit_->usable(why); }

// Called once per product in the order of the inputs, since the output is written at once and not
// sorted later.
void Reports::product(const Product &p) {
  const int count = KW_findings_count(p.findings.get());
  ++summary_.products;
  summary_.headers += p.headers;
  summary_.findings += count;
  // An unreadable product counts here even with an empty list; JunitReport::place relies on that
  // when it subtracts.
  if (count > 0 || !p.readable) ++summary_.with_findings;
  if (!p.readable) ++summary_.unreadable;
  if (junit_ != nullptr) junit_->add(p);
  if (json_) {
    // The first product opens the document and later ones bring their own comma, so no product
    // needs to know whether another follows.
    put((opened_ ? ",\n  " : "{\"schema_version\": 1, \"products\": [\n  ") + json_product(p));
    opened_ = true;
    return;
  }
  for (int i = 0; i < count; ++i) print_line(coded_line(*KW_findings_at(p.findings.get(), i)));
}

// Writes a whole document by itself, so it stands in place of product() and finish(), not before
// them. Without JSON it prints nothing.
void Reports::failed(const std::string &why) {
  if (json_)
    put("{\"schema_version\": 1, \"products\": [], \"summary\": " + json_summary(summary_) +
        ", \"error\": " + json_string(why) + "}\n");
}

// Closes the output after the last product. False means that the JUnit report could not be placed,
// which run() turns into a failing exit status even without findings.
bool Reports::finish() {
  const Summary &s = summary_;
  if (json_) {
    // If no product opened the document, the opening is written here, so an empty run still gives
    // valid JSON.
    put((opened_ ? "\n  ], " : std::string("{\"schema_version\": 1, \"products\": [], ")) +
        "\"summary\": " + json_summary(s) + ", \"error\": null}\n");
  } else {
    print_line("verified " + plural(s.products, "product") + " (" + plural(s.headers, "header") +
               "): " + plural(s.findings, "finding") + " in " + plural(s.with_findings, "product") + ", " +
               std::to_string(s.unreadable) + " unreadable");
  }
  std::fflush(stdout);
  return junit_ == nullptr || junit_->place(s);
}

std::unique_ptr<Reports> make_reports(bool json, const std::string &junit) {
  return std::make_unique<Reports>(json, junit);
}

Progress::Progress(bool on, long total) : on_(on), total_(total), start_(std::chrono::steady_clock::now()) {}

void Progress::count(const Product &p) {
  ++done_;
  findings_ += KW_findings_count(p.findings.get());
}

// Return and erase-to-end-of-line come first, so a shorter line leaves no remains of a longer one.
void Progress::draw() {
  if (!on_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? done_ / seconds : 0;
  std::string line = "\r\033[Kverify: " + std::to_string(done_) + "/" + std::to_string(total_) + " products, " +
                     std::to_string(static_cast<long>(rate + 0.5)) + "/s, " + plural(findings_, "finding");
  if (rate > 0 && total_ > done_) {
    // With 150 of 5000 products done in 3 seconds the rate is 50, so 4850 / 50 = 97 seconds are
    // left, shown as 1:37. The test of the rate above keeps this from dividing by zero.
    const long left = static_cast<long>((total_ - done_) / rate + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, ", %ld:%02ld left", left / 60, left % 60);
    line += text;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

// run() calls this before each product is reported, so that finding lines don't run into the
// progress line. With nothing drawn since the last call it returns at once and costs no terminal
// output.
void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace kwtool
