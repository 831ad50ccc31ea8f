// resolve_hs3_analysis: name tables, constraint terms, the chosen analysis
// and point set, bounds and global observables, then the channels with their
// samples and simplified modifiers.
#include "translate/hs3/resolve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/overloaded.hpp"
#include "translate/hs3/references.hpp"

namespace qx::translate::hs3 {

namespace {

constexpr std::string_view kLogTarget = "qx_translate::hs3";

// Name -> last entry of that name, over one list of the document.
template <class T>
using NameTable = std::unordered_map<std::string_view, const T*>;

// Names are how the document's entries refer to each other: of two entries
// of one name, one would be used and the other ignored without a word.
template <class T>
std::expected<NameTable<T>, Hs3ResolveError> table_of(const std::vector<T>& list, std::string_view section) {
  NameTable<T> table;
  table.reserve(list.size());
  for (const T& entry : list) {
    if (!table.emplace(std::string_view(entry.name), &entry).second) {
      return std::unexpected(Hs3ResolveError::duplicate_name(std::string(section), entry.name));
    }
  }
  return table;
}

template <class T>
const T* lookup(const NameTable<T>& table, std::string_view name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// The name a distribution is known by; an unknown kind only when its object
// carries a text "name".
const std::string* distribution_name(const Hs3Distribution& d) {
  if (const auto* u = d.get_if<Hs3Distribution::Unknown>()) {
    const JsonValue* name = u->value.find("name");
    if (name == nullptr || !name->is_string()) return nullptr;
    return &name->as_string();
  }
  return std::visit(
      [](const auto& v) -> const std::string* {
        if constexpr (requires { v.name; }) {
          return &v.name;
        } else {
          return nullptr;
        }
      },
      d.value);
}

bool is_asimov_data(std::string_view name) { return name.starts_with("asimovData"); }

// The refusal of an analysis whose likelihood the document does not define.
Hs3ResolveError missing_likelihood(const Hs3Analysis& a) {
  return Hs3ResolveError::likelihood_not_found(a.likelihood + " (the likelihood of analysis '" + a.name + "')");
}

// Without a name: exported documents list an analysis of their Asimov data
// first, so the first analysis whose likelihood fits only real data sets is
// taken, and the first analysis when there is none such. The choice looks at
// every analysis, so one whose likelihood is not defined is refused: passed
// over, it would leave the fit to another analysis's data.
std::expected<const Hs3Analysis*, Hs3ResolveError> default_analysis(const Hs3Workspace& ws,
                                                                   const NameTable<Hs3Likelihood>& likelihoods) {
  for (const Hs3Analysis& a : ws.analyses) {
    if (lookup(likelihoods, a.likelihood) == nullptr) return std::unexpected(missing_likelihood(a));
  }
  for (const Hs3Analysis& a : ws.analyses) {
    const Hs3Likelihood* lh = lookup(likelihoods, a.likelihood);
    bool asimov = false;
    for (const std::string& d : lh->data) asimov = asimov || is_asimov_data(d);
    if (!asimov) return &a;
  }
  return &ws.analyses.front();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
  }
  return out;
}

bool all_zero(const std::vector<double>& vals) {
  for (const double v : vals) {
    if (!(v == 0.0)) return false;  // NaN counts as non-zero
  }
  return true;
}

void warn_dropped_shapesys() {
  std::string line(kZeroShapeSysWarning);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A copy of `v`, or `v` itself when the document is being consumed. The
// consuming entry point holds the only (non-const) document, and a moved
// list is never read again: only distributions used once are consumed.
template <class T>
T pass(const T& v, bool consume) {
  if (consume) return std::move(const_cast<T&>(v));
  return v;
}

// The text of a member of an unrecognised modifier, or "?".
std::string member_text(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("?");
}

// The modifier types the binned model builds, as the reader tells them apart.
constexpr std::string_view kHs3ModifierTypes = "normfactor, normsys, histosys, shapesys, shapefactor, staterror, lumi";

using ResolvedModifier = std::expected<std::optional<Hs3ResolvedModifier::Variant>, Hs3ResolveError>;

// The constraint kinds a modifier's "constraint" (or "constraint_type") may
// name, and the kind each word stands for.
enum class ConstraintKind { Gaussian, Poisson, None };
struct ConstraintWord {
  std::string_view word;
  ConstraintKind kind;
};
constexpr ConstraintWord kConstraintWords[] = {
    {"Gauss", ConstraintKind::Gaussian},
    {"Gaussian", ConstraintKind::Gaussian},
    {"Poisson", ConstraintKind::Poisson},
    {"Const", ConstraintKind::None},
};

std::string_view constraint_kind_text(ConstraintKind kind) {
  switch (kind) {
    case ConstraintKind::Gaussian:
      return "a Gaussian";
    case ConstraintKind::Poisson:
      return "a Poisson";
    case ConstraintKind::None:
      return "no";
  }
  return "?";
}

// Where a modifier sits, for the messages: its channel and sample, and its
// position in the document.
struct ModifierPlace {
  const std::string& channel;
  const std::string& sample;
  std::size_t n_bins;
  std::size_t dist_index = 0;
  std::size_t sample_index = 0;
  std::size_t modifier_index = 0;
  bool has_errors = false;  // the sample gives its errors
};

std::string place_text(const ModifierPlace& at, std::string_view modifier, std::string_view type) {
  return "channel '" + at.channel + "', sample '" + at.sample + "', modifier '" + std::string(modifier) + "' (" +
         std::string(type) + ")";
}

// "1 bin", "2 bins".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}
std::string entries_text(std::size_t n) { return counted(n, "entry", "entries"); }
std::string bins_text(std::size_t n) { return counted(n, "bin", "bins"); }

// The constraint kind the word under `key` of a modifier asks for, none
// when it gives none. An unknown word is refused, and so is a kind the
// program does not build for the modifier (`builds`, the first of them the
// one it builds without a word): fitted with another constraint, the
// modifier would describe another likelihood than the one written.
std::expected<std::optional<ConstraintKind>, Hs3ResolveError> constraint_word(
    const ModifierPlace& at, std::string_view modifier, std::string_view type, std::string_view key,
    const std::optional<std::string>& word, std::initializer_list<ConstraintKind> builds) {
  if (!word) return std::optional<ConstraintKind>();
  const std::string head = detail::modifier_path(at.dist_index, at.sample_index, at.modifier_index) + "." +
                           std::string(key) + ": " + place_text(at, modifier, type) + ": ";
  for (const ConstraintWord& known : kConstraintWords) {
    if (known.word != *word) continue;
    if (std::find(builds.begin(), builds.end(), known.kind) != builds.end()) {
      return std::optional<ConstraintKind>(known.kind);
    }
    std::string built;
    for (const ConstraintKind kind : builds) {
      for (const ConstraintWord& w : kConstraintWords) {
        if (w.kind != kind) continue;
        built += std::string(built.empty() ? "" : ", ") + "\"" + std::string(w.word) + "\"";
        break;
      }
    }
    std::string message = head + "'" + *word + "' asks for " + std::string(constraint_kind_text(known.kind)) +
                          " constraint, which this program does not build for a " + std::string(type) + " (it builds " +
                          built + ")";
    if (known.kind == ConstraintKind::None && type != "shapesys" && type != "staterror") {
      message += "; to leave the parameter unconstrained, hold it constant in the parameter point set";
    }
    return std::unexpected(Hs3ResolveError::refused(std::move(message)));
  }
  std::vector<std::string_view> words;
  for (const ConstraintWord& known : kConstraintWords) words.push_back(known.word);
  return std::unexpected(Hs3ResolveError::refused(head + core::unknown_name_message("constraint type", *word, words)));
}

// A per-bin list of a modifier must hold one entry per bin of its channel:
// a short list would leave the last bins without the modifier, a long one
// describes another binning.
std::optional<Hs3ResolveError> per_bin_length(const ModifierPlace& at, std::string_view modifier,
                                              std::string_view type, std::string_view list, std::size_t length) {
  if (length == at.n_bins) return std::nullopt;
  return Hs3ResolveError::refused(place_text(at, modifier, type) + ": " + std::string(list) + " has " +
                                  entries_text(length) + " but the channel has " + bins_text(at.n_bins));
}

// The interpolation codes a normsys or histosys may name: the exporters'
// code numbers (those of the HistFactory interpolations of NormSys factors
// and HistoSys templates) or the codes' names.
template <class Code>
struct InterpolationCode {
  std::uint64_t number;
  std::string_view name;
  Code code;
};
constexpr InterpolationCode<model::NormSysInterp> kNormSysCodes[] = {
    {1, "code1", model::NormSysInterp::Code1},
    {4, "code4", model::NormSysInterp::Code4},
};
constexpr InterpolationCode<model::HistoSysInterp> kHistoSysCodes[] = {
    {0, "code0", model::HistoSysInterp::Code0},
    {2, "code2", model::HistoSysInterp::Code2},
    {4, "code4p", model::HistoSysInterp::Code4p},
};

// The code `value` names, none when it is absent; a code the model does not
// build, or a value that names no code, is refused: the modifier would be
// interpolated otherwise than its document says.
template <class Code, std::size_t N>
std::expected<std::optional<Code>, Hs3ResolveError> interpolation_code(const std::optional<JsonValue>& value,
                                                                       const InterpolationCode<Code> (&codes)[N],
                                                                       const ModifierPlace& at,
                                                                       std::string_view modifier,
                                                                       std::string_view type) {
  if (!value || value->is_null()) return std::optional<Code>();
  for (const auto& c : codes) {
    if (value->is_number() && value->as_f64() == static_cast<double>(c.number)) return std::optional<Code>(c.code);
    if (value->is_string() && value->as_string() == c.name) return std::optional<Code>(c.code);
  }
  std::string given;
  if (value->is_string()) {
    given = "'" + value->as_string() + "'";
  } else if (value->is_number()) {
    given = core::format_shortest(value->as_f64());
  } else {
    given = "a value that is neither a code number nor a code name";
  }
  std::string numbers, names;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view sep = i == 0 ? "" : (i + 1 == N ? " and " : ", ");
    numbers += std::string(sep) + std::to_string(codes[i].number);
    names += std::string(sep) + "\"" + std::string(codes[i].name) + "\"";
  }
  return std::unexpected(
      Hs3ResolveError::refused(detail::modifier_path(at.dist_index, at.sample_index, at.modifier_index) +
                               ".interpolation: " + place_text(at, modifier, type) + " names the interpolation " +
                               given + ", which this program does not build for a " + std::string(type) +
                               "; it builds the codes " + numbers + " (or " + names + ")"));
}

// The resolved form of `m`, none for a dropped modifier, or the refusal of a
// type the model has no kind for: left out, the fit would describe another
// likelihood than the document's. Every kind has its overload: a new kind
// does not build until it is resolved here.
ResolvedModifier resolve_modifier(const Hs3Modifier& m, const ModifierPlace& at, bool consume) {
  using R = Hs3ResolvedModifier;
  using M = Hs3Modifier;
  using Out = ResolvedModifier;
  const auto refuse = [](Hs3ResolveError e) -> Out { return std::unexpected(std::move(e)); };
  return std::visit(
      core::Overloaded{
          [&](const M::NormFactor& v) -> Out { return R::NormFactor{pass(v.parameter, consume)}; },
          [&](const M::NormSys& v) -> Out {
            if (auto k = constraint_word(at, v.name, "normsys", "constraint", v.constraint, {ConstraintKind::Gaussian});
                !k) {
              return refuse(std::move(k.error()));
            }
            auto code = interpolation_code(v.interpolation, kNormSysCodes, at, v.name, "normsys");
            if (!code) return refuse(std::move(code.error()));
            return R::NormSys{pass(v.parameter, consume), v.data.hi, v.data.lo, *code};
          },
          [&](const M::HistoSys& v) -> Out {
            if (auto k =
                    constraint_word(at, v.name, "histosys", "constraint", v.constraint, {ConstraintKind::Gaussian});
                !k) {
              return refuse(std::move(k.error()));
            }
            if (auto e = per_bin_length(at, v.name, "histosys", "data.hi.contents", v.data.hi.contents.size())) {
              return refuse(std::move(*e));
            }
            if (auto e = per_bin_length(at, v.name, "histosys", "data.lo.contents", v.data.lo.contents.size())) {
              return refuse(std::move(*e));
            }
            auto code = interpolation_code(v.interpolation, kHistoSysCodes, at, v.name, "histosys");
            if (!code) return refuse(std::move(code.error()));
            return R::HistoSys{pass(v.parameter, consume), pass(v.data.hi.contents, consume),
                               pass(v.data.lo.contents, consume), *code};
          },
          [&](const M::StatError& v) -> Out {
            // The kind ROOT builds: a Gaussian or a Poisson term per bin.
            std::optional<ConstraintKind> kind;
            for (const auto& [key, word] : {std::pair{"constraint_type", std::optional(v.constraint_type)},
                                            std::pair{"constraint", v.constraint}}) {
              auto k = constraint_word(at, v.name, "staterror", key, word,
                                       {ConstraintKind::Gaussian, ConstraintKind::Poisson});
              if (!k) return refuse(std::move(k.error()));
              if (*k && kind && **k != *kind) {
                return refuse(
                    Hs3ResolveError::refused(detail::modifier_path(at.dist_index, at.sample_index, at.modifier_index) +
                                             ": " + place_text(at, v.name, "staterror") +
                                             ": constraint_type and constraint ask for different "
                                             "constraints"));
              }
              if (*k) kind = *k;
            }
            if (auto e = per_bin_length(at, v.name, "staterror", "parameters", v.parameters.size())) {
              return refuse(std::move(*e));
            }
            // Its widths are the samples' errors: without them it would
            // constrain nothing.
            if (!at.has_errors) {
              return refuse(Hs3ResolveError::refused(detail::sample_path(at.dist_index, at.sample_index) +
                                                     ".data.errors: " + place_text(at, v.name, "staterror") +
                                                     " takes its widths from the sample's errors, which the "
                                                     "sample does not give"));
            }
            return R::StatError{pass(v.parameters, consume), kind == ConstraintKind::Poisson};
          },
          [&](const M::ShapeSys& v) -> Out {
            for (const auto& [key, word] :
                 {std::pair{"constraint_type", v.constraint_type}, std::pair{"constraint", v.constraint}}) {
              if (auto k = constraint_word(at, v.name, "shapesys", key, word, {ConstraintKind::Poisson}); !k) {
                return refuse(std::move(k.error()));
              }
            }
            // An uncertainty is a size: a negative or non-finite one has no
            // Poisson term.
            if (v.data) {
              for (std::size_t b = 0; b < v.data->vals.size(); ++b) {
                const double u = v.data->vals[b];
                if (u >= 0.0 && std::isfinite(u)) continue;
                return refuse(Hs3ResolveError::refused(
                    detail::modifier_path(at.dist_index, at.sample_index, at.modifier_index) + ".data.vals[" +
                    std::to_string(b) + "]: " + place_text(at, v.name, "shapesys") + ": uncertainty " +
                    core::format_shortest(u) + " is not a finite number >= 0"));
              }
            }
            if (!v.data || all_zero(v.data->vals)) {
              warn_dropped_shapesys();
              return std::nullopt;
            }
            if (auto e = per_bin_length(at, v.name, "shapesys", "parameters", v.parameters.size())) {
              return refuse(std::move(*e));
            }
            if (auto e = per_bin_length(at, v.name, "shapesys", "data.vals", v.data->vals.size())) {
              return refuse(std::move(*e));
            }
            return R::ShapeSys{pass(v.parameters, consume), pass(v.data->vals, consume)};
          },
          [&](const M::ShapeFactor& v) -> Out {
            std::vector<std::string> params;
            if (v.parameters) {
              params = pass(*v.parameters, consume);
            } else if (v.parameter) {
              params.push_back(pass(*v.parameter, consume));
            }
            if (auto e = per_bin_length(at, v.name, "shapefactor", "parameters", params.size())) {
              return refuse(std::move(*e));
            }
            return R::ShapeFactor{std::move(params)};
          },
          [&](const M::Lumi& v) -> Out { return R::Lumi{pass(v.parameter, consume)}; },
          [&](const M::Unknown& v) -> Out {
            return std::unexpected(Hs3ResolveError::refused(
                "channel '" + at.channel + "', sample '" + at.sample + "', modifier '" + member_text(v.value, "name") +
                "': unknown modifier type '" + member_text(v.value, "type") + "'; the known types are " +
                std::string(kHs3ModifierTypes)));
          },
      },
      m.value);
}

// Observed counts are Poisson counts: a negative or non-finite one has no
// likelihood.
std::optional<Hs3ResolveError> bad_observed_count(const std::string& channel, const std::vector<double>& counts) {
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] >= 0.0 && std::isfinite(counts[k])) continue;
    return Hs3ResolveError::refused("channel '" + channel + "' bin " + std::to_string(k) + ": observed count " +
                                    core::format_shortest(counts[k]) + " is not a finite number >= 0");
  }
  return std::nullopt;
}

