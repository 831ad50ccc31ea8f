// The libcurl client behind HttpFetcher; see http_fetcher.hpp. libcurl is
// bound on the first request (core/shared_library.hpp), so that the program
// loads it, and the TLS, HTTP/2 and name libraries it brings, only for a
// download.
//
// Redirects are followed here, one request per hop, rather than by libcurl,
// so that every hop's scheme is checked against the one before it: libcurl's
// own following can only restrict the set of schemes, not refuse a step down
// from https to http after an http start.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "core/shared_library.hpp"
#include "hepdata/http_fetcher.hpp"
#include "hepdata/root_certificates.hpp"

namespace qx::hepdata {

namespace {

constexpr const char* kUserAgent = "tarvelin-hepdata-import/1.0";
constexpr long kBufferBytes = 512 * 1024;

// The libcurl functions the client calls, typed by libcurl's own header.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Binds libcurl and runs its global set-up, once per process; the reason
// when the library or one of its functions is missing.
std::expected<const CurlApi*, std::string> curl_api() {
  static const std::expected<CurlApi, std::string> bound = []() -> std::expected<CurlApi, std::string> {
    core::LibraryBinder lib("libcurl.so.4");
    CurlApi api;
    lib.bind(api.global_init, "curl_global_init");
    lib.bind(api.easy_init, "curl_easy_init");
    lib.bind(api.easy_cleanup, "curl_easy_cleanup");
    lib.bind(api.easy_setopt, "curl_easy_setopt");
    lib.bind(api.easy_perform, "curl_easy_perform");
    lib.bind(api.easy_getinfo, "curl_easy_getinfo");
    lib.bind(api.easy_strerror, "curl_easy_strerror");
    lib.bind(api.slist_append, "curl_slist_append");
    lib.bind(api.slist_free_all, "curl_slist_free_all");
    if (lib.error()) return std::unexpected(*lib.error());
    api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
  }();
  if (!bound) return std::unexpected(bound.error());
  return &*bound;
}

// "https" for "HTTPS://host/x"; empty when the text has no scheme.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

bool fetchable_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

FetchFailure transfer_failure(std::string message) {
  return FetchFailure{FetchFailure::Kind::Transfer, core::ErrorChain(std::move(message))};
}

// State of one request, shared with the body callback.
struct Transfer {
  const CurlApi* curl = nullptr;
  CURL* handle = nullptr;
  BodySink* sink = nullptr;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t received = 0;
  bool begun = false;
  const HttpSettings* settings = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::optional<core::ErrorChain> sink_error;
  std::optional<std::string> limit_error;

  bool answer_has_location = false;  // of the answer being received

  bool is_redirect_answer() const {
    long code = 0;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code >= 300 && code < 400 && answer_has_location;
  }

  std::string limit_text() const {
    return "response body exceeds the " + core::describe_byte_limit(max_body_bytes) + " download limit";
  }

  // Opens the sink for the final answer, unless its announced length is
  // already over the limit.
  bool begin() {
    curl_off_t announced = -1;
    curl->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) > max_body_bytes) {
      limit_error = limit_text();
      return false;
    }
    begun = true;
    if (auto ok = sink->begin(); !ok) {
      sink_error = std::move(ok.error());
      return false;
    }
    return true;
  }
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Notes whether the answer being received names a Location: the redirect
// target itself is only known once the answer is complete.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (starts_with_nocase(line, "http/")) t->answer_has_location = false;
  if (starts_with_nocase(line, "location:")) t->answer_has_location = true;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The body of an answer that is followed is not part of the archive.
  if (t->is_redirect_answer()) return bytes;
  if (!t->begun && !t->begin()) return 0;
  t->received += bytes;
  if (t->received > t->max_body_bytes) {
    t->limit_error = t->limit_text();
    return 0;
  }
  if (auto ok = t->sink->write({reinterpret_cast<const std::uint8_t*>(data), bytes}); !ok) {
    t->sink_error = std::move(ok.error());
    return 0;
  }
  return bytes;
}

