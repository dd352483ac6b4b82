// The module excel_handler: constants, the free helpers, picture download and saving, and the
// static workbook operations of ExcelHandler. No widget is used anywhere in this module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/common/log_event.h"
#include "xlsx/xlsx.h"

class QImage;

namespace excel_handler {

// ---- constants ------------------------------------------------------------------------------
inline constexpr int DEFAULT_IMG_WIDTH = 100;
inline constexpr int DEFAULT_IMG_HEIGHT = 80;
inline constexpr std::array<std::string_view, 2> SUPPORTED_FORMATS{"png", "jpg"};
inline constexpr std::string_view URL_PATTERN = R"(^https?://\S+$)";  // case-insensitive
inline constexpr std::array<std::string_view, 8> IMAGE_EXTENSIONS{
    ".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tiff", ".tif", ".webp"};
inline constexpr double PX_TO_CHAR_RATIO = 0.14285714285714285;
inline constexpr double PX_TO_PT_RATIO = 0.75;
inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr double DOWNLOAD_TIMEOUT = 30.0;
inline constexpr int JPEG_QUALITY = 95;
// Excel's largest column width (characters) and row height (points).
inline constexpr double MAX_COLUMN_WIDTH = 255.0;
inline constexpr double MAX_ROW_HEIGHT = 409.5;
// Compressed insertion: pictures are stored at most this many times their display box, and a JPEG
// source is stored as a JPEG of this quality.
inline constexpr int COMPRESS_BOX_FACTOR = 2;
inline constexpr int COMPRESS_JPEG_QUALITY = 90;

// ---- shared types ---------------------------------------------------------------------------
// One item that failed, for the list of failures of a run: the sheet, the 1-based row (0 when the
// failure has none), the link or picture file, and the reason as the result message gives it.
struct FailedItem {
    std::string sheet;
    int row = 0;
    std::string item;
    std::string reason;
    friend bool operator==(const FailedItem&, const FailedItem&) = default;
};

struct OperationResult {
    int success = 0;
    int fail = 0;
    // The result messages, in the order in which they are to be logged.
    std::vector<LogEvent> messages;
    // One entry per failed item counted in `fail`, in the order of the messages.
    std::vector<FailedItem> failures;
    // The run was stopped while this workbook was in hand: the counts and messages cover the
    // items done until then (an insertion mode has saved nothing).
    bool stopped = false;
};

// How an inserted picture is tied to its cell (图片放置方式).
enum class Placement {
    over_cell,      // floats over the cell (a one-cell anchor); sorting and filtering leave it
    move_and_size,  // moves and sizes with its cells (a two-cell anchor)
    in_cell,        // the value of its cell, as Excel's "Place in Cell" writes it
    wps_in_cell,    // the value of its cell, as WPS Office writes it (a DISPIMG formula)
};
// The name of each placement as the command line takes it, in the order of Placement.
inline constexpr std::array<std::string_view, 4> PLACEMENT_NAMES{"over-cell", "move-and-size", "in-cell",
                                                                 "wps-in-cell"};
// The placement named `name` (exactly as in PLACEMENT_NAMES); absent for any other text.
std::optional<Placement> placement_of(std::string_view name);

// The options of the two insertion modes: both boxes off and the picture over the cell by
// default.
struct InsertOptions {
    // 压缩图片: each picture is scaled down, keeping its aspect ratio, to fit inside twice its
    // display box (never up); a JPEG source is stored as a JPEG, everything else as PNG.
    bool compress = false;
    // 保持比例: the picture is fitted inside its display box keeping its aspect ratio, centred.
    bool keep_aspect = false;
    // 图片放置方式. The column is widened and the row raised alike for every placement.
    Placement placement = Placement::over_cell;
    friend bool operator==(const InsertOptions&, const InsertOptions&) = default;
};

// An error that ends an operation; its text is the user's message.
class OperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 0-based column index and 0-based row index.
struct CellPosition {
    int col = 0;
    int row = 0;
    friend bool operator==(const CellPosition&, const CellPosition&) = default;
    friend auto operator<=>(const CellPosition&, const CellPosition&) = default;
};

// ---- the parameters of each operation -----------------------------------------------------
// Columns are 0-based indexes. The shell builds these from the texts of a form or of the command
// line (shell/core/mode_params.cpp), whose fields are the table in shell/core/modes.h.
struct LinkExportParams {
    int url_col = 0;
    std::string output_dir;
    std::string fmt = "png";
    std::optional<int> naming_col;
    std::optional<int> jobs;  // parallel downloads; absent: the process's current window
    int retries = 0;          // retries of a download that failed for a reason that may pass
    friend bool operator==(const LinkExportParams&, const LinkExportParams&) = default;
};
struct LinkInsertParams {
    int url_col = 0;
    int insert_col = 0;
    int width = DEFAULT_IMG_WIDTH;
    int height = DEFAULT_IMG_HEIGHT;
    std::string save_path;
    std::optional<int> jobs;  // parallel downloads; absent: the process's current window
    int retries = 0;          // retries of a download that failed for a reason that may pass
    InsertOptions options;    // 压缩图片, 保持比例
    friend bool operator==(const LinkInsertParams&, const LinkInsertParams&) = default;
};
struct ImageExportParams {
    std::optional<int> image_col;
    std::string output_dir;
    std::string fmt = "png";
    std::optional<int> naming_col;
    friend bool operator==(const ImageExportParams&, const ImageExportParams&) = default;
};
struct LocalInsertParams {
    std::string image_dir;
    int insert_col = 0;
    int seq_col = 0;
    int width = DEFAULT_IMG_WIDTH;
    int height = DEFAULT_IMG_HEIGHT;
    std::string save_path;
    InsertOptions options;  // 压缩图片, 保持比例
    friend bool operator==(const LocalInsertParams&, const LocalInsertParams&) = default;
};

// ---- helpers (column letters, links, file names) ---------------------------------------------
std::optional<int> validate_column(std::optional<std::string_view> col_str);
bool is_url(std::optional<std::string_view> text);
std::optional<std::uint64_t> extract_number_from_filename(std::string_view filename);
std::string sanitize_filename(std::string_view name);
// A file-name stem that Windows would take for a device (CON, nul, COM1, LPT9.txt ...: the part
// before the first dot, trailing blanks and dots ignored, in any case) gets "_" in front, so that
// an exported picture is written as a file and never to a device. Other stems pass unchanged.
std::string avoid_device_name(std::string stem);
std::string get_unique_filepath(const std::string& dir_path, const std::string& filename);

// ---- download and saving ------------------------------------------------------------------
std::optional<std::string> download_image(std::string_view url, double timeout = DOWNLOAD_TIMEOUT);
// Both give true when the file is written; every failure (data that is no picture, a path that cannot
// be written) is an error that reaches the caller, never a false result.
bool save_image_bytes(std::string_view img_data, const std::string& save_path,
                      std::string_view fmt = "png");
bool save_decoded_image(const QImage& image, const std::string& save_path,
                        std::string_view fmt = "png");

// ---- the operations -------------------------------------------------------------------------
// Cell position -> pictures there, positions in order of first occurrence.
using PositionMap = std::vector<std::pair<CellPosition, std::vector<const xlsx::Picture*>>>;
// Cell position -> picture bytes found straight in the package. A later picture at the same cell
// replaces the earlier one's bytes and keeps the place where the cell first occurred.
using ZipImageMap = std::vector<std::pair<CellPosition, std::string>>;

class ExcelHandler {
public:
    ExcelHandler() = delete;

