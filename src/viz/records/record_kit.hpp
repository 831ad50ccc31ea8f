// The declaration kit of the artifact readers and the json_describe of every
// artifact record (found by argument-dependent lookup when a record holds
// another). The record files use it; so may a reader that takes an artifact
// apart itself (core::json::read_value on any record or list of records).
//
// ArtifactRecord declares fields as core::json::Record does, except that
// floating-point fields and lists read null as NaN (viz/records/json_fields.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "viz/records/cls_record.hpp"
#include "viz/records/contour_record.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/fit_regions.hpp"
#include "viz/records/gammas_record.hpp"
#include "viz/records/held_poi.hpp"
#include "viz/records/injection_record.hpp"
#include "viz/records/json_fields.hpp"
#include "viz/records/meta.hpp"
#include "viz/records/morphing_record.hpp"
#include "viz/records/pie_record.hpp"
#include "viz/records/profile_record.hpp"
#include "viz/records/pulls_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/separation_record.hpp"
#include "viz/records/significance_record.hpp"
#include "viz/records/summary_record.hpp"
#include "viz/records/uncertainty_record.hpp"
#include "viz/records/unfolding_record.hpp"
#include "viz/records/yields_record.hpp"

namespace qx::viz {

namespace json = core::json;

template <class T>
class ArtifactRecord {
 public:
  explicit ArtifactRecord(std::string name) : record_(std::move(name)) {}

  // A field whose presence follows its type: std::optional is optional,
  // everything else required.
  template <class M>
  ArtifactRecord& field(std::string key, M T::*member) {
    using P = json::Presence;
    if constexpr (std::is_same_v<M, double>) {
      record_.custom(std::move(key), P::Required,
                     [member](json::Reader& r, T& o) { return json_read_f64(r, o.*member); });
    } else if constexpr (std::is_same_v<M, std::vector<double>>) {
      record_.custom(std::move(key), P::Required,
                     [member](json::Reader& r, T& o) { return json_read_f64_vec(r, o.*member); });
    } else if constexpr (std::is_same_v<M, std::vector<std::vector<double>>>) {
      record_.custom(std::move(key), P::Required,
                     [member](json::Reader& r, T& o) { return json_read_f64_rows(r, o.*member); });
    } else if constexpr (std::is_same_v<M, std::optional<std::vector<std::vector<double>>>>) {
      record_.custom(std::move(key), P::Optional,
                     [member](json::Reader& r, T& o) { return json_read_optional_f64_matrix(r, o.*member); });
    } else if constexpr (std::is_same_v<M, std::array<double, 5>>) {
      record_.custom(std::move(key), P::Required,
                     [member](json::Reader& r, T& o) { return json_read_f64_array5(r, o.*member); });
    } else if constexpr (std::is_same_v<M, std::array<std::int32_t, 5>>) {
      record_.custom(std::move(key), P::Required,
                     [member](json::Reader& r, T& o) { return json_read_int_array5(r, o.*member); });
    } else if constexpr (std::is_same_v<M, std::array<std::vector<double>, 5>>) {
      record_.custom(std::move(key), P::Required,
                     [member](json::Reader& r, T& o) { return json_read_f64_matrix(r, o.*member); });
    } else {
      record_.field(std::move(key), member);
    }
    return *this;
  }

  // A count of the platform's size type: an unsigned integer whose messages
  // expect "usize".
  ArtifactRecord& count(std::string key, std::uint64_t T::*member) {
    record_.custom(std::move(key), json::Presence::Required,
                   [member](json::Reader& r, T& o) { return r.read_u64(o.*member, "usize"); });
    return *this;
  }

  // A list field whose absent key reads as an empty list (null is refused);
  // in the positional form it may only be left off the end.
  template <class E>
  ArtifactRecord& list_or_empty(std::string key, std::vector<E> T::*member) {
    record_.custom(
        std::move(key), json::Presence::Defaulted,
        [member](json::Reader& r, T& o) {
          if constexpr (std::is_same_v<E, double>) {
            return json_read_f64_vec(r, o.*member);
          } else {
            return json::read_value(r, o.*member);
          }
        },
        [member](T& o) { (o.*member).clear(); });
    return *this;
  }

  // A field read by a callback at the value's position (as
  // core::json::Record::custom), present or not as `presence` says.
  ArtifactRecord& custom(std::string key, json::Presence presence, typename json::Record<T>::FieldReader read) {
    record_.custom(std::move(key), presence, std::move(read));
    return *this;
  }

  // A key written beside the declared fields and read by the artifact's
  // extras record (read_object_extras): passed over here.
  ArtifactRecord& extra(std::string key) {
    record_.ignored(std::move(key), "read by the artifact's extras record");
    return *this;
  }

  // The record of an artifact's extras: the artifact's own record reads the
  // other keys.
  ArtifactRecord& extras_only() {
    record_.rest_read_elsewhere("the artifact's own record reads the other keys");
    return *this;
  }

  const json::Record<T>& record() const noexcept { return record_; }

