// libcurl loaded on first use (see curl_loader.h): the curl_* functions the link layer calls, with
// the prototypes of <curl/curl.h>, each handing the call on to libcurl's function of that name;
// the four that take a variable argument list begin in curl_variadic.c and end here. A curl_*
// function that is not listed here does not link: add it to CURL_FUNCTIONS and define it below.
//
// curl.h's checking macros (which turn curl_easy_setopt and the like into macros under GCC) would
// stand in the way of the definitions; the callers keep them.
#define CURL_DISABLE_TYPECHECK
#include "operations/link/curl_loader.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <utility>

#include "operations/link/curl_variadic.h"

#define CURL_FUNCTIONS(X)        \
    X(curl_global_init)          \
    X(curl_free)                 \
    X(curl_easy_init)            \
    X(curl_easy_cleanup)         \
    X(curl_easy_setopt)          \
    X(curl_easy_perform)         \
    X(curl_easy_getinfo)         \
    X(curl_multi_init)           \
    X(curl_multi_cleanup)        \
    X(curl_multi_setopt)         \
    X(curl_multi_add_handle)     \
    X(curl_multi_remove_handle)  \
    X(curl_multi_perform)        \
    X(curl_multi_poll)           \
    X(curl_multi_wakeup)         \
    X(curl_multi_info_read)      \
    X(curl_share_init)           \
    X(curl_share_setopt)         \
    X(curl_url)                  \
    X(curl_url_cleanup)          \
    X(curl_url_set)              \
    X(curl_url_get)              \
    X(curl_slist_append)         \
    X(curl_slist_free_all)

namespace excel_handler::link {

namespace {

// libcurl's functions, each of the type curl.h declares; all of them or none.
struct Functions {
#define CURL_POINTER(name) decltype(&::name) name = nullptr;
    CURL_FUNCTIONS(CURL_POINTER)
#undef CURL_POINTER
    bool loaded = false;
};

// The file to load, until the load begins (made on first use: set_curl_library may come first).
struct LibraryFile {
    std::mutex mutex;
    std::string name = "libcurl.so.4";  // guarded by mutex
    bool fixed = false;                 // guarded by mutex: the load has begun
};

LibraryFile& library_file() {
    static LibraryFile file;
    return file;
}

std::once_flag g_once;
Functions g_functions;  // written once, under g_once

// Opens `file` and finds every function in it. The library stays loaded for the life of the
// process (never closed: libcurl and the TLS library keep state and threads of their own); one
// that lacks any of the functions is not called at all.
Functions load(const std::string& file) {
    Functions f;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return f;
    bool all = true;
#define CURL_FIND(name)                                                 \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(library, #name)); \
    all = all && f.name != nullptr;
    CURL_FUNCTIONS(CURL_FIND)
#undef CURL_FIND
    if (!all) return Functions();
    f.loaded = true;
    return f;
}

const Functions& curl() {
    std::call_once(g_once, [] {
        LibraryFile& file = library_file();
        std::string name;
        {
            std::lock_guard<std::mutex> lock(file.mutex);
            file.fixed = true;
            name = file.name;
        }
        g_functions = load(name);
    });
    return g_functions;
}

// The one argument of an option of curl_easy_setopt or curl_multi_setopt, read as the type that
// the option's number carries (curl.h: CURLOPTTYPE_LONG, _OBJECTPOINT (strings, lists and
// callback data too), _FUNCTIONPOINT, _OFF_T, _BLOB) and handed on as that type. A callback is read
// as a pointer to a function of no particular type and handed on unchanged: every function pointer
// is passed alike, and libcurl reads it as the callback type of the option.
using AnyFunction = void (*)();

template <class Code, class Handle, class Option>
Code set_option(Code (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list args,
                Code unknown) {
    const long number = static_cast<long>(option);
    if (number < CURLOPTTYPE_LONG) return unknown;
    if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(args, long));
    if (number < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(args, void*));
    if (number < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(args, AnyFunction));
    if (number < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(args, curl_off_t));
    if (number < CURLOPTTYPE_BLOB + 10000) return set(handle, option, va_arg(args, curl_blob*));
    return unknown;
}

}  // namespace

bool curl_loaded() { return curl().loaded; }

std::string curl_library() {
    LibraryFile& file = library_file();
    std::lock_guard<std::mutex> lock(file.mutex);
    return file.name;
}

bool set_curl_library(std::string name) {
    LibraryFile& file = library_file();
    std::lock_guard<std::mutex> lock(file.mutex);
    if (file.fixed) return false;
    file.name = std::move(name);
    return true;
}

}  // namespace excel_handler::link