// Ends a transfer the caller cancelled, or one trickling in below the
// minimum average rate.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const HttpSettings& s = *t->settings;
  if (s.cancelled && s.cancelled()) {
    t->limit_error = "interrupted";
    return 1;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t->start).count();
  if (s.min_average_bytes_per_second > 0 && elapsed >= static_cast<double>(s.average_after.count()) && elapsed > 0) {
    const double rate = static_cast<double>(t->received) / elapsed;
    if (rate < static_cast<double>(s.min_average_bytes_per_second)) {
      t->limit_error = "download too slow: " + std::to_string(t->received) + " bytes in " +
                       std::to_string(static_cast<long long>(elapsed)) + " s, below the minimum average of " +
                       std::to_string(s.min_average_bytes_per_second) + " bytes/s";
      return 1;
    }
  }
  return 0;
}

struct EasyFree {
  const CurlApi* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct ListFree {
  const CurlApi* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

class CurlFetcher final : public HttpFetcher {
 public:
  explicit CurlFetcher(HttpSettings settings) : settings_(std::move(settings)) {}

  std::expected<void, FetchFailure> get(std::string_view url, BodySink& sink) override {
    std::string current(url);
    std::string scheme = scheme_of(current);
    if (!fetchable_scheme(scheme)) {
      return std::unexpected(transfer_failure("unsupported URL (only http:// and https:// are fetched): " + current));
    }
    auto api = curl_api();
    if (!api) return std::unexpected(transfer_failure(api.error()));
    const CurlApi& curl = **api;
    std::unique_ptr<CURL, EasyFree> handle(curl.easy_init(), EasyFree{&curl});
    if (!handle) return std::unexpected(transfer_failure("failed to initialise the HTTP client"));
    std::unique_ptr<curl_slist, ListFree> headers(curl.slist_append(nullptr, "Accept: */*"), ListFree{&curl});
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    Transfer transfer;
    transfer.curl = &curl;
    transfer.handle = h;
    transfer.sink = &sink;
    transfer.max_body_bytes = settings_.max_body_bytes;
    transfer.settings = &settings_;

    const std::string_view roots = settings_.root_certificates_pem ? std::string_view(*settings_.root_certificates_pem)
                                                                   : builtin_root_certificates();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connect_timeout.count()));
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings_.stall_bytes_per_second);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.stall_time.count()));
    curl.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the given roots are trusted: no bundle or directory of the system.
    curl.easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl.easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl.easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    for (int hop = 0;; ++hop) {
      curl.easy_setopt(h, CURLOPT_URL, current.c_str());
      error_text[0] = '\0';
      const CURLcode rc = curl.easy_perform(h);
      if (transfer.sink_error) return std::unexpected(FetchFailure{FetchFailure::Kind::Sink, *transfer.sink_error});
      if (transfer.limit_error) return std::unexpected(transfer_failure(*transfer.limit_error));
      if (rc != CURLE_OK) {
        return std::unexpected(transfer_failure(error_text[0] != '\0' ? error_text : curl.easy_strerror(rc)));
      }
      if (transfer.begun) return {};
      long code = 0;
      curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      char* location = nullptr;
      curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (code >= 300 && code < 400 && location != nullptr) {
        if (hop >= settings_.max_redirects) {
          return std::unexpected(
              transfer_failure("Maximum (" + std::to_string(settings_.max_redirects) + ") redirects followed"));
        }
        std::string next(location);
        const std::string next_scheme = scheme_of(next);
        if (!fetchable_scheme(next_scheme)) {
          return std::unexpected(transfer_failure("redirect to an unsupported URL refused: " + next));
        }
        if (scheme == "https" && next_scheme == "http") {
          return std::unexpected(transfer_failure("redirect from https to http refused: " + next));
        }
        current = std::move(next);
        scheme = next_scheme;
        continue;
      }
      // The final answer had no body.
      if (!transfer.begin()) {
        if (transfer.sink_error) return std::unexpected(FetchFailure{FetchFailure::Kind::Sink, *transfer.sink_error});
        return std::unexpected(transfer_failure(*transfer.limit_error));
      }
      return {};
    }
  }

 private:
  HttpSettings settings_;
};

}  // namespace

std::unique_ptr<HttpFetcher> make_http_fetcher(HttpSettings settings) {
  return std::make_unique<CurlFetcher>(std::move(settings));
}

}  // namespace qx::hepdata
