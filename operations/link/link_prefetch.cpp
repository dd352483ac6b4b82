// Downloads fetched ahead of the row being processed (see link_prefetch.h).
//
// One thread drives a libcurl multi handle. Link number i is admitted once i < taken + window,
// so at most `window` downloads are in flight, queued or finished but not yet taken: memory is
// bounded by the window, not by the number of links. An admitted link waits in a queue of its
// host until fewer than MAX_CONNECTIONS_PER_HOST transfers to that host are running; only then is
// it handed to libcurl, so its time-out never counts while it waits for a connection slot.
// Connections are reused within the run; name lookups and TLS sessions are shared across runs.
#include "operations/link/link_prefetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "operations/link/link.h"
#include "operations/common/run_control.h"
#include "xlsx/ascii.h"

namespace excel_handler::link {

namespace {

std::atomic<int> g_window{DEFAULT_DOWNLOAD_WINDOW};

// Name lookups and TLS sessions shared by every prefetcher of the process. libcurl calls the lock
// functions from whichever thread uses a handle with this share, so each kind of data has its
// own mutex.
class SharedCache {
public:
    SharedCache() {
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Left to process exit on purpose: a prefetcher may still be finishing on another thread.
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<SharedCache*>(user)->mutex_of(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<SharedCache*>(user)->mutex_of(data).unlock();
    }
    std::mutex& mutex_of(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        return mutexes_[i < kKinds ? i : 0];
    }
    static constexpr std::size_t kKinds = CURL_LOCK_DATA_LAST;
    std::mutex mutexes_[kKinds];
    CURLSH* share_ = nullptr;
};

CURLSH* shared_cache() {
    static SharedCache* cache = new SharedCache();  // never destroyed, see above
    return cache->get();
}

// "scheme://host:port" of a link, lower case; the link itself when it does not parse (libcurl
// then fails it on its own).
std::string host_key(const std::string& link) {
    std::string key = link;
    if (CURLU* u = curl_url()) {
        if (curl_url_set(u, CURLUPART_URL, link.c_str(), 0) == CURLUE_OK) {
            char* scheme = nullptr;
            char* host = nullptr;
            char* port = nullptr;
            if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
                key = xlsx::lower_ascii(std::string(scheme) + "://" + host + ":" + port);
            }
            curl_free(scheme);
            curl_free(host);
            curl_free(port);
        }
        curl_url_cleanup(u);
    }
    return key;
}

struct Slot {
    bool done = false;
    Fetched fetched;
};

using Clock = std::chrono::steady_clock;

// How long the download thread sleeps at most before it looks at the stop request again, when
// no socket and no time-out wakes it sooner.
constexpr std::chrono::milliseconds kStopCheck{200};

struct Running {
    std::size_t index = 0;
    std::string host;
    Transfer transfer;
};

}  // namespace

int download_window() { return g_window.load(std::memory_order_relaxed); }

void set_download_window(int window) {
    g_window.store(std::clamp(window, 1, MAX_DOWNLOAD_WINDOW), std::memory_order_relaxed);
}

struct Prefetcher::State {
    std::vector<std::string> links;
    double timeout = DOWNLOAD_TIMEOUT;
    int window = 1;
    RunControl control;  // a copy: the same stop request, the same retries
    RequestOptions request;

    std::mutex mutex;
    std::condition_variable ready;  // a slot became done, or the thread gave up
    std::vector<Slot> slots;        // guarded by mutex
    std::size_t taken = 0;          // guarded by mutex: links taken so far
    bool broken = false;            // guarded by mutex: the thread ended early; take() fetches itself
    std::atomic<bool> stop{false};

    CURLM* multi = nullptr;
    std::thread thread;

    // Download thread only.
    std::size_t admitted = 0;
    std::map<std::string, std::deque<std::size_t>> waiting;  // host -> admitted, not yet started
    std::map<std::string, int> in_flight;                     // host -> transfers with libcurl
    std::map<CURL*, std::unique_ptr<Running>> running;
    std::size_t completed = 0;  // links with their answer in a slot (or already taken)
    std::vector<int> retries;   // retries made so far, by link
    // Links waiting for the pause before their next attempt: when it is due -> (index, host).
    // They keep their place in the window, but no connection slot of their host.
    std::multimap<Clock::time_point, std::pair<std::size_t, std::string>> delayed;

