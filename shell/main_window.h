// The main window: file list, mode selector, settings form of the mode, Start button and log.
//
// Its state is its own, all of it private. The tests drive the window through its widgets, found by
// object name (findChild), through its signals and slots, and through the Dialogs it was given:
//   titleLabel, fileList, hintLabel, addBtn, removeBtn, clearBtn, countLabel, modeGroup,
//   mode_link_export, mode_link_insert, mode_image_export, mode_local_insert (the mode radios),
//   settingsContainer, modeForm (the form on show, with one input per field named by its key, and
//   "<key>_browse_btn" for each "浏览" button), startBtn, progressBar, progressLabel, failuresBtn,
//   logText, clearLogBtn, rememberSettings ("记住设置"), versionLabel.
#pragma once

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "shell/core/batch_runner.h"
#include "shell/core/modes.h"
#include "shell/core/settings_check.h"
#include "shell/dialogs.h"
#include "shell/gui_constants.h"
#include "shell/process_worker.h"
#include "shell/remembered_settings.h"

class QAbstractButton;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QStandardItemModel;
class QTextEdit;
class QVBoxLayout;

namespace tabrova::gui {

class ModeForm;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `ops`: the operations a run dispatches to; `dialogs`: message boxes and pickers (Qt's own
    // when null). What "记住设置" keeps is in RememberedSettings::default_file().
    explicit MainWindow(Operations ops = default_operations(), std::shared_ptr<Dialogs> dialogs = nullptr,
                        QWidget* parent = nullptr);
    // Stops a running worker and waits for it, so that no widget is touched once destroyed.
    ~MainWindow() override;

public slots:
    // One line in the colour (and weight) of its tag; the receiver of the worker's log lines.
    void _log(const QString& message, const QString& tag = QStringLiteral("info"));

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Drops of workbooks on the file list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void _clear_log();
    void _add_files();
    void _remove_selected();
    void _clear_list();
    void _start_processing();
    // The Start button: starts a run when idle, stops it while one is running.
    void _on_start_clicked();
    // Asks the running worker to stop after the item in hand.
    void _stop_processing();
    // The bar and the line under the Start button.
    void _on_progress(const tabrova::RunProgress& progress);
    void _on_process_complete(int success, int fail);
    void _export_failures();
    void _browse(const QString& widget_name);
    void _on_mode_change(QAbstractButton* btn);
    void _on_remember_toggled(bool on);

private:
    // ---- construction ----
    void _build_ui();
    void _build_title(QVBoxLayout* layout);
    QWidget* _build_left_panel();
    QWidget* _build_right_panel();
    void _build_log_panel(QVBoxLayout* layout);
    void _apply_stylesheet();

    // ---- settings forms ----
    // Replaces the form on show by the form of `current_mode`.
    void _build_settings();
    // The form of each mode, in the settings container.
    void _build_link_export_settings();
    void _build_link_insert_settings();
    void _build_image_export_settings();
    void _build_local_insert_settings();
    // The form of `mode`, with its remembered values, in the settings container.
    void _show_form(Mode mode);

    // Paths added as "添加文件" adds them: exact duplicates skipped, one log line for the count.
    void _add_paths(const QStringList& paths);
    void _update_file_count();

    // ---- settings check and collection: the form on show read into plain values ----
    // The trimmed text of the input of `key`; empty when the form has none.
    QString _get(const QString& key) const;
    SettingsInput _settings_input() const;
    std::optional<QString> _validate_inputs() const;
    RunPlan _collect_params() const;
    // Where an insertion run saves the first workbook for the typed save path.
    QString _resolve_save_path(const QString& raw_path) const;

    // ---- remembering ----
    // What the form on show and the window hold now, into `remembered` and its file (while on).
    void _remember_now();

    // ---- state (GUI thread only) ----
    bool processing = false;
    std::unique_ptr<ProcessWorker> worker;
    Mode current_mode = Mode::link_export;
    std::vector<QString> file_paths;
    QStandardItemModel* file_model = nullptr;
    QButtonGroup* mode_btn_group = nullptr;
    // Not owning: the form owns its widgets.
    std::map<QString, QWidget*> setting_widgets;
    // The failures of the last finished run, for "导出失败清单".
    std::vector<FailureRecord> last_failures;
    RememberedSettings remembered;
    bool placed = false;  // the window was placed on its screen at its first show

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
    ModeForm* form = nullptr;  // the form on show
    QPushButton* start_btn = nullptr;
    QProgressBar* progress_bar = nullptr;  // under the Start button: the share of the run done
    QLabel* progress_label = nullptr;      // and one line: workbook, items, times
    QPushButton* failures_btn = nullptr;   // "导出失败清单", shown after a run with failures
    QTextEdit* log_text = nullptr;
    QCheckBox* remember_box = nullptr;

    Operations ops_;
    std::shared_ptr<Dialogs> dialogs_;
};

}  // namespace tabrova::gui
