// The failures list read back as a spreadsheet program reads it: a small RFC 4180 reader (quoted
// fields, doubled quotes, line breaks inside quotes, CRLF rows) over the file as written, whole
// rows compared. A text that begins like a formula (=, +, -, @, a tab, a carriage return) comes
// back with a ' in front, in every text column; any other text comes back as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failures_csv.h"
#include "support/test_support.h"

namespace {

using tabrova::FailureRecord;
using Row = std::vector<std::string>;

// The rows of CSV text (after a UTF-8 byte order mark) by RFC 4180: fields separated by commas,
// rows by CRLF; a field in double quotes may hold commas, CR, LF and "" for one quote. Text that
// breaks the rules (a quote inside an unquoted field, text after a closing quote, an unclosed
// quote, a bare LF between rows) fails the test.
std::vector<Row> read_csv(std::string text) {
    const std::string bom = "\xEF\xBB\xBF";
    if (text.rfind(bom, 0) == 0) text.erase(0, bom.size());
    std::vector<Row> rows;
    Row row;
    std::string field;
    std::size_t i = 0;
    const auto end_field = [&] {
        row.push_back(field);
        field.clear();
    };
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unclosed quote";
                    return rows;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\r') {
                ADD_FAILURE() << "text after a closing quote at " << i;
                return rows;
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') {
                    ADD_FAILURE() << "a quote inside an unquoted field at " << i;
                    return rows;
                }
                field += text[i++];
            }
            if (i < text.size() && text[i] == '\n') {
                ADD_FAILURE() << "a bare line feed at " << i;
                return rows;
            }
        }
        if (i >= text.size()) {
            ADD_FAILURE() << "the last row has no CRLF";
            return rows;
        }
        if (text[i] == ',') {
            end_field();
            ++i;
            continue;
        }
        // CR: the row ends with CRLF.
        if (i + 1 >= text.size() || text[i + 1] != '\n') {
            ADD_FAILURE() << "a CR without LF at " << i;
            return rows;
        }
        end_field();
        rows.push_back(row);
        row.clear();
        i += 2;
    }
    return rows;
}

TEST(FailuresCsvReader, ReadsQuotesCommasAndLineBreaks) {
    EXPECT_EQ(read_csv("\xEF\xBB\xBF" "a,\"b,\"\"c\"\"\",,\"d\r\ne\"\r\n1,2,3,4\r\n"),
              (std::vector<Row>{{"a", "b,\"c\"", "", "d\r\ne"}, {"1", "2", "3", "4"}}));
}

const Row kHeader = {"工作簿", "工作表", "行", "链接或图片文件", "原因"};

TEST(FailuresCsvTest, TextsThatBeginLikeAFormulaComeBackWithAQuoteInFront) {
    struct Case {
        std::string text;     // as the failure holds it
        std::string read;     // as the cell reads back
    };
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x/\",\"点我\")", "'=HYPERLINK(\"http://x/\",\"点我\")"},
        {"+86 138", "'+86 138"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
        {"\t=1+1", "'\t=1+1"},
        {"\r=1+1", "'\r=1+1"},
        {"=a,b", "'=a,b"},
        // Only the first character counts; a ' already in front is not doubled.
        {"a=1+1", "a=1+1"},
        {"图-1.png", "图-1.png"},
        {"'=1", "'=1"},
        {"http://x/a.png?q=-1", "http://x/a.png?q=-1"},
        {"", ""},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text in each of the four text columns in turn; the other columns hold plain text.
        const std::vector<FailureRecord> failures = {
            {c.text, {"S", 2, "a.png", "下载失败"}},
            {"/d/b.xlsx", {c.text, 3, "b.png", "下载失败"}},
            {"/d/b.xlsx", {"S", 4, c.text, "下载失败"}},
            {"/d/b.xlsx", {"S", 5, "c.png", c.text}},
        };
        const auto file = dir / "失败清单.csv";
        tabrova::write_failures_csv(file.string(), failures);
        EXPECT_EQ(read_csv(testsupport::read_file(file)),
                  (std::vector<Row>{kHeader,
                                    {c.read, "S", "2", "a.png", "下载失败"},
                                    {"/d/b.xlsx", c.read, "3", "b.png", "下载失败"},
                                    {"/d/b.xlsx", "S", "4", c.read, "下载失败"},
                                    {"/d/b.xlsx", "S", "5", "c.png", c.read}}));
    }
}

// A failure of a whole workbook has no sheet, row or item: its empty cells stay empty.
TEST(FailuresCsvTest, AWholeWorkbookFailureKeepsItsEmptyCells) {
    testsupport::TempDir dir;
    const auto file = dir / "f.csv";
    tabrova::write_failures_csv(file.string(), {{"-订单.xlsx", {"", 0, "", "无法读取工作簿"}}});
    EXPECT_EQ(read_csv(testsupport::read_file(file)),
              (std::vector<Row>{kHeader, {"'-订单.xlsx", "", "", "", "无法读取工作簿"}}));
}

}  // namespace
