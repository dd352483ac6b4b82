/*
 * Works out which media part lies behind each in-cell picture of a workbook, for Excel's rich
 * values and for WPS Office's cell images. CellImages::load runs one loader for each scheme; they
 * find their parts through the workbook's relationships or by usual names, follow the ids to the
 * media, and fill by_vm_ and by_id_. After that the two lookups only read these tables, and the
 * pointers they give lead into them, so they hold no longer than the tables stay unchanged. For a
 * WPS cell, dispimg_id gets from the formula or text the ID that by_id takes.
 */
#include "xlsx/cell_images.h"

#include <charconv>

#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// An empty name and a part the package lacks both give nullopt, so callers can pass on the result
// of part_by_type unchecked.
std::optional<std::string> read_if_there(const ZipReader& zip, const std::string& part) {
    if (part.empty() || !zip.has(part)) return std::nullopt;
    return zip.try_read(part);
}

// A part of the workbook by relationship type (the last path segment of the type), else its usual
// name.
std::string part_by_type(const ZipReader& zip, const std::string& workbook_part,
                         const std::vector<Relationship>& wbrels, std::string_view type_suffix,
                         const std::string& usual) {
    for (const auto& r : wbrels) {
        if (!r.external && rel_type_is(r.type, type_suffix)) {
            const std::string p = resolve_target(workbook_part, r.target);
            // A relationship whose target is not in the package is passed over, and the search
            // goes on to the next one and at last to the usual name.
            if (zip.has(p)) return p;
        }
    }
    return zip.has(usual) ? usual : std::string();
}

}  // namespace

// The whole string must be one number: "12" is taken, while "", "-1", "12x" and a value too large
// for size_t are refused. Callers must test the result before using out, which "12x" would still
// set to 12.
bool index_of(const char* s, std::size_t& out) {
    std::string_view v(s);
    if (v.empty()) return false;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

std::string rel_attr(const pugi::xml_node& n, std::string_view local) {
    for (const pugi::xml_attribute& a : n.attributes()) {
        // An attribute without a prefix is in no namespace, so it cannot match. The prefix itself
        // does not matter, only the namespace it is bound to, in the transitional or the strict
        // form.
        if (local_name(a.name()) == local && !name_prefix(a.name()).empty()) {
            const std::string_view ns = attribute_namespace(n, a);
            if (ns == xlsx::ns::rel || ns == xlsx::ns::rel_strict) return a.value();
        }
    }
    return {};
}

// Strips leading spaces, one "=" and one "_xlfn.", in that order, then requires "DISPIMG(" and a
// quoted text. From =_xlfn.DISPIMG("ID_A",1) it gives ID_A; what follows the closing quote is not
// looked at.
std::string dispimg_id(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty() && text.front() == '=') text.remove_prefix(1);
    if (text.substr(0, 6) == "_xlfn.") text.remove_prefix(6);
    if (text.substr(0, 8) != "DISPIMG(") return {};
    std::size_t p = 8;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || text[p] != '"') return {};
    const std::size_t e = text.find('"', p + 1);
    if (e == std::string_view::npos) return {};
    return std::string(text.substr(p + 1, e - p - 1));
}

void CellImages::load(const ZipReader& zip, const std::string& workbook_part, const std::vector<Relationship>& wbrels) {
    // Each loader has its own try block, so damage in the parts of one scheme leaves the pictures
    // of the other available. The clear drops a table that was only partly filled.
    try {
        load_rich_values(zip, workbook_part, wbrels);
    } catch (...) {
        by_vm_.clear();
    }
    try {
        load_wps(zip, workbook_part, wbrels);
    } catch (...) {
        by_id_.clear();
    }
}

