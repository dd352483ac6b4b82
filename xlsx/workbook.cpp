// Workbooks: loading the package (workbook part, sheets, shared strings, styles, drawings),
// the package-level edits (relationships, content types, new parts) and the save.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

#include "xlsx/cellref.h"
#include "xlsx/error.h"
#include "xlsx/paths.h"
#include "xlsx/shared_strings.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/xml.h"
#include "xlsx/zip_writer.h"

namespace xlsx {

// Opening the archive and loading its parts are separate steps: the constructor indexes the entry
// names, then load() reads content types, workbook part, strings, styles, sheets and pictures in
// that order. An exception in either step destroys the half-built workbook, so the caller gets a
// complete one or none.
std::unique_ptr<Workbook> Workbook::load(const std::string& path, LoadFor purpose) {
    auto wb = std::make_unique<detail::WorkbookImpl>(ZipReader::open(path));
    wb->load(purpose);
    return wb;
}

// The name depends on the target text alone, which lets write_media_ahead and a later save arrive
// at the same file: "out/a.xlsx" gives "out/a.xlsx.tabrova-save.tmp".
std::string temporary_save_path(const std::string& target) { return target + ".tabrova-save.tmp"; }

}  // namespace xlsx

namespace xlsx::detail {

namespace {

// Used for changed sheets only; other edited XML parts are deflated at level 6 in save. A lower
// level is faster and packs less.
constexpr int DEFLATE_LEVEL = 2;

// Offsets refer to the original text, so splices may be recorded in any order and none shifts
// another. With "abcdef", a replacement of 2 bytes at 1 by "X" and an insertion of "Y" at 4, the
// pieces are "a", "X", "d", "Y", "ef".
void splice_pieces(std::string_view text, std::vector<const Splice*> splices, std::vector<std::string_view>& out) {
    // The sort must be stable: additions to a part pile up at one offset, before the root's end
    // tag, and have to come out in the order they were made.
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice* a, const Splice* b) { return a->offset < b->offset; });
    std::size_t cur = 0;
    for (const Splice* s : splices) {
        if (s->offset > cur) out.push_back(text.substr(cur, s->offset - cur));
        if (!s->text.empty()) out.push_back(s->text);
        // A splice that starts inside a range already removed must not move back. After a removal
        // of bytes 10 to 20, one at 12 that removes 3 would otherwise set 15 and bring back five
        // removed bytes.
        cur = std::max(cur, s->offset + s->remove);
    }
    if (cur < text.size()) out.push_back(text.substr(cur));
}

// A part that cannot be read: damaged, unless what failed says otherwise (an encrypted entry).
Error damaged(std::string_view what, const std::exception& e) {
    // An Error keeps its own kind, so that a caller can still tell an encrypted part from a broken
    // one; other exceptions count as damage.
    const auto* inner = dynamic_cast<const Error*>(&e);
    return Error("damaged workbook: " + std::string(what) + ": " + e.what(),
                 inner ? inner->kind() : ErrorKind::damaged);
}

}  // namespace

// The pieces are appended to `out` and point into this part's text and splices, so the part must
// neither change nor go away until they are written. Sorting pointers leaves the splices
// themselves in the order recorded.
void TextPart::pieces(std::vector<std::string_view>& out) const {
    std::vector<const Splice*> s;
    s.reserve(splices.size());
    for (const auto& x : splices) s.push_back(&x);
    splice_pieces(text, std::move(s), out);
}

// Rewriting changes the text that splice offsets refer to, so it is done only while the part has
// no splices. Afterwards the root has a separate end tag, and further calls leave the text alone.
RootInfo open_root(TextPart& p) {
    RootInfo root = find_root(p.text, p.name);
    if (root.start.kind == Tag::Empty && p.splices.empty()) {
        const std::string qn(root.start.name);
        // Steps back over "/>" and then over the white space before it. For "<Types />" the tag
        // ends at 9, cut goes from 7 to 6, and the text becomes "<Types></Types>".
        std::size_t cut = root.start.end - 2;
        while (cut > root.start.begin && std::strchr(" \t\r\n", p.text[cut - 1])) --cut;
        p.text = p.text.substr(0, cut) + "></" + qn + ">" + p.text.substr(root.start.end);
        // The old offsets describe the text before the rewrite, so the root is located again.
        root = find_root(p.text, p.name);
    }
    return root;
}

