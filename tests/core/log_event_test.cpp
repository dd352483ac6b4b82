// Log events as the operations make them (text and tag together), the names of the tags, and
// the one style table the window and the terminal read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "operations/common/log_event.h"
#include "core/log_style.h"

namespace {

using excel_handler::LogEvent;
using excel_handler::LogTag;

TEST(LogEvent, ResultMessagesCarryTheirMarkerAndItsTag) {
    const struct {
        std::function<LogEvent(std::string_view)> make;
        std::string text;
        LogEvent want;
    } cases[] = {
        {LogEvent::success, "Sheet1 行2: a.png", {"[成功] Sheet1 行2: a.png", LogTag::success}},
        {LogEvent::fail, "Sheet1 行3: 下载失败", {"[失败] Sheet1 行3: 下载失败", LogTag::fail}},
        {LogEvent::warning, "图片文件夹中没有找到图片文件", {"[警告] 图片文件夹中没有找到图片文件", LogTag::warn}},
        {LogEvent::notice, "Sheet1: 当前工作表中无图片，已跳过",
         {"[提示] Sheet1: 当前工作表中无图片，已跳过", LogTag::warn}},
        {LogEvent::complete, "文件已保存: out.xlsx", {"[完成] 文件已保存: out.xlsx", LogTag::complete}},
        {LogEvent::error, "图片文件夹不存在: /p", {"[错误] 图片文件夹不存在: /p", LogTag::info}},
        {LogEvent::success, "", {"[成功] ", LogTag::success}},
        // A name or an error that itself holds a marker: the whole line is tagged as the log has
        // always tagged it, the first marker by precedence deciding.
        {LogEvent::fail, "S 行2: 下载失败 - http://h/[成功].png",
         {"[失败] S 行2: 下载失败 - http://h/[成功].png", LogTag::success}},
        {LogEvent::warning, "序号 1 重复: [失败]1.png 和 1.jpg", {"[警告] 序号 1 重复: [失败]1.png 和 1.jpg", LogTag::fail}},
        {LogEvent::error, "图片文件夹不存在: /[完成]", {"[错误] 图片文件夹不存在: /[完成]", LogTag::complete}},
        {LogEvent::success, "S 行2: [失败].png", {"[成功] S 行2: [失败].png", LogTag::success}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.make(c.text), c.want) << c.text;
    }
}

TEST(LogEvent, TextAloneIsTaggedByItsMarker) {
    EXPECT_EQ(LogEvent("[提示] 已跳过").tag, LogTag::warn);
    EXPECT_EQ(LogEvent(std::string("[完成] 已保存")).tag, LogTag::complete);
    EXPECT_EQ(LogEvent("普通").tag, LogTag::info);
    // Given with a tag, the text is not searched.
    EXPECT_EQ(LogEvent("  [错误] a.xlsx: 损坏", LogTag::fail).tag, LogTag::fail);
    EXPECT_EQ(LogEvent("[成功] 其实是进度", LogTag::info).tag, LogTag::info);
}

TEST(LogEvent, TagNamesBothWays) {
    const struct {
        LogTag tag;
        std::string_view name;
    } names[] = {{LogTag::info, "info"},
                 {LogTag::success, "success"},
                 {LogTag::fail, "fail"},
                 {LogTag::warn, "warn"},
                 {LogTag::complete, "complete"}};
    for (const auto& n : names) {
        EXPECT_EQ(excel_handler::tag_name(n.tag), n.name);
        EXPECT_EQ(excel_handler::tag_of_name(n.name), n.tag) << n.name;
    }
    for (std::string_view other : {"", "Complete", "error", "custom", "warn "}) {
        EXPECT_EQ(excel_handler::tag_of_name(other), LogTag::info) << other;
    }
}

TEST(LogStyle, TerminalSequencesOfEachTag) {
    const struct {
        LogTag tag;
        std::string start;
    } cases[] = {{LogTag::info, ""},
                 {LogTag::success, "\x1b[32m"},
                 {LogTag::fail, "\x1b[31m"},
                 {LogTag::warn, "\x1b[33m"},
                 {LogTag::complete, "\x1b[1;35m"}};
    for (const auto& c : cases) {
        EXPECT_EQ(tabrova::terminal_start(c.tag), c.start) << excel_handler::tag_name(c.tag);
    }
    EXPECT_EQ(tabrova::TERMINAL_RESET, "\x1b[0m");
}

}  // namespace
