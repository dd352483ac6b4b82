// How the log shows each tag, in the window and on a terminal: one table for both.
#pragma once

#include <string>
#include <string_view>

#include "operations/common/log_event.h"

namespace tabrova {

struct LogStyle {
    excel_handler::LogTag tag;
    std::string_view colour;    // text colour in the window's log, "#rrggbb"
    std::string_view terminal;  // SGR colour on a terminal ("32" green); empty: the terminal's own
    bool bold;
};

// By tag, in the order of LogTag.
inline constexpr LogStyle LOG_STYLES[] = {
    {excel_handler::LogTag::info, "#1565c0", "", false},
    {excel_handler::LogTag::success, "#2e7d32", "32", false},
    {excel_handler::LogTag::fail, "#c62828", "31", false},
    {excel_handler::LogTag::warn, "#e65100", "33", false},
    {excel_handler::LogTag::complete, "#6a1b9a", "35", true},
};

constexpr const LogStyle& log_style(excel_handler::LogTag tag) {
    return LOG_STYLES[static_cast<std::size_t>(tag)];
}

namespace detail {
constexpr bool styles_in_tag_order() {
    for (std::size_t i = 0; i < std::size(LOG_STYLES); ++i) {
        if (static_cast<std::size_t>(LOG_STYLES[i].tag) != i) return false;
    }
    return true;
}
static_assert(styles_in_tag_order());
}  // namespace detail

// The escape sequence that starts a line of `tag` on a terminal ("\x1b[1;35m"); empty where the
// terminal's own colour and weight serve.
std::string terminal_start(excel_handler::LogTag tag);
// The sequence that ends it.
inline constexpr std::string_view TERMINAL_RESET = "\x1b[0m";

}  // namespace tabrova