// Needs a RelsPart set up by rels_for. The search starts one past the number of relationships and
// skips ids in use: with rId1 and rId3 present, n starts at 3, which is taken, and the new id is
// rId4.
std::string RelsPart::add(std::string_view type, std::string_view target) {
    std::string id;
    for (std::size_t n = rels.size() + 1;; ++n) {
        id = "rId" + std::to_string(n);
        if (!ids.count(id)) break;
    }
    ids.insert(id);
    Relationship r;
    r.id = id;
    r.type = std::string(type);
    r.target = std::string(target);
    rels.push_back(r);
    // insert_at stays the same from one addition to the next, because it is an offset into the
    // unspliced text. Type and target are escaped for the markup only; the Relationship kept in
    // rels has them plain.
    part->insert(insert_at, "<" + prefix + "Relationship Id=\"" + id + "\" Type=\"" + xml_escape(type) +
                               "\" Target=\"" + xml_escape(target) + "\"/>");
    return id;
}

// order_ keeps the spelling and order of the archive, which the save follows; names_lower_ serves
// the lookups that ignore letter case.
WorkbookImpl::WorkbookImpl(ZipReader zip) : zip_(std::move(zip)) {
    for (const auto& e : zip_.entries()) {
        order_.push_back(e.name);
        names_lower_.insert(lower_ascii(e.name));
    }
}

WorkbookImpl::~WorkbookImpl() { drop_ahead(); }

void WorkbookImpl::drop_ahead() {
    if (!ahead_) return;
    // Asked before end_ahead, which destroys the writer. The file is removed only after the writer
    // has let go of it, and a failure to remove it is ignored, as this also runs from the
    // destructor.
    const bool named = !ahead_->unnamed();
    end_ahead();
    std::error_code ec;
    if (named) remove_file(path_from_utf8(*ahead_file_), ec);
}

// Callers make sure that ahead_ is set. The new name is written through the shared string, not
// into a new one, so that the media sources holding that string see it too.
void WorkbookImpl::end_ahead() {
    // A file without a name goes with its writer: the pictures read from there find nothing at
    // its name from now on, as they would find nothing at a removed file.
    if (ahead_->unnamed()) *ahead_file_ = temporary_save_path(ahead_target_);
    ahead_.reset();
}

void WorkbookImpl::write_media_ahead(const std::string& path) {
    if (ahead_) {
        // The same path text is accepted again without effect. Paths are compared as written here,
        // so another spelling of the same file is refused.
        if (path == ahead_target_) return;
        throw Error("cannot write pictures ahead for " + path + ": they go to " + ahead_target_ + " already",
                    ErrorKind::io);
    }
    if (is_folder(path_from_utf8(path))) throw Error("cannot save to " + path + ": it is a folder", ErrorKind::io);
    // If the file cannot be created this throws before a member is changed, and a later call can
    // try again.
    ahead_ = std::make_unique<ZipWriter>(path_from_utf8(temporary_save_path(path)));
    ahead_target_ = path;
    // The path comes from the writer, because a file without a name cannot be read under its
    // temporary name.
    ahead_file_ = std::make_shared<std::string>(ahead_->read_path());
}

// Covers more than the archive's entries: parts added since and names reserved by unique_part_name
// count as well.
bool WorkbookImpl::part_exists(std::string_view name) const {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return names_lower_.count(lower_ascii(name)) != 0;
}

// An opened part gives the text its splices apply to, without the splices themselves, so the
// result lines up with offsets recorded for that part but does not show its pending changes.
std::string WorkbookImpl::read_part(std::string_view name) const {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (auto it = parts_.find(lower_ascii(name)); it != parts_.end()) return it->second->text;
    return zip_.read(name);
}

