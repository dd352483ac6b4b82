// tabrova-cli: the command-line twin of the window. Parses the arguments, runs the same settings
// check, parameter collection and batch loop, and prints the run's log lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "operations/common/run_control.h"

namespace tabrova::cli {

// Exit codes.
inline constexpr int EXIT_ALL_DONE = 0;     // no failure
inline constexpr int EXIT_SOME_FAILED = 1;  // the run ended with failures
inline constexpr int EXIT_USAGE = 2;        // bad arguments or unusable settings; nothing processed
inline constexpr int EXIT_STOPPED = 130;    // stopped by Ctrl+C (SIGINT) before its end

// What the program's console gives the run.
struct Console {
    bool colour = false;    // wrap the log lines on `out` in ANSI colours by log tag
    bool progress = false;  // `err` is a terminal that may show an updating progress line
    excel_handler::StopToken stop;  // requested by the Ctrl+C handler
};

// args[0] is the program name; all texts UTF-8. Log lines go to `out`, messages, usage text and
// the progress line to `err`.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const Console& console);

}  // namespace tabrova::cli
