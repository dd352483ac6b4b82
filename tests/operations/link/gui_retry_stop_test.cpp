// Stop pressed while a link waits for its next try: the run ends at once, without that try, for
// one download at a time and for downloads fetched ahead alike. The server answers 503 with
// Retry-After: 60, so a pause that Stop did not end would outlast the test's wait many times.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/link/link_prefetch.h"
#include "shell/gui_support.h"
#include "shell/main_window.h"
#include "support/sheet_workbook.h"

using tabrova::gui::MainWindow;

namespace {

namespace fs = std::filesystem;
using guitest::expected;
using guitest::LogLine;

const bool kQtEnvironment = (guitest::install_qt_environment(), true);
const QString kSep(55, QLatin1Char('='));

QString q(const std::string& s) { return QString::fromStdString(s); }

// The visible widget of that object name (a form rebuilt for another mode leaves its old widgets
// hidden until they are deleted).
template <class W>
W* shown(QWidget* window, const QString& name) {
    for (W* w : window->findChildren<W*>(name)) {
        if (!w->isHidden()) return w;
    }
    return nullptr;
}

class GuiRetryStop : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kQtEnvironment);
        old_window_ = excel_handler::link::download_window();
        excel_handler::link::set_download_window(GetParam());
        server.on("/busy", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_header("Retry-After", "60");
            res.set_content("busy", "text/plain");
        });
    }
    void TearDown() override { excel_handler::link::set_download_window(old_window_); }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    std::shared_ptr<guitest::FakeDialogs> dialogs = std::make_shared<guitest::FakeDialogs>();

private:
    int old_window_ = 0;
};

TEST_P(GuiRetryStop, StopDuringTheRetryPauseEndsTheRunAtOnce) {
    const fs::path book = dir / "links.xlsx";
    testsupport::write_rows_workbook(book, {{"a", server.url("/alpha.png")}, {"b", server.url("/busy")},
                                            {"c", server.url("/blue.png")}});
    MainWindow window(tabrova::default_operations(), dialogs);
    dialogs->file_answers.push_back({q(book.string())});
    shown<QPushButton>(&window, "addBtn")->click();
    auto* output_dir = shown<QLineEdit>(&window, "output_dir");
    auto* retries = shown<QSpinBox>(&window, "retries");
    ASSERT_NE(output_dir, nullptr);
    ASSERT_NE(retries, nullptr);
    output_dir->setText(q((dir / "out").string()));
    retries->setValue(2);
    guitest::click(window, "clearLogBtn");
    auto* start = shown<QPushButton>(&window, "startBtn");
    start->click();

    // Row 2 is in hand and its 503 has gone out: the link now waits a minute for its next try.
    const QString row2 = q("  下载: [S] 行2 - " + server.url("/busy") + "...");
    ASSERT_TRUE(guitest::wait_until([&] {
        if (server.answer_count("/busy") != 1) return false;
        for (const LogLine& l : guitest::log_lines(guitest::log_view(window))) {
            if (l.text == row2) return true;
        }
        return false;
    }));
    EXPECT_EQ(start->text(), QStringLiteral("停止"));
    start->click();
    // Well within the minute.
    ASSERT_TRUE(guitest::wait_until([&] { return !guitest::running(window); }, 30000));
    guitest::flush_deferred_deletes();

    EXPECT_EQ(server.request_count("/busy"), 1u);
    EXPECT_EQ(guitest::log_lines(guitest::log_view(window)),
              (std::vector<LogLine>{expected(kSep), expected("开始处理 - 链接转图片导出"), expected("文件数: 1"),
                                    expected(""), expected(">>> 处理文件 [1/1]: links.xlsx"),
                                    expected(q("  下载: [S] 行1 - " + server.url("/alpha.png") + "...")),
                                    expected(row2),
                                    expected("  [成功] S 行1: a.png", "success"),
                                    expected("[提示] 用户已停止处理", "warn"), expected(""),
                                    expected("处理已停止!  成功: 1,  失败: 0", "complete"), expected(kSep)}));
    EXPECT_EQ(linktest::names_in(dir / "out"), std::vector<std::string>{"a.png"});
    EXPECT_EQ(start->text(), QStringLiteral("开始执行"));
}

// One download at a time, and sixteen fetched ahead.
INSTANTIATE_TEST_SUITE_P(Windows, GuiRetryStop, ::testing::Values(1, 16),
                         [](const auto& info) { return "window_" + std::to_string(info.param); });

}  // namespace