// The bins the axes describe: the product of each axis's count (its nbins,
// or one less than its edges); none when an axis carries neither. An axis
// whose nbins and edges disagree is refused.
std::expected<std::optional<std::uint64_t>, std::string> axes_bins(const std::vector<Hs3Axis>& axes) {
  if (axes.empty()) return std::optional<std::uint64_t>();
  std::uint64_t total = 1;
  for (const Hs3Axis& axis : axes) {
    std::optional<std::uint64_t> count = axis.nbins;
    if (axis.edges) {
      const std::uint64_t from_edges = axis.edges->empty() ? 0 : axis.edges->size() - 1;
      if (count && *count != from_edges) {
        return std::unexpected("axis '" + axis.name + "' has nbins " + std::to_string(*count) + " but " +
                               std::to_string(axis.edges->size()) + " edges");
      }
      count = from_edges;
    }
    if (!count) return std::optional<std::uint64_t>();
    // Past 2^64 bins no contents match: saturate.
    if (__builtin_mul_overflow(total, *count, &total)) total = UINT64_MAX;
  }
  return std::optional<std::uint64_t>(total);
}

std::string axes_text(const std::vector<Hs3Axis>& axes) {
  std::string out;
  for (const Hs3Axis& axis : axes) {
    if (!out.empty()) out += ", ";
    out += "'" + axis.name + "'";
  }
  return out;
}

