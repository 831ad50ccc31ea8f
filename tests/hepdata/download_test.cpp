// The download cache: a fetched archive and a cached one give the same
// record (digest checked against sha256sum), a cut or refused transfer
// leaves no archive that a later run would take as cached, offline runs
// never fetch, every run unpacks afresh, and unsafe ids are refused.
#include "hepdata/download.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../cli/scratch_dir.hpp"
#include "support/archives.hpp"
#include "support/loopback_server.hpp"

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_member;

// A client that must not be asked for anything.
struct NoNetwork final : HttpFetcher {
  int calls = 0;
  // Counting and failing together make a stray request visible twice: the caller gets a Transfer
  // failure, and calls is no longer 0.
  std::expected<void, FetchFailure> get(std::string_view, BodySink&) override {
    ++calls;
    return std::unexpected(FetchFailure{FetchFailure::Kind::Transfer, core::ErrorChain("no network in this test")});
  }
};

// Sets the id and the doi alone; other fields keep their defaults. The tests put a loopback URL in
// doi, because the download is expected to fetch from that field and to report it back as
// archive.url.
ManifestDataset dataset(const std::string& id, const std::string& doi) {
  ManifestDataset d;
  d.id = id;
  d.doi = doi;
  return d;
}

// Returns the first 64 characters of the tool's output, since a SHA-256 digest has 256 bits and
// each hex digit holds 4. The result is empty when the tool is not found, so callers must test for
// that before comparing.
std::string download_sha256sum_of(const fs::path& file) {
  const auto tool = testing::find_program({"/usr/bin/sha256sum"}, "sha256sum");
  if (!tool) return {};
  const auto r = testing::run_program({*tool, file.string()});
  return r.out.substr(0, 64);
}

// Entries of a directory other than the ones named.
std::vector<std::string> other_entries(const fs::path& dir, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  // Looks at direct children only. The iterator throws when dir does not exist, so a test that
  // calls this also requires the directory to be there.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so no body ever sees
    // server_ while it is still null.
    if (!testing::python3()) GTEST_SKIP() << "python3 is not available";
    fs::create_directories(dir_.path("www"));
    // One member at the top and one in a subdirectory, so that the unpacked tree shows whether
    // directories survive.
    ASSERT_TRUE(testing::make_archive(
        "zip", dir_.path("www/bundle.zip"),
        json::array({file_member("BkgOnly.json", "{}"), file_member("sub/patchset.json", "[]")})));
    server_ = std::make_unique<testing::LoopbackServer>(dir_.path("www"), std::nullopt);
    ASSERT_TRUE(server_->running());
  }
  std::string requests() const { return testing::read_whole(dir_.path("www/requests.log")); }

  // Declared before server_ and therefore destroyed after it: the server is gone before the
  // directory it serves from goes away.
  cli::testing::ScratchDir dir_{"qx_download"};
  std::unique_ptr<testing::LoopbackServer> server_;
};

TEST_F(DownloadTest, NetworkThenCache) {
  const fs::path cache = dir_.path("cache");
  // The slash in the id must not create a second directory level: "hepdata.1/r2" is stored under
  // "hepdata.1_r2".
  const auto d = dataset("hepdata.1/r2", server_->url("/file/bundle.zip"));
  const auto fetcher = make_http_fetcher();
  auto first = download_hepdata_archive(d, cache, false, *fetcher);
  ASSERT_TRUE(first.has_value()) << first.error().render();
  const fs::path archive = cache / "hepdata.1_r2" / "download";
  EXPECT_EQ(first->archive.mode, "network");
  EXPECT_FALSE(first->archive.cached);
  EXPECT_EQ(first->archive.url, d.doi);
  EXPECT_EQ(first->archive.path, archive.string());
  EXPECT_EQ(first->extracted_dir, cache / "hepdata.1_r2" / "extracted");
  EXPECT_EQ(testing::read_whole(first->extracted_dir / "sub/patchset.json"), "[]");
  EXPECT_EQ(testing::read_whole(archive), testing::read_whole(dir_.path("www/bundle.zip")));
  // Without sha256sum there is nothing to compare with, and only this check is left out; the rest
  // of the test still runs.
  if (const auto expected = download_sha256sum_of(archive); !expected.empty()) {
    EXPECT_EQ(first->archive.sha256, expected);
  }
  EXPECT_GT(first->timings.download_s, 0.0);
  // The preparation time spans both phases, so it can be no smaller than their sum.
  EXPECT_GE(first->timings.archive_prepare_s, first->timings.download_s + first->timings.extract_archive_s);
  // The first result still holds its lock at this point, so neither a lock file nor a temporary
  // one may lie beside the archive.
  EXPECT_TRUE(other_entries(archive.parent_path(), {"download", "extracted"}).empty());

  // A stale file in "extracted" does not survive the next run, which takes
  // the archive from the cache without a request, offline or not. The first
  // preparation gives up the cache's lock first, as an import does once it
  // is done with a dataset.
  std::ofstream(first->extracted_dir / "stale.json") << "{}";
  first->lock.reset();
  NoNetwork offline_fetcher;
  // The result is local to the loop body, so what the offline run holds, its lock included, is
  // released before the online run starts.
  for (const bool offline : {true, false}) {
    auto again = download_hepdata_archive(d, cache, offline, offline_fetcher);
    ASSERT_TRUE(again.has_value()) << again.error().render();
    EXPECT_EQ(again->archive.mode, "cached");
    EXPECT_TRUE(again->archive.cached);
    // Exact comparison is right here: without a transfer the field must be plain zero, not a short
    // measured time.
    EXPECT_EQ(again->timings.download_s, 0.0);
    EXPECT_EQ(again->archive.sha256, first->archive.sha256);
    EXPECT_FALSE(fs::exists(again->extracted_dir / "stale.json"));
  }
  EXPECT_EQ(offline_fetcher.calls, 0);
}

