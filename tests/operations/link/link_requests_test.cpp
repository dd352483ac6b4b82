// What the requests of the link modes send besides the link (the 高级 part): Accept, User-Agent,
// Referer, the cookie and extra headers to the link's host only (a redirect to a second loopback
// server gets neither), the proxy from the environment and by option (a loopback forward proxy),
// a proxy that wants a login (407), with the prefetching window and without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/link/link_test_support.h"
#include "operations/excel_handler.h"
#include "operations/link/link_common.h"
#include "operations/link/link_prefetch.h"
#include "operations/link/system_proxy.h"
#include "support/forward_proxy.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using excel_handler::ExcelHandler;
using excel_handler::LogEvent;
using excel_handler::OperationResult;
using excel_handler::RequestOptions;

constexpr const char* kAccept = "image/avif,image/webp,image/apng,image/*,*/*;q=0.8";

// An environment variable set for as long as the object lives (and the one before put back).
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value.c_str());
    }
    ~EnvVar() { set(old_ ? old_->c_str() : nullptr); }

private:
    void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value ? value : "");
#else
        if (value) setenv(name_, value, 1);
        else unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

class LinkRequestsTest : public ::testing::TestWithParam<int> {  // the download window
protected:
    void SetUp() override { excel_handler::link::set_download_window(GetParam()); }
    void TearDown() override { excel_handler::link::set_download_window(excel_handler::link::DEFAULT_DOWNLOAD_WINDOW); }

    OperationResult export_links(const std::vector<std::string>& links, const RequestOptions& request,
                                 int retries = 0) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (std::size_t i = 0; i < links.size(); ++i) rows.emplace_back("p" + std::to_string(i + 1), links[i]);
        const fs::path book = dir / "links.xlsx";
        linktest::make_rows_workbook(book, rows);
        return ExcelHandler::export_link_images(
            book.string(),
            {.url_col = 1, .output_dir = (dir / "out").string(), .naming_col = 0, .retries = retries,
             .request = request},
            {});
    }

    linktest::PictureServer server;
    testsupport::TempDir dir;
    excel_handler::link::DownloadTimeoutOverride timeout{5.0};
};

TEST_P(LinkRequestsTest, ByDefaultABrowsersAcceptAndUserAgentAndNothingElse) {
    const OperationResult r = export_links({server.url("/alpha.png")}, {});
    EXPECT_EQ(r.success, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), kAccept);
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(excel_handler::USER_AGENT));
    EXPECT_EQ(requests[0].header_count("Referer"), 0u);
    EXPECT_EQ(requests[0].header_count("Cookie"), 0u);
}

TEST_P(LinkRequestsTest, RefererCookieUserAgentAndHeadersReachTheLinksHost) {
    struct Case {
        std::string referer;  // as given
        std::string sent;     // as the server gets it
    };
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    for (const Case& c : {Case{"auto", origin}, Case{"https://shop.example/item/1", "https://shop.example/item/1"}}) {
        SCOPED_TRACE(c.referer);
        const std::size_t before = server.requests().size();
        const OperationResult r = export_links(
            {server.url("/alpha.png"), server.url("/go")},  // the second redirects twice on the same host
            {.referer = c.referer,
             .cookie = "session=abc; cart=7",
             .user_agent = "ShopBot/2.0",
             .headers = {"X-Token: t-123", "Accept: image/png"}});
        EXPECT_EQ(r.success, 2);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 4);  // /alpha.png, /go, /go-on, /photo.jpg
        for (std::size_t i = before; i < requests.size(); ++i) {
            const auto& q = requests[i];
            SCOPED_TRACE(q.path);
            EXPECT_EQ(q.header("Referer"), c.sent);
            EXPECT_EQ(q.header("Cookie"), "session=abc; cart=7");
            EXPECT_EQ(q.header("User-Agent"), "ShopBot/2.0");
            EXPECT_EQ(q.header("X-Token"), "t-123");
            EXPECT_EQ(q.header_count("Accept"), 1u);  // the given one instead of ours
            EXPECT_EQ(q.header("Accept"), "image/png");
        }
    }
}

