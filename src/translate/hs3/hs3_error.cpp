// Texts, debug forms and causes of the HS3 import errors; see hs3_error.hpp.
#include "translate/hs3/hs3_error.hpp"

namespace qx::translate::hs3 {

// ---------------------------------------------------------------- Hs3ResolveError

Hs3ResolveError Hs3ResolveError::analysis_not_found(std::string name) {
  // Each factory pairs a kind with the payload that to_string and debug_form expect for it: one
  // string for most kinds, a struct for BinCountMismatch and DuplicateName. A kind built with the
  // wrong payload would make their std::get<std::string> throw.
  return {Kind::AnalysisNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::likelihood_not_found(std::string name) {
  return {Kind::LikelihoodNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::distribution_not_found(std::string name) {
  return {Kind::DistributionNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::data_not_found(std::string name) { return {Kind::DataNotFound, std::move(name)}; }
Hs3ResolveError Hs3ResolveError::domain_not_found(std::string name) { return {Kind::DomainNotFound, std::move(name)}; }
Hs3ResolveError Hs3ResolveError::param_point_set_not_found(std::string name) {
  return {Kind::ParamPointSetNotFound, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::not_histfactory_dist(std::string name) {
  return {Kind::NotHistFactoryDist, std::move(name)};
}
Hs3ResolveError Hs3ResolveError::bin_count_mismatch(std::string channel, std::uint64_t obs_bins, std::string sample,
                                                    std::uint64_t sample_bins) {
  // The two counts have the same type, so the compiler does not catch a swap: the observed count
  // comes before the sample's, here and in the message.
  return {Kind::BinCountMismatch, BinCountMismatch{std::move(channel), obs_bins, std::move(sample), sample_bins}};
}
Hs3ResolveError Hs3ResolveError::duplicate_name(std::string section, std::string name) {
  return {Kind::DuplicateName, DuplicateName{std::move(section), std::move(name)}};
}
// Here the string is the whole message and not a name; to_string returns it without a prefix.
Hs3ResolveError Hs3ResolveError::refused(std::string message) { return {Kind::Refused, std::move(message)}; }

namespace {

// Only debug_form calls this, after it has dealt with BinCountMismatch and DuplicateName itself.
// Their cases keep the switch complete, and without a default the compiler can warn when a new
// kind is not listed. "?" is left for a value outside the enumeration.
const char* resolve_variant_name(Hs3ResolveError::Kind k) {
  using K = Hs3ResolveError::Kind;
  switch (k) {
    case K::AnalysisNotFound:
      return "AnalysisNotFound";
    case K::LikelihoodNotFound:
      return "LikelihoodNotFound";
    case K::DistributionNotFound:
      return "DistributionNotFound";
    case K::DataNotFound:
      return "DataNotFound";
    case K::DomainNotFound:
      return "DomainNotFound";
    case K::ParamPointSetNotFound:
      return "ParamPointSetNotFound";
    case K::NotHistFactoryDist:
      return "NotHistFactoryDist";
    case K::BinCountMismatch:
      return "BinCountMismatch";
    case K::DuplicateName:
      return "DuplicateName";
    case K::Refused:
      return "Refused";
  }
  return "?";
}

}  // namespace

std::string Hs3ResolveError::to_string() const {
  using K = Kind;
  // The two kinds with a struct payload have to be handled before the std::get below, which throws
  // for them. Channel SR with 3 observed bins and sample bkg with 2 gives "bin count mismatch in
  // channel SR: observed has 3 bins but sample bkg has 2".
  if (const auto* m = as_bin_count_mismatch()) {
    return "bin count mismatch in channel " + m->channel + ": observed has " + std::to_string(m->obs_bins) +
           " bins but sample " + m->sample + " has " + std::to_string(m->sample_bins);
  }
  if (const auto* d = as_duplicate_name()) return "duplicate name in " + d->section + ": " + d->name;
  const std::string& n = std::get<std::string>(payload());
  switch (kind()) {
    case K::AnalysisNotFound:
      return "analysis not found: " + n;
    case K::LikelihoodNotFound:
      return "likelihood not found: " + n;
    case K::DistributionNotFound:
      return "distribution not found: " + n;
    case K::DataNotFound:
      return "data not found: " + n;
    case K::DomainNotFound:
      return "domain not found: " + n;
    case K::ParamPointSetNotFound:
      return "parameter point set not found: " + n;
    case K::NotHistFactoryDist:
      return "distribution " + n + " is not a histfactory_dist";
    // Refused ends here, its text being complete already. A new kind with a string payload would
    // also end here and print its bare name until it gets a case.
    default:
      return n;
  }
}

DebugForm Hs3ResolveError::debug_form() const {
  // Same order as in to_string, for the same reason. Struct payloads become records with named
  // fields, the bin counts as numbers; the other kinds wrap their single string in the variant
  // name.
  if (const auto* m = as_bin_count_mismatch()) {
    return DebugForm::record("BinCountMismatch", DebugForm::Fields{{"channel", DebugForm::text(m->channel)},
                                                                   {"obs_bins", DebugForm::number(m->obs_bins)},
                                                                   {"sample", DebugForm::text(m->sample)},
                                                                   {"sample_bins", DebugForm::number(m->sample_bins)}});
  }
  if (const auto* d = as_duplicate_name()) {
    return DebugForm::record("DuplicateName", DebugForm::Fields{{"section", DebugForm::text(d->section)},
                                                                {"name", DebugForm::text(d->name)}});
  }
  return DebugForm::wrap(resolve_variant_name(kind()), DebugForm::text(std::get<std::string>(payload())));
}

// ---------------------------------------------------------------- Hs3Error

Hs3Error Hs3Error::json(JsonError e) { return Hs3Error(std::move(e)); }
// The three factories call the same constructor name, and the type of the argument picks the
// alternative: a JsonError, an Hs3ResolveError or a plain string.
Hs3Error Hs3Error::resolve(Hs3ResolveError e) { return Hs3Error(std::move(e)); }
Hs3Error Hs3Error::conversion(std::string message) { return Hs3Error(std::move(message)); }

// The prefix tells the stage and the inner error supplies the rest, so a missing analysis named
// fit reads "HS3 resolve error: analysis not found: fit". With the first two alternatives ruled
// out, the payload must be the conversion message.
std::string Hs3Error::to_string() const {
  if (const auto* j = as_json()) return "JSON parse error: " + j->to_string();
  if (const auto* r = as_resolve()) return "HS3 resolve error: " + r->to_string();
  return "conversion error: " + std::get<std::string>(payload());
}

// The forms nest: a missing analysis is its name, wrapped in AnalysisNotFound, wrapped in Resolve.
DebugForm Hs3Error::debug_form() const {
  if (const auto* j = as_json()) return DebugForm::wrap("Json", j->debug_form());
  if (const auto* r = as_resolve()) return DebugForm::wrap("Resolve", r->debug_form());
  return DebugForm::wrap("Conversion", DebugForm::text(std::get<std::string>(payload())));
}

// Gives the inner error's text without the prefix that to_string adds. A conversion error holds
// only its message, with no error beneath it, so it has no cause.
std::optional<std::string> Hs3Error::cause() const {
  if (const auto* j = as_json()) return j->to_string();
  if (const auto* r = as_resolve()) return r->to_string();
  return std::nullopt;
}

// The chain is built from the inner error, not from this one, so the prefixed text of to_string is
// not what it starts with. It is empty for a conversion error, in line with cause() returning
// nothing.
std::vector<std::string> Hs3Error::cause_chain() const {
  if (const auto* j = as_json()) return core::error_chain_texts(*j);
  if (const auto* r = as_resolve()) return core::error_chain_texts(*r);
  return {};
}

}  // namespace qx::translate::hs3
