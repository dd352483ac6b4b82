#include "shell/main_window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QResizeEvent>
#include <QShowEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <set>
#include <type_traits>
#include <variant>

#include "core/failures_csv.h"
#include "core/modes.h"
#include "shell/drops.h"
#include "shell/fitting.h"
#include "shell/mode_form.h"

namespace tabrova::gui {

namespace {

// fromStdString and toStdString both use UTF-8, so Chinese paths and texts pass between the window
// and the core functions without depending on the system's code page.
QString q(const std::string& s) { return QString::fromStdString(s); }

QString file_name_of(const QString& path) { return q(display_file_name(path.toStdString())); }

// The object name of a mode's radio button: "mode_" and the mode's command, "link-export" ->
// "mode_link_export".
QString radio_name(Mode mode) { return QStringLiteral("mode_") + mode_command(mode).replace('-', '_'); }

}  // namespace

MainWindow::MainWindow(Operations ops, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent),
      ops_(std::move(ops)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
    setWindowTitle(APP_TITLE);
    // What "记住设置" kept, when it is on; the size of the screen is seen to at the first show.
    remembered.load();
    const auto place = remembered.window();
    resize(place ? place->size() : APP_DEFAULT_SIZE);
    if (place) {
        move(place->topLeft());
    }
    setMinimumSize(APP_MIN_SIZE);

    const QString icon_path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon_path)) {
        setWindowIcon(QIcon(icon_path));
    }

    file_model = new QStandardItemModel(this);
    mode_btn_group = new QButtonGroup(this);

    _build_ui();
    _build_settings();
    _apply_stylesheet();
    remember_box->setChecked(remembered.enabled());
    connect(remember_box, &QCheckBox::toggled, this, &MainWindow::_on_remember_toggled);
}

MainWindow::~MainWindow() {
    // Comes first, while the form and the window's geometry can still be read: the base class
    // destructor deletes the child widgets only after this body has run.
    _remember_now();
    if (worker) {
        // No more lines for a window that is going away; the run stops after the item in hand.
        worker->disconnect(this);
        worker->request_stop();
        // Blocks until the thread has ended, so that the worker is not destroyed under a run still
        // going. After closeEvent has already waited, this returns at once.
        worker->wait();
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (placed) {
        return;
    }
    // At the first show the window is on a screen: it must fit that screen's available area,
    // its least size too, or parts of it could not be reached. A remembered place is kept when
    // it lies on the screen.
    placed = true;
    const auto place = remembered.window();
    // Once the window has its size on the screen (below), the log its first height.
    QTimer::singleShot(0, this, &MainWindow::_place_log_splitter);
    QScreen* on = place ? QGuiApplication::screenAt(place->center()) : nullptr;
    if (on == nullptr) on = screen();
    if (on == nullptr) {
        return;
    }
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const Placement p =
        place_window(size(), place ? std::optional<QPoint>(place->topLeft()) : std::nullopt,
                                   APP_MIN_SIZE, frame, on->availableGeometry());
    setMinimumSize(p.minimum);
    resize(p.size);
    move(p.frame_position);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A remembered place waits for the first show's layout (_place_log_splitter, queued there).
    if (placed && !log_split_chosen && !remembered.log_height()) {
        _place_log_splitter();
    }
}

// With no run going the window closes at once. Otherwise the user is asked first, and after a yes
// this call blocks until the worker's thread has ended.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!processing || !worker) {
        _remember_now();
        event->accept();
        return;
    }
    if (!dialogs_->question(this, QStringLiteral("确认退出"),
                            QStringLiteral("正在处理中，是否停止处理并退出？"))) {
        // The window stays open and the run goes on untouched, since no stop has been requested
        // yet.
        event->ignore();
        return;
    }
    // The run ends after the item in hand (a download in flight is aborted); an insertion mode
    // leaves its workbook unsaved and removes its temporary files. Nothing more reaches the
    // closing window: no summary box is shown after it.
    worker->disconnect(this);
    // If the run ended while the question was open, the worker is still there, because
    // _on_process_complete keeps it; the request and the wait then meet a thread that has already
    // finished.
    worker->request_stop();
    worker->wait();
    // Cleared by hand because the signal that leads to _on_process_complete, where the flag is
    // normally cleared, has just been disconnected.
    processing = false;
    _remember_now();
    event->accept();
}

// ---- construction ---------------------------------------------------------------------------

