// The HTTP client against a loopback server (python's http.server on
// 127.0.0.1 wrapped in TLS with a certificate made by openssl for the test,
// which is the only trusted root): the body, the two headers, redirect
// chains of 5 and 6, https to http, error statuses, empty, stalled and
// oversize bodies, the built-in roots and the URL schemes.
#include "hepdata/http_fetcher.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../cli/scratch_dir.hpp"
#include "support/loopback_server.hpp"

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;

// Tests fetch a URL from one server shared by the suite and compare two outcomes: the result get()
// returns and what the sink received. MemorySink records begin() apart from write(), so an
// unopened sink can be told from an empty body. The fixture starts the server once, skips the
// tests when it isn't running, and builds fetchers that trust its certificate unless a test brings
// its own roots.
struct MemorySink final : BodySink {
  bool begun = false;
  std::string body;
  std::expected<void, core::ErrorChain> begin() override {
    begun = true;
    return {};
  }
  std::expected<void, core::ErrorChain> write(std::span<const std::uint8_t> piece) override {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }
};

class HttpFetcherTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The certificate has to exist before the server, which is
  // started with its files. An early return leaves server_ null, which SetUp turns into a skip.
  static void SetUpTestSuite() {
    dir_ = new cli::testing::ScratchDir("qx_http");
    cert_ = testing::make_test_certificate(dir_->root());
    if (!cert_ || !testing::python3()) return;
    // The explicit length keeps the NUL and the two bytes after it: 13 characters of text plus 3
    // make 16. Without it the string would stop at the NUL.
    dir_->write("www/bundle.bin", std::string("archive bytes\0\x01\x02", 16));
    server_ = new LoopbackServer(dir_->path("www"), cert_);
  }
  // The server goes first: its destructor ends the process and waits for it, so nothing is serving
  // the directory when that is deleted. Both deletes do nothing on null after an early return.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A server object can exist without running: its port stays 0 when no port line could be read
    // from the child process.
    if (server_ == nullptr || !server_->running()) GTEST_SKIP() << "python3 or openssl is not available";
  }

  static std::unique_ptr<HttpFetcher> fetcher(HttpSettings settings = {}) {
    // cert_ holds a value here, because a server is created only after the certificate was made
    // and SetUp lets no test go on without a server.
    if (!settings.root_certificates_pem) settings.root_certificates_pem = cert_->pem;
    return make_http_fetcher(std::move(settings));
  }
  static std::string requests() { return testing::read_whole(dir_->path("www/requests.log")); }

  static inline cli::testing::ScratchDir* dir_ = nullptr;
  static inline std::optional<testing::TestCertificate> cert_;
  static inline LoopbackServer* server_ = nullptr;
};

TEST_F(HttpFetcherTest, BodyAndHeaders) {
  MemorySink sink;
  ASSERT_TRUE(fetcher()->get(server_->url("/file/bundle.bin"), sink).has_value());
  EXPECT_TRUE(sink.begun);
  EXPECT_EQ(sink.body, std::string("archive bytes\0\x01\x02", 16));
  // Searched for rather than compared whole, since the log belongs to the server that all tests of
  // the suite share.
  EXPECT_NE(requests().find("/file/bundle.bin\ttarvelin-hepdata-import/1.0\t*/*\n"), std::string::npos);
}

TEST_F(HttpFetcherTest, Redirects) {
  MemorySink five;
  ASSERT_TRUE(fetcher()->get(server_->url("/redirect/5/file/bundle.bin"), five).has_value());
  // Exactly the 16 bytes of the final response, so no body of a redirect on the way was added to
  // the sink.
  EXPECT_EQ(five.body.size(), 16u);

  MemorySink six;
  auto r = fetcher()->get(server_->url("/redirect/6/file/bundle.bin"), six);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FetchFailure::Kind::Transfer);
  EXPECT_EQ(r.error().error.message(), "Maximum (5) redirects followed");
  EXPECT_FALSE(six.begun);

  MemorySink down;
  // The expected message names the refused target, so the failure must come from the change of
  // scheme and not from a failed connection to port 1.
  r = fetcher()->get(server_->url("/to-http/1/file/bundle.bin"), down);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.message(), "redirect from https to http refused: http://127.0.0.1:1/file/bundle.bin");
  EXPECT_FALSE(down.begun);
}