// The binning the axes of `owner` describe must be the one its contents
// hold.
std::optional<Hs3ResolveError> bad_axes(const std::string& owner, const std::vector<Hs3Axis>& axes,
                                        std::size_t n_bins) {
  auto bins = axes_bins(axes);
  if (!bins) return Hs3ResolveError::refused(owner + ": " + bins.error());
  if (!*bins || **bins == n_bins) return std::nullopt;
  return Hs3ResolveError::refused(owner + ": the " + (axes.size() == 1 ? "axis " : "axes ") + axes_text(axes) +
                                  (axes.size() == 1 ? " describes " : " describe ") + bins_text(**bins) +
                                  " but the contents hold " + std::to_string(n_bins));
}

// The bin edges an axis describes: its edges, or those of its regular
// binning; none when it carries neither.
std::optional<std::vector<double>> axis_edges(const Hs3Axis& axis) {
  if (axis.edges) return *axis.edges;
  if (!axis.nbins || !axis.min || !axis.max) return std::nullopt;
  std::vector<double> edges(*axis.nbins + 1);
  for (std::uint64_t i = 0; i <= *axis.nbins; ++i) {
    edges[i] = *axis.min + (*axis.max - *axis.min) * static_cast<double>(i) / static_cast<double>(*axis.nbins);
  }
  return edges;
}

