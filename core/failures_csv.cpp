// The failures list of a run as CSV (see failures_csv.h).
#include "core/failures_csv.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "xlsx/paths.h"

namespace tabrova {

namespace {

// A text that Excel (and other spreadsheet programs) would take for a formula when the file is
// opened: one beginning with =, +, -, @, a tab or a carriage return. A link or a file name can
// begin so; such a cell is written with a ' in front, which shows it as the text it is.
bool read_as_formula(const std::string& field) {
    return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

void append_field(std::string& out, const std::string& text) {
    const std::string field = read_as_formula(text) ? "'" + text : text;
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string failures_csv(const std::vector<FailureRecord>& failures) {
    std::string out = "\xEF\xBB\xBF";
    out += FAILURES_CSV_HEADER;
    out += "\r\n";
    for (const FailureRecord& f : failures) {
        append_field(out, f.workbook);
        out += ',';
        append_field(out, f.item.sheet);
        out += ',';
        if (f.item.row > 0) out += std::to_string(f.item.row);
        out += ',';
        append_field(out, f.item.item);
        out += ',';
        append_field(out, f.item.reason);
        out += "\r\n";
    }
    return out;
}

void write_failures_csv(const std::string& path, const std::vector<FailureRecord>& failures) {
    const std::string bytes = failures_csv(failures);
    std::ofstream out(xlsx::long_path(xlsx::path_from_utf8(path)), std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
        const std::error_code ec(errno, std::generic_category());
        throw std::runtime_error("无法写入失败清单: " + path + ": " + xlsx::system_error_text(ec));
    }
}

}  // namespace tabrova
