// The failures list of a run as CSV (see failures_csv.h).
#include "shell/core/failures_csv.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "xlsx/paths.h"

namespace tabrova {

namespace {

// Quotes a field only when a comma, a quote or a line break in it would split the record, and
// doubles its inner quotes: a"b,c becomes "a""b,c".
void append_field(std::string& out, const std::string& field) {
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
    // The UTF-8 byte order mark lets Excel recognise the encoding when it opens the file.
    std::string out = "\xEF\xBB\xBF";
    out += FAILURES_CSV_HEADER;
    out += "\r\n";
    for (const FailureRecord& f : failures) {
        append_field(out, f.workbook);
        out += ',';
        append_field(out, f.item.sheet);
        out += ',';
        // A row of 0 or less leaves the field empty, but its comma still follows, so later columns
        // stay in place.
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
    // Binary mode keeps the "\r\n" pairs from becoming "\r\r\n" on Windows.
    std::ofstream out(xlsx::long_path(xlsx::path_from_utf8(path)), std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the stream state.
    if (out) out.close();
    if (!out) {
        const std::error_code ec(errno, std::generic_category());
        throw std::runtime_error("无法写入失败清单: " + path + ": " + xlsx::system_error_text(ec));
    }
}

}  // namespace tabrova