std::string binning_text(const Hs3Axis& axis) {
  std::string out = "'" + axis.name + "'";
  if (axis.edges) {
    out += " edges [";
    for (std::size_t i = 0; i < axis.edges->size(); ++i) {
      out += (i ? ", " : "") + core::format_shortest((*axis.edges)[i]);
    }
    return out + "]";
  }
  if (axis.nbins && axis.min && axis.max) {
    out += " " + bins_text(*axis.nbins) + " from " + core::format_shortest(*axis.min) + " to " +
           core::format_shortest(*axis.max);
  }
  return out;
}

// Whether two axes name the same observable and, where both describe a
// binning, the same bins: edges equal to a part in 1e9 of the axis's range
// (an edge list and the regular binning it spells out agree).
bool same_axis(const Hs3Axis& a, const Hs3Axis& b) {
  if (a.name != b.name) return false;
  const auto ea = axis_edges(a);
  const auto eb = axis_edges(b);
  if (!ea || !eb) return true;
  if (ea->size() != eb->size()) return false;
  if (ea->empty()) return true;
  const double range = std::max(std::fabs(ea->back() - ea->front()), std::fabs(eb->back() - eb->front()));
  for (std::size_t i = 0; i < ea->size(); ++i) {
    const double d = std::fabs((*ea)[i] - (*eb)[i]);
    if (!(d <= 1e-9 * range)) return false;
  }
  return true;
}

