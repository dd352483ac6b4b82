#include "shell/core/settings_check.h"

namespace tabrova {
std::optional<std::string> validate_inputs(const SettingsInput&) { return std::nullopt; }
RunPlan collect_params(const SettingsInput& input) { return RunPlan{input.mode, input.files, {}, {}}; }
}  // namespace tabrova