// Later calls with the same name, in any letter case, give the same TextPart, so changes by
// different callers gather in one list against one text. The reference stays good while other
// parts are added, since the map holds pointers.
TextPart& WorkbookImpl::edit_part(const std::string& name) {
    auto& slot = parts_[lower_ascii(name)];
    if (!slot) {
        slot = std::make_unique<TextPart>();
        const auto idx = zip_.find(name);
        slot->name = idx ? zip_.entries()[*idx].name : name;
        slot->text = zip_.read(name);
    }
    return *slot;
}

// Call it once per name: it replaces a TextPart already held under that name, which ends
// references to it, and adds the name to order_ each time. is_new makes the save write the part
// even when it has no splices.
TextPart& WorkbookImpl::new_part(const std::string& name, std::string text) {
    auto& slot = parts_[lower_ascii(name)];
    slot = std::make_unique<TextPart>();
    slot->name = name;
    slot->text = std::move(text);
    slot->is_new = true;
    names_lower_.insert(lower_ascii(name));
    order_.push_back(name);
    return *slot;
}

std::string WorkbookImpl::unique_part_name(std::string_view folder, std::string_view stem, std::string_view ext) {
    // Names are only ever added, so every number below the one tried last is taken: the search
    // goes on from there (adding thousands of pictures stays linear).
    int& n = next_part_number_[std::string(folder) + std::string(stem) + '\n' + std::string(ext)];
    for (n = std::max(n, 1);; ++n) {
        std::string name = std::string(folder) + std::string(stem) + std::to_string(n) + std::string(ext);
        // A relationships part left without its source also blocks the number; otherwise the new
        // part would take on relationships that were never meant for it.
        if (!part_exists(name) && !part_exists(rels_part_for(name))) {
            // The name is reserved at once, before its part exists, so the next call cannot give
            // it again. With image1.png and image2.png present the result is image3.png, and the
            // counter stands at 4.
            names_lower_.insert(lower_ascii(name));
            ++n;
            return name;
        }
    }
}

// Opens the relationships part of a source part once and keeps it. Later calls return the same
// RelsPart, so ids given out earlier are known when the next one is chosen.
RelsPart& WorkbookImpl::rels_for(const std::string& source_part) {
    const std::string name = rels_part_for(source_part);
    auto& slot = rels_[lower_ascii(name)];
    if (slot) return *slot;
    slot = std::make_unique<RelsPart>();
    RelsPart& r = *slot;
    TextPart* p;
    if (part_exists(name)) {
        p = &edit_part(name);
        r.rels = parse_relationships(p->text, name);
        for (const auto& rel : r.rels) r.ids.insert(rel.id);
    } else {
        p = &new_part(name,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships xmlns=\"" +
                          std::string(ns::pkg_rel) + "\"></Relationships>");
        // A package that had no relationships part may lack the content type for the extension;
        // the call does nothing when it is declared.
        ensure_content_type_default("rels", CT_RELS);
    }
    // Must come before insert_at is taken, as opening an empty-element root moves the place where
    // children go.
    const RootInfo root = open_root(*p);
    // New elements have to carry the root's prefix to be in its namespace: a root
    // <r:Relationships> gives "r:", and add() then writes <r:Relationship>.
    r.prefix = std::string(prefix_part(root.start.name));
    if (!r.prefix.empty()) r.prefix += ':';
    r.insert_at = root.end_tag;
    r.part = p;
    return r;
}

void WorkbookImpl::ensure_content_type_default(std::string_view ext, std::string_view type) {
    // The set holds what was declared at load and what was added since, which keeps each extension
    // to one Default however often this is called.
    const std::string key = lower_ascii(ext);
    if (ct_defaults_.count(key)) return;
    ct_defaults_.insert(key);
    TextPart& ct = edit_part("[Content_Types].xml");
    const RootInfo root = open_root(ct);
    std::string prefix(prefix_part(root.start.name));
    if (!prefix.empty()) prefix += ':';
    ct.insert(root.end_tag, "<" + prefix + "Default Extension=\"" + xml_escape(ext) + "\" ContentType=\"" +
                                xml_escape(type) + "\"/>");
}

