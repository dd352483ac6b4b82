// The PNG writer of the picture codec: a picture in its own layout, filtered row by row and
// compressed with libdeflate (or, for photographs, coded as literals alone).
//
// Thread-safe: every encoding in progress has a workspace of its own (compressors and buffers),
// borrowed from a pool shared by all threads.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>

namespace excel_handler::picture {

// PNG in the picture's own layout: grey (8 or 16 bit), palette (with tRNS when the colour table
// holds alpha), RGB, RGBA (8 or 16 bit). Premultiplied pixels are written unpremultiplied; layouts
// PNG cannot hold (RGB16, ARGB8565, ...) are widened to RGB/RGBA 8 bit without changing a colour.
// Fast: adaptive per-row filtering and a fast DEFLATE level (photographs too: coded as literals
// alone, see PhotoCoding, they come out 8 to 13 % larger, too much beside Pillow's files). Throws
// OperationError for a null image.
std::string encode_png(const QImage& image);
// The same for a picture handed over: its pixels are let go as soon as they are compressed, and
// the rows are filtered within the picture's own memory where they fit there (a 32-bit picture
// written as RGB), so that no second buffer of the picture's size is taken. Same bytes.
std::string encode_png(QImage&& image);
// The DEFLATE levels (libdeflate, 0..12) encode_png uses for pictures other than photographs: a
// fast level first; pictures that shrink below a third (drawings, screenshots, text) are
// compressed again at the thorough level, which costs little on such content. See
// bench/codec_bench for the figures.
inline constexpr int PNG_DEFLATE_LEVEL = 1;
inline constexpr int PNG_COMPRESSIBLE_LEVEL = 6;

// How photographs are compressed. A sample of the filtered rows tells them from other pictures:
// when the fast DEFLATE level saves less than 15 % against coding the sample's bytes as
// literals alone, the picture is taken for a photograph.
enum class PhotoCoding {
    Search,    // like every picture, at the given level
    Literals,  // literals alone (Huffman codes made per block): a fraction of the time, files
               // about a tenth larger than those of the fast level
};
// encode_png with one DEFLATE level and no second pass; photographs as `photos` says (Search:
// every picture at that level; Literals for measurements of the literal coding).
std::string encode_png(const QImage& image, int deflate_level, PhotoCoding photos = PhotoCoding::Search);
std::string encode_png(QImage&& image, int deflate_level, PhotoCoding photos = PhotoCoding::Search);

// A PNG written from rows handed over one at a time, top to bottom, 8-bit grey or RGB samples:
// each row is filtered as it comes, so that the picture's pixels are never held whole, only its
// filtered rows (as encode_png holds them). The file is the one encode_png writes for the same
// pixels in a Grayscale8 or RGB picture. Not thread-safe; one writer a picture.
class PngRowWriter {
public:
    enum class Samples { Grey8, Rgb8 };
    // Takes the memory of the filtered rows at once (about width x height x bytes a pixel).
    PngRowWriter(int width, int height, Samples samples);
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // Where the samples of the next row go (width x 1 or 3 bytes); null once every row is in.
    std::uint8_t* row();
    // Takes the row written into row().
    void commit_row();
    int rows_done() const;
    // The file, once every row is in: at the levels of encode_png(QImage&&), or at one level with no
    // second pass like encode_png(image, level).
    std::string finish();
    std::string finish(int deflate_level);

private:
    std::string finish(int deflate_level, int redo_level);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace excel_handler::picture
