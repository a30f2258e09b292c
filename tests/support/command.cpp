// Shell commands through popen, and the lines of their output.
#include "support/command.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace kwtest {

// Collects a command's output by reading the popen pipe to its end before pclose, which also
// yields the exit status; the other helpers quote one shell argument and turn text into lines and
// back.
CommandOutput run_command(const std::string &command) {
  CommandOutput result;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quoted(const std::string &text) {
  std::string word = "'";
  // A single quote cannot be escaped inside single quotes, so the word is closed, \' added and the
  // word reopened: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

}  // namespace kwtest