using excel_handler::link::curl;

// ---- global ----------------------------------------------------------------------------------

CURLcode curl_global_init(long flags) {
    const auto& f = curl();
    return f.loaded ? f.curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* p) {
    // Without libcurl nothing was allocated by it.
    const auto& f = curl();
    if (f.loaded) f.curl_free(p);
}

// ---- easy ------------------------------------------------------------------------------------

CURL* curl_easy_init() {
    const auto& f = curl();
    return f.loaded ? f.curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    const auto& f = curl();
    if (f.loaded) f.curl_easy_cleanup(handle);
}

CURLcode tabrova_curl_easy_setopt(CURL* handle, CURLoption option, va_list args) {
    const auto& f = curl();
    if (!f.loaded) return CURLE_FAILED_INIT;
    return excel_handler::link::set_option(f.curl_easy_setopt, handle, option, args, CURLE_UNKNOWN_OPTION);
}

CURLcode curl_easy_perform(CURL* handle) {
    const auto& f = curl();
    return f.loaded ? f.curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every CURLINFO_* takes a pointer to where the answer goes.
CURLcode tabrova_curl_easy_getinfo(CURL* handle, CURLINFO info, va_list args) {
    const auto& f = curl();
    if (!f.loaded) return CURLE_FAILED_INIT;
    return f.curl_easy_getinfo(handle, info, va_arg(args, void*));
}

// ---- multi -----------------------------------------------------------------------------------

CURLM* curl_multi_init() {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode tabrova_curl_multi_setopt(CURLM* multi, CURLMoption option, va_list args) {
    const auto& f = curl();
    if (!f.loaded) return CURLM_BAD_HANDLE;
    return excel_handler::link::set_option(f.curl_multi_setopt, multi, option, args, CURLM_UNKNOWN_OPTION);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running_handles) {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_perform(multi, running_handles) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const auto& f = curl();
    return f.loaded ? f.curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
    const auto& f = curl();
    if (f.loaded) return f.curl_multi_info_read(multi, msgs_in_queue);
    if (msgs_in_queue) *msgs_in_queue = 0;
    return nullptr;
}

// ---- share -----------------------------------------------------------------------------------

CURLSH* curl_share_init() {
    const auto& f = curl();
    return f.loaded ? f.curl_share_init() : nullptr;
}

// The share options are numbered plainly; each takes the type libcurl's documentation gives it:
// CURLSHOPT_SHARE and _UNSHARE an int (a curl_lock_data), _LOCKFUNC a curl_lock_function,
// _UNLOCKFUNC a curl_unlock_function, _USERDATA a pointer.
CURLSHcode tabrova_curl_share_setopt(CURLSH* share, CURLSHoption option, va_list args) {
    const auto& f = curl();
    if (!f.loaded) return CURLSHE_INVALID;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            return f.curl_share_setopt(share, option, va_arg(args, int));
        case CURLSHOPT_LOCKFUNC:
            return f.curl_share_setopt(share, option, va_arg(args, curl_lock_function));
        case CURLSHOPT_UNLOCKFUNC:
            return f.curl_share_setopt(share, option, va_arg(args, curl_unlock_function));
        case CURLSHOPT_USERDATA:
            return f.curl_share_setopt(share, option, va_arg(args, void*));
        default:
            return CURLSHE_BAD_OPTION;
    }
}

// ---- URL parser ------------------------------------------------------------------------------

CURLU* curl_url() {
    const auto& f = curl();
    return f.loaded ? f.curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    const auto& f = curl();
    if (f.loaded) f.curl_url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    const auto& f = curl();
    return f.loaded ? f.curl_url_set(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

// Its handle is `CURLU*` in older headers, `const CURLU*` in newer ones: the one curl.h declares.
template <class F>
struct HandleOf;
template <class R, class H, class... Rest>
struct HandleOf<R (*)(H, Rest...)> {
    using type = H;
};

CURLUcode curl_url_get(HandleOf<decltype(&::curl_url_get)>::type handle, CURLUPart what, char** part,
                       unsigned int flags) {
    const auto& f = curl();
    return f.loaded ? f.curl_url_get(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

// ---- header lists ----------------------------------------------------------------------------

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const auto& f = curl();
    return f.loaded ? f.curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    const auto& f = curl();
    if (f.loaded) f.curl_slist_free_all(list);
}
