/*
 * Case-sensitive suffix test for strings.
 */
#include "xlsx/opc.h"

#include "xlsx/xml.h"

namespace xlsx::detail {

// Checking the size first keeps the subtraction from wrapping.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace xlsx::detail
