// A bounded pipeline that turns picture files into PNG bytes on worker threads, ahead of the
// sequential loop that needs them.
//
// The jobs are known up front, in the order in which the loop will take them. Workers pick them
// in that order, and no worker starts a job more than `window` places beyond the oldest job not
// yet taken. Jobs also start in order within a budget of bytes (picture_budget.h): a job holds its
// cost from its start until the loop takes its result, or only until it is finished when a store
// puts its bytes into a file, and starts only when its cost fits beside the jobs held, or when
// none is held. So however large the pictures, their memory in flight stays within the budget (a
// single picture larger than the budget is worked on alone). The loop takes results strictly in job order; everything it reports
// therefore comes out in the same order as if it did the work itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "operations/picture/picture_budget.h"

namespace excel_handler::local {

class PngPipeline {
public:
    // Turns one file into PNG bytes; a failure is an exception whose text is reported.
    using Encoder = std::function<std::string(const std::string& path)>;

    struct Result {
        std::shared_ptr<const std::string> png;  // set on success, unless `file` holds the bytes
        std::string file;                        // the file the store put them into
        std::string error;                       // the failure's text otherwise
    };

    // What a job costs while it runs and until it is taken, in bytes.
    using Cost = std::function<std::uint64_t(const std::string& path)>;

    // Puts the finished bytes of job `job` into a file on the worker, so that they leave memory
    // before the loop comes to them; gives the file's path, or "" when it could not (the bytes
    // then stay in the result, and no file of it is left).
    using Store = std::function<std::string(std::size_t job, const std::string& bytes)>;

    // `threads` 0 picks one per core (at most 8). The workers start at once. `cost` null takes
    // picture_file_cost, `budget` 0 picture_budget(); `store` null keeps every result in memory.
    PngPipeline(std::vector<std::string> paths, Encoder encoder, unsigned threads = 0,
                std::size_t window = 0, Cost cost = nullptr, std::uint64_t budget = 0,
                Store store = nullptr);
    // Stops the workers (a job already running is finished and dropped) and joins them.
    ~PngPipeline();
    PngPipeline(const PngPipeline&) = delete;
    PngPipeline& operator=(const PngPipeline&) = delete;

    std::size_t size() const { return paths_.size(); }
    // The result of job `index`, waiting for it if needed. Jobs are taken once each, in order:
    // `index` must be the number of jobs taken so far.
    Result take(std::size_t index);
    // The most the jobs held at any one time, in bytes (their costs).
    std::uint64_t peak_in_flight() const;

private:
    void work();
    // Runs job `job` (encoder, then store) into a result.
    Result run(std::size_t job);

    std::vector<std::string> paths_;
    Encoder encoder_;
    Cost cost_;
    Store store_;
    std::size_t window_;

    mutable std::mutex mutex_;
    std::condition_variable ready_;  // a result arrived
    std::condition_variable room_;   // a result was taken, or stop
    std::vector<std::optional<Result>> results_;
    std::size_t next_ = 0;   // next job to start
    std::size_t taken_ = 0;  // jobs taken by the loop
    std::size_t admitted_ = 0;        // jobs that took their cost from the budget, in order
    std::vector<std::uint64_t> cost_held_;  // what each job holds of the budget now
    picture::PictureBudget budget_;
    std::uint64_t peak_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace excel_handler::local