void MainWindow::_build_ui() {
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("content"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 0);
    layout->setSpacing(10);

    _build_title(layout);

    // At least 610 high, and as high as the panes need.
    auto* splitter = new FittingSplitter(Qt::Horizontal, 610, content);
    splitter->setHandleWidth(1);
    splitter->addWidget(_build_left_panel());
    splitter->addWidget(_build_right_panel());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 700});
    layout->addWidget(splitter, 1);
    scroll->setWidget(content);

    // The log under the part above, the two sharing the height: the part above grows with the
    // window, the log with the handle.
    log_splitter = new QSplitter(Qt::Vertical, this);
    log_splitter->setObjectName(QStringLiteral("logSplitter"));
    log_splitter->setChildrenCollapsible(false);
    log_splitter->setHandleWidth(7);
    log_splitter->addWidget(scroll);
    log_splitter->addWidget(_build_log_panel());
    log_splitter->setStretchFactor(0, 1);
    log_splitter->setStretchFactor(1, 0);
    connect(log_splitter, &QSplitter::splitterMoved, this, [this] { log_split_chosen = true; });
    setCentralWidget(log_splitter);
}

void MainWindow::_build_title(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    auto* title = new QLabel(APP_TITLE);
    title->setObjectName(QStringLiteral("titleLabel"));
    row->addWidget(title);
    row->addStretch();
    layout->addLayout(row);
}

QWidget* MainWindow::_build_left_panel() {
    auto* panel = new QWidget();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* group = new FittingGroup(QStringLiteral("文件列表"), 0, panel);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setSpacing(8);

    file_listview = new QListView(group);
    file_listview->setObjectName(QStringLiteral("fileList"));
    file_listview->setModel(file_model);
    file_listview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_listview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    file_listview->setSpacing(2);
    file_listview->setMinimumHeight(200);
    // Workbooks dragged from Explorer or a file manager are added as "添加文件" adds them.
    file_listview->setAcceptDrops(true);
    file_listview->viewport()->setAcceptDrops(true);
    // A view receives drags through its viewport, so the filter sits there. It sees them before
    // the list's own drop handling, which would try to put the data into the model.
    file_listview->viewport()->installEventFilter(this);
    group_layout->addWidget(file_listview, 1);

    auto* hint = new QLabel(QStringLiteral("仅支持 .xlsx 格式文件"), group);
    hint->setObjectName(QStringLiteral("hintLabel"));
    hint->setAlignment(Qt::AlignCenter);
    group_layout->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    add_btn = new QPushButton(QStringLiteral("添加文件"), group);
    add_btn->setObjectName(QStringLiteral("addBtn"));
    connect(add_btn, &QPushButton::clicked, this, &MainWindow::_add_files);
    remove_btn = new QPushButton(QStringLiteral("删除选中"), group);
    remove_btn->setObjectName(QStringLiteral("removeBtn"));
    connect(remove_btn, &QPushButton::clicked, this, &MainWindow::_remove_selected);
    clear_btn = new QPushButton(QStringLiteral("清空列表"), group);
    clear_btn->setObjectName(QStringLiteral("clearBtn"));
    connect(clear_btn, &QPushButton::clicked, this, &MainWindow::_clear_list);
    buttons->addWidget(add_btn);
    buttons->addWidget(remove_btn);
    buttons->addWidget(clear_btn);
    group_layout->addLayout(buttons);

    count_label = new QLabel(QStringLiteral("共 0 个文件"), group);
    count_label->setObjectName(QStringLiteral("countLabel"));
    count_label->setAlignment(Qt::AlignCenter);
    group_layout->addWidget(count_label);

    layout->addWidget(group);
    return panel;
}

