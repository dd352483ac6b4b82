// A line for the log with its tag, made where its text is made: the progress lines an operation
// reports while it works and the result messages it returns.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace excel_handler {

// How a line is shown: info (plain), success, fail, warn, complete (bold).
enum class LogTag { info, success, fail, warn, complete };

// The tag's name in the log's vocabulary: "info", "success", "fail", "warn", "complete".
std::string_view tag_name(LogTag tag);
// The tag of a name; info for any other text.
LogTag tag_of_name(std::string_view name);

// The tag of a result message given as text alone, by the bracketed status marker found anywhere
// in it, the first rule that matches deciding: "[成功]" success, "[失败]" fail, "[警告]" or
// "[提示]" warn, "[完成]" complete; anything else (also "[错误]") info.
LogTag classify_message(std::string_view message);

struct LogEvent {
    std::string text;
    LogTag tag = LogTag::info;

    LogEvent() = default;
    LogEvent(std::string text, LogTag tag) : text(std::move(text)), tag(tag) {}
    // A result message given as text alone, as an operation handed in from outside may give it:
    // its tag by its marker (classify_message).
    LogEvent(std::string text) : text(std::move(text)), tag(classify_message(this->text)) {}
    LogEvent(const char* text) : LogEvent(std::string(text)) {}

    // Result messages: "{marker} {text}" with the marker's tag, or with the tag of a marker that
    // ranks before it when `text` holds one (classify_message of the whole line).
    static LogEvent success(std::string_view text);   // "[成功]", success
    static LogEvent fail(std::string_view text);      // "[失败]", fail
    static LogEvent warning(std::string_view text);   // "[警告]", warn
    static LogEvent notice(std::string_view text);    // "[提示]", warn
    static LogEvent complete(std::string_view text);  // "[完成]", complete
    static LogEvent error(std::string_view text);     // "[错误]", info

    friend bool operator==(const LogEvent&, const LogEvent&) = default;
};

// `text` and the tag's name in brackets ("[成功] 行2 (success)"), for test failure output.
std::ostream& operator<<(std::ostream& os, const LogEvent& event);

// Progress callback: one line while an operation works (the four operations give info lines; the
// package-level extraction also warn lines).
using ProgressCallback = std::function<void(const LogEvent& event)>;

// Calls `cb`, when there is one, with the line `text` and its tag.
void report_progress(const ProgressCallback& cb, std::string text, LogTag tag = LogTag::info);

}  // namespace excel_handler
