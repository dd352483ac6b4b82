// The settings check, the parameter collection and the save-path resolution, over plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_runner.h"
#include "core/modes.h"

namespace tabrova {

// What the form shows: the mode, the file list in list order, and each field's text by key
// (as typed; the check trims). A combo box contributes its current text.
struct SettingsInput {
    Mode mode = Mode::link_export;
    std::vector<std::string> files;
    std::map<std::string, std::string> fields;
};

// The message of the first rule that fails, or absent when the settings can be used: the files,
// each field of the mode in form order, then the mode's own rule over the whole form
// (ModeSpec::check).
std::optional<std::string> validate_inputs(const SettingsInput& input);

// The message of a choice field (the picture format, the placement) whose trimmed text is none
// of its items or values (FieldSpec::choices); absent when it is one, or when the mode lacks the
// field. The window offers only the items; the command line checks its words while parsing,
// before anything else.
std::optional<std::string> check_choice(const SettingsInput& input, const FieldSpec& field);

// The run's plan: the files and the parameter struct of the mode, made by the mode's builder
// (MODES). Call only after validate_inputs gave absent for the same input.
// Insertion modes: plan.save_paths holds one output workbook per file, and the parameters'
// save_path is the first of them.
RunPlan collect_params(const SettingsInput& input);

// The texts of a settings input read as the values of their fields, as the parameter builders
// of the modes take them; every conversion succeeds on an input that passed the check. A field
// the input lacks reads as empty text.
class FieldReader {
public:
    FieldReader(const SettingsInput& input, std::string first_save_path);

    std::string text(const FieldSpec& f) const;                    // trimmed
    int column(const FieldSpec& f) const;                          // 0-based column index
    std::optional<int> optional_column(const FieldSpec& f) const;  // absent when empty
    std::string choice(const FieldSpec& f) const;  // the value of the item or value given
    int whole_number(const FieldSpec& f) const;
    // A whole number the input may lack (a field of the command line only): absent then.
    std::optional<int> given_number(const FieldSpec& f) const;
    bool flag(const FieldSpec& f) const;                           // "1" is on
    // The output workbook of the first workbook of the run.
    const std::string& save_path() const { return save_path_; }

private:
    const SettingsInput& input_;
    std::string save_path_;
};

// ---- the pieces, for the GUI and the tests --------------------------------------------------

// The text without Unicode white space at either end (the ideographic and no-break spaces
// included). Text that is not valid UTF-8 is returned unchanged.
std::string trim_text(std::string_view text);

// A whole number: the trimmed text is an optional "+" or "-" and one or more Unicode decimal
// digits (full-width digits read like ASCII ones; leading zeros allowed). Anything else gives
// absent. A value too large for the result saturates, so it still fails any range test.
std::optional<long long> read_whole_number(std::string_view text);

// The output workbook for the first workbook `first_file` and the trimmed save text `raw_path`:
// an existing folder gives folder/<stem><suffix> (the mode's ModeSpec::save_suffix), anything
// else is used unchanged.
std::string resolve_save_path(const std::string& raw_path, const std::string& first_file,
                              std::string_view suffix = MODES[0].save_suffix);

// One output workbook per workbook of the run, in list order, none replacing another:
// - an existing folder gives each workbook folder/<its own stem><suffix>;
// - any other text is the output path of the first workbook and the name the others start from;
// - a workbook whose path is already the output of an earlier workbook of the run, or (for a
//   folder-made name) the path of another input workbook of the run, gets instead the first
//   "{stem}_{n}{ext}" (n = 1, 2, ...) beside it that is neither an output of the run nor one of
//   its input workbooks nor an existing file or folder.
// The first entry is resolve_save_path(raw_path, files[0]) unless that names another input
// workbook of the run.
std::vector<std::string> resolve_save_paths(const std::string& raw_path,
                                            const std::vector<std::string>& files,
                                            std::string_view suffix = MODES[0].save_suffix);

}  // namespace tabrova
