// Anchors and pictures of a sheet's drawing, and pictures to add.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace xlsx {

// EMU (the English Metric Unit of DrawingML) to a pixel: 914400 to an inch, 96 pixels to an inch.
inline constexpr std::int64_t EMU_PER_PIXEL = 9525;

struct Marker {
    int col = 0;               // 0-based
    std::int64_t col_off = 0;  // EMU
    int row = 0;               // 0-based
    std::int64_t row_off = 0;  // EMU
};

struct Anchor {
    enum class Kind { OneCell, TwoCell, Absolute, CellRef };
    Kind kind = Kind::OneCell;
    std::optional<Marker> from;   // OneCell, TwoCell
    std::optional<Marker> to;     // TwoCell
    std::int64_t cx = 0, cy = 0;  // extent (OneCell, Absolute; TwoCell: the picture's own xfrm ext when given)
    std::int64_t x = 0, y = 0;    // position in EMU (Absolute)
    std::string cell_ref;         // CellRef: "B3" (pictures that live inside a cell)
};

// The part of a picture that is shown, from the a:srcRect of its fill: what is cut off at each
// edge, in thousandths of a percent of the picture's width (l, r) or height (t, b); 100000 is the
// whole side. All 0 when the picture is shown whole; a negative edge pads instead of cutting.
struct Crop {
    std::int64_t l = 0, t = 0, r = 0, b = 0;
    friend bool operator==(const Crop&, const Crop&) = default;
};

class ZipReader;

// The bytes of a media part: held in memory, kept in a file that is read again only when the
// workbook is saved (pictures added), or an entry of the loaded package read when asked for
// (pictures loaded), so that thousands of pictures need not be in memory at once.
// A file must stay as it was until the save; a save that finds it changed or gone fails.
class MediaSource {
public:
    // Entry `index` of `zip`, which must outlive the source; inflated when asked for.
    static std::shared_ptr<const MediaSource> in_package(const ZipReader& zip, std::size_t index);
    static std::shared_ptr<const MediaSource> from_bytes(std::shared_ptr<const std::string> bytes);
    // Reads the file through once, for its size, checksum and first bytes. Throws Error when it
    // cannot be read or is larger than `max_size`.
    static std::shared_ptr<const MediaSource> from_file(const std::string& path,
                                                        std::uint64_t max_size = std::uint64_t(1) << 31);
    // Bytes known to lie at `offset` of the file named by `*path`, with this size, checksum and
    // first bytes: nothing is read now; reads check size and checksum as those of from_file do.
    // The name is followed when its holder changes it (a file renamed by its writer).
    static std::shared_ptr<const MediaSource> in_file(std::shared_ptr<const std::string> path, std::uint64_t offset,
                                                      std::uint64_t size, std::uint32_t crc, std::string head);

    std::uint64_t size() const { return size_; }
    std::uint32_t crc32() const { return crc_; }
    // The first bytes (up to 64), for looking at a header without reading the file again.
    std::string_view head() const { return head_; }
    // The file the bytes live in; empty when they are in memory.
    const std::string& path() const;
    // The whole bytes, read from the file or the package when they live there; bytes of the
    // package still held by someone are shared, not read again. Throws Error when the file changed
    // or the entry is damaged.
    std::shared_ptr<const std::string> bytes() const;
    // A copy of the whole bytes that the source does not keep (read afresh unless they are held).
    // Throws Error like bytes().
    std::string copy_bytes() const;
    // The bytes in consecutive pieces, in order. Throws Error when the file changed.
    void read_pieces(const std::function<void(std::string_view)>& sink) const;
    // Whether both hold the same bytes (size and checksum first, then the bytes themselves).
    bool same_bytes(const MediaSource& other) const;

private:
    // How far a read goes: a whole file to its end (so that one grown since is noticed), bytes
    // within a file no further than their size.
    std::uint64_t read_limit() const { return moving_path_ ? size_ : ~std::uint64_t(0); }

    std::shared_ptr<const std::string> bytes_;  // when in memory
    std::string path_;                          // when in a file
    std::shared_ptr<const std::string> moving_path_;  // in_file: the file's name as its holder knows it
    std::uint64_t offset_ = 0;                   // where the bytes begin in the file
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
    std::string head_;
    const ZipReader* zip_ = nullptr;  // when in the package
    std::size_t index_ = 0;
    mutable std::weak_ptr<const std::string> shared_;
    mutable std::shared_ptr<std::mutex> shared_mutex_;
};

