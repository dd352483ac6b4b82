// libcurl, loaded on first use.
//
// Linux: the program does not link libcurl. The curl_* functions that the link layer calls are
// defined in curl_loader.cpp; the first call of any of them opens libcurl with dlopen (once per
// process, whichever thread comes first) and each call is handed on to libcurl's own function of
// that name. A run that downloads nothing (a local insertion, an embedded export) so never maps
// libcurl nor the libraries it pulls in (TLS, LDAP, Kerberos, HTTP/2, SSH, ...). When libcurl
// cannot be loaded, every curl_* function answers as failed (CURLE_FAILED_INIT, a null handle, ...)
// and nothing is sent.
// Windows: the program links libcurl (curl_linked.cpp); it is always there.
#pragma once

#include <string>

namespace excel_handler::link {

// True when libcurl can be called in this process; on Linux the first call loads it.
bool curl_loaded();

// The file libcurl is loaded from, for messages: "libcurl.so.4" (or the file given to
// set_curl_library); on Windows the library the program links, "libcurl".
std::string curl_library();

// For tests: load libcurl from `file` instead ("libabsent.so.4" makes a process without it).
// Takes effect only before the process's first call of libcurl; false after it, and on Windows.
bool set_curl_library(std::string file);

}  // namespace excel_handler::link
