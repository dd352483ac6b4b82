// Bounded PNG pipeline (see local_insert_pipeline.h).
#include "operations/local_insert_pipeline.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace excel_handler::local_insert {

PngPipeline::PngPipeline(std::vector<std::string> paths, Encoder encoder, unsigned threads,
                         std::size_t window)
    : paths_(std::move(paths)), encoder_(std::move(encoder)) {
    // One worker per core, up to 8: beyond that the pictures held in flight (a decoded photo can
    // take tens of megabytes) grow faster than the time saved.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Enough to keep every worker busy while the loop places the picture before.
    window_ = window > 0 ? window : 2 * static_cast<std::size_t>(threads) + 1;
    results_.resize(paths_.size());
    const std::size_t n = std::min<std::size_t>(threads, paths_.size());
    workers_.reserve(n);
    try {
        for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // A thread that cannot start: the ones running do all the work; with none, take()
        // encodes on the caller's thread.
    }
}

PngPipeline::~PngPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    for (auto& t : workers_) t.join();
}

void PngPipeline::work() {
    for (;;) {
        std::size_t job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] {
                return stop_ || next_ >= paths_.size() || next_ < taken_ + window_;
            });
            if (stop_ || next_ >= paths_.size()) return;
            job = next_++;
        }
        Result r;
        try {
            r.png = std::make_shared<const std::string>(encoder_(paths_[job]));
        } catch (const std::exception& e) {
            r.error = e.what();
        } catch (...) {
            r.error = "unknown error";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            results_[job] = std::move(r);
        }
        ready_.notify_all();
    }
}

PngPipeline::Result PngPipeline::take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index != taken_ || index >= paths_.size()) {
        throw std::logic_error("PngPipeline::take out of order");
    }
    if (workers_.empty() && !results_[index]) {
        // No worker could be started: do the job here.
        const std::size_t job = next_++;
        lock.unlock();
        Result r;
        try {
            r.png = std::make_shared<const std::string>(encoder_(paths_[job]));
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        lock.lock();
        results_[job] = std::move(r);
    }
    ready_.wait(lock, [&] { return results_[index].has_value(); });
    Result r = std::move(*results_[index]);
    results_[index].reset();
    ++taken_;
    lock.unlock();
    room_.notify_all();
    return r;
}

}  // namespace excel_handler::local_insert
