// Message boxes and file/folder pickers of the main window, behind one small interface so that
// the window can be driven without modal dialogs (tests install a recording implementation).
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
};

}  // namespace tabrova::gui
