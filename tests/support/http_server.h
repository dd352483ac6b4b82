// A real HTTP or HTTPS server on 127.0.0.1 for tests (cpp-httplib underneath).
//
// How to use it:
//
//     #include "support/http_server.h"      // link tabrova_test_support
//
//     testsupport::HttpServer server;                        // HTTP, a free port, running now
//     server.serve("/a.png", 200, png_bytes, "image/png");   // fixed answer
//     server.serve("/missing", 404, "not found");
//     server.redirect("/old", "/a.png");                     // 302 to a path or a full URL
//     server.delay("/slow", 0.5, 200, bytes);                // answers after half a second
//     server.never_answer("/hang");                          // reads the request, never answers
//     server.endless("/stream");                             // a body that never ends
//     server.on("/custom", [](const httplib::Request&, httplib::Response& res) { ... });
//     std::string url = server.url("/a.png");                // "http://127.0.0.1:PORT/a.png"
//     server.otherwise([](const httplib::Request&, httplib::Response& res) { ... });  // no route
//     server.requests();                                     // what reached the server, in order
//     server.answer_count("/a.png");                         // answers written back for a path
//
//     testsupport::HttpServer tls(testsupport::HttpServer::Kind::Https);
//     // HTTPS with a self-signed certificate made at start (CN and subjectAltName 127.0.0.1 and
//     // localhost); a client that verifies certificates must refuse it. certificate_pem() gives
//     // the certificate for a test that wants to trust it.
//
// Routes may be added or replaced at any time, also while the server runs; an unknown path is
// answered 404. Every method (GET, HEAD, POST) goes through the same route table.
//
// Stopping: the destructor stops the server and joins its thread. Every wait inside a handler
// (delay, never_answer, endless) is a loop of short sleeps that ends as soon as the server stops,
// so a test never hangs in the destructor, even when a client is still connected. Keep-alive and
// read time-outs of the server are one or two seconds for the same reason.
#pragma once

// The Windows build has no OpenSSL: HTTP only there (an HTTPS server is started beside Wine by
// scripts/windows/test.sh instead).
#include <httplib.h>
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HttpServer {
public:
    enum class Kind { Http, Https };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct RecordedRequest {
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string target;  // the request line's target as sent, before any decoding
        // The value of a header (first one), "" when absent.
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        std::size_t header_count(const std::string& name) const { return headers.count(name); }
    };

    explicit HttpServer(Kind kind = Kind::Http) : kind_(kind) {
        if (kind_ == Kind::Https) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            make_self_signed_certificate();
            server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
#else
            throw std::runtime_error("test server: HTTPS needs OpenSSL, which this build lacks");
#endif
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) throw std::runtime_error("test server: invalid server setup");
        server_->set_keep_alive_timeout(1);
        server_->set_read_timeout(2, 0);
        server_->set_write_timeout(2, 0);
        auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back({req.method, req.path, req.headers, req.target});
                auto it = routes_.find(req.path);
                if (it != routes_.end()) handler = it->second;
                else handler = otherwise_;
            }
            if (handler) {
                handler(req, res);
            } else {
                res.status = 404;
                res.set_content("no route", "text/plain");
            }
        };
        server_->Get(".*", dispatch);
        server_->Post(".*", dispatch);
        // Called once the answer has been written to the connection.
        server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard<std::mutex> lock(mutex_);
            answered_.push_back(req.path);
        });
        // (cpp-httplib answers HEAD through the GET handlers.)
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only takes effect once the accept loop runs, so wait for it (bounded) before
        // handing the server out; a destructor right after the constructor then cannot hang.
        for (int i = 0; i < 10000 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!server_->is_running()) {
            stopping_ = true;
            server_->stop();
            thread_.detach();
            throw std::runtime_error("test server: the accept loop did not start");
        }
    }

    ~HttpServer() {
        stopping_ = true;
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    Kind kind() const { return kind_; }
    // "http://127.0.0.1:PORT" + path (path begins with "/").
    std::string url(const std::string& path = "/") const {
        return std::string(kind_ == Kind::Https ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(port_) + path;
    }
    // True once the destructor has begun; long-running custom handlers should watch it.
    bool stopping() const { return stopping_; }
    // PEM text of the self-signed certificate (HTTPS only).
    const std::string& certificate_pem() const { return cert_pem_; }

    void on(const std::string& path, Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(handler);
    }
    // Answers every request no route takes (a proxy's requests name whole links).
    void otherwise(Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        otherwise_ = std::move(handler);
    }

    void serve(const std::string& path, int status, std::string body,
               std::string content_type = "application/octet-stream") {
        on(path, [status, body = std::move(body), content_type = std::move(content_type)](
                     const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, content_type.c_str());
        });
    }

    // Redirects to `target`: a path on this server ("/a.png") or a full URL.
    void redirect(const std::string& path, const std::string& target, int status = 302) {
        const std::string location = target.rfind('/', 0) == 0 ? url(target) : target;
        on(path, [location, status](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(location, status);
        });
    }

    // Answers like serve() after `seconds` (cut short when the server stops).
    void delay(const std::string& path, double seconds, int status, std::string body,
               std::string content_type = "application/octet-stream") {
        on(path, [this, seconds, status, body = std::move(body),
                  content_type = std::move(content_type)](const httplib::Request&,
                                                          httplib::Response& res) {
            wait_or_stop(seconds);
            res.status = status;
            res.set_content(body, content_type.c_str());
        });
    }

    // Reads the request and sends nothing back until the server stops.
    void never_answer(const std::string& path) {
        on(path, [this](const httplib::Request&, httplib::Response& res) {
            wait_or_stop(1e9);
            res.status = 503;
        });
    }

    // Status 200 with a chunked body of `chunk` repeated for ever (until the client goes away or
    // the server stops).
    void endless(const std::string& path, std::string chunk = std::string(64 * 1024, 'x')) {
        on(path, [this, chunk = std::move(chunk)](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            res.set_chunked_content_provider(
                "application/octet-stream", [this, chunk](std::size_t, httplib::DataSink& sink) {
                    if (stopping_) return false;
                    return sink.write(chunk.data(), chunk.size());
                });
        });
    }

    // The requests that reached the server so far, in order.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t request_count(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& r : requests_) n += r.path == path ? 1 : 0;
        return n;
    }

    // The answers written back for `path` so far (a request is counted by request_count when it
    // arrives, and here once its answer has gone out).
    std::size_t answer_count(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count(answered_.begin(), answered_.end(), path));
    }

private:
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    struct X509Free {
        void operator()(X509* p) const { X509_free(p); }
    };
    struct PkeyFree {
        void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    };

#endif

    void wait_or_stop(double seconds) const {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::min(seconds, 1e6)));
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    void make_self_signed_certificate() {
        key_.reset(EVP_EC_gen("P-256"));
        if (!key_) throw std::runtime_error("test server: cannot make a key");
        cert_.reset(X509_new());
        X509* x = cert_.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
        X509_set_pubkey(x, key_.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                                      "IP:127.0.0.1,DNS:localhost")) {
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        if (X509_sign(x, key_.get(), EVP_sha256()) <= 0)
            throw std::runtime_error("test server: cannot sign the certificate");
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, x);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        cert_pem_.assign(data, static_cast<std::size_t>(n));
        BIO_free(bio);
    }

#endif

    Kind kind_;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    std::unique_ptr<X509, X509Free> cert_;
    std::unique_ptr<EVP_PKEY, PkeyFree> key_;
#endif
    std::string cert_pem_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    Handler otherwise_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> answered_;
};

}  // namespace testsupport
