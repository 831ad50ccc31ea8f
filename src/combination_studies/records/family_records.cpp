// The JSON form of the family report, the family matrix (with the pairwise
// relations it shares with the portfolio), the portfolio and the portfolio
// stability report. The stability report is written only.
#include "combination_studies/records/describe.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/document.hpp"
#include "core/json/value_builders.hpp"

namespace qx::combination_studies {

namespace json = core::json;

namespace {

// Gives the family-level documents their two JSON sides. The json_describe overloads pair each key
// with a struct member, and the from_json functions hand text to from_json_text for the matching
// type; the serialize functions and to_value overloads build a Value tree by hand. Each to_value
// starts from document_head and lets the field writers add the remaining keys to that same object.
// The two sides spell their keys separately, so a renamed or added member has to be changed in
// both for them to agree. The two pairwise relation types share one template on each side.
template <RelationKind K>
json::Record<PairwiseRelation<K>> relation_record(std::string name) {
  using R = PairwiseRelation<K>;
  // The name is a parameter because one template serves two record types, and each caller supplies
  // the struct name of its own type. The member pointers go through R, so renaming one of these
  // nine members in PairwiseRelation stops both instantiations from compiling until this list
  // follows. The move hands on the by-value string without a second copy.
  return json::record<R>(std::move(name))
      .field("lhs", &R::lhs)
      .field("rhs", &R::rhs)
      .field("lhs_fit_minus_rhs", &R::lhs_fit_minus_rhs)
      .field("lhs_calibration_minus_rhs", &R::lhs_calibration_minus_rhs)
      .field("lhs_joint_minus_rhs", &R::lhs_joint_minus_rhs)
      .field("fit_dominance", &R::fit_dominance)
      .field("calibration_dominance", &R::calibration_dominance)
      .field("joint_dominance", &R::joint_dominance)
      .field("same_poi_coverage", &R::same_poi_coverage);
}

}  // namespace

// The unnamed Tag argument carries no data and serves to select the overload for this entry type.
// The eleven keys are the ones serialize_family_report_families_field writes for one family.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyReportEntry>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyReportEntry>) {
  using E = MeasurementCombinationCalibrationCampaignFamilyReportEntry;
  // The description is built on the first call and reused by later ones; the language guards the
  // initialisation against concurrent first calls. Being static is also what allows a reference to
  // be returned, since an ordinary local would be gone before the caller could use it. The other
  // overloads follow the same pattern.
  static const auto r = json::record<E>("struct MeasurementCombinationCalibrationCampaignFamilyReportEntry")
                            .field("label", &E::label)
                            .field("shared_poi", &E::shared_poi)
                            .field("pois", &E::pois)
                            .count("n_artifacts", &E::n_artifacts)
                            .field("artifact_labels", &E::artifact_labels)
                            .field("highest_fit_inflation_artifact", &E::highest_fit_inflation_artifact)
                            .field("highest_fit_inflation_value", &E::highest_fit_inflation_value)
                            .field("highest_calibration_inflation_artifact", &E::highest_calibration_inflation_artifact)
                            .field("highest_calibration_inflation_value", &E::highest_calibration_inflation_value)
                            .field("labels_with_near_neutral_calibration", &E::labels_with_near_neutral_calibration)
                            .field("has_mixed_pois", &E::has_mixed_pois);
  return r;
}

// Describes the object stored under "aggregate" in the family report. The two totals are
// registered through count, the labels and label lists through field.
// serialize_family_report_summary_field writes the same seven keys.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyReportSummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyReportSummary>) {
  using S = MeasurementCombinationCalibrationCampaignFamilyReportSummary;
  static const auto r =
      json::record<S>("struct MeasurementCombinationCalibrationCampaignFamilyReportSummary")
          .count("n_families", &S::n_families)
          .count("n_total_artifacts", &S::n_total_artifacts)
          .field("family_labels", &S::family_labels)
          .field("family_with_highest_fit_inflation", &S::family_with_highest_fit_inflation)
          .field("family_with_highest_calibration_inflation", &S::family_with_highest_calibration_inflation)
          .field("families_with_mixed_pois", &S::families_with_mixed_pois)
          .field("families_with_near_neutral_calibration", &S::families_with_near_neutral_calibration);
  return r;
}