    void finish(std::size_t index, std::optional<std::string> data, bool stopped = false,
                std::string failure = {}) {
        ++completed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            slots[index].done = true;
            slots[index].fetched.data = std::move(data);
            slots[index].fetched.retries = retries[index];
            slots[index].fetched.stopped = stopped;
            slots[index].fetched.failure = std::move(failure);
        }
        ready.notify_all();
    }

    // The run is being stopped: every link not yet answered ends as stopped, without a request.
    void drop_waiting() {
        for (auto& [host, queue] : waiting) {
            for (std::size_t index : queue) finish(index, std::nullopt, true);
        }
        waiting.clear();
        for (auto& [due, link] : delayed) finish(link.first, std::nullopt, true);
        delayed.clear();
    }

    // Links whose pause is over go back to the queue of their host, in link order.
    void release_due() {
        const auto now = Clock::now();
        while (!delayed.empty() && delayed.begin()->first <= now) {
            const auto [index, host] = delayed.begin()->second;
            delayed.erase(delayed.begin());
            std::deque<std::size_t>& queue = waiting[host];
            queue.insert(std::lower_bound(queue.begin(), queue.end(), index), index);
        }
    }

    // Hands link `index` to libcurl (at `hop` of its redirects, whose link is `hop_link`); a link
    // that cannot even be set up fails at once.
    void start(std::size_t index, const std::string& host, int hop = 0, const std::string& hop_link = {}) {
        auto run = std::make_unique<Running>();
        run->index = index;
        run->host = host;
        run->transfer.first_link = request_link(links[index]);
        run->transfer.link = hop > 0 ? hop_link : run->transfer.first_link;
        run->transfer.hops = hop;
        run->transfer.request = &request;
        CURL* h = curl_easy_init();
        bool ok = h && configure_easy(h, run->transfer, timeout, /*reuse=*/true, control.stop.flag());
        if (ok && shared_cache()) ok = curl_easy_setopt(h, CURLOPT_SHARE, shared_cache()) == CURLE_OK;
        if (ok) ok = curl_multi_add_handle(multi, h) == CURLM_OK;
        if (!ok) {
            if (h) curl_easy_cleanup(h);
            finish(index, std::nullopt);
            return;
        }
        ++in_flight[host];
        running.emplace(h, std::move(run));
    }

    // Admits links into the window and starts every waiting link whose host has a free slot,
    // lowest number first.
    void admit_and_start() {
        std::size_t limit;
        {
            std::lock_guard<std::mutex> lock(mutex);
            limit = std::min(links.size(), taken + static_cast<std::size_t>(window));
        }
        for (; admitted < limit; ++admitted) {
            waiting[host_key(request_link(links[admitted]))].push_back(admitted);
        }
        release_due();
        for (auto it = waiting.begin(); it != waiting.end();) {
            int& busy = in_flight[it->first];
            while (!it->second.empty() && busy < MAX_CONNECTIONS_PER_HOST) {
                const std::size_t index = it->second.front();
                it->second.pop_front();
                start(index, it->first);
            }
            it = it->second.empty() ? waiting.erase(it) : std::next(it);
        }
    }

