// Builds that link libcurl (Windows): it is always there, and nothing is loaded (see curl_loader.h).
#include "operations/link/curl_loader.h"

namespace excel_handler::link {

bool curl_loaded() { return true; }

std::string curl_library() { return "libcurl"; }

bool set_curl_library(std::string) { return false; }

}  // namespace excel_handler::link
