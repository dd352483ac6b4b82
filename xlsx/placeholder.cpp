// Temporary definitions until the layer is written; removed piece by piece as it is.
#include "xlsx/xlsx.h"

namespace xlsx {
std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string path_to_utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}
std::string column_letters(int) { throw Error("not implemented"); }
int column_number(std::string_view) { throw Error("not implemented"); }
CellReference split_cell_reference(std::string_view) { throw Error("not implemented"); }
std::string to_text(const CellValue& v) { return v.text; }
std::string format_double(double) { throw Error("not implemented"); }
NewPicture NewPicture::from_png_file(const std::string&) { throw Error("not implemented"); }
NewPicture NewPicture::from_png_bytes(std::shared_ptr<const std::string>) { throw Error("not implemented"); }
std::unique_ptr<Workbook> Workbook::load(const std::string&) { throw Error("not implemented"); }
}  // namespace xlsx
