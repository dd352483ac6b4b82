// What a long run hands to the operation working on one of its workbooks, besides the arguments:
// the stop request, the number of retries of a download that failed for a passing reason, and a
// counter of the items done. The batch runner installs it on its thread for the length of the
// run (RunControlScope); an operation called without one sees no stop, no retries and no counter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "operations/common/common.h"

namespace excel_handler {

// A stop request shared by the window (or the console handler) and every thread of a run. Copies
// share one request.
class StopToken {
public:
    StopToken();

    void request_stop() const;
    // The same from a signal handler: sets the flag only (no lock); sleepers in wait_for notice it
    // within a tenth of a second.
    void request_stop_from_signal() const noexcept {
        state_->stopped.store(true, std::memory_order_release);
    }
    bool stop_requested() const { return state_->stopped.load(std::memory_order_acquire); }
    // The flag itself, for a libcurl progress callback.
    const std::atomic<bool>* flag() const { return &state_->stopped; }
    // Sleeps for `duration` unless a stop is requested first; true when it was.
    bool wait_for(std::chrono::milliseconds duration) const;

private:
    struct State {
        std::atomic<bool> stopped{false};
        std::mutex mutex;
        std::condition_variable cv;
    };
    std::shared_ptr<State> state_;
};

// Retries of a download that failed for a reason that may pass: a time-out, a refused or broken
// connection, a failed name lookup, or the HTTP status 408, 429, 500, 502, 503 or 504.
inline constexpr int MAX_RETRIES = 10;
// Pause before retry k (1, 2, ...): base * 2^(k-1), at most MAX_RETRY_PAUSE; a Retry-After of the
// server is waited for instead when it is longer, up to MAX_RETRY_PAUSE.
inline constexpr std::chrono::milliseconds DEFAULT_RETRY_BASE_PAUSE{1000};
inline constexpr std::chrono::milliseconds MAX_RETRY_PAUSE{60000};

struct RetryPolicy {
    int retries = 0;
    std::chrono::milliseconds base_pause = DEFAULT_RETRY_BASE_PAUSE;

    // The pause before retry number `retry` (1-based), given the server's Retry-After in seconds
    // (negative when it sent none).
    std::chrono::milliseconds pause(int retry, long retry_after_s) const;
};

struct RunControl {
    StopToken stop;
    RetryPolicy retry;
    // Items of the workbook in hand (links, pictures or matched rows): called with the number done
    // and the number in all whenever either changes. May be empty.
    std::function<void(std::size_t done, std::size_t total)> items;

    bool stop_requested() const { return stop.stop_requested(); }
    void report_items(std::size_t done, std::size_t total) const {
        if (items) items(done, total);
    }
};

// The control of the run on this thread: the innermost scope's, or a default one (never stopped,
// no retries, no counter).
const RunControl& run_control();

// Installs `control` on this thread for as long as the object lives.
class RunControlScope {
public:
    explicit RunControlScope(const RunControl& control);
    ~RunControlScope();
    RunControlScope(const RunControlScope&) = delete;
    RunControlScope& operator=(const RunControlScope&) = delete;

private:
    const RunControl* previous_;
};

// What an insertion operation returns when the run is stopped while its workbook is in hand: the
// workbook is not saved, so that nothing half done is written; no item counts, and one notice
// says so.
OperationResult stopped_without_saving();

// The text a row's result message ends with after it needed retries: "（重试 {n} 次）", or
// nothing for n = 0.
std::string retry_note(int retries);

}  // namespace excel_handler
