// Helpers of the tests of picture placements: pictures made in memory, workbooks changed entry by
// entry (without Python), and the shape of XML parts for comparing them with other producers'.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "xlsx/zip_writer.h"
#include "xlsx_test_util.h"

namespace placementtest {

namespace fs = std::filesystem;

// A PNG of w x h pixels of one colour (8-bit RGB, deflated with zlib).
inline std::string png_bytes(int w, int h, std::array<unsigned char, 3> rgb) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back('\0');  // filter: none
        for (int x = 0; x < w; ++x) raw.append(reinterpret_cast<const char*>(rgb.data()), 3);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto chunk = [&](const char* type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
    };
    const std::string ihdr = be32(static_cast<std::uint32_t>(w)) + be32(static_cast<std::uint32_t>(h)) +
                             std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

inline xlsx::NewPicture picture(const std::string& png, xlsx::Placement placement, int col, int row) {
    auto p = xlsx::NewPicture::from_png_bytes(std::make_shared<const std::string>(png));
    p.placement = placement;
    p.from = xlsx::Marker{col, 0, row, 0};
    return p;
}

// A change of one entry: the new text, or absent to leave the entry out.
using Edit = std::function<std::optional<std::string>(std::string)>;

// `text` with `from` replaced by `to`; a replacement that finds nothing fails the test.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "not found: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
inline Edit replace(std::string from, std::string to) {
    return [from, to](std::string text) { return replaced(std::move(text), from, to); };
}
inline Edit remove() {
    return [](std::string) { return std::optional<std::string>(); };
}

// A copy of the package `src` at `dst` with the edits applied (by entry name) and the entries of
// `added` appended. Untouched entries are copied as stored.
inline fs::path rewrite(const fs::path& src, const fs::path& dst, const std::map<std::string, Edit>& edits,
                        const std::vector<std::pair<std::string, std::string>>& added = {}) {
    const auto zip = xlsx::ZipReader::open(src.string());
    xlsx::detail::ZipWriter w(dst);
    std::set<std::string> done;
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const auto& e = zip.entries()[i];
        const auto edit = edits.find(e.name);
        if (edit == edits.end()) {
            w.add_raw(e, zip.stored_view(i));
            continue;
        }
        done.insert(e.name);
        if (const auto text = edit->second(zip.read(i))) {
            w.add_deflated(e.name, {std::string_view(*text)}, 6, xlsx::detail::DosTime{});
        }
    }
    for (const auto& [name, text] : added) w.add_deflated(name, {std::string_view(text)}, 6, xlsx::detail::DosTime{});
    w.finish();
    for (const auto& [name, edit] : edits) EXPECT_TRUE(done.count(name)) << "no entry " << name << " in " << src;
    return dst;
}

// The shape of an XML text: for each path of elements, as {namespace}local names from the root,
// the names of the attributes its elements carry ({namespace}local when prefixed; namespace
// declarations left out).
using Shape = std::map<std::string, std::set<std::string>>;
inline Shape shape(const std::string& xml) {
    pugi::xml_document doc;
    xlsx::parse_xml(doc, xml);
    Shape out;
    const auto qualified = [](std::string_view uri, std::string_view local) {
        std::string q = "{";
        q.append(uri);
        q += '}';
        q.append(local);
        return q;
    };
    const std::function<void(const pugi::xml_node&, const std::string&)> walk = [&](const pugi::xml_node& n,
                                                                                    const std::string& parent) {
        const std::string path = parent + "/" + qualified(xlsx::namespace_uri(n), xlsx::local_name(n));
        auto& attrs = out[path];
        for (const auto& a : n.attributes()) {
            const std::string_view name = a.name();
            if (name == "xmlns" || name.substr(0, 6) == "xmlns:") continue;
            attrs.insert(xlsx::name_prefix(name).empty()
                             ? std::string(name)
                             : qualified(xlsx::attribute_namespace(n, a), xlsx::local_name(name)));
        }
        for (const auto& c : n.children()) {
            if (c.type() == pugi::node_element) walk(c, path);
        }
    };
    walk(doc.document_element(), "");
    return out;
}

// Override content types by part name, and relationships as type -> target, of a package.
inline std::map<std::string, std::string> overrides(const fs::path& p) {
    pugi::xml_document doc;
    xlsx::parse_xml(doc, xlsxtest::entry_text(p, "[Content_Types].xml"));
    std::map<std::string, std::string> out;
    for (const auto& n : doc.document_element().children("Override")) {
        out[n.attribute("PartName").value()] = n.attribute("ContentType").value();
    }
    return out;
}
inline std::multimap<std::string, std::string> relationships(const fs::path& p, const std::string& part) {
    pugi::xml_document doc;
    xlsx::parse_xml(doc, xlsxtest::entry_text(p, part));
    std::multimap<std::string, std::string> out;
    for (const auto& n : doc.document_element().children("Relationship")) {
        out.emplace(n.attribute("Type").value(), n.attribute("Target").value());
    }
    return out;
}

