// The pieces of local picture insertion that decide what goes where, and the PNG pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "operations/excel_handler.h"
#include "operations/local/local_insert_pipeline.h"
#include "operations/local/local_insert_plan.h"
#include "default_env.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using excel_handler::local::has_picture_extension;
using excel_handler::local::list_picture_names;
using excel_handler::local::PngPipeline;
using excel_handler::local::sequence_number;
using Kind = xlsx::CellValue::Kind;

// Sets only the kind and the text, so a case built from it has no number of its own. whole() and
// dated() start from it and add the number, and the formula and error cases pass their own kind.
xlsx::CellValue text(std::string t, Kind kind = Kind::Text) {
    xlsx::CellValue v;
    v.kind = kind;
    v.text = std::move(t);
    return v;
}
// The digits stay in the text beside the double because a double cannot hold them all:
// std::stod("18446744073709551615") rounds to 18446744073709551616. Only the text can tell those
// two apart, and the table below expects a number for the first and none for the second.
xlsx::CellValue whole(std::string digits) {
    xlsx::CellValue v = text(std::move(digits), Kind::Number);
    v.whole = true;
    v.number = std::stod(v.text);
    return v;
}
// Leaves the text and the `whole` flag as a new CellValue has them, so the double is all that the
// case provides.
xlsx::CellValue fraction(double d) {
    xlsx::CellValue v;
    v.kind = Kind::Number;
    v.number = d;
    return v;
}
xlsx::CellValue boolean(bool b) {
    xlsx::CellValue v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}
// The serial goes where a number cell has its value, so a date of serial 3 differs from the number
// 3 by its kind and text. That is what the date, date-time and time cases rely on when they expect
// no sequence number.
xlsx::CellValue dated(Kind kind, double serial, std::string shown) {
    xlsx::CellValue v = text(std::move(shown), kind);
    v.number = serial;
    return v;
}

// `expected` is an optional so that 0 and no number stay distinct: FALSE must give 0, while the
// text "-3" must give nothing.
struct SeqCase {
    const char* label;
    xlsx::CellValue value;
    std::optional<std::uint64_t> expected;
};

