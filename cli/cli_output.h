// What tabrova-cli writes: text to a stream, log lines in their tags' colours, and the progress line
// redrawn in place on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "operations/common/log_event.h"
#include "core/batch_runner.h"

namespace tabrova::cli {

void write(std::FILE* f, std::string_view text);

// One log line: its text (which may itself hold line breaks) and "\n", each piece of text in the
// tag's colour when `colour` is on.
void print_line(std::FILE* out, bool colour, const LogEvent& line);

// The progress line on a terminal's standard error: redrawn in place, at most ten times a second,
// wiped before each log line so that the log reads as without it.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* err) : err_(err) {}

    void show(const RunProgress& p);
    void wipe();
    void redraw();

private:
    void draw();

    std::FILE* err_;
    std::string text_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace tabrova::cli
