// Writing WPS Office's in-cell pictures as cell images (cell_image_writer.h).
#include "xlsx/cell_image_writer.h"

#include <cstdio>

#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// The relationship, content type and namespace as WPS Office writes them.
constexpr std::string_view REL_CELL_IMAGE = "http://www.wps.cn/officeDocument/2020/cellImage";
constexpr std::string_view CT_CELL_IMAGE = "application/vnd.wps-officedocument.cellimage+xml";

constexpr std::string_view NS_WPS = "http://www.wps.cn/officeDocument/2017/etCustomData";

// Pads to 16 digits, so 255 gives 00000000000000FF; the 17th byte of the buffer is for the
// terminating null.
std::string upper_hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Reads what the package already holds and changes nothing in it. Results are gathered in locals
// and moved into the members at the end, so a throw leaves the writer as it was and checked_ still
// false.
void CellImageWriter::check() {
    if (checked_) return;
    const ZipReader& zip = wb_.zip_;
    const WorkbookParts parts(zip, wb_.workbook_part_);
    // The usual name in any letter case, as the reader finds the part, so that a part no
    // relationship names is not overlooked.
    std::string usual = "cellimages.xml";
    for (const auto& e : zip.entries()) {
        if (iequals(e.name, parts.folder() + usual)) usual = e.name.substr(parts.folder().size());
    }
    std::string part = parts.related("cellImage", usual);
    std::set<std::string> ids, referenced;
    std::map<std::string, std::string> rel_of_media;
    std::vector<std::string> package_media;
    std::uint64_t next_shape_id = 1;
    // Without a cell image part the sets stay empty, shape ids start at 1, and part_ stays empty
    // to tell open_for_additions() to create the part.
    if (!part.empty()) {
        pugi::xml_document doc;
        parse_part(zip.read(part), part, doc, "cellImages");
        for (const auto& ci : children_local(doc.document_element(), "cellImage")) {
            const pugi::xml_node pic = child_local(ci, "pic");
            const pugi::xml_node cnv = child_local(child_local(pic, "nvPicPr"), "cNvPr");
            if (const char* name = cnv.attribute("name").value(); *name) ids.insert(name);
            // Ends one above the highest id in use: ids 2 and 7 give 8. A missing id counts as 0.
            next_shape_id = std::max<std::uint64_t>(next_shape_id, cnv.attribute("id").as_ullong(0) + 1);
            const std::string rid = rel_attr(child_local(child_local(pic, "blipFill"), "blip"), "embed");
            if (!rid.empty()) referenced.insert(rid);
        }
        const std::string rels_name = rels_part_for(part);
        if (zip.has(rels_name)) {
            std::vector<Relationship> rels;
            try {
                rels = parse_relationships(zip.read(rels_name), rels_name);
            } catch (const Error& e) {
                throw damaged(rels_name, e.what());
            }
            for (const auto& r : rels) {
                if (r.external || !rel_type_is(r.type, "image")) continue;
                const std::string media = resolve_target(part, r.target);
                const auto idx = zip.find(media);
                // The key is the entry's name in lower case, as add() looks it up. Where several
                // relationships lead to one media part, the first id is kept and the part is
                // listed once.
                if (idx && rel_of_media.emplace(lower_ascii(zip.entries()[*idx].name), r.id).second) {
                    package_media.push_back(zip.entries()[*idx].name);
                }
            }
        }
    }
    part_ = std::move(part);
    ids_ = std::move(ids);
    referenced_ = std::move(referenced);
    rel_of_media_ = std::move(rel_of_media);
    package_media_ = std::move(package_media);
    next_shape_id_ = next_shape_id;
    checked_ = true;
}

// The answer follows part_, which is empty until check() has found the part or the first add() has
// created it.
std::string CellImageWriter::rels_part() const { return rels_part_for(part_); }