// Lists the five keys that document_head writes, then "families" and "aggregate", whose record
// types have their own overloads above. A change to the keys of one family entry therefore belongs
// in the entry's overload and not here.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyReport>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyReport>) {
  using R = MeasurementCombinationCalibrationCampaignFamilyReport;
  static const auto r = json::record<R>("struct MeasurementCombinationCalibrationCampaignFamilyReport")
                            .field("schema_version", &R::schema_version)
                            .field("source_schema_version", &R::source_schema_version)
                            .field("stability", &R::stability)
                            .field("shared_poi", &R::shared_poi)
                            .field("pois", &R::pois)
                            .field("families", &R::families)
                            .field("aggregate", &R::aggregate);
  return r;
}

// The ranks stand beside the scores as data in their own right; nothing here derives one from the
// other. Keys such as "label" and "n_artifacts" also occur in the family report entry, but this is
// a separate type with its own overload, so a change to one does not reach the other.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry>) {
  using E = MeasurementCombinationCalibrationCampaignFamilyMatrixEntry;
  static const auto r = json::record<E>("struct MeasurementCombinationCalibrationCampaignFamilyMatrixEntry")
                            .field("label", &E::label)
                            .field("highest_fit_inflation_value", &E::highest_fit_inflation_value)
                            .field("highest_calibration_inflation_value", &E::highest_calibration_inflation_value)
                            .field("joint_severity_score", &E::joint_severity_score)
                            .count("fit_rank", &E::fit_rank)
                            .count("calibration_rank", &E::calibration_rank)
                            .count("joint_rank", &E::joint_rank)
                            .count("n_artifacts", &E::n_artifacts)
                            .field("has_mixed_pois", &E::has_mixed_pois);
  return r;
}

// Belongs to the matrix and not to the family report, although both documents store their summary
// under "aggregate". The six keys have to agree with serialize_family_matrix_summary_field.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyMatrixSummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyMatrixSummary>) {
  using S = MeasurementCombinationCalibrationCampaignFamilyMatrixSummary;
  static const auto r = json::record<S>("struct MeasurementCombinationCalibrationCampaignFamilyMatrixSummary")
                            .count("n_families", &S::n_families)
                            .field("fit_order", &S::fit_order)
                            .field("calibration_order", &S::calibration_order)
                            .field("joint_order", &S::joint_order)
                            .field("family_with_highest_joint_severity", &S::family_with_highest_joint_severity)
                            .field("families_with_mixed_pois", &S::families_with_mixed_pois);
  return r;
}

// The returned reference binds directly to the static record, which relies on this type being
// PairwiseRelation with RelationKind::Family and not merely something convertible from it.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation>) {
  static const auto r =
      relation_record<RelationKind::Family>("struct MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation");
  return r;
}

// RelationKind is part of the type, so the portfolio relation needs an overload of its own even
// though its keys are identical to those of the family relation. Apart from the kind, the struct
// name is all that differs between the two descriptions.
const json::Record<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation>) {
  static const auto r = relation_record<RelationKind::Portfolio>(
      "struct MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation");
  return r;
}

// Has the seven keys of the family report plus "pairwise". The "families" key holds matrix rows
// here and report entries there, so the key alone does not tell which record layout applies; the
// member's type does.
const json::Record<MeasurementCombinationCalibrationCampaignFamilyMatrix>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignFamilyMatrix>) {
  using M = MeasurementCombinationCalibrationCampaignFamilyMatrix;
  static const auto r = json::record<M>("struct MeasurementCombinationCalibrationCampaignFamilyMatrix")
                            .field("schema_version", &M::schema_version)
                            .field("source_schema_version", &M::source_schema_version)
                            .field("stability", &M::stability)
                            .field("shared_poi", &M::shared_poi)
                            .field("pois", &M::pois)
                            .field("families", &M::families)
                            .field("pairwise", &M::pairwise)
                            .field("aggregate", &M::aggregate);
  return r;
}

