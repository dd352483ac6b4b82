// tabrova-cli: the command-line twin of the window. Parses the arguments, runs the same settings
// check, parameter collection and batch loop, and prints the run's log lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tabrova::cli {

// Exit codes.
inline constexpr int EXIT_ALL_DONE = 0;     // no failure
inline constexpr int EXIT_SOME_FAILED = 1;  // the run ended with failures
inline constexpr int EXIT_USAGE = 2;        // bad arguments or unusable settings; nothing processed

// args[0] is the program name; all texts UTF-8. Log lines go to `out`, messages and usage text to
// `err`; `colour` wraps lines in ANSI colours by log tag.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool colour);

}  // namespace tabrova::cli
