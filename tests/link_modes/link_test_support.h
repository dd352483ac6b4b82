// What the link-mode tests share: the fixture files, a local picture server, workbooks made at
// test time with its links, and the saved workbook read back with openpyxl.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/excel_handler.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace linktest {

namespace fs = std::filesystem;

// The test environment names the folders; the build fills in the same ones when it does not.
inline fs::path fixture(const std::string& name) {
    return testsupport::env_path("TABROVA_FIXTURES", LINK_FIXTURES_DIR) / "link_modes" / name;
}

inline fs::path bin_dir() { return testsupport::env_path("TABROVA_BIN_DIR", LINK_BIN_DIR); }

inline std::string picture_bytes(const std::string& name) {
    return testsupport::read_file(fixture("pictures/" + name));
}

// A picture server on 127.0.0.1 with every answer the link modes meet.
class PictureServer : public testsupport::HttpServer {
public:
    PictureServer() {
        serve("/alpha.png", 200, picture_bytes("alpha.png"), "image/png");
        serve("/blue.png", 200, picture_bytes("blue.png"), "image/png");
        serve("/photo.jpg", 200, picture_bytes("photo.jpg"), "image/jpeg");
        serve("/pic.gif", 200, picture_bytes("pic.gif"), "image/gif");
        serve("/pic.bmp", 200, picture_bytes("pic.bmp"), "image/bmp");
        serve("/pic.webp", 200, picture_bytes("pic.webp"), "image/webp");
        serve("/pic.tiff", 200, picture_bytes("pic.tiff"), "image/tiff");
        redirect("/go", "/go-on");  // two hops to the JPEG
        redirect("/go-on", "/photo.jpg", 301);
        serve("/missing", 404, "not found", "text/plain");
        serve("/error", 500, "server error", "text/plain");
        serve("/empty", 200, "", "image/png");
        serve("/page.html", 200, "<!DOCTYPE html><html><body>not a picture</body></html>",
              "text/html");
        never_answer("/hang");
    }
    // "http://127.0.0.1:PORT"
    std::string base() const { return url(""); }
};

// Makes a workbook of links to `base` (layouts in make_link_workbook.py).
inline void make_link_workbook(const std::string& layout, const fs::path& out,
                               const std::string& base) {
    const std::string cmd = testsupport::python() + " '" +
                            fixture("make_link_workbook.py").string() + "' " + layout + " '" +
                            out.string() + "' '" + base + "'";
    ASSERT_EQ(testsupport::run(cmd), 0) << cmd;
}

// A workbook with one sheet "S": column A the name of each row, column B its link.
inline void make_rows_workbook(const fs::path& out,
                               const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string py =
        "from openpyxl import Workbook\n"
        "wb = Workbook()\n"
        "ws = wb.active\n"
        "ws.title = 'S'\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string r = std::to_string(i + 1);
        py += "ws.cell(row=" + r + ", column=1, value=r'''" + rows[i].first + "''')\n";
        py += "ws.cell(row=" + r + ", column=2, value=r'''" + rows[i].second + "''')\n";
    }
    py += "wb.save(r'''" + out.string() + "''')\n";
    testsupport::run_python(py);
    ASSERT_TRUE(fs::exists(out));
}

// dir/links.xlsx, whose rows are a picture ("a"), a link that never answers ("h") and another
// picture ("c"): a run stopped while row 2 is in hand.
inline fs::path hanging_workbook(const fs::path& dir, const testsupport::HttpServer& server) {
    const fs::path book = dir / "links.xlsx";
    make_rows_workbook(book, {{"a", server.url("/alpha.png")}, {"h", server.url("/hang")},
                              {"c", server.url("/blue.png")}});
    return book;
}

// The saved workbook as openpyxl reads it (format in dump_workbook.py).
inline std::string dump_workbook(const fs::path& workbook) {
    testsupport::TempDir tmp;
    const fs::path out = tmp / "dump.txt";
    const std::string cmd = testsupport::python() + " '" + fixture("dump_workbook.py").string() +
                            "' '" + workbook.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(testsupport::run(cmd), 0) << cmd;
    return testsupport::read_file(out);
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

inline bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
inline bool is_jpeg(const std::string& bytes) { return bytes.rfind("\xFF\xD8\xFF", 0) == 0; }

// "FORMAT WxH MODE" of a picture file, as Pillow sees it.
inline std::string pillow_info(const fs::path& file) {
    return testsupport::run_python(
        "from PIL import Image\n"
        "im = Image.open(r'''" + file.string() + "''')\n"
        "print(im.format, '%dx%d' % im.size, im.mode)\n");
}

// Progress lines as the operations hand them over.
struct Progress {
    std::vector<std::pair<std::string, std::string>> lines;
    excel_handler::ProgressCallback callback() {
        return [this](const excel_handler::LogEvent& line) {
            lines.emplace_back(line.text, excel_handler::tag_name(line.tag));
        };
    }
};

inline std::vector<std::pair<std::string, std::string>> info_lines(
    const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : texts) out.emplace_back(t, "info");
    return out;
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::ScopedTmpdir;

// "NAME FORMAT WxH" for every file of a folder, sorted by name ("NAME ?" when Pillow cannot read it).
inline std::string pillow_folder_info(const fs::path& dir) {
    return testsupport::run_python(
        "import os\n"
        "from PIL import Image\n"
        "d = r'''" + dir.string() + "'''\n"
        "for n in sorted(os.listdir(d), key=lambda s: s.encode()):\n"
        "    try:\n"
        "        im = Image.open(os.path.join(d, n))\n"
        "        print(n, im.format, '%dx%d' % im.size)\n"
        "    except Exception:\n"
        "        print(n, '?')\n");
}

inline std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace linktest
