// Open Packaging Conventions for the layer's own use: name comparison and content types. Part
// names and relationships are public (relationships.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xlsx/relationships.h"

namespace xlsx::detail {

// ASCII lower case (OPC part names compare case-insensitively).
std::string lower_ascii(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool ends_with(std::string_view s, std::string_view suffix);

inline constexpr std::string_view CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr std::string_view CT_RELS = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view CT_PNG = "image/png";
inline constexpr std::string_view CT_JPEG = "image/jpeg";

}  // namespace xlsx::detail
