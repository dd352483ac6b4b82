/*
 * Puts the window's requests to the user through Qt's ready-made message boxes and file pickers,
 * and hands paths to the desktop to open. No state is kept between calls: the arguments go
 * straight to Qt and the user's answer comes back as a plain value. Only the box shown at the end
 * of a run is put together by hand, since its extra buttons vary with what the run wrote.
 */
#include "shell/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <vector>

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
    return QFileDialog::getExistingDirectory(parent, caption);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    // No is the default button, so Enter declines, and any result other than Yes counts as false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString QtDialogs::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

int QtDialogs::summary(QWidget* parent, Box kind, const QString& title, const QString& text,
                       const QStringList& actions) {
    const QMessageBox::Icon icon = kind == Box::information ? QMessageBox::Information
                                   : kind == Box::warning   ? QMessageBox::Warning
                                                            : QMessageBox::Critical;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    std::vector<QAbstractButton*> buttons;
    // Pushed in the order of `actions`, so a button's place in the vector is the index returned.
    for (const QString& action : actions) buttons.push_back(box.addButton(action, QMessageBox::ActionRole));
    // Enter then dismisses the box without opening anything.
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // The box owns its buttons, so the pointers are compared while it still exists. With two
    // actions, a click on the second gives 1; OK matches neither and gives -1.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return -1;
}

// fromLocalFile keeps a drive letter from being read as a URL scheme, and a "#" in a name from
// starting a fragment.
bool QtDialogs::open_path(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

}  // namespace tabrova::gui
