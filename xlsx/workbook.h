// A whole .xlsx workbook in memory: load, worksheets, package entries, save.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/worksheet.h"

namespace xlsx {

// What a workbook is loaded for. One loaded to be changed and saved has the blocks of its large
// sheets' stored streams walked (for the save to copy those its changes leave alone) while the
// sheets are read, on another core, rather than from a sheet's first change on; one that is only
// read never walks them. Either way the workbook reads and saves the same.
enum class LoadFor { reading, changing };

class Workbook {
public:
    virtual ~Workbook() = default;
    // Reads the file once, whole. Throws Error with a describing text and its kind: encrypted for a
    // password-protected workbook, not_zip for a file that is not a ZIP archive, not_workbook for an
    // archive that holds no workbook, damaged for a part that cannot be read, io when the file cannot be.
    static std::unique_ptr<Workbook> load(const std::string& path, LoadFor purpose = LoadFor::reading);

    // Worksheets in workbook order (chart, dialog and macro sheets left out).
    virtual std::vector<Worksheet*> worksheets() = 0;
    virtual std::vector<const Worksheet*> worksheets() const = 0;

    // Package entries by name ("xl/workbook.xml"; a leading "/" is ignored, names compare
    // case-insensitively as OPC wants); absent when there is no such entry. Gives the entries as
    // loaded (changes made since are written by save).
    virtual std::optional<std::string> read_entry(std::string_view name) const = 0;
    virtual std::vector<std::string> entry_names() const = 0;

    // Reads and checks the parts that in-cell pictures of this placement go into (ExcelInCell:
    // xl/metadata.xml and the rich data parts; WpsInCell: xl/cellimages.xml), so that a package
    // damaged there is refused before anything is changed: throws Error of kind damaged naming the
    // part and the fault (a missing part, an index that points nowhere). Changes nothing; the first
    // in-cell picture of a kind is checked the same way. Note: the comments parts and VML drawings
    // of every sheet, as read at load. Nothing to check for anchored placements.
    virtual void prepare_in_cell_pictures(Placement placement) = 0;

    // Gives the media part `part` (as Picture::part_name names it; a leading "/" is ignored) the
    // bytes `bytes`, whose format has the file extension `ext` ("png", "jpeg"). Under the same
    // extension (in any letter case) the part keeps its name; under another it is renamed to a
    // new name in xl/media/ with `ext`, every relationship of the package that targets it follows
    // and [Content_Types].xml gets a Default for `ext` of `content_type`. The pictures of the
    // sheets that show the part give its new bytes and name. Every other part is saved as it was
    // read. Gives the part's name after the change (without "/"). Throws Error when the package
    // has no such part.
    virtual std::string replace_media(std::string_view part, std::shared_ptr<const std::string> bytes,
                                      std::string_view ext, std::string_view content_type) = 0;

    // Writes the whole workbook to `path` through a temporary file in the target folder
    // (temporary_save_path), replacing what stood there only when complete. Throws Error.
    virtual void save(const std::string& path) = 0;

    // From now on the media of each picture added are written at once into the temporary file of a
    // save to `path` (whose entries a save there then lists in their place), instead of being held
    // until the save, in memory or in their files: a save to `path` has only the parts left to
    // write, and the media are on their way to the disk while the pictures are added. A save to
    // another path copies them from that file. The file is removed when the workbook goes without
    // a save to `path` that succeeded. Calling it again for the same path does nothing. Throws
    // Error when the file cannot be created, or when media go to another path already.
    virtual void write_media_ahead(const std::string& path) = 0;
};

// The temporary file a save to `target` writes before it replaces the target: the target's name
// with ".tabrova-save.tmp" appended, in the same folder.
std::string temporary_save_path(const std::string& target);

}  // namespace xlsx