// shared_poi is an optional value that serialize_portfolio_entries_field writes as null when it is
// absent, while the key itself stays. A reader of written entries therefore meets the key with
// either a string or null.
const json::Record<MeasurementCombinationCalibrationCampaignPortfolioEntry>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignPortfolioEntry>) {
  using E = MeasurementCombinationCalibrationCampaignPortfolioEntry;
  static const auto r = json::record<E>("struct MeasurementCombinationCalibrationCampaignPortfolioEntry")
                            .field("label", &E::label)
                            .field("shared_poi", &E::shared_poi)
                            .field("pois", &E::pois)
                            .count("n_families", &E::n_families)
                            .field("family_leader", &E::family_leader)
                            .field("max_fit_inflation", &E::max_fit_inflation)
                            .field("max_calibration_inflation", &E::max_calibration_inflation)
                            .field("max_joint_severity", &E::max_joint_severity)
                            .field("fit_order", &E::fit_order)
                            .field("calibration_order", &E::calibration_order)
                            .field("joint_order", &E::joint_order)
                            .field("has_mixed_pois", &E::has_mixed_pois);
  return r;
}

// Describes the "aggregate" object of the portfolio report. Its six keys have to agree with
// serialize_portfolio_summary_field.
const json::Record<MeasurementCombinationCalibrationCampaignPortfolioSummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignPortfolioSummary>) {
  using S = MeasurementCombinationCalibrationCampaignPortfolioSummary;
  static const auto r =
      json::record<S>("struct MeasurementCombinationCalibrationCampaignPortfolioSummary")
          .count("n_portfolios", &S::n_portfolios)
          .field("portfolio_labels", &S::portfolio_labels)
          .field("portfolio_with_highest_fit_inflation", &S::portfolio_with_highest_fit_inflation)
          .field("portfolio_with_highest_calibration_inflation", &S::portfolio_with_highest_calibration_inflation)
          .field("portfolio_with_highest_joint_severity", &S::portfolio_with_highest_joint_severity)
          .field("portfolios_with_mixed_pois", &S::portfolios_with_mixed_pois);
  return r;
}

// The list of portfolios sits under "entries", where the two family documents use "families". The
// relations under "pairwise" are of the portfolio kind, which follows from the type of the member
// and is not spelled in the key.
const json::Record<MeasurementCombinationCalibrationCampaignPortfolioReport>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignPortfolioReport>) {
  using R = MeasurementCombinationCalibrationCampaignPortfolioReport;
  static const auto r = json::record<R>("struct MeasurementCombinationCalibrationCampaignPortfolioReport")
                            .field("schema_version", &R::schema_version)
                            .field("source_schema_version", &R::source_schema_version)
                            .field("stability", &R::stability)
                            .field("shared_poi", &R::shared_poi)
                            .field("pois", &R::pois)
                            .field("entries", &R::entries)
                            .field("pairwise", &R::pairwise)
                            .field("aggregate", &R::aggregate);
  return r;
}

}  // namespace qx::combination_studies

