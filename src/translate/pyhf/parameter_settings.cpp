// Measurement parameter settings over the model's parameter table.
#include "translate/pyhf/parameter_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/format_message.hpp"
#include "core/log.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/text_utf8.hpp"

namespace qx::translate::pyhf::detail {

using model::ConstraintKind;
using model::ModelParameter;

namespace {

// The selector of a per-bin name "<base>[<digits>]" or nullopt. An optional
// leading '+' and one or more ASCII digits, value below 2^64.
std::optional<std::uint64_t> bin_selector(std::string_view param, std::string_view base) {
  // The 3 stands for the two brackets and at least one digit. This length test comes first because
  // it keeps the indexing and the subtraction below in range.
  if (param.size() < base.size() + 3 || param.substr(0, base.size()) != base) return std::nullopt;
  if (param[base.size()] != '[' || param.back() != ']') return std::nullopt;
  // For `gamma[12]` and the base `gamma` this takes 9 - 5 - 2 = 2 characters from position 6,
  // giving 12.
  std::string_view digits = param.substr(base.size() + 1, param.size() - base.size() - 2);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently and a huge selector
    // would pass as a small one. A number that does not fit is no selector at all.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    // Leading zeros add nothing: `007` selects 7.
    v = v * 10 + d;
  }
  return v;
}

// The entry of a setting's list for selector `i`. Null means the list says nothing for this
// parameter, and the caller keeps the value already there. The pointer leads into `list`.
template <class T>
const T* pick(const std::vector<T>& list, std::uint64_t i) {
  if (list.empty()) return nullptr;
  // A single value serves every selector: one entry reaches bin 0 and bin 5 alike.
  if (list.size() == 1) return &list.front();
  return i < list.size() ? &list[i] : nullptr;
}

// Trims and lower-cases the type so that the comparisons here and in sets_constraint_width see one
// spelling: " LogNormal " gives "lognormal". Only ASCII letters are folded.
std::string constraint_word(std::string_view type) {
  std::string w(core::trim_unicode(type));
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return w;
}

// Rewrites the parameter for a constraint word. "gaussian" has no branch and changes nothing, nor
// does a gamma or lognormal without a positive width, which SettingCheck refuses beforehand.
void apply_constraint(const ConstraintSpec& spec, ModelParameter& p) {
  const std::string word = constraint_word(spec.type);
  const double r = spec.rel_uncertainty.value_or(0.0);
  if (word == "gamma" && r > 0.0) {
    p.constraint_kind = ConstraintKind::gamma(r);
    // A start of 0 would lie below the positive lower bound set next.
    if (p.init == 0.0) p.init = 1.0;
    const double lower = std::max(p.bounds.first, 1e-10);
    // Raising the upper bound as well keeps the pair in order: (0, 10) becomes (1e-10, 10), and
    // (-5, -1) becomes (1e-10, 1e-10).
    p.bounds = {lower, std::max(p.bounds.second, lower)};
    p.constraint_center = 1.0;
    p.constraint_sigma = r;
    p.constrained = true;
  } else if (word == "lognormal" && r > 0.0) {
    // Only the kind changes; centre, sigma and the constrained flag stay as they were.
    p.constraint_kind = ConstraintKind::log_normal(r);
  } else if (word == "uniform") {
    p.constraint_kind = ConstraintKind::uniform();
    p.constraint_center.reset();
    p.constraint_sigma.reset();
    p.constrained = false;
  } else if (word == "nosys" || word == "nosyst" || word == "noconstraint") {
    p.constraint_kind = ConstraintKind::fixed();
    // Read before the centre is cleared below. The parameter is pinned at its constraint centre,
    // or at its start where it has none: centre 1 and start 0.5 give start 1 and bounds (1, 1).
    const double v = p.constraint_center.value_or(p.init);
    p.init = v;
    p.bounds = {v, v};
    p.constraint_center.reset();
    p.constraint_sigma.reset();
    p.constrained = false;
  }
}

// Applies one checked setting to one parameter, and the order of the steps matters. The start
// comes first because the centre and the fixed bounds are taken from it. The constraint word comes
// last, so that it acts on the centre and width just set and may replace them or take them away.
void apply_one(const ParameterConfig& s, std::uint64_t i, bool by_name, ModelParameter& p) {
  if (const double* v = pick(s.inits, i)) p.init = *v;
  if (const auto* b = pick(s.bounds, i)) p.bounds = *b;
  // A centre or a width alone changes that one of a constrained parameter
  // (the checks refuse either alone for a parameter without a constraint).
  if (!s.auxdata.empty() || !s.sigmas.empty()) {
    const double* c = pick(s.auxdata, i);
    const double* sg = pick(s.sigmas, i);
    // What the setting leaves out comes from the parameter: a centre of 1.1 alone, on a parameter
    // of width 0.05, keeps 0.05. The start and 1.0 are the last resort.
    const double center = c ? *c : p.constraint_center.value_or(p.init);
    const double sigma = sg ? *sg : p.constraint_sigma.value_or(1.0);
    p.constraint_center = center;
    p.constraint_sigma = sigma;
    p.constrained = true;
  }
  // Fixing collapses the bounds onto the start, whatever bounds the setting gave above.
  if (s.fixed) p.bounds = {p.init, p.init};
  // A constraint word acts only on a parameter of exactly the setting's name, not on bins reached
  // through a selector.
  if (by_name && s.constraint) apply_constraint(*s.constraint, p);
}

constexpr std::string_view kLogTarget = "qx_translate::pyhf::model";

// The constraint words of a setting's "constraint", as constraint_word
// gives them, and the spelling the messages suggest.
constexpr std::string_view kConstraintWords[] = {"gaussian", "gamma",  "lognormal",   "uniform",
                                                 "nosys",    "nosyst", "noconstraint"};
constexpr std::string_view kConstraintSpellings[] = {"Gaussian", "Gamma",  "LogNormal",   "Uniform",
                                                     "NoSys",    "NoSyst", "NoConstraint"};

// The parameters one setting applies to, with the selector of each.
struct Match {
  // Points into the parameter vector, which must not grow, shrink or be reordered between
  // matches_of and apply_one.
  ModelParameter* param;
  std::uint64_t selector;
  bool by_name;
};

std::vector<Match> matches_of(const ParameterConfig& s, std::vector<ModelParameter>& params) {
  std::vector<Match> out;
  for (ModelParameter& p : params) {
    // Equality is tried first, so a setting named `gamma[2]` matches that parameter by name with
    // selector 0 and takes the first value of its lists. A setting named `gamma` reaches the same
    // parameter with selector 2.
    if (p.name == s.name) {
      out.push_back({&p, 0, true});
    } else if (auto i = bin_selector(p.name, s.name)) {
      out.push_back({&p, *i, false});
    }
  }
  return out;
}

// The names a setting that matches nothing may have meant: every parameter
// and the base name of every per-bin one.
std::vector<std::string> setting_names(const std::vector<ModelParameter>& params) {
  std::set<std::string> names;
  for (const ModelParameter& p : params) {
    names.insert(p.name);
    const auto open = p.name.rfind('[');
    // A name that begins with the bracket has no base and adds only itself. The set gives `gamma`
    // once however many bins it has.
    if (open != std::string::npos && open > 0 && p.name.back() == ']') names.insert(p.name.substr(0, open));
  }
  return {names.begin(), names.end()};
}

// Checks one setting against its matches and changes nothing. It holds references to the setting
// and the match list, so it is meant to be built and run on the spot.
class SettingCheck {
 public:
  SettingCheck(std::string_view measurement, const ParameterConfig& s, const std::vector<Match>& matches)
      : measurement_(measurement), s_(s), matches_(matches) {
    // The highest selector plus one, because pick() indexes lists by selector: bins 0, 1 and 2
    // give 3, a match by name gives 1, and no match leaves 0.
    for (const Match& m : matches) count_ = std::max<std::uint64_t>(count_, m.selector + 1);
  }

