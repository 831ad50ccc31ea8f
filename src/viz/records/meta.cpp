// Readers and JSON values of the meta blocks.
#include "viz/records/meta.hpp"

#include "viz/records/field_writers.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

namespace {

// The static exists once per Kind, so name counts only on the first call for that Kind. Each Kind
// therefore needs a single fixed name, which the describe functions below give it.
template <class Kind>
const json::Record<BasicParityMode<Kind>>& parity_record(const char* name) {
  static const auto r = ArtifactRecord<BasicParityMode<Kind>>(name)
                            .field("threads", &BasicParityMode<Kind>::threads)
                            .field("stable_ordering", &BasicParityMode<Kind>::stable_ordering);
  return r.record();
}

// Shared by the four meta types of the same shape. As with parity_record, each Kind has its own
// static record, and the name passed on the first call stays with it.
template <class Kind>
const json::Record<BasicMeta<Kind>>& meta_record(const char* name) {
  using M = BasicMeta<Kind>;
  static const auto r = ArtifactRecord<M>(name)
                            .field("tool", &M::tool)
                            .field("tool_version", &M::tool_version)
                            .field("created_unix_ms", &M::created_unix_ms)
                            .field("parity_mode", &M::parity_mode);
  return r.record();
}

// Writes the thread count as stored. The change from 0 to 1 happens in parity_for_threads, so a
// block built with 0 threads prints 1, while a block read with 0 prints 0 again.
template <class Kind>
core::json::Value parity_value(const BasicParityMode<Kind>& p) {
  core::json::Value o = core::json::Value::object();
  o["threads"] = p.threads;
  o["stable_ordering"] = p.stable_ordering;
  return o;
}

// tool, tool_version and created_unix_ms, common to every meta block.
core::CoreResult<core::json::Value> head_value(const std::string& tool, const std::string& version, u128 created) {
  // Starts the object that the callers extend with their own keys, so the shared keys are written
  // in one place.
  core::json::Value o = core::json::Value::object();
  o["tool"] = tool;
  o["tool_version"] = version;
  // The creation time is 128 bits wide in memory but must fit in 64 bits in JSON. A value of 2^64
  // fails here, and the error is passed on in place of the half-built object.
  if (auto ok = serialize_created_unix_ms_field(o, created); !ok) return core::fail(ok.error());
  return o;
}

// Value of a meta block that has only the shared head and a parity block.
template <class Kind>
core::CoreResult<core::json::Value> basic_meta_value(const BasicMeta<Kind>& meta) {
  auto o = head_value(meta.tool, meta.tool_version, meta.created_unix_ms);
  // Must come before the dereference below, because a failed result holds no object to add a key
  // to.
  if (!o) return o;
  (*o)["parity_mode"] = parity_value(meta.parity_mode);
  return o;
}

}  // namespace

// The parity types differ only by their tag, so these overloads exist to pair each one with the
// name it is read under. A new kind needs its own overload and its own name.
const json::Record<ParityMode>& json_describe(json::Tag<ParityMode>) {
  return parity_record<DistributionsKind>("struct ParityMode");
}
const json::Record<YieldsParityMode>& json_describe(json::Tag<YieldsParityMode>) {
  return parity_record<YieldsKind>("struct YieldsParityMode");
}
const json::Record<PullsParityMode>& json_describe(json::Tag<PullsParityMode>) {
  return parity_record<PullsKind>("struct PullsParityMode");
}
const json::Record<CorrParityMode>& json_describe(json::Tag<CorrParityMode>) {
  return parity_record<CorrKind>("struct CorrParityMode");
}
const json::Record<UncertaintyParityMode>& json_describe(json::Tag<UncertaintyParityMode>) {
  return parity_record<UncertaintyKind>("struct UncertaintyParityMode");
}

// Same pairing for the meta types. Their parity_mode field has the matching Kind, so a nested
// block is read under the name of its own artifact kind.
const json::Record<YieldsMeta>& json_describe(json::Tag<YieldsMeta>) {
  return meta_record<YieldsKind>("struct YieldsMeta");
}
const json::Record<PullsMeta>& json_describe(json::Tag<PullsMeta>) {
  return meta_record<PullsKind>("struct PullsMeta");
}
const json::Record<CorrMeta>& json_describe(json::Tag<CorrMeta>) { return meta_record<CorrKind>("struct CorrMeta"); }
const json::Record<UncertaintyMeta>& json_describe(json::Tag<UncertaintyMeta>) {
  return meta_record<UncertaintyKind>("struct UncertaintyMeta");
}

