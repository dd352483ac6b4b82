#include "shell/process_worker.h"

#include <exception>

#include "shell/gui_constants.h"

ProcessWorker::ProcessWorker(tabrova::RunPlan plan, tabrova::Operations ops, QObject* parent)
    : QThread(parent), plan_(std::move(plan)), ops_(std::move(ops)) {}

ProcessWorker::~ProcessWorker() { wait(); }

void ProcessWorker::run() {
    const tabrova::LogSink sink = [this](const excel_handler::LogEvent& line) {
        emit log_signal(QString::fromStdString(line.text), tabrova::gui::log_tag_text(line.tag));
    };
    options_.progress = [this](const tabrova::RunProgress& p) {
        emit progress_signal(static_cast<int>(p.workbook), static_cast<int>(p.workbooks),
                             static_cast<qint64>(p.items_done), static_cast<qint64>(p.items_total),
                             p.elapsed_s, p.remaining_s, p.finished,
                             QString::fromStdString(tabrova::progress_text(p)),
                             tabrova::progress_permille(p));
    };
    tabrova::BatchTotals totals;
    try {
        totals = tabrova::run_batch(plan_, ops_, sink, options_);
    } catch (const std::exception& e) {
        // run_batch catches the errors of each workbook; anything escaping it is a fault of the
        // run itself. Report it as a failure instead of ending the program, and still finish,
        // so that the window returns to idle.
        emit log_signal(QStringLiteral("  [错误] ") + QString::fromStdString(e.what()),
                        QStringLiteral("fail"));
        totals.fail += 1;
    } catch (...) {
        emit log_signal(QStringLiteral("  [错误] 未知错误"), QStringLiteral("fail"));
        totals.fail += 1;
    }
    totals_ = std::move(totals);
    emit finished_signal(totals_.success, totals_.fail);
}