  core::CoreResult<void> run() const {
    if (auto ok = list_length("inits", s_.inits.size()); !ok) return ok;
    if (auto ok = list_length("bounds", s_.bounds.size()); !ok) return ok;
    if (auto ok = list_length("auxdata", s_.auxdata.size()); !ok) return ok;
    if (auto ok = list_length("sigmas", s_.sigmas.size()); !ok) return ok;
    for (const double sigma : s_.sigmas) {
      // Zero, negative, infinite and NaN widths are all refused, also when the setting matches no
      // parameter.
      if (!(std::isfinite(sigma) && sigma > 0.0)) {
        return refuse(core::format_message("\"sigmas\" holds {}, which is not a width: a width is a finite number > 0",
                                           core::format_shortest(sigma)));
      }
    }
    for (const double center : s_.auxdata) {
      if (!std::isfinite(center)) return refuse("\"auxdata\" holds a value that is not a finite number");
    }
    // True when exactly one of the two lists is given. A single unconstrained match is enough to
    // refuse the setting, since apply_one would otherwise have to invent the other half.
    if (s_.auxdata.empty() != s_.sigmas.empty()) {
      for (const Match& m : matches_) {
        if (m.param->constrained) continue;
        return refuse(core::format_message(
            "\"{}\" is given without \"{}\" for '{}', which has no constraint to take it from; give both to "
            "constrain it",
            s_.auxdata.empty() ? "sigmas" : "auxdata", s_.auxdata.empty() ? "auxdata" : "sigmas", m.param->name));
      }
    }
    if (s_.constraint) return constraint();
    return {};
  }

 private:
  core::CoreResult<void> refuse(const std::string& rule) const {
    return core::fail(core::CoreError::validation(
        core::format_message("measurement '{}', parameter setting '{}': {}", measurement_, s_.name, rule)));
  }

