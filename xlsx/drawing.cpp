// Drawings: the pictures of a sheet (anchors, media, relationship ids) and adding pictures.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>

#include "xlsx/cellref.h"
#include "xlsx/error.h"
#include "xlsx/paths.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"

namespace xlsx {

namespace {

// Reads four bytes, highest first: 00 00 03 20 gives 800. Each goes through unsigned char because
// a signed char such as 0x89 would spread its sign bit over the higher bytes. The range is not
// checked, so the caller must know that at + 3 lies inside s.
std::uint32_t be32(std::string_view s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Checks the PNG signature and IHDR at the start of the bytes. Throws Error.
NewPicture png_picture(std::shared_ptr<const MediaSource> png) {
    static const char sig[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    const std::string_view head = png->head();
    // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, CRC 4.
    // This check must come before the reads at 16 and 20, which do not test the length.
    if (png->size() < 33 || head.size() < 33 || std::memcmp(head.data(), sig, 8) != 0 ||
        head.substr(12, 4) != "IHDR") {
        throw Error("not a PNG picture");
    }
    const std::uint32_t w = be32(head, 16), h = be32(head, 20);
    // The upper limit also makes the casts to int below lossless.
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) throw Error("PNG picture with a bad size");
    NewPicture p;
    p.png = std::move(png);
    p.width_px = static_cast<int>(w);
    p.height_px = static_cast<int>(h);
    // The display size comes from the pixel count alone; a resolution stored in the file is not
    // looked at.
    p.cx = p.width_px * EMU_PER_PIXEL;
    p.cy = p.height_px * EMU_PER_PIXEL;
    return p;
}

// The pixel size from the frame header (SOF0..SOF15 but DHT, JPG and DAC) of a JPEG, walking its
// marker segments by their lengths: `read(b, n)` takes the next n bytes, `skip(n)` passes n, each
// false at the end of the bytes. Throws Error when no frame header comes before the first scan or
// the end.
template <class Read, class Skip>
std::pair<int, int> jpeg_frame_size(Read read, Skip skip) {
    // The largest single read is the five bytes of a frame header, so the buffer has room to
    // spare.
    unsigned char b[8];
    if (!read(b, 2) || b[0] != 0xFF || b[1] != 0xD8) throw Error("not a JPEG picture");
    for (;;) {
        if (!read(b, 1)) break;
        if (b[0] != 0xFF) throw Error("JPEG picture with a damaged header");
        unsigned marker = 0xFF;
        while (marker == 0xFF) {  // fill bytes
            if (!read(b, 1)) throw Error("JPEG picture with a damaged header");
            marker = b[0];
        }
        // These markers stand alone. Reading a length after them would take the next marker for a
        // length and lose the place in the file.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
        if (!read(b, 2)) break;
        const unsigned length = (unsigned(b[0]) << 8) | b[1];
        // The length counts its own two bytes. Anything below 2 is impossible, and length - 2
        // further down would wrap round to a huge unsigned skip.
        if (length < 2) throw Error("JPEG picture with a damaged header");
        // C4, C8 and CC lie inside the range of the frame markers but are other segments, so they
        // are skipped by their length like the rest.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            // Two length bytes and five of data: sample precision, then height before width, high
            // byte first. For 08 02 58 03 20 that gives h = 0x258 = 600 and w = 0x320 = 800,
            // returned as {800, 600}.
            if (length < 7 || !read(b, 5)) break;
            const int h = (b[1] << 8) | b[2], w = (b[3] << 8) | b[4];
            if (w == 0 || h == 0) throw Error("JPEG picture with a bad size");
            return {w, h};
        }
        if (!skip(length - 2)) break;
    }
    throw Error("JPEG picture without a frame header");
}

// The same, of the JPEG file at `path`, read as far as the frame header.
std::pair<int, int> jpeg_frame_size(const std::string& path) {
    std::ifstream in(long_path(path_from_utf8(path)), std::ios::binary);
    if (!in) throw Error("not a JPEG picture");
    // Seeking beyond the end of a file can succeed. The next read then fails, the loop ends, and
    // the caller gets the same error as for a file that simply stops.
    return jpeg_frame_size(
        [&](unsigned char* b, std::streamsize n) { return static_cast<bool>(in.read(reinterpret_cast<char*>(b), n)); },
        [&](unsigned n) { return static_cast<bool>(in.seekg(n, std::ios::cur)); });
}

// The same, of JPEG bytes.
std::pair<int, int> jpeg_frame_size(std::string_view bytes) {
    std::size_t at = 0;
    return jpeg_frame_size(
        [&](unsigned char* b, std::size_t n) {
            // Written as a subtraction because at never passes bytes.size(), so this cannot wrap,
            // whereas at + n might. On false nothing is consumed.
            if (bytes.size() - at < n) return false;
            std::memcpy(b, bytes.data() + at, n);
            at += n;
            return true;
        },
        [&](unsigned n) {
            if (bytes.size() - at < n) return false;
            at += n;
            return true;
        });
}

// Asks for the 0xFF of the next marker as well as the two bytes of the start-of-image marker.
bool is_jpeg_head(std::string_view head) {
    return head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF &&
           static_cast<unsigned char>(head[1]) == 0xD8 && static_cast<unsigned char>(head[2]) == 0xFF;
}

// Joins a source to a size already read from its header. The member png carries the bytes whatever
// the format is; format tells them apart, and later picks the extension and the content type of
// the media part.
NewPicture sized_picture(std::shared_ptr<const MediaSource> source, NewPicture::Format format,
                         std::pair<int, int> size) {
    NewPicture p;
    p.png = std::move(source);
    p.format = format;
    p.width_px = size.first;
    p.height_px = size.second;
    p.cx = p.width_px * EMU_PER_PIXEL;
    p.cy = p.height_px * EMU_PER_PIXEL;
    return p;
}

// Low byte first: 20 03 gives 0x0320 = 800. As with be32, the caller must have checked the length.
std::uint16_t le16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | std::uint32_t(le16(s, at + 2)) << 16; }

bool is_gif_head(std::string_view head) { return head.starts_with("GIF87a") || head.starts_with("GIF89a"); }
bool is_bmp_head(std::string_view head) { return head.starts_with("BM"); }

// The size of the logical screen of a GIF, which its frames are drawn on.
std::pair<int, int> gif_size(std::string_view head) {
    // Six bytes of signature, then width and height of two bytes each.
    if (head.size() < 10) throw Error("GIF picture with a damaged header");
    const int w = le16(head, 6), h = le16(head, 8);
    if (w == 0 || h == 0) throw Error("GIF picture with a bad size");
    return {w, h};
}

// The size of a BMP from its information header (the old 12-byte core header or a later one; the
// height is negative for rows stored top down).
std::pair<int, int> bmp_size(std::string_view head) {
    // 26 bytes reach the end of the longer layout, whose height sits at 22 to 25. The core header
    // ends there too: 14 bytes of file header and 12 of its own.
    if (head.size() < 26) throw Error("BMP picture with a damaged header");
    // Wider than the fields, so that the sign can be turned without overflow: a height of -600
    // becomes 600, while -2147483648 becomes 2147483648 and is refused by the limit below.
    long long w = 0, h = 0;
    if (le32(head, 14) == 12) {
        w = le16(head, 18);
        h = le16(head, 20);
    } else {
        w = static_cast<std::int32_t>(le32(head, 18));
        h = static_cast<std::int32_t>(le32(head, 22));
    }
    if (h < 0) h = -h;
    if (w <= 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) throw Error("BMP picture with a bad size");
    return {static_cast<int>(w), static_cast<int>(h)};
}

// A picture of the bytes whose first bytes are `head`: its format by the signature, its size from
// its header (`jpeg_size` reads a JPEG's as far as its frame header).
template <class JpegSize>
NewPicture picture_of(std::shared_ptr<const MediaSource> source, JpegSize jpeg_size) {
    const std::string_view head = source->head();
    // jpeg_size is called for this format only. A JPEG can carry long segments before its frame
    // header, so the head may not reach it, and the callable reads from the full data instead.
    if (is_jpeg_head(head)) return sized_picture(std::move(source), NewPicture::Format::Jpeg, jpeg_size());
    if (is_gif_head(head)) {
        const auto size = gif_size(head);
        return sized_picture(std::move(source), NewPicture::Format::Gif, size);
    }
    if (is_bmp_head(head)) {
        const auto size = bmp_size(head);
        return sized_picture(std::move(source), NewPicture::Format::Bmp, size);
    }
    // Only the first byte is tested here; png_picture compares the full signature. Eight bytes
    // that merely begin with 0x89 therefore fail there, with "not a PNG picture".
    if (head.size() < 8 || head[0] != '\x89') throw Error("not a PNG, JPEG, GIF or BMP picture");
    return png_picture(std::move(source));
}

}  // namespace

