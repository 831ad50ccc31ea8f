// Internal to the HS3 resolution: the references of a document that the
// binned model depends on beyond its channels, each resolved or refused with
// its path in the document ("distributions[2].type"):
//   - every distribution is of a kind the program builds, in a form it
//     builds (a constraint term of a fixed width, centred at a global
//     observable);
//   - every constraint term constrains a parameter of the document, with a
//     width above 0, once; its centre is the value the chosen parameter
//     point set gives its global observable;
//   - every name an analysis or a likelihood gives is defined by the
//     document (domains, point sets, distributions, data sets, constraint
//     terms);
//   - every domain is a product domain, and every value of a point set and
//     every axis of a domain names something of the document, once;
//   - every normsys, histosys and lumi modifier has its constraint term: the
//     one it names resolves and constrains its parameter, and one that names
//     none has one by its kind or by a constraint distribution, unless its
//     parameter is held constant.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "translate/hs3/document.hpp"
#include "translate/hs3/hs3_error.hpp"
#include "translate/hs3/resolve.hpp"

namespace qx::translate::hs3::detail {

using ConstraintTable = std::map<std::string, Hs3ConstraintTerm, std::less<>>;
using DistributionTable = std::unordered_map<std::string_view, const Hs3Distribution*>;
// The values of the chosen parameter point set, by name (the last value of a
// name wins).
using PointValues = std::unordered_map<std::string_view, double>;

// The names a document defines. `parameters`: those a modifier of any binned
// channel uses; `shapesys`: those of shapesys modifiers among them;
// `others`: the further names a parameter point may give a value (the
// parameters of interest of every analysis, observables, functions, the axes
// of global-observable domains, the global observables constraint terms are
// centred at).
struct DocumentNames {
  std::unordered_set<std::string_view> parameters;
  std::unordered_set<std::string_view> shapesys;
  std::unordered_set<std::string_view> others;
};
DocumentNames document_names(const Hs3Workspace& ws);

// The first distribution of a kind or form the program does not build.
std::optional<Hs3ResolveError> unbuilt_distribution(const Hs3Workspace& ws);

// The constraint terms of the document's distributions keyed by the
// parameter they constrain, each centred at the value `values` give the
// global observable its mean names (a term whose global observable has no
// value in the set named `set_name` is refused), then the unit Gaussians of the normsys and histosys
// modifiers that give their constraint by kind alone, centred at the value of
// nom_<parameter> (0 where `values` give none).
std::expected<ConstraintTable, Hs3ResolveError> constraint_terms(const Hs3Workspace& ws, const DocumentNames& names,
                                                                 const PointValues& values, std::string_view set_name);

// The first name an analysis (its domains and the point set it starts
// from) or a likelihood (its distributions, the data sets of its binned
// channels, its constraint terms) gives that the document does not define.
std::optional<Hs3ResolveError> dangling_reference(const Hs3Workspace& ws, const DistributionTable& distributions);

// The first value of a point set, or axis of a domain, that names nothing of
// the document or a name its set or domain has named before; the first
// domain of a type other than "product_domain".
std::optional<Hs3ResolveError> bad_point_sets(const Hs3Workspace& ws, const DocumentNames& names);
std::optional<Hs3ResolveError> bad_domains(const Hs3Workspace& ws, const DocumentNames& names);

// The first normsys, histosys or lumi modifier of the channel at
// `dist_index` in the document whose constraint term does not resolve.
// `free` tells the parameters that need no constraint term: the parameters
// of interest and those the point set holds constant.
std::optional<Hs3ResolveError> unresolved_modifier_constraint(const Hs3Workspace& ws, std::size_t dist_index,
                                                              const DistributionTable& distributions,
                                                              const ConstraintTable& constraints,
                                                              const std::function<bool(std::string_view)>& free);

// "distributions[2].samples[0].modifiers[1]", "distributions[2].samples[0]".
std::string modifier_path(std::size_t dist, std::size_t sample, std::size_t modifier);
std::string sample_path(std::size_t dist, std::size_t sample);

}  // namespace qx::translate::hs3::detail
