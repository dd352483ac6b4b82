// An HTTP forward proxy on 127.0.0.1 for tests: it takes requests whose target is a whole link
// ("GET http://127.0.0.1:PORT/a.png HTTP/1.1"), as a client sends them to a proxy, fetches the
// link itself and hands the answer back. Or, asked to, answers every request 407 (a proxy that
// wants a login).
//
//     testsupport::ForwardProxy proxy;                 // running now
//     proxy.url();                                      // "http://127.0.0.1:PORT"
//     proxy.requests();                                 // what reached it (target: the whole link)
//     testsupport::ForwardProxy login(testsupport::ForwardProxy::Kind::wants_login);
#pragma once

#include <string>

#include "support/http_server.h"

namespace testsupport {

class ForwardProxy : public HttpServer {
public:
    enum class Kind { forwards, wants_login };

    explicit ForwardProxy(Kind kind = Kind::forwards) {
        otherwise([kind](const httplib::Request& req, httplib::Response& res) {
            if (kind == Kind::wants_login) {
                res.status = 407;
                res.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
                res.set_content("proxy login required", "text/plain");
                return;
            }
            // "http://host:port/path?query": the server and the rest.
            const std::string& target = req.target;
            const std::size_t scheme = target.find("://");
            if (scheme == std::string::npos || target.compare(0, scheme, "http") != 0) {
                res.status = 400;
                return;
            }
            const std::size_t path = target.find('/', scheme + 3);
            const std::string origin = target.substr(0, path);
            const std::string rest = path == std::string::npos ? "/" : target.substr(path);
            httplib::Client client(origin);
            client.set_connection_timeout(5, 0);
            client.set_read_timeout(5, 0);
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers) {
                const std::string lower = lower_ascii(name);
                if (lower == "host" || lower.rfind("proxy-", 0) == 0 || lower == "connection" ||
                    lower == "content-length" || lower == "remote_addr" || lower == "remote_port" ||
                    lower == "local_addr" || lower == "local_port") {
                    continue;
                }
                headers.emplace(name, value);
            }
            const auto answer = client.Get(rest.c_str(), headers);
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            for (const auto& [name, value] : answer->headers) {
                const std::string lower = lower_ascii(name);
                if (lower == "location") res.set_header(name.c_str(), value);
            }
            res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        });
    }

private:
    static std::string lower_ascii(std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        return s;
    }
};

}  // namespace testsupport
