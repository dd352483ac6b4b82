// The one exception type of the workbook layer.
#pragma once

#include <stdexcept>

namespace xlsx {

// Every failure of the layer is an Error whose text describes it in plain English
// (e.g. "not a zip archive", "encrypted workbook: password protected", "missing xl/workbook.xml").
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A save could not replace its target because another program holds the file open (Windows:
// a workbook open in Excel). The target is left as it was.
class FileInUse : public Error {
public:
    using Error::Error;
};

}  // namespace xlsx
