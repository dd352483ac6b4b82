// The main window: file list, mode selector, settings form of the mode, Start button and log.
// The log and the part above it share a vertical splitter: the part above scrolls when the window
// (or the room the log leaves it) is lower than it needs; the log keeps every line, and can show
// only the failures and warnings, find text, and open what the last run wrote.
//
// Its state is its own, all of it private. The tests drive the window through its widgets, found by
// object name (findChild), through its signals and slots, and through the Dialogs it was given:
//   titleLabel, fileList, hintLabel, addBtn, removeBtn, clearBtn, countLabel, modeGroup,
//   mode_link_export, mode_link_insert, mode_image_export, mode_local_insert (the mode radios),
//   settingsContainer, modeForm (the form on show, with one input per field named by its key, and
//   "<key>_browse_btn" for each "浏览" button), startBtn, progressBar, progressLabel, failuresBtn,
//   logSplitter (the log's pane under it, the scrollArea above), logText (every line),
//   logProblemsText (the failures and warnings, shown in its place while filtered), logFilterCheck
//   ("仅显示失败和警告"), logCountLabel ("失败 {n} · 警告 {n}"), logFindEdit (Ctrl+F), logFindLabel,
//   clearLogBtn, openOutputBtn ("打开输出文件夹"), openWorkbookBtn ("打开工作簿"),
//   rememberSettings ("记住设置"), versionLabel.
#pragma once

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/batch_runner.h"
#include "core/modes.h"
#include "core/settings_check.h"
#include "shell/dialogs.h"
#include "shell/gui_constants.h"
#include "shell/process_worker.h"
#include "shell/remembered_settings.h"

class QAbstractButton;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QSplitter;
class QStandardItemModel;
class QTextDocument;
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
    // Until the user drags the log's handle, the log keeps its first height as far as the part
    // above leaves room for it.
    void resizeEvent(QResizeEvent* event) override;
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
    // The log's filter: only the "fail" and "warn" lines while ticked, every line when not.
    void _on_log_filter_toggled(bool only_problems);
    // Ctrl+F: the find field above the log, focused.
    void _show_find();
    // The next (or previous) place of the find field's text in the log, from the one selected,
    // round the end.
    void _find_in_log(bool backward = false);
    void _open_output_folder();
    void _open_workbook();

private:
    // ---- construction ----
    void _build_ui();
    void _build_title(QVBoxLayout* layout);
    QWidget* _build_left_panel();
    QWidget* _build_right_panel();
    // The log's pane under the splitter.
    QWidget* _build_log_panel();
    void _apply_stylesheet();

    // ---- settings forms ----
    // Replaces the form on show by the form of `current_mode`.
    void _build_settings();
    // The form of each mode, in the settings container.
    void _build_link_export_settings();
    void _build_link_insert_settings();
    void _build_image_export_settings();
    void _build_local_insert_settings();
    void _build_tidy_settings();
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

    // ---- log ----
    // Keeps the newest line in view once control returns to the event loop, unless the user holds
    // a selection or has scrolled up from the end; many lines in a row are followed once.
    void _follow_log_end();
    void _update_log_count();
    // The view of the log on show: every line, or the failures and warnings alone.
    QTextEdit* _shown_log() const;

    // ---- the end of a run ----
    // What the plan of a run writes to: the folder to open and, for an insertion of one workbook,
    // the workbook.
    void _note_outputs(const RunPlan& plan);
    // The actions of the summary box and the two buttons under the log, for what exists on disk.
    QStringList _output_actions();

    // ---- remembering ----
    // The place of the log's splitter: the remembered one, else the log's first height as far as
    // the part above keeps what it needs (the log gives way down to two lines first).
    void _place_log_splitter();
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
    // Every line of the log, and the "fail" and "warn" lines alone; the log shows one of them.
    QTextDocument* all_lines = nullptr;
    QTextDocument* problem_lines = nullptr;
    int fail_lines = 0;
    int warn_lines = 0;
    bool follow_pending = false;
    bool log_split_chosen = false;  // the user dragged the log's handle (or it was remembered)
    // What the latest run writes to (empty: nothing of that kind).
    QString output_folder;
    QString output_workbook;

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
    QSplitter* log_splitter = nullptr;
    QWidget* log_pane = nullptr;
    QTextEdit* log_text = nullptr;       // every line
    QTextEdit* problems_text = nullptr;  // the failures and warnings, while the filter is on
    QCheckBox* log_filter_check = nullptr;
    QLabel* log_count_label = nullptr;
    QLineEdit* log_find_edit = nullptr;
    QLabel* log_find_label = nullptr;
    QPushButton* open_output_btn = nullptr;
    QPushButton* open_workbook_btn = nullptr;
    QCheckBox* remember_box = nullptr;

    Operations ops_;
    std::shared_ptr<Dialogs> dialogs_;
};

}  // namespace tabrova::gui
