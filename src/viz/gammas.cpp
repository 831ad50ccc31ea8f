// The gammas artifact builder and the parsing of gamma parameter names.
#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>

#include "inference/mle.hpp"
#include "model/model.hpp"
#include "viz/clock.hpp"
#include "viz/fit_builders.hpp"
#include "viz/fit_checks.hpp"
#include "viz/name_order.hpp"

namespace qx::viz {

namespace {

// One or more decimal digits after an optional single "+", within 64 bits.
std::optional<std::uint64_t> parse_bin_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone "+" is empty by now and counts as no number, like an empty text.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The loop has already let through digits alone, so what can still fail here is the range:
  // 18446744073709551615 parses, while 18446744073709551616 gives no value instead of a wrapped
  // one.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_gamma_parameter(std::string_view name) {
  return name.starts_with("gamma_") || name.starts_with("gammaStat") || name.starts_with("staterror_");
}

// The channel and bin of every ShapeSys gamma, from the model: its name is
// the modifier's, which says neither.
std::unordered_map<std::size_t, GammaNameParts> shapesys_bins(const model::HistFactoryModel& model) {
  std::unordered_map<std::size_t, GammaNameParts> out;
  for (const auto& ch : model.channels()) {
    for (const auto& aux : ch.shapesys_aux) {
      const auto* sys = model::aux_target(ch, aux);
      if (sys == nullptr) continue;
      for (std::size_t k = 0; k < sys->param_indices.size(); ++k) {
        // The bin index is the position of the gamma in its modifier's parameter list. A parameter
        // that is met again, in a later channel for instance, keeps the channel and bin of its
        // first appearance in model order, because try_emplace leaves an existing entry alone.
        out.try_emplace(sys->param_indices[k], GammaNameParts{ch.name, k});
      }
    }
  }
  return out;
}

}  // namespace

// Strips a known prefix, then tries three layouts in turn: "gamma_SR_bin_3", "gamma_SR[3]" and
// "gamma_SR_3" all give channel "SR" and bin 3. A name without a known prefix gives neither part.
GammaNameParts parse_gamma_name(std::string_view name) {
  std::string_view rest;
  bool found = false;
  // No name matches two of these prefixes, since "gammaStat_" has an "S" where "gamma_" has its
  // underscore, so their order does not affect the result.
  for (const std::string_view prefix :
       {std::string_view("gammaStat_"), std::string_view("gamma_"), std::string_view("staterror_")}) {
    if (name.starts_with(prefix)) {
      rest = name.substr(prefix.size());
      found = true;
      break;
    }
  }
  GammaNameParts out;
  if (!found) return out;
  // The search runs from the end, so a channel name may itself contain "_bin_". Once the marker is
  // found this layout is final: "gamma_SR_bin_x" gives channel "SR" without a bin and does not
  // fall through to the layouts below.
  if (const auto at = rest.rfind("_bin_"); at != std::string_view::npos) {
    out.channel = std::string(rest.substr(0, at));
    out.bin_index = parse_bin_number(rest.substr(at + 5));
    return out;
  }
  if (rest.ends_with(']')) {
    if (const auto open = rest.rfind('['); open != std::string_view::npos) {
      out.channel = std::string(rest.substr(0, open));
      // The length leaves out the text up to the bracket and both brackets: for "SR[12]" it is 6 -
      // 2 - 2 = 2, which selects "12".
      out.bin_index = parse_bin_number(rest.substr(open + 1, rest.size() - open - 2));
      return out;
    }
  }
  if (const auto at = rest.rfind('_'); at != std::string_view::npos) {
    // An underscore is common inside channel names, so it separates a bin only when a number
    // follows. "gamma_SR_high" fails here and ends up below as channel "SR_high" with no bin.
    if (auto bin = parse_bin_number(rest.substr(at + 1))) {
      out.channel = std::string(rest.substr(0, at));
      out.bin_index = bin;
      return out;
    }
  }
  out.channel = std::string(rest);
  return out;
}

core::CoreResult<GammasArtifact> build_gammas_artifact(const model::HistFactoryModel& model,
                                                       const inference::FitResult& fit) {
  // The loop below indexes both fit lists by model parameter without further checks, so their
  // lengths must be settled first.
  if (auto ok = check_fit_lengths(model, fit); !ok) return core::fail(ok.error());
  const auto shapesys_sigmas = model.shapesys_gamma_sigmas();
  const auto shapesys_bins_of = shapesys_bins(model);
  const auto& params = model.parameters();
  std::vector<GammaEntry> entries;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    // A ShapeSys gamma is a per-bin gamma whatever its modifier's name.
    if (!is_gamma_parameter(p.name) && !shapesys_sigmas.contains(i)) continue;
    GammaEntry e;
    e.name = p.name;
    e.prefit_value = p.init;
    // The ShapeSys width takes precedence over the parameter's own constraint width, and a gamma
    // with neither is recorded with width 0.
    if (const auto it = shapesys_sigmas.find(i); it != shapesys_sigmas.end()) {
      e.prefit_sigma = it->second;
    } else if (p.constraint_sigma) {
      e.prefit_sigma = *p.constraint_sigma;
    } else {
      e.prefit_sigma = 0.0;
    }
    e.postfit_value = fit.parameters[i];
    e.postfit_sigma = fit.uncertainties[i];
    const auto bin = shapesys_bins_of.find(i);
    // A recognised prefix makes the name decide, even for a ShapeSys gamma. The model's channel
    // and bin are used only when the name carries no such prefix.
    GammaNameParts parts =
        is_gamma_parameter(p.name) || bin == shapesys_bins_of.end() ? parse_gamma_name(p.name) : bin->second;
    e.channel = std::move(parts.channel);
    e.bin_index = parts.bin_index;
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const GammaEntry& a, const GammaEntry& b) { return name_before(a.name, b.name); });
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  GammasArtifact artifact;
  artifact.schema_version = kGammasSchema;
  // The entry count is taken here, before the list is moved into the artifact on the next line;
  // swapping the two would record the size of a moved-from list.
  artifact.meta = GammasMeta{kTool, kToolVersion, *now, static_cast<std::uint64_t>(entries.size())};
  artifact.entries = std::move(entries);
  artifact.bin_parameters = bin_parameters_of(model);
  return artifact;
}

}  // namespace qx::viz
