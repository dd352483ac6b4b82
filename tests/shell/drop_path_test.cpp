// Drag and drop as the platform delivers it: the drag enter, drag move and drop events go to the
// window, and Qt finds the widget under the point that accepts drops (or none) and hands them to
// it, as for a drag from Explorer or a file manager. Workbooks dropped on the file list are added,
// a folder dropped on a folder field fills it; elsewhere nothing takes the drop.
#include <QButtonGroup>
#include <QCoreApplication>
#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_support.h"
#include "shell/main_window.h"
#include "support/test_support.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using guitest::expected;
using guitest::LogLine;

const bool kQtEnvironment = (guitest::install_qt_environment(), true);

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
QUrl file_url(const fs::path& p) { return QUrl::fromLocalFile(q(p)); }

// The visible widget of that object name (a form rebuilt for another mode leaves its old widgets
// hidden until they are deleted).
template <class W>
W* shown(QWidget* window, const QString& name) {
    for (W* w : window->findChildren<W*>(name)) {
        if (!w->isHidden()) return w;
    }
    return nullptr;
}

// A drag of `urls` over the middle of `target`, then its drop, delivered to the top-level window as
// Qt's platform layer delivers them: drag enter and drag move; the drop when the move was
// accepted, else a drag leave. True when the drop was accepted.
bool drop_on(QWidget* window, QWidget* target, const QList<QUrl>& urls) {
    QWindow* handle = window->windowHandle();
    EXPECT_NE(handle, nullptr);
    if (!handle) return false;
    // Where the user sees it: scrolled into view, when the part of the window it is in scrolls.
    for (QWidget* p = target->parentWidget(); p; p = p->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(p)) scroll->ensureWidgetVisible(target);
    }
    const QPoint at = target->mapTo(window, target->rect().center());
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &dropped);
    return dropped.isAccepted();
}

class DropPath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kQtEnvironment);
        window = std::make_unique<MainWindow>(tabrova::Operations{}, dialogs);
        window->resize(1100, 800);
        window->show();
        ASSERT_TRUE(guitest::wait_until([&] { return window->windowHandle() && window->isVisible(); }));
    }
    QString workbook(const std::string& name) {
        testsupport::write_file(dir / name, "x");
        return q(dir / name);
    }

    testsupport::TempDir dir;
    std::shared_ptr<guitest::FakeDialogs> dialogs = std::make_shared<guitest::FakeDialogs>();
    std::unique_ptr<MainWindow> window;
};

TEST_F(DropPath, WorkbooksDroppedOnTheFileListAreAdded) {
    const QString a = workbook("a.xlsx");
    const QString b = workbook("B.XLSX");
    workbook("notes.txt");
    auto* list = shown<QListView>(window.get(), "fileList");
    ASSERT_NE(list, nullptr);

    EXPECT_TRUE(drop_on(window.get(), list->viewport(),
                        {file_url(dir / "a.xlsx"), file_url(dir / "notes.txt"), file_url(dir / "B.XLSX")}));
    EXPECT_EQ(guitest::listed_files(*window), (std::vector<QString>{a, b}));
    EXPECT_EQ(shown<QLabel>(window.get(), "countLabel")->text(), QStringLiteral("共 2 个文件"));
    EXPECT_EQ(guitest::log_lines(guitest::log_view(*window)), (std::vector<LogLine>{expected("已添加 2 个文件")}));

    // Only other files: refused at the move, nothing added.
    guitest::click(*window, "clearLogBtn");
    EXPECT_FALSE(drop_on(window.get(), list->viewport(), {file_url(dir / "notes.txt")}));
    EXPECT_EQ(guitest::listed_files(*window).size(), 2u);
    EXPECT_TRUE(guitest::log_lines(guitest::log_view(*window)).empty());
}

TEST_F(DropPath, WorkbooksDroppedElsewhereAreNotTaken) {
    workbook("a.xlsx");
    for (const char* name : {"startBtn", "addBtn"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(drop_on(window.get(), shown<QPushButton>(window.get(), name), {file_url(dir / "a.xlsx")}));
    }
    EXPECT_TRUE(guitest::listed_files(*window).empty());
}

TEST_F(DropPath, AFolderDroppedOnAFolderFieldFillsIt) {
    fs::create_directories(dir / "图片");
    workbook("a.xlsx");
    guitest::choose_mode(*window, tabrova::Mode::local_insert);
    guitest::flush_deferred_deletes();
    auto* image_dir = shown<QLineEdit>(window.get(), "image_dir");
    auto* save_path = shown<QLineEdit>(window.get(), "save_path");
    ASSERT_NE(image_dir, nullptr);
    ASSERT_NE(save_path, nullptr);
    image_dir->setText("typed");

    EXPECT_TRUE(drop_on(window.get(), image_dir, {file_url(dir / "图片")}));
    EXPECT_EQ(image_dir->text(), q(dir / "图片"));
    EXPECT_TRUE(drop_on(window.get(), save_path, {file_url(dir.path())}));
    EXPECT_EQ(save_path->text(), q(dir.path()));

    // A file, or two folders, are refused and change nothing.
    EXPECT_FALSE(drop_on(window.get(), image_dir, {file_url(dir / "a.xlsx")}));
    EXPECT_FALSE(drop_on(window.get(), image_dir, {file_url(dir / "图片"), file_url(dir.path())}));
    EXPECT_EQ(image_dir->text(), q(dir / "图片"));

    // The export form's folder field too, after a rebuild.
    guitest::choose_mode(*window, tabrova::Mode::link_export);
    guitest::flush_deferred_deletes();
    auto* output_dir = shown<QLineEdit>(window.get(), "output_dir");
    ASSERT_NE(output_dir, nullptr);
    EXPECT_TRUE(drop_on(window.get(), output_dir, {file_url(dir / "图片")}));
    EXPECT_EQ(output_dir->text(), q(dir / "图片"));
}

}  // namespace
