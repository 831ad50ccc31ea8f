// Measurement parameter settings over the model's parameter table.
#include "translate/pyhf/parameter_settings.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_utf8.hpp"

namespace qx::translate::pyhf::detail {

using model::ConstraintKind;
using model::ModelParameter;

namespace {

// The selector of a per-bin name "<base>[<digits>]" or nullopt. An optional
// leading '+' and one or more ASCII digits, value below 2^64.
std::optional<std::uint64_t> bin_selector(std::string_view param, std::string_view base) {
  if (param.size() < base.size() + 3 || param.substr(0, base.size()) != base) return std::nullopt;
  if (param[base.size()] != '[' || param.back() != ']') return std::nullopt;
  std::string_view digits = param.substr(base.size() + 1, param.size() - base.size() - 2);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

template <class T>
const T* pick(const std::vector<T>& list, std::uint64_t i) {
  if (list.empty()) return nullptr;
  if (list.size() == 1) return &list.front();
  return i < list.size() ? &list[i] : nullptr;
}

std::string constraint_word(std::string_view type) {
  std::string w(core::trim_unicode(type));
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return w;
}

void apply_constraint(const ConstraintSpec& spec, ModelParameter& p) {
  const std::string word = constraint_word(spec.type);
  const double r = spec.rel_uncertainty.value_or(0.0);
  if (word == "gamma" && r > 0.0) {
    p.constraint_kind = ConstraintKind::gamma(r);
    if (p.init == 0.0) p.init = 1.0;
    const double lower = std::max(p.bounds.first, 1e-10);
    p.bounds = {lower, std::max(p.bounds.second, lower)};
    p.constraint_center = 1.0;
    p.constraint_sigma = r;
    p.constrained = true;
  } else if (word == "lognormal" && r > 0.0) {
    p.constraint_kind = ConstraintKind::log_normal(r);
  } else if (word == "uniform") {
    p.constraint_kind = ConstraintKind::uniform();
    p.constraint_center.reset();
    p.constraint_sigma.reset();
    p.constrained = false;
  } else if (word == "nosys" || word == "nosyst" || word == "noconstraint") {
    p.constraint_kind = ConstraintKind::fixed();
    const double v = p.constraint_center.value_or(p.init);
    p.init = v;
    p.bounds = {v, v};
    p.constraint_center.reset();
    p.constraint_sigma.reset();
    p.constrained = false;
  }
}

void apply_one(const ParameterConfig& s, std::uint64_t i, bool by_name, ModelParameter& p) {
  if (const double* v = pick(s.inits, i)) p.init = *v;
  if (const auto* b = pick(s.bounds, i)) p.bounds = *b;
  if (!s.auxdata.empty() && !s.sigmas.empty()) {
    const double* c = pick(s.auxdata, i);
    const double* sg = pick(s.sigmas, i);
    const double center = c ? *c : p.constraint_center.value_or(p.init);
    const double sigma = sg ? *sg : p.constraint_sigma.value_or(1.0);
    p.constraint_center = center;
    p.constraint_sigma = sigma;
    p.constrained = true;
  }
  if (s.fixed) p.bounds = {p.init, p.init};
  if (by_name && s.constraint) apply_constraint(*s.constraint, p);
}

}  // namespace

void apply_parameter_settings(std::span<const ParameterConfig> settings, std::vector<ModelParameter>& params) {
  for (const ParameterConfig& s : settings) {
    for (ModelParameter& p : params) {
      if (p.name == s.name) {
        apply_one(s, 0, true, p);
      } else if (auto i = bin_selector(p.name, s.name)) {
        apply_one(s, *i, false, p);
      }
    }
  }
}

}  // namespace qx::translate::pyhf::detail