// Both hashes are optional members, and the writer below leaves out the ones that are empty.
const json::Record<DistributionsInputMeta>& json_describe(json::Tag<DistributionsInputMeta>) {
  static const auto r = ArtifactRecord<DistributionsInputMeta>("struct DistributionsInputMeta")
                            .field("workspace_sha256", &DistributionsInputMeta::workspace_sha256)
                            .field("fit_result_sha256", &DistributionsInputMeta::fit_result_sha256);
  return r.record();
}

// Described by itself instead of through meta_record because it carries the additional input
// block.
const json::Record<DistributionsMeta>& json_describe(json::Tag<DistributionsMeta>) {
  static const auto r = ArtifactRecord<DistributionsMeta>("struct DistributionsMeta")
                            .field("tool", &DistributionsMeta::tool)
                            .field("tool_version", &DistributionsMeta::tool_version)
                            .field("created_unix_ms", &DistributionsMeta::created_unix_ms)
                            .field("parity_mode", &DistributionsMeta::parity_mode)
                            .field("input", &DistributionsMeta::input);
  return r.record();
}

// Has a parameter count where the shared shape has a parity block, so meta_record does not fit.
const json::Record<GammasMeta>& json_describe(json::Tag<GammasMeta>) {
  static const auto r = ArtifactRecord<GammasMeta>("struct GammasMeta")
                            .field("tool", &GammasMeta::tool)
                            .field("tool_version", &GammasMeta::tool_version)
                            .field("created_unix_ms", &GammasMeta::created_unix_ms)
                            .field("n_gamma_params", &GammasMeta::n_gamma_params);
  return r.record();
}

// Likewise without a parity block; the name of the parameter of interest takes its place.
const json::Record<SummaryMeta>& json_describe(json::Tag<SummaryMeta>) {
  static const auto r = ArtifactRecord<SummaryMeta>("struct SummaryMeta")
                            .field("tool", &SummaryMeta::tool)
                            .field("tool_version", &SummaryMeta::tool_version)
                            .field("created_unix_ms", &SummaryMeta::created_unix_ms)
                            .field("poi_name", &SummaryMeta::poi_name);
  return r.record();
}

// Adds parity_mode and, when present, input to the shared head.
core::CoreResult<core::json::Value> meta_to_value(const DistributionsMeta& meta) {
  auto o = head_value(meta.tool, meta.tool_version, meta.created_unix_ms);
  if (!o) return o;
  (*o)["parity_mode"] = parity_value(meta.parity_mode);
  // An absent input writes no key at all, not null. An input that is present but has neither hash
  // still writes an empty object, so the two states stay distinct in the output.
  if (meta.input) {
    core::json::Value input = core::json::Value::object();
    if (meta.input->workspace_sha256) input["workspace_sha256"] = *meta.input->workspace_sha256;
    if (meta.input->fit_result_sha256) input["fit_result_sha256"] = *meta.input->fit_result_sha256;
    (*o)["input"] = std::move(input);
  }
  return o;
}

// These four overloads let callers use meta_to_value for any meta type while the work stays in
// basic_meta_value. Kind is deduced from the argument.
core::CoreResult<core::json::Value> meta_to_value(const YieldsMeta& meta) { return basic_meta_value(meta); }
core::CoreResult<core::json::Value> meta_to_value(const PullsMeta& meta) { return basic_meta_value(meta); }
core::CoreResult<core::json::Value> meta_to_value(const CorrMeta& meta) { return basic_meta_value(meta); }
core::CoreResult<core::json::Value> meta_to_value(const UncertaintyMeta& meta) { return basic_meta_value(meta); }

// The count is written as stored; nothing here compares it with the entries of an artifact.
core::CoreResult<core::json::Value> meta_to_value(const GammasMeta& meta) {
  auto o = head_value(meta.tool, meta.tool_version, meta.created_unix_ms);
  if (!o) return o;
  (*o)["n_gamma_params"] = meta.n_gamma_params;
  return o;
}

// Fails only through head_value, as do the other overloads; adding the name cannot fail.
core::CoreResult<core::json::Value> meta_to_value(const SummaryMeta& meta) {
  auto o = head_value(meta.tool, meta.tool_version, meta.created_unix_ms);
  if (!o) return o;
  (*o)["poi_name"] = meta.poi_name;
  return o;
}

}  // namespace qx::viz
