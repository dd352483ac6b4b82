// What every operation shares: the result of an operation on one workbook, the error that ends
// one, the helpers for column letters, links and file names, and opening and saving a workbook
// in the user's words. The run's control (stop, retries, counter) is run_control.h, log lines
// log_event.h, text reading unicode_text.h, output folders and file names output_files.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "operations/common/log_event.h"
#include "xlsx/xlsx.h"

namespace excel_handler {

// The formats the export modes write.
inline constexpr std::array<std::string_view, 2> SUPPORTED_FORMATS{"png", "jpg"};

// A cell by 0-based column index and 0-based row index (column A, row 1 is {0, 0}), as the
// operations address cells; the worksheet's letters and row numbers are made from it where the
// layer asks for them (column_name, row_number).
struct CellPosition {
    int col = 0;
    int row = 0;
    friend bool operator==(const CellPosition&, const CellPosition&) = default;
    friend auto operator<=>(const CellPosition&, const CellPosition&) = default;
};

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

// An error that ends an operation; its text is the user's message.
class OperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- helpers (column letters, links, file names): helpers.cpp -------------------------------
std::optional<int> validate_column(std::optional<std::string_view> col_str);
// The worksheet's name of 0-based column `col` ("A" for 0) and number of 0-based row `row` (1 for
// 0); row_index is the 0-based row of a row number.
std::string column_name(int col);
int row_number(int row);
int row_index(int row_number);
bool is_url(std::optional<std::string_view> text);
std::optional<std::uint64_t> extract_number_from_filename(std::string_view filename);
std::string sanitize_filename(std::string_view name);
// A file-name stem that Windows would take for a device (CON, nul, COM1, LPT9.txt ...: the part
// before the first dot, trailing blanks and dots ignored, in any case) gets "_" in front, so that
// an exported picture is written as a file and never to a device. Other stems pass unchanged.
std::string avoid_device_name(std::string stem);
std::string get_unique_filepath(const std::string& dir_path, const std::string& filename);

// ---- opening and saving a workbook: workbook_access.cpp -------------------------------------
// (ExcelHandler::load_workbook and ExcelHandler::save_workbook are defined there as well.)
// The start of an export: the workbook loaded, then its output folder made
// (common::create_output_folder).
std::unique_ptr<xlsx::Workbook> open_for_export(const std::string& filepath, const std::string& output_dir);
// Has the media of pictures added from now on written straight into the file that the save to
// `save_path` goes through (xlsx::Workbook::write_media_ahead), when the save folder is there
// already: a run stopped before its save then leaves nothing behind. False when they wait for the
// save instead (no such folder yet, or no file can be made there: the save says why).
bool write_media_ahead(xlsx::Workbook& wb, const std::string& save_path);

}  // namespace excel_handler