// `part` is expected with its leading "/", the form read_content_types gives its keys; without it
// a declaration already there would not be recognised.
void WorkbookImpl::ensure_content_type_override(std::string_view part, std::string_view type) {
    const std::string key = lower_ascii(part);
    if (ct_overrides_.count(key)) return;
    ct_overrides_.insert(key);
    TextPart& ct = edit_part("[Content_Types].xml");
    const RootInfo root = open_root(ct);
    std::string prefix(prefix_part(root.start.name));
    if (!prefix.empty()) prefix += ':';
    ct.insert(root.end_tag, "<" + prefix + "Override PartName=\"" + xml_escape(part) + "\" ContentType=\"" +
                                xml_escape(type) + "\"/>");
}

void WorkbookImpl::load(LoadFor purpose) {
    // Set before the sheets are loaded, because load_worksheets decides by it whether to walk
    // their stored blocks.
    purpose_ = purpose;
    zip_.check_local_headers();
    read_content_types();
    workbook_part_ = find_workbook_part();
    pugi::xml_document wbdoc;
    const std::vector<Relationship> wbrels = read_workbook_part(wbdoc);
    // Shared strings and styles, read on another core while the sheets are indexed.
    auto strings_and_styles = std::async(std::launch::async, [this, wbrels] { read_strings_and_styles(wbrels); });
    // Should loading the sheets throw, the task is still using this workbook. The destructor waits
    // for it during unwinding, before the caller can destroy the object.
    struct Join {
        std::future<void>& f;
        ~Join() {
            if (f.valid()) f.wait();
        }
    } join{strings_and_styles};
    load_worksheets(wbdoc.document_element(), wbrels);
    // Rethrows what the task threw. It also makes the future invalid, so Join has nothing left to
    // wait for. An error in the sheets is reported first, since this is not reached then.
    strings_and_styles.get();
    // Needs sheets_ filled: the in-cell pictures are added behind those the sheets got from their
    // drawings.
    load_cell_pictures(wbrels);
}

void WorkbookImpl::read_content_types() {
    // What is declared already.
    if (!zip_.has("[Content_Types].xml")) {
        throw Error("not an xlsx workbook: the package has no [Content_Types].xml", ErrorKind::not_workbook);
    }
    pugi::xml_document doc;
    try {
        parse_xml(doc, zip_.read("[Content_Types].xml"), "[Content_Types].xml");
    } catch (const std::exception& e) {
        throw damaged("[Content_Types].xml", e);
    }
    for (const pugi::xml_node& n : doc.document_element().children()) {
        if (local_name(n) == "Default") ct_defaults_.insert(lower_ascii(n.attribute("Extension").value()));
        if (local_name(n) == "Override") {
            std::string pn = n.attribute("PartName").value();
            // Brings a name written without the slash into the common form: "xl/a.xml" is kept as
            // "/xl/a.xml".
            if (!pn.empty() && pn.front() != '/') pn.insert(pn.begin(), '/');
            ct_overrides_.insert(lower_ascii(pn));
        }
    }
}

std::string WorkbookImpl::find_workbook_part() const {
    // The usual name stands when the package has no root relationships, or has some but none
    // inside the package of the wanted type. The first match wins.
    std::string part = "xl/workbook.xml";
    if (zip_.has("_rels/.rels")) {
        try {
            for (const auto& r : parse_relationships(zip_.read("_rels/.rels"), "_rels/.rels")) {
                if (rel_type_is(r.type, "officeDocument") && !r.external) {
                    part = resolve_target("", r.target);
                    break;
                }
            }
        } catch (const std::exception& e) {
            throw damaged("_rels/.rels", e);
        }
    }
    if (!zip_.has(part)) {
        throw Error("not an xlsx workbook: the package has no workbook part (" + part + ")",
                    ErrorKind::not_workbook);
    }
    return part;
}

