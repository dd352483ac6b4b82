// The pictures an insertion stored in a saved workbook, read back with the workbook layer.
#pragma once

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "operations/picture/picture_codec.h"
#include "xlsx/xlsx.h"

namespace insertiontest {

// The pictures of the first sheet of a saved workbook, decoded, in anchor-row order.
inline std::vector<QImage> stored_pictures(const std::filesystem::path& workbook) {
    auto wb = xlsx::Workbook::load(xlsx::path_to_utf8(workbook));
    std::vector<std::pair<int, QImage>> found;
    for (const xlsx::Picture& pic : wb->worksheets().front()->pictures()) {
        found.emplace_back(pic.anchor()->from->row, excel_handler::picture::decode(pic.data()));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QImage> images;
    for (auto& f : found) images.push_back(std::move(f.second));
    return images;
}

}  // namespace insertiontest
