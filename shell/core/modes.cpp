/*
 * Answers questions about modes and their fields by scanning the constant tables from start to
 * end, and keeps no state of its own. A lookup that finds nothing returns an absent value or null
 * and does not throw. Field lists keep the order of FIELDS, which form_defaults relies on to give
 * the form's rows in order. default_operations stands apart: it binds each operation slot to the
 * ExcelHandler function that does the work.
 */
#include "shell/core/modes.h"

#include "operations/excel_handler.h"

namespace tabrova {

std::optional<Mode> mode_of(int number) {
    for (const Mode m : ALL_MODES) {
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

Operations default_operations() {
    using excel_handler::ExcelHandler;
    return {.export_link_images = &ExcelHandler::export_link_images,
            .insert_link_images = &ExcelHandler::insert_link_images,
            .export_embedded_images = &ExcelHandler::export_embedded_images,
            .insert_local_images = &ExcelHandler::insert_local_images,
            .tidy_images = &ExcelHandler::tidy_images};
}

std::string_view FieldSpec::default_text(Mode mode, bool cli) const {
    const ModeUse& use = in(mode);
    // For retries in link_export this gives "0" on the command line and "2" in the window; a field
    // without cli_value gives the same text in both.
    return cli && use.cli_value ? *use.cli_value : use.value;
}

std::vector<const FieldSpec*> mode_fields(Mode mode) {
    std::vector<const FieldSpec*> out;
    for (const FieldSpec* f : FIELDS) {
        // The pointers lead to the table's own rows, so callers neither own nor free them.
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

// Works in one pass and does not rescan inserted text, so a value that itself contains "{min}"
// stays as typed. With min 1 and max 2000, "{min}~{max}" becomes "1~2000".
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
        // Unknown braces and multi-byte characters are copied byte by byte unchanged.
        if (!replaced) out += text[i++];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_defaults(Mode mode) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FieldSpec* f : mode_fields(mode)) {
        // A field without a label, such as jobs, exists on the command line only and gets no form
        // default.
        if (!f->in(mode).label.empty()) {
            out.emplace_back(std::string(f->key), std::string(f->in(mode).value));
        }
    }
    return out;
}

}  // namespace tabrova