QWidget* MainWindow::_build_right_panel() {
    right_widget = new QWidget();
    right_layout = new QVBoxLayout(right_widget);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(8);

    // At least 120 high, and never lower than its radio buttons need. The five modes in rows of
    // three, so that the group stays two rows high: the first row the two link modes and the
    // export, the second the local insertion and the tidying.
    constexpr int MODE_COLUMNS = 3;
    auto* mode_group = new FittingGroup(QStringLiteral("功能模式"), 120, right_widget);
    mode_group->setObjectName(QStringLiteral("modeGroup"));
    auto* grid = new QGridLayout(mode_group);
    grid->setSpacing(12);
    for (const Mode mode : ALL_MODES) {
        const int i = static_cast<int>(mode);
        const QString text = QStringLiteral(" %1  %2").arg(mode_icon(mode), mode_label(mode));
        auto* radio = new QRadioButton(text, mode_group);
        radio->setObjectName(radio_name(mode));
        radio->setChecked(mode == current_mode);
        mode_btn_group->addButton(radio, i);
        grid->addWidget(radio, i / MODE_COLUMNS, i % MODE_COLUMNS);
    }
    connect(mode_btn_group, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &MainWindow::_on_mode_change);
    right_layout->addWidget(mode_group);

    settings_container = new QWidget(right_widget);
    settings_container->setObjectName(QStringLiteral("settingsContainer"));
    settings_layout = new QVBoxLayout(settings_container);
    settings_layout->setContentsMargins(0, 0, 0, 0);
    settings_layout->setSpacing(0);
    right_layout->addWidget(settings_container, 1);

    start_btn = new QPushButton(QStringLiteral("开始执行"), right_widget);
    start_btn->setObjectName(QStringLiteral("startBtn"));
    start_btn->setCursor(Qt::PointingHandCursor);
    connect(start_btn, &QPushButton::clicked, this, &MainWindow::_on_start_clicked);
    right_layout->addWidget(start_btn);

    progress_bar = new QProgressBar(right_widget);
    progress_bar->setObjectName(QStringLiteral("progressBar"));
    progress_bar->setRange(0, 1000);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setMaximumHeight(8);
    right_layout->addWidget(progress_bar);

    progress_label = new QLabel(right_widget);
    progress_label->setObjectName(QStringLiteral("progressLabel"));
    progress_label->setAlignment(Qt::AlignCenter);
    right_layout->addWidget(progress_label);

    failures_btn = new QPushButton(QStringLiteral("导出失败清单"), right_widget);
    failures_btn->setObjectName(QStringLiteral("failuresBtn"));
    failures_btn->setVisible(false);
    connect(failures_btn, &QPushButton::clicked, this, &MainWindow::_export_failures);
    right_layout->addWidget(failures_btn);

    return right_widget;
}