std::vector<Relationship> WorkbookImpl::read_workbook_part(pugi::xml_document& wbdoc) {
    std::vector<Relationship> wbrels;
    try {
        parse_xml(wbdoc, zip_.read(workbook_part_), workbook_part_);
        const std::string rels_name = rels_part_for(workbook_part_);
        // A workbook part without relationships is accepted here and gives an empty list; a sheet
        // that needs one fails later, in load_worksheets.
        if (zip_.has(rels_name)) wbrels = parse_relationships(zip_.read(rels_name), rels_name);
    } catch (const std::exception& e) {
        throw damaged(workbook_part_, e);
    }
    const pugi::xml_node wbroot = wbdoc.document_element();
    if (local_name(wbroot) != "workbook") {
        throw Error("not an xlsx workbook: " + workbook_part_ + " holds <" + std::string(wbroot.name()) + ">",
                    ErrorKind::not_workbook);
    }
    // The lambda gives the first workbookPr element or an empty node, which counts as false and
    // leaves date1904_ as it was.
    if (const pugi::xml_node pr = [&] {
            for (const pugi::xml_node& c : wbroot.children()) {
                if (local_name(c) == "workbookPr") return c;
            }
            return pugi::xml_node();
        }()) {
        const std::string v = pr.attribute("date1904").value();
        // XML writes a true boolean either way. Another value, or no attribute, means the dates do
        // not count from 1904.
        date1904_ = v == "1" || v == "true";
    }
    return wbrels;
}

// Runs while load_worksheets reads on the calling thread, so both use zip_ at the same time. It
// writes only shared_strings_ and styles_, which load() must not rely on before get() has
// returned. Parts that are absent leave these members at their defaults.
void WorkbookImpl::read_strings_and_styles(const std::vector<Relationship>& wbrels) {
    for (const auto& r : wbrels) {
        if (r.external) continue;
        const std::string target = resolve_target(workbook_part_, r.target);
        try {
            if (rel_type_is(r.type, "sharedStrings") && zip_.has(target)) {
                shared_strings_ = parse_shared_strings(zip_.read(target), target);
            } else if (rel_type_is(r.type, "styles") && zip_.has(target)) {
                styles_ = Styles::parse(zip_.read(target), target);
            }
        } catch (const std::exception& e) {
            throw damaged(target, e);
        }
    }
}

void WorkbookImpl::load_worksheets(const pugi::xml_node& wbroot, const std::vector<Relationship>& wbrels) {
    // In workbook order.
    pugi::xml_node sheets;
    for (const pugi::xml_node& c : wbroot.children()) {
        if (local_name(c) == "sheets") sheets = c;
    }
    for (const pugi::xml_node& s : sheets.children()) {
        if (s.type() != pugi::node_element || local_name(s) != "sheet") continue;
        std::string rid;
        for (const pugi::xml_attribute& a : s.attributes()) {
            // The relationship id is the prefixed attribute, usually r:id. An unprefixed id is
            // passed over; the prefix may be any, as its namespace is not looked up.
            if (local_name(a.name()) == "id" && !name_prefix(a.name()).empty()) rid = a.value();
        }
        const Relationship* rel = find_relationship(wbrels, rid);
        if (!rel) {
            throw Error("damaged workbook: sheet '" + std::string(s.attribute("name").value()) +
                        "' has no relationship in " + rels_part_for(workbook_part_));
        }
        // Checked before the part is looked for, so a chart sheet whose part is absent does not
        // stop the load.
        if (!rel_type_is(rel->type, "worksheet")) continue;  // chart, dialog and macro sheets
        const std::string part = resolve_target(workbook_part_, rel->target);
        if (!zip_.has(part)) throw Error("damaged workbook: the worksheet part " + part + " is missing");
        const auto idx = zip_.find(part);
        // Walked while the sheet is inflated and indexed, when the workbook is to be changed.
        BlockWalk walk = purpose_ == LoadFor::changing ? walk_stored_blocks(zip_, *idx) : BlockWalk{};
        std::string text = zip_.read(*idx);
        // The sheet gets the entry's own spelling of the name, which may differ in letter case
        // from the relationship's target.
        auto sheet = std::make_unique<WorksheetImpl>(*this, s.attribute("name").value(), zip_.entries()[*idx].name,
                                                     std::move(text));
        // The future is valid only when a walk was started; without one the sheet keeps its own
        // empty walk.
        if (walk.blocks.valid()) sheet->adopt_block_walk(std::move(walk));
        if (!sheet->drawing_rid().empty()) load_sheet_drawing(*sheet);
        load_notes(*sheet);
        // Equal offsets mean that the sheet has no <hyperlinks> element.
        if (sheet->hyperlinks_end_ > sheet->hyperlinks_begin_) load_sheet_hyperlinks(*sheet);
        sheets_.push_back(std::move(sheet));
    }
}

