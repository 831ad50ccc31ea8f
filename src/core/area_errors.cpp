// Texts, debug forms and causes of the area error enums; see area_errors.hpp.
#include "core/area_errors.hpp"

namespace qx::core {

namespace {

using Fields = std::vector<std::pair<std::string, DebugForm>>;

// Gives the one-element tuple form, variant name around inner, used for each variant that carries
// a single value; variants with several named values use DebugForm::record instead.
DebugForm wrap(const char* variant, DebugForm inner) { return DebugForm::tuple(variant, {std::move(inner)}); }

// A wrapped error's display text followed by its own further causes.
template <class E>
std::vector<std::string> chain_of(const E& e) {
  // The error's own text goes first, so a chain reads from the outer error to the innermost.
  std::vector<std::string> out{e.to_string()};
  // Checked at compile time for each E: a type without cause_chain() yields a chain of exactly one
  // text, and the loop is not compiled for it.
  if constexpr (requires { e.cause_chain(); }) {
    // The loop keeps the returned vector alive until it ends, so its strings can be moved out
    // instead of copied.
    for (auto& c : e.cause_chain()) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// The message is the only content, so it appears as a quoted-style text value inside the type's
// own name.
DebugForm ArrowError::debug_form() const { return wrap("ArrowError", DebugForm::text(message)); }
DebugForm ParquetError::debug_form() const { return wrap("ParquetError", DebugForm::text(message)); }

// ---------------------------------------------------------------- Hs3ResolveError

Hs3ResolveError Hs3ResolveError::analysis_not_found(std::string name) {
  // kind_ and the payload are set together here. Every kind except BinCountMismatch and
  // DuplicateName must carry a plain string, because to_string() and debug_form() fetch one with
  // std::get, which throws std::bad_variant_access on another alternative.
  return {Kind::AnalysisNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::likelihood_not_found(std::string name) {
  return {Kind::LikelihoodNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::distribution_not_found(std::string name) {
  return {Kind::DistributionNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::data_not_found(std::string name) { return {Kind::DataNotFound, std::move(name)}; }
Hs3ResolveError Hs3ResolveError::domain_not_found(std::string name) {
  return {Kind::DomainNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::param_point_set_not_found(std::string name) {
  return {Kind::ParamPointSetNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::not_histfactory_dist(std::string name) {
  return {Kind::NotHistFactoryDist, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::bin_count_mismatch(std::string channel, std::uint64_t obs_bins, std::string sample,
                                                    std::uint64_t sample_bins) {
  // The aggregate is filled by position, so the order channel, observed bins, sample, sample bins
  // must follow the struct; swapped counts would still compile and give a wrong message.
  return {Kind::BinCountMismatch, BinCountMismatch{std::move(channel), obs_bins, std::move(sample), sample_bins}};
}
Hs3ResolveError Hs3ResolveError::duplicate_name(std::string section, std::string name) {
  return {Kind::DuplicateName, DuplicateName{std::move(section), std::move(name)}};
}

namespace {

// Supplies the tuple name for debug_form(). A new kind needs a case here and one in to_string().
const char* resolve_variant_name(Hs3ResolveError::Kind k) {
  using K = Hs3ResolveError::Kind;
  switch (k) {
    case K::AnalysisNotFound: return "AnalysisNotFound";
    case K::LikelihoodNotFound: return "LikelihoodNotFound";
    case K::DistributionNotFound: return "DistributionNotFound";
    case K::DataNotFound: return "DataNotFound";
    case K::DomainNotFound: return "DomainNotFound";
    case K::ParamPointSetNotFound: return "ParamPointSetNotFound";
    case K::NotHistFactoryDist: return "NotHistFactoryDist";
    case K::BinCountMismatch: return "BinCountMismatch";
    case K::DuplicateName: return "DuplicateName";
  }
  // Reached only by a kind that has no case above.
  return "?";
}

}  // namespace

// The two structured payloads are handled first, since the switch below can work only on a plain
// name.
std::string Hs3ResolveError::to_string() const {
  using K = Kind;
  if (const auto* m = as_bin_count_mismatch()) {
    // For channel SR with 4 observed bins and sample ttbar with 5, this gives "bin count mismatch
    // in channel SR: observed has 4 bins but sample ttbar has 5".
    return "bin count mismatch in channel " + m->channel + ": observed has " + std::to_string(m->obs_bins) +
           " bins but sample " + m->sample + " has " + std::to_string(m->sample_bins);
  }
  if (const auto* d = as_duplicate_name()) return "duplicate name in " + d->section + ": " + d->name;
  const std::string& n = std::get<std::string>(payload_);
  switch (kind_) {
    case K::AnalysisNotFound: return "analysis not found: " + n;
    case K::LikelihoodNotFound: return "likelihood not found: " + n;
    case K::DistributionNotFound: return "distribution not found: " + n;
    case K::DataNotFound: return "data not found: " + n;
    case K::DomainNotFound: return "domain not found: " + n;
    case K::ParamPointSetNotFound: return "parameter point set not found: " + n;
    case K::NotHistFactoryDist: return "distribution " + n + " is not a histfactory_dist";
    // Takes the kinds already answered above, and any kind without its own text, which then shows
    // just the bare name.
    default: return n;
  }
}

// Follows the same order as to_string(): structured payloads become records with named fields, and
// what is left is a name wrapped in its variant.
DebugForm Hs3ResolveError::debug_form() const {
  if (const auto* m = as_bin_count_mismatch()) {
    return DebugForm::record("BinCountMismatch", Fields{{"channel", DebugForm::text(m->channel)},
                                                        {"obs_bins", DebugForm::number(m->obs_bins)},
                                                        {"sample", DebugForm::text(m->sample)},
                                                        {"sample_bins", DebugForm::number(m->sample_bins)}});
  }
  if (const auto* d = as_duplicate_name()) {
    return DebugForm::record("DuplicateName",
                             Fields{{"section", DebugForm::text(d->section)}, {"name", DebugForm::text(d->name)}});
  }
  // resolve_variant_name() and std::get both rely on the two structured kinds having returned
  // already.
  return wrap(resolve_variant_name(kind_), DebugForm::text(std::get<std::string>(payload_)));
}

// ---------------------------------------------------------------- Hs3Error

Hs3Error Hs3Error::json(JsonError e) { return Hs3Error(std::move(e)); }
// The argument's type alone decides which alternative is stored; there is no separate kind that
// could disagree with it.
Hs3Error Hs3Error::resolve(Hs3ResolveError e) { return Hs3Error(std::move(e)); }
Hs3Error Hs3Error::conversion(std::string message) { return Hs3Error(std::move(message)); }

// The prefix names the stage and the wrapped error adds its own text: a missing data entry obs
// reads "HS3 resolve error: data not found: obs". With JSON and resolve ruled out, the payload is
// the conversion message.
std::string Hs3Error::to_string() const {
  if (const auto* j = as_json()) return "JSON parse error: " + j->to_string();
  if (const auto* r = as_resolve()) return "HS3 resolve error: " + r->to_string();
  return "conversion error: " + std::get<std::string>(payload_);
}

DebugForm Hs3Error::debug_form() const {
  if (const auto* j = as_json()) return wrap("Json", j->debug_form());
  if (const auto* r = as_resolve()) return wrap("Resolve", r->debug_form());
  return wrap("Conversion", DebugForm::text(std::get<std::string>(payload_)));
}

// Returns the wrapped error's text without the prefix. A conversion error is only a message with
// nothing beneath it, so it has no cause.
std::optional<std::string> Hs3Error::cause() const {
  if (const auto* j = as_json()) return j->to_string();
  if (const auto* r = as_resolve()) return r->to_string();
  return std::nullopt;
}

// Starts with the same text as cause() and then adds whatever the wrapped error lists as its own
// causes; empty for a conversion error.
std::vector<std::string> Hs3Error::cause_chain() const {
  if (const auto* j = as_json()) return chain_of(*j);
  if (const auto* r = as_resolve()) return chain_of(*r);
  return {};
}

// ---------------------------------------------------------------- ExportError

ExportError ExportError::arrow(ArrowError e) { return ExportError(std::move(e)); }
ExportError ExportError::io(IoError e) { return ExportError(std::move(e)); }

// There are two alternatives, so a payload that is not an Arrow error must be an IoError.
std::string ExportError::to_string() const {
  if (const auto* a = as_arrow()) return "Arrow error: " + a->to_string();
  return "IO error: " + std::get<IoError>(payload_).to_string();
}

DebugForm ExportError::debug_form() const {
  if (const auto* a = as_arrow()) return wrap("Arrow", a->debug_form());
  return wrap("Io", std::get<IoError>(payload_).debug_form());
}

// Both alternatives wrap another error, so a cause is present whichever is held. std::visit needs
// the lambda to return the same type for each alternative.
std::optional<std::string> ExportError::cause() const {
  return std::visit([](const auto& e) { return e.to_string(); }, payload_);
}

std::vector<std::string> ExportError::cause_chain() const {
  return std::visit([](const auto& e) { return chain_of(e); }, payload_);
}

// ---------------------------------------------------------------- IngestError

IngestError IngestError::ipc(ArrowError e) { return IngestError(std::move(e)); }
// The details are wrapped in a struct of their own, which makes the payload type identify the
// variant.
IngestError IngestError::missing_column(std::string column) { return IngestError(MissingColumn{std::move(column)}); }
IngestError IngestError::wrong_type(std::string col, std::string expected, std::string actual) {
  return IngestError(WrongType{std::move(col), std::move(expected), std::move(actual)});
}
// row is stored and later printed exactly as passed, with no offset added.
IngestError IngestError::empty_yields(std::uint64_t row, std::string channel, std::string sample) {
  return IngestError(EmptyYields{row, std::move(channel), std::move(sample)});
}
// The two counts are neighbours of the same type: expected comes first, then actual, and the
// compiler cannot notice a swap.
IngestError IngestError::inconsistent_bins(std::string channel, std::string sample, std::uint64_t expected,
                                           std::uint64_t actual) {
  return IngestError(InconsistentBins{std::move(channel), std::move(sample), expected, actual});
}

// Tests the alternatives one by one and leaves InconsistentBins for last; a new alternative needs
// its own test before that std::get, which would otherwise throw.
std::string IngestError::to_string() const {
  if (const auto* a = as_ipc()) return "Arrow IPC deserialization failed: " + a->to_string();
  if (const auto* m = as_missing_column()) return "missing required column: " + m->column;
  if (const auto* w = as_wrong_type()) {
    return "column '" + w->col + "' has wrong type: expected " + w->expected + ", got " + w->actual;
  }
  if (const auto* e = as_empty_yields()) {
    return "row " + std::to_string(e->row) + ": yields list is null or empty for channel=" + e->channel +
           ", sample=" + e->sample;
  }
  const auto& b = std::get<InconsistentBins>(payload_);
  // With 4 bins expected in SR and 3 found for ttbar: "inconsistent bin count in channel 'SR':
  // expected 4, got 3 (sample 'ttbar')".
  return "inconsistent bin count in channel '" + b.channel + "': expected " + std::to_string(b.expected) +
         ", got " + std::to_string(b.actual) + " (sample '" + b.sample + "')";
}

// Keeps the same order of tests as to_string(), with the same final std::get for InconsistentBins.
DebugForm IngestError::debug_form() const {
  if (const auto* a = as_ipc()) return wrap("Ipc", a->debug_form());
  if (const auto* m = as_missing_column()) return wrap("MissingColumn", DebugForm::text(m->column));
  if (const auto* w = as_wrong_type()) {
    return DebugForm::record("WrongType", Fields{{"col", DebugForm::text(w->col)},
                                                 {"expected", DebugForm::text(w->expected)},
                                                 {"actual", DebugForm::text(w->actual)}});
  }
  if (const auto* e = as_empty_yields()) {
    return DebugForm::record("EmptyYields", Fields{{"row", DebugForm::number(e->row)},
                                                   {"channel", DebugForm::text(e->channel)},
                                                   {"sample", DebugForm::text(e->sample)}});
  }
  const auto& b = std::get<InconsistentBins>(payload_);
  return DebugForm::record("InconsistentBins", Fields{{"channel", DebugForm::text(b.channel)},
                                                      {"sample", DebugForm::text(b.sample)},
                                                      {"expected", DebugForm::number(b.expected)},
                                                      {"actual", DebugForm::number(b.actual)}});
}

// Only the IPC variant wraps another error; the others describe a fault in the table itself and
// have no cause.
std::optional<std::string> IngestError::cause() const {
  if (const auto* a = as_ipc()) return a->to_string();
  return std::nullopt;
}

std::vector<std::string> IngestError::cause_chain() const {
  if (const auto* a = as_ipc()) return chain_of(*a);
  return {};
}

// ---------------------------------------------------------------- ArrowTableError

ArrowTableError ArrowTableError::parquet(ParquetError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::arrow(ArrowError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::io(IoError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::ingest(IngestError e) { return ArrowTableError(std::move(e)); }
// Not named plainly after its variant like its neighbours, because export is a C++ keyword.
ArrowTableError ArrowTableError::export_error(ExportError e) { return ArrowTableError(std::move(e)); }

namespace {

// Indexed by payload_.index(), so the entries must stand in the order of the variant's
// alternatives. Reordering the alternatives would mislabel errors, and adding one without an entry
// would read past the end.
constexpr const char* kTablePrefixes[] = {"Parquet read/write error: ", "Arrow error: ", "IO error: ",
                                          "Ingest error: ", "Export error: "};
// Bound to the same alternative order as kTablePrefixes; both arrays must be extended together.
constexpr const char* kTableVariants[] = {"Parquet", "Arrow", "Io", "Ingest", "Export"};

}  // namespace

// An ingest error for a missing column yields has index 3, which gives "Ingest error: missing
// required column: yields".
std::string ArrowTableError::to_string() const {
  return kTablePrefixes[payload_.index()] + std::visit([](const auto& e) { return e.to_string(); }, payload_);
}

// Forms nest one level for each wrapper: the inner error builds its own form, which then becomes
// the single element of this variant's tuple.
DebugForm ArrowTableError::debug_form() const {
  return wrap(kTableVariants[payload_.index()], std::visit([](const auto& e) { return e.debug_form(); }, payload_));
}

std::optional<std::string> ArrowTableError::cause() const {
  return std::visit([](const auto& e) { return e.to_string(); }, payload_);
}

// For an export error that holds an Arrow error, the chain starts with "Arrow error: ..." and
// continues with the Arrow error's own text. This object's own to_string() is not part of it.
std::vector<std::string> ArrowTableError::cause_chain() const {
  return std::visit([](const auto& e) { return chain_of(e); }, payload_);
}

}  // namespace qx::core
