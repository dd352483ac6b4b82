/*
 * Shows Qt's modal message boxes and file pickers, each call blocking until the user closes the
 * dialog; picked paths are passed back as Qt gives them, and a question's answer is reduced to a
 * bool.
 */
#include "shell/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tabrova::gui {

// Qt's file dialogs give paths with "/" on Windows too; the window turns them into the system's
// separators where it takes them (MainWindow::_add_paths, _browse).

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QStringList QtDialogs::open_file_names(QWidget* parent, const QString& caption,
                                       const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString QtDialogs::existing_directory(QWidget* parent, const QString& caption) {
    // No start folder is passed, so Qt chooses where the picker opens.
    return QFileDialog::getExistingDirectory(parent, caption);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    // No is the default button, so pressing Enter straight away declines; any result other than
    // Yes gives false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString QtDialogs::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    // No options are passed, so Qt's own prompt before overwriting an existing file stays on.
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

}  // namespace tabrova::gui
