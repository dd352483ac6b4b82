// PNG encoding of photo-like pictures: our writer (several DEFLATE levels), Qt's PNG writer at its
// default setting, and Pillow's default PNG save, in milliseconds per picture and output size.
//
//   codec_bench [--workdir DIR] [--n N] [--threads T]
//
// The pictures come from ../shared/peer/gen.py (640 x 480 JPEG photos, made once in DIR/pics).
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <ctime>
#include <time.h>
#include <vector>

#include "operations/picture/picture_codec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads in binary mode so the picture bytes arrive unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of the calling thread: steadier than wall time on a machine shared with other work.
double cpu_ms() {
#ifdef _WIN32
    return std::clock() * 1000.0 / CLOCKS_PER_SEC;
#else
    // This clock counts only the thread that asks, so it suits the single-threaded sections of
    // main; work done in a pool thread would not show up in it.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
#endif
}

// The writer gets no quality or compression setting, which is what makes this Qt's default. The
// buffer writes into `out` through a pointer, so `out` is declared first and outlives it; the copy
// into a std::string is part of the measured time.
std::string qt_png(const QImage& img) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "png");
    writer.write(img);
    return std::string(out.constData(), size_t(out.size()));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path workdir = fs::current_path() / "bench-codec";
    int n = 50;
    int threads = 2;
    // Options are read in pairs, and an unknown name is skipped together with its value. A last
    // option without a value is ignored: `--n 20 --threads` sets n to 20 and leaves threads at 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--workdir") workdir = argv[i + 1];
        else if (a == "--n") n = std::atoi(argv[i + 1]);
        else if (a == "--threads") threads = std::atoi(argv[i + 1]);
    }
    const fs::path source = fs::path(TABROVA_SOURCE_DIR);
    const fs::path gen = source / ".." / "shared" / "peer" / "gen.py";
    // Only the picture numbered n is looked for, so a folder already filled for 100 pictures is
    // used again for n = 50, and the loop below reads just the first 50.
    if (!fs::exists(workdir / "pics" / (std::to_string(n) + ".jpg"))) {
        fs::create_directories(workdir);
        const std::string cmd = "/usr/bin/python3 '" + gen.string() + "' local '" + workdir.string() +
                                "' --n " + std::to_string(n) + " > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the pictures with %s\n", gen.string().c_str());
            return 1;
        }
    }

    // All files are held in memory before the clock starts, which keeps disk reads out of the
    // decode time.
    std::vector<std::string> jpegs;
    for (int i = 1; i <= n; ++i) jpegs.push_back(slurp(workdir / "pics" / (std::to_string(i) + ".jpg")));

    double c0 = cpu_ms();
    std::vector<QImage> images;
    for (const auto& j : jpegs) images.push_back(excel_handler::picture::decode(j));
    const double decode_ms = (cpu_ms() - c0) / n;
    std::printf("%d pictures %dx%d, JPEG decode %.2f ms/picture\n\n", n, images[0].width(),
                images[0].height(), decode_ms);

    // Pillow's default PNG save of the same JPEG files (zlib level 6, adaptive filters).
    const fs::path script = workdir / "pillow_png.py";
    {
        // The enclosing block closes the stream, so the script is fully on disk before Python is
        // started on it.
        std::ofstream py(script);
        // im.load() forces the decode before the clock is read, because Image.open alone is lazy;
        // the time then covers the PNG saves only. The script prints total bytes first and
        // milliseconds per picture second, the order in which they are read back below.
        py << "import io, sys, time\nfrom PIL import Image\n"
              "d, n = sys.argv[1], int(sys.argv[2])\n"
              "ims = []\n"
              "for i in range(1, n + 1):\n"
              "    im = Image.open('%s/pics/%d.jpg' % (d, i)); im.load(); ims.append(im)\n"
              "t = time.process_time(); total = 0\n"
              "for im in ims:\n"
              "    b = io.BytesIO(); im.save(b, 'PNG'); total += len(b.getvalue())\n"
              "print(total, (time.process_time() - t) * 1000 / n)\n";
    }
    const fs::path pillow_out = workdir / "pillow_png.txt";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + workdir.string() + "' " +
                            std::to_string(n) + " > '" + pillow_out.string() + "'";
    long long pillow_bytes = 0;
    double pillow_ms = 0;
    // If Python or Pillow fails, both figures stay 0: the Pillow row is left out and the last
    // column shows 0.000 for the other encoders.
    if (std::system(cmd.c_str()) == 0) {
        std::istringstream in(slurp(pillow_out));
        in >> pillow_bytes >> pillow_ms;
    }

    std::printf("%-28s %12s %14s %12s\n", "encoder", "CPU ms/pic", "bytes/picture", "vs Pillow");
    // `bytes` is the total over all pictures, while `ms` is already per picture. The ratio
    // compares totals of the same set: 6,000,000 bytes against Pillow's 5,000,000 prints 1.200,
    // and below 1 means smaller than Pillow.
    auto row = [&](const char* name, double ms, long long bytes) {
        std::printf("%-28s %12.2f %14lld %12.3f\n", name, ms, bytes / n,
                    pillow_bytes ? double(bytes) / double(pillow_bytes) : 0.0);
    };
    if (pillow_bytes) row("Pillow default (zlib 6)", pillow_ms, pillow_bytes);

    {
        c0 = cpu_ms();
        long long bytes = 0;
        for (const auto& img : images) bytes += qt_png(img).size();
        row("Qt QImageWriter default", (cpu_ms() - c0) / n, bytes);
    }
    {
        const double c0 = cpu_ms();
        long long bytes = 0;
        // No level is passed, so this row measures what a caller gets who leaves it out; the loop
        // below names each level explicitly.
        for (const auto& img : images) bytes += excel_handler::picture::encode_png(img).size();
        row("encode_png (as used)", (cpu_ms() - c0) / n, bytes);
    }
    for (int level : {1, 2, 3, 4, 6}) {
        c0 = cpu_ms();
        long long bytes = 0;
        for (const auto& img : images) bytes += excel_handler::picture::encode_png(img, level).size();
        const std::string name = "encode_png at level " + std::to_string(level);
        row(name.c_str(), (cpu_ms() - c0) / n, bytes);
    }

    // Throughput with several threads encoding at once (the default level).
    {
        std::atomic<size_t> next{0};
        std::atomic<long long> bytes{0};
        // Wall time is needed here, since the encoding runs in the pool threads and the main
        // thread only waits.
        const auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // next++ hands out each index once, so threads that finish early simply take more
                // pictures. With 50 pictures and 2 threads, indices 0 to 49 are encoded, then the
                // threads draw 50 and 51 and leave the loop.
                for (size_t i; (i = next++) < images.size();)
                    bytes += excel_handler::picture::encode_png(images[i]).size();
            });
        for (auto& th : pool) th.join();
        // Elapsed time over the number of pictures, so it falls as threads help: 50 pictures in
        // 500 ms print 10.00, even if each one took 20 ms on its thread.
        std::printf("\nencode_png on %d threads: %.2f ms/picture wall time\n", threads, ms_since(t0) / n);
    }
    return 0;
}