  // A list holds one value for every parameter the setting matches, or one
  // for all of them.
  core::CoreResult<void> list_length(std::string_view key, std::size_t n) const {
    // An absent list passes, and so does one of any length when nothing matches, as there is no
    // count to hold it to. With three bins, 1 or 3 values pass and 2 are refused.
    if (n == 0 || matches_.empty() || n == 1 || n == count_) return {};
    return refuse(core::format_message(
        "\"{}\" holds {} values; the setting applies to {} parameter{}, so it takes "
        "one value{}",
        key, n, count_, count_ == 1 ? "" : "s", count_ == 1 ? "" : core::format_message(" or {}", count_)));
  }

  core::CoreResult<void> constraint() const {
    const ConstraintSpec& c = *s_.constraint;
    const std::string word = constraint_word(c.type);
    const auto* known = std::find(std::begin(kConstraintWords), std::end(kConstraintWords), word);
    if (known == std::end(kConstraintWords)) {
      return refuse("constraint type: " + core::unknown_name_message("constraint type", c.type, kConstraintSpellings));
    }
    const bool takes_r = word == "gamma" || word == "lognormal";
    if (c.rel_uncertainty) {
      const double r = *c.rel_uncertainty;
      // Zero gets through here so that Gamma and LogNormal can answer it below with the message
      // about a width greater than 0.
      if (!(std::isfinite(r) && r >= 0.0)) {
        return refuse(core::format_message("constraint rel_uncertainty {} is not a finite number >= 0",
                                           core::format_shortest(r)));
      }
      if (!takes_r) {
        return refuse("a " + c.type +
                      " constraint has no use for rel_uncertainty, which only Gamma and LogNormal read");
      }
    }
    // A missing rel_uncertainty counts as 0 and is refused in the same way.
    if (takes_r && !(c.rel_uncertainty.value_or(0.0) > 0.0)) {
      return refuse("a " + c.type + " constraint needs a rel_uncertainty greater than 0");
    }
    // One match by name is enough, even beside per-bin matches; apply_one then gives the
    // constraint to the named one alone. A setting without matches passes.
    const bool named = std::any_of(matches_.begin(), matches_.end(), [](const Match& m) { return m.by_name; });
    if (!named && !matches_.empty()) {
      return refuse(
          "a constraint applies to the parameter of the setting's own name, and there is none: the setting "
          "names the per-bin parameters " +
          matches_.front().param->name + " ...; set each by its name");
    }
    return {};
  }

  std::string_view measurement_;
  const ParameterConfig& s_;
  const std::vector<Match>& matches_;
  std::uint64_t count_ = 0;
};

}  // namespace

// Compares the same folded words as apply_constraint, so a word added there that sets or removes
// the width has to be added here too.
bool sets_constraint_width(const ConstraintSpec& spec) {
  const std::string word = constraint_word(spec.type);
  if (word == "gamma") return spec.rel_uncertainty.value_or(0.0) > 0.0;
  return word == "uniform" || word == "nosys" || word == "nosyst" || word == "noconstraint";
}

core::CoreResult<void> apply_parameter_settings(std::string_view measurement, std::span<const ParameterConfig> settings,
                                                std::vector<ModelParameter>& params) {
  // Runs parallel to `settings`: entry k holds the matches of setting k, found in the first loop
  // and used in the second.
  std::vector<std::vector<Match>> matches;
  matches.reserve(settings.size());
  std::set<std::string_view> seen;
  for (const ParameterConfig& s : settings) {
    if (!seen.insert(s.name).second) {
      return core::fail(core::CoreError::validation(core::format_message(
          "measurement '{}': parameter '{}' has two settings in \"parameters\"; give each parameter one setting",
          measurement, s.name)));
    }
    matches.push_back(matches_of(s, params));
    // The first loop checks every setting before the second changes anything, so a refusal leaves
    // `params` as it was. The checks therefore see the parameters as they came in: a constraint
    // that an earlier setting would add does not count for a later one.
    if (auto ok = SettingCheck(measurement, s, matches.back()).run(); !ok) return ok;
  }
  for (std::size_t k = 0; k < settings.size(); ++k) {
    const ParameterConfig& s = settings[k];
    // A setting of a parameter the model does not have is common (the
    // signal's settings in a background-only workspace) and passes, as in
    // pyhf; one a letter or two away from a parameter is a slip, said so.
    if (matches[k].empty()) {
      const std::vector<std::string> names = setting_names(params);
      // These are views into `names`, which must stay alive until nearest_name has been used.
      const std::vector<std::string_view> known(names.begin(), names.end());
      if (const auto near = core::nearest_name(s.name, known)) {
        core::log::warn(kLogTarget, core::format_message("measurement '{}': parameter setting '{}' names no parameter "
                                                         "of the model (did you mean '{}'?); it changes nothing",
                                                         measurement, s.name, *near));
      }
    }
    // Settings act in the order given, so where `gamma` and `gamma[2]` both reach one bin, the
    // later one has the last word on whatever both set.
    for (const Match& m : matches[k]) apply_one(s, m.selector, m.by_name, *m.param);
  }
  return {};
}

}  // namespace qx::translate::pyhf::detail
