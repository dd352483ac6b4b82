#include "shell/main_window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <set>

#include "shell/core/failures_csv.h"
#include "shell/core/modes.h"

using namespace tabrova::gui;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QString file_name_of(const QString& path) { return q(tabrova::display_file_name(path.toStdString())); }

const QString kBrowseSuffix = QStringLiteral("_browse_btn");

// A group box at least `floor` pixels high, and never lower than its contents need with the fonts
// and scaling of the machine at hand (a fixed minimum would clip them where fonts are taller).
class ContentHeightGroup : public QGroupBox {
public:
    ContentHeightGroup(const QString& title, int floor, QWidget* parent)
        : QGroupBox(title, parent), floor_(floor) {}
    QSize minimumSizeHint() const override {
        QSize size = QGroupBox::minimumSizeHint();
        size.setHeight(std::max(size.height(), floor_));
        return size;
    }

private:
    int floor_;
};

// The local paths of a drag: files and folders named by file URLs; nothing else. With the
// system's separators, as the file dialogs give them.
QStringList local_paths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << QDir::toNativeSeparators(url.toLocalFile());
    }
    return paths;
}

// The workbooks of a drop on the file list: existing files whose name ends in .xlsx (in any
// case), in the order dropped. Folders and other files are left out.
QStringList dropped_workbooks(const QMimeData* mime) {
    QStringList out;
    for (const QString& path : local_paths(mime)) {
        const QFileInfo info(path);
        if (info.isFile() && path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) out << path;
    }
    return out;
}

// The folder of a drop on a folder field: exactly one existing folder.
QString dropped_folder(const QMimeData* mime) {
    const QStringList paths = local_paths(mime);
    if (paths.size() != 1 || !QFileInfo(paths.front()).isDir()) return {};
    return paths.front();
}

}  // namespace

MainWindow::MainWindow(tabrova::Operations ops, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent),
      ops_(std::move(ops)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
    setWindowTitle(APP_TITLE);
    resize(APP_DEFAULT_SIZE);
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
}

MainWindow::~MainWindow() {
    if (worker) {
        // No more lines for a window that is going away; the run stops after the item in hand.
        worker->disconnect(this);
        worker->request_stop();
        worker->wait();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!processing || !worker) {
        event->accept();
        return;
    }
    if (!dialogs_->question(this, QStringLiteral("确认退出"),
                            QStringLiteral("正在处理中，是否停止处理并退出？"))) {
        event->ignore();
        return;
    }
    // The run ends after the item in hand (a download in flight is aborted); an insertion mode
    // leaves its workbook unsaved and removes its temporary files. Nothing more reaches the
    // closing window: no summary box is shown after it.
    worker->disconnect(this);
    worker->request_stop();
    worker->wait();
    processing = false;
    event->accept();
}

// ---- construction ---------------------------------------------------------------------------

void MainWindow::_build_ui() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));

    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);

    _build_title(layout);

    auto* splitter = new QSplitter(Qt::Horizontal, content);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #dce1e8; }"));
    splitter->addWidget(_build_left_panel());
    splitter->addWidget(_build_right_panel());
    splitter->setMinimumHeight(610);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 700});
    layout->addWidget(splitter, 1);

    _build_log_panel(layout);

    scroll->setWidget(content);
    setCentralWidget(scroll);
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

    auto* group = new QGroupBox(QStringLiteral("文件列表"), panel);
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

    auto* mode_group = new ContentHeightGroup(QStringLiteral("功能模式"), 120, right_widget);
    auto* grid = new QGridLayout(mode_group);
    grid->setSpacing(12);
    for (const tabrova::Mode mode : tabrova::ALL_MODES) {
        const int i = static_cast<int>(mode);
        const QString text = QStringLiteral(" %1  %2").arg(mode_icon(mode), mode_label(mode));
        auto* radio = new QRadioButton(text, mode_group);
        radio->setChecked(i == 0);
        mode_btn_group->addButton(radio, i);
        grid->addWidget(radio, i / 2, i % 2);
    }
    connect(mode_btn_group, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &MainWindow::_on_mode_change);
    right_layout->addWidget(mode_group);

    settings_container = new QWidget(right_widget);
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

