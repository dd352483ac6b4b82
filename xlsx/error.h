// The one exception type of the workbook layer.
#pragma once

#include <stdexcept>
#include <string>

namespace xlsx {

// What went wrong, for callers that act on it; the text says it in detail.
enum class ErrorKind {
    damaged,       // the package or one of its parts cannot be read as what it claims to be
    encrypted,     // a password-protected workbook or zip entry
    not_zip,       // the file is not a ZIP archive (empty, a legacy .xls, too large, ...)
    not_workbook,  // a ZIP archive, but not a spreadsheet workbook
    io,            // the file system refused: cannot open, read, create or write a file
};

// Every failure of the layer is an Error whose text describes it in plain English
// (e.g. "not a zip archive: the file is empty", "encrypted workbook: the file is password protected ...",
// "not an xlsx workbook: the package has no [Content_Types].xml") and whose kind classifies it. A failure
// that wraps another keeps the kind of the one it wraps.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, ErrorKind kind = ErrorKind::damaged)
        : std::runtime_error(text), kind_(kind) {}
    explicit Error(const char* text, ErrorKind kind = ErrorKind::damaged) : std::runtime_error(text), kind_(kind) {}

    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// A save could not replace its target because another program holds the file open (Windows:
// a workbook open in Excel). The target is left as it was.
class FileInUse : public Error {
public:
    explicit FileInUse(const std::string& text) : Error(text, ErrorKind::io) {}
};

}  // namespace xlsx