// vm -> valueMetadata/bk -> rc (t: metadataTypes, 1-based, XLRICHVALUE; v: futureMetadata bk,
// 0-based) -> xlrd:rvb@i -> rdrichvalue rv -> its structure's keys -> either
// _rvRel:LocalImageIdentifier -> richValueRel rel -> r:id -> media (a picture placed in the cell),
// or WebImageIdentifier -> rdRichValueWebImage webImageSrd -> blip r:id -> media (the copy Excel
// keeps of an IMAGE() result).
void CellImages::load_rich_values(const ZipReader& zip, const std::string& workbook_part,
                                  const std::vector<Relationship>& wbrels) {
    const std::string metadata_part = part_by_type(zip, workbook_part, wbrels, "sheetMetadata", "xl/metadata.xml");
    const std::string values_part =
        part_by_type(zip, workbook_part, wbrels, "rdRichValue", "xl/richData/rdrichvalue.xml");
    const std::string structures_part =
        part_by_type(zip, workbook_part, wbrels, "rdRichValueStructure", "xl/richData/rdrichvaluestructure.xml");
    const std::string rels_part = part_by_type(zip, workbook_part, wbrels, "richValueRel", "xl/richData/richValueRel.xml");
    const std::string web_part =
        part_by_type(zip, workbook_part, wbrels, "rdRichValueWebImage", "xl/richData/rdRichValueWebImage.xml");
    const auto metadata = read_if_there(zip, metadata_part);
    const auto values = read_if_there(zip, values_part);
    const auto structures = read_if_there(zip, structures_part);
    const auto relxml = read_if_there(zip, rels_part);
    // The web images are read apart: a part of them that cannot be read leaves out the IMAGE()
    // results only.
    std::optional<std::string> webxml;
    pugi::xml_document wi;
    std::vector<Relationship> web_rels;
    const std::string web_rels_part = rels_part_for(web_part);
    try {
        webxml = read_if_there(zip, web_part);
        if (webxml) {
            parse_xml(wi, *webxml, web_part);
            if (const auto t = read_if_there(zip, web_rels_part)) web_rels = parse_relationships(*t, web_rels_part);
        }
    } catch (...) {
        // Both are emptied, so a web image part that parsed but whose relationships did not counts
        // as absent.
        webxml.reset();
        web_rels.clear();
    }
    // Both kinds of picture need the first three parts; after that, either the local relationships
    // or the web images are enough.
    if (!metadata || !values || !structures || (!relxml && !webxml)) return;

    pugi::xml_document md, rv, st, rl;
    parse_xml(md, *metadata, metadata_part);
    parse_xml(rv, *values, values_part);
    parse_xml(st, *structures, structures_part);
    if (relxml) parse_xml(rl, *relxml, rels_part);
    const std::string rel_rels_part = rels_part_for(rels_part);
    std::vector<Relationship> media_rels;
    if (relxml) {
        if (const auto t = read_if_there(zip, rel_rels_part)) media_rels = parse_relationships(*t, rel_rels_part);
    }

    const pugi::xml_node mroot = md.document_element();
    const auto types = children_local(child_local(mroot, "metadataTypes"), "metadataType");
    pugi::xml_node future;
    for (const auto& f : children_local(mroot, "futureMetadata")) {
        // Without such an element the node stays null and its list of blocks is empty, so no cell
        // metadata leads to a picture.
        if (std::string_view(f.attribute("name").value()) == "XLRICHVALUE") future = f;
    }
    const auto future_bks = children_local(future, "bk");
    const auto value_bks = children_local(child_local(mroot, "valueMetadata"), "bk");
    const auto rvs = children_local(rv.document_element(), "rv");
    const auto structs = children_local(st.document_element(), "s");
    const auto rels = relxml ? children_local(rl.document_element(), "rel") : std::vector<pugi::xml_node>{};
    const auto webs = webxml ? children_local(wi.document_element(), "webImageSrd") : std::vector<pugi::xml_node>{};

    // Each vm gets its slot even if no picture is found for it, which keeps index vm - 1 right.
    // has_rich_values() therefore tells that there is value metadata, not that a picture was
    // found.
    by_vm_.assign(value_bks.size(), std::nullopt);
    for (std::size_t vm = 0; vm < value_bks.size(); ++vm) {
        for (const auto& rc : children_local(value_bks[vm], "rc")) {
            std::size_t t = 0, v = 0;
            // The type index counts from 1, so t="1" means types[0], while v below counts from 0.
            // Records of other types are skipped with continue; the first rich value record
            // settles this vm, and a broken link in its chain ends the search with an empty slot.
            if (!index_of(rc.attribute("t").value(), t) || t < 1 || t > types.size()) continue;
            if (std::string_view(types[t - 1].attribute("name").value()) != "XLRICHVALUE") continue;
            if (!index_of(rc.attribute("v").value(), v) || v >= future_bks.size()) break;
            // extLst/ext/xlrd:rvb@i
            pugi::xml_node rvb;
            for (const auto& ext : children_local(child_local(future_bks[v], "extLst"), "ext")) {
                // The assignment within the condition is intended: the loop stops at the first ext
                // that holds an rvb and keeps that node.
                if ((rvb = child_local(ext, "rvb"))) break;
            }
            std::size_t i = 0, s = 0;
            if (!rvb || !index_of(rvb.attribute("i").value(), i) || i >= rvs.size()) break;
            if (!index_of(rvs[i].attribute("s").value(), s) || s >= structs.size()) break;
            const auto keys = children_local(structs[s], "k");
            const auto vals = children_local(rvs[i], "v");
            std::optional<std::size_t> rel_index, web_index;
            std::string alt;
            // The structure's keys and the value's entries pair up by position: the third key
            // names the third v. A surplus on either side is ignored.
            for (std::size_t k = 0; k < keys.size() && k < vals.size(); ++k) {
                const std::string_view key = keys[k].attribute("n").value();
                std::size_t n = 0;
                if (key == "_rvRel:LocalImageIdentifier") {
                    if (index_of(vals[k].text().get(), n)) rel_index = n;
                } else if (key == "WebImageIdentifier") {
                    if (index_of(vals[k].text().get(), n)) web_index = n;
                } else if (key == "Text") {
                    alt = vals[k].text().get();
                }
            }
            // The identifier and the relationships part that name the picture.
            std::string rid;
            const std::vector<Relationship>* named_by = nullptr;
            const std::string* part = nullptr;
            // A local picture goes first; the web image is used only where the local index is
            // missing or out of range. If one of the parts was not read, its list is empty and the
            // bounds test fails.
            if (rel_index && *rel_index < rels.size()) {
                rid = rel_attr(rels[*rel_index], "id");
                named_by = &media_rels;
                part = &rels_part;
            } else if (web_index && *web_index < webs.size()) {
                rid = rel_attr(child_local(webs[*web_index], "blip"), "id");
                named_by = &web_rels;
                part = &web_part;
            }
            if (!named_by || rid.empty()) break;
            const Relationship* r = find_relationship(*named_by, rid);
            if (!r || r->external) break;
            // Relationship targets are relative to the part that owns them, so the part has to be
            // chosen together with the id.
            const std::string media = resolve_target(*part, r->target);
            if (!zip.has(media)) break;
            // Comparing the pointer tells which of the two relationships parts holds the id. The
            // name stays empty, as for all pictures from rich values.
            by_vm_[vm] = CellImage{media, rid, part == &rels_part ? rel_rels_part : web_rels_part, {}, alt};
            break;
        }
    }
}