// Runs its work once and relies on check() having gone before, since it needs part_ to know
// whether the part exists and referenced_ to reserve ids.
void CellImageWriter::open_for_additions() {
    if (opened_) return;
    WorkbookImpl& wb = wb_;
    if (part_.empty()) {
        part_ = folder_of(wb.workbook_part_) + "cellimages.xml";
        // The new root binds all the prefixes used below, so a created part is then handled just
        // like one that was found.
        wb.new_part(part_, std::string(XML_DECLARATION) + "<etc:cellImages xmlns:xdr=\"" + std::string(ns::xdr) +
                               "\" xmlns:r=\"" + std::string(ns::rel) + "\" xmlns:a=\"" + std::string(ns::a) +
                               "\" xmlns:etc=\"" + std::string(NS_WPS) + "\"></etc:cellImages>");
        wb.ensure_content_type_override("/" + part_, CT_CELL_IMAGE);
        wb.rels_for(wb.workbook_part_).add(REL_CELL_IMAGE, relative_target(wb.workbook_part_, part_));
    }
    TextPart& p = wb.edit_part(part_);
    const RootInfo root = open_root(p);
    // New elements take over whatever prefix the existing root uses, not a fixed "etc:".
    etc_ = prefix_of(root.start.name);
    declarations_.clear();
    const struct {
        std::string* prefix;
        const char* name;
        std::string_view uri;
    } namespaces[] = {{&xdr_, "xdr", ns::xdr}, {&a_, "a", ns::a}, {&r_, "r", ns::rel}};
    for (const auto& n : namespaces) {
        *n.prefix = bound_prefix(p.text, root.start, n.uri);
        // A namespace the root does not bind is declared on each new cellImage instead, which
        // leaves the root's start tag as it is.
        if (n.prefix->empty()) {
            *n.prefix = std::string(n.name) + ":";
            declarations_ += " xmlns:" + std::string(n.name) + "=\"" + std::string(n.uri) + "\"";
        }
    }
    images_ = ChildList::existing(p, root.start, root.end_tag, count_named(child_elements(p.text, root.start), "cellImage"));
    // Relationship ids that the part names, though they may be missing, are never given again.
    RelsPart& rels = wb.rels_for(part_);
    // Otherwise an old cell image whose relationship is missing could take on the media of a new
    // relationship with the same id.
    rels.ids.insert(referenced_.begin(), referenced_.end());
    opened_ = true;
}

// Joins two 64-bit draws into "ID_" and 32 hex digits. The insert both tests and reserves the ID,
// so a clash with one in use just draws again.
std::string CellImageWriter::new_id() {
    for (;;) {
        std::string id = "ID_" + upper_hex(random_()) + upper_hex(random_());
        if (ids_.insert(id).second) return id;
    }
}

// Returns the ID that names the picture and hands back the relationship id through rel_id. Adding
// the same media twice gives two cell images with different IDs that share one relationship.
std::string CellImageWriter::add(const std::string& media, std::int64_t cx, std::int64_t cy, std::string& rel_id) {
    check();
    open_for_additions();
    if (const auto it = rel_of_media_.find(lower_ascii(media)); it != rel_of_media_.end()) {
        rel_id = it->second;
    } else {
        rel_id = wb_.rels_for(part_).add(REL_IMAGE, relative_target(part_, media));
        // Remembered at once, so that the next picture with this media finds the relationship
        // above.
        rel_of_media_.emplace(lower_ascii(media), rel_id);
    }
    const std::string id = new_id();
    const std::string &X = xdr_, &A = a_, &E = etc_;
    // The relationship id is escaped because it may have been read from the package; the ID
    // consists of letters, digits and an underscore and needs no escaping.
    images_.append("<" + E + "cellImage" + declarations_ + "><" + X + "pic><" + X + "nvPicPr><" + X + "cNvPr id=\"" +
                   std::to_string(next_shape_id_++) + "\" name=\"" + id + "\" descr=\"\"/><" + X + "cNvPicPr/></" + X +
                   "nvPicPr><" + X + "blipFill><" + A + "blip " + r_ + "embed=\"" + xml_escape(rel_id) + "\"/><" + A +
                   "stretch><" + A + "fillRect/></" + A + "stretch></" + X + "blipFill><" + X + "spPr><" + A +
                   "xfrm><" + A + "off x=\"0\" y=\"0\"/><" + A + "ext cx=\"" + std::to_string(cx) + "\" cy=\"" +
                   std::to_string(cy) + "\"/></" + A + "xfrm><" + A + "prstGeom prst=\"rect\"><" + A + "avLst/></" +
                   A + "prstGeom></" + X + "spPr></" + X + "pic></" + E + "cellImage>");
    return id;
}

}  // namespace xlsx::detail
