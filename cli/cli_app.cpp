// tabrova-cli's run, in its steps: the arguments (cli_args.cpp), the settings check, the batch with
// its log and progress line (cli_output.cpp), the list of failures, the exit code.
#include "cli/cli_app.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "cli/cli_args.h"
#include "cli/cli_help.h"
#include "cli/cli_output.h"
#include "core/batch_runner.h"
#include "core/failures_csv.h"
#include "core/modes.h"
#include "core/settings_check.h"

namespace tabrova::cli {

namespace {

int usage_error(std::FILE* err, const std::string& reason) {
    write(err, "tabrova-cli: " + reason + "\n");
    write(err, usage_text());
    return EXIT_USAGE;
}

// The message of the first setting that cannot be used, or absent. The window offers only its
// choices (png and jpg, the placements); here any text can arrive, and it is refused before the
// files are looked at.
std::optional<std::string> settings_problem(const SettingsInput& input) {
    for (const FieldSpec* f : mode_fields(input.mode)) {
        if (const auto message = check_choice(input, *f)) return message;
    }
    return validate_inputs(input);
}

// The run's header, the batch, its summary; log lines on `out`, the progress line on `err` when
// the console shows one and --quiet is not given.
BatchTotals run_workbooks(SettingsInput& input, std::FILE* out, std::FILE* err, const Console& console) {
    const bool colour = console.colour;
    const bool show_progress = console.progress && input.fields["quiet"] != "1";
    ProgressLine progress_line(err);
    const LogSink log = [&](const LogEvent& line) {
        if (show_progress) progress_line.wipe();
        print_line(out, colour, line);
        if (show_progress) progress_line.redraw();
    };
    for (const LogEvent& line : run_header_lines(input.mode, input.files.size())) log(line);
    const RunPlan plan = collect_params(input);
    RunOptions run_options;
    run_options.stop = console.stop;
    if (show_progress) run_options.progress = [&](const RunProgress& p) { progress_line.show(p); };
    const BatchTotals totals = run_batch(plan, default_operations(), log, run_options);
    for (const LogEvent& line : run_summary_lines(totals)) log(line);
    return totals;
}

// The failed items into the CSV file --failures names, if it names one; false when it cannot be
// written (the reason then on `err`).
bool write_failures_file(SettingsInput& input, const BatchTotals& totals, std::FILE* err) {
    const std::string failures_file = trim_text(input.fields["failures"]);
    if (failures_file.empty()) return true;
    try {
        write_failures_csv(failures_file, totals.failures);
    } catch (const std::exception& e) {
        write(err, std::string(e.what()) + "\n");
        return false;
    }
    return true;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const Console& console) {
    Arguments arguments = parse_arguments(args);
    switch (arguments.kind) {
        case Arguments::Kind::help:
            write(out, usage_text());
            write(out, help_text());
            return EXIT_ALL_DONE;
        case Arguments::Kind::version:
            write(out, std::string(APP_VERSION) + "\n");
            return EXIT_ALL_DONE;
        case Arguments::Kind::wrong:
            return usage_error(err, arguments.reason);
        case Arguments::Kind::run:
            break;
    }
    SettingsInput& input = arguments.input;
    if (const auto message = settings_problem(input)) {
        write(err, *message + "\n");
        return EXIT_USAGE;
    }
    const BatchTotals totals = run_workbooks(input, out, err, console);
    int code = totals.stopped ? EXIT_STOPPED : totals.fail == 0 ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
    if (!write_failures_file(input, totals, err) && code == EXIT_ALL_DONE) code = EXIT_SOME_FAILED;
    return code;
}

}  // namespace tabrova::cli
