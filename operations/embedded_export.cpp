// Embedded picture export: the pictures anchored in each worksheet, written to picture files named
// after a naming column or after their cell.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "operations/excel_handler.h"

namespace excel_handler {

namespace {

// The short name of our own workbook reader, shown when the package is read directly instead.
constexpr std::string_view READER_NAME = "tabrova";

// Takes a decoded character, not a byte. Zero-width space (U+200B) lies just outside the 0x2000 to
// 0x200A range and is therefore kept in names.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `pos`; a byte that starts no valid sequence is one character.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    // Requires pos < s.size(). `len` is always set to at least 1, so a caller advancing by it is
    // sure to finish.
    const auto b = static_cast<unsigned char>(s[pos]);
    // The high bits of the first byte give the length: 0xE3 >> 4 is 0xE, so three bytes. A
    // continuation byte such as 0x80 fits no pattern and yields 0.
    int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || pos + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // Keeps the payload bits of the first byte; each further byte adds six. For E3 80 80 this runs
    // 0x3, 0xC0, 0x3000, the ideographic space.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int i = 1; i < n; ++i) {
        const auto cb = static_cast<unsigned char>(s[pos + i]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    len = static_cast<std::size_t>(n);
    return c;
}

// The text without Unicode white space at both ends.
std::string trim_unicode(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    // leading
    while (begin < end) {
        std::size_t len = 0;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    // trailing: walk forward, remembering where the last non-space character ended
    std::size_t last_end = begin;
    // UTF-8 is decoded from the first byte of a character, so the end is found going forward. For
    // "a b  " last_end becomes 1, then 3, and the result is "a b". Text of white space only leaves
    // last_end at begin and gives an empty string.
    for (std::size_t pos = begin; pos < end;) {
        std::size_t len = 0;
        const char32_t c = decode_at(s, pos, len);
        pos += len;
        if (!is_unicode_space(c)) last_end = pos;
    }
    return std::string(s.substr(begin, last_end - begin));
}

std::string lower_ascii(std::string s) {
    // The cast to unsigned char is required: std::tolower is undefined for negative values other
    // than EOF, which bytes above 0x7F can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Cell positions count columns from 0 and column_letters from 1, so 0 gives "A".
std::string letters_of(int col) { return xlsx::column_letters(col + 1); }

std::string file_name_of(const std::string& path) {
    return xlsx::path_to_utf8(xlsx::path_from_utf8(path).filename());
}

// File name stem for the picture in `row` (1-based): the naming cell's text when there is one,
// else the given default.
std::string file_stem(const xlsx::Worksheet& ws, int row, std::optional<int> naming_col,
                      const std::string& fallback) {
    std::string stem;
    if (naming_col) {
        // `row` already counts from 1, but naming_col counts from 0 and needs the step up. An
        // empty cell, or text that trims to nothing, leaves the stem empty and so selects the
        // fallback.
        const xlsx::CellValue value = ws.cell(row, *naming_col + 1);
        if (!value.empty()) stem = sanitize_filename(trim_unicode(xlsx::to_text(value)));
    }
    return stem.empty() ? fallback : stem;
}

// An empty callback is allowed and simply means no progress is shown.
void progress(const ProgressCallback& cb, const std::string& message) {
    if (cb) cb(message, "info");
}

}  // namespace

OperationResult ExcelHandler::export_embedded_images(const std::string& filepath,
                                                     std::optional<int> image_col,
                                                     const std::string& output_dir,
                                                     const std::string& fmt,
                                                     std::optional<int> naming_col,
                                                     const ProgressCallback& progress_cb) {
    // The workbook must live until the end of the function, because the position maps below hold
    // pointers to its pictures. A failure to load it, or to create the output folder, is not
    // caught here and ends the whole export.
    const std::unique_ptr<xlsx::Workbook> wb = load_workbook(filepath);
    OperationResult result;

    std::filesystem::create_directories(xlsx::path_from_utf8(output_dir));

    // "JPEG" becomes "jpeg" and then "jpg". This is only the extension; save_image_bytes still
    // receives fmt as it was passed.
    std::string ext = lower_ascii(fmt);
    if (ext == "jpeg") ext = "jpg";

    for (const xlsx::Worksheet* ws : std::as_const(*wb).worksheets()) {
        const std::string& sheet = ws->title();
        const std::size_t count = ws->pictures().size();
        progress(progress_cb, "扫描工作表 [" + sheet + "]，发现 " + std::to_string(count) + " 个图片对象...");

        const PositionMap positions = get_image_positions(*ws);
        // The reader found pictures but none has a usable cell, so there is nothing to name them
        // by. Past this line, empty positions mean that the reader found no pictures at all.
        if (positions.empty() && count > 0) continue;

        if (positions.empty()) {
            // The workbook reader holds no picture for this sheet: read the package directly.
            progress(progress_cb,
                     "[" + sheet + "] " + std::string(READER_NAME) + "未检测到图片，尝试ZIP存档提取...");
            // The title confines the search to this sheet's drawings, and the column filter is
            // applied inside, so an empty result can also mean that the chosen column has no
            // picture.
            const ZipImageMap images = extract_images_from_zip(filepath, image_col, progress_cb, sheet);
            if (images.empty()) {
                result.messages.push_back("[提示] " + sheet + ": 当前工作表中无图片，已跳过");
                continue;
            }
            // The map holds one picture per cell, so no counter is needed in the file name.
            for (const auto& [cell, bytes] : images) {
                const std::string letter = letters_of(cell.col);
                const std::string row = std::to_string(cell.row + 1);
                progress(progress_cb, "导出: [" + sheet + "] " + letter + "列 行" + row + "...");
                const std::string stem = file_stem(*ws, cell.row + 1, naming_col, "img_" + letter + row);
                const std::string path = get_unique_filepath(output_dir, stem + "." + fmt);
                // Caught for each picture, so one that cannot be saved is counted as failed and
                // the rest still go out.
                try {
                    save_image_bytes(bytes, path, fmt);
                    ++result.success;
                    result.messages.push_back("[成功] " + sheet + " " + letter + "列行" + row + ": " +
                                              file_name_of(path));
                } catch (const std::exception& e) {
                    ++result.fail;
                    result.messages.push_back("[失败] " + sheet + " " + letter + "列行" + row +
                                              ": 保存失败 - " + e.what());
                }
            }
            continue;
        }

        // The picture columns, ascending.
        std::set<int> columns;
        for (const auto& entry : positions) columns.insert(entry.first.col);

        std::vector<const PositionMap::value_type*> selected;
        if (image_col) {
            for (const auto& entry : positions) {
                // Points into `positions`, which is not changed after this, so the pointers stay
                // valid for the loop below.
                if (entry.first.col == *image_col) selected.push_back(&entry);
            }
            if (selected.empty()) {
                result.messages.push_back("[警告] " + sheet + ": " + letters_of(*image_col) +
                                          "列中未找到图片");
                continue;
            }
        } else {
            // Only a warning; every column is still exported. Names come from the row, so pictures
            // in B3 and D3 with naming column A both take the text of A3.
            if (columns.size() > 1) {
                std::string letters = "[";
                for (int col : columns) {
                    if (letters.size() > 1) letters += ", ";
                    letters += "'" + letters_of(col) + "'";
                }
                letters += "]";
                result.messages.push_back("[警告] " + sheet + ": 图片分布在多列 " + letters +
                                          "，可能导致命名混乱。建议指定单列导出。");
            }
            for (const auto& entry : positions) selected.push_back(&entry);
        }

        for (const auto* entry : selected) {
            const CellPosition cell = entry->first;
            const std::vector<const xlsx::Picture*>& pictures = entry->second;
            const std::string letter = letters_of(cell.col);
            const std::string row = std::to_string(cell.row + 1);
            // Counts from 1 because k appears in the file name, hence the k - 1 when indexing.
            for (std::size_t k = 1; k <= pictures.size(); ++k) {
                progress(progress_cb, "导出: [" + sheet + "] " + letter + "列 行" + row + "...");
                const std::optional<std::string> bytes = extract_image_data(*pictures[k - 1], wb.get());
                if (!bytes) {
                    ++result.fail;
                    result.messages.push_back("[失败] " + sheet + " " + letter + "列行" + row +
                                              ": 无法提取图片数据");
                    continue;
                }
                std::string stem = file_stem(*ws, cell.row + 1, naming_col, "img_" + letter + row);
                // Several pictures on B3 become img_B3_1, img_B3_2 and so on. The number is the
                // picture's place in the cell, so one that fails leaves a gap and does not
                // renumber the others.
                if (pictures.size() > 1) stem += "_" + std::to_string(k);
                const std::string path = get_unique_filepath(output_dir, stem + "." + ext);
                try {
                    save_image_bytes(*bytes, path, fmt);
                    ++result.success;
                    result.messages.push_back("[成功] " + sheet + ": " + file_name_of(path));
                } catch (const std::exception& e) {
                    ++result.fail;
                    result.messages.push_back("[失败] " + sheet + " " + letter + "列行" + row +
                                              ": 保存失败 - " + e.what());
                }
            }
        }
    }
    return result;
}

}  // namespace excel_handler