TEST(LocalInsertSequence, ValuesOfEveryKind) {
    // Fractions are cut toward zero before the sign counts: -0.5 becomes 0 and is accepted, -3.9
    // becomes -3 and is refused. 1.8446744073709552e19 is 2^64 as a double, one more than the
    // largest 64-bit value. Text may have blanks around it, ideographic ones too, one ASCII sign
    // and decimal digits of other scripts; a point, an inner blank or a second sign refuses it.
    const std::vector<SeqCase> cases = {
        {"number 3", whole("3"), 3},
        {"number 3.9 truncated", fraction(3.9), 3},
        {"number -0.5 truncated toward zero", fraction(-0.5), 0},
        {"number -3.9 is negative", fraction(-3.9), std::nullopt},
        {"number -3", whole("-3"), std::nullopt},
        {"whole number beyond a double's precision", whole("18446744073709551615"),
         18446744073709551615ull},
        {"whole number beyond 64 bits", whole("18446744073709551616"), std::nullopt},
        {"fraction beyond 64 bits", fraction(1.8446744073709552e19), std::nullopt},
        {"TRUE", boolean(true), 1},
        {"FALSE", boolean(false), 0},
        {"text 3 with blanks around", text(" 3 \t"), 3},
        {"text 003", text("003"), 3},
        {"text +3", text("+3"), 3},
        {"text -0", text("-0"), 0},
        {"text -3", text("-3"), std::nullopt},
        {"text full-width 3 in ideographic blanks", text("\u3000\uff13\u3000"), 3},
        {"text full-width 12", text("\uff11\uff12"), 12},
        {"text Arabic-Indic 7", text("\u0667"), 7},
        {"text 3.0", text("3.0"), std::nullopt},
        {"text No.3", text("No.3"), std::nullopt},
        {"text 1 2", text("1 2"), std::nullopt},
        {"text 1_000", text("1_000"), std::nullopt},
        {"text sign alone", text("+"), std::nullopt},
        {"text two signs", text("--3"), std::nullopt},
        {"text full-width plus", text("\uff0b3"), std::nullopt},
        {"text ideographic blanks only", text("\u3000\u3000"), std::nullopt},
        {"empty text", text(""), std::nullopt},
        {"text of many leading zeros", text("000000000000000000000000000042"), 42},
        {"formula", text("=1+2", Kind::Formula), std::nullopt},
        {"error value", text("#N/A", Kind::Error), std::nullopt},
        {"empty cell", xlsx::CellValue{}, std::nullopt},
        {"date", dated(Kind::Date, 3, "1900-01-03"), std::nullopt},
        {"date-time", dated(Kind::DateTime, 3.5, "1900-01-03 12:00:00"), std::nullopt},
        {"time", dated(Kind::Time, 0.125, "03:00:00"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sequence_number(c.value), c.expected) << c.label;
    }
}

TEST(LocalInsertExtension, CaseAndLeadingDots) {
    // The last dot decides: "x.txt.png" is a picture and "x.png.txt" is not. Dots that open a name
    // start no extension, so ".png" and "..png" have none, and a trailing blank counts as part of
    // the extension, which is why "x.png " is refused.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1.png", true},      {"2.PNG", true},    {"a.JpEg", true},   {"x.jpg", true},
        {"x.bmp", true},      {"x.gif", true},    {"x.tiff", true},   {"x.TIF", true},
        {"x.webp", true},     {"x.txt", false},   {"x.png.txt", false}, {"x.txt.png", true},
        {".png", false},      {"..png", false},   {"png", false},     {"x.", false},
        {"x.pn g", false},    {"图片.PNG", true}, {"x.png ", false},
        // a phone's photos (HEIF) and AVIF
        {"IMG_0001.HEIC", true}, {"x.heif", true}, {"x.HIF", true}, {"x.avif", true},
        {"x.heics", false},   {"x.avifs", false}, {"x.heic.mov", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(has_picture_extension(name), expected) << name;
    }
}

TEST(LocalInsertListing, SortedByCharacterCodeWithSubFoldersKept) {
    testsupport::TempDir dir;
    for (const char* name : {"b.png", "C.png", "a.png", "10.png", "2.png", "图.jpg", "Z.TIF",
                             "notes.txt", ".png", "x.jpeg"}) {
        // The names are UTF-8 literals, one of them Chinese, so they go through path_from_utf8
        // instead of being joined to the folder as plain bytes.
        testsupport::write_file(dir / xlsx::path_from_utf8(name), "x");
    }
    fs::create_directory(dir / "sub.gif");  // listed like a file
    testsupport::write_file(dir / "sub.gif" / "9.png", "x");  // not listed: inside a sub-folder
    // Its name has no picture extension, so it must be missing from the list, whereas sub.gif
    // passes by name alone.
    fs::create_directory(dir / "folder");

    // Characters are compared, not numbers or letters without case: "10.png" comes before "2.png"
    // because '1' is less than '2', capitals come before small letters, and the Chinese name comes
    // after all the ASCII ones.
    const std::vector<std::string> expected = {"10.png", "2.png", "C.png", "Z.TIF", "a.png",
                                               "b.png", "sub.gif", "x.jpeg", "图.jpg"};
    EXPECT_EQ(list_picture_names(xlsx::path_to_utf8(dir.path())), expected);
}

TEST(LocalInsertListing, NamesDifferingOnlyInLetterCaseAreBothListed) {
    testsupport::TempDir dir;
    for (const char* name : {"b.png", "B.png"}) testsupport::write_file(dir / name, "x");
    // 'B' has a lower code than 'b', so B.png comes first although it was written second.
    EXPECT_EQ(list_picture_names(xlsx::path_to_utf8(dir.path())), (std::vector<std::string>{"B.png", "b.png"}));
}

TEST(LocalInsertListing, FolderThatCannotBeListedIsAnError) {
    testsupport::TempDir dir;
    const std::string missing = xlsx::path_to_utf8(dir / "gone");
    try {
        list_picture_names(missing);
        FAIL() << "no error";
    } catch (const excel_handler::OperationError& e) {
        // rfind with position 0 tests for a prefix. What follows the last colon is left unchecked
        // and only printed on a mismatch.
        EXPECT_EQ(std::string(e.what()).rfind("无法读取图片文件夹: " + missing + ": ", 0), 0u)
            << e.what();
    }
}

// The encoder of the pipeline tests: "p<i>" gives "png<i>", "bad<i>" fails.
std::string fake_encode(const std::string& path) {
    // The path is part of the message, so a test can tell that an error belongs to its own job and
    // not to a neighbour.
    if (path.rfind("bad", 0) == 0) throw std::runtime_error("cannot decode " + path);
    return "png" + path.substr(1);
}

TEST(LocalInsertPipeline, ResultsComeInJobOrderWithErrorsKept) {
    std::vector<std::string> jobs;
    // Jobs 3, 10, 17, 24, 31 and 38 fail, so good jobs stand before and after each failure.
    for (int i = 0; i < 40; ++i) jobs.push_back(i % 7 == 3 ? "bad" + std::to_string(i) : "p" + std::to_string(i));
    // One thread gives the plain order; with more, jobs can finish out of order and take() must
    // still return them by index. Four threads also exceed the window of 3.
    for (unsigned threads : {1u, 2u, 4u}) {
        PngPipeline pipeline(jobs, fake_encode, threads, 3);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const auto r = pipeline.take(i);
            // A failed job keeps its place in the sequence: take() returns its error as a value
            // instead of throwing, and the jobs after it are still delivered.
            if (i % 7 == 3) {
                EXPECT_EQ(r.png, nullptr);
                EXPECT_EQ(r.error, "cannot decode bad" + std::to_string(i));
            } else {
                ASSERT_NE(r.png, nullptr) << i;
                EXPECT_EQ(*r.png, "png" + std::to_string(i));
                EXPECT_EQ(r.error, "");
            }
        }
    }
}

