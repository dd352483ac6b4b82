// Windows: the proxy of the user's Internet Options for a link (see system_proxy.h), read through
// WinHTTP: an automatic configuration (detection or a script's address) evaluated by WinHTTP for
// the link, else the static proxy and its bypass list.
#include "operations/link/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "xlsx/ascii.h"
#include "xlsx/paths.h"

namespace excel_handler::link {

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    if (!text || !*text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

struct Global {
    wchar_t* p = nullptr;
    ~Global() {
        if (p) GlobalFree(p);
    }
};

struct Session {
    HINTERNET h = nullptr;
    ~Session() {
        if (h) WinHttpCloseHandle(h);
    }
};

std::string scheme_of(const std::string& link) {
    const std::size_t s = link.find("://");
    return s == std::string::npos ? std::string() : xlsx::lower_ascii(link.substr(0, s));
}

std::string host_of(const std::string& link) {
    const std::size_t s = link.find("://");
    if (s == std::string::npos) return {};
    std::string rest = link.substr(s + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// The proxy list and bypass list WinHTTP evaluates for the link from an automatic configuration;
// false when there is none or it cannot be evaluated.
bool automatic(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& ie, const std::string& link, std::string& list,
               std::string& bypass, bool& direct) {
    if (!ie.fAutoDetect && !ie.lpszAutoConfigUrl) return false;
    Session session;
    session.h = WinHttpOpen(L"Tabrova", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) return false;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (ie.lpszAutoConfigUrl) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.h, wide(link).c_str(), &options, &info)) return false;
    Global proxy{info.lpszProxy}, bypass_list{info.lpszProxyBypass};
    direct = info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY;
    list = narrow(info.lpszProxy);
    bypass = narrow(info.lpszProxyBypass);
    return true;
}

// The proxy of the settings for a link ("" for none): asked of WinHTTP.
std::string proxy_of_settings(const std::string& link) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
    Global auto_url{ie.lpszAutoConfigUrl}, proxy{ie.lpszProxy}, bypass{ie.lpszProxyBypass};
    std::string list, bypass_list;
    bool direct = false;
    if (!automatic(ie, link, list, bypass_list, direct)) {
        list = narrow(ie.lpszProxy);
        bypass_list = narrow(ie.lpszProxyBypass);
        direct = list.empty();
    }
    std::string out = direct || bypassed(host_of(link), bypass_list) ? std::string()
                                                                     : proxy_for_scheme(list, scheme_of(link));
    if (!out.empty() && out.find("://") == std::string::npos) out = "http://" + out;
    return out;
}

// The answers of the settings by scheme and host, for a minute: an automatic configuration may
// take a while to find and evaluate, and a run asks for every link.
std::string cached_proxy(const std::string& link) {
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::map<std::string, std::pair<Clock::time_point, std::string>> answers;
    const std::size_t start = link.find("://");
    const std::string key =
        xlsx::lower_ascii(link.substr(0, start == std::string::npos ? 0 : link.find_first_of("/?#", start + 3)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = answers.find(key);
        if (it != answers.end() && Clock::now() - it->second.first < std::chrono::minutes(1)) return it->second.second;
    }
    std::string proxy = proxy_of_settings(link);
    std::lock_guard<std::mutex> lock(mutex);
    answers[key] = {Clock::now(), proxy};
    return proxy;
}

}  // namespace

bool use_system_proxy(CURL* h, const std::string& link, std::string& keep) {
    keep = cached_proxy(link);
    // An empty text: straight to the server, also when the environment names a proxy.
    return curl_easy_setopt(h, CURLOPT_PROXY, keep.c_str()) == CURLE_OK;
}

}  // namespace excel_handler::link
