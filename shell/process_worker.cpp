#include "shell/process_worker.h"

#include <exception>

#include "shell/gui_constants.h"

namespace tabrova::gui {

ProcessWorker::ProcessWorker(RunPlan plan, Operations ops, QObject* parent)
    : QThread(parent), plan_(std::move(plan)), ops_(std::move(ops)) {
    // Once is enough; the queued connections of progress_signal need the type by name.
    static const int registered = qRegisterMetaType<RunProgress>("tabrova::RunProgress");
    (void)registered;
}

ProcessWorker::~ProcessWorker() { wait(); }

void ProcessWorker::run() {
    const LogSink sink = [this](const excel_handler::LogEvent& line) {
        emit log_signal(QString::fromStdString(line.text), log_tag_text(line.tag));
    };
    options_.progress = [this](const RunProgress& p) { emit progress_signal(p); };
    BatchTotals totals;
    try {
        totals = run_batch(plan_, ops_, sink, options_);
    } catch (const std::exception& e) {
        // run_batch catches the errors of each workbook; anything escaping it is a fault of the
        // run itself. Report it as a failure instead of ending the program, and still finish,
        // so that the window returns to idle.
        emit log_signal(QStringLiteral("  [错误] ") + QString::fromStdString(e.what()), QStringLiteral("fail"));
        totals.fail += 1;
    } catch (...) {
        emit log_signal(QStringLiteral("  [错误] 未知错误"), QStringLiteral("fail"));
        totals.fail += 1;
    }
    totals_ = std::move(totals);
    emit finished_signal(totals_.success, totals_.fail);
}

}  // namespace tabrova::gui