// Cell pictures of WPS Office: etc:cellImages/etc:cellImage/xdr:pic, named by cNvPr@name.
void CellImages::load_wps(const ZipReader& zip, const std::string& workbook_part,
                          const std::vector<Relationship>& wbrels) {
    std::string part = part_by_type(zip, workbook_part, wbrels, "cellImage", "");
    if (part.empty()) {
        const std::string folder = folder_of(workbook_part);
        // With no part found by relationship, the entry names in the workbook's folder are
        // compared without regard to letter case; if several match, the last one is used.
        for (const auto& e : zip.entries()) {
            if (iequals(e.name, folder + "cellimages.xml")) part = e.name;
        }
    }
    const auto xml = read_if_there(zip, part);
    if (!xml) return;
    pugi::xml_document doc;
    parse_xml(doc, *xml, part);
    const std::string rels_name = rels_part_for(part);
    std::vector<Relationship> rels;
    if (const auto t = read_if_there(zip, rels_name)) rels = parse_relationships(*t, rels_name);
    for (const auto& ci : children_local(doc.document_element(), "cellImage")) {
        const pugi::xml_node pic = child_local(ci, "pic");
        const pugi::xml_node cnv = child_local(child_local(pic, "nvPicPr"), "cNvPr");
        const std::string name = cnv.attribute("name").value();
        const pugi::xml_node blip = child_local(child_local(pic, "blipFill"), "blip");
        const std::string rid = rel_attr(blip, "embed");
        const Relationship* r = find_relationship(rels, rid);
        // A picture without a name, or without a relationship to a part inside the package, is
        // left out alone; the others are still loaded.
        if (name.empty() || !r || r->external) continue;
        const std::string media = resolve_target(part, r->target);
        if (!zip.has(media)) continue;
        // emplace keeps the first picture if two have the same name.
        by_id_.emplace(name, CellImage{media, rid, rels_name, name, cnv.attribute("descr").value()});
    }
}

const CellImage* CellImages::by_vm(std::uint32_t vm) const {
    // The vm attribute counts from 1, so vm 1 reads by_vm_[0]; 0, a number past the end and an
    // empty slot all give nullptr.
    if (vm < 1 || vm > by_vm_.size() || !by_vm_[vm - 1]) return nullptr;
    return &*by_vm_[vm - 1];
}

const CellImage* CellImages::by_id(std::string_view id) const {
    // The map's std::less<> allows a search by string_view without building a string first.
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &it->second;
}

}  // namespace xlsx::detail
