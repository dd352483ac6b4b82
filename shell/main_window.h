// The main window: file list, mode selector, settings form of the mode, Start button and log.
#pragma once

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "shell/core/batch_runner.h"
#include "shell/core/modes.h"
#include "shell/core/settings_check.h"
#include "shell/dialogs.h"
#include "shell/gui_constants.h"
#include "shell/process_worker.h"

class QAbstractButton;
class QCloseEvent;
class QGridLayout;
class QGroupBox;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTextEdit;
class QVBoxLayout;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `ops`: the operations a run dispatches to; `dialogs`: message boxes and pickers (Qt's own
    // when null).
    explicit MainWindow(tabrova::Operations ops = tabrova::default_operations(),
                        std::shared_ptr<tabrova::gui::Dialogs> dialogs = nullptr,
                        QWidget* parent = nullptr);
    // Stops a running worker and waits for it, so that no widget is touched once destroyed.
    ~MainWindow() override;

    // ---- state (GUI thread only) ----
    bool processing = false;
    std::unique_ptr<ProcessWorker> worker;
    tabrova::Mode current_mode = tabrova::Mode::link_export;
    std::vector<QString> file_paths;
    QStandardItemModel* file_model = nullptr;
    QButtonGroup* mode_btn_group = nullptr;
    // Inputs of the form on show by key, plus "<key>_browse_btn" for each "浏览" button.
    // Not owning: the form's group box owns its widgets.
    std::map<QString, QWidget*> setting_widgets;

    // ---- widgets kept for later use ----
    QListView* file_listview = nullptr;
    QPushButton* add_btn = nullptr;
    QPushButton* remove_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QLabel* count_label = nullptr;
    QWidget* right_widget = nullptr;
    QVBoxLayout* right_layout = nullptr;
    QWidget* settings_container = nullptr;
    QVBoxLayout* settings_layout = nullptr;
    QPushButton* start_btn = nullptr;
    QProgressBar* progress_bar = nullptr;  // under the Start button: the share of the run done
    QLabel* progress_label = nullptr;      // and one line: workbook, items, times
    QPushButton* failures_btn = nullptr;   // "导出失败清单", shown after a run with failures
    QTextEdit* log_text = nullptr;

    // The failures of the last finished run, for "导出失败清单".
    std::vector<tabrova::FailureRecord> last_failures;

    // ---- settings check and collection: read the form into plain values ----
    QString _get(const QString& key) const;
    tabrova::SettingsInput _settings_input() const;
    std::optional<QString> _validate_inputs() const;
    tabrova::RunPlan _collect_params() const;
    QString _resolve_save_path(const QString& raw_path) const;

    // ---- settings forms ----
    void _build_settings();
    std::pair<QGroupBox*, QGridLayout*> _create_settings_group(const QString& title);
    void _add_form_row(QGridLayout* grid, int row, const QString& label_text,
                       const QString& widget_name, const QString& widget_type = QStringLiteral("line"),
                       const QStringList& combo_items = {}, bool browse = false);
    void _add_description(QGridLayout* grid, int row, const QString& text);
    void _build_link_export_settings();
    void _build_link_insert_settings();
    void _build_image_export_settings();
    void _build_local_insert_settings();
    // The form of a mode, row by row from the field table (shell/core/modes.h).
    void _build_mode_form(tabrova::Mode mode);

public slots:
    void _log(const QString& message, const QString& tag = QStringLiteral("info"));
    void _clear_log();
    void _add_files();
    void _remove_selected();
    void _clear_list();
    void _update_file_count();
    void _start_processing();
    // The Start button: starts a run when idle, stops it while one is running.
    void _on_start_clicked();
    // Asks the running worker to stop after the item in hand.
    void _stop_processing();
    void _on_progress(int workbook, int workbooks, qint64 items_done, qint64 items_total,
                      double elapsed_s, double remaining_s, bool finished, const QString& text,
                      int permille);
    void _on_process_complete(int success, int fail);
    void _export_failures();
    // Paths added as "添加文件" adds them: exact duplicates skipped, one log line for the count.
    void _add_paths(const QStringList& paths);
    void _browse(const QString& widget_name);
    void _on_mode_change(QAbstractButton* btn);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Drops of workbooks on the file list and of folders on the folder fields.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_ui();
    void _accept_folder_drops();
    void _build_title(QVBoxLayout* layout);
    QWidget* _build_left_panel();
    QWidget* _build_right_panel();
    void _build_log_panel(QVBoxLayout* layout);
    void _apply_stylesheet();
    void _finish_form(QGroupBox* group);

    tabrova::Operations ops_;
    std::shared_ptr<tabrova::gui::Dialogs> dialogs_;
};
