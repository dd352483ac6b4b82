// Picture download through libcurl: one GET per link, nothing thrown, absent on any failure.
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "operations/link/curl_loader.h"
#include "operations/link/link.h"
#include "operations/link/link_prefetch.h"
#include "operations/link/tls_check.h"
#include "operations/common/run_control.h"
#include "operations/common/unicode_text.h"
#include "operations/link/system_proxy.h"
#include "xlsx/ascii.h"

namespace excel_handler {

namespace {

// A body larger than this is taken as a failure: a link that streams without end must not
// exhaust the memory of the process.
constexpr std::uint64_t kMaxBodyBytes = 200ull * 1024 * 1024;
constexpr long kMaxRedirects = link::MAX_REDIRECTS;
// What browsers accept for a picture.
constexpr const char* kAccept = "Accept: image/avif,image/webp,image/apng,image/*,*/*;q=0.8";
constexpr std::string_view kProxyLogin = "代理服务器要求身份验证 (407)";
// The time-out applies to connecting and to every pause in the transfer (no byte for `timeout`
// seconds); the whole transfer is further bounded by this many times the time-out, so that a
// server trickling a byte now and then cannot hold a row for ever.
constexpr double kWholeTransferFactor = 10.0;

size_t on_body(char* ptr, size_t size, size_t nmemb, void* userdata) noexcept {
    auto* t = static_cast<link::Transfer*>(userdata);
    const size_t n = size * nmemb;
    if (t->body.size() + n > kMaxBodyBytes) {
        t->too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    try {
        t->body.append(ptr, n);
    } catch (...) {
        return 0;
    }
    return n;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `link` up to its path with the host of the authority that starts at `from` in punycode, as a
// browser sends an international name ("例子.测试" -> "xn--fsqu00a.xn--0zwm56d"); through Qt's own
// IDNA, which does not depend on the locale as libcurl's conversion does. Unchanged when the host
// is ASCII or no valid name.
std::string ascii_host(const std::string& link, std::size_t from) {
    const std::size_t at = link.rfind('@');
    const std::size_t host_start = at != std::string::npos && at >= from ? at + 1 : from;
    std::size_t host_end = link.size();
    if (const std::size_t colon = link.rfind(':'); colon != std::string::npos && colon > host_start &&
                                                   link.find(']', host_start) == std::string::npos) {
        host_end = colon;
    }
    const std::string host = link.substr(host_start, host_end - host_start);
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return link;
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(host.data(), int(host.size())));
    if (ace.isEmpty()) return link;
    return link.substr(0, host_start) + ace.toStdString() + link.substr(host_end);
}

// Percent-encodes, in the part after the host, the bytes that may not stand in a request line:
// non-ASCII bytes (a link with Chinese file names is sent as its UTF-8 bytes, %-encoded),
// control characters, blanks, a few unsafe ASCII characters, and a "%" that begins no escape.
// Escapes already present are kept. An international host goes out in punycode (ascii_host).
std::string quote_link(std::string_view url) {
    const size_t scheme_end = url.find("://");
    size_t rest = url.size();
    if (scheme_end != std::string_view::npos) {
        rest = url.find_first_of("/?#", scheme_end + 3);
        if (rest == std::string_view::npos) rest = url.size();
    }
    std::string out(url.substr(0, rest));
    if (scheme_end != std::string_view::npos) out = ascii_host(out, scheme_end + 3);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = rest; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        bool encode = b >= 0x80 || b <= 0x20 || b == 0x7F;
        switch (b) {
            case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|':
            case '}':
                encode = true;
                break;
            case '%':
                encode = !(i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]));
                break;
            default:
                break;
        }
        if (encode) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

// libcurl's progress callback: a non-zero answer aborts the transfer (CURLE_ABORTED_BY_CALLBACK)
// as soon as a stop of the run is requested.
int on_progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    const auto* stop = static_cast<const std::atomic<bool>*>(clientp);
    return stop && stop->load(std::memory_order_acquire) ? 1 : 0;
}

// Scheme, host and port of a link ("https", "img.example", "443"); empty texts when it does not
// parse.
struct Origin {
    std::string scheme, host, port;
};
Origin origin_of(const std::string& link) {
    Origin o;
    CURLU* u = curl_url();
    if (!u) return o;
    if (curl_url_set(u, CURLUPART_URL, link.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) o.scheme = xlsx::lower_ascii(part);
        curl_free(part);
        part = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) o.host = xlsx::lower_ascii(part);
        curl_free(part);
        part = nullptr;
        if (curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) o.port = part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    return o;
}

// The Referer of "auto": the origin of the link, "https://host/" ("http://host:8080/").
std::string own_origin(const std::string& link) {
    const Origin o = origin_of(link);
    if (o.scheme.empty() || o.host.empty()) return {};
    std::string out = o.scheme + "://" + o.host;
    if (!o.port.empty()) out += ":" + o.port;
    return out + "/";
}

// True when the request for `link` goes to the host (and port) the download began with: only then
// does it carry the cookie and the extra headers.
bool same_host(const std::string& link, const std::string& first_link) {
    const Origin a = origin_of(link);
    const Origin b = origin_of(first_link);
    const auto port = [](const Origin& o) {
        return !o.port.empty() ? o.port : o.scheme == "https" ? std::string("443") : std::string("80");
    };
    return !a.host.empty() && a.host == b.host && port(a) == port(b);
}

struct EasyHandle {
    CURL* h = curl_easy_init();
    ~EasyHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace

namespace link {

void HeaderListFree::operator()(curl_slist* list) const { curl_slist_free_all(list); }

bool follows_redirects_itself(const RequestOptions* request) {
    return request && (!request->cookie.empty() || !request->headers.empty());
}

// curl_global_init is not thread-safe in older libcurl versions and must run before any other
// curl call. The function-local static is initialised exactly once, under the lock that C++
// guarantees for such statics, before the first handle of the process is made; every download
// passes through here first. The matching curl_global_cleanup is left to process exit.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

std::string request_link(std::string_view url) { return quote_link(common::trim(url)); }

bool configure_easy(CURL* h, Transfer& t, double timeout, bool reuse,
                    const std::atomic<bool>* stop) {
    if (!h || t.link.empty()) return false;
    if (!(timeout > 0) || !std::isfinite(timeout)) return false;
    static const std::string default_user_agent(USER_AGENT);
    const RequestOptions* request = t.request;
    const std::string& user_agent =
        request && !request->user_agent.empty() ? request->user_agent : default_user_agent;
    const std::string& first = t.first_link.empty() ? t.link : t.first_link;
    const bool own_host = !request || t.hops == 0 || same_host(t.link, first);

    // The Accept of a browser, and the extra headers for the link's own host.
    const auto names = [](const std::string& header, std::string_view name) {
        return header.size() > name.size() && header[name.size()] == ':' &&
               xlsx::lower_ascii(header.substr(0, name.size())) == name;
    };
    bool own_accept = false;
    std::vector<const std::string*> extra;
    if (request && own_host) {
        for (const std::string& header : request->headers) {
            extra.push_back(&header);
            own_accept = own_accept || names(header, "accept");
        }
    }
    if (!own_accept) extra.insert(extra.begin(), nullptr);  // ours first
    for (const std::string* header : extra) {
        curl_slist* list = curl_slist_append(t.header_list.get(), header ? header->c_str() : kAccept);
        if (!list) return false;
        if (!t.header_list) t.header_list.reset(list);
    }
    const long timeout_ms = static_cast<long>(
        std::min(std::ceil(timeout * 1000.0), double(std::numeric_limits<int>::max())));
    const long pause_s = std::max(1L, static_cast<long>(std::ceil(timeout)));
    const long whole_ms = static_cast<long>(std::min(
        std::ceil(timeout * 1000.0 * kWholeTransferFactor), double(std::numeric_limits<int>::max())));

    bool ok = curl_easy_setopt(h, CURLOPT_URL, t.link.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075500
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
#else
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK;
#endif
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK;
    if (t.header_list) ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list.get()) == CURLE_OK;
    if (request && !request->referer.empty()) {
        t.referer = request->referer == "auto" ? own_origin(first) : request->referer;
        if (!t.referer.empty()) ok = ok && curl_easy_setopt(h, CURLOPT_REFERER, t.referer.c_str()) == CURLE_OK;
    }
    if (request && own_host && !request->cookie.empty()) {
        ok = ok && curl_easy_setopt(h, CURLOPT_COOKIE, request->cookie.c_str()) == CURLE_OK;
    }
    // "none": no proxy, also none from the environment; a URL: that proxy; else the system's.
    if (request && request->proxy == "none") {
        ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
    } else if (request && !request->proxy.empty()) {
        ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, request->proxy.c_str()) == CURLE_OK;
    } else {
        ok = ok && use_system_proxy(h, t.link, t.proxy);
    }
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follows_redirects_itself(request) ? 0L : 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, pause_s) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, whole_ms) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
#ifdef _WIN32
    // Trust the certificate store of Windows, as a browser on the same machine does.
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
#endif
    // Where the TLS library does not refuse an untrusted server itself, the certificate is checked
    // before each request (tls_check.h).
    ok = ok && add_certificate_check(h, t);
    // The HTTP version is left to libcurl: HTTP/2 where a TLS server offers it (when the build has
    // HTTP/2), HTTP/1.1 otherwise. Setting it here would fail on builds without HTTP/2.
    // Compressed answers are unpacked by libcurl; the size limit applies to the unpacked body.
    ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBodyBytes)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, reuse ? 0L : 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (stop) {
        ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop)) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    }
    return ok;
}