QWidget* MainWindow::_build_log_panel() {
    log_pane = new QWidget();
    log_pane->setObjectName(QStringLiteral("logPane"));
    auto* pane_layout = new QVBoxLayout(log_pane);
    pane_layout->setContentsMargins(16, 0, 16, 12);

    // The log may give way down to two lines.
    auto* group = new FittingGroup(QStringLiteral("处理日志"), 0, log_pane, FittingGroup::Give::to_minimum);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setSpacing(6);

    // The filter, its count and the find field share the row under the log with its buttons: a row
    // of their own would take from the forms the height that the window's first size gives them.
    auto* filter_row = new QHBoxLayout();
    log_filter_check = new QCheckBox(QStringLiteral("仅显示失败和警告"), group);
    log_filter_check->setObjectName(QStringLiteral("logFilterCheck"));
    connect(log_filter_check, &QCheckBox::toggled, this, &MainWindow::_on_log_filter_toggled);
    filter_row->addWidget(log_filter_check);
    filter_row->addSpacing(12);
    log_count_label = new QLabel(group);
    log_count_label->setObjectName(QStringLiteral("logCountLabel"));
    filter_row->addWidget(log_count_label);
    filter_row->addStretch();
    log_find_label = new QLabel(QStringLiteral("未找到"), group);
    log_find_label->setObjectName(QStringLiteral("logFindLabel"));
    log_find_label->setVisible(false);
    filter_row->addWidget(log_find_label);
    log_find_edit = new QLineEdit(group);
    log_find_edit->setObjectName(QStringLiteral("logFindEdit"));
    log_find_edit->setPlaceholderText(QStringLiteral("查找 (Enter 下一个, Shift+Enter 上一个, Esc 关闭)"));
    log_find_edit->setMinimumWidth(280);
    log_find_edit->setVisible(false);
    connect(log_find_edit, &QLineEdit::returnPressed, this, [this] { _find_in_log(false); });
    connect(log_find_edit, &QLineEdit::textChanged, log_find_label, &QWidget::hide);
    auto* previous = new QShortcut(QKeySequence(QStringLiteral("Shift+Return")), log_find_edit, nullptr, nullptr,
                                   Qt::WidgetShortcut);
    connect(previous, &QShortcut::activated, this, [this] { _find_in_log(true); });
    auto* close_find = new QShortcut(QKeySequence(Qt::Key_Escape), log_find_edit, nullptr, nullptr,
                                     Qt::WidgetShortcut);
    connect(close_find, &QShortcut::activated, this, [this] {
        log_find_edit->hide();
        log_find_label->hide();
        _shown_log()->setFocus();
    });
    filter_row->addWidget(log_find_edit);

    log_text = new LogView(40, 100, group);  // at least 40 high, and two lines; first 100 high
    log_text->setObjectName(QStringLiteral("logText"));
    log_text->setReadOnly(true);
    // The lines can be selected with the mouse or the keyboard and copied (Ctrl+C).
    log_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The log's own two documents: no undo history (a run of many lines would keep each).
    all_lines = new QTextDocument(this);
    problem_lines = new QTextDocument(this);
    for (QTextDocument* doc : {all_lines, problem_lines}) doc->setUndoRedoEnabled(false);
    log_text->setDocument(all_lines);
    group_layout->addWidget(log_text, 1);
    // The failures and warnings alone, in a view of their own: each view keeps its layout, so
    // that switching between them is instant however many lines the log holds.
    problems_text = new LogView(40, 100, group);
    problems_text->setObjectName(QStringLiteral("logProblemsText"));
    problems_text->setReadOnly(true);
    problems_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    problems_text->setDocument(problem_lines);
    problems_text->setVisible(false);
    group_layout->addWidget(problems_text, 1);
    _update_log_count();

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &MainWindow::_show_find);

    auto* row = new QHBoxLayout();
    auto* clear_log_btn = new QPushButton(QStringLiteral("清空日志"), group);
    clear_log_btn->setObjectName(QStringLiteral("clearLogBtn"));
    clear_log_btn->setFixedWidth(90);
    connect(clear_log_btn, &QPushButton::clicked, this, &MainWindow::_clear_log);
    row->addWidget(clear_log_btn);
    // After a run, what it wrote, with the program the system gives it.
    const auto open_button = [&](const QString& text, const QString& name, void (MainWindow::*open)()) {
        auto* button = new QPushButton(text, group);
        button->setObjectName(name);
        button->setVisible(false);
        connect(button, &QPushButton::clicked, this, open);
        row->addWidget(button);
        return button;
    };
    open_output_btn = open_button(QStringLiteral("打开输出文件夹"), QStringLiteral("openOutputBtn"),
                                  &MainWindow::_open_output_folder);
    open_workbook_btn = open_button(QStringLiteral("打开工作簿"), QStringLiteral("openWorkbookBtn"),
                                    &MainWindow::_open_workbook);
    row->addSpacing(12);
    row->addLayout(filter_row, 1);
    row->addSpacing(12);
    // Off at first: nothing is kept between starts unless the user asks for it.
    remember_box = new QCheckBox(QStringLiteral("记住设置"), group);
    remember_box->setObjectName(QStringLiteral("rememberSettings"));
    remember_box->setToolTip(QStringLiteral("下次启动时恢复各模式的参数、窗口位置和日志高度"));
    row->addWidget(remember_box);
    row->addSpacing(12);
    auto* version = new QLabel(QStringLiteral("v") + APP_VERSION, group);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(version);
    group_layout->addLayout(row);

    pane_layout->addWidget(group);
    return log_pane;
}

// Set on the window, the sheet also reaches the forms built later, since they become its
// descendants.
void MainWindow::_apply_stylesheet() { setStyleSheet(stylesheet()); }

// ---- file list ------------------------------------------------------------------------------

void MainWindow::_add_files() {
    _add_paths(dialogs_->open_file_names(this, QStringLiteral("选择Excel文件"), QString(),
                                         QStringLiteral("Excel文件 (*.xlsx);;所有文件 (*.*)")));
}

// Shared by the file picker and the drop handler. An empty list, as from a cancelled choice,
// changes nothing and logs nothing.
void MainWindow::_add_paths(const QStringList& chosen) {
    int added = 0;
    for (const QString& given : chosen) {
        // With the separators of the system: Qt's pickers give "/" on Windows too, a drop "\\";
        // the user sees one form, and the same workbook is listed once.
        const QString path = QDir::toNativeSeparators(given);
        // Each accepted path is stored before the next one is looked at, so a path given twice in
        // the same call is caught too.
        if (std::find(file_paths.begin(), file_paths.end(), path) != file_paths.end()) {
            continue;
        }
        // The path and its row are appended together: row n of the model must stand for
        // `file_paths[n]`, because _remove_selected uses one number for both.
        file_paths.push_back(path);
        auto* item = new QStandardItem(file_name_of(path));
        item->setToolTip(path);
        file_model->appendRow(item);
        ++added;
    }
    // Counts the new paths, not the chosen ones: three chosen with one already listed are logged
    // as 2.
    if (added > 0) {
        _update_file_count();
        _log(QStringLiteral("已添加 %1 个文件").arg(added), QStringLiteral("info"));
    }
}

