// Message boxes, file/folder pickers and the system's opener of files and folders, behind one small
// interface so that the window can be driven without modal dialogs or other programs (tests
// install a recording implementation).
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace tabrova::gui {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;

    // Several existing files; empty when cancelled.
    virtual QStringList open_file_names(QWidget* parent, const QString& caption,
                                        const QString& dir, const QString& filter) = 0;
    // One folder; empty when cancelled.
    virtual QString existing_directory(QWidget* parent, const QString& caption) = 0;
    // A yes/no question; true for yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // A file to write; empty when cancelled.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;

    enum class Box { information, warning, critical };
    // The box of the end of a run: a message box of `kind` with a button for each of `actions`
    // beside its OK button. The index of the action clicked; -1 for OK or a closed box.
    virtual int summary(QWidget* parent, Box kind, const QString& title, const QString& text,
                        const QStringList& actions) = 0;
    // Opens a file or folder with the program the system gives it; false when none could be
    // started.
    virtual bool open_path(const QString& path) = 0;
};

// QMessageBox and QFileDialog.
class QtDialogs : public Dialogs {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    int summary(QWidget* parent, Box kind, const QString& title, const QString& text,
                const QStringList& actions) override;
    bool open_path(const QString& path) override;
};

}  // namespace tabrova::gui
