// The list of what failed in a run, as a CSV file that Excel opens with the Chinese intact:
// UTF-8 with a byte order mark, one line per failed item, so that the failed rows can be fixed
// and run again.
#pragma once

#include <string>
#include <vector>

#include "core/batch_runner.h"

namespace tabrova {

// The header line's columns.
inline constexpr const char* FAILURES_CSV_HEADER = "工作簿,工作表,行,链接或图片文件,原因";

// The whole file: BOM, header, then workbook path, sheet, row (empty when none), link or picture
// file, reason for each failure; CRLF line ends; a field holding a comma, a double quote or a
// line break is put in double quotes with its quotes doubled. A text field beginning with =, +,
// -, @, a tab or a carriage return gets a ' in front, so that a spreadsheet program shows it as
// text and never runs it as a formula.
std::string failures_csv(const std::vector<FailureRecord>& failures);

// Writes failures_csv(failures) to `path` (UTF-8), replacing a file there. Throws
// std::runtime_error with the user's message ("无法写入失败清单: {path}: {reason}") on failure.
void write_failures_csv(const std::string& path, const std::vector<FailureRecord>& failures);

}  // namespace tabrova
