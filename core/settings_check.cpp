// The settings check, the parameter collection and the save-path resolution.
#include "core/settings_check.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>
#include <span>
#include <system_error>

#include "operations/common/common.h"
#include "operations/common/output_files.h"
#include "operations/common/unicode_text.h"
#include "core/modes.h"
#include "xlsx/xlsx.h"

namespace tabrova {

namespace fs = std::filesystem;

namespace {

bool exists_at(const std::string& path) { return xlsx::path_exists(xlsx::path_from_utf8(path)); }

// Empty text is ruled out first, so an empty save path is never taken for a folder and
// resolve_save_path hands it back unchanged.
bool is_folder(const std::string& path) { return !path.empty() && xlsx::is_folder(xlsx::path_from_utf8(path)); }

// Field reading as the form gives it: a missing field is empty text; every text is trimmed.
std::string field_text(const SettingsInput& input, const std::string& key) {
    const auto it = input.fields.find(key);
    return it == input.fields.end() ? std::string() : trim_text(it->second);
}

std::optional<int> column(std::string_view text) {
    return excel_handler::validate_column(text);
}

std::string lower_choice(const std::string& text) { return excel_handler::common::lower_ascii(text); }

// The value a choice field's trimmed text stands for: an item of the combo box, or a value in
// any letter case; absent for any other text.
std::optional<std::string> choice_value(const FieldSpec& f, const std::string& text) {
    // The values are compared with the lowered text, so an entry in the value list matches only if
    // it is itself lower case. A field without choice_values uses its items as the values.
    const std::string lower = lower_choice(text);
    const std::span<const std::string_view> values = f.choice_values.empty() ? f.choices : f.choice_values;
    if (std::find(values.begin(), values.end(), lower) != values.end()) {
        return lower;
    }
    // Items are matched exactly as shown, against the text before lowering. The two lists run in
    // parallel: a match at items[2] gives choice_values[2], so choice_values needs an entry for
    // each item.
    const auto item = std::find(f.choices.begin(), f.choices.end(), text);
    if (!f.choice_values.empty() && item != f.choices.end()) {
        return std::string(f.choice_values[static_cast<std::size_t>(item - f.choices.begin())]);
    }
    return std::nullopt;
}

bool is_choice(const FieldSpec& f, const std::string& text) { return choice_value(f, text).has_value(); }

// True when the choice field `when` names holds the value under which its label and message
// stand.
bool label_applies(const SettingsInput& in, const LabelWhen& when) {
    if (when.key.empty()) return false;
    const FieldSpec* chooser = field_spec(when.key);
    if (chooser == nullptr) return false;
    // An absent choice compares unequal to the string, so a chooser with unusable text leaves the
    // ordinary label and message in force.
    return choice_value(*chooser, field_text(in, std::string(when.key))) == std::string(when.value);
}

// The message of the first field of the mode whose text cannot be used, in form order.
// Command-line-only fields are checked where the command line reads them.
std::optional<std::string> mode_rules(const SettingsInput& in) {
    for (const FieldSpec* f : mode_fields(in.mode)) {
        const ModeUse& use = f->in(in.mode);
        // An empty label is what marks a field as not shown on this mode's form; such a field gets
        // no test in this loop.
        if (use.label.empty()) {
            continue;
        }
        const std::string text = field_text(in, std::string(f->key));
        // Emptiness is reported ahead of the test by kind. A field with no missing message falls
        // through, and its kind decides: an empty optional column passes, while an empty whole
        // number fails with the invalid message.
        if (text.empty() && !use.missing.empty()) {
            return std::string(use.missing);
        }
        bool ok = true;
        switch (f->kind) {
            case FieldKind::column:
                ok = column(text).has_value();
                break;
            case FieldKind::optional_column:
                ok = text.empty() || column(text).has_value();
                break;
            case FieldKind::existing_folder:
                ok = is_folder(text);
                break;
            case FieldKind::whole_number: {
                // The number is tested for presence before it is read. Both bounds are inclusive,
                // and the comparison is made in long long, before whole_number narrows the value
                // to int.
                const auto n = read_whole_number(text);
                ok = n && *n >= f->min && *n <= f->max;
                break;
            }
            case FieldKind::choice:
                ok = is_choice(*f, text);
                break;
            // These kinds accept any text here; only the missing message above and the field's own
            // check below can reject it.
            case FieldKind::text:
            case FieldKind::save_path:
            case FieldKind::flag:
                break;
        }
        if (!ok) {
            return fill_in(label_applies(in, use.label_when) ? use.label_when.invalid : use.invalid, *f, text);
        }
        // Runs only once the test by kind has passed, so the check may rely on text of the right
        // form. It gets the trimmed text and answers with an empty string when there is no
        // problem.
        if (f->check) {
            std::string problem = f->check(text);
            if (!problem.empty()) return problem;
        }
    }
    return std::nullopt;
}

// A key under which two paths that name the same file compare equal: absolute, normalised,
// symbolic links resolved as far as the path exists; letter case folded where the file system
// ignores it.
std::string path_key(const std::string& path) {
    const fs::path p = xlsx::path_from_utf8(path);
    fs::path key = xlsx::resolved_path(p);
    // A path ending in a separator has no file name: "out/" becomes "out", so both spellings give
    // one key. A bare root such as "/" has no relative part and is kept as it is.
    if (!key.has_filename() && key.has_relative_path()) {
        key = key.parent_path();
    }
    std::string text = xlsx::path_to_utf8(key);
#ifdef _WIN32
    text = QString::fromUtf8(text.c_str()).toCaseFolded().toStdString();
#endif
    return text;
}

// Only the last extension goes: "report.v2.xlsx" gives "report.v2".
std::string stem_of(const std::string& path) {
    return xlsx::path_to_utf8(xlsx::path_from_utf8(display_file_name(path)).stem());
}

}  // namespace

std::string trim_text(std::string_view text) {
    // Text that is not well-formed UTF-8 is left as it is.
    if (!excel_handler::common::is_valid_utf8(text)) {
        return std::string(text);
    }
    return std::string(excel_handler::common::trim(text));
}

std::optional<long long> read_whole_number(std::string_view text) {
    const std::string trimmed = trim_text(text);
    // trim_text returns malformed text unchanged, so it has to be turned away here, before
    // decoding.
    if (!excel_handler::common::is_valid_utf8(trimmed)) {
        return std::nullopt;
    }
    const auto cps = excel_handler::common::decode_utf8(trimmed);
    if (cps.empty()) {
        return std::nullopt;
    }
    std::size_t i = 0;
    bool negative = false;
    if (cps[0].value == U'+' || cps[0].value == U'-') {
        negative = cps[0].value == U'-';
        i = 1;
    }
    // A sign with nothing after it is no number.
    if (i == cps.size()) {
        return std::nullopt;
    }
    long long value = 0;
    bool saturated = false;
    for (; i < cps.size(); ++i) {
        const int digit = excel_handler::common::digit_value(cps[i].value);
        if (digit < 0 || digit > 9) {
            return std::nullopt;
        }
        // After saturation the loop still reads on, so that "99999999999999999999x" gives absent
        // and not a huge number.
        if (!saturated) {
            // Tests for overflow before multiplying, because signed overflow is undefined. With
            // value 922337203685477580, digit 7 still fits and gives exactly LLONG_MAX, while
            // digit 8 lowers the quotient by one and saturates.
            if (value > (LLONG_MAX - digit) / 10) {
                saturated = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    if (saturated) {
        return negative ? LLONG_MIN : LLONG_MAX;
    }
    return negative ? -value : value;
}

std::optional<std::string> validate_inputs(const SettingsInput& input) {
    if (input.files.empty()) {
        return "请先添加Excel文件";
    }
    // Existence is tested before the extension, so a missing "a.xls" is reported as missing and
    // not as the wrong format.
    for (const std::string& path : input.files) {
        if (!exists_at(path)) {
            return "文件不存在: " + display_file_name(path);
        }
        if (!excel_handler::common::ends_with_ascii_nocase(path, ".xlsx")) {
            return "仅支持 .xlsx 格式: " + display_file_name(path);
        }
    }
    if (auto message = mode_rules(input)) return message;
    // The mode's rule comes last because it reads converted values, which are meaningful only
    // after each form field has passed. No output is resolved yet, so save_path() is empty for
    // this reader.
    if (const auto check = mode_spec(input.mode).check) {
        if (const auto message = check(FieldReader(input, std::string()))) return std::string(*message);
    }
    return std::nullopt;
}

std::string resolve_save_path(const std::string& raw_path, const std::string& first_file,
                              std::string_view suffix) {
    if (is_folder(raw_path)) {
        // The stem has lost its extension, so the suffix has to supply one: "book.xlsx" with
        // suffix "_new.xlsx" becomes "book_new.xlsx".
        const fs::path name = xlsx::path_from_utf8(stem_of(first_file) + std::string(suffix));
        // Native separators throughout: a folder typed with "/" (at its end too) gives "\" on Windows.
        return xlsx::path_to_utf8((xlsx::path_from_utf8(raw_path) / name).make_preferred());
    }
    return raw_path;
}

// Each file gets a candidate, which is kept unless it clashes and is otherwise numbered. With
// "out.xlsx" typed for three files, the candidate is the same each time: the first keeps it, and
// the others get "out_1.xlsx" and "out_2.xlsx" if those are free.
std::vector<std::string> resolve_save_paths(const std::string& raw_path,
                                            const std::vector<std::string>& files,
                                            std::string_view suffix) {
    const bool folder = is_folder(raw_path);
    std::vector<std::string> input_keys;
    input_keys.reserve(files.size());
    // Keys stay in step with files by index; is_other_input relies on this to recognise a file's
    // own entry.
    for (const std::string& f : files) {
        input_keys.push_back(path_key(f));
    }
    std::set<std::string> taken;  // keys of the outputs chosen so far
    std::vector<std::string> outputs;
    outputs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string candidate = folder ? resolve_save_path(raw_path, files[i], suffix) : raw_path;
        // With own_allowed, entry i is skipped, so a folder-made name may equal its own input. A
        // workbook listed twice still clashes, since its second entry has another index.
        const auto is_other_input = [&](const std::string& key, bool own_allowed) {
            for (std::size_t k = 0; k < input_keys.size(); ++k) {
                if (input_keys[k] == key && !(own_allowed && k == i)) {
                    return true;
                }
            }
            return false;
        };
        const std::string key = path_key(candidate);
        // A path the user typed may name an input workbook; a name made here may not.
        const bool clash = taken.count(key) > 0 || (folder && is_other_input(key, true));
        if (!clash) {
            taken.insert(key);
            outputs.push_back(candidate);
            continue;
        }
        const fs::path c = xlsx::path_from_utf8(candidate);
        // Outputs chosen earlier may not exist on disk yet, so the taken set is consulted as well
        // as the file system. Here the file's own input is refused too.
        const std::string alt = excel_handler::common::first_free_numbered(
            c.parent_path(), xlsx::path_to_utf8(c.filename()), [&](const std::string& alt_text) {
                const std::string alt_key = path_key(alt_text);
                const bool on_disk = xlsx::name_taken(xlsx::path_from_utf8(alt_text));
                return taken.count(alt_key) == 0 && !is_other_input(alt_key, false) && !on_disk;
            });
        // Recorded so that later files in the loop cannot be given the same numbered name.
        taken.insert(path_key(alt));
        outputs.push_back(alt);
    }
    return outputs;
}

std::optional<std::string> check_choice(const SettingsInput& input, const FieldSpec& f) {
    if (f.kind != FieldKind::choice || !f.in(input.mode).used) {
        return std::nullopt;
    }
    const std::string text = field_text(input, std::string(f.key));
    if (is_choice(f, text)) {
        return std::nullopt;
    }
    return fill_in(f.in(input.mode).invalid, f, text);
}

RunPlan collect_params(const SettingsInput& input) {
    RunPlan plan;
    plan.files = input.files;
    std::string first_save_path;
    // Paths are resolved before the builder runs, because the reader passed to it carries the
    // first of them. Modes without a save path leave save_paths empty.
    if (field::save_path.in(input.mode).used) {
        const std::string text = field_text(input, std::string(field::save_path.key));
        plan.save_paths = resolve_save_paths(text, input.files, mode_spec(input.mode).save_suffix);
        // With an empty file list there is no resolved path, and the typed text stands in.
        first_save_path = plan.save_paths.empty() ? text : plan.save_paths[0];
    }
    plan.params = mode_spec(input.mode).collect(FieldReader(input, std::move(first_save_path)));
    return plan;
}

// The input is held by reference and must outlive the reader; the save path is the reader's own
// copy.
FieldReader::FieldReader(const SettingsInput& input, std::string first_save_path)
    : input_(input), save_path_(std::move(first_save_path)) {}

std::string FieldReader::text(const FieldSpec& f) const { return field_text(input_, std::string(f.key)); }

// Unusable text reads as 0, which is also the index of the first column, so the result means
// something only after validation. The qualifier reaches the free function that this member's name
// hides.
int FieldReader::column(const FieldSpec& f) const { return tabrova::column(text(f)).value_or(0); }

std::optional<int> FieldReader::optional_column(const FieldSpec& f) const {
    const std::string t = text(f);
    return t.empty() ? std::nullopt : tabrova::column(t);
}

std::string FieldReader::choice(const FieldSpec& f) const {
    const std::string t = text(f);
    // Text that matches no choice comes back lowered instead of raising an error.
    return choice_value(f, t).value_or(lower_choice(t));
}

int FieldReader::whole_number(const FieldSpec& f) const {
    // Absent numbers read as 0. The cast keeps the value only if it fits an int, which the field's
    // range test has to ensure beforehand.
    return static_cast<int>(read_whole_number(text(f)).value_or(0));
}

std::optional<int> FieldReader::given_number(const FieldSpec& f) const {
    // Tests for the key and not for empty text: a field that is present but empty gives 0, not
    // absent.
    if (input_.fields.count(std::string(f.key)) == 0) {
        return std::nullopt;
    }
    return whole_number(f);
}

// Anything but "1" is off, including "true" and a missing field.
bool FieldReader::flag(const FieldSpec& f) const { return text(f) == "1"; }

}  // namespace tabrova
