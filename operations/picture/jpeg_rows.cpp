// JPEG rows through libjpeg (see jpeg_rows.h).
#include "operations/picture/jpeg_rows.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers

#include <jpeglib.h>

namespace excel_handler::picture {

namespace {

// libjpeg's error manager with a way back: a fault ends the reading with a jump to read_rows,
// never with libjpeg's exit().
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
};

[[noreturn]] void jump_back(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->back, 1); }

void say_nothing(j_common_ptr) {}

// Reads the rows of the JPEG into `*out`. Between setjmp and any jump back only libjpeg's C frames
// run, so no destructor is jumped over; what outlives a jump lies in the caller's objects.
bool read_rows(jpeg_decompress_struct* cinfo, ErrorJump* err, std::string_view bytes, long long max_pixels,
               std::unique_ptr<PngRowWriter>* out) {
    if (setjmp(err->back)) return false;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (cinfo->data_precision != 8) return false;
    PngRowWriter::Samples samples;
    if (cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1) {
        cinfo->out_color_space = JCS_GRAYSCALE;
        samples = PngRowWriter::Samples::Grey8;
    } else if ((cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB) &&
               cinfo->num_components == 3) {
        cinfo->out_color_space = JCS_RGB;
        samples = PngRowWriter::Samples::Rgb8;
    } else {
        return false;
    }
    const long long pixels = static_cast<long long>(cinfo->image_width) * cinfo->image_height;
    if (pixels < 1 || pixels > max_pixels) return false;
    if (!jpeg_start_decompress(cinfo)) return false;
    if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height) return false;
    *out = std::make_unique<PngRowWriter>(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
                                          samples);
    PngRowWriter& writer = **out;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = writer.row();
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
        writer.commit_row();
    }
    jpeg_finish_decompress(cinfo);
    return err->mgr.num_warnings == 0;
}

}  // namespace

std::unique_ptr<PngRowWriter> jpeg_rows(std::string_view bytes, long long max_pixels) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_back;
    err.mgr.output_message = say_nothing;
    if (setjmp(err.back)) return nullptr;  // no memory for libjpeg's own state
    jpeg_create_decompress(&cinfo);
    std::unique_ptr<PngRowWriter> writer;
    bool ok = false;
    try {
        ok = read_rows(&cinfo, &err, bytes, max_pixels, &writer);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) writer.reset();
    return writer;
}

}  // namespace excel_handler::picture