    // Collects finished transfers; true when one or more finished.
    bool collect() {
        bool any = false;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* h = msg->easy_handle;
            const CURLcode code = msg->data.result;
            auto it = running.find(h);
            curl_multi_remove_handle(multi, h);
            if (it != running.end()) {
                std::unique_ptr<Running> run = std::move(it->second);
                running.erase(it);
                --in_flight[run->host];
                Answer answer;
                try {
                    answer = transfer_answer(h, code, run->transfer);
                } catch (...) {
                    answer = Answer();
                }
                curl_easy_cleanup(h);
                const std::size_t index = run->index;
                if (!answer.redirect.empty() && !answer.stopped) {
                    // The next hop: a request of its own, set up for its host.
                    start(index, run->host, run->transfer.hops + 1, answer.redirect);
                    any = true;
                    continue;
                }
                if (!answer.data && answer.transient && !answer.stopped &&
                    retries[index] < control.retry.retries) {
                    if (control.stop_requested()) {
                        // Stopped where it would wait for its next try: not failed, stopped.
                        finish(index, std::nullopt, /*stopped=*/true);
                    } else {
                        ++retries[index];
                        const auto due = Clock::now() + control.retry.pause(retries[index], answer.retry_after_s);
                        delayed.emplace(due, std::make_pair(index, std::move(run->host)));
                    }
                } else {
                    finish(index, std::move(answer.data), answer.stopped, std::move(answer.failure));
                }
            } else {
                curl_easy_cleanup(h);
            }
            any = true;
        }
        return any;
    }

    void loop() {
        while (!stop.load()) {
            if (control.stop_requested()) drop_waiting();  // transfers in flight abort themselves
            else admit_and_start();
            int still = 0;
            if (curl_multi_perform(multi, &still) != CURLM_OK) throw std::runtime_error("multi");
            const bool freed = collect();
            if (completed >= links.size()) break;  // every link has its answer
            if (freed) continue;                   // host slots are free again: start the next ones
            // Sleep until a socket is ready, a time-out or a retry is due, take() frees room in
            // the window, or it is time to look at the stop request again.
            auto sleep = kStopCheck;
            if (!delayed.empty()) {
                const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
                    delayed.begin()->first - Clock::now());
                sleep = std::clamp(until, std::chrono::milliseconds(0), sleep);
            }
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(sleep.count()), nullptr);
        }
    }

    void run() {
        try {
            loop();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            broken = true;
        }
        ready.notify_all();
    }

    void shut_down() {
        stop.store(true);
        if (multi) curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
        for (auto& [h, run] : running) {
            curl_multi_remove_handle(multi, h);
            curl_easy_cleanup(h);
        }
        running.clear();
        if (multi) curl_multi_cleanup(multi);
        multi = nullptr;
    }
};

Prefetcher::Prefetcher(std::vector<std::string> links, double timeout, const RunControl& control,
                       int window, RequestOptions request)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.request = std::move(request);
    s.links = std::move(links);
    s.timeout = timeout;
    s.control = control;
    s.window = std::clamp(window, 1, MAX_DOWNLOAD_WINDOW);
    if (s.window == 1 || s.links.empty() || !curl_ready()) return;  // take() downloads itself
    s.slots.resize(s.links.size());
    s.retries.assign(s.links.size(), 0);
    s.multi = curl_multi_init();
    if (!s.multi) {
        s.window = 1;
        return;
    }
    curl_multi_setopt(s.multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(s.multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(MAX_CONNECTIONS_PER_HOST));
    try {
        s.thread = std::thread([&s] { s.run(); });
    } catch (...) {
        curl_multi_cleanup(s.multi);
        s.multi = nullptr;
        s.window = 1;
    }
}

Prefetcher::~Prefetcher() { state_->shut_down(); }

int Prefetcher::window() const { return state_->window; }

Fetched Prefetcher::take(std::size_t index, std::string_view link) {
    State& s = *state_;
    const bool ours = index < s.links.size() && s.links[index] == link;
    if (!s.multi || !ours) return fetch(link, s.timeout, s.control, &s.request);
    Fetched data;
    bool fetch_here = false;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.ready.wait(lock, [&] { return s.slots[index].done || s.broken; });
        if (s.slots[index].done) {
            data = std::move(s.slots[index].fetched);
            s.slots[index].fetched = Fetched();
        } else {
            fetch_here = true;
        }
        s.taken = std::max(s.taken, index + 1);
    }
    curl_multi_wakeup(s.multi);  // room in the window
    if (fetch_here) return fetch(link, s.timeout, s.control, &s.request);
    return data;
}

}  // namespace excel_handler::link
