// The parameter builders of the modes: the one place where the texts of a form become an
// operation's parameters, field by field. Each names its fields through `field::`, so a key that
// is mistyped, or missing from the table, does not compile.
#include "shell/core/modes.h"
#include "shell/core/settings_check.h"

namespace tabrova::detail {

namespace {

// Shared by the two insert builders. A placement text that placement_of does not recognise falls
// back to over_cell, so the options always carry a definite placement.
excel_handler::InsertOptions insert_options(const FieldReader& r) {
    return {.compress = r.flag(field::compress),
            .keep_aspect = r.flag(field::keep_aspect),
            .placement = excel_handler::placement_of(r.choice(field::placement))
                             .value_or(excel_handler::Placement::over_cell)};
}

}  // namespace

// jobs has no form label and no window default in FIELDS, so a form may have no text for it, hence
// given_number. retries has a default on both sides and is read as a plain whole number.
ModeParams link_export_params(const FieldReader& r) {
    return LinkExportParams{.url_col = r.column(field::url_col),
                            .output_dir = r.text(field::output_dir),
                            .fmt = r.choice(field::format),
                            .naming_col = r.optional_column(field::naming_col),
                            .jobs = r.given_number(field::jobs),
                            .retries = r.whole_number(field::retries)};
}

// Designated initialisers must follow the member order of the struct, so a new member goes at its
// declared place here too.
ModeParams link_insert_params(const FieldReader& r) {
    return LinkInsertParams{.url_col = r.column(field::url_col),
                            .insert_col = r.column(field::insert_col),
                            .width = r.whole_number(field::width),
                            .height = r.whole_number(field::height),
                            .save_path = r.save_path(),
                            .jobs = r.given_number(field::jobs),
                            .retries = r.whole_number(field::retries),
                            .options = insert_options(r)};
}

// Both columns may be absent: without image_col the pictures of all columns are meant, and without
// naming_col the files are named by row and column.
ModeParams image_export_params(const FieldReader& r) {
    return ImageExportParams{.image_col = r.optional_column(field::image_col),
                             .output_dir = r.text(field::output_dir),
                             .fmt = r.choice(field::format),
                             .naming_col = r.optional_column(field::naming_col)};
}

// The pictures come from a folder, so there are no download settings here; seq_col is required,
// since it is what rows are matched by.
ModeParams local_insert_params(const FieldReader& r) {
    return LocalInsertParams{.image_dir = r.text(field::image_dir),
                             .insert_col = r.column(field::insert_col),
                             .seq_col = r.column(field::seq_col),
                             .width = r.whole_number(field::width),
                             .height = r.whole_number(field::height),
                             .save_path = r.save_path(),
                             .options = insert_options(r)};
}

ModeParams tidy_params(const FieldReader& r) {
    const std::string placement = r.choice(field::tidy_placement);
    // Unlike insert_options, an unrecognised placement stays absent here instead of becoming
    // over_cell.
    return TidyParams{.image_col = r.optional_column(field::image_col),
                      .compress = r.flag(field::compress),
                      .placement = excel_handler::placement_of(placement),
                      .save_path = r.save_path()};
}

std::optional<std::string_view> tidy_check(const FieldReader& r) {
    // Builds the same parameters a run would get and asks them, so the check and the run cannot
    // disagree on what counts as a change. Absent means the settings pass.
    if (std::get<TidyParams>(tidy_params(r)).changes_something()) return std::nullopt;
    return "请至少选择一项整理操作";
}

}  // namespace tabrova::detail
