// "记住设置": off at first, nothing written while off; while on, each mode's form values and the
// window's size and place survive a restart; a damaged or foreign settings file gives the defaults.
// The settings file of this test binary is its own (gui_support's environment points QSettings
// into a temporary folder).
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>

#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "shell/main_window.h"

using tabrova::gui::MainWindow;

namespace {

using guitest::find;

const bool kQtEnvironment = (guitest::install_qt_environment(), true);

class RememberTest : public ::testing::Test {
protected:
    void SetUp() override {
        remove_store();
        open_window();
    }
    void TearDown() override {
        window.reset();
        remove_store();
    }
    static void remove_store() {
        QFile::remove(guitest::settings_file());
        QDir(QFileInfo(guitest::settings_file()).path()).removeRecursively();
    }
    // A start of the program: the window of the last start is closed first.
    void open_window() {
        if (window) window->close();
        window.reset();
        window = std::make_unique<MainWindow>(tabrova::Operations{}, std::make_shared<guitest::FakeDialogs>());
    }
    QCheckBox* remember_box() const { return find<QCheckBox>(*window, "rememberSettings"); }
    QString text(const QString& key) const { return guitest::field(*window, key)->text(); }
    // Fills the forms of two modes (leaving each by a mode change) and places the window.
    void fill_forms() {
        guitest::set_field(*window, "url_col", "D");
        guitest::set_field(*window, "output_dir", QStringLiteral("/数据/导出 图片"));
        find<QComboBox>(*window, "format")->setCurrentText("jpg");
        guitest::choose_mode(*window, tabrova::Mode::local_insert);
        guitest::set_field(*window, "image_dir", QStringLiteral("/数据/图片"));
        guitest::set_field(*window, "width", "150");
        find<QCheckBox>(*window, "keep_aspect")->click();
        find<QComboBox>(*window, "match")->setCurrentText(QStringLiteral("按名称匹配"));
        window->resize(1000, 700);
        window->move(30, 40);
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(RememberTest, OffAtFirstAndNothingIsWrittenWhileOff) {
    ASSERT_NE(remember_box(), nullptr);
    EXPECT_EQ(remember_box()->text(), QStringLiteral("记住设置"));
    EXPECT_FALSE(remember_box()->isChecked());
    fill_forms();
    open_window();
    EXPECT_FALSE(QFileInfo::exists(guitest::settings_file()));
    EXPECT_FALSE(remember_box()->isChecked());
    EXPECT_EQ(text("url_col"), QStringLiteral("B"));
    EXPECT_EQ(text("output_dir"), QString());
    EXPECT_EQ(window->size(), tabrova::gui::APP_DEFAULT_SIZE);
}

TEST_F(RememberTest, WhileOnEachFormAndTheWindowSurviveARestart) {
    remember_box()->click();
    EXPECT_TRUE(QFileInfo::exists(guitest::settings_file()));
    fill_forms();
    open_window();

    EXPECT_TRUE(remember_box()->isChecked());
    EXPECT_EQ(guitest::checked_mode(*window), tabrova::Mode::link_export);  // the mode is not kept: every start shows the first
    EXPECT_EQ(text("url_col"), QStringLiteral("D"));
    EXPECT_EQ(text("naming_col"), QStringLiteral("A"));
    EXPECT_EQ(text("output_dir"), QStringLiteral("/数据/导出 图片"));
    EXPECT_EQ(find<QComboBox>(*window, "format")->currentText(), QStringLiteral("jpg"));
    guitest::choose_mode(*window, tabrova::Mode::local_insert);
    EXPECT_EQ(text("image_dir"), QStringLiteral("/数据/图片"));
    EXPECT_EQ(text("width"), QStringLiteral("150"));
    EXPECT_EQ(text("height"), QStringLiteral("80"));
    EXPECT_TRUE(find<QCheckBox>(*window, "keep_aspect")->isChecked());
    EXPECT_FALSE(find<QCheckBox>(*window, "compress")->isChecked());
    // Matched by name again, the key column's field named for it.
    EXPECT_EQ(find<QComboBox>(*window, "match")->currentText(), QStringLiteral("按名称匹配"));
    EXPECT_EQ(find<QLabel>(*window, "seq_col_label")->text(), QStringLiteral("名称所在列:"));
    // A mode never filled in shows its defaults.
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    EXPECT_EQ(text("url_col"), QStringLiteral("B"));
    EXPECT_EQ(text("width"), QStringLiteral("100"));
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_EQ(window->pos(), QPoint(30, 40));

    // While on, leaving a form and coming back keeps what was typed.
    guitest::set_field(*window, "insert_col", "C");
    guitest::choose_mode(*window, tabrova::Mode::image_export);
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    EXPECT_EQ(text("insert_col"), QStringLiteral("C"));
}

// The log's height under its splitter, as the user dragged it, comes back with the window; without
// 记住设置 every start gives the log its first height.
TEST_F(RememberTest, TheLogSplittersPlaceSurvivesARestartWhileOn) {
    const auto shown_log_height = [this] {
        window->show();
        guitest::wait_until([&] { return window->isVisible(); });
        guitest::flush_deferred_deletes();  // the first place of the splitter
        return find<QSplitter>(*window, "logSplitter")->sizes().at(1);
    };
    const int first = shown_log_height();
    window->resize(1000, 700);
    guitest::flush_deferred_deletes();
    guitest::drag_splitter_handle(*find<QSplitter>(*window, "logSplitter"), 1, -150);
    const int dragged = find<QSplitter>(*window, "logSplitter")->sizes().at(1);
    ASSERT_GE(dragged, first + 140);
    open_window();
    EXPECT_EQ(shown_log_height(), first);  // off: not kept

    remember_box()->click();
    window->resize(1000, 700);
    guitest::flush_deferred_deletes();
    guitest::drag_splitter_handle(*find<QSplitter>(*window, "logSplitter"), 1, -150);
    const int kept = find<QSplitter>(*window, "logSplitter")->sizes().at(1);
    open_window();
    EXPECT_EQ(shown_log_height(), kept);
}

// The 高级 part: Referer and User-Agent are kept; the cookie, the headers and the proxy (which may
// hold a password) never reach the file, though the form keeps them while the program runs.
TEST_F(RememberTest, SecretsOfTheAdvancedPartAreNeverWrittenDown) {
    remember_box()->click();
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    guitest::set_field(*window, "referer", "auto");
    guitest::set_field(*window, "user_agent", "Tester/1");
    guitest::set_field(*window, "cookie", "sid=COOKIE-SECRET");
    guitest::set_field(*window, "proxy", "http://user:PROXY-SECRET@127.0.0.1:3128");
    auto* headers = find<QPlainTextEdit>(*window, "headers");
    ASSERT_NE(headers, nullptr);
    headers->setPlainText("X-Key: HEADER-SECRET\nX-Two: 2");
    guitest::choose_mode(*window, tabrova::Mode::image_export);
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    EXPECT_EQ(text("cookie"), QStringLiteral("sid=COOKIE-SECRET"));  // kept while the program runs
    EXPECT_EQ(find<QPlainTextEdit>(*window, "headers")->toPlainText(), QStringLiteral("X-Key: HEADER-SECRET\nX-Two: 2"));
    open_window();

    QFile file(guitest::settings_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray ini = file.readAll();
    for (const char* secret : {"COOKIE-SECRET", "HEADER-SECRET", "PROXY-SECRET", "cookie", "headers", "proxy"}) {
        EXPECT_FALSE(ini.contains(secret)) << secret;
    }
    guitest::choose_mode(*window, tabrova::Mode::link_insert);
    EXPECT_EQ(text("referer"), QStringLiteral("auto"));
    EXPECT_EQ(text("user_agent"), QStringLiteral("Tester/1"));
    EXPECT_EQ(text("cookie"), QString());
    EXPECT_EQ(text("proxy"), QString());
    EXPECT_EQ(find<QPlainTextEdit>(*window, "headers")->toPlainText(), QString());
}

TEST_F(RememberTest, TurningItOffRemovesWhatWasStored) {
    remember_box()->click();
    fill_forms();
    open_window();
    ASSERT_TRUE(remember_box()->isChecked());
    remember_box()->click();
    EXPECT_FALSE(QFileInfo::exists(guitest::settings_file()));
    guitest::set_field(*window, "url_col", "E");
    open_window();
    EXPECT_FALSE(QFileInfo::exists(guitest::settings_file()));
    EXPECT_FALSE(remember_box()->isChecked());
    EXPECT_EQ(text("url_col"), QStringLiteral("B"));
    EXPECT_EQ(window->size(), tabrova::gui::APP_DEFAULT_SIZE);
}

TEST_F(RememberTest, ADamagedOrForeignFileGivesTheDefaults) {
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    static constexpr char garbage[] = "\x01\x02\xff\xfe\x00garbage\n=\n";  // with its NUL inside
    const std::vector<Case> cases{
        {"bytes that are no INI file", QByteArray(garbage, int(sizeof garbage) - 1)},
        {"a group left open", "remember=true\n[link-export\nurl_col=Z\n"},
        {"no marker: not ours", "[link-export]\nurl_col=Z\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        QDir().mkpath(QFileInfo(guitest::settings_file()).path());
        QFile file(guitest::settings_file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        open_window();
        EXPECT_FALSE(remember_box()->isChecked());
        EXPECT_EQ(text("url_col"), QStringLiteral("B"));
        EXPECT_EQ(window->size(), tabrova::gui::APP_DEFAULT_SIZE);
        window.reset();
        // Left as it was: it is not ours to change while remembering is off.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.bytes);
        file.close();
    }
}

TEST_F(RememberTest, ValuesAFieldCannotTakeAreLeftOut) {
    window.reset();
    QDir().mkpath(QFileInfo(guitest::settings_file()).path());
    QFile file(guitest::settings_file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("remember=true\n"
               "[window]\nx=10\ny=20\nwidth=-5\nheight=abc\n"
               "[link-export]\nurl_col=F\nformat=gif\nno_such_field=1\n"
               "[local-insert]\ncompress=yes\nkeep_aspect=1\n");
    file.close();
    open_window();
    EXPECT_TRUE(remember_box()->isChecked());
    EXPECT_EQ(text("url_col"), QStringLiteral("F"));
    EXPECT_EQ(find<QComboBox>(*window, "format")->currentText(), QStringLiteral("png"));
    EXPECT_EQ(window->size(), tabrova::gui::APP_DEFAULT_SIZE);
    guitest::choose_mode(*window, tabrova::Mode::local_insert);
    EXPECT_FALSE(find<QCheckBox>(*window, "compress")->isChecked());
    EXPECT_TRUE(find<QCheckBox>(*window, "keep_aspect")->isChecked());
}

}  // namespace