void MainWindow::_remove_selected() {
    const QModelIndexList selected = file_listview->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        dialogs_->information(this, QStringLiteral("提示"), QStringLiteral("请先在列表中选择要删除的文件"));
        return;
    }
    // Sorted from the highest row down, and without repeats. With rows 1 and 3 selected, 3 goes
    // first; removing 1 first would shift the old row 3 to 2, and the wrong workbook would be
    // removed next.
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : selected) {
        rows.insert(index.row());
    }
    for (int row : rows) {
        if (row < 0 || row >= static_cast<int>(file_paths.size())) {
            continue;
        }
        // Read before the path is erased, as the log line below still needs it.
        const QString name = file_name_of(file_paths[std::size_t(row)]);
        file_paths.erase(file_paths.begin() + row);
        file_model->removeRow(row);
        _log(QStringLiteral("已移除: %1").arg(name), QStringLiteral("info"));
    }
    _update_file_count();
}

void MainWindow::_clear_list() {
    if (file_paths.empty()) {
        return;
    }
    // Taken before clearing, for the log line; afterwards it would be 0.
    const auto count = file_paths.size();
    file_paths.clear();
    file_model->clear();
    _update_file_count();
    _log(QStringLiteral("已清空 %1 个文件").arg(count), QStringLiteral("info"));
}

void MainWindow::_update_file_count() {
    count_label->setText(QStringLiteral("共 %1 个文件").arg(file_paths.size()));
}

// ---- log ------------------------------------------------------------------------------------

void MainWindow::_log(const QString& message, const QString& tag) {
    QTextCharFormat format;
    format.setForeground(QColor(log_tag_color(tag)));
    format.setFontWeight(log_tag_bold(tag) ? QFont::Bold : QFont::Normal);
    const QString line = message + QLatin1Char('\n');
    const bool problem = tag == QLatin1String("fail") || tag == QLatin1String("warn");

    // The view follows the newest line while it shows the end; scrolled up, it stays put.
    if (!follow_pending && (problem || !log_filter_check->isChecked())) {
        const QScrollBar* bar = _shown_log()->verticalScrollBar();
        if (bar->value() >= bar->maximum()) {
            follow_pending = true;
            QTimer::singleShot(0, this, &MainWindow::_follow_log_end);
        }
    }
    QTextCursor all(all_lines);
    all.movePosition(QTextCursor::End);
    all.insertText(line, format);
    if (problem) {
        QTextCursor only(problem_lines);
        only.movePosition(QTextCursor::End);
        only.insertText(line, format);
        ++(tag == QLatin1String("fail") ? fail_lines : warn_lines);
        _update_log_count();
    }
}