std::vector<Relationship> WorkbookImpl::sheet_relationships(const WorksheetImpl& sheet) const {
    const std::string srels = rels_part_for(sheet.part_name());
    std::vector<Relationship> rels;
    if (zip_.has(srels)) {
        try {
            rels = parse_relationships(zip_.read(srels), srels);
        } catch (const std::exception& e) {
            throw damaged(srels, e);
        }
    }
    return rels;
}

// Trouble with links never fails the load through a bad relationships part or reference: such
// links are skipped and the rest of the sheet stands.
void WorkbookImpl::load_sheet_hyperlinks(WorksheetImpl& sheet) {
    std::vector<Relationship> rels;
    try {
        rels = sheet_relationships(sheet);
    } catch (const std::exception&) {
        return;  // the sheet's links are left out; its drawing, if any, has said what is damaged
    }
    // The tag and attribute values below are views into the sheet's text and still hold its raw
    // entities; they go through decoded() before they are used.
    const std::string_view text(sheet.text_);
    std::size_t pos = sheet.hyperlinks_begin_;
    Tag t;
    while (pos < sheet.hyperlinks_end_ && next_tag(text, pos, t)) {
        if (t.kind != Tag::Start && t.kind != Tag::Empty) continue;
        if (local_part(t.name) != "hyperlink") continue;
        std::string_view ref, location, rid;
        std::size_t ap = t.attrs;
        Attr a;
        while (next_attr(text, t, ap, a)) {
            const std::string_view local = local_part(a.name);
            if (local == "ref" && prefix_part(a.name).empty()) ref = a.value;
            else if (local == "location" && prefix_part(a.name).empty()) location = a.value;
            else if (local == "id" && !prefix_part(a.name).empty()) rid = a.value;
        }
        if (rid.empty()) continue;  // a place inside the workbook
        const Relationship* r = find_relationship(rels, decoded(rid));
        if (!r || !r->external || r->target.empty()) continue;
        const std::string range = decoded(ref);
        const std::size_t colon = range.find(':');
        Hyperlink h;
        // Without a colon substr takes the whole text, and the single cell becomes both corners of
        // the range.
        if (!parse_cell_reference(range.substr(0, colon), h.first_column, h.first_row)) continue;
        h.last_column = h.first_column;
        h.last_row = h.first_row;
        if (colon != std::string::npos &&
            !parse_cell_reference(range.substr(colon + 1), h.last_column, h.last_row)) {
            continue;
        }
        // The corners may be written in any order: B2:A5 is stored as columns A to B, rows 2 to 5.
        if (h.last_column < h.first_column) std::swap(h.first_column, h.last_column);
        if (h.last_row < h.first_row) std::swap(h.first_row, h.last_row);
        h.target = r->target;
        // The location is the place inside the external target, so it is joined on as a fragment.
        if (!location.empty()) h.target += "#" + decoded(location);
        sheet.hyperlinks_.push_back(std::move(h));
    }
}

void WorkbookImpl::load_sheet_drawing(WorksheetImpl& sheet) {
    // A damaged relationships part throws here and fails the load, whereas a drawing that is
    // external or absent from the package just leaves the sheet without its pictures.
    const std::vector<Relationship> rels = sheet_relationships(sheet);
    const Relationship* dr = find_relationship(rels, sheet.drawing_rid());
    if (dr && !dr->external) {
        const std::string dpart = resolve_target(sheet.part_name(), dr->target);
        if (zip_.has(dpart)) {
            const auto di = zip_.find(dpart);
            load_drawing(sheet, zip_.entries()[*di].name, sheet.drawing_rid());
        }
    }
}