namespace qx::combination_studies::records {

namespace cj = core::json;

namespace {

// K is deduced from the element type of the vector, so callers name no kind, and the written JSON
// does not say which kind it was; the surrounding document has to tell. Two relations give an
// array of two nine-key objects in the order of the vector.
template <RelationKind K>
void write_relations(Value& parent, const std::vector<PairwiseRelation<K>>& relations) {
  // Starting from an explicit array means that an empty vector still produces the key, holding an
  // empty array, so readers need not tell "no relations" from a missing list.
  Value list = Value::array();
  for (const auto& r : relations) {
    // The three differences pass through f64_value because JSON has no form for NaN or infinity: a
    // difference of 0.25 is written as that number, an infinite one as null. The names, dominance
    // values and coverage value are stored as they stand.
    list.push_back(Value::object({{"lhs", r.lhs},
                                  {"rhs", r.rhs},
                                  {"lhs_fit_minus_rhs", cj::f64_value(r.lhs_fit_minus_rhs)},
                                  {"lhs_calibration_minus_rhs", cj::f64_value(r.lhs_calibration_minus_rhs)},
                                  {"lhs_joint_minus_rhs", cj::f64_value(r.lhs_joint_minus_rhs)},
                                  {"fit_dominance", r.fit_dominance},
                                  {"calibration_dominance", r.calibration_dominance},
                                  {"joint_dominance", r.joint_dominance},
                                  {"same_poi_coverage", r.same_poi_coverage}}));
  }
  // Assigning by key replaces an earlier "pairwise" value and does not append to it, so a second
  // call on the same parent leaves the later list alone. The move avoids copying the whole tree of
  // relations.
  parent["pairwise"] = std::move(list);
}

// The keys every family-level document opens with.
template <class Doc>
Value document_head(const Doc& doc) {
  // Doc needs no common base class, just these five members under these names. The object made
  // here is the parent that the field writers extend, so this step comes before them in each
  // to_value.
  Value o = Value::object();
  o["schema_version"] = doc.schema_version;
  o["source_schema_version"] = doc.source_schema_version;
  o["stability"] = doc.stability;
  // An absent shared_poi becomes null and keeps its key, so the set of top-level keys does not
  // depend on the data.
  o["shared_poi"] = cj::optional_string_value(doc.shared_poi);
  o["pois"] = cj::string_array(doc.pois);
  return o;
}

}  // namespace

// The target type is fixed by the template argument and not by inspecting the text first. The
// CoreResult is passed on unchanged, so the caller has to deal with a failure before using the
// report. Nothing is compared afterwards at this level: n_families, for example, is not checked
// here against the length of families.
CoreResult<MeasurementCombinationCalibrationCampaignFamilyReport> calibration_campaign_family_report_from_json(
    std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignFamilyReport>(text);
}

// Calling this function is what selects the matrix layout. The text shares "families" and
// "aggregate" with a family report, but the records below those keys have different members, so
// the caller must know which document it holds.
CoreResult<MeasurementCombinationCalibrationCampaignFamilyMatrix> calibration_campaign_family_matrix_from_json(
    std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignFamilyMatrix>(text);
}

// Covers the portfolio report itself. The portfolio stability report has neither a function like
// this nor a json_describe overload, so reading it back would need both.
CoreResult<MeasurementCombinationCalibrationCampaignPortfolioReport> calibration_campaign_portfolio_from_json(
    std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignPortfolioReport>(text);
}

// Produces one object per family, in the order of the vector, with no sorting or removal of
// duplicate labels.
void serialize_family_report_families_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignFamilyReportEntry>& families) {
  Value list = Value::array();
  for (const auto& f : families) {
    // A family with two pois and no shared_poi gets a "pois" array of two strings and a null
    // "shared_poi". The two inflation values can also turn into null, when they are not finite,
    // while the artifact names beside them are still written.
    list.push_back(Value::object(
        {{"label", f.label},
         {"shared_poi", cj::optional_string_value(f.shared_poi)},
         {"pois", cj::string_array(f.pois)},
         {"n_artifacts", f.n_artifacts},
         {"artifact_labels", cj::string_array(f.artifact_labels)},
         {"highest_fit_inflation_artifact", f.highest_fit_inflation_artifact},
         {"highest_fit_inflation_value", cj::f64_value(f.highest_fit_inflation_value)},
         {"highest_calibration_inflation_artifact", f.highest_calibration_inflation_artifact},
         {"highest_calibration_inflation_value", cj::f64_value(f.highest_calibration_inflation_value)},
         {"labels_with_near_neutral_calibration", cj::string_array(f.labels_with_near_neutral_calibration)},
         {"has_mixed_pois", f.has_mixed_pois}}));
  }
  parent["families"] = std::move(list);
}

// The totals are copied from the summary and not counted from the families list. The summary must
// therefore belong to the same report, which to_value ensures by taking both from one object.
void serialize_family_report_summary_field(Value& parent,
                                           const MeasurementCombinationCalibrationCampaignFamilyReportSummary& s) {
  parent["aggregate"] = Value::object(
      {{"n_families", s.n_families},
       {"n_total_artifacts", s.n_total_artifacts},
       {"family_labels", cj::string_array(s.family_labels)},
       {"family_with_highest_fit_inflation", s.family_with_highest_fit_inflation},
       {"family_with_highest_calibration_inflation", s.family_with_highest_calibration_inflation},
       {"families_with_mixed_pois", cj::string_array(s.families_with_mixed_pois)},
       {"families_with_near_neutral_calibration", cj::string_array(s.families_with_near_neutral_calibration)}});
}

// Sets the same "families" key as serialize_family_report_families_field with a different row
// layout. The two must not be used on one parent, as the later call would replace the list of the
// earlier one.
void serialize_family_matrix_families_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry>& families) {
  Value list = Value::array();
  for (const auto& f : families) {
    // Ranks are written as stored and do not affect the order of the rows: families held with
    // joint_rank 2 and then 1 appear in that sequence. A reader who wants them ranked has to sort
    // by the rank or use the order lists in "aggregate".
    list.push_back(
        Value::object({{"label", f.label},
                       {"highest_fit_inflation_value", cj::f64_value(f.highest_fit_inflation_value)},
                       {"highest_calibration_inflation_value", cj::f64_value(f.highest_calibration_inflation_value)},
                       {"joint_severity_score", cj::f64_value(f.joint_severity_score)},
                       {"fit_rank", f.fit_rank},
                       {"calibration_rank", f.calibration_rank},
                       {"joint_rank", f.joint_rank},
                       {"n_artifacts", f.n_artifacts},
                       {"has_mixed_pois", f.has_mixed_pois}}));
  }
  parent["families"] = std::move(list);
}

