// Bounded PNG pipeline (see local_insert_pipeline.h).
#include "operations/local/local_insert_pipeline.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "xlsx/cores.h"

namespace excel_handler::local {

PngPipeline::PngPipeline(std::vector<std::string> paths, Encoder encoder, unsigned threads,
                         std::size_t window, Cost cost, std::uint64_t budget, Store store)
    : paths_(std::move(paths)),
      encoder_(std::move(encoder)),
      cost_(cost ? std::move(cost) : Cost(picture::picture_file_cost)),
      store_(std::move(store)),
      budget_(budget != 0 ? budget : picture::picture_budget()) {
    // One worker per core, up to 8: beyond that the pictures held in flight (a decoded photo can
    // take tens of megabytes) grow faster than the time saved.
    if (threads == 0) threads = std::clamp(xlsx::usable_cores(), 1u, 8u);
    // Enough to keep every worker busy while the loop places the picture before.
    window_ = window > 0 ? window : 2 * static_cast<std::size_t>(threads) + 1;
    results_.resize(paths_.size());
    cost_held_.resize(paths_.size(), 0);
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
        std::uint64_t cost = 0;
        try {
            cost = cost_(paths_[job]);
        } catch (...) {
            // a file whose size cannot be told fails in the encoder
        }
        {
            // Jobs take their cost in job order, each once it fits (see the header: no deadlock,
            // since every job held is older than this one and is taken before it).
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] { return stop_ || (admitted_ == job && budget_.fits(cost)); });
            if (stop_) return;
            budget_.take(cost);
            peak_ = std::max(peak_, budget_.in_use());
            cost_held_[job] = cost;
            ++admitted_;
        }
        room_.notify_all();
        Result r = run(job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!r.file.empty()) {
                // Its bytes are in a file: it holds no memory while it waits to be taken.
                budget_.give_back(cost_held_[job]);
                cost_held_[job] = 0;
            }
            results_[job] = std::move(r);
        }
        ready_.notify_all();
        room_.notify_all();
    }
}

PngPipeline::Result PngPipeline::run(std::size_t job) {
    Result r;
    try {
        std::string bytes = encoder_(paths_[job]);
        if (store_) r.file = store_(job, bytes);
        if (r.file.empty()) r.png = std::make_shared<const std::string>(std::move(bytes));
    } catch (const std::exception& e) {
        r.error = e.what();
    } catch (...) {
        r.error = "unknown error";
    }
    return r;
}

PngPipeline::Result PngPipeline::take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index != taken_ || index >= paths_.size()) {
        throw std::logic_error("PngPipeline::take out of order");
    }
    if (workers_.empty() && !results_[index]) {
        // No worker could be started: do the job here (one at a time: nothing to account).
        const std::size_t job = next_++;
        ++admitted_;
        lock.unlock();
        Result r = run(job);
        lock.lock();
        results_[job] = std::move(r);
    }
    ready_.wait(lock, [&] { return results_[index].has_value(); });
    Result r = std::move(*results_[index]);
    results_[index].reset();
    budget_.give_back(cost_held_[index]);
    cost_held_[index] = 0;
    ++taken_;
    lock.unlock();
    room_.notify_all();
    return r;
}

std::uint64_t PngPipeline::peak_in_flight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

}  // namespace excel_handler::local
