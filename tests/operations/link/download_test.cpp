// download_image against real HTTP and HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "operations/excel_handler.h"
#include "support/http_server.h"
#include "support/test_support.h"

using excel_handler::download_image;
using testsupport::HttpServer;

namespace {

// Loopback only: proxies configured in the environment must not see the test traffic.
class NoProxyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            // Both spellings are listed because libcurl looks up https_proxy and all_proxy in
            // either case.
            testsupport::set_env(v, nullptr);
        }
    }
};
// GoogleTest takes ownership of the environment, so nothing here may delete it. Registration
// happens while statics are initialised, which puts SetUp ahead of the first test.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// The explicit length 16 is needed because the literal holds NUL bytes: built from a plain C
// string it would end after the first 8. With the filler the body is 316 bytes, and as no
// decodable picture follows the header, the tests compare raw bytes only.
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, '\xAB');

class DownloadTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so routes and recorded requests never
    // carry over from one test to the next.
    HttpServer server;
};

TEST_F(DownloadTest, ReturnsTheBodyOfOneGetWithTheUserAgent) {
    server.serve("/pics/a.png", 200, kPicture, "image/png");
    // The link is wrapped in a space, a tab, an ideographic space (U+3000) and a newline; the path
    // check below shows that none of them reaches the server.
    const auto got = download_image(" \t\u3000" + server.url("/pics/a.png") + " \n");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, kPicture);
    const auto reqs = server.requests();
    // Fatal on failure, since reqs[0] is read next. Exactly one request also rules out a probe
    // before the GET or a second try after it.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/pics/a.png");
    EXPECT_EQ(reqs[0].header_count("User-Agent"), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36");
}

TEST_F(DownloadTest, FollowsRedirectsToThePicture) {
    // A second server has its own port, so the chain covers a relative redirect on one host and
    // then an absolute one to another origin.
    HttpServer other;
    other.serve("/final.png", 200, kPicture);
    server.redirect("/start", "/middle", 301);
    server.redirect("/middle", other.url("/final.png"), 302);
    EXPECT_EQ(download_image(server.url("/start")), kPicture);
    EXPECT_EQ(other.request_count("/final.png"), 1u);
}

TEST_F(DownloadTest, TenRedirectsAreFollowedElevenAreTooMany) {
    // With i from 0 to 10 the chain runs /r0 to /r11, and the entry point alone sets the number of
    // hops. Both sides of the limit are thus tested on the same routes.
    for (int i = 0; i < 11; ++i) server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1), 302);
    server.serve("/r11", 200, kPicture);
    EXPECT_EQ(download_image(server.url("/r1")), kPicture);  // r1 .. r11: ten hops
    EXPECT_EQ(download_image(server.url("/r0")), std::nullopt);  // eleven hops
}

TEST_F(DownloadTest, RedirectLoopGivesAbsent) {
    server.redirect("/a", "/b");
    server.redirect("/b", "/a");
    EXPECT_EQ(download_image(server.url("/a")), std::nullopt);
}

TEST_F(DownloadTest, RedirectToAnotherSchemeIsRefused) {
    // Where that file exists, a client that followed the redirect would return its text instead of
    // nullopt.
    server.redirect("/file", "file:///etc/hostname");
    EXPECT_EQ(download_image(server.url("/file")), std::nullopt);
}

// The optional keeps two outcomes apart: nullopt means the download failed, while an engaged empty
// string means it succeeded with no bytes.
struct StatusCase {
    int status;
    std::string body;
    std::optional<std::string> expected;
};

class DownloadStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DownloadStatus, ErrorStatusesGiveAbsentOthersTheBody) {
    HttpServer server;
    const StatusCase& c = GetParam();
    server.serve("/x", c.status, c.body, "text/html; charset=utf-8");
    EXPECT_EQ(download_image(server.url("/x")), c.expected) << c.status;
}

// Statuses from 400 to 599 expect nullopt, the 2xx ones expect their body whatever its content
// type. Test names must be unique and 200 occurs twice, so the index is appended: status200_6 and
// status200_7.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadStatus,
    ::testing::Values(
        StatusCase{404, "not here", std::nullopt}, StatusCase{500, "boom", std::nullopt},
        StatusCase{400, "", std::nullopt}, StatusCase{403, "no", std::nullopt},
        StatusCase{503, "", std::nullopt}, StatusCase{599, "odd", std::nullopt},
        StatusCase{200, "", std::string()},  // empty body: empty bytes, not absent
        StatusCase{200, "<html><body>登录</body></html>", "<html><body>登录</body></html>"},
        StatusCase{203, "abc", "abc"}, StatusCase{299, "abc", "abc"}),
    [](const auto& info) { return "status" + std::to_string(info.param.status) + "_" + std::to_string(info.index); });

TEST_F(DownloadTest, NonAsciiPathIsSentEncoded) {
    server.serve("/图片/产品 1.png", 200, kPicture);
    EXPECT_EQ(download_image(server.url("/图片/产品 1.png")), kPicture);
    server.serve("/q", 200, "query");
    // The query mixes a raw character with an existing escape, while the route is registered by
    // its path alone.
    EXPECT_EQ(download_image(server.url("/q?name=图&x=%41")), "query");
}

TEST_F(DownloadTest, ServerThatNeverAnswersGivesAbsentAfterTheTimeout) {
    server.never_answer("/hang");
    // The second argument is the time limit in seconds. The count below proves that the request
    // did arrive, so the absent result comes from the wait and not from a failed connection, and
    // that no second try followed.
    EXPECT_EQ(download_image(server.url("/hang"), 1.0), std::nullopt);
    EXPECT_EQ(server.request_count("/hang"), 1u);
}