void WorkbookImpl::load_cell_pictures(const std::vector<Relationship>& wbrels) {
    CellImages images;
    images.load(zip_, workbook_part_, wbrels);
    // Spares going through the cells of every sheet when the package has no in-cell pictures.
    if (!images.has_rich_values() && !images.has_wps()) return;
    for (auto& sheet : sheets_) {
        std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, const CellImage*>> found;
        try {
            // The whole list is gathered before a picture is added, so a sheet that fails gets
            // none of its in-cell pictures instead of some.
            found = sheet->cell_pictures(images);
        } catch (const std::exception&) {
            continue;  // a cell that cannot be read: its pictures are left out
        }
        for (const auto& [cell, img] : found) {
            Picture p;
            Anchor a;
            a.kind = Anchor::Kind::CellRef;
            // The pair is row first, column second, the reverse of the reference: row 12 in column
            // C gives C12.
            a.cell_ref = column_letters(cell.second) + std::to_string(cell.first);
            p.anchor_ = a;
            p.source_ = media_source(img->media);
            p.part_name_ = "/" + img->media;
            p.rel_id_ = img->rel_id;
            p.drawing_rels_part_ = img->rels_part;
            p.name_ = img->name;
            p.description_ = img->description;
            sheet->pictures_.push_back(std::move(p));
        }
    }
}

// The pointers belong to the workbook and must not outlive it.
std::vector<Worksheet*> WorkbookImpl::worksheets() {
    std::vector<Worksheet*> out;
    for (auto& s : sheets_) out.push_back(s.get());
    return out;
}

std::vector<const Worksheet*> WorkbookImpl::worksheets() const {
    std::vector<const Worksheet*> out;
    for (const auto& s : sheets_) out.push_back(s.get());
    return out;
}

std::optional<std::string> WorkbookImpl::read_entry(std::string_view name) const { return zip_.try_read(name); }

std::vector<std::string> WorkbookImpl::entry_names() const { return zip_.names(); }

// Goes to the workbook because a picture also changes parts outside the sheet, such as media,
// relationships and content types.
Worksheet::Added WorksheetImpl::add_picture(NewPicture picture) { return wb_.add_picture(*this, std::move(picture)); }