void MainWindow::_follow_log_end() {
    follow_pending = false;
    QTextEdit* view = _shown_log();
    QTextCursor cursor = view->textCursor();
    if (cursor.hasSelection()) {
        return;  // the user is reading or copying
    }
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    // Down to the end of the document, below the last line's break: the next lines follow from there.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

QTextEdit* MainWindow::_shown_log() const { return log_filter_check->isChecked() ? problems_text : log_text; }

void MainWindow::_update_log_count() {
    log_count_label->setText(QStringLiteral("失败 %1 · 警告 %2").arg(fail_lines).arg(warn_lines));
}

void MainWindow::_clear_log() {
    all_lines->clear();
    problem_lines->clear();
    fail_lines = 0;
    warn_lines = 0;
    _update_log_count();
}

void MainWindow::_on_log_filter_toggled(bool only_problems) {
    log_text->setVisible(!only_problems);
    problems_text->setVisible(only_problems);
    _follow_log_end();
}

void MainWindow::_show_find() {
    log_find_edit->show();
    log_find_edit->setFocus(Qt::ShortcutFocusReason);
    log_find_edit->selectAll();
}

void MainWindow::_find_in_log(bool backward) {
    const QString text = log_find_edit->text();
    if (text.isEmpty()) {
        return;
    }
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextEdit* view = _shown_log();
    bool found = view->find(text, flags);
    if (!found) {
        // Round the end: on from the other end of the log.
        QTextCursor from = view->textCursor();
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        view->setTextCursor(from);
        found = view->find(text, flags);
    }
    log_find_label->setVisible(!found);
}

// ---- run control ----------------------------------------------------------------------------

void MainWindow::_on_start_clicked() {
    if (processing) {
        _stop_processing();
    } else {
        _start_processing();
    }
}

// Asks the worker to stop and returns at once. The run ends later, and its finished signal brings
// the button back through _on_process_complete.
void MainWindow::_stop_processing() {
    if (!processing || !worker || worker->stop_requested()) {
        return;
    }
    worker->request_stop();
    // Disabled so that the click cannot be repeated while the item in hand is being finished.
    start_btn->setEnabled(false);
    start_btn->setText(QStringLiteral("正在停止..."));
}

void MainWindow::_on_progress(const RunProgress& progress) {
    progress_bar->setValue(progress_permille(progress));
    progress_label->setText(q(progress_text(progress)));
}

void MainWindow::_start_processing() {
    if (processing) {
        return;
    }
    if (const auto message = _validate_inputs()) {
        dialogs_->warning(this, QStringLiteral("参数错误"), *message);
        return;
    }

    processing = true;
    // While the run goes on, the button stops it.
    start_btn->setEnabled(true);
    start_btn->setText(QStringLiteral("停止"));
    progress_bar->setValue(0);
    progress_label->clear();
    failures_btn->setVisible(false);
    open_output_btn->setVisible(false);
    open_workbook_btn->setVisible(false);
    last_failures.clear();

    for (const auto& line : run_header_lines(current_mode, file_paths.size())) {
        _log(q(line.text), log_tag_text(line.tag));
    }

    RunPlan plan;
    try {
        plan = _collect_params();
    } catch (const std::exception& e) {
        // Settings that passed the check always collect; should one not, the window must not
        // stay stuck in the running state.
        processing = false;
        start_btn->setEnabled(true);
        start_btn->setText(QStringLiteral("开始执行"));
        dialogs_->warning(this, QStringLiteral("参数错误"), QString::fromUtf8(e.what()));
        return;
    }

    // The previous run's worker has sent its totals already; its thread is at most returning
    // from run(). It goes only after its thread has ended.
    if (worker) {
        worker->disconnect(this);
        worker->wait();
        worker.reset();
    }
    _note_outputs(plan);
    worker = std::make_unique<ProcessWorker>(std::move(plan), ops_);
    connect(worker.get(), &ProcessWorker::log_signal, this, &MainWindow::_log, Qt::QueuedConnection);
    connect(worker.get(), &ProcessWorker::progress_signal, this, &MainWindow::_on_progress,
            Qt::QueuedConnection);
    connect(worker.get(), &ProcessWorker::finished_signal, this, &MainWindow::_on_process_complete,
            Qt::QueuedConnection);
    worker->start();
}

void MainWindow::_on_process_complete(int success, int fail) {
    processing = false;
    start_btn->setEnabled(true);
    start_btn->setText(QStringLiteral("开始执行"));

    BatchTotals totals;
    totals.success = success;
    totals.fail = fail;
    if (worker) {
        // finished_signal is the thread's last act, sent after its totals were set.
        worker->wait();
        totals.stopped = worker->totals().stopped;
        last_failures = worker->totals().failures;
    }
    failures_btn->setVisible(!last_failures.empty());
    const QStringList actions = _output_actions();
    open_output_btn->setVisible(actions.contains(open_output_btn->text()));
    open_workbook_btn->setVisible(actions.contains(open_workbook_btn->text()));

    for (const auto& line : run_summary_lines(totals)) {
        _log(q(line.text), log_tag_text(line.tag));
    }

    using Box = Dialogs::Box;
    int chosen = -1;
    if (totals.stopped) {
        chosen = dialogs_->summary(this, Box::information, QStringLiteral("处理已停止"),
                                   QStringLiteral("处理已被用户停止。\n\n成功: %1 项\n失败: %2 项").arg(success).arg(fail),
                                   actions);
    } else if (fail == 0 && success > 0) {
        chosen = dialogs_->summary(this, Box::information, QStringLiteral("处理完成"),
                                   QStringLiteral("所有操作已成功完成!\n\n成功: %1 项").arg(success), actions);
    } else if (success > 0 && fail > 0) {
        chosen = dialogs_->summary(
            this, Box::warning, QStringLiteral("处理完成"),
            QStringLiteral("处理完成，部分操作失败:\n\n成功: %1 项\n失败: %2 项\n\n详情请查看日志").arg(success).arg(fail),
            actions);
    } else if (fail > 0) {
        chosen = dialogs_->summary(this, Box::critical, QStringLiteral("处理失败"),
                                   QStringLiteral("所有操作均失败 (%1 项)\n\n详情请查看日志").arg(fail), actions);
    }
    if (chosen >= 0 && chosen < actions.size()) {
        if (actions[chosen] == open_output_btn->text()) {
            _open_output_folder();
        } else {
            _open_workbook();
        }
    }
}

void MainWindow::_note_outputs(const RunPlan& plan) {
    output_folder.clear();
    output_workbook.clear();
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, excel_handler::LinkExportParams> ||
                          std::is_same_v<P, excel_handler::ImageExportParams>) {
                output_folder = q(p.output_dir);
            } else {
                const std::string saved = plan.save_paths.empty() ? p.save_path : plan.save_paths.front();
                output_folder = QFileInfo(q(saved)).absolutePath();
                if (plan.files.size() == 1) output_workbook = q(saved);
            }
        },
        plan.params);
}