// The three order lists are arrays, so the sequence of their labels survives in the document. The
// sequence of the keys in this initialiser does not, because objects keep their keys sorted;
// rearranging these lines leaves the output unchanged.
void serialize_family_matrix_summary_field(Value& parent,
                                           const MeasurementCombinationCalibrationCampaignFamilyMatrixSummary& s) {
  parent["aggregate"] = Value::object({{"n_families", s.n_families},
                                       {"fit_order", cj::string_array(s.fit_order)},
                                       {"calibration_order", cj::string_array(s.calibration_order)},
                                       {"joint_order", cj::string_array(s.joint_order)},
                                       {"family_with_highest_joint_severity", s.family_with_highest_joint_severity},
                                       {"families_with_mixed_pois", cj::string_array(s.families_with_mixed_pois)}});
}

// An ordinary overload in front of write_relations, which is local to this source file. The header
// can declare it, and the template is instantiated here for the family kind.
void serialize_pairwise_relations_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation>& relations) {
  write_relations(parent, relations);
}

// The element type of the vector picks this overload for the portfolio report. Both overloads set
// "pairwise", so family and portfolio relations cannot stand together in one parent.
void serialize_pairwise_relations_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation>& relations) {
  write_relations(parent, relations);
}

// Each portfolio becomes one twelve-key object under "entries". An empty vector gives an empty
// array and not a missing key.
void serialize_portfolio_entries_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioEntry>& entries) {
  Value list = Value::array();
  for (const auto& e : entries) {
    // The three maxima go through f64_value one by one, so a max_joint_severity that is not finite
    // becomes null without affecting the other two or the rest of the entry. family_leader is
    // copied from the entry and not taken from the head of an order list.
    list.push_back(Value::object({{"label", e.label},
                                  {"shared_poi", cj::optional_string_value(e.shared_poi)},
                                  {"pois", cj::string_array(e.pois)},
                                  {"n_families", e.n_families},
                                  {"family_leader", e.family_leader},
                                  {"max_fit_inflation", cj::f64_value(e.max_fit_inflation)},
                                  {"max_calibration_inflation", cj::f64_value(e.max_calibration_inflation)},
                                  {"max_joint_severity", cj::f64_value(e.max_joint_severity)},
                                  {"fit_order", cj::string_array(e.fit_order)},
                                  {"calibration_order", cj::string_array(e.calibration_order)},
                                  {"joint_order", cj::string_array(e.joint_order)},
                                  {"has_mixed_pois", e.has_mixed_pois}}));
  }
  parent["entries"] = std::move(list);
}

// Replaces the whole "aggregate" object in one assignment, so keys from an earlier summary do not
// linger. The names of the leading portfolios are taken from the summary; the maxima of the
// entries are not compared here.
void serialize_portfolio_summary_field(Value& parent,
                                       const MeasurementCombinationCalibrationCampaignPortfolioSummary& s) {
  parent["aggregate"] =
      Value::object({{"n_portfolios", s.n_portfolios},
                     {"portfolio_labels", cj::string_array(s.portfolio_labels)},
                     {"portfolio_with_highest_fit_inflation", s.portfolio_with_highest_fit_inflation},
                     {"portfolio_with_highest_calibration_inflation", s.portfolio_with_highest_calibration_inflation},
                     {"portfolio_with_highest_joint_severity", s.portfolio_with_highest_joint_severity},
                     {"portfolios_with_mixed_pois", cj::string_array(s.portfolios_with_mixed_pois)}});
}

