/* curl_easy_setopt, curl_easy_getinfo, curl_multi_setopt and curl_share_setopt of the loader
 * (curl_loader.h, curl_variadic.h): the argument list begun here, read and handed on to libcurl by
 * curl_loader.cpp. */
#define CURL_DISABLE_TYPECHECK /* the definitions below, not curl.h's checking macros */
#include "operations/link/curl_variadic.h"

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    const CURLcode code = tabrova_curl_easy_setopt(handle, option, args);
    va_end(args);
    return code;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list args;
    va_start(args, info);
    const CURLcode code = tabrova_curl_easy_getinfo(handle, info, args);
    va_end(args);
    return code;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    va_list args;
    va_start(args, option);
    const CURLMcode code = tabrova_curl_multi_setopt(multi, option, args);
    va_end(args);
    return code;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    va_list args;
    va_start(args, option);
    const CURLSHcode code = tabrova_curl_share_setopt(share, option, args);
    va_end(args);
    return code;
}