TEST_F(DownloadTest, EmptyCachedFileIsMissing) {
  const fs::path cache = dir_.path("cache");
  fs::create_directories(cache / "ds");
  // Opening the stream for output is what creates the file; nothing is written, so it stays at
  // zero bytes.
  std::ofstream(cache / "ds" / "download").flush();
  const auto d = dataset("ds", server_->url("/file/bundle.zip"));
  NoNetwork none;
  auto offline = download_hepdata_archive(d, cache, true, none);
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().message(),
            "offline mode requested, but cached download is missing for ds at " + (cache / "ds" / "download").string());
  EXPECT_EQ(none.calls, 0);
  // The same empty file counts as missing online too, so the run fetches. The temporary fetcher
  // lives until the end of the full expression, which is long enough for the call.
  auto online = download_hepdata_archive(d, cache, false, *make_http_fetcher());
  ASSERT_TRUE(online.has_value()) << online.error().render();
  EXPECT_EQ(online->archive.mode, "network");
}

// Failed transfers, a cut one included, leave neither the archive nor a
// temporary file: the next run fetches again instead of unpacking a part.
TEST_F(DownloadTest, FailedTransferLeavesNoArchive) {
  HttpSettings quick;
  // The stalled case can only end through this timeout, so a short one keeps the test quick.
  quick.stall_time = std::chrono::seconds(1);
  const auto fetcher = make_http_fetcher(quick);
  const struct {
    const char* path;
    const char* cause;
  } cases[] = {
      {"/status/404", "The requested URL returned error: 404"},
      {"/stall", "Operation too slow"},
  };
  for (const auto& c : cases) {
    // The path starts with a slash, so each case gets its own cache, for example
    // "cache/status/404", and finds nothing left by the case before.
    const fs::path cache = dir_.path(std::string("cache") + c.path);
    const auto d = dataset("ds", server_->url(c.path));
    auto r = download_hepdata_archive(d, cache, false, *fetcher);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), "failed to download HEPData bundle: " + d.doi);
    ASSERT_EQ(r.error().causes().size(), 1u);
    // Only the start of the cause is compared, which leaves room for details after it.
    EXPECT_TRUE(r.error().causes()[0].starts_with(c.cause)) << r.error().causes()[0];
    EXPECT_TRUE(other_entries(cache / "ds", {}).empty()) << c.path;
  }
}

TEST_F(DownloadTest, UnknownFormatAfterDownload) {
  // This transfer succeeds, so the failure has to come from unpacking. The message names the
  // cached file and not the URL.
  std::ofstream(dir_.path("www/page.html")) << "<html>not an archive</html>";
  const fs::path cache = dir_.path("cache");
  auto r = download_hepdata_archive(dataset("ds", server_->url("/file/page.html")), cache, false, *make_http_fetcher());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unknown archive format: " + (cache / "ds" / "download").string());
}

TEST(DatasetSlug, OnlySlashesChangeAndUnsafeIdsAreRefused) {
  EXPECT_EQ(dataset_slug("hepdata.90607.v3/r3").value(), "hepdata.90607.v3_r3");
  // Spaces and backslashes stay as they are. "../x" on the next line becomes ".._x", a single
  // harmless component once its slash is replaced.
  EXPECT_EQ(dataset_slug("a b\\c").value(), "a b\\c");
  EXPECT_EQ(dataset_slug("../x").value(), ".._x");
  EXPECT_EQ(dataset_slug("/").value(), "_");
  // The explicit length 3 keeps the embedded NUL and the "b" after it; built from the bare
  // literal, the string would end after "a".
  for (const std::string& id : std::vector<std::string>{"", ".", "..", std::string("a\0b", 3)}) {
    auto slug = dataset_slug(id);
    ASSERT_FALSE(slug.has_value()) << id;
    EXPECT_NE(slug.error().message().find("'" + id + "'"), std::string::npos);
  }
  NoNetwork none;
  cli::testing::ScratchDir dir("qx_download");
  auto r = download_hepdata_archive(dataset("..", "http://127.0.0.1:1/x"), dir.path("cache"), false, none);
  ASSERT_FALSE(r.has_value());
  // The id is refused before anything is created on disk, so not even the cache root appears.
  EXPECT_FALSE(fs::exists(dir.path("cache")));
}

TEST(FileSha256, MessageAndDigest) {
  cli::testing::ScratchDir dir("qx_download");
  // "abc" is a well-known SHA-256 example message, so the expected digest does not depend on a
  // tool being installed.
  const fs::path f = dir.write("f.bin", "abc");
  EXPECT_EQ(hepdata_file_sha256(f).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = hepdata_file_sha256(dir.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to open file for sha256: " + dir.path("missing").string());
  EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace qx::hepdata