// A picture of a sheet, as loaded (or as added).
class Picture {
public:
    // Null when the anchor could not be read.
    const Anchor* anchor() const { return anchor_ ? &*anchor_ : nullptr; }
    // The encoded media bytes, empty when the media could not be found (e.g. a linked picture) or
    // cannot be read (a damaged entry). They are read from the package (or, for an added picture,
    // from its file) when first asked for and then kept with the picture.
    std::string_view data() const;
    // A copy of the same bytes, read without keeping them: the picture holds no memory for them
    // afterwards. Empty when there are none.
    std::string read_data() const;
    // How many bytes data() gives, known without reading them; 0 when unknown or none.
    std::uint64_t data_size() const;
    // Package part name of the media, e.g. "/xl/media/image1.png"; empty when unknown.
    const std::string& part_name() const { return part_name_; }
    // Relationship id under which the drawing embeds the media ("rId1"); empty when none.
    const std::string& rel_id() const { return rel_id_; }
    // Relationship part of the drawing that holds this picture ("xl/drawings/_rels/drawing1.xml.rels").
    const std::string& drawing_rels_part() const { return drawing_rels_part_; }
    // The picture's name and description (alt text) from its xdr:cNvPr, when given.
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    // The part of the picture its anchor's extent shows (the a:srcRect of a drawing's picture).
    const Crop& crop() const { return crop_; }
    // Whether the picture is the one picture of an anchor at the top of its drawing as loaded, so
    // that Worksheet::anchor_to_cells and remove_picture can change it (not in a group shape, not
    // in mc:AlternateContent, not in a cell, not changed since).
    bool top_level() const { return anchor_offset_ != std::string::npos; }

    // Implementation detail of the layer (public for the layer's own files).
    std::optional<Anchor> anchor_;
    mutable std::shared_ptr<const std::string> data_;
    std::shared_ptr<const MediaSource> source_;  // where data_ comes from
    std::string part_name_;
    std::string rel_id_;
    std::string drawing_rels_part_;
    std::string name_;
    std::string description_;
    Crop crop_;
    // Where the name of the picture's own anchor element begins in its drawing's text (just after
    // its "<"), when the picture is the direct child of an anchor at the drawing's top; npos
    // otherwise.
    std::size_t anchor_offset_ = std::string::npos;
};

// How an added picture is tied to its cell.
enum class Placement {
    // Floats over the cell: a one-cell anchor (from, ext). Sorting and filtering leave it where it is.
    OneCell,
    // Moves and sizes with its cells: xdr:twoCellAnchor editAs="twoCell", `from` as given and `to`
    // where the picture's box ends, by the column widths and row heights of the sheet.
    TwoCell,
    // The value of its cell, as Excel 365's "Place in Cell" writes it: the cell becomes an error
    // value (#VALUE!) whose vm attribute leads through xl/metadata.xml and xl/richData to the media.
    ExcelInCell,
    // The value of its cell, as WPS Office writes it: a DISPIMG formula naming a picture of
    // xl/cellimages.xml.
    WpsInCell,
    // The picture of the cell's note (a legacy comment): the note's box, display size, is drawn with
    // the picture as its fill and shows when the mouse rests on the cell. The cell keeps its value;
    // a note of its own keeps its text; a new note has no text and `note_author` as its author.
    Note,
};

// A picture to add: PNG, JPEG, GIF or BMP bytes, display size and a one-cell anchor.
struct NewPicture {
    enum class Format { Png, Jpeg, Gif, Bmp };
    // The extension of its media part ("png", "jpeg", "gif", "bmp") and its content type.
    static std::string_view media_extension(Format format);
    static std::string_view content_type(Format format);

    // The PNG file is read through now (size, checksum, header) and copied into the workbook when
    // it is saved; it must stay unchanged until then. Throws Error when it cannot be read or is not
    // a PNG.
    static NewPicture from_png_file(const std::string& path);
    // Throws Error when the bytes are not a PNG (signature and IHDR checked).
    static NewPicture from_png_bytes(std::shared_ptr<const std::string> png);
    // A PNG, JPEG, GIF or BMP file, told by its signature; read through now like from_png_file.
    // The pixel size of a JPEG comes from its frame header, that of a GIF from its logical screen,
    // that of a BMP from its information header; nothing else is read. Throws Error when it cannot
    // be read or is none of them.
    static NewPicture from_file(const std::string& path);
    // The same, of PNG, JPEG, GIF or BMP bytes. Throws Error when they are none of them.
    static NewPicture from_bytes(std::shared_ptr<const std::string> bytes);

    std::shared_ptr<const MediaSource> png;     // the media bytes; equal bytes share one media entry
    Format format = Format::Png;                // of the media bytes (part name and content type)
    int width_px = 0, height_px = 0;            // pixel size of the picture itself
    Marker from;                                // one-cell anchor
    // The display size, in EMU: the picture's pixel size times EMU_PER_PIXEL when it is made.
    std::int64_t cx = 0, cy = 0;
    // OneCell and TwoCell anchor the picture at `from`; the in-cell placements put it into the
    // cell at from.col, from.row (offsets unused), or into the top-left cell of the merged range
    // that holds it.
    Placement placement = Placement::OneCell;
    // The in-cell placements: a cell that holds a value or a formula takes the picture in their
    // place (the other cells of a shared formula it leads keep theirs, each its own formula)
    // instead of being refused as occupied.
    bool replace_value = false;
    // Placement::Note: the author of a note the picture makes (the comments part's authors).
    std::string note_author;
    // A media part of the package ("/xl/media/image1.png") that may hold the same bytes: the
    // picture then shows it instead of a new part when its bytes are found equal (a picture of the
    // workbook placed anew).
    std::string same_media_as;
};

}  // namespace xlsx