TEST(LocalInsertPipeline, NeverRunsMoreThanTheWindowAhead) {
    constexpr std::size_t kWindow = 3;
    constexpr std::size_t kJobs = 60;
    std::vector<std::string> jobs;
    for (std::size_t i = 0; i < kJobs; ++i) jobs.push_back("p" + std::to_string(i));
    // The encoder holds both counters by reference and runs on the workers, so they are atomic and
    // declared before the pipeline, which is destroyed first.
    std::atomic<std::size_t> taken{0};
    std::atomic<long> worst{0};
    auto encoder = [&](const std::string& path) {
        const long job = std::stol(path.substr(1));
        // `taken` is raised after take() returns, so it may lag the pipeline's own count by one.
        const long ahead = job - static_cast<long>(taken.load());
        // Keeps the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // once this job's lead is stored or another worker has stored one at least as large.
        long seen = worst.load();
        while (ahead > seen && !worst.compare_exchange_weak(seen, ahead)) {
        }
        return fake_encode(path);
    };
    PngPipeline pipeline(jobs, encoder, 4, kWindow);
    for (std::size_t i = 0; i < kJobs; ++i) {
        // A slow consumer: without the bound the workers would run far ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(*pipeline.take(i).png, "png" + std::to_string(i));
        taken.store(i + 1);
    }
    // The window itself is the limit, not one less, because of the lag: if jobs 0 to 9 are handed
    // out while `taken` still reads 9, job 12 starting then measures 12 - 9 = 3.
    EXPECT_LE(worst.load(), static_cast<long>(kWindow));
    EXPECT_GE(worst.load(), 1);  // the workers did run ahead of the consumer
}

