// libcurl loaded on first use (Linux): a process that inserts local pictures and exports embedded
// ones has not mapped it; the first download maps it. The process's own map (/proc/self/maps) is
// read before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "support/picture_files.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::OperationResult;

// The file names of the libcurl files mapped into this process ("libcurl.so.4.8.0").
std::set<std::string> mapped_curl() {
    std::set<std::string> names;
    std::ifstream maps("/proc/self/maps");
    EXPECT_TRUE(maps.is_open());
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        if (name.rfind("libcurl", 0) == 0) names.insert(name);
    }
    return names;
}

TEST(CurlOnDemand, MappedOnlyOnceALinkIsFetched) {
    testsupport::TempDir dir;
    linktest::Progress progress;
    ASSERT_EQ(mapped_curl(), std::set<std::string>());

    // A local insertion of two pictures, then the export of the pictures it anchored.
    const fs::path pictures = dir / "pictures";
    fs::create_directories(pictures);
    testsupport::write_file(pictures / "1.png", testsupport::picture_bytes(30, 20));
    testsupport::write_file(pictures / "2.jpg", testsupport::picture_bytes(40, 30, Qt::gray, "JPG"));
    const fs::path book = dir / "seq.xlsx";
    testsupport::WorkbookWriter writer;
    writer.sheet("S").number("A1", 1).number("A2", 2);
    writer.save(book);
    const fs::path saved = dir / "saved.xlsx";
    const OperationResult local = ExcelHandler::insert_local_images(
        book.string(),
        {.image_dir = pictures.string(), .insert_col = 1, .seq_col = 0, .save_path = saved.string()},
        progress.callback());
    EXPECT_EQ(local.success, 2);
    const fs::path exported = dir / "exported";
    const OperationResult embedded = ExcelHandler::export_embedded_images(
        saved.string(), {.image_col = 1, .output_dir = exported.string()}, progress.callback());
    EXPECT_EQ(embedded.success, 2);
    EXPECT_EQ(mapped_curl(), std::set<std::string>());

    // The first link fetched loads it.
    linktest::PictureServer server;
    const fs::path links = dir / "links.xlsx";
    linktest::make_link_workbook("single", links, server.base());
    const OperationResult link = ExcelHandler::export_link_images(
        links.string(), {.url_col = 1, .output_dir = (dir / "out").string()}, progress.callback());
    EXPECT_EQ(link.success, 1);
    EXPECT_EQ(server.request_count("/alpha.png"), 1u);
    const std::set<std::string> mapped = mapped_curl();
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped.begin()->rfind("libcurl.so.4", 0), 0u) << *mapped.begin();
}

}  // namespace
