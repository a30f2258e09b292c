// The recording message sink.
#include "support/message_sink.h"

#include <gtest/gtest.h>

#include "msgrpt.h"

namespace kwtest {

// Records the messages that the reporting library shows. The constructor saves the current level,
// then registers receive with this object as its context, so messages land in messages_ in order
// of arrival and the queries scan that list. The object must keep its address while installed, and
// the destructor removes the sink before it puts the saved level back.
RecordingSink::RecordingSink() : old_level_(MSGRPT_get_level()) {
  MSGRPT_set_sink(&RecordingSink::receive, this);
  MSGRPT_set_level("D");
}

RecordingSink::~RecordingSink() {
  MSGRPT_set_sink(nullptr, nullptr);
  // MSGRPT_set_level takes a string, so the saved character is given a terminator.
  char level[2] = {old_level_, '\0'};
  MSGRPT_set_level(level);
}

void RecordingSink::receive(char severity, const char *text, void *context) {
  static_cast<RecordingSink *>(context)->messages_.push_back({severity, text});
}

int RecordingSink::count(char severity, const std::string &part) const {
  int n = 0;
  for (const Message &m : messages_)
    if (m.severity == severity && m.text.find(part) != std::string::npos) ++n;
  return n;
}

bool RecordingSink::has_exact(char severity, const std::string &text) const {
  for (const Message &m : messages_)
    if (m.severity == severity && m.text == text) return true;
  return false;
}

std::vector<std::string> RecordingSink::texts(char severity) const {
  std::vector<std::string> out;
  for (const Message &m : messages_)
    if (m.severity == severity) out.push_back(m.text);
  return out;
}

std::string RecordingSink::dump() const {
  std::string out;
  for (const Message &m : messages_) {
    out += m.severity;
    out += ' ';
    out += m.text;
    if (out.empty() || out.back() != '\n') out += '\n';
  }
  return out;
}

void expect_errors(const RecordingSink &sink, const std::vector<std::string> &parts) {
  std::vector<std::string> errors = sink.texts('E');
  // ASSERT_EQ leaves this function when the counts differ, so errors[i] below stays in range.
  ASSERT_EQ(errors.size(), parts.size()) << sink.dump();
  for (std::size_t i = 0; i < parts.size(); ++i)
    EXPECT_NE(errors[i].find(parts[i]), std::string::npos) << "expected \"" << parts[i] << "\" in: " << errors[i];
}

}  // namespace kwtest
