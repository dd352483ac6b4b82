/*
 * Builds a tag's opening escape sequence from its style row, or nothing when the row has neither
 * colour nor bold.
 */
#include "core/log_style.h"

namespace tabrova {

std::string terminal_start(excel_handler::LogTag tag) {
    const LogStyle& style = log_style(tag);
    if (style.terminal.empty() && !style.bold) return {};
    std::string code = "\x1b[";
    if (style.bold) code += style.terminal.empty() ? "1" : "1;";
    code += style.terminal;
    return code + "m";
}

}  // namespace tabrova
