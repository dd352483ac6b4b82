/*
 * Drives a window from a test with nobody at the screen, and turns what it shows into plain values
 * that can be compared. The scripted dialogs note each call first and then take a reply from a
 * queue the test has filled beforehand, so no modal box holds up the run. The other helpers look
 * widgets up by object name through find, which records a test failure on a miss and returns null,
 * so the callers check the pointer and carry on. Pending events are handled only in the waiting
 * and flushing helpers. The environment must be registered before the tests run, as widgets need
 * its QApplication.
 */
#include "gui_support.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QSplitter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "shell/remembered_settings.h"

namespace guitest {

void FakeDialogs::information(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("information"), title, text});
}
void FakeDialogs::warning(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("warning"), title, text});
}
void FakeDialogs::critical(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("critical"), title, text});
}
QStringList FakeDialogs::open_file_names(QWidget*, const QString& caption, const QString& dir,
                                         const QString& filter) {
    // A DialogCall has just three strings, so the folder and the filter share the last one:
    // "/data" and "*.xlsx" are recorded as "/data|*.xlsx". The call is recorded before the queue
    // is looked at, so a cancelled picker leaves a trace too.
    calls.push_back({QStringLiteral("open_files"), caption, dir + QLatin1Char('|') + filter});
    if (file_answers.empty()) return {};
    QStringList answer = file_answers.front();
    // Answers are used up in the order the test pushed them, one for each call; once they run out,
    // further calls count as cancelled.
    file_answers.erase(file_answers.begin());
    return answer;
}
QString FakeDialogs::existing_directory(QWidget*, const QString& caption) {
    calls.push_back({QStringLiteral("directory"), caption, QString()});
    if (directory_answers.empty()) return {};
    QString answer = directory_answers.front();
    directory_answers.erase(directory_answers.begin());
    return answer;
}
bool FakeDialogs::question(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("question"), title, text});
    if (question_answers.empty()) return false;
    const bool answer = question_answers.front();
    question_answers.erase(question_answers.begin());
    return answer;
}
QString FakeDialogs::save_file_name(QWidget*, const QString& caption, const QString& dir,
                                    const QString& filter) {
    calls.push_back({QStringLiteral("save_file"), caption, dir + QLatin1Char('|') + filter});
    if (save_file_answers.empty()) return {};
    QString answer = save_file_answers.front();
    save_file_answers.erase(save_file_answers.begin());
    return answer;
}
int FakeDialogs::summary(QWidget*, Box kind, const QString& title, const QString& text, const QStringList& actions) {
    // Indexed by the numeric value of Box, so the order here must follow its enumerators: value 1
    // is recorded as "warning". A value past 2 makes at() throw.
    static const std::array<QString, 3> kinds{QStringLiteral("information"), QStringLiteral("warning"),
                                              QStringLiteral("critical")};
    calls.push_back({kinds.at(static_cast<std::size_t>(kind)), title, text});
    summary_actions.push_back(actions);
    // -1 cannot be mistaken for a choice, since 0 already means the first action.
    if (summary_answers.empty()) return -1;
    const int answer = summary_answers.front();
    summary_answers.erase(summary_answers.begin());
    return answer;
}
bool FakeDialogs::open_path(const QString& path) {
    calls.push_back({QStringLiteral("open"), path, QString()});
    return open_answer;
}
// Summary boxes are in the result as well, because summary() records them under the same three
// kinds; questions, pickers and opened paths are left out.
std::vector<DialogCall> FakeDialogs::boxes() const {
    std::vector<DialogCall> out;
    for (const auto& c : calls) {
        if (c.kind == QLatin1String("information") || c.kind == QLatin1String("warning") ||
            c.kind == QLatin1String("critical")) {
            out.push_back(c);
        }
    }
    return out;
}

