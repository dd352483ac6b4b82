// A bounded pipeline that turns picture files into PNG bytes on worker threads, ahead of the
// sequential loop that needs them.
//
// The jobs are known up front, in the order in which the loop will take them. Workers pick them
// in that order, and no worker starts a job more than `window` places beyond the oldest job not
// yet taken, so at most `window` pictures (decoded or encoded) are held at any time, however
// long the list. The loop takes results strictly in job order; everything it reports therefore
// comes out in the same order as if it did the work itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace excel_handler::local_insert {

class PngPipeline {
public:
    // Turns one file into PNG bytes; a failure is an exception whose text is reported.
    using Encoder = std::function<std::string(const std::string& path)>;

    struct Result {
        std::shared_ptr<const std::string> png;  // set on success
        std::string error;                       // the failure's text otherwise
    };

    // `threads` 0 picks one per core (at most 8). The workers start at once.
    PngPipeline(std::vector<std::string> paths, Encoder encoder, unsigned threads = 0,
                std::size_t window = 0);
    // Stops the workers (a job already running is finished and dropped) and joins them.
    ~PngPipeline();
    PngPipeline(const PngPipeline&) = delete;
    PngPipeline& operator=(const PngPipeline&) = delete;

    std::size_t size() const { return paths_.size(); }
    // The result of job `index`, waiting for it if needed. Jobs are taken once each, in order:
    // `index` must be the number of jobs taken so far.
    Result take(std::size_t index);

private:
    void work();

    std::vector<std::string> paths_;
    Encoder encoder_;
    std::size_t window_;

    std::mutex mutex_;
    std::condition_variable ready_;  // a result arrived
    std::condition_variable room_;   // a result was taken, or stop
    std::vector<std::optional<Result>> results_;
    std::size_t next_ = 0;   // next job to start
    std::size_t taken_ = 0;  // jobs taken by the loop
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace excel_handler::local_insert
