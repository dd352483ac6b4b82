// The cells of a worksheet that show in-cell pictures: a vm attribute (Excel 365 "Place in Cell")
// or a DISPIMG formula (WPS Office), matched with the workbook's in-cell pictures.
#include <algorithm>
#include <set>

#include "xlsx/cell_images.h"
#include "xlsx/workbook_impl.h"
#include "xlsx/worksheet_text.h"

namespace xlsx::detail {

std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, const CellImage*>> WorksheetImpl::cell_pictures(
    const CellImages& images) const {
    std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, const CellImage*>> out;
    if (cells_.empty() || (!images.has_rich_values() && !images.has_wps())) return out;
    // Cells by their place in the text (in document order they usually are already).
    std::vector<std::uint32_t> order(cells_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!std::is_sorted(order.begin(), order.end(),
                        [&](std::uint32_t a, std::uint32_t b) { return cells_[a].offset < cells_[b].offset; })) {
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return cells_[a].offset < cells_[b].offset; });
    }
    auto cell_at = [&](std::size_t offset) -> const CellSlot* {
        const auto it = std::upper_bound(order.begin(), order.end(), offset,
                                         [&](std::size_t x, std::uint32_t i) { return x < cells_[i].offset; });
        return it == order.begin() ? nullptr : &cells_[*(it - 1)];
    };
    const std::string_view text(text_);
    std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
    auto add = [&](const CellSlot* c, const CellImage* img) {
        if (c && img && seen.insert({c->row, c->col}).second) out.push_back({{c->row, c->col}, img});
    };
    if (images.has_rich_values()) {
        // Places where a vm attribute may be: "vm", then blanks (XML allows them around the equals
        // sign), then "=". The start tag of the cell there is then read properly.
        const auto next_vm = [&](std::size_t from) {
            for (std::size_t p = text.find("vm", from); p != std::string_view::npos; p = text.find("vm", p + 2)) {
                std::size_t q = p + 2;
                while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r' || text[q] == '\n')) ++q;
                if (q < text.size() && text[q] == '=') return p;
            }
            return std::string_view::npos;
        };
        for (std::size_t p = next_vm(0); p != std::string_view::npos; p = next_vm(p + 2)) {
            const CellSlot* c = cell_at(p);
            if (!c) continue;
            std::size_t pos = c->offset;
            Tag t;
            if (!next_tag(text, pos, t) || p >= t.end) continue;  // not inside the cell's start tag
            std::string_view vm;
            std::uint32_t index = 0;
            if (find_attr(text, t, "vm", vm) && parse_uint(trim(vm), index)) add(c, images.by_vm(index));
        }
    }
    if (images.has_wps()) {
        for (std::size_t p = text.find("DISPIMG("); p != std::string_view::npos; p = text.find("DISPIMG(", p + 8)) {
            const CellSlot* c = cell_at(p);
            if (!c || seen.count({c->row, c->col})) continue;
            const CellValue v = cell(static_cast<int>(c->row), c->col);
            if (v.kind != CellValue::Kind::Formula && v.kind != CellValue::Kind::Text) continue;
            const std::string id = dispimg_id(v.text);
            if (!id.empty()) add(c, images.by_id(id));
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace xlsx::detail
