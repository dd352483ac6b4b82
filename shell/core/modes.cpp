#include "shell/core/modes.h"

namespace tabrova {

std::optional<Mode> mode_of(int mode) {
    for (const Mode m : ALL_MODES) {
        if (static_cast<int>(m) == mode) return m;
    }
    return std::nullopt;
}

const ModeUse& FieldSpec::in(Mode mode) const {
    switch (mode) {
        case Mode::link_export: return link_export;
        case Mode::link_insert: return link_insert;
        case Mode::image_export: return image_export;
        case Mode::local_insert: return local_insert;
    }
    return link_export;
}

std::string_view FieldSpec::default_text(Mode mode, bool cli) const {
    const ModeUse& use = in(mode);
    return cli && use.cli_value ? *use.cli_value : use.value;
}

std::vector<const FieldSpec*> mode_fields(Mode mode) {
    std::vector<const FieldSpec*> out;
    for (const FieldSpec& f : FIELDS) {
        if (f.in(mode).used) out.push_back(&f);
    }
    return out;
}

const FieldSpec* field_spec(std::string_view key) {
    for (const FieldSpec& f : FIELDS) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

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

std::vector<std::pair<std::string, std::string>> form_defaults(int mode) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto m = mode_of(mode);
    if (!m) return out;
    for (const FieldSpec* f : mode_fields(*m)) {
        if (!f->in(*m).label.empty()) {
            out.emplace_back(std::string(f->key), std::string(f->in(*m).value));
        }
    }
    return out;
}

std::string mode_label(int mode) {
    if (mode < 0 || mode >= static_cast<int>(MODE_LABELS.size())) {
        return {};
    }
    return std::string(MODE_LABELS[static_cast<std::size_t>(mode)]);
}

}  // namespace tabrova