// Each run carries single leaders and full order lists side by side. Both are copied, so whether a
// leader is the first label of its list depends on whoever filled the run.
void serialize_portfolio_stability_runs_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioStabilityRun>& runs) {
  Value list = Value::array();
  for (const auto& r : runs) {
    list.push_back(Value::object({{"label", r.label},
                                  {"shared_poi", cj::optional_string_value(r.shared_poi)},
                                  {"pois", cj::string_array(r.pois)},
                                  {"n_portfolios", r.n_portfolios},
                                  {"fit_leader", r.fit_leader},
                                  {"calibration_leader", r.calibration_leader},
                                  {"joint_leader", r.joint_leader},
                                  {"fit_order", cj::string_array(r.fit_order)},
                                  {"calibration_order", cj::string_array(r.calibration_order)},
                                  {"joint_order", cj::string_array(r.joint_order)},
                                  {"has_mixed_pois", r.has_mixed_pois}}));
  }
  parent["runs"] = std::move(list);
}

// Uses the "pairwise" key like write_relations but needs its own loop, because a stability
// relation holds ten different members and no differences. No value passes through f64_value or
// the optional helper, so neither can introduce a null here.
void serialize_portfolio_stability_pairwise_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioStabilityRelation>& relations) {
  Value list = Value::array();
  for (const auto& r : relations) {
    list.push_back(Value::object({{"lhs", r.lhs},
                                  {"rhs", r.rhs},
                                  {"same_poi_coverage", r.same_poi_coverage},
                                  {"same_portfolio_labels", r.same_portfolio_labels},
                                  {"same_fit_leader", r.same_fit_leader},
                                  {"same_calibration_leader", r.same_calibration_leader},
                                  {"same_joint_leader", r.same_joint_leader},
                                  {"same_fit_order", r.same_fit_order},
                                  {"same_calibration_order", r.same_calibration_order},
                                  {"same_joint_order", r.same_joint_order}}));
  }
  parent["pairwise"] = std::move(list);
}

// The stable values are written as the summary holds them and are not worked out from the same
// values under "pairwise". Code that edits the relations of a report has to bring the summary up
// to date before writing.
void serialize_portfolio_stability_summary_field(
    Value& parent, const MeasurementCombinationCalibrationCampaignPortfolioStabilitySummary& s) {
  parent["aggregate"] = Value::object({{"n_runs", s.n_runs},
                                       {"run_labels", cj::string_array(s.run_labels)},
                                       {"reference_run", s.reference_run},
                                       {"stable_fit_leader", s.stable_fit_leader},
                                       {"stable_calibration_leader", s.stable_calibration_leader},
                                       {"stable_joint_leader", s.stable_joint_leader},
                                       {"stable_fit_order", s.stable_fit_order},
                                       {"stable_calibration_order", s.stable_calibration_order},
                                       {"stable_joint_order", s.stable_joint_order},
                                       {"runs_with_mixed_pois", cj::string_array(s.runs_with_mixed_pois)}});
}

// document_head comes first because it creates the object that the two writers extend. A report
// with two families ends up with seven top-level keys: the five of the head, "families" with two
// elements, and "aggregate".
Value to_value(const MeasurementCombinationCalibrationCampaignFamilyReport& report) {
  Value o = document_head(report);
  serialize_family_report_families_field(o, report.families);
  serialize_family_report_summary_field(o, report.aggregate);
  return o;
}

// After the head the three writers may run in any order, since each sets a different key. The
// family_matrix writers are required here: their family_report counterparts set the same keys but
// take other record types.
Value to_value(const MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix) {
  Value o = document_head(matrix);
  serialize_family_matrix_families_field(o, matrix.families);
  serialize_pairwise_relations_field(o, matrix.pairwise);
  serialize_family_matrix_summary_field(o, matrix.aggregate);
  return o;
}

// The type of report.pairwise selects the portfolio overload of
// serialize_pairwise_relations_field. The result has the same eight-key shape as the matrix, with
// "entries" in place of "families".
Value to_value(const MeasurementCombinationCalibrationCampaignPortfolioReport& report) {
  Value o = document_head(report);
  serialize_portfolio_entries_field(o, report.entries);
  serialize_pairwise_relations_field(o, report.pairwise);
  serialize_portfolio_summary_field(o, report.aggregate);
  return o;
}

// Shares the head with the readable documents, so a key added to document_head also appears here
// and requires the matching member in this report type. The object is returned by value and
// belongs to the caller.
Value to_value(const MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report) {
  Value o = document_head(report);
  serialize_portfolio_stability_runs_field(o, report.runs);
  serialize_portfolio_stability_pairwise_field(o, report.pairwise);
  serialize_portfolio_stability_summary_field(o, report.aggregate);
  return o;
}

}  // namespace qx::combination_studies::records
