// The background thread of a run: hands each workbook of its plan to the operation of the mode
// (through tabrova::run_batch) and reports every log line and the totals by queued signals.
#pragma once

#include <QString>
#include <QThread>

#include "shell/core/batch_runner.h"

class ProcessWorker : public QThread {
    Q_OBJECT

public:
    // The plan is the worker's own copy: later edits of the window's list or form do not reach
    // it. `ops` are the operations dispatched to (ExcelHandler's unless a caller injects others).
    explicit ProcessWorker(tabrova::RunPlan plan,
                           tabrova::Operations ops = tabrova::default_operations(),
                           QObject* parent = nullptr);
    // Waits for the thread: the object never goes away while run() is still working.
    ~ProcessWorker() override;

    const std::vector<std::string>& file_list() const { return plan_.files; }
    tabrova::Mode mode() const { return plan_.mode(); }
    const tabrova::ModeParams& params() const { return plan_.params; }
    const tabrova::RunPlan& plan() const { return plan_; }

    // Asks the run to stop after the item in hand; safe from any thread, at any time.
    void request_stop() { options_.stop.request_stop(); }
    bool stop_requested() const { return options_.stop.stop_requested(); }
    // Pause before a first retry (tests shorten it); set before start().
    void set_retry_base_pause(std::chrono::milliseconds pause) { options_.retry_base_pause = pause; }

    // The totals of the finished run, with its failures and whether it was stopped. Read them
    // once finished_signal has arrived.
    const tabrova::BatchTotals& totals() const { return totals_; }

signals:
    void log_signal(const QString& text, const QString& tag);
    // Workbook i of n, items done of the items of that workbook, seconds since the start, the
    // estimate of the seconds left (negative: none yet); `text` is the line to show and
    // `permille` the share done. The last one of a run has `finished` set.
    void progress_signal(int workbook, int workbooks, qint64 items_done, qint64 items_total,
                         double elapsed_s, double remaining_s, bool finished,
                         const QString& text, int permille);
    void finished_signal(int success, int fail);

protected:
    void run() override;

private:
    const tabrova::RunPlan plan_;
    const tabrova::Operations ops_;
    tabrova::RunOptions options_;
    tabrova::BatchTotals totals_;
};
