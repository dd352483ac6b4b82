// What tabrova-cli writes: text, log lines in colour, the progress line.
#include "cli/cli_output.h"

#include "core/log_style.h"

namespace tabrova::cli {

void write(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

void print_line(std::FILE* out, bool colour, const LogEvent& line) {
    const std::string& text = line.text;
    const std::string code = colour ? terminal_start(line.tag) : std::string();
    if (code.empty()) {
        write(out, text);
    } else {
        // Each line within the text gets its own colour code and reset, so no colour is left on
        // across a line break. For "a\n\nb" the empty middle line is written without codes.
        std::size_t start = 0;
        while (true) {
            const std::size_t nl = text.find('\n', start);
            const std::string_view part = std::string_view(text).substr(
                start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!part.empty()) {
                write(out, code);
                write(out, part);
                write(out, TERMINAL_RESET);
            }
            if (nl == std::string::npos) break;
            write(out, "\n");
            start = nl + 1;
        }
    }
    write(out, "\n");
    std::fflush(out);
}

void ProgressLine::show(const RunProgress& p) {
    // The text is kept even when the report is not drawn, so a later redraw shows the newest
    // state.
    text_ = progress_text(p);
    const auto now = std::chrono::steady_clock::now();
    // The first report and the finished one are drawn whatever the time since the last.
    if (!p.finished && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw();
    if (p.finished) {
        write(err_, "\n");
        std::fflush(err_);
        // The final line stays on the screen: wipe and redraw do nothing until the next show.
        shown_ = false;
    }
}

// shown_ stays true, which lets redraw bring the line back after the log text.
void ProgressLine::wipe() {
    if (!shown_) return;
    write(err_, "\r\x1b[K");
    std::fflush(err_);
}

void ProgressLine::redraw() {
    if (shown_) draw();
}

void ProgressLine::draw() {
    // Clearing to the end of the line removes what a longer earlier text would leave behind.
    write(err_, "\r\x1b[K" + text_);
    std::fflush(err_);
    shown_ = true;
}

}  // namespace tabrova::cli