// The in-cell and anchored pictures of a sheet after a reload: cell -> media bytes, and the
// anchored ones' from cells.
inline std::map<std::string, std::string> cell_pictures(const xlsx::Worksheet& ws) {
    std::map<std::string, std::string> out;
    for (const auto& p : ws.pictures()) {
        if (p.anchor() && p.anchor()->kind == xlsx::Anchor::Kind::CellRef) {
            EXPECT_FALSE(out.count(p.anchor()->cell_ref)) << p.anchor()->cell_ref;
            out[p.anchor()->cell_ref] = std::string(p.data());
        }
    }
    return out;
}

// ---- notes ----------------------------------------------------------------------------------

// The part a relationship of this type of `source` names, resolved.
inline std::string target_of(const fs::path& book, const std::string& source, const std::string& type_suffix) {
    for (const auto& [type, target] : placementtest::relationships(book, xlsx::rels_part_for(source))) {
        if (xlsx::rel_type_is(type, type_suffix)) return xlsx::resolve_target(source, target);
    }
    return {};
}

// The note boxes (v:shape with x:ClientData ObjectType="Note") of a VML drawing, as written.
inline std::vector<pugi::xml_node> boxes(const pugi::xml_document& doc) {
    std::vector<pugi::xml_node> out;
    for (const auto& x : doc.select_nodes("//*[local-name()='ClientData'][@ObjectType='Note']")) {
        out.push_back(x.node().parent());
    }
    return out;
}

inline std::string child_text(const pugi::xml_node& shape, const char* path) {
    std::string xp = "./*[local-name()='ClientData']/*[local-name()='" + std::string(path) + "']";
    return shape.select_node(xp.c_str()).node().child_value();
}

// What every note with a picture must be in a saved workbook: the sheet's legacyDrawing names the
// VML drawing, the drawing's box for the cell is filled with the media (o:relid through the
// drawing's relationships, type="frame"), at the size asked, hidden until the mouse rests on
// the cell; the comments part and the vml extension have their content types.
inline void expect_picture_note(const fs::path& book, const std::string& sheet_part, const std::string& ref,
                         const std::string& png, int w, int h) {
    SCOPED_TRACE(ref);
    const std::string vml = target_of(book, sheet_part, "vmlDrawing");
    ASSERT_FALSE(vml.empty());
    const std::string sheet_xml = xlsxtest::entry_text(book, sheet_part);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sheet_xml, m, std::regex("<legacyDrawing r:id=\"(rId[0-9]+)\"/>")));
    EXPECT_EQ(xlsx::resolve_target(sheet_part, [&] {
                  for (const auto& r : xlsx::parse_relationships(xlsxtest::entry_text(book, xlsx::rels_part_for(sheet_part)), "rels")) {
                      if (r.id == m[1].str()) return r.target;
                  }
                  return std::string();
              }()),
              vml);
    EXPECT_FALSE(target_of(book, sheet_part, "comments").empty());
    EXPECT_EQ(placementtest::overrides(book).at("/" + target_of(book, sheet_part, "comments")),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
    EXPECT_NE(xlsxtest::entry_text(book, "[Content_Types].xml")
                  .find("<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"),
              std::string::npos);

    pugi::xml_document doc;
    xlsx::parse_xml(doc, xlsxtest::entry_text(book, vml));
    int col = 0, row = 0;
    ASSERT_TRUE(xlsx::parse_cell_reference(ref, col, row));
    pugi::xml_node box;
    for (const auto& b : boxes(doc)) {
        if (child_text(b, "Row") == std::to_string(row - 1) && child_text(b, "Column") == std::to_string(col - 1)) box = b;
    }
    ASSERT_TRUE(box);
    const std::string style = box.attribute("style").value();
    const auto pt = [](int px) {
        std::string s = xlsx::format_double(px * 0.75);
        if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
        return s + "pt";
    };
    EXPECT_NE(style.find(";width:" + pt(w) + ";height:" + pt(h) + ";"), std::string::npos) << style;
    EXPECT_NE(style.find("visibility:hidden"), std::string::npos) << style;
    const pugi::xml_node fill = box.select_node("./*[local-name()='fill']").node();
    ASSERT_TRUE(fill);
    EXPECT_STREQ(fill.attribute("type").value(), "frame");
    const std::string relid = xlsx::attribute_ns(fill, "urn:schemas-microsoft-com:office:office", "relid").value();
    const auto vrels = xlsx::parse_relationships(xlsxtest::entry_text(book, xlsx::rels_part_for(vml)), "vml rels");
    const auto* r = xlsx::find_relationship(vrels, relid);
    ASSERT_NE(r, nullptr) << relid;
    EXPECT_TRUE(xlsx::rel_type_is(r->type, "image"));
    EXPECT_EQ(xlsxtest::entry_text(book, xlsx::resolve_target(vml, r->target)), png);
}

}  // namespace placementtest
