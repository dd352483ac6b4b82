// The "big" workload as local picture insertion does it, through the product's own steps: load +
// widen the insert column (ensure_column_width) + read the sequence column of every row + decode
// the picture file and write it as PNG (the picture codec) + place it centred in its cell
// (place_image_in_cell, which raises the row) + save. Given the same picture file as the peer.
// Prints the time of each step; peak memory is measured by the caller.
//
// usage: xlsx_bench WORKBOOK PICTURE OUTPUT [--repeat N]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "operations/excel_handler.h"
#include "operations/local/local_insert_plan.h"
#include "operations/picture/picture_codec.h"
#include "xlsx/xlsx.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: xlsx_bench WORKBOOK PICTURE OUTPUT [--repeat N]\n");
        return 2;
    }
    int repeat = 1;
    if (argc >= 6 && std::strcmp(argv[4], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[5]));
    try {
        for (int run = 0; run < repeat; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            auto wb = xlsx::Workbook::load(argv[1], xlsx::LoadFor::changing);  // as local insertion loads it
            const double t_load = since(t0);
            auto t = std::chrono::steady_clock::now();
            xlsx::Worksheet& ws = *wb->worksheets().front();
            using excel_handler::ExcelHandler;
            constexpr int insert_col = 1, seq_col = 0, width = 100, height = 80;  // B, A, 100 x 80
            ExcelHandler::ensure_column_width(ws, insert_col, width);
            // Every row's sequence value, as the insertion reads them.
            int found_row = 0;
            std::size_t cells = 0;
            for (int r = 1; r <= ws.max_row(); ++r) {
                const xlsx::CellValue v = ws.cell(r, seq_col + 1);
                if (!v.empty()) ++cells;
                if (found_row == 0 && excel_handler::local::sequence_number(v) == 1u) found_row = r;
            }
            if (found_row == 0) throw std::runtime_error("no row with sequence number 1");
            const double t_cells = since(t);
            t = std::chrono::steady_clock::now();
            const std::string png_path = std::string(argv[3]) + ".picture.png";
            namespace picture = excel_handler::picture;
            picture::write_file(png_path, picture::encode_png(picture::decode_file(argv[2])));
            excel_handler::InsertionRequest request{{insert_col, found_row - 1}, {width, height}, {}, {}};
            request.pictures.push_back(xlsx::NewPicture::from_file(png_path));
            ExcelHandler::place_image_in_cell(ws, std::move(request));
            const double t_pic = since(t);
            t = std::chrono::steady_clock::now();
            wb->save(argv[3]);
            const double t_save = since(t);
            std::filesystem::remove(png_path);
            std::printf("load %.3f s, widen + read %zu cells of column A %.3f s, picture to PNG + place %.3f s, save %.3f s, "
                        "total %.3f s\n",
                        t_load, cells, t_cells, t_pic, t_save, since(t0));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xlsx_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