TEST_P(LinkRequestsTest, ARedirectToAnotherHostGetsNeitherCookieNorHeaders) {
    linktest::PictureServer other;  // a second loopback server: another host:port
    server.redirect("/elsewhere", other.url("/blue.png"));
    other.redirect("/back", server.url("/alpha.png"));
    const OperationResult r = export_links(
        {server.url("/elsewhere"), other.url("/back")},
        {.referer = "auto", .cookie = "secret=1", .headers = {"Authorization: Bearer xyz", "X-Token: t"}});
    EXPECT_EQ(r.success, 2);
    // The downloads may run side by side: each request found by its server and path.
    const auto at = [](const testsupport::HttpServer& on, const std::string& path) {
        std::vector<testsupport::HttpServer::RecordedRequest> found;
        for (const auto& q : on.requests()) {
            if (q.path == path) found.push_back(q);
        }
        EXPECT_EQ(found.size(), 1u) << path;
        return found.empty() ? testsupport::HttpServer::RecordedRequest{} : found[0];
    };
    EXPECT_EQ(server.requests().size(), 2u);  // /elsewhere, then /alpha.png from /back
    EXPECT_EQ(other.requests().size(), 2u);   // /blue.png from /elsewhere, then /back
    // The link's own host: everything.
    for (const auto& q : {at(server, "/elsewhere"), at(other, "/back")}) {
        SCOPED_TRACE(q.path);
        EXPECT_EQ(q.header("Cookie"), "secret=1");
        EXPECT_EQ(q.header("Authorization"), "Bearer xyz");
        EXPECT_EQ(q.header("X-Token"), "t");
    }
    // Where a redirect led: neither cookie nor extra headers; the Referer (no secret) stays.
    for (const auto& q : {at(other, "/blue.png"), at(server, "/alpha.png")}) {
        SCOPED_TRACE(q.path);
        EXPECT_EQ(q.header_count("Cookie"), 0u);
        EXPECT_EQ(q.header_count("Authorization"), 0u);
        EXPECT_EQ(q.header_count("X-Token"), 0u);
        EXPECT_EQ(q.header("Accept"), kAccept);
        EXPECT_FALSE(q.header("Referer").empty());
    }
}

TEST_P(LinkRequestsTest, TooManyRedirectsFollowedOneByOneStillFail) {
    server.redirect("/loop", "/loop");
    const OperationResult r = export_links({server.url("/loop")}, {.cookie = "a=1"});
    EXPECT_EQ(r.fail, 1);
    EXPECT_EQ(server.request_count("/loop"), std::size_t(excel_handler::link::MAX_REDIRECTS) + 1);
}

TEST_P(LinkRequestsTest, TheProxyOfTheOptionOrNone) {
    testsupport::ForwardProxy proxy;
    const std::string link = server.url("/alpha.png");
    EXPECT_EQ(export_links({link}, {.proxy = proxy.url("")}).success, 1);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, link);  // a proxy gets the whole link
    EXPECT_EQ(proxy.requests()[0].header("Accept"), kAccept);
    EXPECT_EQ(export_links({link}, {.proxy = "none"}).success, 1);
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(server.request_count("/alpha.png"), 2u);
}

#ifndef _WIN32
// Linux: the system's proxy is the environment's, which libcurl reads (Windows has its Internet
// Options instead: SystemProxyTest.TheProxyOfTheInternetOptions).
TEST_P(LinkRequestsTest, TheProxyOfTheEnvironmentUnlessTheOptionSaysOtherwise) {
    testsupport::ForwardProxy proxy;
    testsupport::ForwardProxy refusing(testsupport::ForwardProxy::Kind::wants_login);
    const std::string link = server.url("/alpha.png");
    const EnvVar no_proxy("no_proxy", "");
    const EnvVar NO_PROXY("NO_PROXY", "");
    const EnvVar env("http_proxy", proxy.url(""));
    EXPECT_EQ(export_links({link}, {}).success, 1);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, link);
    // "none" goes straight to the server, whatever the environment says.
    EXPECT_EQ(export_links({link}, {.proxy = "none"}).success, 1);
    EXPECT_EQ(proxy.requests().size(), 1u);
    // The option's proxy over the environment's.
    EXPECT_EQ(export_links({link}, {.proxy = refusing.url("")}).fail, 1);
    EXPECT_EQ(refusing.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(server.request_count("/alpha.png"), 2u);
}
#endif

// As a browser sends it: the host in punycode, blanks and other characters percent-encoded (seen
// in the request line a proxy gets, which names the whole link).
TEST_P(LinkRequestsTest, AnInternationalLinkGoesOutInPunycodeAndPercentEncoded) {
    testsupport::ForwardProxy proxy;
    testsupport::WorkbookWriter writer;
    writer.sheet("S").text("B1", "图").hyperlink("B1", "http://例子.测试/商品 图/a b.png?名=值 1");
    const fs::path book = dir / "idn.xlsx";
    writer.save(book);
    const OperationResult r = ExcelHandler::export_link_images(
        book.string(),
        {.url_col = 1, .output_dir = (dir / "out").string(), .links = excel_handler::LinkSources::all,
         .request = {.proxy = proxy.url("")}},
        {});
    EXPECT_EQ(r.fail, 1) << (r.messages.empty() ? "" : r.messages[0].text);  // the proxy cannot reach it
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target,
              "http://xn--fsqu00a.xn--0zwm56d/%E5%95%86%E5%93%81%20%E5%9B%BE/a%20b.png?%E5%90%8D=%E5%80%BC%201");
}