void WorkbookImpl::save(const std::string& path) {
    namespace fs = std::filesystem;
    // The removals come before the entries are written, since they settle which parts are left out
    // and which are changed. Unused cell images and rich values go ahead of drop_unnamed_media, as
    // taking them out can leave more media without a name.
    if (!emptied_wps_rels_.empty()) drop_unused_cell_images();
    if (emptied_excel_cells_) drop_unused_rich_values();
    const fs::path target = path_from_utf8(path);
    const fs::path temp = path_from_utf8(temporary_save_path(path));
    std::error_code ec;
    if (is_folder(target)) throw Error("cannot save to " + path + ": it is a folder", ErrorKind::io);

    // The web images that no rich value shows any more leave the package.
    if (rich_values_) rich_values_->finish();
    // Media that nothing names any more after this run's changes leave it too.
    drop_unnamed_media();
    // Which sheets changed, by part name.
    std::map<std::string, const WorksheetImpl*> changed_sheets;
    for (const auto& s : sheets_) {
        if (s->changed()) changed_sheets[lower_ascii(s->part_name())] = s.get();
    }
    // Media written ahead for this path lie in its temporary file already: the save goes on there.
    const fs::path ahead_temp = ahead_ ? path_from_utf8(temporary_save_path(ahead_target_)) : fs::path();
    // The cheap comparison comes first, then the ones that find the same file under another
    // spelling. Missing a match would open a second writer on a file the first one still has open.
    const bool onto_ahead =
        ahead_ && (temp == ahead_temp || resolved_path(temp) == resolved_path(ahead_temp) || same_file(temp, ahead_temp));
    // Stays false until a writer is open, so a failure to create the temporary file does not lead
    // to removing one that this save did not make.
    bool created = false;
    try {
        std::optional<ZipWriter> own;
        if (!onto_ahead) own.emplace(temp);
        ZipWriter& w = onto_ahead ? *ahead_ : *own;
        created = true;
        const DosTime now = DosTime::now();
        // For each name the first match decides: a changed sheet, an edited or new part, new
        // media, then a plain copy from the source archive. Entries keep their place, and new ones
        // follow.
        for (const std::string& name : order_) {
            const std::string key = lower_ascii(name);
            if (dropped_.count(key)) continue;
            const auto idx = zip_.find(name);
            const ZipReader::Entry* meta = idx ? &zip_.entries()[*idx] : nullptr;
            // Entries that were in the source keep their time stamp even when their content is
            // changed; only new ones get the time of this save.
            const DosTime when = meta ? DosTime{meta->dos_time, meta->dos_date} : now;
            const std::uint32_t ext_attr = meta ? meta->external_attributes : 0;
            if (auto s = changed_sheets.find(key); s != changed_sheets.end()) {
                std::vector<std::string_view> pieces;
                // A deque, because the pieces are views into its strings and adding to its end
                // does not move those already there.
                std::deque<std::string> storage;
                s->second->save_pieces(pieces, storage);
                // The blocks of the stored stream that the changes leave alone are copied.
                std::optional<StoredDeflate> taken_over;
                if (const std::vector<DeflateBlock>* blocks = s->second->stored_blocks()) {
                    taken_over = StoredDeflate{zip_.stored_view(s->second->walked_entry()), s->second->text(), blocks};
                }
                w.add_deflated(name, pieces, DEFLATE_LEVEL, when, ext_attr, taken_over ? &*taken_over : nullptr);
                // Only after the writing: taken_over looks into these stored bytes until
                // add_deflated is done.
                if (taken_over) zip_.release(s->second->walked_entry());
            } else if (auto p = parts_.find(key); p != parts_.end() && p->second->changed()) {
                std::vector<std::string_view> pieces;
                p->second->pieces(pieces);
                w.add_deflated(name, pieces, 6, when, ext_attr);
            } else if (auto m = new_media_.find(name); m != new_media_.end()) {
                // Media already in this temporary file only need to be listed. They are written
                // here when the save goes to another file, or when the writer has no such entry to
                // list.
                if (!onto_ahead || !w.list_ahead(name)) w.add_stored(name, *m->second, now);
            } else if (idx) {
                // The stored bytes are taken over as they are, without inflating and deflating
                // them again.
                w.add_raw(*meta, zip_.stored_view(*idx));
                zip_.release(*idx);
            }
        }
        // Inside the try, so that a failed check still discards the temporary file before it can
        // replace the target.
        zip_.check_intact();
        w.finish();
    } catch (const std::exception& e) {
        // The writer is closed before the file is removed. One owned by this save is already gone
        // here, as it was local to the try block.
        if (onto_ahead) end_ahead();
        if (created) remove_file(temp, ec);
        throw Error("cannot save " + path + ": " + e.what(), ErrorKind::io);
    }
    // The file is complete, named and closed: what stands at its name is no longer ours to remove.
    if (onto_ahead) {
        *ahead_file_ = path_to_utf8(temp);
        // Reset directly and not through end_ahead, which is for giving the file up; this one is
        // finished and about to take the target's name.
        ahead_.reset();
    }
    // Keep the permissions of the file being replaced.
    copy_permissions(target, temp);
#ifdef _WIN32
    // Windows replaces no file that is mapped: saving over the workbook's own file first takes
    // the file into memory.
    if (const std::string& source = zip_.source_path(); !source.empty() && same_file(target, path_from_utf8(source))) {
        try {
            zip_.load_into_memory();
        } catch (const std::exception& e) {
            // This failure lies outside the try block above, so the temporary file has to be
            // removed here as well.
            remove_file(temp, ec);
            throw Error("cannot save " + path + ": " + e.what());
        }
    }
#endif
    const bool in_use = replace_file(temp, target, ec);
    if (ec) {
        // A second error code, because the message below still needs the text of the first.
        std::error_code ec2;
        remove_file(temp, ec2);
        if (in_use) {
            throw FileInUse("cannot save " + path + ": the file is open in another program (" +
                            system_error_text(ec) + ")");
        }
        throw Error("cannot save " + path + ": " + system_error_text(ec), ErrorKind::io);
    }
    // The media written ahead are now read, when asked for, from the saved workbook.
    if (onto_ahead) *ahead_file_ = path;
}

}  // namespace xlsx::detail
