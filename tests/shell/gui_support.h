// Helpers of the widget tests: a recording stand-in for the dialogs (the system's opener too), the
// log read back line by line with its colour and weight, the window's state read off its widgets
// (the run off the Start button, the mode off its radios, the form's inputs and the listed
// workbooks), a splitter's handle dragged as the mouse drags it, and waiting on the event loop.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/modes.h"
#include "shell/dialogs.h"

class QAbstractItemModel;
class QLineEdit;
class QSplitter;
class QTextEdit;

namespace guitest {

struct DialogCall {
    // "information", "warning", "critical" (a summary box of that kind too), "open_files",
    // "directory", "question", "save_file", "open" (the system's opener; the path as title)
    QString kind;
    QString title;
    QString text;  // message text; the filter for "open_files"
    bool operator==(const DialogCall& o) const {
        return kind == o.kind && title == o.title && text == o.text;
    }
};

// Records every call and answers the pickers from queues (empty answer = cancelled).
class FakeDialogs : public tabrova::gui::Dialogs {
public:
    std::vector<DialogCall> calls;
    std::vector<QStringList> file_answers;
    std::vector<QString> directory_answers;
    std::vector<bool> question_answers;      // no answer left = "no"
    std::vector<QString> save_file_answers;  // empty answer = cancelled
    // The actions offered by each summary box, in order; the answers: the index of the action
    // clicked (none left = OK).
    std::vector<QStringList> summary_actions;
    std::vector<int> summary_answers;
    bool open_answer = true;  // whether the system's opener started a program

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    QStringList open_file_names(QWidget*, const QString& caption, const QString& dir,
                                const QString& filter) override;
    QString existing_directory(QWidget*, const QString& caption) override;
    bool question(QWidget*, const QString& title, const QString& text) override;
    QString save_file_name(QWidget*, const QString& caption, const QString& dir,
                           const QString& filter) override;
    int summary(QWidget*, Box kind, const QString& title, const QString& text, const QStringList& actions) override;
    bool open_path(const QString& path) override;

    // Only the message boxes, in order.
    std::vector<DialogCall> boxes() const;
};

// One line of the log as the user sees it.
struct LogLine {
    QString text;
    QString color;  // "#rrggbb"; empty for an empty line
    bool bold = false;
    bool operator==(const LogLine& o) const {
        return text == o.text && color == o.color && bold == o.bold;
    }
};

// A path as the window shows it to its user: with the system's separators (a backslash on Windows).
inline QString shown_path(const QString& path) { return QDir::toNativeSeparators(path); }

// The line as the tag of it should show it (an empty line has no colour or weight to show).
LogLine expected(const QString& text, const QString& tag = QStringLiteral("info"));

// Every line of the log; each line must be of one format throughout, else its color is "mixed".
std::vector<LogLine> log_lines(const QTextEdit* log);

// Runs the event loop until `done` holds or a generous guard expires; returns `done()`.
bool wait_until(const std::function<bool()>& done, int guard_ms = 30000);

// Registers the gtest environment that makes the QApplication of a test binary.
void install_qt_environment();

// Deletes the widgets scheduled with deleteLater.
void flush_deferred_deletes();

// ---- the window's widgets, found by object name ----

// The widget of `name` under `root`; a missing one (or one of another class) fails the test and
// gives null.
template <class T = QWidget>
T* find(const QWidget& root, const QString& name) {
    T* w = root.findChild<T*>(name);
    if (w == nullptr) ADD_FAILURE() << "no " << T::staticMetaObject.className() << " named " << name.toStdString();
    return w;
}

// Drags the handle `index` of the splitter by `dy` pixels (up when negative), as the mouse does.
void drag_splitter_handle(QSplitter& splitter, int index, int dy);
// Clicks the button of `name` (its clicked signal, as a mouse click gives it).
void click(const QWidget& root, const QString& name);
// The radio of `mode`, clicked; the form it builds is on show afterwards.
void choose_mode(const QWidget& root, tabrova::Mode mode);
// The mode's command, for the traces of the tests: "link-export".
std::string mode_name(tabrova::Mode mode);
// The inputs of the form on show by key, and its "浏览" buttons by "<key>_browse_btn": the
// widgets of the form named by a field key.
std::map<QString, QWidget*> form_widgets(const QWidget& root);
// The line edit of a field of the form on show (of a spin box: the line edit typed into); null
// (and a failure) when it has none.
QLineEdit* field(const QWidget& root, const QString& key);
void set_field(const QWidget& root, const QString& key, const QString& text);
// The mode whose radio is checked.
tabrova::Mode checked_mode(const QWidget& root);
// A run goes on: the Start button reads "停止" (or "正在停止..." once asked to stop).
bool running(const QWidget& root);
// Runs the event loop until no run goes on (see running) or a generous guard expires.
bool wait_idle(const QWidget& root, int guard_ms = 30000);
// The log, and the list of workbooks with its texts and tooltips.
QTextEdit* log_view(const QWidget& root);
QAbstractItemModel* file_model(const QWidget& root);
// The paths of the listed workbooks, in list order: the tooltips of the list's rows.
std::vector<QString> listed_files(const QWidget& root);

// The file that "记住设置" writes in the tests: in a folder of the test binary's own, never the
// user's (the environment below points QSettings there).
QString settings_file();

std::ostream& operator<<(std::ostream& os, const LogLine& l);
std::ostream& operator<<(std::ostream& os, const DialogCall& c);

}  // namespace guitest
