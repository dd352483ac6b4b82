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
    int mode() const { return plan_.mode; }
    const tabrova::ParameterSet& params() const { return plan_.params; }
    const tabrova::RunPlan& plan() const { return plan_; }

signals:
    void log_signal(const QString& text, const QString& tag);
    void finished_signal(int success, int fail);

protected:
    void run() override;

private:
    const tabrova::RunPlan plan_;
    const tabrova::Operations ops_;
};
