// Workbook loading: open the package, then walk every sheet's cells, column widths, row heights
// and pictures, as the operations do.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <exception>

#include "fuzz_common.h"
#include "operations/excel_handler.h"
#include "xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using excel_handler::ExcelHandler;
    const std::string& path = fuzzsupport::write_input(data, size);
    std::unique_ptr<xlsx::Workbook> wb;
    try {
        wb = ExcelHandler::load_workbook(path);
    } catch (const std::exception&) {
        return 0;  // a refused workbook is a fine outcome; only crashes, hangs and leaks are not
    }
    // The loader may also hand back no workbook without throwing, and everything below
    // dereferences it.
    if (!wb) return 0;
    // Adds up the sizes of whatever is read, so that each result is used; the volatile copy at the
    // end keeps the compiler from dropping the sums.
    std::size_t sink = 0;
    // An exception of neither type caught below leaves the function and ends the fuzzing process,
    // whereas loading accepts every std::exception as a refusal.
    try {
        for (const std::string& name : wb->entry_names()) {
            if (auto e = wb->read_entry(name)) sink += e->size();
        }
        for (xlsx::Worksheet* ws : wb->worksheets()) {
            sink += ws->title().size();
            // Caps the walk at 2000 rows by 40 columns, 80,000 cells per sheet, so that one
            // far-off cell cannot stretch a small input into a time-out.
            const int rows = std::min(ws->max_row(), 2000);
            for (int r = 1; r <= rows; ++r) {
                (void)ws->row_height(r);
                for (int c = 1; c <= 40; ++c) sink += xlsx::to_text(ws->cell(r, c)).size();
            }
            // XFD is column 16384, the last an xlsx sheet can have; it and Z to AA test where the
            // letters grow longer.
            for (const char* letters : {"A", "B", "Z", "AA", "XFD"}) (void)ws->column_width(letters);
            (void)ws->default_column_width();
            (void)ws->default_row_height();
            for (const xlsx::Picture& p : ws->pictures()) {
                sink += p.data().size() + p.part_name().size() + p.name().size();
                if (const xlsx::Anchor* a = p.anchor()) sink += a->cell_ref.size();
                if (auto bytes = ExcelHandler::extract_image_data(p, wb.get())) sink += bytes->size();
            }
            for (const auto& [pos, pics] : ExcelHandler::get_image_positions(*ws))
                sink += pos.col + pos.row + pics.size();
        }
    } catch (const xlsx::Error&) {
    } catch (const excel_handler::OperationError&) {
    }
    volatile std::size_t keep = sink;
    (void)keep;
    return 0;
}