void MainWindow::_build_log_panel(QVBoxLayout* layout) {
    auto* group = new QGroupBox(QStringLiteral("处理日志"));
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setSpacing(6);

    log_text = new QTextEdit(group);
    log_text->setObjectName(QStringLiteral("logText"));
    log_text->setReadOnly(true);
    log_text->setMaximumHeight(100);
    log_text->setMinimumHeight(40);
    group_layout->addWidget(log_text);

    auto* row = new QHBoxLayout();
    auto* clear_log_btn = new QPushButton(QStringLiteral("清空日志"), group);
    clear_log_btn->setFixedWidth(90);
    connect(clear_log_btn, &QPushButton::clicked, this, &MainWindow::_clear_log);
    row->addWidget(clear_log_btn);
    row->addStretch();
    auto* version = new QLabel(QStringLiteral("v") + APP_VERSION, group);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(version);
    group_layout->addLayout(row);

    layout->addWidget(group);
}

void MainWindow::_apply_stylesheet() { setStyleSheet(STYLESHEET); }

// ---- file list ------------------------------------------------------------------------------

void MainWindow::_add_files() {
    _add_paths(dialogs_->open_file_names(this, QStringLiteral("选择Excel文件"), QString(),
                                         QStringLiteral("Excel文件 (*.xlsx);;所有文件 (*.*)")));
}

void MainWindow::_add_paths(const QStringList& chosen) {
    int added = 0;
    for (const QString& path : chosen) {
        if (std::find(file_paths.begin(), file_paths.end(), path) != file_paths.end()) {
            continue;
        }
        file_paths.push_back(path);
        auto* item = new QStandardItem(file_name_of(path));
        item->setToolTip(path);
        file_model->appendRow(item);
        ++added;
    }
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
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : selected) {
        rows.insert(index.row());
    }
    for (int row : rows) {
        if (row < 0 || row >= static_cast<int>(file_paths.size())) {
            continue;
        }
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
    const QColor color(log_tag_color(tag));
    const bool bold = tag == QLatin1String("complete");

    QTextCursor cursor = log_text->textCursor();
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format = cursor.charFormat();
    format.setForeground(color);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    cursor.setCharFormat(format);
    cursor.insertText(message + QLatin1Char('\n'));
    log_text->setTextCursor(cursor);
    log_text->ensureCursorVisible();
}

void MainWindow::_clear_log() { log_text->clear(); }

// ---- run control ----------------------------------------------------------------------------

void MainWindow::_on_start_clicked() {
    if (processing) {
        _stop_processing();
    } else {
        _start_processing();
    }
}

void MainWindow::_stop_processing() {
    if (!processing || !worker || worker->stop_requested()) {
        return;
    }
    worker->request_stop();
    start_btn->setEnabled(false);
    start_btn->setText(QStringLiteral("正在停止..."));
}

void MainWindow::_on_progress(int, int, qint64, qint64, double, double, bool, const QString& text,
                              int permille) {
    progress_bar->setValue(permille);
    progress_label->setText(text);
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
    last_failures.clear();

    for (const auto& line : tabrova::run_header_lines(current_mode, file_paths.size())) {
        _log(q(line.text), q(line.tag));
    }

    tabrova::RunPlan plan;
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

    tabrova::BatchTotals totals;
    totals.success = success;
    totals.fail = fail;
    if (worker) {
        // finished_signal is the thread's last act, sent after its totals were set.
        worker->wait();
        totals.stopped = worker->totals().stopped;
        last_failures = worker->totals().failures;
    }
    failures_btn->setVisible(!last_failures.empty());

    for (const auto& line : tabrova::run_summary_lines(totals)) {
        _log(q(line.text), q(line.tag));
    }

    if (totals.stopped) {
        dialogs_->information(this, QStringLiteral("处理已停止"),
                              QStringLiteral("处理已被用户停止。\n\n成功: %1 项\n失败: %2 项")
                                  .arg(success)
                                  .arg(fail));
    } else if (fail == 0 && success > 0) {
        dialogs_->information(this, QStringLiteral("处理完成"),
                              QStringLiteral("所有操作已成功完成!\n\n成功: %1 项").arg(success));
    } else if (success > 0 && fail > 0) {
        dialogs_->warning(this, QStringLiteral("处理完成"),
                          QStringLiteral("处理完成，部分操作失败:\n\n成功: %1 项\n失败: %2 项\n\n详情请查看日志")
                              .arg(success)
                              .arg(fail));
    } else if (fail > 0) {
        dialogs_->critical(this, QStringLiteral("处理失败"),
                           QStringLiteral("所有操作均失败 (%1 项)\n\n详情请查看日志").arg(fail));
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
        tabrova::write_failures_csv(path.toStdString(), last_failures);
    } catch (const std::exception& e) {
        dialogs_->warning(this, QStringLiteral("导出失败"), QString::fromUtf8(e.what()));
        return;
    }
    _log(QStringLiteral("已导出失败清单: %1").arg(path), QStringLiteral("info"));
}

