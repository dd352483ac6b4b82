// The parameter builders of the modes: the one place where the texts of a form become an
// operation's parameters, field by field. Each names its fields through `field::`, so a key that
// is mistyped, or missing from the table, does not compile.
#include "core/modes.h"
#include "core/settings_check.h"

namespace tabrova::detail {

namespace {

// A placement word that placement_of does not know falls back to over_cell instead of failing, so
// the result always names a placement. link_insert_check calls this as well, so the rule it tests
// and the parameters of the run read the form in the same way.
excel_handler::InsertOptions insert_options(const FieldReader& r) {
    return {.compress = r.flag(field::compress),
            .keep_aspect = r.flag(field::keep_aspect),
            .keep_original = r.flag(field::keep_original),
            .placement = excel_handler::placement_of(r.choice(field::placement))
                             .value_or(excel_handler::Placement::over_cell)};
}

// Falls back to text when the word matches no source, the narrower of the two choices in the field
// table.
excel_handler::LinkSources link_sources(const FieldReader& r) {
    return excel_handler::link_sources_of(r.choice(field::links)).value_or(excel_handler::LinkSources::text);
}

// The 高级 part of the link forms.
excel_handler::RequestOptions request_options(const FieldReader& r) {
    // These four texts are passed on as they are read; an empty one stays empty here, and its
    // default meaning is left to the operation.
    excel_handler::RequestOptions o{.referer = r.text(field::referer),
                                    .cookie = r.text(field::cookie),
                                    .user_agent = r.text(field::user_agent),
                                    .proxy = r.text(field::proxy)};
    const std::string headers = r.text(field::headers);
    std::size_t start = 0;
    // Each pass takes one line and drops blank ones. "A: 1\n\nB: 2" (10 characters) gives start 0,
    // 5 and 6, then 11, which ends the loop with two headers collected.
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        // The last line need not end in a newline: its end is then the end of the text, and the
        // step past it stops the loop.
        if (end == std::string::npos) end = headers.size();
        const std::string line = trim_text(std::string_view(headers).substr(start, end - start));
        if (!line.empty()) o.headers.push_back(line);
        start = end + 1;
    }
    return o;
}

}  // namespace

// jobs has no form row and its window default is empty, so its text can be blank; it is read with
// given_number, while retries, which has a default for both window and command line, uses
// whole_number.
ModeParams link_export_params(const FieldReader& r) {
    return LinkExportParams{.url_col = r.column(field::url_col),
                            .output_dir = r.text(field::output_dir),
                            .fmt = r.choice(field::format),
                            .naming_col = r.optional_column(field::naming_col),
                            .jobs = r.given_number(field::jobs),
                            .retries = r.whole_number(field::retries),
                            .links = link_sources(r),
                            .request = request_options(r)};
}

// insert_col is collected even when replace_link_cell is set, although the field table says its
// value is then not used.
ModeParams link_insert_params(const FieldReader& r) {
    return LinkInsertParams{.url_col = r.column(field::url_col),
                            .insert_col = r.column(field::insert_col),
                            .width = r.whole_number(field::width),
                            .height = r.whole_number(field::height),
                            .save_path = r.save_path(),
                            .jobs = r.given_number(field::jobs),
                            .retries = r.whole_number(field::retries),
                            .options = insert_options(r),
                            .links = link_sources(r),
                            .request = request_options(r),
                            .replace_link_cell = r.flag(field::replace_link_cell)};
}

std::optional<std::string_view> link_insert_check(const FieldReader& r) {
    // Passes at once when the box is not ticked; otherwise the placement must be one that
    // replaces_in_cell accepts.
    if (!r.flag(field::replace_link_cell) || excel_handler::replaces_in_cell(insert_options(r).placement)) {
        return std::nullopt;
    }
    return excel_handler::REPLACE_NEEDS_IN_CELL;
}

ModeParams image_export_params(const FieldReader& r) {
    return ImageExportParams{.image_col = r.optional_column(field::image_col),
                             .output_dir = r.text(field::output_dir),
                             .fmt = r.choice(field::format),
                             .naming_col = r.optional_column(field::naming_col)};
}

// choice gives the value word, not the window's text, so the comparison is with MATCH_NAMES. Only
// the second name selects matching by name; any other word means matching by number.
ModeParams local_insert_params(const FieldReader& r) {
    return LocalInsertParams{.image_dir = r.text(field::image_dir),
                             .insert_col = r.column(field::insert_col),
                             .seq_col = r.column(field::seq_col),
                             .match = r.choice(field::match) == excel_handler::MATCH_NAMES[1]
                                          ? excel_handler::MatchBy::name
                                          : excel_handler::MatchBy::number,
                             .recursive = r.flag(field::recursive),
                             .width = r.whole_number(field::width),
                             .height = r.whole_number(field::height),
                             .save_path = r.save_path(),
                             .options = insert_options(r)};
}

// Unlike insert_options, the placement gets no fallback: a word that placement_of does not know
// stays absent rather than turning into over_cell, which would move pictures the user did not ask
// to move.
ModeParams tidy_params(const FieldReader& r) {
    const std::string placement = r.choice(field::tidy_placement);
    return TidyParams{.image_col = r.optional_column(field::image_col),
                      .compress = r.flag(field::compress),
                      .placement = excel_handler::placement_of(placement),
                      .save_path = r.save_path()};
}

std::optional<std::string_view> tidy_check(const FieldReader& r) {
    // Builds the full parameters just to ask whether they change anything, so it relies on each
    // field having passed its own check first. std::get cannot throw here because tidy_params
    // always returns a TidyParams.
    if (std::get<TidyParams>(tidy_params(r)).changes_something()) return std::nullopt;
    return "请至少选择一项整理操作";
}

}  // namespace tabrova::detail