TEST_F(DownloadTest, EndlessBodyIsCutOffAndGivesAbsent) {
    server.endless("/stream");
    EXPECT_EQ(download_image(server.url("/stream")), std::nullopt);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(DownloadHttps, SelfSignedCertificateIsRefused) {
    HttpServer tls(HttpServer::Kind::Https);
    // The picture is really there, so a client that skipped the certificate check would get its
    // bytes and fail the test.
    tls.serve("/a.png", 200, kPicture);
    EXPECT_EQ(download_image(tls.url("/a.png")), std::nullopt);
    EXPECT_TRUE(tls.requests().empty());  // refused during the handshake
}
#endif

#ifdef _WIN32
// Schannel and the certificate store of Windows: libcurl of this build has them, and a server on
// 127.0.0.1 whose certificate no store trusts (scripts/windows/test.sh starts one beside Wine,
// TABROVA_UNTRUSTED_HTTPS_URL) is refused.
TEST(DownloadHttps, WindowsCertificateStoreRefusesAnUntrustedServer) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // libcurl leaves ssl_version null when built without TLS, and constructing a std::string from
    // null is undefined, hence the fatal check first.
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_EQ(std::string(info->ssl_version).rfind("Schannel", 0), 0u) << info->ssl_version;
    const char* url = std::getenv("TABROVA_UNTRUSTED_HTTPS_URL");
    if (!url || !*url) GTEST_SKIP() << "TABROVA_UNTRUSTED_HTTPS_URL names no HTTPS server (scripts/windows/test.sh)";
    EXPECT_EQ(download_image(url, 5.0), std::nullopt);
}

// The certificate check of the Windows build, against the servers of scripts/windows/test.sh, each
// answering /a.png with the fixture blue.png: one whose certificate for 127.0.0.1 and localhost
// comes from a test authority the script made a trusted root, one with a certificate of that
// authority for another name, one whose certificate no store trusts. Each is asked by address and
// by name (an address is looked up among the certificate's addresses, a name is left to the SSL
// policy), directly and through a redirect of a plain HTTP server, where the check of the second
// hop decides.
TEST(DownloadHttps, WindowsChecksTheCertificateOfEachServerAskedAndRedirectedTo) {
    struct Case {
        const char* server;
        const char* variable;
        bool by_name;
        bool fetched;
    };
    const std::string picture =
        testsupport::read_file(testsupport::fixtures_dir() / "link_modes" / "pictures" / "blue.png");
    HttpServer http;
    for (const Case& c : {Case{"trusted", "TABROVA_TRUSTED_HTTPS_URL", false, true},
                          Case{"trusted", "TABROVA_TRUSTED_HTTPS_URL", true, true},
                          Case{"misnamed", "TABROVA_MISNAMED_HTTPS_URL", false, false},
                          Case{"misnamed", "TABROVA_MISNAMED_HTTPS_URL", true, false},
                          Case{"untrusted", "TABROVA_UNTRUSTED_HTTPS_URL", false, false}}) {
        const char* given = std::getenv(c.variable);
        // The skip returns from the whole test body, so the first unset or empty variable also
        // ends the cases after it.
        if (!given || !*given) GTEST_SKIP() << c.variable << " names no HTTPS server (scripts/windows/test.sh)";
        std::string url = given;
        const std::string address = "https://127.0.0.1:";
        // The substr below cuts off exactly this prefix, so a URL of another form must stop the
        // test here.
        ASSERT_EQ(url.rfind(address, 0), 0u) << url;
        if (c.by_name) url = "https://localhost:" + url.substr(address.size());
        SCOPED_TRACE(url);
        const std::optional<std::string> expected = c.fetched ? std::optional<std::string>(picture) : std::nullopt;
        EXPECT_EQ(download_image(url, 5.0), expected);
        // Each case gets its own path, such as /to-trusted and /to-trusted-by-name, because all
        // cases share one HTTP server and the count below must be 1 for each.
        const std::string path = std::string("/to-") + c.server + (c.by_name ? "-by-name" : "");
        http.redirect(path, url, 302);
        EXPECT_EQ(download_image(http.url(path), 5.0), expected);
        // Shows that the first hop was reached, so a refusal belongs to the HTTPS hop.
        EXPECT_EQ(http.request_count(path), 1u);
    }
}
#endif

TEST(DownloadFailures, UnusableLinksGiveAbsentWithoutThrowing) {
    int closed_port;
    {
        // The server lives only in this block: it supplies a port number that was just in use, and
        // its destruction leaves nobody listening there, so the link built from it meets a refused
        // connection.
        HttpServer gone;
        closed_port = gone.port();
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/a.png";
    for (const std::string& link :
         {std::string(), std::string("   "), std::string("not a link"), std::string("http://"),
          std::string("ftp://127.0.0.1/a.png"), std::string("file:///etc/hostname"),
          std::string("http://[::1/a.png"), refused}) {
        EXPECT_EQ(download_image(link), std::nullopt) << link;
    }
    HttpServer server;
    server.serve("/a", 200, "x");
    // The route would answer, so only the time limit can make these calls fail. NaN is listed
    // because each ordered comparison with it is false, and a plain "<= 0" test would let it
    // through.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(download_image(server.url("/a"), bad), std::nullopt) << bad;
}

TEST(DownloadThreads, ConcurrentDownloadsAreIndependent) {
    HttpServer server;
    // The digit appended to each body makes any mix-up between threads visible.
    for (int i = 0; i < 8; ++i) server.serve("/p" + std::to_string(i), 200, kPicture + std::to_string(i));
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<std::optional<std::string>> got(8);
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives them through the joins below.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = download_image(server.url("/p" + std::to_string(i))); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], kPicture + std::to_string(i));
}

}  // namespace
