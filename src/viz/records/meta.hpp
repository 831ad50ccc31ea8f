// The meta blocks that the builders stamp into plot artifacts (which tool
// made the artifact, when, and under which reproducibility settings), the
// creation time as milliseconds since the Unix epoch, and the constants the
// builders put into them.
//
// ParityMode has four namesakes of the same shape (one per artifact kind
// that carries one) and YieldsMeta, PullsMeta, CorrMeta and UncertaintyMeta
// share one shape; each is its own type because each is read under its own
// name ("struct PullsMeta with 4 elements").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::viz {

using u128 = unsigned __int128;

inline constexpr const char* kTool = "tarvelin";
inline constexpr const char* kToolVersion = "0.10.1";

// Tags that keep the parity and meta namesakes apart.
struct DistributionsKind;
struct YieldsKind;
struct PullsKind;
struct CorrKind;
struct UncertaintyKind;

template <class Kind>
struct BasicParityMode {
  std::uint64_t threads = 0;
  bool stable_ordering = false;

  bool operator==(const BasicParityMode&) const = default;
};

using ParityMode = BasicParityMode<DistributionsKind>;
using YieldsParityMode = BasicParityMode<YieldsKind>;
using PullsParityMode = BasicParityMode<PullsKind>;
using CorrParityMode = BasicParityMode<CorrKind>;
using UncertaintyParityMode = BasicParityMode<UncertaintyKind>;

// The parity block the builders write: the command's thread count (0 stored
// as 1) and stable ordering.
template <class Kind>
BasicParityMode<Kind> parity_for_threads(std::uint64_t threads) {
  return BasicParityMode<Kind>{threads == 0 ? 1 : threads, true};
}

struct DistributionsInputMeta {
  std::optional<std::string> workspace_sha256;
  std::optional<std::string> fit_result_sha256;

  bool operator==(const DistributionsInputMeta&) const = default;
};

struct DistributionsMeta {
  std::string tool;
  std::string tool_version;
  u128 created_unix_ms = 0;
  ParityMode parity_mode;
  std::optional<DistributionsInputMeta> input;  // never filled by the builder

  bool operator==(const DistributionsMeta&) const = default;
};

template <class Kind>
struct BasicMeta {
  std::string tool;
  std::string tool_version;
  u128 created_unix_ms = 0;
  BasicParityMode<Kind> parity_mode;

  bool operator==(const BasicMeta&) const = default;
};

using YieldsMeta = BasicMeta<YieldsKind>;
using PullsMeta = BasicMeta<PullsKind>;
using CorrMeta = BasicMeta<CorrKind>;
using UncertaintyMeta = BasicMeta<UncertaintyKind>;

struct GammasMeta {
  std::string tool;
  std::string tool_version;
  u128 created_unix_ms = 0;
  std::uint64_t n_gamma_params = 0;

  bool operator==(const GammasMeta&) const = default;
};

struct SummaryMeta {
  std::string tool;
  std::string tool_version;
  u128 created_unix_ms = 0;
  std::string poi_name;

  bool operator==(const SummaryMeta&) const = default;
};

// The meta block of the four namesake kinds as a builder fills it.
template <class Kind>
BasicMeta<Kind> make_meta(u128 created_unix_ms, std::uint64_t threads) {
  return BasicMeta<Kind>{kTool, kToolVersion, created_unix_ms, parity_for_threads<Kind>(threads)};
}

// JSON values of the meta blocks, keys sorted when printed. The only failure
// is a created_unix_ms above 2^64 - 1 ("number out of range").
core::CoreResult<core::json::Value> meta_to_value(const DistributionsMeta& meta);
core::CoreResult<core::json::Value> meta_to_value(const YieldsMeta& meta);
core::CoreResult<core::json::Value> meta_to_value(const PullsMeta& meta);
core::CoreResult<core::json::Value> meta_to_value(const CorrMeta& meta);
core::CoreResult<core::json::Value> meta_to_value(const UncertaintyMeta& meta);
core::CoreResult<core::json::Value> meta_to_value(const GammasMeta& meta);
core::CoreResult<core::json::Value> meta_to_value(const SummaryMeta& meta);

}  // namespace qx::viz
