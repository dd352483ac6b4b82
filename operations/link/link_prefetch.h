// Downloads of the link operations fetched ahead of the row being processed, in a bounded window,
// while the rows are still handled strictly one after another in row order.
//
// The operation collects the (trimmed) links of its link rows in row order first, hands them to a
// Prefetcher, and then takes the download of each link row, in the same order, just after
// printing that row's progress line. What the operation logs, names and counts is therefore the
// same as with one download at a time; only the waiting overlaps.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/link/link.h"

namespace excel_handler {
struct RunControl;
}

namespace excel_handler::link {

// ---- the number of parallel downloads ---------------------------------------------------------
// Twice the per-host limit: a host's connections get their next link when a transfer ends, not
// only when the operation has taken the row in front (which waits for decoding and saving).
inline constexpr int DEFAULT_DOWNLOAD_WINDOW = 16;
inline constexpr int MAX_DOWNLOAD_WINDOW = 32;
// Connections (and transfers in flight) to one host at a time. Eight keeps a single slow shop
// server busy enough to hide its answer time without flooding it.
inline constexpr int MAX_CONNECTIONS_PER_HOST = 8;

// The window of the link operations of this process: how many downloads may be in flight or
// finished but not yet taken by the operation. 1 means one download at a time, on the operation's
// own thread, exactly as download_image does it.
int download_window();
// Sets the window, clamped to 1 .. MAX_DOWNLOAD_WINDOW. Takes effect for operations started later.
void set_download_window(int window);

// ---- one request, as download_image and the prefetcher send it --------------------------------
struct HeaderListFree {
    void operator()(curl_slist* list) const;
};

struct Transfer {
    std::string link;  // as sent: trimmed and percent-quoted
    // What the request sends besides the link (null: nothing), and the link the download began
    // with (as sent), whose host alone gets the cookie and the extra headers, and whose origin is
    // the Referer of "auto". Set before configure_easy; redirects are then followed by the
    // caller, one request each (Answer::redirect), so that each request is set up for its host.
    const RequestOptions* request = nullptr;
    std::string first_link;
    int hops = 0;  // redirects followed so far
    std::unique_ptr<curl_slist, HeaderListFree> header_list;
    std::string referer;  // kept for libcurl while the transfer runs
    std::string proxy;    // the system's proxy for the link, kept likewise
    std::string body;
    bool too_large = false;
    // The server's certificate was refused by the check of tls_check.h (which sets `handle`, the
    // easy handle the transfer runs on): a failure that does not pass, not a stop.
    bool certificate_refused = false;
    CURL* handle = nullptr;
};

// libcurl initialised for the process (once); false when that failed, or when libcurl could not
// be loaded (curl_loader.h).
bool curl_ready();
// The text put on the request line for a link: trimmed, bytes that may not stand there
// percent-encoded. Empty when there is nothing to fetch.
std::string request_link(std::string_view url);
// Sets every option of one GET of t.link on `h`: the single User-Agent header, redirects and their
// limit, http/https only, time-outs from `timeout` seconds, certificate checks, the body cap.
// `reuse` keeps the connection open for later requests. False when a setting is refused or the
// time-out is unusable.
// With `stop`, the transfer is aborted as soon as the flag is set.
bool configure_easy(CURL* h, Transfer& t, double timeout, bool reuse,
                    const std::atomic<bool>* stop = nullptr);
// The answer of a finished transfer: the body, or absent for a transfer error, a refused
// certificate, an over-long body or a status of 400 to 599.
std::optional<std::string> transfer_result(CURL* h, CURLcode code, Transfer& t);

// The same answer, with what decides a retry.
struct Answer {
    std::optional<std::string> data;
    bool transient = false;   // a failure that may pass (see RetryPolicy)
    long retry_after_s = -1;  // the server's Retry-After of a transient status, in seconds
    bool stopped = false;     // aborted because the run is being stopped
    std::string redirect;     // the next link of a redirect the caller follows (see Transfer)
    std::string failure;      // as Fetched::failure
};

// True when a transfer of the link with `request` follows its redirects itself (one request a
// hop): when a cookie or extra headers are to go to the link's host only.
bool follows_redirects_itself(const RequestOptions* request);
// The most redirects a download follows.
inline constexpr int MAX_REDIRECTS = 10;
Answer transfer_answer(CURL* h, CURLcode code, Transfer& t);

// A download with the retries of the run, tried again after a transient failure.
struct Fetched {
    std::optional<std::string> data;  // as download_image gives it
    int retries = 0;                  // attempts after the first
    bool stopped = false;             // the run was stopped before an answer came
    // Why there is no data when it is more than a failed request: no request could be made,
    // "无法加载网络库 libcurl.so.4", or the proxy asked for a login, "代理服务器要求身份验证 (407)".
    // Empty otherwise.
    std::string failure;
};
// The download of one link on the calling thread, with `control`'s retries and stop request.
Fetched fetch(std::string_view url, double timeout, const RunControl& control,
              const RequestOptions* request = nullptr);

// ---- the prefetcher ---------------------------------------------------------------------------
class Prefetcher {
public:
    // `links`: the trimmed link of every link row, in row order. With a window of 1 nothing runs
    // ahead: take() downloads on the caller's thread. `control`: the retries and stop request of
    // the run (it must outlive the prefetcher).
    Prefetcher(std::vector<std::string> links, double timeout, const RunControl& control,
               int window = download_window(), RequestOptions request = {});
    ~Prefetcher();
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // The download of link number `index` (0, 1, 2, ... in order), waiting for it when needed;
    // the same value fetch(link, timeout, control) gives. `link` is the row's trimmed link again:
    // should it not be the one collected under that number, it is downloaded directly.
    Fetched take(std::size_t index, std::string_view link);

    int window() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace excel_handler::link
