/*
 * Builds log lines whose tag follows from a bracketed marker in their text, and turns tags into
 * names and back. The factories of LogEvent pass through marked(), which joins marker and text and
 * gives the line to the text-only constructor; that calls classify_message, so the tag of a result
 * message is decided in one place. Progress lines skip this search, because report_progress takes
 * the tag from its caller.
 */
#include "operations/common/log_event.h"

#include <ostream>

namespace excel_handler {

namespace {

struct Marker {
    std::string_view text;
    LogTag tag;
};
constexpr Marker SUCCESS_MARKER{"[成功]", LogTag::success};
constexpr Marker FAIL_MARKER{"[失败]", LogTag::fail};
constexpr Marker WARNING_MARKER{"[警告]", LogTag::warn};
constexpr Marker NOTICE_MARKER{"[提示]", LogTag::warn};
constexpr Marker COMPLETE_MARKER{"[完成]", LogTag::complete};
// Left out of CLASSIFIED: such a line gets info by matching nothing, so a marker inside its text
// can still give it another tag.
constexpr Marker ERROR_MARKER{"[错误]", LogTag::info};
// The markers a result message is searched for, in their order of precedence.
constexpr Marker CLASSIFIED[] = {SUCCESS_MARKER, FAIL_MARKER, WARNING_MARKER, NOTICE_MARKER,
                                 COMPLETE_MARKER};

// Indexed by the value of LogTag in both directions, so the order must stay that of the
// enumerators.
constexpr std::string_view TAG_NAMES[] = {"info", "success", "fail", "warn", "complete"};

// "{marker} {text}", tagged by the whole line: the marker's own tag, unless `text` (a sheet, file
// or link name, an error) holds a marker that ranks before it.
LogEvent marked(const Marker& marker, std::string_view text) {
    std::string line;
    line.reserve(marker.text.size() + 1 + text.size());
    line.append(marker.text).append(" ").append(text);
    // The one-argument constructor classifies the whole line: a notice about "[失败] a" becomes
    // "[提示] [失败] a" and is tagged fail, not warn.
    return LogEvent(std::move(line));
}

}  // namespace

std::string_view tag_name(LogTag tag) { return TAG_NAMES[static_cast<std::size_t>(tag)]; }

LogTag tag_of_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(TAG_NAMES); ++i) {
        if (TAG_NAMES[i] == name) return static_cast<LogTag>(i);
    }
    return LogTag::info;
}

LogTag classify_message(std::string_view message) {
    // Rank in the list decides, not position in the message: "[完成] a [成功]" is success.
    for (const Marker& m : CLASSIFIED) {
        if (message.find(m.text) != std::string_view::npos) return m.tag;
    }
    return LogTag::info;
}

LogEvent LogEvent::success(std::string_view text) { return marked(SUCCESS_MARKER, text); }
LogEvent LogEvent::fail(std::string_view text) { return marked(FAIL_MARKER, text); }
LogEvent LogEvent::warning(std::string_view text) { return marked(WARNING_MARKER, text); }
LogEvent LogEvent::notice(std::string_view text) { return marked(NOTICE_MARKER, text); }
LogEvent LogEvent::complete(std::string_view text) { return marked(COMPLETE_MARKER, text); }
LogEvent LogEvent::error(std::string_view text) { return marked(ERROR_MARKER, text); }

std::ostream& operator<<(std::ostream& os, const LogEvent& event) {
    return os << event.text << " (" << tag_name(event.tag) << ")";
}

void report_progress(const ProgressCallback& cb, std::string text, LogTag tag) {
    if (cb) cb(LogEvent(std::move(text), tag));
}

}  // namespace excel_handler
