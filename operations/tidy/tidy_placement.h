// 放置方式 of 图片整理 (tidy_placement.cpp): each picture the run takes placed as asked, with its
// line. Internal header of the mode.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "operations/common/common.h"
#include "operations/insertion/insertion.h"
#include "xlsx/xlsx.h"

namespace excel_handler::tidy {

// One picture of a sheet with the cell it is anchored at.
struct SheetPicture {
    xlsx::Worksheet* sheet = nullptr;
    const xlsx::Picture* picture = nullptr;
    CellPosition cell;
};

// Places the pictures of one run, in the order given to place(); finish() adds those that go
// anew into a cell, a note or over a cell (adding moves a sheet's pictures in memory, so they are
// taken out while the pictures are walked and added afterwards).
class Placer {
public:
    Placer(Placement placement, OperationResult& result) : placement_(placement), result_(result) {}
    void place(const SheetPicture& f);
    void finish();

private:
    // A picture taken out of its place, on its way to `target`; back as `fallback` when its new
    // place turns out to be taken.
    struct Move {
        xlsx::Worksheet* sheet = nullptr;
        std::string where;
        xlsx::NewPicture target, fallback;
        std::string done, taken;  // the lines when placed, when put back
    };
    void place_floating(const SheetPicture& f, const xlsx::Anchor& anchor);
    void place_in_cell(const SheetPicture& f);
    void into_cell(const SheetPicture& f, const xlsx::Anchor& anchor);
    void into_note(const SheetPicture& f, const xlsx::Anchor& anchor);
    void out_of_cell(const SheetPicture& f);
    void notice(const SheetPicture& f, const std::string& what);
    void fail(const SheetPicture& f, const std::string& what);

    Placement placement_;
    OperationResult& result_;
    std::set<std::pair<const void*, CellPosition>> filled_;  // cells (notes) given a picture by this run
    std::vector<Move> moves_;
};

}  // namespace excel_handler::tidy
