// The stop request, the retry pauses and the run control of the calling thread (see run_control.h).
#include "operations/common/run_control.h"

#include <algorithm>
#include <string>

namespace excel_handler {

namespace {

const RunControl& default_control() {
    static const RunControl control;
    return control;
}

// Not owned, and separate for each thread: a thread started during a run sees the default control
// until it opens a scope of its own.
thread_local const RunControl* t_control = nullptr;

}  // namespace

StopToken::StopToken() : state_(std::make_shared<State>()) {}

void StopToken::request_stop() const {
    {
        // Setting the flag under the mutex keeps a sleeper from missing the notification between
        // its check of the flag and its wait.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopped.store(true, std::memory_order_release);
    }
    state_->cv.notify_all();
}

bool StopToken::wait_for(std::chrono::milliseconds duration) const {
    // In slices, so that a stop set by a signal handler (which cannot notify) is seen soon.
    constexpr std::chrono::milliseconds kSlice{100};
    const auto end = std::chrono::steady_clock::now() + duration;
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The flag is tested before the clock, so an earlier stop gives true even for a duration of
    // zero.
    while (!stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // The cast to milliseconds rounds down; without the extra one, the last fraction would
        // become a wait of zero and the loop would spin.
        state_->cv.wait_for(lock, std::min(left + std::chrono::milliseconds(1), kSlice));
    }
    return true;
}

std::chrono::milliseconds RetryPolicy::pause(int retry, long retry_after_s) const {
    using std::chrono::milliseconds;
    milliseconds p = base_pause;
    // With a base of 1000 ms, retry 4 pauses 8000 ms; retry 7 reaches 64000 and is cut to 60000.
    // Stopping at the cap also keeps a large retry number from overflowing.
    for (int k = 1; k < retry && p < MAX_RETRY_PAUSE; ++k) p *= 2;
    if (retry_after_s > 0) {
        // Limited to 60 seconds before the multiplication, so a huge value from the server cannot
        // overflow.
        p = std::max(p, milliseconds(std::min<long long>(retry_after_s, 60) * 1000));
    }
    return std::min(p, MAX_RETRY_PAUSE);
}

const RunControl& run_control() { return t_control ? *t_control : default_control(); }

RunControlScope::RunControlScope(const RunControl& control) : previous_(t_control) {
    // Keeps only the address, so `control` must outlive the scope.
    t_control = &control;
}

RunControlScope::~RunControlScope() { t_control = previous_; }

OperationResult stopped_without_saving() {
    OperationResult r;
    r.stopped = true;
    r.messages.push_back(LogEvent::notice("处理已停止，本工作簿未保存"));
    return r;
}

std::string retry_note(int retries) {
    if (retries <= 0) return {};
    return "（重试 " + std::to_string(retries) + " 次）";
}

}  // namespace excel_handler
