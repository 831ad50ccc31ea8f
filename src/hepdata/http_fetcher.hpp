// The HTTP client of the HEPData import, the program's only network user:
// one GET per archive, its body streamed to a sink.
//
// The client used by the program (make_http_fetcher) speaks http and https
// only, follows at most kMaxRedirects redirects and refuses one that leads
// from https back to http, gives up on a connection not made within
// kConnectTimeoutSeconds, on a transfer that stalls below
// kStallBytesPerSecond for kStallSeconds and on one whose average rate is
// below kMinAverageBytesPerSecond once kAverageAfterSeconds have passed, and
// checks TLS (1.2 or later)
// against the root certificates built into the program. A final status of
// 400 or above is a failure, and then the sink is never opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error_chain.hpp"
#include "hepdata/limits.hpp"

namespace qx::hepdata {

// Where a response body goes. begin() is called once the final answer is
// known to be a success, before the first piece (also for an empty body);
// write() then receives the body in order. A failure of either stops the
// transfer and is reported as the sink's own error.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual std::expected<void, core::ErrorChain> begin() = 0;
  virtual std::expected<void, core::ErrorChain> write(std::span<const std::uint8_t> piece) = 0;
};

// Why a GET failed: the transfer itself (the client's message: a refused
// connection, a TLS failure, "The requested URL returned error: 404", a
// refused redirect, a stall, an oversize body), or the sink.
struct FetchFailure {
  enum class Kind { Transfer, Sink };
  Kind kind = Kind::Transfer;
  core::ErrorChain error{""};
};

class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  // GET `url` with the headers "User-Agent: tarvelin-hepdata-import/1.0"
  // and "Accept: */*"; the final answer's body goes to `sink`.
  virtual std::expected<void, FetchFailure> get(std::string_view url, BodySink& sink) = 0;
};

struct HttpSettings {
  std::chrono::seconds connect_timeout{kConnectTimeoutSeconds};
  std::chrono::seconds stall_time{kStallSeconds};
  long stall_bytes_per_second = kStallBytesPerSecond;
  std::chrono::seconds average_after{kAverageAfterSeconds};
  long min_average_bytes_per_second = kMinAverageBytesPerSecond;
  // Asked about once a second during a transfer; true ends it ("interrupted").
  std::function<bool()> cancelled;
  int max_redirects = kMaxRedirects;
  std::uint64_t max_body_bytes = kMaxDownloadBytes;
  // PEM text of the trusted root certificates; none: the built-in set.
  std::optional<std::string> root_certificates_pem;
};

// The libcurl client with the rules above.
std::unique_ptr<HttpFetcher> make_http_fetcher(HttpSettings settings = {});

}  // namespace qx::hepdata