// The bytes in flight stay within the budget whatever the pictures cost: jobs of a quarter of the
// budget run four at a time, jobs of more than half one at a time, and a job costing more than the
// whole budget runs alone instead of waiting for room that never comes.
TEST(LocalInsertPipeline, BytesInFlightStayWithinTheBudget) {
    constexpr std::uint64_t kBudget = 1000;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> costs;
        unsigned threads;
        std::size_t most_at_once;   // jobs running together, at most (and reached)
        std::uint64_t peak;         // bytes held, at most
    };
    // Four costs of 250 fill the budget of 1000 exactly, so all four workers may run. Two of 600
    // would need 1200, so they run singly and the peak is 600. The job of 3000 exceeds the budget
    // by itself, which is why that case allows a peak of 3000.
    const std::vector<Case> cases = {
        {"small pictures: every worker busy", std::vector<std::uint64_t>(24, 250), 4, 4, 1000},
        {"pictures over half the budget: one at a time", std::vector<std::uint64_t>(8, 600), 4, 1, 600},
        {"one picture larger than the budget, between small ones",
         {100, 100, 100, 3000, 100, 100, 100, 100}, 4, 4, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> jobs;
        for (std::size_t i = 0; i < c.costs.size(); ++i) jobs.push_back("p" + std::to_string(i));
        std::mutex m;
        std::size_t running = 0, most = 0;
        std::uint64_t running_bytes = 0;
        bool over_budget_beside_others = false;
        // The job's index is read back from its path. The pipeline and the encoder's own count use
        // this same function, so both reckon with the same bytes.
        auto cost = [&](const std::string& path) { return c.costs[std::stoul(path.substr(1))]; };
        auto encoder = [&](const std::string& path) {
            const std::uint64_t mine = cost(path);
            {
                std::lock_guard<std::mutex> lock(m);
                ++running;
                running_bytes += mine;
                most = std::max(most, running);
                // A job running alone may exceed the budget; the fault is one that does so beside
                // others, such as 3000 with 100 next to it.
                if (running > 1 && running_bytes > kBudget) over_budget_beside_others = true;
            }
            // Sleeps with the mutex released, so that other workers can enter and be counted while
            // this job still runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            {
                std::lock_guard<std::mutex> lock(m);
                --running;
                running_bytes -= mine;
            }
            return fake_encode(path);
        };
        // The window of 100 is larger than any job list here, so only the threads and the budget
        // hold jobs back.
        PngPipeline pipeline(jobs, encoder, c.threads, 100, cost, kBudget);
        for (std::size_t i = 0; i < jobs.size(); ++i) ASSERT_EQ(*pipeline.take(i).png, "png" + std::to_string(i));
        EXPECT_FALSE(over_budget_beside_others);
        EXPECT_LE(most, c.most_at_once);
        if (c.most_at_once == 1) {
            EXPECT_EQ(most, 1u);
        }
        // Only two at once are demanded, not four, since the scheduler need not let all workers
        // overlap.
        if (c.most_at_once > 1) {
            EXPECT_GE(most, 2u);  // more than one core at work
        }
        EXPECT_LE(pipeline.peak_in_flight(), c.peak);
        // The dearest job was in flight at some time, so the peak cannot be below its cost. With
        // the upper limit this fixes the peak at exactly 600 and 3000 in the last two cases.
        EXPECT_GE(pipeline.peak_in_flight(), *std::max_element(c.costs.begin(), c.costs.end()));
    }
}

