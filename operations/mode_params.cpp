// The operations over their parameter structs: each hands its struct's fields to the operation.
#include <algorithm>

#include "operations/excel_handler.h"
#include "operations/link_prefetch.h"
#include "operations/run_control.h"

namespace excel_handler {

namespace {

// The run's control (stop request, item counter) with the retries of these parameters.
RunControl with_retries(int retries) {
    // Works on a copy, so the new retry count is not written into the control it was taken from,
    // while the other fields carry over.
    RunControl control = run_control();
    // Out-of-range counts are pulled to the nearest bound rather than rejected: -1 becomes 0, and
    // MAX_RETRIES + 5 becomes MAX_RETRIES.
    control.retry.retries = std::clamp(retries, 0, MAX_RETRIES);
    return control;
}

}  // namespace

OperationResult ExcelHandler::export_link_images(const std::string& filepath,
                                                 const LinkExportParams& p,
                                                 const ProgressCallback& progress_cb) {
    // Without a jobs value the download window stays as it is.
    if (p.jobs) link::set_download_window(*p.jobs);
    const RunControl control = with_retries(p.retries);
    // Must be a named local: it has to live until the call below returns. Declared after control,
    // it is also destroyed before it.
    const RunControlScope scope(control);
    // Passing separate fields instead of the struct selects another overload, so this does not
    // call itself.
    return export_link_images(filepath, p.url_col, p.output_dir, p.fmt, p.naming_col, progress_cb);
}

OperationResult ExcelHandler::insert_link_images(const std::string& filepath,
                                                 const LinkInsertParams& p,
                                                 const ProgressCallback& progress_cb) {
    if (p.jobs) link::set_download_window(*p.jobs);
    const RunControl control = with_retries(p.retries);
    const RunControlScope scope(control);
    return insert_link_images(filepath, p.url_col, p.insert_col, p.width, p.height, p.save_path,
                              progress_cb, p.options);
}

OperationResult ExcelHandler::export_embedded_images(const std::string& filepath,
                                                     const ImageExportParams& p,
                                                     const ProgressCallback& progress_cb) {
    // No RunControlScope is set up here, unlike in the link modes, so the call runs under whatever
    // control is already in force.
    return export_embedded_images(filepath, p.image_col, p.output_dir, p.fmt, p.naming_col,
                                  progress_cb);
}

OperationResult ExcelHandler::insert_local_images(const std::string& filepath,
                                                  const LocalInsertParams& p,
                                                  const ProgressCallback& progress_cb) {
    // The ninth argument, p.options, rules out the eight-parameter overload, which only throws.
    return insert_local_images(filepath, p.image_dir, p.insert_col, p.seq_col, p.width, p.height,
                               p.save_path, progress_cb, p.options);
}

}  // namespace excel_handler
