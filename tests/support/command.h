// Shell commands the tests run (fitsverify, a Python with astropy, the example task)
// and the lines of what they print.
#pragma once

#include <string>
#include <vector>

namespace kwtest {

struct CommandOutput {
  int status = -1;  // exit status; -1 when the command did not start or exit normally
  std::string out;  // standard output (standard error too where the command says 2>&1)
};

// Runs `command` with /bin/sh and waits for it.
CommandOutput run_command(const std::string &command);

// `text` as one word of a shell command.
std::string shell_quoted(const std::string &text);

// The lines of `text`, without their newlines (a last line without one included).
std::vector<std::string> lines_of(const std::string &text);

// `lines` back as one text, each line ended by a newline.
std::string joined(const std::vector<std::string> &lines);

}  // namespace kwtest