std::optional<std::string> transfer_result(CURL* h, CURLcode code, Transfer& t) {
    return transfer_answer(h, code, t).data;
}

bool transient_code(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:     // time-out
        case CURLE_COULDNT_CONNECT:        // refused
        case CURLE_COULDNT_RESOLVE_HOST:   // name lookup
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:             // connection reset
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:            // closed without an answer
        case CURLE_PARTIAL_FILE:           // closed in the middle of the body
            return true;
        default:
            return false;  // certificate failures, bad links, too many redirects, ...
    }
}

bool transient_status(long status) {
    switch (status) {
        case 408: case 429: case 500: case 502: case 503: case 504:
            return true;
        default:
            return false;
    }
}

Answer transfer_answer(CURL* h, CURLcode code, Transfer& t) {
    Answer a;
    // Aborted by the certificate check: absent, never retried (a certificate does not pass).
    if (t.certificate_refused) return a;
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        a.stopped = true;
        return a;
    }
    if (t.too_large) return a;
    long proxy_status = 0;
    if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_status) == CURLE_OK && proxy_status == 407) {
        a.failure = std::string(kProxyLogin);  // a login does not come by trying again
        return a;
    }
    if (code != CURLE_OK) {
        a.transient = transient_code(code);
        return a;
    }
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return a;
    if (status == 407) {
        a.failure = std::string(kProxyLogin);
        return a;
    }
    if (status >= 300 && status <= 399 && follows_redirects_itself(t.request)) {
        char* next = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next && *next) {
            if (t.hops >= MAX_REDIRECTS) return a;  // too many redirects
            a.redirect = next;
            return a;
        }
    }
    if (status >= 400 && status <= 599) {
        a.transient = transient_status(status);
        curl_off_t after = -1;
        if (a.transient && curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &after) == CURLE_OK && after > 0) {
            a.retry_after_s = static_cast<long>(std::min<curl_off_t>(after, 3600));
        }
        return a;
    }
    a.data = std::move(t.body);
    return a;
}

