// The workbook layer alone on the "big" workload: load + widen a column + add one picture + save,
// as a local picture insertion does it (the sequence column is read on every row to find the row
// of the picture). Prints the time of each step; peak memory is measured by the caller.
//
// usage: xlsx_bench WORKBOOK PICTURE.png OUTPUT [--repeat N]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "xlsx/xlsx.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: xlsx_bench WORKBOOK PICTURE.png OUTPUT [--repeat N]\n");
        return 2;
    }
    int repeat = 1;
    if (argc >= 6 && std::strcmp(argv[4], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[5]));
    try {
        for (int run = 0; run < repeat; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            auto wb = xlsx::Workbook::load(argv[1]);
            const double t_load = since(t0);
            auto t = std::chrono::steady_clock::now();
            xlsx::Worksheet& ws = *wb->worksheets().front();
            // What ensure_column_width does for a 100 x 80 picture in column B.
            const double needed = 100 * (1.0 / 7) + 2;
            const auto current = ws.column_width("B");
            if (needed > (current && *current > 0 ? *current : 8.43)) ws.set_column_width("B", needed);
            // Every row's sequence value (column A), as the insertion reads them.
            int found_row = 0;
            std::size_t cells = 0;
            for (int r = 1; r <= ws.max_row(); ++r) {
                const xlsx::CellValue v = ws.cell(r, 1);
                if (!v.empty()) ++cells;
                if (found_row == 0 && xlsx::to_text(v) == "1") found_row = r;
            }
            const double t_cells = since(t);
            t = std::chrono::steady_clock::now();
            xlsx::NewPicture pic = xlsx::NewPicture::from_png_file(argv[2]);
            pic.display_width = 100;
            pic.display_height = 80;
            const double needed_h = 80 * 0.75 + 5;
            const auto h = ws.row_height(found_row);
            if (needed_h > (h && *h > 0 ? *h : 15)) ws.set_row_height(found_row, needed_h);
            pic.from = xlsx::Marker{1, 66675, found_row - 1, 31750};
            pic.cx = 100 * 9525;
            pic.cy = 80 * 9525;
            ws.add_picture(std::move(pic));
            const double t_pic = since(t);
            t = std::chrono::steady_clock::now();
            wb->save(argv[3]);
            const double t_save = since(t);
            std::printf("load %.3f s, read %zu cells of column A %.3f s, widen + picture %.3f s, save %.3f s, "
                        "total %.3f s\n",
                        t_load, cells, t_cells, t_pic, t_save, since(t0));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xlsx_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