// The data set of a channel must describe the channel's observables: data of
// another binning or another observable is not the channel's.
// A sample given twice in its channel, or a modifier (of one type and
// name) twice in its sample, would be fitted twice.
std::optional<Hs3ResolveError> repeated_in_channel(const Hs3HistFactoryDist& dist) {
  std::unordered_set<std::string_view> samples;
  for (const Hs3Sample& s : dist.samples) {
    if (!samples.insert(s.name).second) {
      return Hs3ResolveError::refused("channel '" + dist.name + "': sample '" + s.name +
                                      "' is given twice; each sample of a channel needs a name of its own");
    }
    std::set<std::pair<std::size_t, std::string_view>> modifiers;
    for (const Hs3Modifier& m : s.modifiers) {
      const std::string* name = std::visit(
          [](const auto& v) -> const std::string* {
            if constexpr (requires { v.name; }) {
              return &v.name;
            } else {
              return nullptr;
            }
          },
          m.value);
      if (name == nullptr || modifiers.insert({m.value.index(), *name}).second) continue;
      return Hs3ResolveError::refused("channel '" + dist.name + "', sample '" + s.name + "': modifier '" + *name +
                                      "' is given twice; a sample takes each modifier once");
    }
  }
  return std::nullopt;
}

// Two staterror modifiers of a channel list the same parameters (one set,
// whose widths are summed over the samples that carry it, with one kind of
// constraint) or none in common (two sets): a list that shares some names
// with another, a slip of one name, would sum one bin's widths into
// another set.
std::optional<Hs3ResolveError> inconsistent_staterror(const Hs3HistFactoryDist& dist, std::size_t dist_index) {
  struct Seen {
    const Hs3Modifier::StatError* modifier;
    std::size_t sample;
  };
  std::vector<Seen> sets;
  for (std::size_t si = 0; si < dist.samples.size(); ++si) {
    const Hs3Sample& s = dist.samples[si];
    for (std::size_t mi = 0; mi < s.modifiers.size(); ++mi) {
      const auto* se = s.modifiers[mi].get_if<Hs3Modifier::StatError>();
      if (se == nullptr) continue;
      const std::string head = detail::modifier_path(dist_index, si, mi) + ": channel '" + dist.name +
                               "', staterror '" + se->name + "' of sample '" + s.name + "' ";
      bool known = false;
      for (const Seen& other : sets) {
        const Hs3Modifier::StatError& o = *other.modifier;
        const std::string there = "staterror '" + o.name + "' of sample '" + dist.samples[other.sample].name + "'";
        if (se->parameters == o.parameters) {
          known = true;
          if (se->constraint_type == o.constraint_type) break;
          return Hs3ResolveError::refused(head + "has constraint_type '" + se->constraint_type + "', but " + there +
                                          ", over the same parameters, has '" + o.constraint_type + "'");
        }
        for (const std::string& p : se->parameters) {
          if (std::find(o.parameters.begin(), o.parameters.end(), p) == o.parameters.end()) continue;
          return Hs3ResolveError::refused(head + "lists the parameters [" + joined(se->parameters) + "] and " + there +
                                          " lists [" + joined(o.parameters) + "]: they share '" + p +
                                          "' but not all their parameters");
        }
      }
      if (!known) sets.push_back({se, si});
    }
  }
  return std::nullopt;
}

std::optional<Hs3ResolveError> bad_data_axes(const Hs3HistFactoryDist& dist, const Hs3Data& data) {
  if (data.axes.empty() || dist.axes.empty()) return std::nullopt;
  const std::string head = "data '" + data.name + "' of channel '" + dist.name + "': ";
  if (data.axes.size() != dist.axes.size()) {
    return Hs3ResolveError::refused(head + "the data has " + counted(data.axes.size(), "axis", "axes") +
                                    " but the channel has " + counted(dist.axes.size(), "axis", "axes"));
  }
  for (std::size_t i = 0; i < data.axes.size(); ++i) {
    if (same_axis(data.axes[i], dist.axes[i])) continue;
    return Hs3ResolveError::refused(head + "axis " + binning_text(data.axes[i]) + " differs from the channel's axis " +
                                    binning_text(dist.axes[i]));
  }
  return std::nullopt;
}