QStringList MainWindow::_output_actions() {
    QStringList actions;
    if (!output_folder.isEmpty() && QFileInfo(output_folder).isDir()) actions << open_output_btn->text();
    if (!output_workbook.isEmpty() && QFileInfo(output_workbook).isFile()) actions << open_workbook_btn->text();
    return actions;
}

void MainWindow::_open_output_folder() {
    if (!output_folder.isEmpty() && !dialogs_->open_path(QDir::toNativeSeparators(output_folder))) {
        dialogs_->warning(this, QStringLiteral("打开失败"),
                          QStringLiteral("无法打开文件夹: %1").arg(QDir::toNativeSeparators(output_folder)));
    }
}

void MainWindow::_open_workbook() {
    if (!output_workbook.isEmpty() && !dialogs_->open_path(QDir::toNativeSeparators(output_workbook))) {
        dialogs_->warning(this, QStringLiteral("打开失败"),
                          QStringLiteral("无法打开工作簿: %1").arg(QDir::toNativeSeparators(output_workbook)));
    }
}

void MainWindow::_export_failures() {
    if (last_failures.empty()) {
        return;
    }
    const QString path = dialogs_->save_file_name(this, QStringLiteral("导出失败清单"),
                                                  QStringLiteral("失败清单.csv"),
                                                  QStringLiteral("CSV文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    try {
        write_failures_csv(path.toStdString(), last_failures);
    } catch (const std::exception& e) {
        dialogs_->warning(this, QStringLiteral("导出失败"), QString::fromUtf8(e.what()));
        return;
    }
    _log(QStringLiteral("已导出失败清单: %1").arg(QDir::toNativeSeparators(path)), QStringLiteral("info"));
}

// ---- drag and drop --------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The form sees to its own folder fields.
    if (watched != file_listview->viewport() || !is_drag_event(event)) {
        return QMainWindow::eventFilter(watched, event);
    }
    // The workbooks: existing files whose name ends in .xlsx (in any case), in the order dropped.
    // Folders and other files are left out.
    QStringList workbooks;
    for (const QString& path : local_paths(static_cast<QDropEvent*>(event)->mimeData())) {
        if (QFileInfo(path).isFile() && path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) workbooks << path;
    }
    // Dropped workbooks go through _add_paths as well, so repeats are left out and the additions
    // are counted and logged as for the picker.
    return answer_drag(event, workbooks, [this](const QStringList& paths) { _add_paths(paths); });
}

// ---- settings check and collection ----------------------------------------------------------

QString MainWindow::_get(const QString& key) const {
    if (form == nullptr || setting_widgets.count(key) == 0) {
        return {};
    }
    return q(trim_text(form->value(key).toStdString()));
}

SettingsInput MainWindow::_settings_input() const {
    SettingsInput input;
    input.mode = current_mode;
    input.files.reserve(file_paths.size());
    for (const QString& path : file_paths) {
        input.files.push_back(path.toStdString());
    }
    for (const auto& [key, widget] : setting_widgets) {
        if (key.endsWith(BROWSE_SUFFIX)) {
            continue;
        }
        input.fields[key.toStdString()] = _get(key).toStdString();
    }
    return input;
}

std::optional<QString> MainWindow::_validate_inputs() const {
    if (const auto message = validate_inputs(_settings_input())) {
        return q(*message);
    }
    return std::nullopt;
}

RunPlan MainWindow::_collect_params() const { return collect_params(_settings_input()); }

