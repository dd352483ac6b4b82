// Open Packaging Conventions for the layer's own use: name comparison and content types. Part
// names and relationships are public (relationships.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xlsx/ascii.h"
#include "xlsx/relationships.h"

namespace xlsx::detail {

// OPC part names compare without regard to ASCII case (lower_ascii in xlsx/ascii.h).
inline bool iequals(std::string_view a, std::string_view b) { return iequals_ascii(a, b); }
bool ends_with(std::string_view s, std::string_view suffix);

inline constexpr std::string_view CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr std::string_view CT_RELS = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view CT_PNG = "image/png";
inline constexpr std::string_view CT_JPEG = "image/jpeg";
inline constexpr std::string_view CT_COMMENTS =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr std::string_view CT_VML = "application/vnd.openxmlformats-officedocument.vmlDrawing";
inline constexpr std::string_view REL_COMMENTS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr std::string_view REL_VML =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";
inline constexpr std::string_view CT_GIF = "image/gif";
inline constexpr std::string_view CT_BMP = "image/bmp";

}  // namespace xlsx::detail
