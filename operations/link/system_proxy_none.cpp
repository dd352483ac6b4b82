// Builds where libcurl finds the system's proxy itself: in the environment (http_proxy,
// https_proxy, no_proxy), read for each request when no proxy is set on the handle.
#include "operations/link/system_proxy.h"

namespace excel_handler::link {

bool use_system_proxy(CURL*, const std::string&, std::string&) { return true; }

}  // namespace excel_handler::link