    static std::unique_ptr<xlsx::Workbook> load_workbook(const std::string& filepath);
    // Saves `wb` to `save_path`; a target open in another program gives an OperationError in the
    // user's words (the target is left as it was).
    static void save_workbook(xlsx::Workbook& wb, const std::string& save_path);
    static PositionMap get_image_positions(const xlsx::Worksheet& ws);
    static std::optional<std::string> extract_image_data(const xlsx::Picture& img,
                                                         const xlsx::Workbook* wb = nullptr);
    static ZipImageMap extract_images_from_zip(const std::string& filepath,
                                               std::optional<int> image_col,
                                               const ProgressCallback& progress_cb,
                                               const std::string& sheet_title);

    static void ensure_column_width(xlsx::Worksheet& sheet, int insert_col, int width);
    // What place_image_in_cell did.
    enum class Placed {
        as_asked,
        // An in-cell placement found a value or a formula in the cell: the picture floats over
        // the cell instead, as with Placement::over_cell, and the cell keeps its value.
        over_occupied_cell,
    };
    // `picture_path` names a PNG or a JPEG file. With `keep_aspect`, the picture is shown at the
    // largest size of its own proportions that fits inside width x height, centred in the cell.
    // The row is raised alike for every placement; an anchored picture starts where the
    // centring puts it, an in-cell one goes into the cell (the top-left cell of a merged range).
    static Placed place_image_in_cell(xlsx::Worksheet& sheet, const std::string& picture_path,
                                      int insert_col, int row, int width, int height,
                                      bool keep_aspect = false,
                                      Placement placement = Placement::over_cell);

    // The four operations, one parameter struct each.
    static OperationResult export_link_images(const std::string& filepath,
                                              const LinkExportParams& params,
                                              const ProgressCallback& progress_cb);
    static OperationResult insert_link_images(const std::string& filepath,
                                              const LinkInsertParams& params,
                                              const ProgressCallback& progress_cb);
    static OperationResult export_embedded_images(const std::string& filepath,
                                                  const ImageExportParams& params,
                                                  const ProgressCallback& progress_cb);
    static OperationResult insert_local_images(const std::string& filepath,
                                               const LocalInsertParams& params,
                                               const ProgressCallback& progress_cb);
};

}  // namespace excel_handler
