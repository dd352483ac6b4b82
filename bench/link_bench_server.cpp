// The slow picture server of the link benchmark: answers every GET on 127.0.0.1 after a fixed
// delay. A path ".../NAME" gets the picture file NAME of the picture folder, anything else a 404.
//
// usage: link_bench_server DELAY_MS PICTURE_DIR
// Prints the port on the first line of stdout, serves until stdin is closed.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: link_bench_server DELAY_MS PICTURE_DIR\n");
        return 2;
    }
    const int delay_ms = std::stoi(argv[1]);
    std::map<std::string, std::string> pictures;
    for (const auto& e : std::filesystem::directory_iterator(argv[2])) {
        std::ifstream in(e.path(), std::ios::binary);
        pictures[e.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(100000);
    // Headers and body go out in separate writes; without this, Nagle and the client's delayed
    // ACK hold every answer on a kept-alive connection for some 40 ms (as servers such as nginx
    // avoid with tcp_nodelay).
    server.set_tcp_nodelay(true);
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const std::string name = req.path.substr(req.path.rfind('/') + 1);
        const auto it = pictures.find(name);
        if (it == pictures.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
        } else {
            res.status = 200;
            res.set_content(it->second, "application/octet-stream");
        }
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread t([&] { server.listen_after_bind(); });
    std::printf("%d\n", port);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    t.join();
    return 0;
}