NewPicture NewPicture::from_file(const std::string& path) {
    // Outside the try, so an error from opening the source passes on unchanged; only errors about
    // the content get the path appended.
    auto source = MediaSource::from_file(path);
    try {
        return picture_of(std::move(source), [&] { return jpeg_frame_size(path); });
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + ": " + path);
    }
}

NewPicture NewPicture::from_bytes(std::shared_ptr<const std::string> bytes) {
    if (!bytes) throw Error("not a PNG, JPEG, GIF or BMP picture");
    // Taken before bytes is moved away. The view points at the string, not at the shared pointer,
    // so handing over the pointer does not disturb it as long as the source keeps the string.
    const std::string_view view(*bytes);
    return picture_of(MediaSource::from_bytes(std::move(bytes)), [view] { return jpeg_frame_size(view); });
}

// The extension comes without a dot; media_part_for adds it to the part name and registers it with
// content_type() of the same format. The two switches must stay in step, or a new format would be
// stored as a PNG.
std::string_view NewPicture::media_extension(Format format) {
    switch (format) {
        case Format::Jpeg: return "jpeg";
        case Format::Gif: return "gif";
        case Format::Bmp: return "bmp";
        case Format::Png: break;
    }
    return "png";
}

std::string_view NewPicture::content_type(Format format) {
    switch (format) {
        case Format::Jpeg: return detail::CT_JPEG;
        case Format::Gif: return detail::CT_GIF;
        case Format::Bmp: return detail::CT_BMP;
        case Format::Png: break;
    }
    return detail::CT_PNG;
}

