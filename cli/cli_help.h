// tabrova-cli's usage and help texts, made from the mode and field tables.
#pragma once

#include <string>

namespace tabrova::cli {

// "用法 / Usage:" and one line per command with its options, then "--help | --version".
std::string usage_text();
// What --help prints after the usage text: the commands, each option with its default, the exit
// codes.
std::string help_text();

}  // namespace tabrova::cli
