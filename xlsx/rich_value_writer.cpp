// Writing Excel's in-cell pictures as rich values (rich_value_writer.h).
#include "xlsx/rich_value_writer.h"

#include <iterator>

#include "xlsx/ascii.h"
#include "xlsx/relationships.h"

#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"
#include "xlsx/xml_scan.h"

namespace xlsx::detail {

namespace {

// Relationship and content types as Excel 365 writes them.
constexpr std::string_view REL_SHEET_METADATA =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata";
constexpr std::string_view REL_RICH_VALUE_REL = "http://schemas.microsoft.com/office/2022/10/relationships/richValueRel";
constexpr std::string_view REL_RICH_VALUE = "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValue";
constexpr std::string_view REL_RICH_VALUE_STRUCTURE =
    "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValueStructure";
constexpr std::string_view REL_RICH_VALUE_TYPES =
    "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValueTypes";
constexpr std::string_view CT_METADATA = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";
constexpr std::string_view CT_RICH_VALUE_REL = "application/vnd.ms-excel.richvaluerel+xml";
constexpr std::string_view CT_RICH_VALUE = "application/vnd.ms-excel.rdrichvalue+xml";
constexpr std::string_view CT_RICH_VALUE_STRUCTURE = "application/vnd.ms-excel.rdrichvaluestructure+xml";
constexpr std::string_view CT_RICH_VALUE_TYPES = "application/vnd.ms-excel.rdrichvaluetypes+xml";
// Namespaces.
constexpr std::string_view NS_RICH_DATA = "http://schemas.microsoft.com/office/spreadsheetml/2017/richdata";
constexpr std::string_view NS_RICH_DATA2 = "http://schemas.microsoft.com/office/spreadsheetml/2017/richdata2";
constexpr std::string_view NS_RICH_VALUE_REL = "http://schemas.microsoft.com/office/spreadsheetml/2022/richvaluerel";
constexpr std::string_view RICH_VALUE_EXT = "{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}";
constexpr std::string_view IDENTIFIER_KEY = "_rvRel:LocalImageIdentifier";
constexpr std::string_view CALC_ORIGIN_KEY = "CalcOrigin";
constexpr int CALC_ORIGIN_PLACED = 5;  // a picture placed in its cell by the user
// The rich values of IMAGE() results.
constexpr std::string_view WEB_IMAGE_STRUCTURE = "_webimage";
constexpr std::string_view WEB_IDENTIFIER_KEY = "WebImageIdentifier";

// The parts as Excel creates them for its first in-cell picture.
std::string new_metadata() {
    return std::string(XML_DECLARATION) + "<metadata xmlns=\"" + std::string(ns::main) + "\" xmlns:xlrd=\"" +
           std::string(NS_RICH_DATA) +
           "\"><metadataTypes count=\"1\"><metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\" "
           "copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" "
           "clearFormats=\"1\" clearComments=\"1\" assign=\"1\" coerce=\"1\"/></metadataTypes>"
           "<futureMetadata name=\"XLRICHVALUE\" count=\"0\"></futureMetadata><valueMetadata count=\"0\">"
           "</valueMetadata></metadata>";
}

constexpr std::string_view RICH_VALUE_TYPE =
    "<metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" "
    "merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" assign=\"1\" coerce=\"1\"/>";

std::string new_rich_value_types() {
    std::string keys;
    for (const char* key : {"_Self", "_DisplayString", "_Flags", "_Format", "_SubLabel", "_Attribution", "_Icon",
                            "_Display", "_CanonicalPropertyNames", "_ClassificationId"}) {
        keys += "<key name=\"" + std::string(key) + "\">";
        if (std::string_view(key) == "_Self") keys += "<flag name=\"ExcludeFromFile\" value=\"1\"/>";
        keys += "<flag name=\"ExcludeFromCalcComparison\" value=\"1\"/></key>";
    }
    return std::string(XML_DECLARATION) + "<rvTypesInfo xmlns=\"" + std::string(NS_RICH_DATA2) + "\" xmlns:mc=\"" +
           std::string(ns::mc) + "\" mc:Ignorable=\"x\" xmlns:x=\"" + std::string(ns::main) + "\"><global><keyFlags>" + keys +
           "</keyFlags></global></rvTypesInfo>";
}

}  // namespace

void RichValueWriter::check() {
    if (checked_) return;
    const ZipReader& zip = wb_.zip_;
    const WorkbookParts parts(zip, wb_.workbook_part_);
    const std::string& folder = parts.folder();
    std::string metadata = parts.related("sheetMetadata", "metadata.xml");
    std::string values = parts.related("rdRichValue", "richData/rdrichvalue.xml");
    std::string structures = parts.related("rdRichValueStructure", "richData/rdrichvaluestructure.xml");
    std::string types = parts.related("rdRichValueTypes", "richData/rdRichValueTypes.xml");
    std::string rel_part = parts.related("richValueRel", "richData/richValueRel.xml");
    // The web images of IMAGE() results, when the part can be read: a cell replaced by a picture
    // then gives its rich value up in place. Otherwise the pictures are added as to any workbook.
    std::string web_part;
    try {
        web_part = parts.related("rdRichValueWebImage", "richData/rdRichValueWebImage.xml");
        if (!web_part.empty()) {
            const std::string text = zip.read(web_part);
            child_elements(text, find_root(text, web_part).start);
            const std::string web_rels = rels_part_for(web_part);
            if (zip.has(web_rels)) parse_relationships(zip.read(web_rels), web_rels);
        }
    } catch (const Error&) {
        web_part.clear();
    }
    const bool any = !values.empty() || !structures.empty() || !types.empty() || !rel_part.empty();
    if (any) {
        // The pictures' relationships may be missing: a workbook whose rich values are IMAGE()
        // results only has none (a rich value that names a picture there is checked below).
        const std::pair<const std::string*, const char*> needed[] = {
            {&values, "richData/rdrichvalue.xml"},       {&structures, "richData/rdrichvaluestructure.xml"},
            {&types, "richData/rdRichValueTypes.xml"},   {&metadata, "metadata.xml"}};
        for (const auto& [part, usual] : needed) {
            if (part->empty()) throw damaged(folder + usual, "the part is missing beside the other rich value parts");
        }
    }

    // Relationships of the rich values to their media.
    std::vector<std::string> rel_ids;
    std::map<std::string, std::uint64_t> rel_of_media;
    std::vector<std::string> package_media;
    if (!rel_part.empty()) {
        pugi::xml_document doc;
        parse_part(zip.read(rel_part), rel_part, doc, "richValueRels");
        const auto rels = children_local(doc.document_element(), "rel");
        std::vector<Relationship> media_rels;
        const std::string rels_name = rels_part_for(rel_part);
        if (zip.has(rels_name)) {
            try {
                media_rels = parse_relationships(zip.read(rels_name), rels_name);
            } catch (const Error& e) {
                throw damaged(rels_name, e.what());
            }
        }
        for (std::size_t i = 0; i < rels.size(); ++i) {
            const std::string id = rel_attr(rels[i], "id");
            const Relationship* r = find_relationship(media_rels, id);
            if (!r) throw damaged(rel_part, "picture " + std::to_string(i) + " names relationship '" + id + "', which " + rels_name + " lacks");
            if (!r->external) {
                const std::string media = resolve_target(rel_part, r->target);
                if (!zip.has(media)) throw damaged(rel_part, "picture " + std::to_string(i) + " shows " + media + ", which is missing");
                if (rel_of_media.emplace(lower_ascii(media), i).second) {
                    package_media.push_back(zip.entries()[*zip.find(media)].name);
                }
            }
            rel_ids.push_back(id);
        }
    }
    // Structures: their key lists; one of _localImage with exactly the two keys is reused.
    std::vector<std::vector<std::string>> structure_keys;
    std::vector<std::string> structure_types;
    std::int64_t image_structure = -1;
    bool identifier_first = true;
    if (!structures.empty()) {
        pugi::xml_document doc;
        parse_part(zip.read(structures), structures, doc, "rvStructures");
        for (const auto& s : children_local(doc.document_element(), "s")) {
            std::vector<std::string> keys;
            for (const auto& k : children_local(s, "k")) keys.emplace_back(k.attribute("n").value());
            const bool two = keys.size() == 2 &&
                             ((keys[0] == IDENTIFIER_KEY && keys[1] == CALC_ORIGIN_KEY) ||
                              (keys[1] == IDENTIFIER_KEY && keys[0] == CALC_ORIGIN_KEY));
            if (two && image_structure < 0 && std::string_view(s.attribute("t").value()) == "_localImage") {
                image_structure = static_cast<std::int64_t>(structure_keys.size());
                identifier_first = keys[0] == IDENTIFIER_KEY;
            }
            structure_keys.push_back(std::move(keys));
            structure_types.emplace_back(s.attribute("t").value());
        }
    }
    // Rich values: each names a structure there, and a picture's identifier a relationship there.
    std::uint64_t values_count = 0;
    if (!values.empty()) {
        pugi::xml_document doc;
        parse_part(zip.read(values), values, doc, "rvData");
        const auto rvs = children_local(doc.document_element(), "rv");
        for (std::size_t i = 0; i < rvs.size(); ++i) {
            std::size_t s = 0;
            if (!index_of(rvs[i].attribute("s").value(), s) || s >= structure_keys.size()) {
                throw damaged(values, "rich value " + std::to_string(i) + " names structure '" +
                                          rvs[i].attribute("s").value() + "', which " + structures + " lacks");
            }
            const auto vs = children_local(rvs[i], "v");
            for (std::size_t k = 0; k < structure_keys[s].size() && k < vs.size(); ++k) {
                std::size_t rel = 0;
                if (structure_keys[s][k] == IDENTIFIER_KEY &&
                    (!index_of(vs[k].text().get(), rel) || rel >= rel_ids.size())) {
                    throw damaged(values, "rich value " + std::to_string(i) + " names picture '" + vs[k].text().get() +
                                              "', which " + rel_part + " lacks");
                }
            }
        }
        values_count = rvs.size();
        web_of_rv_.assign(rvs.size(), -1);
        web_key_of_rv_.assign(rvs.size(), 0);
        for (std::size_t i = 0; i < rvs.size() && !web_part.empty(); ++i) {
            std::size_t s = 0;
            index_of(rvs[i].attribute("s").value(), s);
            if (structure_types[s] != WEB_IMAGE_STRUCTURE) continue;
            const auto vs = children_local(rvs[i], "v");
            for (std::size_t k = 0; k < structure_keys[s].size() && k < vs.size(); ++k) {
                std::size_t web = 0;
                if (structure_keys[s][k] == WEB_IDENTIFIER_KEY && index_of(vs[k].text().get(), web)) {
                    web_of_rv_[i] = static_cast<std::int64_t>(web);
                    web_key_of_rv_[i] = k;
                }
            }
        }
    }
    // Metadata: value metadata -> future metadata -> rich values.
    std::uint32_t rich_type = 0;
    std::uint64_t value_md_count = 0;
    if (!metadata.empty()) {
        pugi::xml_document doc;
        parse_part(zip.read(metadata), metadata, doc, "metadata");
        const pugi::xml_node root = doc.document_element();
        const auto type_nodes = children_local(child_local(root, "metadataTypes"), "metadataType");
        for (std::size_t i = 0; i < type_nodes.size() && !rich_type; ++i) {
            if (std::string_view(type_nodes[i].attribute("name").value()) == "XLRICHVALUE") {
                rich_type = static_cast<std::uint32_t>(i + 1);
            }
        }
        pugi::xml_node future;
        for (const auto& f : children_local(root, "futureMetadata")) {
            if (!future && std::string_view(f.attribute("name").value()) == "XLRICHVALUE") future = f;
        }
        const auto future_bks = children_local(future, "bk");
        for (std::size_t k = 0; k < future_bks.size(); ++k) {
            pugi::xml_node rvb;
            for (const auto& ext : children_local(child_local(future_bks[k], "extLst"), "ext")) {
                if (!rvb) rvb = child_local(ext, "rvb");
            }
            std::size_t i = 0;
            if (!rvb || !index_of(rvb.attribute("i").value(), i) || i >= values_count) {
                throw damaged(metadata, "rich value block " + std::to_string(k) + " names no rich value of " +
                                            (values.empty() ? folder + "richData/rdrichvalue.xml" : values));
            }
        }
        const auto value_bks = children_local(child_local(root, "valueMetadata"), "bk");
        for (std::size_t k = 0; k < value_bks.size(); ++k) {
            for (const auto& rc : children_local(value_bks[k], "rc")) {
                std::size_t t = 0, v = 0;
                if (!index_of(rc.attribute("t").value(), t) || t < 1 || t > type_nodes.size()) {
                    throw damaged(metadata, "value metadata " + std::to_string(k + 1) + " names metadata type '" +
                                                rc.attribute("t").value() + "', which is not there");
                }
                if (t == rich_type && (!index_of(rc.attribute("v").value(), v) || v >= future_bks.size())) {
                    throw damaged(metadata, "value metadata " + std::to_string(k + 1) + " names rich value block '" +
                                                rc.attribute("v").value() + "', which is not there");
                }
            }
        }
        value_md_count = value_bks.size();
        // Which rich value each value metadata shows.
        rv_of_vm_.assign(value_bks.size(), -1);
        for (std::size_t k = 0; k < value_bks.size(); ++k) {
            for (const auto& rc : children_local(value_bks[k], "rc")) {
                std::size_t t = 0, v = 0, i = 0;
                if (!index_of(rc.attribute("t").value(), t) || t != rich_type ||
                    !index_of(rc.attribute("v").value(), v) || v >= future_bks.size()) {
                    continue;
                }
                pugi::xml_node rvb;
                for (const auto& ext : children_local(child_local(future_bks[v], "extLst"), "ext")) {
                    if (!rvb) rvb = child_local(ext, "rvb");
                }
                if (rvb && index_of(rvb.attribute("i").value(), i)) rv_of_vm_[k] = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    // Cells: none may name value metadata beyond what is there (new entries would take its place).
    for (const auto& sheet : wb_.sheets_) {
        const std::uint32_t vm = sheet->largest_value_metadata();
        if (vm > value_md_count) {
            throw damaged(sheet->part_name(), "a cell names value metadata " + std::to_string(vm) + ", but " +
                                                  (metadata.empty() ? std::string("there is no metadata part")
                                                                    : metadata + " holds " +
                                                                          std::to_string(value_md_count)));
        }
    }

    metadata_ = std::move(metadata);
    values_ = std::move(values);
    structures_ = std::move(structures);
    types_ = std::move(types);
    rel_part_ = std::move(rel_part);
    web_part_ = std::move(web_part);
    rich_type_ = rich_type;
    image_structure_ = image_structure;
    identifier_first_ = identifier_first;
    rel_ids_ = std::move(rel_ids);
    rel_of_media_ = std::move(rel_of_media);
    package_media_ = std::move(package_media);
    checked_ = true;
}

std::string RichValueWriter::rels_part() const { return rels_part_for(rel_part_); }

void RichValueWriter::open_for_additions() {
    if (opened_) return;
    WorkbookImpl& wb = wb_;
    const std::string folder = folder_of(wb.workbook_part_);
    // Parts that are not there yet, with their relationships and content types in Excel's order.
    const struct {
        std::string* part;
        const char* usual;
        std::string_view rel, content_type;
        std::string text;
    } parts[] = {
        {&metadata_, "metadata.xml", REL_SHEET_METADATA, CT_METADATA, new_metadata()},
        {&rel_part_, "richData/richValueRel.xml", REL_RICH_VALUE_REL, CT_RICH_VALUE_REL,
         std::string(XML_DECLARATION) + "<richValueRels xmlns=\"" + std::string(NS_RICH_VALUE_REL) + "\" xmlns:r=\"" +
             std::string(ns::rel) + "\"></richValueRels>"},
        {&values_, "richData/rdrichvalue.xml", REL_RICH_VALUE, CT_RICH_VALUE,
         std::string(XML_DECLARATION) + "<rvData xmlns=\"" + std::string(NS_RICH_DATA) + "\" count=\"0\"></rvData>"},
        {&structures_, "richData/rdrichvaluestructure.xml", REL_RICH_VALUE_STRUCTURE, CT_RICH_VALUE_STRUCTURE,
         std::string(XML_DECLARATION) + "<rvStructures xmlns=\"" + std::string(NS_RICH_DATA) +
             "\" count=\"0\"></rvStructures>"},
        {&types_, "richData/rdRichValueTypes.xml", REL_RICH_VALUE_TYPES, CT_RICH_VALUE_TYPES, new_rich_value_types()},
    };
    const bool new_metadata = metadata_.empty();
    for (const auto& p : parts) {
        if (!p.part->empty()) continue;
        *p.part = folder + p.usual;
        wb.new_part(*p.part, p.text);
        wb.ensure_content_type_override("/" + *p.part, p.content_type);
        wb.rels_for(wb.workbook_part_).add(p.rel, relative_target(wb.workbook_part_, *p.part));
    }
    if (new_metadata) rich_type_ = 1;  // the new part declares the type

    // xl/metadata.xml: the XLRICHVALUE type, its future metadata, the value metadata.
    {
        TextPart& md = wb.edit_part(metadata_);
        const RootInfo root = open_root(md);
        const std::string_view text(md.text);
        const std::string P = prefix_of(root.start.name);
        metadata_prefix_ = P;
        const std::string xlrd = bound_prefix(text, root.start, NS_RICH_DATA);
        xlrd_open_ = xlrd.empty() ? "<xlrd:rvb xmlns:xlrd=\"" + std::string(NS_RICH_DATA) + "\"" : "<" + xlrd + "rvb";
        const auto top = child_elements(text, root.start);
        const auto first_of = [&](std::initializer_list<std::string_view> locals) {
            for (const auto& e : top) {
                for (const auto l : locals) {
                    if (local_part(e.start.name) == l) return e.start.begin;
                }
            }
            return root.end_tag;
        };
        if (!rich_type_) {
            if (const ScannedElement* types = find_named(text, top, "metadataTypes")) {
                const auto list = child_elements(text, types->start);
                types_list_ = ChildList::existing(md, types->start, types->end_tag, count_named(list, "metadataType"));
            } else {
                types_list_ = ChildList::inserted(md, top.empty() ? root.end_tag : top.front().start.begin,
                                                  "<" + P + "metadataTypes count=\"", "\">", "</" + P + "metadataTypes>");
            }
            rich_type_ = static_cast<std::uint32_t>(types_list_.append("<" + P + std::string(RICH_VALUE_TYPE).substr(1)) + 1);
        }
        if (const ScannedElement* f = find_named(text, top, "futureMetadata", "XLRICHVALUE")) {
            future_ = ChildList::existing(md, f->start, f->end_tag, count_named(child_elements(text, f->start), "bk"));
        } else {
            std::size_t at = first_of({"cellMetadata", "valueMetadata", "extLst"});
            for (const auto& e : top) {
                if (local_part(e.start.name) == "futureMetadata") at = e.after;
            }
            future_ = ChildList::inserted(md, at, "<" + P + "futureMetadata name=\"XLRICHVALUE\" count=\"", "\">",
                                          "</" + P + "futureMetadata>");
        }
        if (const ScannedElement* v = find_named(text, top, "valueMetadata")) {
            value_md_ = ChildList::existing(md, v->start, v->end_tag, count_named(child_elements(text, v->start), "bk"));
        } else {
            value_md_ = ChildList::inserted(md, first_of({"extLst"}), "<" + P + "valueMetadata count=\"", "\">",
                                            "</" + P + "valueMetadata>");
        }
    }
    // The rich values and their structures.
    const auto open_root_list = [&](const std::string& part, std::string_view item, std::string* prefix) {
        TextPart& p = wb.edit_part(part);
        const RootInfo root = open_root(p);
        if (prefix) *prefix = prefix_of(root.start.name);
        return ChildList::existing(p, root.start, root.end_tag,
                                   count_named(child_elements(p.text, root.start), item));
    };
    values_list_ = open_root_list(values_, "rv", &values_prefix_);
    structures_list_ = open_root_list(structures_, "s", nullptr);
    if (image_structure_ < 0) {
        TextPart& p = wb.edit_part(structures_);
        const std::string S = prefix_of(find_root(p.text, structures_).start.name);
        image_structure_ = static_cast<std::int64_t>(
            structures_list_.append("<" + S + "s t=\"_localImage\"><" + S + "k n=\"" + std::string(IDENTIFIER_KEY) +
                                    "\" t=\"i\"/><" + S + "k n=\"" + std::string(CALC_ORIGIN_KEY) + "\" t=\"i\"/></" + S +
                                    "s>"));
        identifier_first_ = true;
    }
    // The pictures' relationships.
    {
        TextPart& p = wb.edit_part(rel_part_);
        const RootInfo root = open_root(p);
        const std::string R = prefix_of(root.start.name);
        const std::string r = bound_prefix(p.text, root.start, ns::rel);
        rel_open_ = r.empty() ? "<" + R + "rel xmlns:r=\"" + std::string(ns::rel) + "\" r:id=\""
                              : "<" + R + "rel " + r + "id=\"";
        rels_list_ = ChildList::existing(p, root.start, root.end_tag, count_named(child_elements(p.text, root.start), "rel"));
    }
    opened_ = true;
}

std::uint64_t RichValueWriter::relationship_for(const std::string& media, std::string& rel_id) {
    if (const auto it = rel_of_media_.find(lower_ascii(media)); it != rel_of_media_.end()) {
        rel_id = rel_ids_[it->second];
        return it->second;
    }
    rel_id = wb_.rels_for(rel_part_).add(REL_IMAGE, relative_target(rel_part_, media));
    const std::uint64_t rel = rels_list_.append(rel_open_ + xml_escape(rel_id) + "\"/>");
    rel_ids_.push_back(rel_id);
    rel_of_media_.emplace(lower_ascii(media), rel);
    return rel;
}

std::uint32_t RichValueWriter::add(const std::string& media, std::string& rel_id) {
    check();
    open_for_additions();
    const std::uint64_t rel = relationship_for(media, rel_id);
    const std::string& V = values_prefix_;
    const std::string identifier = std::to_string(rel), origin = std::to_string(CALC_ORIGIN_PLACED);
    const std::uint64_t rv = values_list_.append(
        "<" + V + "rv s=\"" + std::to_string(image_structure_) + "\"><" + V + "v>" +
        (identifier_first_ ? identifier : origin) + "</" + V + "v><" + V + "v>" +
        (identifier_first_ ? origin : identifier) + "</" + V + "v></" + V + "rv>");
    const std::string& M = metadata_prefix_;
    const std::uint64_t block = future_.append("<" + M + "bk><" + M + "extLst><" + M + "ext uri=\"" +
                                               std::string(RICH_VALUE_EXT) + "\">" + xlrd_open_ + " i=\"" +
                                               std::to_string(rv) + "\"/></" + M + "ext></" + M + "extLst></" + M +
                                               "bk>");
    const std::uint64_t vm = value_md_.append("<" + M + "bk><" + M + "rc t=\"" + std::to_string(rich_type_) +
                                              "\" v=\"" + std::to_string(block) + "\"/></" + M + "bk>");
    return static_cast<std::uint32_t>(vm + 1);
}

namespace {

// The child elements of the root of a part's text that have this local name, in order.
std::vector<ScannedElement> root_children(std::string_view text, const std::string& part, std::string_view local) {
    std::vector<ScannedElement> out;
    for (const ScannedElement& e : child_elements(text, find_root(text, part).start)) {
        if (local_part(e.start.name) == local) out.push_back(e);
    }
    return out;
}

// The value of an attribute of the relationships namespace with this local name ("r:id").
std::string rel_attribute(std::string_view text, const Tag& t, std::string_view local) {
    std::size_t ap = t.attrs;
    Attr a;
    while (next_attr(text, t, ap, a)) {
        if (local_part(a.name) == local && !prefix_part(a.name).empty()) return decoded(a.value);
    }
    return {};
}

}  // namespace

bool RichValueWriter::shows_web_image(std::uint32_t vm) {
    check();
    if (vm < 1 || vm > rv_of_vm_.size()) return false;
    const std::int64_t rv = rv_of_vm_[vm - 1];
    return rv >= 0 && static_cast<std::size_t>(rv) < web_of_rv_.size() && web_of_rv_[rv] >= 0;
}

void RichValueWriter::replace_web_image(std::uint32_t vm, const std::string& media, std::string& rel_id) {
    check();
    open_for_additions();
    const std::uint64_t rel = relationship_for(media, rel_id);
    const auto rv = static_cast<std::size_t>(rv_of_vm_[vm - 1]);
    TextPart& part = wb_.edit_part(values_);
    const std::vector<ScannedElement> rvs = root_children(part.text, values_, "rv");
    if (rv >= rvs.size()) throw damaged(values_, "rich value " + std::to_string(rv) + " is not there");
    const std::string& V = values_prefix_;
    const std::string identifier = std::to_string(rel), origin = std::to_string(CALC_ORIGIN_PLACED);
    part.replace(rvs[rv].start.begin, rvs[rv].after - rvs[rv].start.begin,
                 "<" + V + "rv s=\"" + std::to_string(image_structure_) + "\"><" + V + "v>" +
                     (identifier_first_ ? identifier : origin) + "</" + V + "v><" + V + "v>" +
                     (identifier_first_ ? origin : identifier) + "</" + V + "v></" + V + "rv>");
    released_web_.insert(web_of_rv_[rv]);
    web_of_rv_[rv] = -1;
}

void RichValueWriter::finish() {
    if (finished_ || released_web_.empty() || web_part_.empty()) return;
    finished_ = true;
    WorkbookImpl& wb = wb_;
    TextPart& web = wb.edit_part(web_part_);
    const std::vector<ScannedElement> images = root_children(web.text, web_part_, "webImageSrd");
    std::set<std::string> removed, kept;  // relationship ids of removed and kept web images
    std::size_t left = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const bool released = released_web_.count(static_cast<std::int64_t>(i)) != 0;
        for (const ScannedElement& c : child_elements(web.text, images[i].start)) {
            const std::string id = rel_attribute(web.text, c.start, "id");
            if (!id.empty()) (released ? removed : kept).insert(id);
        }
        if (released) {
            web.replace(images[i].start.begin, images[i].after - images[i].start.begin, {});
        } else {
            ++left;
        }
    }
    const std::string web_rels = rels_part_for(web_part_);
    // The pictures of the removed web images go too, unless another relationship names them.
    if (wb.zip_.has(web_rels)) {
        std::set<std::string> pictures, named;
        for (const Relationship& r : parse_relationships(wb.zip_.read(web_rels), web_rels)) {
            if (r.external) continue;
            const std::string target = lower_ascii(resolve_target(web_part_, r.target));
            if (removed.count(r.id) && !kept.count(r.id)) {
                pictures.insert(target);
            } else if (left > 0) {
                named.insert(target);
            }
        }
        for (const std::string& name : wb.zip_.names()) {
            if (pictures.empty()) break;
            if (iequals_ascii(name, web_rels) || name.size() < 5 || lower_ascii(name.substr(name.size() - 5)) != ".rels") {
                continue;
            }
            try {
                for (const Relationship& r : parse_relationships(wb.zip_.read(name), name)) {
                    if (!r.external) named.insert(lower_ascii(resolve_target(part_for_rels(name), r.target)));
                }
            } catch (const Error&) {
                pictures.clear();  // a relationships part that cannot be read may name them: they stay
            }
        }
        for (const std::string& picture : pictures) {
            if (!named.count(picture)) wb.dropped_.insert(picture);
        }
    }
    if (left == 0) {
        // No IMAGE() result is left: the part goes, with its relationships.
        wb.drop_workbook_part(web_part_);
        wb.dropped_.insert(lower_ascii(web_rels));
        return;
    }
    // The identifiers of the web images that stay follow the removed ones.
    TextPart& values = wb.edit_part(values_);
    const std::vector<ScannedElement> rvs = root_children(values.text, values_, "rv");
    for (std::size_t i = 0; i < rvs.size() && i < web_of_rv_.size(); ++i) {
        const std::int64_t old = web_of_rv_[i];
        if (old < 0) continue;
        const auto shift = static_cast<std::int64_t>(std::distance(released_web_.begin(), released_web_.lower_bound(old)));
        if (shift == 0) continue;
        std::size_t k = 0;
        for (const ScannedElement& v : child_elements(values.text, rvs[i].start)) {
            if (local_part(v.start.name) != "v") continue;
            if (k++ != web_key_of_rv_[i]) continue;
            if (v.start.kind == Tag::Start) {
                values.replace(v.start.end, v.end_tag - v.start.end, std::to_string(old - shift));
            }
            break;
        }
    }
    // Their relationships (a web address, a picture) that no web image left names.
    if (wb.part_exists(web_rels)) {
        TextPart& rels = wb.edit_part(web_rels);
        const std::string_view text(rels.text);
        std::size_t pos = 0;
        Tag t;
        while (next_tag(text, pos, t)) {
            if ((t.kind != Tag::Empty && t.kind != Tag::Start) || local_part(t.name) != "Relationship") continue;
            std::string_view id;
            if (!find_attr(text, t, "Id", id) || !removed.count(decoded(id)) || kept.count(decoded(id))) continue;
            std::size_t end = t.end;
            if (t.kind == Tag::Start) {
                std::size_t p = t.end;
                end = skip_element(text, p);
            }
            rels.replace(t.begin, end - t.begin, {});
            pos = end;
        }
    }
}

}  // namespace xlsx::detail