 private:
  json::Record<T> record_;
};

// The options of every artifact reader: values under undeclared keys are
// skipped without taking nesting budget.
inline json::ReaderOptions artifact_reader_options() {
  json::ReaderOptions options;
  options.skip_counts_depth = false;
  return options;
}

// One whole artifact document: the record, then only whitespace.
template <class T>
core::CoreResult<T> read_artifact_text(std::string_view text) {
  return json::from_json_text<T>(text, artifact_reader_options());
}

// Fields written beside a record's declared ones (struct E declares them,
// all optional), read from the object form alone: the positional form keeps
// exactly the declared fields and their messages, and a document without
// the keys, or in the positional form, reads as E{}. Call it after the
// record itself read the text.
template <class E>
core::CoreResult<E> read_object_extras(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return E{};
  return json::from_json_text<E>(text, artifact_reader_options());
}

// ---- readers of every record (defined beside each record)
const json::Record<DistributionsInputMeta>& json_describe(json::Tag<DistributionsInputMeta>);
const json::Record<DistributionsMeta>& json_describe(json::Tag<DistributionsMeta>);
const json::Record<ParityMode>& json_describe(json::Tag<ParityMode>);
const json::Record<YieldsParityMode>& json_describe(json::Tag<YieldsParityMode>);
const json::Record<PullsParityMode>& json_describe(json::Tag<PullsParityMode>);
const json::Record<CorrParityMode>& json_describe(json::Tag<CorrParityMode>);
const json::Record<UncertaintyParityMode>& json_describe(json::Tag<UncertaintyParityMode>);
const json::Record<YieldsMeta>& json_describe(json::Tag<YieldsMeta>);
const json::Record<PullsMeta>& json_describe(json::Tag<PullsMeta>);
const json::Record<CorrMeta>& json_describe(json::Tag<CorrMeta>);
const json::Record<UncertaintyMeta>& json_describe(json::Tag<UncertaintyMeta>);
const json::Record<GammasMeta>& json_describe(json::Tag<GammasMeta>);
const json::Record<SummaryMeta>& json_describe(json::Tag<SummaryMeta>);

const json::Record<BandEnvelope>& json_describe(json::Tag<BandEnvelope>);
const json::Record<RatioPolicy>& json_describe(json::Tag<RatioPolicy>);
const json::Record<DistributionsSampleSeries>& json_describe(json::Tag<DistributionsSampleSeries>);
const json::Record<DistributionsChannelArtifact>& json_describe(json::Tag<DistributionsChannelArtifact>);
const json::Record<DistributionsArtifact>& json_describe(json::Tag<DistributionsArtifact>);

const json::Record<YieldsSample>& json_describe(json::Tag<YieldsSample>);
const json::Record<YieldsChannel>& json_describe(json::Tag<YieldsChannel>);
const json::Record<YieldsArtifact>& json_describe(json::Tag<YieldsArtifact>);

const json::Record<PullEntry>& json_describe(json::Tag<PullEntry>);
const json::Record<PullsArtifact>& json_describe(json::Tag<PullsArtifact>);
const json::Record<CorrArtifact>& json_describe(json::Tag<CorrArtifact>);
const json::Record<GammaEntry>& json_describe(json::Tag<GammaEntry>);
const json::Record<GammasArtifact>& json_describe(json::Tag<GammasArtifact>);

const json::Record<UncertaintyGroup>& json_describe(json::Tag<UncertaintyGroup>);
const json::Record<HeldPoi>& json_describe(json::Tag<HeldPoi>);
const json::Record<UncertaintyBreakdownArtifact>& json_describe(json::Tag<UncertaintyBreakdownArtifact>);
const json::Record<PieSlice>& json_describe(json::Tag<PieSlice>);
const json::Record<PieChannelArtifact>& json_describe(json::Tag<PieChannelArtifact>);
const json::Record<PieArtifact>& json_describe(json::Tag<PieArtifact>);
const json::Record<SummaryEntry>& json_describe(json::Tag<SummaryEntry>);
const json::Record<SummaryArtifact>& json_describe(json::Tag<SummaryArtifact>);

const json::Record<RankingArtifact>& json_describe(json::Tag<RankingArtifact>);
const json::Record<ProfileCurvePoint>& json_describe(json::Tag<ProfileCurvePoint>);
const json::Record<ProfileCurveArtifact>& json_describe(json::Tag<ProfileCurveArtifact>);
const json::Record<ClsCurvePoint>& json_describe(json::Tag<ClsCurvePoint>);
const json::Record<ClsCurveArtifact>& json_describe(json::Tag<ClsCurveArtifact>);
const json::Record<SeparationChannelArtifact>& json_describe(json::Tag<SeparationChannelArtifact>);
const json::Record<SeparationArtifact>& json_describe(json::Tag<SeparationArtifact>);

const json::Record<ContourLine>& json_describe(json::Tag<ContourLine>);
const json::Record<ContourGridPoint>& json_describe(json::Tag<ContourGridPoint>);
const json::Record<ContourArtifact>& json_describe(json::Tag<ContourArtifact>);
const json::Record<SignificanceScanPoint>& json_describe(json::Tag<SignificanceScanPoint>);
const json::Record<SignificanceScanArtifact>& json_describe(json::Tag<SignificanceScanArtifact>);
const json::Record<InjectionPoint>& json_describe(json::Tag<InjectionPoint>);
const json::Record<InjectionArtifact>& json_describe(json::Tag<InjectionArtifact>);
const json::Record<MorphingTemplate>& json_describe(json::Tag<MorphingTemplate>);
const json::Record<MorphingArtifact>& json_describe(json::Tag<MorphingArtifact>);
const json::Record<ResponseMatrixArtifact>& json_describe(json::Tag<ResponseMatrixArtifact>);
const json::Record<UnfoldedBin>& json_describe(json::Tag<UnfoldedBin>);
const json::Record<UnfoldedSpectrumArtifact>& json_describe(json::Tag<UnfoldedSpectrumArtifact>);

}  // namespace qx::viz
