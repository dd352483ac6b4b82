// The notes of a sheet (legacy comments): the text of each in the comments part, its box in the
// sheet's VML drawing, and the picture its box is filled with.
#pragma once

#include <string>

namespace xlsx {

struct Note {
    std::string ref;          // "B2"
    int row = 0, column = 0;  // 1-based
    std::string author;       // from the comments part's authors; empty when none
    std::string text;         // the note's text, its runs joined (phonetic runs left out)
    // The note's box in the sheet's VML drawing (a v:shape whose x:ClientData is of ObjectType
    // "Note" for this row and column): false when the drawing has none for it.
    bool has_box = false;
    double box_width_pt = 0, box_height_pt = 0;  // as the box's style states them; 0 when it does not
    // The picture the box is drawn with (v:fill o:relid, resolved through the drawing's
    // relationships): the media part ("/xl/media/image1.png"), empty when the box has none.
    std::string fill_part;
    std::string fill_rel_id;  // the o:relid ("rId1")
};

}  // namespace xlsx
