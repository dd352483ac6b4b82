// Public interface of the workbook layer: read, change and save .xlsx packages.
//
// Everything here is plain C++ (libzip + pugixml underneath). Texts and paths are UTF-8.
// The layer knows nothing of the program that uses it. This umbrella header includes every public
// part of the layer:
//   error.h      xlsx::Error
//   paths.h      UTF-8 <-> filesystem paths, whole-file reading
//   cellref.h    column letters <-> numbers, cell references
//   values.h     cell values and their text form (format_double, to_text)
//   pictures.h   anchors, pictures, new pictures
//   notes.h      notes (legacy comments) and the pictures of their boxes
//   worksheet.h  xlsx::Worksheet
//   workbook.h   xlsx::Workbook (load, save, package entries)
//   package.h    xlsx::ZipReader (read-only ZIP access with size limits)
//   xml.h        xlsx::parse_xml (pugixml with DOCTYPE refused, nothing resolved)
//
// package.h and xml.h are included too; they pull in nothing beyond <pugixml.hpp>.
#pragma once

#include "xlsx/cellref.h"
#include "xlsx/error.h"
#include "xlsx/notes.h"
#include "xlsx/paths.h"
#include "xlsx/pictures.h"
#include "xlsx/relationships.h"
#include "xlsx/values.h"
#include "xlsx/workbook.h"
#include "xlsx/worksheet.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"