// Accepts PNG only: other formats that from_bytes() would take are refused here.
NewPicture NewPicture::from_png_bytes(std::shared_ptr<const std::string> png) {
    if (!png) throw Error("not a PNG picture");
    return png_picture(MediaSource::from_bytes(std::move(png)));
}

NewPicture NewPicture::from_png_file(const std::string& path) {
    auto source = MediaSource::from_file(path);
    try {
        return png_picture(std::move(source));
    } catch (const Error& e) {
        // The message gains the path while the kind of the error is kept for callers that tell
        // errors apart by it.
        throw Error(std::string(e.what()) + ": " + path, e.kind());
    }
}

}  // namespace xlsx

namespace xlsx::detail {

namespace {

// Relationship attributes have one namespace in the transitional schema and another in the strict
// one; both count.
bool is_rel(std::string_view uri) { return uri == ns::rel || uri == ns::rel_strict; }

// Trims XML white space and then wants the whole rest to be one number: " 12\n" gives 12, while
// "", "12px", "+5" and values beyond 64 bits give false. out may already be changed when the text
// has a number followed by something else, so use it only on true. s must not be null.
bool parse_i64(const char* s, std::int64_t& out) {
    std::string_view v(s);
    while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
    while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
    if (v.empty()) return false;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// Columns and rows count from 0, so MAX_COLUMN and MAX_ROW are themselves outside. An absent
// offset stays 0, and a negative one is accepted, unlike in add_picture. A missing or out-of-range
// column or row gives no marker, which makes the anchor around it unreadable.
std::optional<Marker> read_marker(const pugi::xml_node& m) {
    if (!m) return std::nullopt;
    std::int64_t col = 0, col_off = 0, row = 0, row_off = 0;
    if (!parse_i64(child_local(m, "col").text().get(), col) || !parse_i64(child_local(m, "row").text().get(), row)) {
        return std::nullopt;
    }
    // Offsets are optional in practice; a present but unreadable one makes the marker unreadable.
    const pugi::xml_node co = child_local(m, "colOff"), ro = child_local(m, "rowOff");
    if (co && !parse_i64(co.text().get(), col_off)) return std::nullopt;
    if (ro && !parse_i64(ro.text().get(), row_off)) return std::nullopt;
    if (col < 0 || row < 0 || col >= MAX_COLUMN || row >= MAX_ROW) return std::nullopt;
    Marker mk;
    mk.col = static_cast<int>(col);
    mk.row = static_cast<int>(row);
    mk.col_off = col_off;
    mk.row_off = row_off;
    return mk;
}

// One edge of an a:srcRect: thousandths of a percent ("25000"), or a percentage with up to three
// decimals ("25%", "12.5%") as the strict schema writes it; absent or unreadable, nothing is cut.
// Kept within a hundred times the side, which no drawing needs.
std::int64_t crop_edge(const pugi::xml_node& rect, const char* name) {
    // A hundred times the full side, which is 100000 in these units.
    constexpr std::int64_t most = 10000000;
    std::string_view v = rect.attribute(name).value();
    while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
    while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
    std::int64_t out = 0;
    if (!v.empty() && v.back() == '%') {
        v.remove_suffix(1);
        // The sign is taken off first and put back at the end. In "-0.5%" the whole part parses as
        // 0 and would lose it; this way the result is -500.
        const bool negative = !v.empty() && v.front() == '-';
        if (negative) v.remove_prefix(1);
        const std::size_t dot = v.find('.');
        const std::string_view whole = v.substr(0, dot);
        std::string fraction(dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1));
        // Six digits at most keep w * 1000 far from overflow. A percentage without a whole part,
        // such as ".5%", counts as unreadable.
        if (whole.empty() || whole.size() > 6 || fraction.size() > 3) return 0;
        // Padding on the right turns the decimals into thousandths: "12.5%" has the fraction "5",
        // which becomes "500", and 12 * 1000 + 500 gives 12500.
        fraction.resize(3, '0');
        std::int64_t w = 0, f = 0;
        if (std::from_chars(whole.data(), whole.data() + whole.size(), w).ptr != whole.data() + whole.size() ||
            std::from_chars(fraction.data(), fraction.data() + 3, f).ptr != fraction.data() + 3) {
            return 0;
        }
        out = w * 1000 + f;
        if (negative) out = -out;
    } else if (!parse_i64(std::string(v).c_str(), out)) {
        return 0;
    }
    return std::clamp(out, -most, most);
}

// True only when both sides are readable. cx may have been written already when cy fails, so
// callers use the values on true alone.
bool read_ext(const pugi::xml_node& ext, std::int64_t& cx, std::int64_t& cy) {
    return ext && parse_i64(ext.attribute("cx").value(), cx) && parse_i64(ext.attribute("cy").value(), cy);
}

// The anchor of an anchor element, or absent when it cannot be read.
std::optional<Anchor> read_anchor(const pugi::xml_node& node) {
    const std::string_view kind = local_name(node);
    Anchor a;
    if (kind == "twoCellAnchor") {
        a.kind = Anchor::Kind::TwoCell;
        a.from = read_marker(child_local(node, "from"));
        a.to = read_marker(child_local(node, "to"));
        // The extent is not read here for this kind, because the two markers fix the size;
        // load_drawing adds it from the picture itself.
        if (!a.from || !a.to) return std::nullopt;
    } else if (kind == "oneCellAnchor") {
        a.kind = Anchor::Kind::OneCell;
        a.from = read_marker(child_local(node, "from"));
        if (!a.from || !read_ext(child_local(node, "ext"), a.cx, a.cy)) return std::nullopt;
    } else if (kind == "absoluteAnchor") {
        a.kind = Anchor::Kind::Absolute;
        const pugi::xml_node pos = child_local(node, "pos");
        if (!pos || !parse_i64(pos.attribute("x").value(), a.x) || !parse_i64(pos.attribute("y").value(), a.y) ||
            !read_ext(child_local(node, "ext"), a.cx, a.cy)) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return a;
}

bool is_anchor(const pugi::xml_node& n) {
    const std::string_view l = local_name(n);
    return n.type() == pugi::node_element && (l == "twoCellAnchor" || l == "oneCellAnchor" || l == "absoluteAnchor");
}

// The branch of an mc:AlternateContent to read: the first mc:Choice that holds something,
// else mc:Fallback.
pugi::xml_node chosen_branch(const pugi::xml_node& alt, const std::function<bool(const pugi::xml_node&)>& holds) {
    // What a Choice states as its requirement is not looked at; holds decides alone. The result
    // may be a null node when there is no Fallback either, and callers must allow for that.
    for (const pugi::xml_node& c : alt.children()) {
        if (c.type() == pugi::node_element && local_name(c) == "Choice" && holds(c)) return c;
    }
    return child_local(alt, "Fallback");
}

}  // namespace

std::shared_ptr<const MediaSource> WorkbookImpl::media_source(const std::string& part) {
    // One source for each part, whatever the case of its name, so pictures that show the same
    // media share it. A part that is not in the package leaves the slot null and is looked for
    // again at the next call. The name comes without a leading slash.
    auto& slot = media_sources_[lower_ascii(part)];
    if (!slot) {
        if (const auto idx = zip_.find(part)) slot = MediaSource::in_package(zip_, *idx);
    }
    return slot;
}

void WorkbookImpl::load_drawing(WorksheetImpl& sheet, const std::string& drawing_part, const std::string& rid) {
    // The record is kept under the lower-case part name and reused when the drawing is loaded
    // again. The map holds it by unique_ptr, so the plain pointer given to the sheet stays good
    // when the map grows.
    auto& slot = drawings_[lower_ascii(drawing_part)];
    if (!slot) {
        slot = std::make_unique<DrawingPart>();
        slot->name = drawing_part;
        slot->rels_name = rels_part_for(drawing_part);
    }
    DrawingPart& d = *slot;
    sheet.drawing_ = &d;
    const std::string xml = read_part(drawing_part);
    pugi::xml_document doc;
    try {
        parse_xml(doc, xml, drawing_part);
    } catch (const Error& e) {
        throw Error(std::string("damaged workbook: ") + e.what(), e.kind());
    }
    std::vector<Relationship> rels;
    // A drawing without a relationships part is normal, for example with shapes only. rels then
    // stays empty, and a picture naming an id gets no source.
    if (part_exists(d.rels_name)) {
        try {
            rels = parse_relationships(read_part(d.rels_name), d.rels_name);
        } catch (const Error& e) {
            throw Error(std::string("damaged workbook: ") + e.what(), e.kind());
        }
    }
    // Ids in use (cNvPr) for additions.
    std::uint32_t max_id = 0;
    // Looks at these elements anywhere in the drawing, shapes and groups included, since a new
    // picture must not take an id from them either.
    for (const pugi::xpath_node& x : doc.select_nodes("//*[local-name()='cNvPr']")) {
        const auto id = x.node().attribute("id").as_ullong(0);
        // Ids close to the 32-bit limit are ignored, so that max_id + 1 and the ids counted up
        // from it have room before wrapping. Ids 2, 7 and 4294967295 give 8 as the next id.
        if (id > max_id && id < 0xFFFFFFF0u) max_id = static_cast<std::uint32_t>(id);
    }
    // The larger value wins, so a repeated load never hands out an id again that an addition has
    // already used.
    d.next_id = std::max(d.next_id, max_id + 1);

    // Collects the pictures below holder, going down into groups and alternatives with the anchor
    // of the outermost element. A lambda cannot name itself, so it is passed along as self; the
    // stated return type lets the body make that call before the type would have been deduced.
    auto add_pictures = [&](const pugi::xml_node& holder, const std::optional<Anchor>& anchor, auto&& self) -> void {
        for (const pugi::xml_node& c : holder.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string_view l = local_name(c);
            if (l == "pic") {
                Picture p;
                // May be absent: a picture in an unreadable anchor is still listed, only without a
                // position.
                p.anchor_ = anchor;
                p.drawing_rels_part_ = d.rels_name;
                const pugi::xml_node cnv = child_local(child_local(c, "nvPicPr"), "cNvPr");
                p.name_ = cnv.attribute("name").value();
                p.description_ = cnv.attribute("descr").value();
                const pugi::xml_node blip = child_local(child_local(c, "blipFill"), "blip");
                if (const pugi::xml_node rect = child_local(child_local(c, "blipFill"), "srcRect")) {
                    p.crop_ = {crop_edge(rect, "l"), crop_edge(rect, "t"), crop_edge(rect, "r"), crop_edge(rect, "b")};
                }
                pugi::xml_attribute embed;
                // The parser does not resolve namespaces, so the attribute is found by its local
                // name and the namespace bound to its prefix. The file may use a prefix other than
                // r.
                for (const pugi::xml_attribute& at : blip.attributes()) {
                    if (local_name(at.name()) == "embed" && is_rel(attribute_namespace(blip, at))) embed = at;
                }
                if (embed) {
                    p.rel_id_ = embed.value();
                    // An id that leads nowhere, or to an external target, stays in rel_id_ while
                    // the part name and the source remain unset.
                    if (const Relationship* r = find_relationship(rels, p.rel_id_); r && !r->external) {
                        const std::string target = resolve_target(drawing_part, r->target);
                        p.part_name_ = "/" + target;
                        p.source_ = media_source(target);
                    }
                }
                if (p.anchor_ && p.anchor_->kind == Anchor::Kind::TwoCell) {
                    // The picture's own extent, when it states one.
                    const pugi::xml_node ext = child_local(child_local(child_local(c, "spPr"), "xfrm"), "ext");
                    std::int64_t cx = 0, cy = 0;
                    // anchor_ is this picture's own copy, so several pictures in one group can
                    // each have their own extent. The locals keep a half-read extent out of it.
                    if (read_ext(ext, cx, cy)) {
                        p.anchor_->cx = cx;
                        p.anchor_->cy = cy;
                    }
                }
                // Only a picture directly inside an anchor that is a child of the root gets an
                // offset. One from a group or from an alternative has another holder or parent and
                // keeps none.
                if (is_anchor(holder) && holder.parent() == doc.document_element()) {
                    const std::ptrdiff_t at = holder.offset_debug();
                    if (at >= 0) p.anchor_offset_ = static_cast<std::size_t>(at);
                }
                sheet.pictures_.push_back(std::move(p));
                ++d.picture_count;
            } else if (l == "grpSp") {
                self(c, anchor, self);
            } else if (l == "AlternateContent") {
                // Inside an anchor a Choice counts as soon as it has a child; at the top level,
                // below, it must contain an anchor.
                const pugi::xml_node b = chosen_branch(c, [](const pugi::xml_node& n) { return bool(n.first_child()); });
                if (b) self(b, anchor, self);
            }
        }
    };
    auto read_anchor_element = [&](const pugi::xml_node& n) { add_pictures(n, read_anchor(n), add_pictures); };

    for (const pugi::xml_node& n : doc.document_element().children()) {
        if (is_anchor(n)) {
            read_anchor_element(n);
        } else if (n.type() == pugi::node_element && local_name(n) == "AlternateContent") {
            const pugi::xml_node b = chosen_branch(n, [](const pugi::xml_node& c) {
                for (const pugi::xml_node& k : c.children()) {
                    if (is_anchor(k)) return true;
                }
                return false;
            });
            // With a null branch this loop has nothing to visit.
            for (const pugi::xml_node& k : b.children()) {
                if (is_anchor(k)) read_anchor_element(k);
            }
        }
    }
    (void)rid;
}

void WorkbookImpl::open_drawing_for_additions(DrawingPart& d) {
    // The set part pointer marks a drawing as opened, so the work is done once, before the first
    // addition. It is set only after open_root has returned, and a root that throws there leaves
    // the drawing unopened.
    if (d.part) return;
    TextPart& p = edit_part(d.name);
    const RootInfo root = open_root(p);
    d.part = &p;
    // New anchors go in front of the end tag of the root, after the content already there.
    d.insert_at = root.end_tag;
    // The strict namespace is tried only when the transitional one has no binding at the root. The
    // prefix found is used for the new elements, so they match the rest of the drawing.
    d.xdr_bound = prefix_for_namespace(p.text, root.start, ns::xdr, d.xdr_prefix) ||
                  prefix_for_namespace(p.text, root.start, ns::xdr_strict, d.xdr_prefix);
    d.a_bound = prefix_for_namespace(p.text, root.start, ns::a, d.a_prefix);
    d.r_bound = prefix_for_namespace(p.text, root.start, ns::rel, d.r_prefix);
    // An attribute without a prefix belongs to no namespace, so a default binding is of no use for
    // the embed attribute. Treated as unbound, it gets a declared prefix.
    if (d.r_bound && d.r_prefix.empty()) d.r_bound = false;
    // An empty prefix can stand for one namespace only. When both lookups report it, the drawing
    // namespace keeps it and the other gets a prefix of its own.
    if (d.a_bound && d.a_prefix.empty() && d.xdr_bound && d.xdr_prefix.empty()) d.a_bound = false;
}

// Makes an empty drawing and ties it to the sheet: part, content type, relationship and record.
// The sheet must not have a drawing yet, as its pointer is replaced. The record starts out as
// opened, with the prefixes of the root written here, so open_drawing_for_additions returns at
// once for it.
DrawingPart& WorkbookImpl::new_drawing(WorksheetImpl& sheet) {
    const std::string name = unique_part_name("xl/drawings/", "drawing", ".xml");
    TextPart& p = new_part(name,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                           "<xdr:wsDr xmlns:xdr=\"" + std::string(ns::xdr) + "\" xmlns:a=\"" + std::string(ns::a) +
                               "\" xmlns:r=\"" + std::string(ns::rel) + "\"></xdr:wsDr>");
    auto d = std::make_unique<DrawingPart>();
    d->name = name;
    d->rels_name = rels_part_for(name);
    d->part = &p;
    // The root is written with separate start and end tags, so there is a place between them for
    // the first anchor.
    d->insert_at = p.text.rfind("</xdr:wsDr>");
    d->xdr_prefix = "xdr";
    d->a_prefix = "a";
    d->r_prefix = "r";
    d->xdr_bound = d->a_bound = d->r_bound = true;
    d->next_id = 2;
    ensure_content_type_override("/" + name, CT_DRAWING);
    sheet.new_drawing_rid_ = rels_for(sheet.part_name()).add(REL_DRAWING, relative_target(sheet.part_name(), name));
    sheet.start_block_walk();
    // Taken before the unique_ptr is moved into the map. The move leaves the object where it is,
    // so the reference and the sheet's pointer stay good.
    DrawingPart& ref = *d;
    drawings_[lower_ascii(name)] = std::move(d);
    sheet.drawing_ = &ref;
    return ref;
}

Worksheet::Added WorkbookImpl::add_picture(WorksheetImpl& sheet, NewPicture pic) {
    // All checks come before any part is created or changed, so a refused picture leaves the
    // workbook as it was. Positions count from 0, as in read_marker.
    if (!pic.png || pic.png->size() == 0) throw Error("add_picture: the picture has no data");
    const Marker& m = pic.from;
    if (m.col < 0 || m.col >= MAX_COLUMN || m.row < 0 || m.row >= MAX_ROW || m.col_off < 0 || m.row_off < 0) {
        throw Error("add_picture: anchor outside the sheet");
    }
    if (pic.cx <= 0 || pic.cy <= 0) throw Error("add_picture: the picture has no display size");
    if (pic.placement == Placement::Note) return add_note_picture(sheet, pic, pic.cx, pic.cy);
    if (pic.placement == Placement::ExcelInCell || pic.placement == Placement::WpsInCell) {
        return add_in_cell_picture(sheet, pic, pic.cx, pic.cy);
    }
    add_anchored_picture(sheet, pic, pic.cx, pic.cy);
    return Worksheet::Added::placed;
}

std::string WorkbookImpl::media_part_for(const NewPicture& pic, const std::vector<std::string>& candidates) {
    // An entry of the package with the same bytes: size and CRC from its directory entry, then the
    // bytes themselves.
    std::vector<std::string> all = candidates;
    // The caller's hint is tried after the candidates. It may carry the leading slash of a part
    // name, which entry names in the package lack; the emptiness test must come first because
    // front() needs a character.
    if (!pic.same_media_as.empty()) all.push_back(pic.same_media_as.substr(pic.same_media_as.front() == '/' ? 1 : 0));
    for (const std::string& candidate : all) {
        const auto idx = zip_.find(candidate);
        if (!idx) continue;
        const ZipReader::Entry& e = zip_.entries()[*idx];
        if (e.size != pic.png->size() || e.crc != pic.png->crc32()) continue;
        try {
            const std::string bytes = zip_.read(*idx);
            std::size_t at = 0;
            bool same = true;
            pic.png->read_pieces([&](std::string_view piece) {
                // Once same is false, compare is not called again: at may then have passed the end
                // of bytes, where compare throws std::out_of_range. The length test after the loop
                // catches an entry that goes on beyond the last piece.
                same = same && bytes.compare(at, piece.size(), piece) == 0;
                at += piece.size();
            });
            if (same && at == bytes.size()) return e.name;
        } catch (const Error&) {
            // a damaged entry is no match
        }
    }
    // Equal bytes added before share one entry.
    const std::uint64_t h = (pic.png->size() << 32) ^ pic.png->crc32();
    for (auto [it, end] = media_by_hash_.equal_range(h); it != end; ++it) {
        if (new_media_.at(it->second)->same_bytes(*pic.png)) return it->second;
    }
    const std::string_view ext = NewPicture::media_extension(pic.format);
    std::string media = unique_part_name("xl/media/", "image", "." + std::string(ext));
    std::shared_ptr<const MediaSource> source = pic.png;
    if (ahead_) {
        // Written now; only where they lie is kept.
        const std::uint64_t at = ahead_->add_stored_ahead(media, *pic.png, DosTime::now());
        // The new source replaces the one that was passed in, so the bytes need not be held until
        // saving. Size, CRC and head go along, so they need not be worked out again from the file.
        source = MediaSource::in_file(ahead_file_, at, pic.png->size(), pic.png->crc32(), std::string(pic.png->head()));
    }
    // The part must be in new_media_ before its name goes into media_by_hash_, because the search
    // above looks up each name there with at(), which throws for an unknown one.
    new_media_[media] = std::move(source);
    media_by_hash_.emplace(h, media);
    order_.push_back(media);
    ensure_content_type_default(ext, NewPicture::content_type(pic.format));
    return media;
}

// Adds one anchor to the sheet's drawing and lists the picture with the sheet, as load_drawing
// would after reading it back. A two-cell anchor gets its second marker from the display size; any
// other placement that arrives here becomes a one-cell anchor.
void WorkbookImpl::add_anchored_picture(WorksheetImpl& sheet, const NewPicture& pic, std::int64_t cx,
                                        std::int64_t cy) {
    const Marker& m = pic.from;
    const bool two_cell = pic.placement == Placement::TwoCell;
    const Marker to = two_cell ? sheet.marker_after(m, cx, cy) : Marker{};
    DrawingPart& d = sheet.drawing_ ? *sheet.drawing_ : new_drawing(sheet);
    open_drawing_for_additions(d);

    const std::string media = media_part_for(pic, {});
    // An empty id means that this drawing has no relationship for the media yet. The reference
    // fills the map entry, so the same image added twice to one drawing shares one relationship.
    std::string& rid = d.media_rel[media];
    if (rid.empty()) rid = rels_for(d.name).add(REL_IMAGE, relative_target(d.name, media));

    const std::uint32_t id = d.next_id++;
    // A bound but empty prefix gives bare element names. An unbound namespace gets its usual
    // prefix, declared through decl on the anchor itself, which leaves the root of the drawing
    // untouched. R needs no test for an empty prefix, because such a binding was already turned
    // into unbound.
    const std::string X = d.xdr_bound ? (d.xdr_prefix.empty() ? "" : d.xdr_prefix + ":") : "xdr:";
    const std::string A = d.a_bound ? (d.a_prefix.empty() ? "" : d.a_prefix + ":") : "a:";
    const std::string R = d.r_bound ? d.r_prefix + ":" : "r:";
    std::string decl;
    if (!d.xdr_bound) decl += " xmlns:xdr=\"" + std::string(ns::xdr) + "\"";
    if (!d.a_bound) decl += " xmlns:a=\"" + std::string(ns::a) + "\"";
    if (!d.r_bound) decl += " xmlns:r=\"" + std::string(ns::rel) + "\"";
    const std::string scx = std::to_string(cx), scy = std::to_string(cy);
    // The schema fixes the order of the four children: column, its offset, row, its offset. Cell
    // C5 is written as col 2 and row 4.
    const auto marker = [&](const char* name, const Marker& k) {
        return "<" + X + name + "><" + X + "col>" + std::to_string(k.col) + "</" + X + "col><" + X + "colOff>" +
               std::to_string(k.col_off) + "</" + X + "colOff><" + X + "row>" + std::to_string(k.row) + "</" + X +
               "row><" + X + "rowOff>" + std::to_string(k.row_off) + "</" + X + "rowOff></" + X + name + ">";
    };
    const std::string anchor = two_cell ? "twoCellAnchor" : "oneCellAnchor";
    std::string x;
    x.reserve(1000);
    x += "<" + X + anchor + (two_cell ? " editAs=\"twoCell\"" : "") + decl + ">";
    x += marker("from", m);
    // The second child gives the size: the far marker for two cells, the extent for one.
    x += two_cell ? marker("to", to) : "<" + X + "ext cx=\"" + scx + "\" cy=\"" + scy + "\"/>";
    x += "<" + X + "pic><" + X + "nvPicPr><" + X + "cNvPr id=\"" + std::to_string(id) + "\" name=\"Picture " +
         std::to_string(id) + "\"/><" + X + "cNvPicPr><" + A + "picLocks noChangeAspect=\"1\"/></" + X +
         "cNvPicPr></" + X + "nvPicPr>";
    x += "<" + X + "blipFill><" + A + "blip " + R + "embed=\"" + xml_escape(rid) + "\"/><" + A + "stretch><" + A +
         "fillRect/></" + A + "stretch></" + X + "blipFill>";
    // The extent is stated here for both kinds, and load_drawing takes it from here for a two-cell
    // anchor, whose markers alone do not give it.
    x += "<" + X + "spPr><" + A + "xfrm><" + A + "off x=\"0\" y=\"0\"/><" + A + "ext cx=\"" + scx + "\" cy=\"" + scy +
         "\"/></" + A + "xfrm><" + A + "prstGeom prst=\"rect\"><" + A + "avLst/></" + A + "prstGeom></" + X +
         "spPr></" + X + "pic>";
    // The schema wants this element at the end of an anchor even when it is empty.
    x += "<" + X + "clientData/></" + X + anchor + ">";
    d.part->insert(d.insert_at, std::move(x));

    Picture p;
    Anchor a;
    a.kind = two_cell ? Anchor::Kind::TwoCell : Anchor::Kind::OneCell;
    a.from = m;
    if (two_cell) a.to = to;
    a.cx = cx;
    a.cy = cy;
    p.anchor_ = a;
    // media_part_for may have returned an entry of the package instead of a new part. That one is
    // not in new_media_, and its source comes from media_source.
    const auto added = new_media_.find(media);
    p.source_ = added != new_media_.end() ? added->second : media_source(media);
    p.part_name_ = "/" + media;
    p.rel_id_ = rid;
    p.drawing_rels_part_ = d.rels_name;
    p.name_ = "Picture " + std::to_string(id);
    sheet.pictures_.push_back(std::move(p));
    ++d.picture_count;
}

}  // namespace xlsx::detail