std::expected<Hs3ResolvedChannel, Hs3ResolveError> resolve_channel(const Hs3HistFactoryDist& dist,
                                                                   std::size_t dist_index, const Hs3Data& data,
                                                                   bool consume) {
  if (data.type != "binned") {
    return std::unexpected(Hs3ResolveError::refused("data '" + data.name + "' of type '" + data.type +
                                                    "' is the data of binned channel '" + dist.name +
                                                    "', which takes binned data"));
  }
  if (!data.contents) {
    return std::unexpected(
        Hs3ResolveError::refused("data '" + data.name + "' of binned channel '" + dist.name + "' has no contents"));
  }
  // Binned data with an uncertainty of their own ask for another likelihood
  // of their contents than the Poisson counts the model is made of.
  if (data.uncertainty) {
    return std::unexpected(Hs3ResolveError::refused(
        "data '" + data.name + "' of binned channel '" + dist.name +
        "' gives its contents an uncertainty, which this program does not build: its binned channels fit Poisson "
        "counts"));
  }
  const std::vector<double>& contents = *data.contents;
  if (auto bad = bad_observed_count(dist.name, contents)) return std::unexpected(std::move(*bad));
  if (auto bad = bad_axes("data '" + data.name + "'", data.axes, contents.size())) {
    return std::unexpected(std::move(*bad));
  }
  if (auto bad = bad_axes("channel '" + dist.name + "'", dist.axes, contents.size())) {
    return std::unexpected(std::move(*bad));
  }
  if (auto bad = bad_data_axes(dist, data)) return std::unexpected(std::move(*bad));
  Hs3ResolvedChannel ch;
  ch.name = dist.name;
  ch.observed = contents;
  ch.n_bins = contents.size();
  ch.samples.reserve(dist.samples.size());
  if (auto bad = repeated_in_channel(dist)) return std::unexpected(std::move(*bad));
  if (auto bad = inconsistent_staterror(dist, dist_index)) return std::unexpected(std::move(*bad));
  for (std::size_t si = 0; si < dist.samples.size(); ++si) {
    const Hs3Sample& s = dist.samples[si];
    if (s.data.contents.size() != ch.n_bins) {
      return std::unexpected(Hs3ResolveError::bin_count_mismatch(dist.name, ch.n_bins, s.name, s.data.contents.size()));
    }
    if (s.data.errors && s.data.errors->size() != ch.n_bins) {
      return std::unexpected(Hs3ResolveError::refused("channel '" + dist.name + "', sample '" + s.name +
                                                      "': data.errors has " + entries_text(s.data.errors->size()) +
                                                      " but the channel has " + bins_text(ch.n_bins)));
    }
    ModifierPlace at{dist.name, s.name, ch.n_bins, dist_index, si, 0, s.data.errors.has_value()};
    Hs3ResolvedSample rs;
    rs.name = s.name;
    rs.nominal = pass(s.data.contents, consume);
    rs.errors = pass(s.data.errors, consume);
    rs.modifiers.reserve(s.modifiers.size());
    for (const Hs3Modifier& m : s.modifiers) {
      auto resolved = resolve_modifier(m, at, consume);
      ++at.modifier_index;
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      if (*resolved) rs.modifiers.push_back({std::move(**resolved)});
    }
    ch.samples.push_back(std::move(rs));
  }
  return ch;
}

// The versions of the standard whose documents this reader reads: 0.1 and
// 0.2, with any further release numbers ("0.1.90", "0.2.0").
bool known_version(std::string_view v) {
  for (const std::string_view base : {"0.1", "0.2"}) {
    if (!v.starts_with(base)) continue;
    std::string_view rest = v.substr(base.size());
    if (rest.empty()) return true;
    bool ok = true;
    while (ok && !rest.empty()) {
      if (rest.front() != '.' || rest.size() < 2) {
        ok = false;
        break;
      }
      rest.remove_prefix(1);
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits == 0) ok = false;
      rest.remove_prefix(digits);
    }
    if (ok) return true;
  }
  return false;
}

std::optional<Hs3ResolveError> bad_version(const Hs3Metadata& metadata) {
  if (known_version(metadata.hs3_version)) return std::nullopt;
  return Hs3ResolveError::refused("metadata: hs3_version '" + metadata.hs3_version +
                                  "' is not a version this reader knows (0.1, 0.2)");
}

// The data types of the standard; the binned channels read only "binned".
constexpr std::string_view kDataTypes[] = {"binned", "unbinned", "point"};

std::optional<Hs3ResolveError> bad_data_type(const std::vector<Hs3Data>& data) {
  for (const Hs3Data& d : data) {
    bool known = false;
    for (const std::string_view t : kDataTypes) known = known || t == d.type;
    if (known) continue;
    return Hs3ResolveError::refused("data '" + d.name +
                                    "': " + core::unknown_name_message("data type", d.type, kDataTypes));
  }
  return std::nullopt;
}

std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve(const Hs3Workspace& ws, bool consume,
                                                            std::optional<std::string_view> analysis_name,
                                                            std::optional<std::string_view> point_set_name);

}  // namespace

std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve_hs3_analysis(
    const Hs3Workspace& ws, std::optional<std::string_view> analysis_name,
    std::optional<std::string_view> point_set_name) {
  return resolve(ws, false, analysis_name, point_set_name);
}

std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve_hs3_analysis(
    Hs3Workspace&& ws, std::optional<std::string_view> analysis_name, std::optional<std::string_view> point_set_name) {
  return resolve(ws, true, analysis_name, point_set_name);
}

