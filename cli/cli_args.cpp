// tabrova-cli's arguments: the command, its options and the workbooks.
#include "cli/cli_args.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/modes.h"

namespace tabrova::cli {

namespace {

Arguments wrong(std::string reason) {
    Arguments a;
    a.kind = Arguments::Kind::wrong;
    a.reason = std::move(reason);
    return a;
}

// --help, -h and --version, asked for in the place of the command or among the options.
std::optional<Arguments::Kind> information_asked(const std::string& a) {
    if (a == "--help" || a == "-h") return Arguments::Kind::help;
    if (a == "--version") return Arguments::Kind::version;
    return std::nullopt;
}

}  // namespace

// Works from left to right and returns at the first error or request for information, so what
// stands earlier on the command line decides the outcome.
Arguments parse_arguments(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return wrong("缺少子命令 / missing command");
    }
    const std::string& first = args[1];
    if (const auto kind = information_asked(first)) return Arguments{*kind, {}, {}};
    const std::optional<Mode> mode = mode_of_command(first);
    if (!mode) {
        return wrong("未知子命令 / unknown command: " + first);
    }

    Arguments parsed;
    SettingsInput& input = parsed.input;
    input.mode = *mode;
    // The mode's options, each field starting at its command-line default.
    const std::vector<const FieldSpec*> fields = mode_fields(*mode);
    // Every field of the mode gets an entry here, so an option that is not given still has its
    // default in the map.
    for (const FieldSpec* f : fields) {
        input.fields[std::string(f->key)] = std::string(f->default_text(*mode, true));
    }
    // Names must match in full, dashes included. A field without an option text cannot be set from
    // the command line and keeps its default.
    const auto field_of = [&](std::string_view name) -> const FieldSpec* {
        for (const FieldSpec* f : fields) {
            if (!f->option.empty() && (f->option == name || (!f->alias.empty() && f->alias == name))) return f;
        }
        return nullptr;
    };

    // Needed because a field already holds its default: the first value must replace that, and
    // only later ones may be appended.
    std::set<std::string_view> given;  // fields the command line set
    bool only_files = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument count as workbooks too, as does everything after "--",
        // even with a leading dash.
        if (only_files || a.size() < 2 || a[0] != '-') {
            input.files.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        if (const auto kind = information_asked(a)) return Arguments{*kind, {}, {}};
        // Splits at the first '=' only: `--name=a=b` gives the name `--name` and the value `a=b`.
        // Without '=', substr takes the whole argument.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const FieldSpec* f = field_of(name);
        if (f == nullptr) {
            return wrong("未知选项 / unknown option: " + name);
        }
        std::string value;
        if (f->kind == FieldKind::flag) {
            if (eq != std::string::npos) {
                return wrong("选项不带值 / option takes no value: " + name);
            }
            value = "1";
        } else if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // increment keeps the loop from reading it again as an option or a file.
            value = args[++i];
        } else {
            return wrong("选项缺少值 / missing value: " + name);
        }
        // A number only the command line has is checked here, with the usage text.
        if (f->kind == FieldKind::whole_number && f->in(*mode).label.empty()) {
            const std::optional<long long> n = read_whole_number(value);
            if (!n || *n < f->min || *n > f->max) {
                return wrong(fill_in("{value} 须为 {min}~{max} 的整数 / {value} takes a "
                                     "whole number from {min} to {max}: ",
                                     *f, name) +
                             value);
            }
        }
        std::string& field = input.fields[std::string(f->key)];
        // A repeatable option adds a line each time it is given.
        if (f->repeatable && given.count(f->key) > 0) {
            field += "\n" + value;
        } else {
            field = value;
        }
        given.insert(f->key);
    }
    return parsed;
}

}  // namespace tabrova::cli
