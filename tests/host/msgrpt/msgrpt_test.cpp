// Message reporting: the line format on standard error and the escaping of what it
// shows, level filtering, sinks, the system message and the trailer report level.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "msgrpt.h"
#include "support/message_sink.h"

namespace {

class MsgrptTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MSGRPT_set_sink(nullptr, nullptr);
    MSGRPT_set_level("I");
    int zero = 0;
    MSGRPT_set_trl_report_level(&zero);
  }
};

TEST_F(MsgrptTest, EachMessageIsOneLineWithItsSeverityLetter) {
  MSGRPT_set_level("D");
  ::testing::internal::CaptureStderr();
  MSGRPT_printf(MSGRPT_stderr, "D", "count %d of %s", 3, "x");
  MSGRPT_printf(MSGRPT_stderr, "I", "num_keyword = %d\n", 7);
  MSGRPT_report_c("E", "Unknown header id = H", &MSGRPT_stderr);
  MSG_append_c("W", "careful");
  MSGRPT_printf(MSGRPT_stderr, "D", "\n\nheader name: %s\n", "H");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "D count 3 of x\nI num_keyword = 7\nE Unknown header id = H\nW careful\nD \nD \nD header name: H\n");
}

// A sink that adds to the default output writes exactly what the default sink writes.
TEST_F(MsgrptTest, WriteLineIsTheDefaultSinksOutput) {
  const auto report_all = [] {
    MSGRPT_report_c("E", "Unknown header id = H", &MSGRPT_stderr);
    MSGRPT_printf(MSGRPT_stderr, "W", "two\nlines\n\n");
    MSGRPT_printf(MSGRPT_stderr, "I", "\n\nheader name: %s\n", "H");
  };
  ::testing::internal::CaptureStderr();
  report_all();
  const std::string by_default = ::testing::internal::GetCapturedStderr();
  MSGRPT_set_sink([](char severity, const char *text, void *) { MSGRPT_write_line(severity, text); }, nullptr);
  ::testing::internal::CaptureStderr();
  report_all();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), by_default);
  EXPECT_EQ(by_default, "E Unknown header id = H\nW two\\nlines\nI \nI \nI header name: H\n");
}

// The sink set last is what MSGRPT_get_sink gives, with its context; a sink that keeps
// the one it found and hands messages on to it leaves that one receiving every message.
TEST_F(MsgrptTest, GetSinkGivesTheSinkSetLastSoThatAnotherCanHandMessagesOn) {
  MSGRPT_SINK sink = reinterpret_cast<MSGRPT_SINK>(1);
  void *context = &sink;
  MSGRPT_get_sink(&sink, &context);
  EXPECT_EQ(sink, nullptr);
  EXPECT_EQ(context, nullptr);
  MSGRPT_get_sink(nullptr, nullptr);  // either may be left out

  struct Forwarder {
    MSGRPT_SINK earlier = nullptr;
    void *earlier_context = nullptr;
    std::string seen;
  };
  std::string first_seen;
  MSGRPT_set_sink([](char severity, const char *text, void *c) { *static_cast<std::string *>(c) += std::string(1, severity) + text + ";"; },
                  &first_seen);
  Forwarder forwarder;
  MSGRPT_get_sink(&forwarder.earlier, &forwarder.earlier_context);
  EXPECT_EQ(forwarder.earlier_context, &first_seen);
  MSGRPT_set_sink(
      [](char severity, const char *text, void *c) {
        auto *f = static_cast<Forwarder *>(c);
        f->seen += text;
        f->earlier(severity, text, f->earlier_context);
      },
      &forwarder);
  MSGRPT_report_c("W", "one", &MSGRPT_stderr);
  MSGRPT_report_c("E", "two", &MSGRPT_stderr);
  EXPECT_EQ(forwarder.seen, "onetwo");
  EXPECT_EQ(first_seen, "Wone;Etwo;");
  MSGRPT_SINK now = nullptr;
  MSGRPT_get_sink(&now, &context);
  EXPECT_EQ(context, &forwarder);
  MSGRPT_set_sink(nullptr, &forwarder);  // standard error again: no context kept
  MSGRPT_get_sink(&now, &context);
  EXPECT_EQ(now, nullptr);
  EXPECT_EQ(context, nullptr);
}

