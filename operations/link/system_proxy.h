// The proxy of the system for a link, when no --proxy (代理) is given: on Windows the user's
// Internet Options (the static proxy with its bypass list; an automatic configuration where
// WinHTTP can evaluate it), on Linux the environment (http_proxy, https_proxy, no_proxy), which
// libcurl reads itself.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace excel_handler::link {

// Sets the system's proxy for `link` on `h` (nothing where libcurl finds it itself); `keep` holds
// the text handed to libcurl for as long as the transfer runs. False when libcurl refuses it.
bool use_system_proxy(CURL* h, const std::string& link, std::string& keep);

// ---- the reading of Windows' settings, the same on every platform (and tested on each) --------

// The proxy of a WinHTTP proxy list for a link of `scheme` ("http" or "https"): "host:port" where
// the list is one for every scheme, else the entry "scheme=host:port" (the "http=" one for an
// https link without its own, as Internet Options fills it when one proxy serves all). Entries
// are separated by ";" or blanks. Empty when the list names none for the scheme.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme);

// True when `host` is in a bypass list of Internet Options: entries separated by ";" or blanks,
// "*" standing for any text, compared without regard to case; "<local>" stands for every host
// name without a dot. Nothing else is direct: a list without 127.0.0.1 sends loopback links to the
// proxy too.
bool bypassed(std::string_view host, std::string_view bypass_list);

}  // namespace excel_handler::link
