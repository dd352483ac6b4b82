// Ports on 127.0.0.1 that a test holds for as long as the object lives, with no server behind
// them, so that no other program can take the port meanwhile:
//
//     testsupport::RefusingPort refused;   // bound, never listening: a connection is refused
//     testsupport::SilentPort silent;      // listening, never accepting: the system completes the
//                                          // connection and takes the request, no answer comes
//     std::string link = refused.url("/a.png");
#pragma once

#include <stdexcept>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

class ReservedPort {
public:
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    ~ReservedPort() {
#ifdef _WIN32
        if (fd_ != INVALID_SOCKET) closesocket(fd_);
        WSACleanup();
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

protected:
    explicit ReservedPort(bool listening) {
#ifdef _WIN32
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("reserved port: no sockets");
#endif
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        const bool made = fd_ != INVALID_SOCKET;
#else
        const bool made = fd_ >= 0;
#endif
        if (!made) throw std::runtime_error("reserved port: cannot make a socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;  // any free port
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("reserved port: cannot bind 127.0.0.1");
        }
        socklen_t len = sizeof addr;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("reserved port: cannot read the port");
        }
        port_ = ntohs(addr.sin_port);
        if (listening && ::listen(fd_, 64) != 0) throw std::runtime_error("reserved port: cannot listen");
    }

private:
#ifdef _WIN32
    SOCKET fd_ = INVALID_SOCKET;
#else
    int fd_ = -1;
#endif
    int port_ = 0;
};

// Bound and never listening: every connection to it is refused.
class RefusingPort : public ReservedPort {
public:
    RefusingPort() : ReservedPort(false) {}
};

// Listening and never accepting: connections are made and requests sent, but never answered.
class SilentPort : public ReservedPort {
public:
    SilentPort() : ReservedPort(true) {}
};

}  // namespace testsupport
