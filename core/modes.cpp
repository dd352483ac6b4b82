/*
 * Looks up rows of the mode and field tables, fills in message texts and applies the extra rules
 * of the advanced link fields. The lookups are linear scans in table order and return an absent
 * value or null when nothing matches. Field pointers lead into the constant tables, so callers
 * never free them. The rule functions answer with a message, and an empty string means the text is
 * usable.
 */
#include "core/modes.h"

#include "operations/common/unicode_text.h"
#include "operations/excel_handler.h"

namespace tabrova {

std::optional<Mode> mode_of(int number) {
    for (const Mode m : ALL_MODES) {
        // Comparing with the known modes means a number outside the enum is never cast to a Mode.
        if (static_cast<int>(m) == number) return m;
    }
    return std::nullopt;
}

std::optional<Mode> mode_of_command(std::string_view command) {
    for (const ModeSpec& spec : MODES) {
        if (spec.command == command) return spec.mode;
    }
    return std::nullopt;
}

// The member functions are stored without an ExcelHandler object, which works because they are
// static.
Operations default_operations() {
    using excel_handler::ExcelHandler;
    return {.export_link_images = &ExcelHandler::export_link_images,
            .insert_link_images = &ExcelHandler::insert_link_images,
            .export_embedded_images = &ExcelHandler::export_embedded_images,
            .insert_local_images = &ExcelHandler::insert_local_images,
            .tidy_images = &ExcelHandler::tidy_images};
}

// An explicit command-line default wins even if it is empty; only an absent one falls back to the
// window's. For retries this gives "0" on the command line and "2" in the window.
std::string_view FieldSpec::default_text(Mode mode, bool cli) const {
    const ModeUse& use = in(mode);
    return cli && use.cli_value ? *use.cli_value : use.value;
}

std::vector<const FieldSpec*> mode_fields(Mode mode) {
    std::vector<const FieldSpec*> out;
    for (const FieldSpec* f : FIELDS) {
        if (f->in(mode).used) out.push_back(f);
    }
    return out;
}

const FieldSpec* field_spec(std::string_view key) {
    for (const FieldSpec* f : FIELDS) {
        if (f->key == key) return f;
    }
    return nullptr;
}

// Scans once from left to right, and inserted text is not scanned again, so a value that itself
// contains "{min}" appears literally. For width, "{min}~{max}" becomes "1~2000"; unknown braces
// are copied unchanged.
std::string fill_in(std::string_view text, const FieldSpec& field, std::string_view value) {
    const std::pair<std::string_view, std::string> slots[] = {
        {"{min}", std::to_string(field.min)},
        {"{max}", std::to_string(field.max)},
        {"{value}", std::string(value)},
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        for (const auto& [slot, with] : slots) {
            if (text.substr(i, slot.size()) == slot) {
                out += with;
                i += slot.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_defaults(Mode mode) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FieldSpec* f : mode_fields(mode)) {
        // An empty label marks a field without a form row, such as jobs or quiet.
        if (!f->in(mode).label.empty()) {
            out.emplace_back(std::string(f->key), std::string(f->in(mode).value));
        }
    }
    return out;
}

namespace detail {

std::string referer_problem(std::string_view text) {
    if (text.empty() || text == "auto" || excel_handler::is_url(text)) return {};
    return "Referer 无效，应为 http(s) 链接或 auto";
}

// Reports the first bad line only; blank lines are skipped, so an empty text passes.
std::string headers_problem(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!excel_handler::common::trim(line).empty()) {
            const std::string problem = excel_handler::header_problem(excel_handler::common::trim(line));
            if (!problem.empty()) return problem;
        }
        start = end + 1;
    }
    return {};
}

std::string proxy_problem(std::string_view text) {
    if (text.empty() || text == "none") return {};
    const std::string lower = excel_handler::common::lower_ascii(std::string(text));
    bool ok = lower.find_first_of(" \t\r\n") == std::string::npos;
    if (const std::size_t scheme = lower.find("://"); ok && scheme != std::string::npos) {
        ok = false;
        for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
            ok = ok || (lower.compare(0, scheme, known) == 0 && lower.size() > scheme + 3);
        }
    }
    return ok ? std::string() : "代理无效，应为代理地址（如 http://127.0.0.1:8080）或 none";
}

}  // namespace detail

}  // namespace tabrova