namespace {

// The parameters a resolved modifier names.
std::vector<std::string_view> parameters_of(const Hs3ResolvedModifier& m) {
  return std::visit(
      [](const auto& v) -> std::vector<std::string_view> {
        if constexpr (requires { v.parameters; }) {
          return {v.parameters.begin(), v.parameters.end()};
        } else {
          return {v.parameter};
        }
      },
      m.value);
}

// A parameter the model would fit that the document defines as one of its
// functions: fitted as a free parameter it would describe another
// likelihood, so it is refused.
std::optional<Hs3ResolveError> names_a_function(const Hs3Workspace& ws, const Hs3ResolvedAnalysis& out) {
  std::unordered_set<std::string_view> functions;
  for (const JsonValue& f : ws.functions) {
    const JsonValue* name = f.is_object() ? f.find("name") : nullptr;
    if (name != nullptr && name->is_string()) functions.insert(name->as_string());
  }
  if (functions.empty()) return std::nullopt;
  const auto refusal = [](std::string_view where, std::string_view parameter) {
    return Hs3ResolveError::refused(std::string(where) + ": parameter '" + std::string(parameter) +
                                    "' is a function of the document (\"functions\"), which this reader does not "
                                    "evaluate");
  };
  for (const std::string& poi : out.parameters_of_interest) {
    if (functions.contains(poi)) return refusal("the parameters of interest", poi);
  }
  for (const Hs3ResolvedChannel& ch : out.channels) {
    for (const Hs3ResolvedSample& s : ch.samples) {
      for (const Hs3ResolvedModifier& m : s.modifiers) {
        for (const std::string_view p : parameters_of(m)) {
          if (functions.contains(p)) return refusal("channel '" + ch.name + "', sample '" + s.name + "'", p);
        }
      }
    }
  }
  return std::nullopt;
}

std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve(const Hs3Workspace& ws, bool consume,
                                                            std::optional<std::string_view> analysis_name,
                                                            std::optional<std::string_view> point_set_name) {
  Hs3ResolvedAnalysis out;
  if (auto bad = bad_version(ws.metadata)) return std::unexpected(std::move(*bad));
  if (auto bad = bad_data_type(ws.data)) return std::unexpected(std::move(*bad));
  // A distribution of a kind the program does not build would leave a
  // channel or a constraint term out of the fit.
  if (auto bad = detail::unbuilt_distribution(ws)) return std::unexpected(std::move(*bad));

  // Distributions by name.
  detail::DistributionTable distributions;
  for (const Hs3Distribution& d : ws.distributions) {
    if (const std::string* name = distribution_name(d)) {
      if (!distributions.emplace(*name, &d).second) {
        return std::unexpected(Hs3ResolveError::duplicate_name("distributions", *name));
      }
    }
  }
  auto data_table = table_of(ws.data, "data");
  if (!data_table) return std::unexpected(std::move(data_table.error()));
  auto domain_table = table_of(ws.domains, "domains");
  if (!domain_table) return std::unexpected(std::move(domain_table.error()));
  auto point_set_table = table_of(ws.parameter_points, "parameter_points");
  if (!point_set_table) return std::unexpected(std::move(point_set_table.error()));
  auto analysis_table = table_of(ws.analyses, "analyses");
  if (!analysis_table) return std::unexpected(std::move(analysis_table.error()));
  auto likelihood_table = table_of(ws.likelihoods, "likelihoods");
  if (!likelihood_table) return std::unexpected(std::move(likelihood_table.error()));
  const auto& data = *data_table;
  const auto& domains = *domain_table;
  const auto& point_sets = *point_set_table;
  const auto& analyses = *analysis_table;
  const auto& likelihoods = *likelihood_table;
  // Every name the document gives resolves, also in the analyses and point
  // sets not chosen: a slip there is one still. The names of the document
  // are views into it, taken before any of its lists is taken by the
  // channels.
  if (auto bad = detail::dangling_reference(ws, distributions)) return std::unexpected(std::move(*bad));
  const detail::DocumentNames names = detail::document_names(ws);
  if (auto bad = detail::bad_domains(ws, names)) return std::unexpected(std::move(*bad));
  if (auto bad = detail::bad_point_sets(ws, names)) return std::unexpected(std::move(*bad));

  const Hs3Analysis* analysis = nullptr;
  if (analysis_name) {
    analysis = lookup(analyses, *analysis_name);
    if (analysis == nullptr) return std::unexpected(Hs3ResolveError::analysis_not_found(std::string(*analysis_name)));
  } else {
    if (ws.analyses.empty()) return std::unexpected(Hs3ResolveError::analysis_not_found("(empty)"));
    auto chosen = default_analysis(ws, likelihoods);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    analysis = *chosen;
  }
  const Hs3Likelihood* likelihood = lookup(likelihoods, analysis->likelihood);
  if (likelihood == nullptr) return std::unexpected(missing_likelihood(*analysis));
  core::log::info(kLogTarget, "using HS3 analysis",
                  {{"analysis", analysis->name}, {"likelihood", likelihood->name}, {"data", joined(likelihood->data)}});

  // Bounds of the analysis's domains; axes of a "global_observables" domain
  // name the global observables. A range of one point holds its parameter
  // there; two domains of the analysis that range one name differently would
  // leave one of them unused.
  std::unordered_set<std::string_view> global_observables;
  std::unordered_map<std::string_view, const Hs3Domain*> bounded_by;
  for (const std::string& domain_name : analysis->domains) {
    const Hs3Domain* domain = lookup(domains, domain_name);
    if (domain == nullptr) {
      return std::unexpected(
          Hs3ResolveError::domain_not_found(domain_name + " (listed by analysis '" + analysis->name + "')"));
    }
    const bool globals = domain->name.find("global_observables") != std::string::npos;
    for (const Hs3DomainAxis& axis : domain->axes) {
      if (axis.min > axis.max) {
        return std::unexpected(Hs3ResolveError::refused(
            "domain '" + domain->name + "', axis '" + axis.name + "': min " + core::format_shortest(axis.min) +
            " is above max " + core::format_shortest(axis.max) + " (analysis '" + analysis->name + "')"));
      }
      const std::pair range{axis.min, axis.max};
      auto [other, fresh] = bounded_by.emplace(axis.name, domain);
      if (!fresh && out.bounds.at(axis.name) != range) {
        return std::unexpected(Hs3ResolveError::refused(
            "analysis '" + analysis->name + "': domains '" + other->second->name + "' and '" + domain->name +
            "' give '" + axis.name + "' different ranges; an analysis ranges each name once"));
      }
      out.bounds.insert_or_assign(axis.name, range);
      if (globals) global_observables.insert(axis.name);
    }
  }

  // The point set asked for, else the one the analysis starts from (its
  // name resolves), else "default_values", else the first.
  const std::string_view set_name =
      point_set_name ? *point_set_name : (analysis->init ? std::string_view(*analysis->init) : "default_values");
  const Hs3ParameterPointSet* point_set = lookup(point_sets, set_name);
  if (point_set == nullptr) {
    if (ws.parameter_points.empty()) {
      return std::unexpected(Hs3ResolveError::param_point_set_not_found(std::string(set_name)));
    }
    point_set = &ws.parameter_points.front();
  }
  detail::PointValues values;
  for (const Hs3ParameterValue& v : point_set->parameters) {
    if (v.name.starts_with("binWidth_")) continue;  // bin widths of the exporter, no parameters
    values.insert_or_assign(v.name, v.value);
    if (global_observables.contains(v.name)) continue;
    out.initial_values.insert_or_assign(v.name, v.value);
    if (v.is_const.value_or(false)) out.fixed_values.insert_or_assign(v.name, v.value);
  }

  // Constraint terms keyed by the parameter they constrain (every constraint
  // distribution of the document, listed in a likelihood or not), centred at
  // their global observables' values.
  auto constraints = detail::constraint_terms(ws, names, values, point_set->name);
  if (!constraints) return std::unexpected(std::move(constraints.error()));
  out.constraints = std::move(*constraints);

  // Channels: distributions and data in parallel. A data set beyond the
  // distributions, or a channel beyond the data sets, would be left out of
  // the fit without a word.
  if (likelihood->data.size() > likelihood->distributions.size()) {
    return std::unexpected(Hs3ResolveError::refused(
        "likelihood '" + likelihood->name + "' lists " + counted(likelihood->data.size(), "data set", "data sets") +
        " for " + counted(likelihood->distributions.size(), "distribution", "distributions") + ": data set '" +
        likelihood->data[likelihood->distributions.size()] + "' belongs to no distribution"));
  }
  for (std::size_t i = likelihood->data.size(); i < likelihood->distributions.size(); ++i) {
    const Hs3Distribution* dist = lookup(distributions, likelihood->distributions[i]);
    if (dist == nullptr) return std::unexpected(Hs3ResolveError::distribution_not_found(likelihood->distributions[i]));
    if (dist->get_if<Hs3HistFactoryDist>() == nullptr) continue;
    return std::unexpected(Hs3ResolveError::refused(
        "likelihood '" + likelihood->name + "' lists " +
        counted(likelihood->distributions.size(), "distribution", "distributions") + " but " +
        counted(likelihood->data.size(), "data set", "data sets") + ": channel '" +
        likelihood->distributions[i] + "' has no data set"));
  }
  const std::size_t n = likelihood->data.size();
  // Every normsys, histosys and lumi of the fitted channels has its
  // constraint term, checked while the document is whole.
  const auto needs_no_term = [&](std::string_view parameter) {
    return out.fixed_values.contains(parameter) ||
           std::find(analysis->parameters_of_interest.begin(), analysis->parameters_of_interest.end(), parameter) !=
               analysis->parameters_of_interest.end();
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Hs3Distribution* dist = lookup(distributions, likelihood->distributions[i]);
    if (dist == nullptr) return std::unexpected(Hs3ResolveError::distribution_not_found(likelihood->distributions[i]));
    if (dist->get_if<Hs3HistFactoryDist>() == nullptr) continue;
    const auto index = static_cast<std::size_t>(dist - ws.distributions.data());
    if (auto bad = detail::unresolved_modifier_constraint(ws, index, distributions, out.constraints, needs_no_term)) {
      return std::unexpected(std::move(*bad));
    }
  }
  std::unordered_map<std::string_view, std::size_t> uses;
  if (consume) {
    for (std::size_t i = 0; i < n; ++i) ++uses[likelihood->distributions[i]];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& dist_name = likelihood->distributions[i];
    const Hs3Distribution* dist = lookup(distributions, dist_name);
    const auto* hf = dist->get_if<Hs3HistFactoryDist>();
    if (hf == nullptr) continue;  // a constraint term or an unbinned channel
    const Hs3Data* observed = lookup(data, likelihood->data[i]);
    if (observed == nullptr) return std::unexpected(Hs3ResolveError::data_not_found(likelihood->data[i]));
    const auto index = static_cast<std::size_t>(dist - ws.distributions.data());
    auto channel = resolve_channel(*hf, index, *observed, consume && uses[dist_name] == 1);
    if (!channel) return std::unexpected(std::move(channel.error()));
    out.channels.push_back(std::move(*channel));
  }
  out.parameters_of_interest = analysis->parameters_of_interest;
  if (auto bad = names_a_function(ws, out)) return std::unexpected(std::move(*bad));
  return out;
}

}  // namespace

}  // namespace qx::translate::hs3
