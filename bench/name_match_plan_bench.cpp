// What matching by name costs beside the insertion itself: listing a tree of pictures (N files in
// F sub-folders), the keys of N cells, and the map of the pictures of each key, in milliseconds.
// The goal is 0.2 s for 20,000 rows against 20,000 pictures in 1,000 sub-folders.
//
//   name_match_plan_bench [--workdir DIR] [--n 20000] [--folders 1000] [--repeat 5]
//
// The tree is made once in DIR/tree (empty files: nothing is decoded here).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "operations/local/local_insert_plan.h"
#include "operations/local/local_match.h"
#include "xlsx/paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace excel_handler::local;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string code(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "SKU-%05d", i);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path workdir = "/tmp/tabrova-bench-name-plan";
    int n = 20000;
    int folders = 1000;
    int repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--workdir") workdir = argv[i + 1];
        else if (a == "--n") n = std::atoi(argv[i + 1]);
        else if (a == "--folders") folders = std::atoi(argv[i + 1]);
        else if (a == "--repeat") repeat = std::atoi(argv[i + 1]);
    }
    const fs::path tree = workdir / ("tree_" + std::to_string(n) + "_" + std::to_string(folders));
    if (!fs::is_directory(tree)) {
        for (int i = 1; i <= n; ++i) {
            const fs::path folder = tree / ("group_" + std::to_string(i % folders));
            fs::create_directories(folder);
            std::ofstream(folder / (code(i) + ".jpg"));
        }
    }
    std::vector<xlsx::CellValue> cells(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        cells[static_cast<std::size_t>(i)].kind = xlsx::CellValue::Kind::Text;
        cells[static_cast<std::size_t>(i)].text = code(i + 1);
    }
    std::printf("%d rows against %d pictures in %d sub-folders, best of %d (ms)\n", n, n, folders, repeat);
    double best_list = 1e18, best_keys = 1e18, best_map = 1e18;
    for (int r = 0; r < repeat; ++r) {
        auto t0 = Clock::now();
        const PictureListing listing = list_pictures(xlsx::path_to_utf8(tree), true);
        best_list = std::min(best_list, ms_since(t0));
        t0 = Clock::now();
        std::unordered_set<std::string> keys;
        for (const auto& c : cells) keys.insert(cell_key(c));
        best_keys = std::min(best_keys, ms_since(t0));
        t0 = Clock::now();
        std::vector<std::size_t> unmatched;
        const auto by_key = pictures_by_key(listing.pictures, keys, unmatched);
        best_map = std::min(best_map, ms_since(t0));
        if (by_key.size() != static_cast<std::size_t>(n) || !unmatched.empty()) {
            std::fprintf(stderr, "unexpected match: %zu keys with pictures, %zu unmatched\n", by_key.size(),
                         unmatched.size());
            return 1;
        }
    }
    std::printf("listing %.1f   keys %.1f   map %.1f   total %.1f\n", best_list, best_keys, best_map,
                best_list + best_keys + best_map);
    return 0;
}
