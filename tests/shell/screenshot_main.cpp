// Renders the main window at its default size after a sample run and saves it as a PNG file; with
// "local-insert", the form of local picture insertion filled in, its placement box open.
// Usage: tabrova_screenshot OUTPUT.png [local-insert]
// (scripts/screenshot.sh runs it under a virtual X server)
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>

#include "gui_support.h"
#include "shell/main_window.h"

using tabrova::gui::MainWindow;

using excel_handler::OperationResult;
using excel_handler::ProgressCallback;

namespace {

// The form of local picture insertion with a workbook in the list, its folders filled in and the
// list of 图片放置方式 open; the screen under the window is saved, so that the list shows too.
int form_shot(MainWindow& window, const char* out) {
    window.findChild<QPushButton*>(QStringLiteral("addBtn"))->click();
    guitest::choose_mode(window, tabrova::Mode::local_insert);
    window.findChild<QLineEdit*>(QStringLiteral("image_dir"))->setText(QStringLiteral("D:/商品图片"));
    window.findChild<QLineEdit*>(QStringLiteral("save_path"))->setText(QStringLiteral("D:/已插入图片"));
    auto* box = window.findChild<QComboBox*>(QStringLiteral("placement"));
    if (box == nullptr) {
        std::fprintf(stderr, "the form has no placement box\n");
        return 1;
    }
    box->setCurrentIndex(box->findText(QStringLiteral("嵌入单元格（Excel）")));
    guitest::wait_until([] { return false; }, 300);
    box->showPopup();
    guitest::wait_until([] { return false; }, 300);
    const QRect frame = window.frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!shot.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: tabrova_screenshot OUTPUT.png [local-insert]\n");
        return 2;
    }

    // Sample operations: the window and the worker are real, the work is made up.
    tabrova::Operations ops;
    ops.export_link_images = [](const std::string& path, const excel_handler::LinkExportParams&,
                                const ProgressCallback& cb) -> OperationResult {
        const std::string name = tabrova::display_file_name(path);
        if (name == "供应商名录.xlsx") {
            cb({"正在下载 第2行", excel_handler::LogTag::info});
            return {.success = 1,
                    .fail = 1,
                    .messages = {"[成功] 第2行 -> 华东供应商.png", "[失败] 第3行: 下载失败或内容不是图片",
                                 "[完成] 共导出 1 张图片"}};
        }
        cb({"正在下载 第2行", excel_handler::LogTag::info});
        cb({"正在下载 第3行", excel_handler::LogTag::info});
        return {.success = 2,
                .fail = 0,
                .messages = {"[成功] 第2行 -> SKU-1001.png", "[成功] 第3行 -> SKU-1002.png",
                             "[提示] 第4行 不是链接，已跳过", "[完成] 共导出 2 张图片"}};
    };

    QTemporaryDir dir;
    QStringList books;
    for (const char* name : {"商品清单2024.xlsx", "供应商名录.xlsx", "门店陈列.xlsx"}) {
        const QString path = QDir(dir.path()).filePath(QString::fromUtf8(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        books << path;
    }

    // The settings of this window are its own: a user's remembered values must not show.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    auto dialogs = std::make_shared<guitest::FakeDialogs>();
    dialogs->file_answers.push_back(books);
    MainWindow window(ops, dialogs);
    window.show();
    window.resize(tabrova::gui::APP_DEFAULT_SIZE);
    if (argc > 2 && std::strcmp(argv[2], "local-insert") == 0) {
        return form_shot(window, argv[1]);
    }
    window.findChild<QPushButton*>(QStringLiteral("addBtn"))->click();
    // The output folder exists (beside the sample workbooks), so that 打开输出文件夹 shows after the run.
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("D:/图片导出"));
    window.findChild<QLineEdit*>(QStringLiteral("output_dir"))->setText(QStringLiteral("D:/图片导出"));
    window.findChild<QPushButton*>(QStringLiteral("startBtn"))->click();
    if (!guitest::wait_until([&] { return !guitest::running(window); })) {
        std::fprintf(stderr, "the sample run did not finish\n");
        return 1;
    }
    guitest::wait_until([] { return false; }, 300);  // let the last repaint happen

    const QPixmap shot = window.grab();
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
