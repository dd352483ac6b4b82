// The background thread of a run: hands each workbook of its plan to the operation of the mode
// (through tabrova::run_batch) and reports every log line, each progress report and the totals by
// queued signals.
#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include "core/batch_runner.h"

// A progress report travels whole through a queued connection.
Q_DECLARE_METATYPE(tabrova::RunProgress)

namespace tabrova::gui {

class ProcessWorker : public QThread {
    Q_OBJECT

public:
    // The plan is the worker's own copy: later edits of the window's list or form do not reach
    // it. `ops` are the operations dispatched to (ExcelHandler's unless a caller injects others).
    explicit ProcessWorker(RunPlan plan, Operations ops = default_operations(), QObject* parent = nullptr);
    // Waits for the thread: the object never goes away while run() is still working.
    ~ProcessWorker() override;

    const std::vector<std::string>& file_list() const { return plan_.files; }
    Mode mode() const { return plan_.mode(); }
    const ModeParams& params() const { return plan_.params; }
    const RunPlan& plan() const { return plan_; }

    // Asks the run to stop after the item in hand; safe from any thread, at any time.
    void request_stop() { options_.stop.request_stop(); }
    bool stop_requested() const { return options_.stop.stop_requested(); }
    // Pause before a first retry (tests shorten it); set before start().
    void set_retry_base_pause(std::chrono::milliseconds pause) { options_.retry_base_pause = pause; }

    // The totals of the finished run, with its failures and whether it was stopped. Read them
    // once finished_signal has arrived.
    const BatchTotals& totals() const { return totals_; }

signals:
    void log_signal(const QString& text, const QString& tag);
    // How far the run is (progress_text and progress_permille of core/batch_runner.h make
    // the line and the share to show); the last one of a run has `finished` set.
    void progress_signal(const tabrova::RunProgress& progress);
    void finished_signal(int success, int fail);

protected:
    void run() override;

private:
    const RunPlan plan_;
    const Operations ops_;
    RunOptions options_;
    BatchTotals totals_;
};

}  // namespace tabrova::gui
