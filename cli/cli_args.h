// tabrova-cli's arguments: the command, its options (from the mode's fields) and the workbooks.
#pragma once

#include <string>
#include <vector>

#include "core/settings_check.h"

namespace tabrova::cli {

// What the arguments ask for.
struct Arguments {
    enum class Kind {
        run,      // a command: `input` holds the mode, the workbooks and every field's text
        help,     // --help or -h
        version,  // --version
        wrong,    // `reason` says what is wrong, for the line above the usage text
    };
    Kind kind = Kind::run;
    SettingsInput input;
    std::string reason;
};

// args[0] is the program name. Each field of the command's mode starts at its command-line
// default; "--opt VALUE", "--opt=VALUE" and flags set it, "--" ends the options, anything else not
// starting with "-" is a workbook. --help and --version answer wherever they come first, in the
// place of the command or among the options. A whole number that only the command line has
// (no form label) is checked here; everything else is left to the settings check.
Arguments parse_arguments(const std::vector<std::string>& args);

}  // namespace tabrova::cli
