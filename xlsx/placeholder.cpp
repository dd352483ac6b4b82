// Temporary definitions until the layer is written; removed piece by piece as it is.
#include "xlsx/xlsx.h"

namespace xlsx {
NewPicture NewPicture::from_png_file(const std::string&) { throw Error("not implemented"); }
NewPicture NewPicture::from_png_bytes(std::shared_ptr<const std::string>) { throw Error("not implemented"); }
std::unique_ptr<Workbook> Workbook::load(const std::string&) { throw Error("not implemented"); }
std::string temporary_save_path(const std::string& target) { return target + ".tabrova-save.tmp"; }
}  // namespace xlsx
