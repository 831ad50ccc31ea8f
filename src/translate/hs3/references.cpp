// The references of an HS3 document that the binned model depends on beyond
// its channels; see references.hpp.
#include "translate/hs3/references.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"

namespace qx::translate::hs3::detail {

namespace {

// Positions in the paths count from 0, so indexed("samples", 2) gives "samples[2]", the third
// sample.
std::string indexed(std::string_view list, std::size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

std::string distribution_path(std::size_t i) { return indexed("distributions", i); }

// The path and the message become the whole payload of a Refused error, so a caller reads one text
// such as "distributions[1].sigma: constraint term ...".
Hs3ResolveError refused_at(const std::string& path, const std::string& message) {
  return Hs3ResolveError::refused(path + ": " + message);
}

// The text of a member of a distribution of an unknown kind, or "".
std::string member_text(const JsonValue& value, std::string_view key) {
  // A missing member and one that is not text both give "", so a caller cannot tell the two apart
  // from the result.
  const JsonValue* member = value.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// The distribution kinds the reader tells apart.
constexpr std::string_view kDistributionTypes[] = {"histfactory_dist", "gaussian_dist", "poisson_dist",
                                                   "lognormal_dist", "tarvelin_unbinned_dist"};

// Written as the tail of a sentence: unbuilt_distribution appends it after a colon in two of its
// messages. Keep it in step with the kinds that function lets through.
constexpr std::string_view kBuiltKinds =
    "it builds binned channels (histfactory_dist) with their constraint terms (gaussian_dist, and poisson_dist on "
    "shapesys parameters) and its own unbinned channels (tarvelin_unbinned_dist)";

// An unset word is false, and the comparison is exact: "gauss" or "Normal" does not count.
// constraint_terms and unresolved_modifier_constraint both rely on this test, so a word added here
// takes effect in both.
bool is_gaussian_word(const std::optional<std::string>& word) {
  return word && (*word == "Gauss" || *word == "Gaussian");
}

// The names exporters give the global observable of a parameter's
// constraint term when the document names none: "nom_" or "nominal"
// followed by the parameter's name ("nom_alpha_jes", "nominalLumi").
constexpr std::string_view kGlobalObservablePrefixes[] = {"nom_", "nominal"};

// Tries the prefixes in array order, so a value under "nom_" wins over one under "nominal". For
// "alpha_jes" it looks up "nom_alpha_jes", then "nominalalpha_jes". No value is nullopt, which
// leaves the default to the caller.
std::optional<double> nominal_value(const PointValues& values, std::string_view parameter) {
  for (const std::string_view prefix : kGlobalObservablePrefixes) {
    const std::string name = std::string(prefix) + std::string(parameter);
    if (auto it = values.find(name); it != values.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace

// Gives for example "distributions[1].samples[0]"; modifier_path extends it to
// "distributions[1].samples[0].modifiers[2]".
std::string sample_path(std::size_t dist, std::size_t sample) {
  return distribution_path(dist) + "." + indexed("samples", sample);
}

std::string modifier_path(std::size_t dist, std::size_t sample, std::size_t modifier) {
  return sample_path(dist, sample) + "." + indexed("modifiers", modifier);
}

// Collects the names that the later checks accept. parameters holds what modifiers of binned
// channels use, shapesys the subset used by shapesys modifiers, and others the remaining names
// that may take a value or a range. The split matters: constraint_terms refuses a term on a name
// outside parameters and a Gaussian centred at a name inside it.
DocumentNames document_names(const Hs3Workspace& ws) {
  DocumentNames out;
  for (const Hs3Distribution& d : ws.distributions) {
    const auto* hf = d.get_if<Hs3HistFactoryDist>();
    if (hf == nullptr) continue;
    for (const Hs3Axis& axis : hf->axes) out.others.insert(axis.name);
    for (const Hs3Sample& s : hf->samples) {
      for (const Hs3Modifier& m : s.modifiers) {
        std::visit(
            [&](const auto& v) {
              using V = std::decay_t<decltype(v)>;
              // ShapeFactor needs its own branch ahead of the general ones: its parameters and
              // parameter are both optional, and the next branch would call begin() on the
              // optional itself. An alternative with neither member falls through all branches and
              // adds nothing.
              if constexpr (std::is_same_v<V, Hs3Modifier::ShapeFactor>) {
                if (v.parameters) out.parameters.insert(v.parameters->begin(), v.parameters->end());
                if (v.parameter) out.parameters.insert(*v.parameter);
              } else if constexpr (requires { v.parameters; }) {
                out.parameters.insert(v.parameters.begin(), v.parameters.end());
                // The names also stay in parameters; this second set lets constraint_terms accept
                // a poisson_dist on them.
                if constexpr (std::is_same_v<V, Hs3Modifier::ShapeSys>) {
                  out.shapesys.insert(v.parameters.begin(), v.parameters.end());
                }
              } else if constexpr (requires { v.parameter; }) {
                out.parameters.insert(v.parameter);
              }
            },
            m.value);
      }
    }
  }
  for (const Hs3Data& d : ws.data) {
    for (const Hs3Axis& axis : d.axes) out.others.insert(axis.name);
  }
  // A parameter of interest is known even if no modifier uses it, so a point set may give it a
  // value and a domain a range.
  for (const Hs3Analysis& a : ws.analyses) {
    out.others.insert(a.parameters_of_interest.begin(), a.parameters_of_interest.end());
  }
  // Functions are kept as free-form values, so each step is checked: an element that is no object,
  // or whose name is absent or not text, is passed over without an error.
  for (const JsonValue& f : ws.functions) {
    const JsonValue* name = f.is_object() ? f.find("name") : nullptr;
    if (name != nullptr && name->is_string()) out.others.insert(name->as_string());
  }
  for (const Hs3Domain& domain : ws.domains) {
    // Matches the text anywhere in the domain's name, as in "default_global_observables". The axis
    // names of such a domain become known by being listed there, so bad_domains cannot refuse them
    // as unknown, and a point set may give them values.
    if (domain.name.find("global_observables") == std::string::npos) continue;
    for (const Hs3DomainAxis& axis : domain.axes) out.others.insert(axis.name);
  }
  // The centre of a constraint term is a global observable, so it goes into others and not into
  // parameters. A Gaussian mean given as a number has no name to add.
  for (const Hs3Distribution& d : ws.distributions) {
    if (const auto* g = d.get_if<Hs3GaussianDist>()) {
      if (const auto* mean = std::get_if<std::string>(&g->mean)) out.others.insert(*mean);
    } else if (const auto* p = d.get_if<Hs3PoissonDist>()) {
      out.others.insert(p->mean);
    }
  }
  return out;
}

// Returns the refusal of the first distribution that cannot be built, or nullopt. It has to pass
// before constraint_terms runs: that function takes a Gaussian's mean as text and its sigma as a
// number with std::get, which throws when the variant holds the other alternative.
std::optional<Hs3ResolveError> unbuilt_distribution(const Hs3Workspace& ws) {
  for (std::size_t i = 0; i < ws.distributions.size(); ++i) {
    const Hs3Distribution& d = ws.distributions[i];
    const std::string path = distribution_path(i);
    if (const auto* u = d.get_if<Hs3Distribution::Unknown>()) {
      const std::string type = member_text(u->value, "type");
      // A type close to a known kind is treated as a misspelling and answered with the known
      // kinds; any other type is reported as a kind this program does not build.
      if (core::nearest_name(type, kDistributionTypes)) {
        return refused_at(path + ".type", core::unknown_name_message("distribution type", type, kDistributionTypes));
      }
      const std::string name = member_text(u->value, "name");
      // Without a readable name the quoted part is dropped, so the text runs "distribution is of
      // type ..." instead of showing empty quotes.
      return refused_at(path + ".type", "distribution " + (name.empty() ? std::string() : "'" + name + "' ") +
                                            "is of type '" + type +
                                            "', which this program does not build: " + std::string(kBuiltKinds));
    }
    if (const auto* g = d.get_if<Hs3GaussianDist>()) {
      if (const double* mean = std::get_if<double>(&g->mean)) {
        return refused_at(path + ".mean", "gaussian_dist '" + g->name + "' gives its mean as the number " +
                                              core::format_shortest(*mean) +
                                              "; this program builds a gaussian_dist only as a constraint term "
                                              "centred at the global observable its mean names");
      }
      if (const std::string* sigma = std::get_if<std::string>(&g->sigma)) {
        return refused_at(path + ".sigma", "gaussian_dist '" + g->name + "' takes its sigma from '" + *sigma +
                                               "'; this program builds a gaussian_dist only as a constraint term of "
                                               "a fixed width (a number)");
      }
    }
    // Refused wherever it stands in the document, whether or not a likelihood or a modifier refers
    // to it.
    if (const auto* l = d.get_if<Hs3LogNormalDist>()) {
      return refused_at(path + ".type",
                        "lognormal_dist '" + l->name +
                            "' is a constraint term this program does not build: " + std::string(kBuiltKinds));
    }
  }
  return std::nullopt;
}

// Builds the table from parameter to the centre and width of its constraint term in two passes:
// first the terms the document writes as distributions, then the standard term for modifiers that
// give just a word. values supplies the centres; set_name serves the error text alone. The first
// fault ends the work and no partial table is returned.
std::expected<ConstraintTable, Hs3ResolveError> constraint_terms(const Hs3Workspace& ws, const DocumentNames& names,
                                                                 const PointValues& values, std::string_view set_name) {
  ConstraintTable out;
  // Keys and values are views of the strings inside ws, which outlives this map. claim must
  // therefore be given strings of the document, not temporaries.
  std::unordered_map<std::string_view, std::string_view> constrained_by;
  // A constraint term on a name no modifier uses constrains nothing; two on
  // one parameter would keep one of them.
  const auto claim = [&](const std::string& path, const std::string& term,
                         const std::string& x) -> std::optional<Hs3ResolveError> {
    if (!names.parameters.contains(x)) {
      return refused_at(path + ".x", "constraint term '" + term + "' constrains '" + x +
                                         "', which no modifier of the document uses: this program builds a "
                                         "constraint term only on a parameter of its binned channels");
    }
    // emplace leaves an existing entry alone, so on a clash it->second is still the name of the
    // first term, which the message needs. Gaussian and Poisson terms share this map, so one of
    // each on the same parameter is refused too.
    auto [it, fresh] = constrained_by.emplace(x, term);
    if (!fresh) {
      return refused_at(path + ".x", "parameter '" + x + "' has two constraint terms, '" + std::string(it->second) +
                                         "' and '" + term + "'");
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < ws.distributions.size(); ++i) {
    const Hs3Distribution& d = ws.distributions[i];
    const std::string path = distribution_path(i);
    if (const auto* g = d.get_if<Hs3GaussianDist>()) {
      if (auto bad = claim(path, g->name, g->x)) return std::unexpected(std::move(*bad));
      const double sigma = std::get<double>(g->sigma);  // a name is refused by unbuilt_distribution
      // Written as !(sigma > 0.0) because a NaN compares false and is caught as well as 0 and
      // negative widths; isfinite then rules out infinity.
      if (!(sigma > 0.0) || !std::isfinite(sigma)) {
        return std::unexpected(refused_at(path + ".sigma", "constraint term '" + g->name + "' has sigma " +
                                                               core::format_shortest(sigma) +
                                                               "; a width is a finite number above 0"));
      }
      // A numeric mean would throw here; unbuilt_distribution has refused it beforehand.
      const std::string& mean = std::get<std::string>(g->mean);
      if (names.parameters.contains(mean)) {
        return std::unexpected(refused_at(path + ".mean", "constraint term '" + g->name + "' is centred at '" + mean +
                                                              "', a parameter of the model: this program builds a "
                                                              "gaussian_dist only as a constraint term centred at a "
                                                              "global observable"));
      }
      // Centred at the global observable's value: without one the centre is
      // not known (0 for a shift, 1 for a scale factor).
      auto value = values.find(mean);
      if (value == values.end()) {
        const std::string message = "constraint term '" + g->name + "' is centred at the global observable '" + mean +
                                    "', which parameter point set '" + std::string(set_name) + "' gives no value";
        return std::unexpected(refused_at(path + ".mean", message));
      }
      // claim has ruled out a second term on this parameter, so this always inserts. A term on
      // "alpha_jes" centred at "nom_alpha_jes" with value 0.2 and sigma 1 is stored as {0.2, 1.0}.
      out.insert_or_assign(g->x, Hs3ConstraintTerm{value->second, sigma});
    } else if (const auto* p = d.get_if<Hs3PoissonDist>()) {
      if (auto bad = claim(path, p->name, p->x)) return std::unexpected(std::move(*bad));
      // A shapesys modifier builds the Poisson term of its parameters.
      if (!names.shapesys.contains(p->x)) {
        return std::unexpected(refused_at(path + ".x", "poisson_dist '" + p->name + "' constrains '" + p->x +
                                                           "', which is no shapesys parameter: this program builds "
                                                           "Poisson constraint terms only as the auxiliary "
                                                           "measurements of shapesys modifiers"));
      }
      // The pair is fixed and the term's mean is not looked up in values. Width 0 sets these
      // entries apart, since a Gaussian entry has a width above 0.
      out.insert_or_assign(p->x, Hs3ConstraintTerm{1.0, 0.0});
    }
  }
  // A normsys or histosys may give its constraint by kind alone ("constraint":
  // "Gauss") where the document holds no constraint term of its parameter:
  // then it has the standard one, a unit Gaussian centred at its global
  // observable's value (0 where the point set gives none), as the same
  // model written as a pyhf workspace has.
  for (const Hs3Distribution& d : ws.distributions) {
    // This has to be a second loop over the document: a constraint distribution may stand after
    // the channel that uses it, and the test on out is right once every written term is in the
    // table.
    const auto* hf = d.get_if<Hs3HistFactoryDist>();
    if (hf == nullptr) continue;
    for (const Hs3Sample& s : hf->samples) {
      for (const Hs3Modifier& m : s.modifiers) {
        const std::string* parameter = nullptr;
        if (const auto* v = m.get_if<Hs3Modifier::NormSys>(); v != nullptr && is_gaussian_word(v->constraint)) {
          parameter = &v->parameter;
        } else if (const auto* h = m.get_if<Hs3Modifier::HistoSys>(); h != nullptr && is_gaussian_word(h->constraint)) {
          parameter = &h->parameter;
        }
        // A written term wins over the word, so a Gaussian of width 2 is not replaced by the unit
        // one. The same test passes over further modifiers that share a parameter already entered.
        if (parameter == nullptr || out.contains(*parameter)) continue;
        // With "nom_alpha_jes" at 0.5 in the point set, "alpha_jes" gets {0.5, 1.0}; without a
        // value it gets {0.0, 1.0}.
        out.emplace(*parameter, Hs3ConstraintTerm{nominal_value(values, *parameter).value_or(0.0), 1.0});
      }
    }
  }
  return out;
}

namespace {

// Whether a point-set value or a domain axis of `name` names something of the
// document: a parameter, a further name, a global observable of a parameter
// by the exporters' names, or a bin width of the exporter.
bool names_something(const DocumentNames& names, std::string_view name) {
  // Any name starting with "binWidth_" passes, whatever follows the prefix.
  if (name.starts_with("binWidth_") || names.parameters.contains(name) || names.others.contains(name)) return true;
  for (const std::string_view prefix : kGlobalObservablePrefixes) {
    // "nominalLumi" passes when "Lumi" is a parameter. The part after the prefix must match a
    // parameter exactly.
    if (name.starts_with(prefix) && names.parameters.contains(name.substr(prefix.size()))) return true;
  }
  return false;
}

// Completes head, the start of the sentence, and adds a suggestion if a parameter has a similar
// name. Parameters alone are suggested, although names_something accepts other names too.
std::string names_nothing(const DocumentNames& names, std::string head, std::string_view name) {
  std::vector<std::string_view> known(names.parameters.begin(), names.parameters.end());
  // Sorted so that the suggestion does not depend on the iteration order of the set.
  std::sort(known.begin(), known.end());
  head += ", which names no parameter, global observable or observable of the document";
  if (auto near = core::nearest_name(name, known)) head += " (did you mean `" + *near + "`?)";
  return head;
}

// The views point into the list's own strings, so the list must outlive the set and stay
// unchanged. Repeated names collapse into one.
template <class T>
std::unordered_set<std::string_view> names_of(const std::vector<T>& list) {
  std::unordered_set<std::string_view> out;
  for (const T& entry : list) out.insert(entry.name);
  return out;
}

// A lognormal counts as a constraint term here although unbuilt_distribution refuses it: the
// question is what the distribution is, not whether it can be built.
bool is_constraint_term(const Hs3Distribution& d) {
  return d.get_if<Hs3GaussianDist>() != nullptr || d.get_if<Hs3PoissonDist>() != nullptr ||
         d.get_if<Hs3LogNormalDist>() != nullptr;
}

}  // namespace

// Checks the analyses first and then the likelihoods, and returns the first reference that does
// not resolve. distributions maps a name to its distribution, which is needed here for its kind
// and not just for its existence.
std::optional<Hs3ResolveError> dangling_reference(const Hs3Workspace& ws, const DistributionTable& distributions) {
  const auto domains = names_of(ws.domains);
  const auto point_sets = names_of(ws.parameter_points);
  const auto data = names_of(ws.data);
  for (std::size_t i = 0; i < ws.analyses.size(); ++i) {
    const Hs3Analysis& a = ws.analyses[i];
    const std::string path = indexed("analyses", i);
    for (std::size_t j = 0; j < a.domains.size(); ++j) {
      if (domains.contains(a.domains[j])) continue;
      // The payload is the missing name followed by its place, as in "sr (analyses[0].domains[1],
      // listed by analysis 'fit')". name() on the error therefore returns this whole text, not the
      // bare name.
      return Hs3ResolveError::domain_not_found(a.domains[j] + " (" + path + "." + indexed("domains", j) +
                                               ", listed by analysis '" + a.name + "')");
    }
    if (a.init && !point_sets.contains(*a.init)) {
      return Hs3ResolveError::param_point_set_not_found(*a.init + " (" + path + ".init, the start of analysis '" +
                                                        a.name + "')");
    }
  }
  for (std::size_t i = 0; i < ws.likelihoods.size(); ++i) {
    const Hs3Likelihood& lh = ws.likelihoods[i];
    const std::string path = indexed("likelihoods", i);
    // Ends with the bracket that the messages below open before the path.
    const std::string of = ", in likelihood '" + lh.name + "')";
    for (std::size_t j = 0; j < lh.distributions.size(); ++j) {
      auto it = distributions.find(lh.distributions[j]);
      if (it == distributions.end()) {
        return Hs3ResolveError::distribution_not_found(lh.distributions[j] + " (" + path + "." +
                                                       indexed("distributions", j) + of);
      }
      // Only a binned channel reads the data set beside it.
      if (j >= lh.data.size() || it->second->get_if<Hs3HistFactoryDist>() == nullptr) continue;
      if (data.contains(lh.data[j])) continue;
      return Hs3ResolveError::data_not_found(lh.data[j] + " (" + path + "." + indexed("data", j) + of);
    }
    if (!lh.aux_distributions) continue;
    for (std::size_t j = 0; j < lh.aux_distributions->size(); ++j) {
      const std::string& name = (*lh.aux_distributions)[j];
      auto it = distributions.find(name);
      const std::string at = path + "." + indexed("aux_distributions", j);
      // Both faults of this list are Refused errors with a path, unlike an unknown name in the
      // main list, which gives DistributionNotFound.
      if (it == distributions.end()) {
        return refused_at(
            at, "likelihood '" + lh.name + "' lists the constraint term '" + name + "', which no distribution bears");
      }
      if (!is_constraint_term(*it->second)) {
        return refused_at(at, "likelihood '" + lh.name + "' lists '" + name +
                                  "' among its constraint terms, a distribution that is no constraint term");
      }
    }
  }
  return std::nullopt;
}

// Checks every point set, not just the one a fit starts from. Within a set each entry must first
// name something known and then be the first of its name.
std::optional<Hs3ResolveError> bad_point_sets(const Hs3Workspace& ws, const DocumentNames& names) {
  for (std::size_t i = 0; i < ws.parameter_points.size(); ++i) {
    const Hs3ParameterPointSet& set = ws.parameter_points[i];
    // Made anew for each set, so two sets may give the same name different values; a repeat counts
    // as a fault within one set.
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t j = 0; j < set.parameters.size(); ++j) {
      const std::string& name = set.parameters[j].name;
      const std::string at = indexed("parameter_points", i) + "." + indexed("parameters", j) + ".name";
      if (!names_something(names, name)) {
        return refused_at(
            at, names_nothing(names, "parameter point set '" + set.name + "' gives a value to '" + name + "'", name));
      }
      // The map keeps the index of the first entry. If "mu" stands at 0 and 3 of the first set,
      // the error is placed at parameter_points[0].parameters[3].name and says "first at
      // parameters[0]".
      auto [it, fresh] = seen.emplace(name, j);
      if (fresh) continue;
      return refused_at(at, "parameter point set '" + set.name + "' gives '" + name + "' a second value (first at " +
                                indexed("parameters", it->second) + "); each name takes one value");
    }
  }
  return std::nullopt;
}

// Follows the pattern of bad_point_sets, with the domain's type checked before its axes. The same
// parameter may have a range in several domains, but one range within each.
std::optional<Hs3ResolveError> bad_domains(const Hs3Workspace& ws, const DocumentNames& names) {
  constexpr std::string_view kDomainTypes[] = {"product_domain"};
  for (std::size_t i = 0; i < ws.domains.size(); ++i) {
    const Hs3Domain& domain = ws.domains[i];
    const std::string path = indexed("domains", i);
    if (auto bad = core::unknown_name_among("domain type", domain.type, kDomainTypes)) {
      return refused_at(path + ".type", "domain '" + domain.name + "': " + *bad);
    }
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t j = 0; j < domain.axes.size(); ++j) {
      const std::string& name = domain.axes[j].name;
      const std::string at = path + "." + indexed("axes", j) + ".name";
      if (!names_something(names, name)) {
        return refused_at(at,
                          names_nothing(names, "domain '" + domain.name + "' gives a range to '" + name + "'", name));
      }
      auto [it, fresh] = seen.emplace(name, j);
      if (fresh) continue;
      return refused_at(at, "domain '" + domain.name + "' gives '" + name + "' a second range (first at " +
                                indexed("axes", it->second) + "); each name takes one range");
    }
  }
  return std::nullopt;
}

// Checks that each normsys, histosys and lumi modifier of one channel has a constraint term, or a
// parameter for which free returns true. dist_index must be in range and point at a
// histfactory_dist, or std::get throws. constraints is the finished table of constraint_terms, so
// terms given by word are already in it.
std::optional<Hs3ResolveError> unresolved_modifier_constraint(const Hs3Workspace& ws, std::size_t dist_index,
                                                              const DistributionTable& distributions,
                                                              const ConstraintTable& constraints,
                                                              const std::function<bool(std::string_view)>& free) {
  const auto& hf = std::get<Hs3HistFactoryDist>(ws.distributions[dist_index].value);
  for (std::size_t s = 0; s < hf.samples.size(); ++s) {
    const Hs3Sample& sample = hf.samples[s];
    for (std::size_t m = 0; m < sample.modifiers.size(); ++m) {
      const Hs3Modifier& mod = sample.modifiers[m];
      std::string_view type, name, parameter;
      // Pointers to the optionals keep two cases apart: a null kind means the modifier type has no
      // such field (lumi), while an empty optional means the document left it out.
      const std::optional<std::string>* constraint_name = nullptr;
      const std::optional<std::string>* kind = nullptr;
      if (const auto* v = mod.get_if<Hs3Modifier::NormSys>()) {
        type = "normsys", name = v->name, parameter = v->parameter, constraint_name = &v->constraint_name;
        kind = &v->constraint;
      } else if (const auto* h = mod.get_if<Hs3Modifier::HistoSys>()) {
        type = "histosys", name = h->name, parameter = h->parameter, constraint_name = &h->constraint_name;
        kind = &h->constraint;
      } else if (const auto* l = mod.get_if<Hs3Modifier::Lumi>()) {
        type = "lumi", name = l->name, parameter = l->parameter, constraint_name = &l->constraint_name;
      } else {
        // The remaining modifier types are not asked for a constraint term here.
        continue;
      }
      const std::string path = modifier_path(dist_index, s, m);
      const std::string what =
          std::string(type) + " '" + std::string(name) + "' (channel '" + hf.name + "', sample '" + sample.name + "')";
      // A name that is given must be right even if the parameter is free or has a term from
      // elsewhere, so it is checked before the table is consulted.
      if (*constraint_name) {
        const std::string& term = **constraint_name;
        auto it = distributions.find(term);
        if (it == distributions.end()) {
          return refused_at(path + ".constraint_name",
                            what + " names the constraint term '" + term + "', which no distribution bears");
        }
        const std::string* x = nullptr;
        if (const auto* g = it->second->get_if<Hs3GaussianDist>()) {
          x = &g->x;
        } else if (const auto* p = it->second->get_if<Hs3PoissonDist>()) {
          x = &p->x;
        }
        // Neither a Gaussian nor a Poisson: a channel, for example, bears a name but constrains no
        // parameter.
        if (x == nullptr) {
          return refused_at(path + ".constraint_name",
                            what + " names '" + term + "', a distribution that is no constraint term");
        }
        // A valid term on another parameter would leave this one unconstrained, so the term's x
        // must equal the modifier's parameter.
        if (*x != parameter) {
          return refused_at(path + ".constraint_name", what + " names the constraint term '" + term +
                                                           "', which constrains '" + *x + "', not its parameter '" +
                                                           std::string(parameter) + "'");
        }
      }
      if (constraints.contains(parameter) || free(parameter)) continue;
      // A kind of another word is refused, naming the word, where the
      // modifier is resolved.
      if (kind != nullptr && *kind && !is_gaussian_word(*kind)) continue;
      // A lumi modifier has no constraint word, so its message does not offer that way out.
      const std::string_view ways = type == "lumi" ? "name one (constraint_name)"
                                                   : "name one (constraint_name), give its kind (\"constraint\": "
                                                     "\"Gauss\")";
      return refused_at(path, what + " has no constraint term for its parameter '" + std::string(parameter) + "': " +
                                  std::string(ways) + " or hold the parameter constant in the parameter point set");
    }
  }
  return std::nullopt;
}

}  // namespace qx::translate::hs3::detail