Fetched fetch(std::string_view url, double timeout, const RunControl& control, const RequestOptions* request) {
    Fetched out;
    try {
        if (!(timeout > 0) || !std::isfinite(timeout)) return out;
        if (!curl_ready()) {
            if (!curl_loaded()) out.failure = "无法加载网络库 " + curl_library();
            return out;
        }
        const std::string sent = request_link(url);
        if (sent.empty()) return out;
        std::string link = sent;
        int hops = 0;
        for (int attempt = 0;; ++attempt) {
            if (control.stop_requested()) {
                out.stopped = true;
                return out;
            }
            Transfer t;
            t.link = link;
            t.request = request;
            t.first_link = sent;
            t.hops = hops;
            EasyHandle easy;
            if (!easy.h) return out;
            // A fresh connection per call: nothing is kept open between single downloads.
            if (!configure_easy(easy.h, t, timeout, /*reuse=*/false, control.stop.flag())) return out;
            const CURLcode code = curl_easy_perform(easy.h);
            Answer a = transfer_answer(easy.h, code, t);
            if (a.stopped) {
                out.stopped = true;
                return out;
            }
            if (!a.redirect.empty()) {  // the next hop, a request of its own, not an attempt
                link = a.redirect;
                ++hops;
                --attempt;
                continue;
            }
            out.failure = a.failure;
            if (a.data || !a.transient || attempt >= control.retry.retries) {
                out.data = std::move(a.data);
                return out;
            }
            ++out.retries;
            if (control.stop.wait_for(control.retry.pause(out.retries, a.retry_after_s))) {
                out.stopped = true;
                return out;
            }
        }
    } catch (...) {
        out.data.reset();
        return out;
    }
}

}  // namespace link

std::string header_problem(std::string_view header) {
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return "请求头格式无效，应为“名称: 值”";
    const std::string_view name = common::trim(header.substr(0, colon));
    // A token of HTTP: letters, digits and !#$%&'*+-.^_`|~.
    static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    bool token = !name.empty() && name.size() == colon;
    for (char c : name) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && kTokenMarks.find(c) == std::string_view::npos) token = false;
    }
    if (!token) return "请求头名称无效: " + std::string(name);
    if (header.find_first_of("\r\n") != std::string_view::npos) return "请求头不能含换行: " + std::string(name);
    return {};
}

std::optional<std::string> download_image(std::string_view url, double timeout) {
    // One attempt, never stopped: the plain download of a single link.
    static const RunControl plain;
    return link::fetch(url, timeout, plain).data;
}

}  // namespace excel_handler
