/* The four functions of libcurl with a variable argument list, as the loader takes them
 * (curl_loader.h): curl_variadic.c defines curl_easy_setopt, curl_easy_getinfo, curl_multi_setopt
 * and curl_share_setopt with curl.h's prototypes and hands the argument list to these, in
 * curl_loader.cpp, which read the one argument as the type its option gives it. The list is begun
 * in C because C++ leaves va_start undefined after a parameter of an enumeration type
 * (CURLoption and the like), which C does not. Used by those two files only. */
#pragma once

#include <curl/curl.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

CURLcode tabrova_curl_easy_setopt(CURL* handle, CURLoption option, va_list args);
CURLcode tabrova_curl_easy_getinfo(CURL* handle, CURLINFO info, va_list args);
CURLMcode tabrova_curl_multi_setopt(CURLM* multi, CURLMoption option, va_list args);
CURLSHcode tabrova_curl_share_setopt(CURLSH* share, CURLSHoption option, va_list args);

#ifdef __cplusplus
}
#endif
