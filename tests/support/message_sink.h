// A message sink that records every message shown, for tests to inspect.
#pragma once

#include <string>
#include <vector>

namespace kwtest {

struct Message {
  char severity;
  std::string text;
};

// Installs itself as the message sink with the lowest level shown set to "D" for its
// lifetime, and restores standard error and the previous level afterwards.
class RecordingSink {
 public:
  RecordingSink();
  ~RecordingSink();
  RecordingSink(const RecordingSink &) = delete;
  RecordingSink &operator=(const RecordingSink &) = delete;

  const std::vector<Message> &messages() const { return messages_; }
  void clear() { messages_.clear(); }

  // Number of messages of `severity` whose text contains `part`.
  int count(char severity, const std::string &part) const;
  bool has(char severity, const std::string &part) const { return count(severity, part) > 0; }
  // True when a message has exactly this severity and text.
  bool has_exact(char severity, const std::string &text) const;
  // Messages of one severity, in order.
  std::vector<std::string> texts(char severity) const;
  // All messages as "S text" lines, for failure output.
  std::string dump() const;

 private:
  static void receive(char severity, const char *text, void *context);
  std::vector<Message> messages_;
  char old_level_;
};

// Each `parts[i]` is found in the i-th "E" message of `sink`, and there are no others.
void expect_errors(const RecordingSink &sink, const std::vector<std::string> &parts);

}  // namespace kwtest