LogLine expected(const QString& text, const QString& tag) {
    static const std::vector<std::pair<QString, QString>> colors{
        {"info", "#1565c0"}, {"success", "#2e7d32"}, {"fail", "#c62828"},
        {"warn", "#e65100"}, {"complete", "#6a1b9a"}};
    if (text.isEmpty()) return {};  // an empty line shows no colour
    // A tag missing from the table keeps this colour, the same as "info".
    QString color = QStringLiteral("#1565c0");
    for (const auto& [t, c] : colors) {
        if (t == tag) color = c;
    }
    return {text, color, tag == QLatin1String("complete")};
}

namespace {
// name() gives lower-case "#rrggbb", the form used in the table of expected(), so the two compare
// as plain strings. Only the exact weight Bold counts as bold.
LogLine line_of(const QString& text, const QTextCharFormat& f) {
    return {text, f.foreground().color().name(), f.fontWeight() == QFont::Bold};
}
}  // namespace

std::vector<LogLine> log_lines(const QTextEdit* log) {
    std::vector<LogLine> out;
    const QTextDocument* doc = log->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // Every line ends with a line break, so the document ends with an empty block.
        if (!b.next().isValid() && b.text().isEmpty()) break;
        LogLine line{b.text(), QString(), false};  // an empty line shows no colour
        bool first = true;
        // A fragment is a run of text in one character format. The first one sets the line's
        // colour and weight, and a later one that differs in either turns the colour to "mixed",
        // which no colour name equals, so it stays that way. A blank line in the middle has no
        // fragment and keeps the empty colour.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const LogLine part = line_of(b.text(), it.fragment().charFormat());
            if (first) {
                line = part;
                first = false;
            } else if (part.color != line.color || part.bold != line.bold) {
                line.color = QStringLiteral("mixed");
            }
        }
        out.push_back(line);
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, int guard_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The condition is tested once more after time runs out, since the last round of events
        // may have fulfilled it. The guard is checked between rounds, so a slow event handler can
        // overrun it.
        if (timer.elapsed() > guard_ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void flush_deferred_deletes() {
    // Deferred deletions are asked for by type because processEvents alone does not carry them out
    // when no event loop is running. The null receiver means all objects of this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Handle 0 of a splitter is always hidden, so index 1 is the one between the first two widgets.
// With dy -50 the press lands on the handle's centre and the move 50 pixels above it.
void drag_splitter_handle(QSplitter& splitter, int index, int dy) {
    QSplitterHandle* handle = splitter.handle(index);
    const QPoint from = handle->rect().center();
    const QPoint to = from + QPoint(0, dy);
    QMouseEvent press(QEvent::MouseButtonPress, from, handle->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    // A move is caused by no button, yet the left one must be listed as held, or the handle would
    // not take it for a drag.
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

void click(const QWidget& root, const QString& name) {
    if (auto* button = find<QAbstractButton>(root, name)) button->click();
}

void choose_mode(const QWidget& root, tabrova::Mode mode) {
    // In the order of the Mode enumerators, whose value is the index; a new mode needs its name
    // added here.
    static const std::array<QString, 5> names{QStringLiteral("mode_link_export"), QStringLiteral("mode_link_insert"),
                                              QStringLiteral("mode_image_export"), QStringLiteral("mode_local_insert"),
                                              QStringLiteral("mode_tidy")};
    click(root, names.at(static_cast<std::size_t>(mode)));
    // Widgets that the switch left to deleteLater are destroyed now, so that later lookups by name
    // cannot hit a leftover of the previous form.
    flush_deferred_deletes();
}

std::string mode_name(tabrova::Mode mode) { return std::string(tabrova::mode_spec(mode).command); }

std::map<QString, QWidget*> form_widgets(const QWidget& root) {
    std::map<QString, QWidget*> out;
    auto* form = find<QWidget>(root, QStringLiteral("modeForm"));
    if (form == nullptr) return out;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // The suffix "_browse_btn" is 11 characters long, so "abc_browse_btn" is checked as the
        // field "abc" but stored under its full name.
        const QString key = name.endsWith(QLatin1String("_browse_btn")) ? name.chopped(11) : name;
        if (tabrova::field_spec(key.toStdString()) != nullptr) out[name] = w;
    }
    return out;
}

QLineEdit* field(const QWidget& root, const QString& key) {
    auto* form = find<QWidget>(root, QStringLiteral("modeForm"));
    if (form == nullptr) return nullptr;
    // Uses findChild rather than find, because a field without a spin box is normal and must not
    // fail the test.
    if (auto* spin = form->findChild<QAbstractSpinBox*>(key)) {
        // What the user types into goes through the spin box's own line edit.
        return find<QLineEdit>(*spin, QStringLiteral("qt_spinbox_lineedit"));
    }
    return find<QLineEdit>(*form, key);
}

void set_field(const QWidget& root, const QString& key, const QString& text) {
    // setText emits textChanged but not textEdited, so code listening only for the latter does not
    // notice.
    if (auto* edit = field(root, key)) edit->setText(text);
}

tabrova::Mode checked_mode(const QWidget& root) {
    for (const tabrova::Mode mode : tabrova::ALL_MODES) {
        // The command "link-export" becomes "mode_link_export", which must match the names in
        // choose_mode.
        const QString name = QStringLiteral("mode_") + QString::fromStdString(mode_name(mode)).replace('-', '_');
        if (auto* radio = find<QRadioButton>(root, name); radio && radio->isChecked()) return mode;
    }
    ADD_FAILURE() << "no mode radio is checked";
    return tabrova::Mode::link_export;
}

bool running(const QWidget& root) {
    auto* start = find<QPushButton>(root, QStringLiteral("startBtn"));
    // Any label but the idle one counts as a run. Without the button the answer is false, so
    // wait_idle returns at once, with the failure recorded by find.
    return start && start->text() != QStringLiteral("开始执行");
}

bool wait_idle(const QWidget& root, int guard_ms) {
    return wait_until([&] { return !running(root); }, guard_ms);
}

QTextEdit* log_view(const QWidget& root) { return find<QTextEdit>(root, QStringLiteral("logText")); }

QAbstractItemModel* file_model(const QWidget& root) {
    auto* list = find<QListView>(root, QStringLiteral("fileList"));
    return list ? list->model() : nullptr;
}

std::vector<QString> listed_files(const QWidget& root) {
    std::vector<QString> out;
    if (QAbstractItemModel* model = file_model(root)) {
        for (int r = 0; r < model->rowCount(); ++r) out.push_back(model->index(r, 0).data(Qt::ToolTipRole).toString());
    }
    return out;
}

QString settings_file() { return tabrova::gui::RememberedSettings::default_file(); }

namespace {
// One application object for the whole test binary, and a settings folder of its own.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before any QSettings object is made, since existing ones keep their old path.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
        if (QCoreApplication::instance() == nullptr) {
            // QApplication keeps references to argc and argv, so they must live as long as it
            // does; hence static.
            static int argc = 1;
            static char name[] = "shell_gui_test";
            static char* argv[] = {name, nullptr};
            app_ = new QApplication(argc, argv);
            QApplication::setStyle(QStringLiteral("Fusion"));
        }
    }
    void TearDown() override {
        // Stays null, and the delete does nothing, when SetUp found an application already there.
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
    QTemporaryDir settings_dir_;
};
}  // namespace

void install_qt_environment() {
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
}

// Lets gtest print a readable line when a comparison fails, such as "done" #6a1b9a bold.
std::ostream& operator<<(std::ostream& os, const LogLine& l) {
    return os << '"' << l.text.toStdString() << "\" " << l.color.toStdString()
              << (l.bold ? " bold" : "");
}
std::ostream& operator<<(std::ostream& os, const DialogCall& c) {
    return os << c.kind.toStdString() << " \"" << c.title.toStdString() << "\" \""
              << c.text.toStdString() << '"';
}

}  // namespace guitest