QString MainWindow::_resolve_save_path(const QString& raw_path) const {
    const std::string first = file_paths.empty() ? std::string() : file_paths.front().toStdString();
    return q(resolve_save_path(raw_path.toStdString(), first, mode_spec(current_mode).save_suffix));
}

// ---- settings forms -------------------------------------------------------------------------

void MainWindow::_build_settings() {
    // The values of the form going away, while "记住设置" is on.
    if (form != nullptr && remembered.enabled()) {
        remembered.set_form(form->mode(), form->values());
    }
    while (settings_layout->count() > 0) {
        QLayoutItem* item = settings_layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Hidden at once, deleted when control returns to the event loop; no longer found by
            // the name of the form on show.
            widget->hide();
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
    setting_widgets.clear();
    form = nullptr;

    switch (current_mode) {
        case Mode::link_export: _build_link_export_settings(); break;
        case Mode::link_insert: _build_link_insert_settings(); break;
        case Mode::image_export: _build_image_export_settings(); break;
        case Mode::local_insert: _build_local_insert_settings(); break;
        case Mode::tidy: _build_tidy_settings(); break;
    }
}

void MainWindow::_show_form(Mode mode) {
    form = new ModeForm(mode, settings_container);
    // The mode's remembered values in place of the defaults, while "记住设置" is on.
    for (const auto& [key, value] : remembered.form(mode)) {
        form->set_value(key, value);
    }
    connect(form, &ModeForm::browse_requested, this, &MainWindow::_browse);
    setting_widgets = form->widgets();
    settings_layout->addWidget(form);
    settings_layout->addStretch();
}

void MainWindow::_build_link_export_settings() { _show_form(Mode::link_export); }
void MainWindow::_build_link_insert_settings() { _show_form(Mode::link_insert); }
void MainWindow::_build_image_export_settings() { _show_form(Mode::image_export); }
void MainWindow::_build_local_insert_settings() { _show_form(Mode::local_insert); }
void MainWindow::_build_tidy_settings() { _show_form(Mode::tidy); }

void MainWindow::_browse(const QString& widget_name) {
    const FieldSpec* f = field_spec(widget_name.toStdString());
    if (f == nullptr || f->browse_title.empty()) {
        return;
    }
    const QString title = q(std::string(f->browse_title));
    const QString folder = dialogs_->existing_directory(this, title);
    if (folder.isEmpty()) {
        return;
    }
    if (setting_widgets.count(widget_name) == 0) {
        return;  // the form was rebuilt while the dialog was open
    }
    form->set_value(widget_name, QDir::toNativeSeparators(folder));
}

void MainWindow::_on_mode_change(QAbstractButton* btn) {
    const std::optional<Mode> mode = mode_of(mode_btn_group->id(btn));
    if (!mode || *mode == current_mode) {
        return;
    }
    current_mode = *mode;
    _build_settings();
}

// ---- remembering ----------------------------------------------------------------------------

void MainWindow::_place_log_splitter() {
    if (log_split_chosen) {
        return;
    }
    const int total = log_splitter->height() - log_splitter->handleWidth();
    int log_height = 0;
    if (const auto kept = remembered.log_height()) {
        log_height = *kept;
        log_split_chosen = true;
    } else {
        const auto* scroll = qobject_cast<const QScrollArea*>(log_splitter->widget(0));
        const int above_needs = scroll && scroll->widget() ? scroll->widget()->minimumSizeHint().height() : 0;
        const int least = log_pane->minimumSizeHint().height();
        log_height = std::clamp(total - above_needs, least, std::max(least, log_pane->sizeHint().height()));
    }
    log_splitter->setSizes({std::max(0, total - log_height), log_height});
}

void MainWindow::_on_remember_toggled(bool on) {
    remembered.set_enabled(on);  // off: the file is gone, and nothing is kept
    if (on) {
        // Saved at once, so what is on show now is kept without waiting for the window to close.
        _remember_now();
    }
}

void MainWindow::_remember_now() {
    if (!remembered.enabled()) {
        return;
    }
    if (form != nullptr) {
        remembered.set_form(form->mode(), form->values());
    }
    // The place of the normal window, also while it is maximised: its outer top-left corner and
    // its size inside the frame.
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    const QPoint frame_offset = geometry().topLeft() - pos();
    remembered.set_window(QRect(normal.topLeft() - frame_offset, normal.size()));
    if (log_splitter->sizes().size() == 2 && log_splitter->sizes()[1] > 0) {
        remembered.set_log_height(log_splitter->sizes()[1]);
    }
    remembered.save();
}

}  // namespace gui
