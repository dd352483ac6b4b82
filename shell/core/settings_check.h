// The settings check, the parameter collection and the save-path resolution, over plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/batch_runner.h"

namespace tabrova {

// What the form shows: the mode, the file list in list order, and each field's text by key
// (as typed; the check trims). A combo box contributes its current text.
struct SettingsInput {
    int mode = 0;
    std::vector<std::string> files;
    std::map<std::string, std::string> fields;
};

// The message of the first rule that fails, or absent when the settings can be used.
std::optional<std::string> validate_inputs(const SettingsInput& input);

// The run's plan; call only after validate_inputs gave absent for the same input.
RunPlan collect_params(const SettingsInput& input);

}  // namespace tabrova