TEST_P(LinkRequestsTest, AProxyThatWantsALoginSaysSoOnceAndIsNotTriedAgain) {
    testsupport::ForwardProxy refusing(testsupport::ForwardProxy::Kind::wants_login);
    const std::string link = server.url("/alpha.png");
    const OperationResult r = export_links({link}, {.proxy = refusing.url("")}, /*retries=*/3);
    EXPECT_EQ(r.fail, 1);
    EXPECT_EQ(r.messages, (std::vector<LogEvent>{"[失败] S 行1: 下载失败 - " + link + "（代理服务器要求身份验证 (407)）"}));
    EXPECT_EQ(refusing.requests().size(), 1u);
    EXPECT_EQ(server.requests().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, LinkRequestsTest, ::testing::Values(1, 16),
                         [](const auto& info) { return info.param == 1 ? "OneAtATime" : "Prefetched"; });

// ---- Windows' proxy settings, read the same way everywhere --------------------------------------

TEST(SystemProxyTest, ProxyListsOfInternetOptions) {
    using excel_handler::link::proxy_for_scheme;
    struct Case {
        std::string list, scheme, proxy;
    };
    for (const Case& c : std::vector<Case>{
             {"proxy.corp:8080", "http", "proxy.corp:8080"},
             {"proxy.corp:8080", "https", "proxy.corp:8080"},
             {"http=p1:80;https=p2:443", "http", "p1:80"},
             {"http=p1:80;https=p2:443", "https", "p2:443"},
             {"HTTP=p1:80 ftp=p3:21", "https", "p1:80"},  // https falls back on http's
             {"ftp=p3:21", "http", ""},
             {"", "http", ""}}) {
        EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list << " " << c.scheme;
    }
}

TEST(SystemProxyTest, BypassListsOfInternetOptions) {
    using excel_handler::link::bypassed;
    struct Case {
        std::string host, list;
        bool direct;
    };
    for (const Case& c : std::vector<Case>{
             {"intranet", "<local>", true},
             {"img.example.com", "<local>", false},
             {"img.example.com", "*.example.com", true},
             {"IMG.Example.COM", "*.example.com", true},
             {"example.com", "*.example.com", false},
             {"10.1.2.3", "10.*;192.168.*", true},
             {"192.168.0.9", "10.*; 192.168.*", true},
             {"172.16.0.1", "10.*;192.168.*", false},
             {"files.corp", "http://*.corp", true},
             {"127.0.0.1", "", false},  // only what the list names
             {"127.0.0.1", "127.0.0.1;<local>", true},
             {"localhost", "<local>", true},
             {"shop.example", "", false}}) {
        EXPECT_EQ(bypassed(c.host, c.list), c.direct) << c.host << " in " << c.list;
    }
}

#ifdef _WIN32
// The Internet Options of the user for as long as the object lives, as the control panel stores
// them (HKCU\...\Internet Settings\Connections, DefaultConnectionSettings): a static proxy and its
// bypass list. The value there before is put back.
class InternetOptions {
public:
    InternetOptions(const std::string& proxy, const std::string& bypass) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            old_.resize(size);
            RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old_.data()), &size);
            had_ = true;
        }
        std::string blob;
        const auto dword = [&](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
        dword(0x46);   // the settings' mark
        dword(1);      // how often they were changed
        dword(1 | 2);  // direct, and through the proxy
        dword(DWORD(proxy.size()));
        blob += proxy;
        dword(DWORD(bypass.size()));
        blob += bypass;
        dword(0);  // no automatic configuration script
        blob.append(32, '\0');
        RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()));
    }
    ~InternetOptions() {
        if (had_) {
            RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(old_.data()), DWORD(old_.size()));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }

private:
    static constexpr const wchar_t* kPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    std::string old_;
    bool had_ = false;
};

// Without --proxy the Windows program takes the proxy of the user's Internet Options, and goes
// straight to the hosts of its bypass list.
TEST(SystemProxyTest, TheProxyOfTheInternetOptions) {
    testsupport::ForwardProxy proxy;
    linktest::PictureServer server, bypassed_server;
    testsupport::TempDir dir;
    const InternetOptions options("127.0.0.1:" + std::to_string(proxy.port()), "<local>;localhost");
    const std::string through = server.url("/alpha.png");
    const std::string direct = "http://localhost:" + std::to_string(bypassed_server.port()) + "/blue.png";
    linktest::make_rows_workbook(dir / "links.xlsx", {{"a", through}, {"b", direct}});
    const OperationResult r = ExcelHandler::export_link_images(
        (dir / "links.xlsx").string(), {.url_col = 1, .output_dir = (dir / "out").string(), .naming_col = 0}, {});
    EXPECT_EQ(r.success, 2);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, through);
    EXPECT_EQ(bypassed_server.request_count("/blue.png"), 1u);
}
#endif

}  // namespace