// ---- drag and drop --------------------------------------------------------------------------

void MainWindow::_accept_folder_drops() {
    for (const auto& [key, widget] : setting_widgets) {
        if (key.endsWith(kBrowseSuffix)) {
            continue;
        }
        if (setting_widgets.count(key + kBrowseSuffix) > 0) {
            widget->installEventFilter(this);
        }
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* drop = static_cast<QDropEvent*>(event);  // QDragEnterEvent and QDragMoveEvent derive from it
    if (watched == file_listview->viewport()) {
        const QStringList workbooks = dropped_workbooks(drop->mimeData());
        if (workbooks.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (type == QEvent::Drop) {
            _add_paths(workbooks);
        }
        return true;
    }
    auto* line = qobject_cast<QLineEdit*>(watched);
    if (line && drop->mimeData() && drop->mimeData()->hasUrls()) {
        const QString folder = dropped_folder(drop->mimeData());
        if (folder.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (type == QEvent::Drop) {
            line->setText(folder);
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- settings check and collection ----------------------------------------------------------

QString MainWindow::_get(const QString& key) const {
    const auto it = setting_widgets.find(key);
    if (it == setting_widgets.end() || it->second == nullptr) {
        return {};
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(it->second)) {
        return q(tabrova::trim_text(combo->currentText().toStdString()));
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(it->second)) {
        return q(tabrova::trim_text(line->text().toStdString()));
    }
    if (const auto* check = qobject_cast<const QCheckBox*>(it->second)) {
        return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

tabrova::SettingsInput MainWindow::_settings_input() const {
    tabrova::SettingsInput input;
    input.mode = current_mode;
    input.files.reserve(file_paths.size());
    for (const QString& path : file_paths) {
        input.files.push_back(path.toStdString());
    }
    for (const auto& [key, widget] : setting_widgets) {
        if (key.endsWith(kBrowseSuffix)) {
            continue;
        }
        input.fields[key.toStdString()] = _get(key).toStdString();
    }
    return input;
}

std::optional<QString> MainWindow::_validate_inputs() const {
    if (const auto message = tabrova::validate_inputs(_settings_input())) {
        return q(*message);
    }
    return std::nullopt;
}

tabrova::RunPlan MainWindow::_collect_params() const { return tabrova::collect_params(_settings_input()); }

QString MainWindow::_resolve_save_path(const QString& raw_path) const {
    const std::string first = file_paths.empty() ? std::string() : file_paths.front().toStdString();
    return q(tabrova::resolve_save_path(raw_path.toStdString(), first));
}

// ---- settings forms -------------------------------------------------------------------------

void MainWindow::_build_settings() {
    while (settings_layout->count() > 0) {
        QLayoutItem* item = settings_layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Hidden at once, deleted when control returns to the event loop.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    setting_widgets.clear();

    switch (current_mode) {
        case tabrova::Mode::link_export: _build_link_export_settings(); break;
        case tabrova::Mode::link_insert: _build_link_insert_settings(); break;
        case tabrova::Mode::image_export: _build_image_export_settings(); break;
        case tabrova::Mode::local_insert: _build_local_insert_settings(); break;
    }
    _accept_folder_drops();
}

std::pair<QGroupBox*, QGridLayout*> MainWindow::_create_settings_group(const QString& title) {
    auto* group = new QGroupBox(title);
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(16, 20, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 110);
    return {group, grid};
}

void MainWindow::_add_form_row(QGridLayout* grid, int row, const QString& label_text,
                               const QString& widget_name, const QString& widget_type,
                               const QStringList& combo_items, bool browse) {
    QWidget* owner = grid->parentWidget();
    auto* label = new QLabel(label_text, owner);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, row, 0);

    QWidget* input = nullptr;
    if (widget_type == QLatin1String("combo")) {
        auto* combo = new QComboBox(owner);
        combo->setEditable(false);
        if (!combo_items.isEmpty()) {
            combo->addItems(combo_items);
            combo->setCurrentIndex(0);
        }
        combo->setMinimumWidth(150);
        input = combo;
    } else if (widget_type == QLatin1String("check")) {
        input = new QCheckBox(owner);
    } else {
        auto* line = new QLineEdit(owner);
        line->setMinimumWidth(200);
        line->setMinimumHeight(34);
        input = line;
    }
    grid->addWidget(input, row, 1);
    input->setObjectName(widget_name);  // the field's key, e.g. "output_dir"
    setting_widgets[widget_name] = input;

    if (browse) {
        auto* button = new QPushButton(QStringLiteral("浏览"), owner);
        button->setFixedWidth(80);
        connect(button, &QPushButton::clicked, this, [this, widget_name] { _browse(widget_name); });
        grid->addWidget(button, row, 2);
        setting_widgets[widget_name + kBrowseSuffix] = button;
    }
}

void MainWindow::_add_description(QGridLayout* grid, int row, const QString& text) {
    auto* label = new QLabel(text, grid->parentWidget());
    label->setObjectName(QStringLiteral("descLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(label, row, 0, 1, 3);
}

void MainWindow::_finish_form(QGroupBox* group) {
    // Default texts shared with the command line; the format box starts at "png".
    for (const auto& [key, value] : tabrova::form_defaults(current_mode)) {
        const auto it = setting_widgets.find(q(key));
        if (it == setting_widgets.end()) {
            continue;
        }
        if (auto* combo = qobject_cast<QComboBox*>(it->second)) {
            combo->setCurrentText(q(value));
        } else if (auto* line = qobject_cast<QLineEdit*>(it->second)) {
            line->setText(q(value));
        } else if (auto* check = qobject_cast<QCheckBox*>(it->second)) {
            check->setChecked(value == "1");
        }
    }
    settings_layout->addWidget(group);
    settings_layout->addStretch();
}

void MainWindow::_build_mode_form(tabrova::Mode mode) {
    auto [group, grid] = _create_settings_group(mode_label(mode) + QStringLiteral(" - 参数设置"));
    int row = 0;
    for (const tabrova::FieldSpec* f : tabrova::mode_fields(mode)) {
        const tabrova::ModeUse& use = f->in(mode);
        if (use.label.empty()) {
            continue;  // on the command line only
        }
        const QString key = q(std::string(f->key));
        QString type = QStringLiteral("line");
        QStringList items;
        if (f->kind == tabrova::FieldKind::choice) {
            type = QStringLiteral("combo");
            for (const auto c : f->choices) items << q(std::string(c));
        } else if (f->kind == tabrova::FieldKind::flag) {
            type = QStringLiteral("check");
        }
        _add_form_row(grid, row++, q(std::string(use.label)), key, type, items,
                      !f->browse_title.empty());
        if (!use.placeholder.empty()) {
            if (auto* line = qobject_cast<QLineEdit*>(setting_widgets[key])) {
                line->setPlaceholderText(q(std::string(use.placeholder)));
            }
        }
    }
    _add_description(grid, row, mode_description(mode));
    _finish_form(group);
}

void MainWindow::_build_link_export_settings() { _build_mode_form(tabrova::Mode::link_export); }
void MainWindow::_build_link_insert_settings() { _build_mode_form(tabrova::Mode::link_insert); }
void MainWindow::_build_image_export_settings() { _build_mode_form(tabrova::Mode::image_export); }
void MainWindow::_build_local_insert_settings() { _build_mode_form(tabrova::Mode::local_insert); }

void MainWindow::_browse(const QString& widget_name) {
    const tabrova::FieldSpec* f = tabrova::field_spec(widget_name.toStdString());
    if (f == nullptr || f->browse_title.empty()) {
        return;
    }
    const QString title = q(std::string(f->browse_title));
    const QString folder = dialogs_->existing_directory(this, title);
    if (folder.isEmpty()) {
        return;
    }
    const auto it = setting_widgets.find(widget_name);
    if (it == setting_widgets.end()) {
        return;  // the form was rebuilt while the dialog was open
    }
    if (auto* line = qobject_cast<QLineEdit*>(it->second)) {
        line->setText(folder);
    }
}

void MainWindow::_on_mode_change(QAbstractButton* btn) {
    const std::optional<tabrova::Mode> mode = tabrova::mode_of(mode_btn_group->id(btn));
    if (!mode || *mode == current_mode) {
        return;
    }
    current_mode = *mode;
    _build_settings();
}
