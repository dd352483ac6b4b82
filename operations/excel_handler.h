// The module excel_handler, whole: every concern's header, and ExcelHandler, the class of static
// operations the shell calls (core/modes.cpp) and the operations call among themselves.
// Each operation is defined in the folder of its concern:
//   common/common.h        results, errors, helpers, opening and saving a workbook
//   picture/picture.h      writing picture files (the codec: picture/picture_codec.h)
//   insertion/insertion.h  placements, insert options, the insertion request
//   link/link.h            链接转图片导出, 链接图片插入表格, downloads
//   embedded/embedded.h    导出工作簿中嵌入的图片, pictures by cell
//   local/local.h          本地图片插入表格
//   tidy/tidy.h            图片整理
// A file that needs one concern includes its header only; a file that defines or calls an
// operation includes this one. No widget is used anywhere in this module.
//
// Namespaces: the module's face is in excel_handler (ExcelHandler, the constants, the parameter,
// result and log types, the free helpers), declared by the header named after its folder
// (common.h with the log_event.h and run_control.h it includes, picture.h, insertion.h, link.h,
// embedded.h, local.h, tidy.h). What a folder's other headers declare is the module's own working and
// lives in the inner namespace named after that folder: excel_handler::common, ::picture,
// ::insertion, ::link, ::local. No inner namespace has a name of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "operations/common/common.h"
#include "operations/common/log_event.h"
#include "operations/embedded/embedded.h"
#include "operations/insertion/insertion.h"
#include "operations/link/link.h"
#include "operations/local/local.h"
#include "operations/tidy/tidy.h"
#include "operations/picture/picture.h"
#include "xlsx/xlsx.h"

namespace excel_handler {

// The operations, each defined in its concern's .cpp; there is no free function beside them.
class ExcelHandler {
public:
    ExcelHandler() = delete;

    // Opening and saving a workbook in the user's words (common/workbook_access.cpp); the modes that
    // change and save it load it for changing (xlsx::LoadFor). A target of
    // save_workbook open in another program gives an OperationError (the target is left as it
    // was).
    static std::unique_ptr<xlsx::Workbook> load_workbook(const std::string& filepath,
                                                         xlsx::LoadFor purpose = xlsx::LoadFor::reading);
    static void save_workbook(xlsx::Workbook& wb, const std::string& save_path);

    // A sheet's pictures by cell and their bytes (embedded/image_positions.cpp), and the pictures
    // read straight from the package (embedded/zip_extract.cpp).
    static PositionMap get_image_positions(const xlsx::Worksheet& ws);
    static std::optional<std::string> extract_image_data(const xlsx::Picture& img,
                                                         const xlsx::Workbook* wb = nullptr);
    static ZipImageMap extract_images_from_zip(const std::string& filepath, std::optional<int> image_col,
                                               const ProgressCallback& progress_cb,
                                               const std::string& sheet_title);

    // Placing pictures in cells (insertion/placement.cpp). ensure_column_width runs once a sheet,
    // before its rows: it widens 0-based column `insert_col` (never narrows it, never beyond
    // MAX_COLUMN_WIDTH) so that `pictures` pictures `width` pixels wide side by side fit with a
    // margin; `pictures` is the most that one cell of the sheet gets (1 for the in-cell
    // placements, whose cells hold one picture). Placement::note leaves the column as it is.
    static void ensure_column_width(xlsx::Worksheet& sheet, int insert_col, int width, int pictures = 1,
                                    Placement placement = Placement::over_cell);
    // Places the request's pictures in its cell. The row is raised for the display box (never
    // lowered, never beyond MAX_ROW_HEIGHT). Anchored, the pictures go side by side in their order,
    // PICTURE_GAP pixels apart, the group centred in the cell (from the cell's left edge when wider
    // than it), each centred in the row; with keep_aspect each is the largest size of its own
    // proportions inside the box. In-cell, the first picture goes into the cell (the top-left cell
    // of a merged range) and the others are counted in not_placed. As a note (Placement::note),
    // the first picture becomes the fill of the box of the cell's note at its display size (a new
    // note without text by NOTE_AUTHOR, or the cell's own keeping its text), the row is not
    // raised, and the others are counted in not_placed. A request without pictures changes
    // nothing. Any failure passes to the caller.
    static PlacedCell place_image_in_cell(xlsx::Worksheet& sheet, InsertionRequest request);

    // The five operations, one parameter struct each.
    static OperationResult export_link_images(const std::string& filepath, const LinkExportParams& params,
                                              const ProgressCallback& progress_cb);
    static OperationResult insert_link_images(const std::string& filepath, const LinkInsertParams& params,
                                              const ProgressCallback& progress_cb);
    static OperationResult export_embedded_images(const std::string& filepath, const ImageExportParams& params,
                                                  const ProgressCallback& progress_cb);
    static OperationResult insert_local_images(const std::string& filepath, const LocalInsertParams& params,
                                               const ProgressCallback& progress_cb);
    // 图片整理 (tidy/tidy.cpp): the pictures found as export_embedded_images finds them,
    // compressed and placed as asked, the workbook saved to params.save_path.
    static OperationResult tidy_images(const std::string& filepath, const TidyParams& params,
                                       const ProgressCallback& progress_cb);
};

}  // namespace excel_handler
