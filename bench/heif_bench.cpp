// A phone's 12-megapixel HEIC (a grid of HEVC tiles) decoded and saved as PNG: the codec as every
// mode uses it (picture::transcode_png, then the file written) beside libheif's own heif-convert
// writing the same PNG, each run N times; the median wall time of each, their ratio, and the
// largest resident size of this process (the codec's side). Run it on one core, on a quiet
// machine:
//
//   taskset -c 2 heif_bench [--file PICTURE] [--n N] [--workdir DIR]
//
// PICTURE: by default pug.heic of the shared corpus (TABROVA_CORPUS, else ../shared/corpus beside
// the repository). heif-convert: Debian's libheif-examples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "operations/picture/picture_codec.h"

namespace fs = std::filesystem;
namespace picture = excel_handler::picture;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
    const char* corpus = std::getenv("TABROVA_CORPUS");
    fs::path file = fs::path(corpus ? corpus : TABROVA_SOURCE_DIR "/../shared/corpus") / "pictures" / "pug.heic";
    fs::path work = fs::temp_directory_path() / "tabrova-heif-bench";
    int n = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--file") file = argv[i + 1];
        else if (a == "--n") n = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--workdir") work = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: heif_bench [--file PICTURE] [--n N] [--workdir DIR]\n");
            return 2;
        }
    }
    fs::create_directories(work);
    const std::string bytes = picture::read_file(file.string());
    std::printf("%s: %zu bytes, %d runs each\n", file.filename().string().c_str(), bytes.size(), n);

    std::vector<double> ours, theirs;
    std::uintmax_t our_size = 0, their_size = 0;
    for (int i = 0; i < n; ++i) {
        const fs::path out = work / "tabrova.png";
        const auto t0 = Clock::now();
        picture::write_file(out.string(), picture::transcode_png(bytes));
        ours.push_back(seconds_since(t0));
        our_size = fs::file_size(out);

        const fs::path peer = work / "heif-convert.png";
        const auto t1 = Clock::now();
        const std::string cmd = "heif-convert " + quoted(file) + " " + quoted(peer) + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "heif-convert failed (Debian: libheif-examples)\n");
            return 1;
        }
        theirs.push_back(seconds_since(t1));
        their_size = fs::file_size(peer);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double a = median(ours), b = median(theirs);
    std::printf("%-28s %10s %12s\n", "", "median s", "PNG bytes");
    std::printf("%-28s %10.3f %12ju\n", "tabrova (decode + PNG)", a, our_size);
    std::printf("%-28s %10.3f %12ju\n", "heif-convert (same PNG)", b, their_size);
    std::printf("ratio tabrova / heif-convert: %.2f\n", b > 0 ? a / b : 0.0);
    std::printf("largest resident size of tabrova's side: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