// What a hostile file can put into a message: every byte a terminal acts on, a newline
// inside the text among them, is escaped on standard error, valid UTF-8 is kept, and
// a sink still receives the text exactly as it was reported.
TEST_F(MsgrptTest, LinesShowBytesEscapedAndSinksGetThemAsReported) {
  const struct {
    const char *what;
    std::string text;
    std::string line;
  } cases[] = {
      {"ESC sequences", "value \x1b[2J\x1b]0;owned\x07", "E value \\x1b[2J\\x1b]0;owned\\x07\n"},
      {"CR, TAB, newline inside", "a\rb\tc\nE forged", "E a\\rb\\tc\\nE forged\n"},
      {"the final newlines are the line end", "done\n\n", "E done\n"},
      {"DEL and other C0 bytes", std::string("x\x7f\x01\x1f", 4), "E x\\x7f\\x01\\x1f\n"},
      {"valid UTF-8 as it is", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xad", "E caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xad\n"},
      {"C1 controls (CSI)", "\xc2\x9b" "31m \xc2\x85", "E \\xc2\\x9b" "31m \\xc2\\x85\n"},
      {"bytes of no UTF-8 character", "\xff\xfe \xc3 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82",
       "E \\xff\\xfe \\xc3 \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xe2\\x82\n"},
      {"a backslash stays", "C:\\x41", "E C:\\x41\n"},
  };
  for (const auto &c : cases) {
    {
      kwtest::RecordingSink sink;
      MSGRPT_report_c("E", c.text.c_str(), &MSGRPT_stderr);
      ASSERT_EQ(sink.messages().size(), 1u) << c.what;
      EXPECT_EQ(sink.messages()[0].text, c.text) << c.what;
    }
    ::testing::internal::CaptureStderr();
    MSGRPT_report_c("E", c.text.c_str(), &MSGRPT_stderr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.what;
  }
}

// MSGRPT_shown_text gives what the lines show, and into a short buffer only whole
// characters and escapes, with the length of the whole as snprintf gives it.
TEST_F(MsgrptTest, ShownTextIntoBuffersOfEverySize) {
  const std::string text = "a\x1b\xc3\xa9\xffz";
  const std::string shown = "a\\x1b\xc3\xa9\\xffz";
  EXPECT_EQ(MSGRPT_shown_text(text.data(), text.size(), nullptr, 0), shown.size());
  EXPECT_EQ(MSGRPT_shown_text(nullptr, 5, nullptr, 0), 0u);
  char nul[8];
  EXPECT_EQ(MSGRPT_shown_text("a\0b", 3, nul, sizeof nul), 6u);
  EXPECT_STREQ(nul, "a\\x00b");
  // The beginnings a buffer of each size holds: cut before an escape or a character
  // that does not fit whole.
  const std::size_t whole[] = {0, 1, 1, 1, 1, 5, 5, 7, 7, 7, 7, 11, 12};
  for (std::size_t size = 1; size <= shown.size() + 1; ++size) {
    std::string out(size + 4, '#');
    EXPECT_EQ(MSGRPT_shown_text(text.data(), text.size(), out.data(), size), shown.size()) << size;
    const std::size_t kept = whole[size - 1];
    EXPECT_EQ(out.substr(0, kept), shown.substr(0, kept)) << size;
    EXPECT_EQ(out[kept], '\0') << size;
    EXPECT_EQ(out.substr(size), "####") << size << ": written past the buffer";
  }
}

TEST_F(MsgrptTest, MessagesBelowTheLevelAreDropped) {
  struct Case {
    const char *level;
    std::string shown;
  } cases[] = {{"D", "DIWE"}, {"I", "IWE"}, {"W", "WE"}, {"E", "E"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    kwtest::RecordingSink sink;
    MSGRPT_set_level(c.level);
    for (const char *s : {"D", "I", "W", "E"}) MSGRPT_printf(MSGRPT_stderr, s, "%s", s);
    std::string got;
    for (const kwtest::Message &m : sink.messages()) got += m.severity;
    EXPECT_EQ(got, c.shown);
    EXPECT_EQ(MSGRPT_get_level(), c.level[0]);
  }
}

TEST_F(MsgrptTest, FilteredMessageIsNotFormatted) {
  MSGRPT_set_level("I");
  // A %s conversion of an invalid pointer would crash if the text were formatted.
  MSGRPT_printf(MSGRPT_stderr, "D", "%s", reinterpret_cast<const char *>(16));
  EXPECT_EQ(MSGRPT_is_shown("D"), 0);
  EXPECT_EQ(MSGRPT_is_shown("E"), 1);
}

TEST_F(MsgrptTest, LevelComesFromTheEnvironment) {
  // The level is read from the environment once per process, so the check runs in a
  // freshly started copy of this program: a forked child would inherit the level that
  // earlier tests of the same run have set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("MSGRPT_LEVEL", "W", 1);
        MSGRPT_printf(MSGRPT_stderr, "I", "hidden");
        MSGRPT_printf(MSGRPT_stderr, "W", "shown");
        std::exit(MSGRPT_get_level() == 'W' ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^W shown\n$");
}

TEST_F(MsgrptTest, LongMessagesArriveWhole) {
  kwtest::RecordingSink sink;
  std::string long_text(5000, 'x');
  MSGRPT_printf(MSGRPT_stderr, "E", "<%s>", long_text.c_str());
  ASSERT_EQ(sink.messages().size(), 1u);
  EXPECT_EQ(sink.messages()[0].text, "<" + long_text + ">");
}

TEST_F(MsgrptTest, SystemMessageOnlyWhenErrnoIsSet) {
  kwtest::RecordingSink sink;
  errno = 0;
  MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
  EXPECT_TRUE(sink.messages().empty());
  errno = ENOENT;
  MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
  EXPECT_TRUE(sink.has('E', "No such file or directory")) << sink.dump();
}

// A sink that sets errno, as one that logs through a failing file call does.
void errno_setting_sink(char, const char *, void *) { errno = ENOENT; }

TEST_F(MsgrptTest, ReportingKeepsErrnoWhateverTheSinkDoes) {
  const struct {
    const char *what;
    void (*report)();
  } calls[] = {
      {"printf", [] { MSGRPT_printf(MSGRPT_stderr, "E", "failed %d", 1); }},
      {"report", [] { MSGRPT_report_c("W", "careful", &MSGRPT_stderr); }},
      {"append", [] { MSG_append_c("E", "failed"); }},
      {"system message", [] { MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr); }},
  };
  for (const auto &c : calls) {
    MSGRPT_set_sink(errno_setting_sink, nullptr);
    errno = EISDIR;
    c.report();
    EXPECT_EQ(errno, EISDIR) << c.what << " through a sink";
    MSGRPT_set_sink(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    errno = EISDIR;
    c.report();
    int after = errno;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, EISDIR) << c.what << " on standard error";
  }
}

TEST_F(MsgrptTest, TrailerLevelRaisesTheThresholdUntilRestored) {
  kwtest::RecordingSink sink;
  int old = MSGRPT_get_trl_report_level();
  EXPECT_EQ(old, 0);
  int raised = MSGRPT_trans_reporting_level(2);
  MSGRPT_set_trl_report_level(&raised);
  MSGRPT_printf(MSGRPT_stderr, "D", "probe");
  MSGRPT_printf(MSGRPT_stderr, "W", "warning");
  MSGRPT_set_trl_report_level(&old);
  MSGRPT_printf(MSGRPT_stderr, "D", "after");
  std::vector<std::string> expected = {"warning"};
  EXPECT_EQ(sink.texts('W'), expected);
  EXPECT_EQ(sink.texts('D'), std::vector<std::string>{"after"});
  EXPECT_EQ(MSGRPT_trans_reporting_level(9), 3);
  EXPECT_EQ(MSGRPT_trans_reporting_level(-4), 0);
}

}  // namespace