// A finished picture whose bytes the store put into a file holds no memory: the next picture,
// which would not fit beside the first one's cost, starts before the first is taken. A result the
// store could not keep comes back whole in memory and holds its cost until it is taken. The test
// keeps its own count: the costs of the jobs running and of the results kept in memory that were
// not yet asked for.
TEST(LocalInsertPipeline, ResultsPutIntoFilesLeaveTheBudget) {
    constexpr std::uint64_t kBudget = 1000;
    constexpr std::uint64_t kCost = 600;
    constexpr std::size_t kSize = 500;  // bytes of each result
    for (const bool store_works : {true, false}) {
        SCOPED_TRACE(store_works ? "put into files" : "kept in memory");
        constexpr std::size_t kJobs = 6;
        std::vector<std::string> jobs;
        for (std::size_t i = 0; i < kJobs; ++i) jobs.push_back("p" + std::to_string(i));
        std::mutex m;
        std::condition_variable changed;
        // Guarded by `m` even for different jobs: vector<bool> packs its flags into shared words,
        // so unlocked writes to neighbours would race.
        std::vector<bool> started(kJobs, false), asked(kJobs, false);
        std::uint64_t running = 0;                   // costs of the jobs running
        std::map<std::size_t, std::uint64_t> kept;  // results in memory, not yet asked for
        std::map<std::string, std::string> files;
        bool over_budget = false;
        auto encoder = [&](const std::string& path) {
            const std::size_t job = std::stoul(path.substr(1));
            {
                std::lock_guard<std::mutex> lock(m);
                running += kCost;
                std::uint64_t held = running;
                for (const auto& [other, bytes] : kept) held += bytes;
                if (held > kBudget && held > kCost) over_budget = true;
                started[job] = true;
            }
            changed.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Held until the return, so that the cost moves from `running` to `kept` in one step
            // and no other job sees a total that lacks it. A result already asked for is not
            // added, since the consumer is waiting for it.
            std::lock_guard<std::mutex> lock(m);
            running -= kCost;
            if (!store_works && !asked[job]) kept[job] = kCost;
            return std::string(kSize, static_cast<char>('a' + job));
        };
        auto store = [&](std::size_t job, const std::string& bytes) -> std::string {
            // An empty name tells the pipeline that the bytes were not stored, so it must hand
            // them back in memory.
            if (!store_works) return {};
            std::lock_guard<std::mutex> lock(m);
            const std::string name = "file" + std::to_string(job);
            files[name] = bytes;
            return name;
        };
        PngPipeline pipeline(jobs, encoder, 2, 100, [&](const std::string&) { return kCost; }, kBudget, store);
        if (store_works) {
            std::unique_lock<std::mutex> lock(m);
            // Nothing has been taken yet, and 600 + 600 exceeds 1000, so job 1 can start only if
            // job 0's cost left the budget when its bytes went to the store. The predicate also
            // covers a start before the wait began; the 60 seconds are spent only on failure.
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started[1]; }))
                << "the second picture waited for the first to be taken";
        }
        for (std::size_t i = 0; i < kJobs; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                // Marked before take(), not after: the next job may start before take() returns,
                // and counting both would give 1200 and a false alarm.
                asked[i] = true;  // the pipeline may let it go from here on
                kept.erase(i);
            }
            const PngPipeline::Result r = pipeline.take(i);
            const std::string bytes(kSize, static_cast<char>('a' + i));
            EXPECT_EQ(r.error, "");
            if (store_works) {
                EXPECT_EQ(r.png, nullptr);
                EXPECT_EQ(r.file, "file" + std::to_string(i));
                std::lock_guard<std::mutex> lock(m);
                EXPECT_EQ(files[r.file], bytes);
            } else {
                ASSERT_NE(r.png, nullptr);
                EXPECT_EQ(*r.png, bytes);
                EXPECT_EQ(r.file, "");
            }
        }
        EXPECT_FALSE(over_budget);
    }
}

TEST(LocalInsertPipeline, StopsWithJobsLeftAndRefusesOutOfOrderTakes) {
    std::vector<std::string> jobs;
    for (int i = 0; i < 100; ++i) jobs.push_back("p" + std::to_string(i));
    PngPipeline pipeline(jobs, fake_encode, 2, 4);
    EXPECT_EQ(*pipeline.take(0).png, "png0");
    // Job 1 is next, so asking for 2 is refused. The take(1) that follows shows that the refusal
    // neither skipped a job nor stopped the pipeline.
    EXPECT_THROW(pipeline.take(2), std::logic_error);
    EXPECT_EQ(*pipeline.take(1).png, "png1");
    // Leaving the scope with 98 jobs untaken must neither hang nor crash.
}

}  // namespace