TEST_F(HttpFetcherTest, ErrorStatusOpensNoSink) {
  for (const char* code : {"404", "500"}) {
    MemorySink sink;
    auto r = fetcher()->get(server_->url(std::string("/status/") + code), sink);
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(r.error().error.message(), std::string("The requested URL returned error: ") + code);
    EXPECT_FALSE(sink.begun) << code;
  }
}

TEST_F(HttpFetcherTest, EmptyBodyStillOpensTheSink) {
  MemorySink sink;
  ASSERT_TRUE(fetcher()->get(server_->url("/empty"), sink).has_value());
  EXPECT_TRUE(sink.begun);
  EXPECT_TRUE(sink.body.empty());
}

TEST_F(HttpFetcherTest, StalledTransferFails) {
  HttpSettings settings;
  // Kept short so that the test ends soon; the 30 seconds allowed below leave room for a slow
  // machine.
  settings.stall_time = std::chrono::seconds(2);
  MemorySink sink;
  const auto start = std::chrono::steady_clock::now();
  auto r = fetcher(settings)->get(server_->url("/stall"), sink);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().error.message().find("Operation too slow"), std::string::npos) << r.error().error.message();
  EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST_F(HttpFetcherTest, OversizeBody) {
  HttpSettings settings;
  // 1 << 20 is 1048576 bytes, the 1 MiB of the message; the refused bodies of 4194304 bytes are
  // four times that.
  settings.max_body_bytes = 1 << 20;
  // Announced: refused before the sink is opened.
  MemorySink announced;
  auto r = fetcher(settings)->get(server_->url("/sized/4194304"), announced);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.message(), "response body exceeds the 1 MiB download limit");
  EXPECT_FALSE(announced.begun);
  // Not announced: stopped once the limit is passed.
  MemorySink streamed;
  r = fetcher(settings)->get(server_->url("/stream/4194304"), streamed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.message(), "response body exceeds the 1 MiB download limit");
  // Part of the body may have arrived before the stop, so only the upper bound is checked, not an
  // unopened sink.
  EXPECT_LE(streamed.body.size(), std::size_t{1} << 20);
  // At the limit exactly: accepted.
  MemorySink exact;
  EXPECT_TRUE(fetcher(settings)->get(server_->url("/stream/1048576"), exact).has_value());
  EXPECT_EQ(exact.body.size(), std::size_t{1} << 20);
}

// The program's own roots do not include the test's certificate, and nothing
// of the system's store is consulted besides them.
TEST_F(HttpFetcherTest, BuiltInRootsRefuseTheTestCertificate) {
  MemorySink sink;
  // Calls make_http_fetcher directly, because the fixture's fetcher() would fill in the test
  // certificate as root.
  auto r = make_http_fetcher()->get(server_->url("/file/bundle.bin"), sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().error.message().find("certificate"), std::string::npos) << r.error().error.message();
  EXPECT_FALSE(sink.begun);
}

TEST_F(HttpFetcherTest, OnlyHttpAndHttpsUrls) {
  // The last entry has no scheme at all and is refused with the same message as a wrong scheme.
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "10.17182/hepdata.90607.v3/r3"}) {
    MemorySink sink;
    auto r = fetcher()->get(url, sink);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().error.message(), "unsupported URL (only http:// and https:// are fetched): " + url);
  }
}

// Opens normally and fails on the first piece, so the error arises in the middle of a transfer.
struct FailingSink final : BodySink {
  std::expected<void, core::ErrorChain> begin() override { return {}; }
  std::expected<void, core::ErrorChain> write(std::span<const std::uint8_t>) override {
    return std::unexpected(core::ErrorChain("disk full"));
  }
};

TEST_F(HttpFetcherTest, SinkFailureIsTheSinks) {
  FailingSink sink;
  auto r = fetcher()->get(server_->url("/file/bundle.bin"), sink);
  ASSERT_FALSE(r.has_value());
  // The kind tells a failure to store the body from Kind::Transfer, and the sink's own message
  // arrives unchanged.
  EXPECT_EQ(r.error().kind, FetchFailure::Kind::Sink);
  EXPECT_EQ(r.error().error.message(), "disk full");
}

}  // namespace
}  // namespace qx::hepdata
