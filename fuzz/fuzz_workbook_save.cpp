// Load, change (a column width, a row height, a picture) and save, then load what was saved: a
// workbook the layer accepted must come back as a workbook.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "xlsx/xlsx.h"

namespace {
// A 1x1 PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
    0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
    0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzsupport::write_input(data, size);
    const std::string out = path + ".saved.xlsx";
    std::unique_ptr<xlsx::Workbook> wb;
    try {
        wb = xlsx::Workbook::load(path);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        auto sheets = wb->worksheets();
        if (!sheets.empty()) {
            sheets[0]->set_column_width("C", 20);
            sheets[0]->set_row_height(2, 60);
            xlsx::NewPicture pic = xlsx::NewPicture::from_png_bytes(std::make_shared<const std::string>(
                reinterpret_cast<const char*>(kPng), sizeof kPng));
            pic.from.col = 2;
            pic.from.row = 1;
            sheets[0]->add_picture(std::move(pic));
        }
        wb->save(out);
    } catch (const xlsx::Error&) {
        std::remove(out.c_str());
        return 0;
    }
    // What the layer wrote itself must load again.
    try {
        auto again = xlsx::Workbook::load(out);
        for (xlsx::Worksheet* ws : again->worksheets()) (void)ws->pictures().size();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "saved workbook does not load again: %s\n", e.what());
        std::abort();
    }
    std::remove(out.c_str());
    return 0;
}
