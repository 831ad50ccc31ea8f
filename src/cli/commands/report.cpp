// `report`: the report artifacts of a workspace and a fit, in the order the
// renderers expect them; see report.hpp.
#include "cli/commands/report.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "cli/commands/binned.hpp"
#include "cli/commands/plot_config.hpp"
#include "cli/commands/python_renderer.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/documents/binned_fit.hpp"
#include "cli/documents/covariance_rows.hpp"
#include "cli/documents/fit_alignment.hpp"
#include "cli/documents/yields_tables.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/json_file.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/out_dir.hpp"
#include "cli/support/utilities.hpp"
#include "core/channel_list.hpp"
#include "core/json/deterministic.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/landing_path.hpp"
#include "core/log.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"
#include "core/report_names.hpp"
#include "inference/histfactory.hpp"
#include "inference/poi_uncertainty_split.hpp"
#include "model/model.hpp"
#include "translate/histfactory/histograms.hpp"
#include "viz/blinded_fit.hpp"
#include "viz/config/viz_config_json.hpp"
#include "viz/distributions.hpp"
#include "viz/fit_builders.hpp"
#include "viz/uncertainty.hpp"
#include "viz/yields.hpp"

namespace qx::cli::commands {

namespace {

namespace fs = std::filesystem;
using model::HistFactoryModel;
using support::cmd_fail;
using support::CmdResult;

constexpr std::string_view kReportTarget = "qx_cli::report";

// Writes out_dir/name, normalised first in deterministic mode.
CmdResult<void> write_document(const ReportInputs& in, const char* name, core::json::Value value) {
  if (in.deterministic) core::json::make_json_deterministic(value);
  if (auto ok = support::write_json_pretty_file(in.out_dir / name, value); !ok) return cmd_fail(ok.error());
  return {};
}

template <class Artifact>
CmdResult<void> write_artifact(const ReportInputs& in, const char* name, const core::CoreResult<Artifact>& artifact) {
  if (!artifact) return cmd_fail(artifact.error());
  auto value = artifact->to_value();
  if (!value) return cmd_fail(value.error());
  return write_document(in, name, std::move(*value));
}

// "corr.json" straight to text: its matrices are n x n numbers each.
CmdResult<void> write_corr(const ReportInputs& in, const core::CoreResult<viz::CorrArtifact>& artifact) {
  if (!artifact) return cmd_fail(artifact.error());
  auto text = artifact->to_json_text(in.deterministic);
  if (!text) return cmd_fail(text.error());
  if (auto ok = support::write_json_pretty_text_file(in.out_dir / "corr.json", *text); !ok) {
    return cmd_fail(ok.error());
  }
  return {};
}

viz::ChannelValues observed_by_channel(const HistFactoryModel& model) {
  viz::ChannelValues out;
  for (auto& [name, counts] : model.observed_data_by_channel()) out[name] = std::move(counts);
  return out;
}

// The channels to blind. A name that is no channel of the model is refused:
// a typo would otherwise leave the region it meant unblinded.
CmdResult<std::optional<viz::ChannelNames>> blind_set(const std::vector<std::string>& regions,
                                                      const HistFactoryModel& model) {
  if (regions.empty()) return std::optional<viz::ChannelNames>();
  const std::vector<std::string> names = support::trimmed_string_set(regions);
  // Values that are all empty ("", ",", a variable left unset) blind
  // nothing the user meant to blind.
  if (names.empty()) {
    return cmd_fail(core::CoreError::validation(
        "blind regions name no channel (every name given is empty), so nothing would be blinded; name the "
        "channels to blind, or leave out --blind-regions"));
  }
  // One empty name among others is a slip as well (a list cut short).
  if (auto listed = core::channel_list(regions, "--blind-regions"); !listed) return cmd_fail(listed.error());
  const std::vector<std::string> channels = model.channel_names();
  const std::vector<std::string_view> known_names(channels.begin(), channels.end());
  std::string unknown;
  for (const std::string& name : names) {
    if (std::find(channels.begin(), channels.end(), name) != channels.end()) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += name;
    if (const auto near = core::nearest_name(name, known_names)) unknown += " (did you mean `" + *near + "`?)";
  }
  if (!unknown.empty()) {
    std::string known;
    for (const std::string& name : channels) known += (known.empty() ? "" : ", ") + name;
    return cmd_fail(core::CoreError::validation("unknown channel(s) in blind regions: " + unknown +
                                                "; the model's channels are " + known));
  }
  return std::optional<viz::ChannelNames>(viz::ChannelNames(names.begin(), names.end()));
}

ReportRenderOptions render_options(const ReportInputs& in, std::optional<std::string> plot_config) {
  return ReportRenderOptions{in.out_dir,      in.pdf,          in.svg_dir,        in.python,
                             in.label_status, in.sqrt_s_tev,   in.show_mc_band,   in.show_stat_band,
                             in.band_hatch,   in.palette,      std::move(plot_config)};
}

// The renderer options of the report put into a plot configuration: every
// one (`all`), or only those given a value other than their default.
void apply_render_options(viz::VizConfig& config, const ReportInputs& in, bool all) {
  const ReportInputs defaults;
  if (all || in.label_status != defaults.label_status) config.experiment.status = in.label_status;
  if (in.sqrt_s_tev) config.experiment.sqrt_s_tev = *in.sqrt_s_tev;
  if (all || in.show_mc_band != defaults.show_mc_band) config.distributions.show_mc_band = in.show_mc_band;
  if (all || in.show_stat_band != defaults.show_stat_band) config.distributions.show_stat_band = in.show_stat_band;
  if (all || in.band_hatch != defaults.band_hatch) config.distributions.band_hatch = in.band_hatch;
  if (all || in.palette != defaults.palette) config.palette = in.palette;
}

// The pages' configuration, from the --config file: its keys over the
// report's defaults, and the options given over its keys.
CmdResult<std::optional<viz::VizConfig>> page_config(const ReportInputs& in) {
  if (!in.plot_config) return std::optional<viz::VizConfig>();
  viz::VizConfig base = viz::VizConfig::defaults();
  apply_render_options(base, in, true);
  auto config = read_plot_config(in.plot_config, base);
  if (!config) return std::unexpected(config.error());
  apply_render_options(*config, in, false);
  return std::optional<viz::VizConfig>(std::move(*config));
}

std::optional<std::string> page_config_text(const std::optional<viz::VizConfig>& config) {
  if (!config) return std::nullopt;
  return core::json::json_to_string_pretty(viz::viz_config_to_value(*config));
}

// The pages' configuration names channels and samples of the model only: a
// misspelt `signal_regon: {blinded: true}` would leave the signal region
// drawn with its data.
HandlerResult check_page_config(const ReportInputs& in, const std::optional<viz::VizConfig>& config,
                                const HistFactoryModel& model) {
  if (!config || !in.plot_config) return {};
  viz::DrawnNames drawn{model.channel_names(), {}, "the model's"};
  for (std::size_t c = 0; c < drawn.channels.size(); ++c) {
    for (std::string& name : model.sample_names(c)) drawn.samples.push_back(std::move(name));
  }
  return check_plot_config_names(*in.plot_config, *config, drawn);
}

}  // namespace

std::string report_fit_text(const HistFactoryModel& model, const inference::FitResult& fit,
                            const FitBlinding* blinding) {
  const std::vector<std::string> names = model.parameter_names();
  const std::size_t n = fit.parameters.size();
  const bool has_covariance = fit.covariance && fit.covariance->size() == n * n;
  core::json::PrettyWriter w;
  std::size_t bytes = ((has_covariance ? n * n : 0) + 2 * n + 16) * (8 + core::kJsonF64MaxChars);
  for (const auto& name : names) bytes += 8 + 6 * name.size();
  w.reserve(bytes);
  w.begin_object();
  w.key("bestfit");
  core::json::write_f64_array_pretty(fit.parameters, w);
  if (blinding) {
    w.key("blinding").begin_object();
    w.key("held_parameters").value_strings(blinding->held_parameters);
    w.key("left_out").value_strings(blinding->left_out);
    w.key("note").value_string(blinding->note);
    w.key("poi_held_at");
    if (blinding->poi_held_at) {
      w.value_f64(*blinding->poi_held_at);
    } else {
      w.value_null();
    }
    w.end_object();
  }
  w.key("converged").value_bool(fit.converged);
  documents::write_fit_covariance(fit, w, [] { return true; });
  if (blinding) w.key("fit_regions").value_strings(blinding->fit_regions);
  documents::write_fit_counts(model, names, fit, w);
  w.key("twice_nll").value_f64(2.0 * fit.nll);
  w.key("uncertainties");
  core::json::write_f64_array_pretty(fit.uncertainties, w);
  w.end_object();
  return w.take();
}

namespace {

// The fit the report draws its postfit side from, and the model it ran on:
// its channels and the parameters it held, which every refit of the report
// (the uncertainty breakdown's) keeps. The artifacts record the channels it
// saw.
struct ReportFit {
  Postfit postfit;
  HistFactoryModel model;
  std::optional<viz::HeldPoi> poi_held;  // the fit held the POI
  viz::FitRegions fit_regions;
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

std::vector<std::string> sorted_names(const viz::ChannelNames& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

viz::HeldPoi held_poi(const HistFactoryModel& model, double value, std::string reason) {
  return viz::HeldPoi{model.parameter_names()[*model.poi_index()], value, std::move(reason)};
}

// The ranking of the nuisance parameters over a fit of the report's fit
// model, grouped; the total is that fit's uncertainty of the parameter of
// interest, split by source from its covariance. Where the report's fit held
// the POI no refit can move it: the breakdown is empty, its total 0, and it
// says why.
CmdResult<void> write_uncertainty(const ReportInputs& in, const HistFactoryModel& model,
                                  const std::optional<viz::HeldPoi>& poi_held) {
  if (poi_held) {
    auto artifact = viz::build_uncertainty_artifact(viz::RankingArtifact::from_entries({}), in.uncertainty_grouping,
                                                    in.threads);
    if (artifact) artifact->poi_held = poi_held;
    return write_artifact(in, "uncertainty.json", artifact);
  }
  const inference::OptimizerConfig config = support::binned_optimizer_config();
  auto fit = inference::mle_fit(config, model);
  if (!fit) return cmd_fail(fit.error());
  const core::progress::Scope progress("ranking", core::progress::Unit::refit);
  auto entries = inference::rank_from_fit(config, model, *fit);
  if (!entries) return cmd_fail(entries.error());
  const viz::RankingArtifact ranking = viz::RankingArtifact::from_entries(std::move(*entries));
  viz::PoiFitUncertainty poi_fit;
  if (const auto poi = model.poi_index(); poi && *poi < fit->uncertainties.size()) {
    // Constrained: a constraint term of its own, or a ShapeSys gamma (whose
    // Poisson constraint the model keeps apart), as the ranking counts them.
    const auto gamma_sigmas = model.shapesys_gamma_sigmas();
    const auto& params = model.parameters();
    std::vector<bool> constrained_flags(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      constrained_flags[i] = params[i].constrained || params[i].constraint_sigma || gamma_sigmas.contains(i);
    }
    poi_fit.sigma = fit->uncertainties[*poi];
    poi_fit.split = inference::split_poi_uncertainty(*fit, *poi, constrained_flags);
  } else {
    poi_fit.sigma = std::numeric_limits<double>::quiet_NaN();
  }
  return write_artifact(in, "uncertainty.json",
                        viz::build_uncertainty_artifact(ranking, in.uncertainty_grouping, in.threads, poi_fit));
}

// The report's own fit of every channel, written as "fit.json".
CmdResult<ReportFit> own_fit(const ReportInputs& in, const HistFactoryModel& model) {
  auto fit = inference::mle_fit(support::binned_optimizer_config(), model);
  if (!fit) return cmd_fail(fit.error());
  // Written straight to text: the covariance alone is n x n numbers. None of
  // its members is one the deterministic normalisation changes.
  if (auto ok = support::write_json_pretty_text_file(in.out_dir / "fit.json", report_fit_text(model, *fit)); !ok) {
    return cmd_fail(ok.error());
  }
  std::vector<double> values = fit->parameters;
  return ReportFit{Postfit{std::move(values), std::move(*fit)}, model, std::nullopt, viz::FitRegions{}};
}

// The report's own fit when it blinds: the channels of its selection
// without the blinded ones, the POI held where they do not determine it
// (viz/blinded_fit.hpp), written as "fit.json" with what it left out and
// held.
CmdResult<ReportFit> own_blinded_fit(const ReportInputs& in, const HistFactoryModel& model,
                                     const viz::ChannelNames& blind) {
  const auto some = [](const std::vector<std::string>& names) {
    return names.empty() ? std::nullopt : std::optional<std::vector<std::string>>(names);
  };
  auto selected = model::select_fit_channels(model, some(in.fit_regions), some(in.validation_regions));
  if (!selected) return cmd_fail(selected.error());
  HistFactoryModel fit_model = std::move(*selected);
  for (auto& channel : fit_model.mutable_channels()) {
    if (blind.contains(channel.name)) channel.in_fit = false;
  }
  const std::vector<std::string> fitted = viz::fitted_channels(fit_model);
  const std::vector<std::string> left_out = sorted_names(blind);
  if (fitted.empty()) {
    return cmd_fail("every channel of the report's fit is blinded (" + joined(left_out) +
                    "): no channel is left to fit; blind fewer channels or give a --fit");
  }
  core::log::info(kReportTarget, "blinded channels are left out of the fits: " + joined(left_out));
  auto blinded = viz::blinded_fit(support::binned_optimizer_config(), fit_model);
  if (!blinded) return cmd_fail(blinded.error());
  const std::vector<std::string> names = model.parameter_names();

  FitBlinding record{fitted, left_out, {}, blinded->poi_held_at, {}};
  std::optional<viz::HeldPoi> poi_held;
  if (!blinded->held_untouched.empty()) {
    std::vector<std::string> held;
    for (const std::size_t i : blinded->held_untouched) held.push_back(names[i]);
    record.note = "free parameter(s) " + joined(held) + " enter none of the channels fitted (" + joined(fitted) +
                  ") and are held at their initial values";
    core::log::warn(kReportTarget, record.note);
    record.held_parameters = std::move(held);
  }
  if (blinded->poi_held_at) {
    const std::string poi = names[*model.poi_index()];
    const std::string reason = "the channels fitted (" + joined(fitted) + ") do not determine it: " +
                               viz::undetermined_reason(fit_model, blinded->poi);
    // 0 may lie outside the range: the end nearest it is then no
    // background-only point, and is not called one.
    const std::string kind = *blinded->poi_held_at == 0.0 ? " (a background-only fit): "
                                                          : " (the end of its range nearest 0, where no fit of the "
                                                            "range is background-only): ";
    const std::string note =
        "the POI '" + poi + "' is held at " + core::format_shortest(*blinded->poi_held_at) + kind + reason;
    core::log::warn(kReportTarget, note + "; the blinded channels are drawn from that fit");
    record.note += (record.note.empty() ? "" : "; ") + note;
    record.held_parameters.insert(record.held_parameters.begin(), poi);
    poi_held = held_poi(model, *blinded->poi_held_at, reason);
  }
  if (auto ok = support::write_json_pretty_text_file(in.out_dir / "fit.json",
                                                     report_fit_text(model, blinded->fit, &record));
      !ok) {
    return cmd_fail(ok.error());
  }
  std::vector<double> values = blinded->fit.parameters;
  return ReportFit{Postfit{std::move(values), std::move(blinded->fit)}, std::move(blinded->model), std::move(poi_held),
                   viz::fit_regions_of(fit_model)};
}

// A fit document a blinded report cannot draw from: refused, or, where the
// report may fit instead (refit_unusable_fit), said and replaced.
CmdResult<std::optional<ReportFit>> unusable_fit(const ReportInputs& in, const std::string& reason,
                                                 const std::string& remedy) {
  const std::string what = "fit result " + in.fit->string() + " " + reason;
  if (!in.refit_unusable_fit) return cmd_fail(what + ": " + remedy);
  core::log::warn(kReportTarget, what + "; the report does not take it and makes its own fit without the blinded "
                                        "channels");
  return std::optional<ReportFit>();
}

// What the fit document says it fitted: "its fit_regions: A, B", "its
// fit_regions: null, every channel", with its validation_regions after.
std::string regions_said(const documents::FitResultJson& doc) {
  const auto listed = [](const std::optional<std::vector<std::string>>& names) { return names && !names->empty(); };
  std::string out = listed(doc.fit_regions) ? "its fit_regions: " + joined(*doc.fit_regions)
                                            : std::string("its fit_regions: null, every channel");
  if (listed(doc.validation_regions)) {
    out += (listed(doc.fit_regions) ? "; its validation_regions: " : " but its validation_regions: ") +
           joined(*doc.validation_regions);
  }
  return out;
}

// A fit the report could draw its blinded channels from in place of the
// document's: of the channels the document fitted that are not blinded. The
// command that makes it where those channels determine what it leaves free;
// else the same command on the workspace with what they do not determine
// fixed.
CmdResult<std::string> fit_without_blinded(const ReportInputs& in, const HistFactoryModel& model,
                                           const std::vector<std::string>& channels) {
  std::string list;
  for (const std::string& name : channels) list += (list.empty() ? "" : ",") + name;
  auto selected = model::select_fit_channels(model, channels, std::nullopt);
  if (!selected) return cmd_fail(selected.error());
  auto undetermined = undetermined_by(*selected);
  if (!undetermined) return std::unexpected(undetermined.error());
  const std::string command = "`tarvelin fit -i " + in.input.string() + " --fit-regions " + list + " -o fit.json`";
  if (undetermined->empty()) return "give one made with " + command;
  std::string names;
  for (const auto& u : *undetermined) {
    names += (names.empty() ? "" : ", ") + (u.poi ? "the POI '" + u.name + "' (`\"fixed\": true, \"inits\": [0]`)"
                                                  : "'" + u.name + "' (`\"fixed\": true`)");
  }
  return "give one made with " + command +
         " from a copy of the workspace whose measurement's parameters fix what "
         "those channels do not determine: " +
         names;
}

// The postfit side from the fit document: its best fit, its record, the
// channels it saw and the parameters it held (an uncertainty of exactly 0).
// With blinded channels the document must have seen none of them; and
// where it left a channel out (with or without blinding), its channels must
// determine what it leaves free, else the channels it left out would be
// drawn from values no data measured. None when the report fits instead
// (unusable_fit).
CmdResult<std::optional<ReportFit>> document_fit(const ReportInputs& in, const HistFactoryModel& model,
                                                 const viz::ChannelNames* blind) {
  auto doc = read_fit_of_model(*in.fit, model);
  if (!doc) return std::unexpected(doc.error());
  auto postfit = postfit_of_document(*doc, model);
  if (!postfit) return std::unexpected(postfit.error());
  auto of = document_fit_of(*doc, *postfit, model, *in.fit);
  if (!of) return std::unexpected(of.error());
  const auto done = [&]() {
    return std::optional<ReportFit>(
        ReportFit{std::move(*postfit), std::move(of->model), std::move(of->poi_held), std::move(of->regions)});
  };
  if (blind != nullptr) {
    std::vector<std::string> seen;
    std::vector<std::string> others;
    for (const std::string& name : of->fitted) (blind->contains(name) ? seen : others).push_back(name);
    if (!seen.empty()) {
      std::string remedy =
          "leave out --fit and the report makes that fit itself (holding the POI where the "
          "channels left do not determine it)";
      if (!others.empty()) {
        auto other = fit_without_blinded(in, model, others);
        if (!other) return std::unexpected(other.error());
        remedy += ", or " + *other;
      }
      return unusable_fit(in,
                          "was fitted to the blinded channel(s) " + joined(seen) + " (it fitted " + joined(of->fitted) +
                              ": " + regions_said(*doc) + ")",
                          "a blinded report draws from a fit without them: " + remedy);
    }
  } else if (!of->regions.channels) {
    return done();
  }
  auto undetermined = undetermined_by(of->model);
  if (!undetermined) return std::unexpected(undetermined.error());
  if (!undetermined->empty()) {
    const std::string what = "leaves free what its channels (" + joined(of->fitted) +
                             ") do not determine: " + undetermined_text(*undetermined);
    const std::string holds =
        "give a fit that holds them (`\"fixed\": true` in the workspace measurement's "
        "parameters, the POI at 0), or leave out --fit and the report's own fit ";
    if (blind == nullptr) {
      return cmd_fail("fit result " + in.fit->string() + " " + what +
                      ": the channels it left out would be drawn from values no data measured; " + holds +
                      "fits every channel");
    }
    return unusable_fit(in, what,
                        "the blinded channels would be drawn from values no data measured; " + holds + "holds them");
  }
  return done();
}

CmdResult<ReportFit> report_fit(const ReportInputs& in, const HistFactoryModel& model,
                                const viz::ChannelNames* blind) {
  if (in.fit) {
    auto from_document = document_fit(in, model, blind);
    if (!from_document) return std::unexpected(from_document.error());
    if (*from_document) return std::move(**from_document);
  }
  if (blind == nullptr) return own_fit(in, model);
  return own_blinded_fit(in, model, *blind);
}

// The blind set of the report: the --blind-regions names and the channels
// the pages' plot configuration blinds.
std::optional<viz::ChannelNames> blinded_channels(std::optional<viz::ChannelNames> named,
                                                  const std::optional<viz::VizConfig>& config) {
  if (!config) return named;
  for (const auto& [name, channel] : config->channels) {
    if (!channel.blinded) continue;
    if (!named) named.emplace();
    named->insert(name);
  }
  return named;
}

HandlerResult report(const ReportInputs& in, const std::optional<viz::VizConfig>& config) {
  auto loaded = support::load_pyhf_model(in.input, in.interp_root);
  if (!loaded) return std::unexpected(loaded.error());
  const HistFactoryModel& model = loaded->second;
  const std::vector<double> prefit = model.parameter_init();
  // Checked before anything is fitted or written.
  auto named = blind_set(in.blind_regions, model);
  if (!named) return std::unexpected(named.error());
  if (auto ok = check_page_config(in, config, model); !ok) return ok;
  const std::optional<viz::ChannelNames> blinded = blinded_channels(std::move(*named), config);
  const viz::ChannelNames* blind = blinded ? &*blinded : nullptr;

  using core::progress::Unit;
  const std::uint64_t steps = (in.fit ? 0 : 1) + 3 + (in.skip_uncertainty ? 0 : 1);
  const core::progress::Scope progress("report", Unit::report_step, steps);
  // The export's binning is checked before anything is fitted.
  auto axes = read_channel_axes(in.histfactory_xml, in.histfactory_base_dir);
  if (!axes) return std::unexpected(axes.error());
  if (auto ok = require_matching_bins(model, *axes, in.histfactory_xml); !ok) return ok;
  auto fitted = report_fit(in, model, blind);
  if (!fitted) return std::unexpected(fitted.error());
  // A blinded report draws its blinded channels at the POI the workspace
  // fixes: the pages say so, as they do for a POI its fit held.
  if (const auto poi = model.poi_index(); blind != nullptr && !fitted->poi_held && poi) {
    const auto bounds = model.parameters()[*poi].bounds;
    if (bounds.first == bounds.second) {
      fitted->poi_held = held_poi(model, fitted->postfit.values[*poi], "fixed by the workspace");
    }
  }
  if (!in.fit) core::progress::step(Unit::report_step);
  const Postfit& postfit = fitted->postfit;
  const std::optional<inference::FitResult>& record = postfit.record;

  const viz::ChannelValues observed = observed_by_channel(model);

  auto distributions =
      build_postfit_distributions(model, observed, axes->bin_edges, prefit, postfit, in.threads, blind);
  if (distributions) {
    name_observables(*distributions, *axes);
    distributions->poi_held = fitted->poi_held;
    distributions->fit_regions = fitted->fit_regions;
  }
  if (auto ok = write_artifact(in, "distributions.json", distributions); !ok) return ok;
  core::progress::step(Unit::report_step);

  auto yields = viz::build_yields_artifact(model, prefit, postfit.values, in.threads, blind);
  if (yields) {
    yields->poi_held = fitted->poi_held;
    yields->fit_regions = fitted->fit_regions;
  }
  if (auto ok = write_artifact(in, "yields.json", yields); !ok) return ok;
  if (auto ok = documents::write_yields_tables(yields->channels, in.out_dir, in.deterministic,
                                               yields->poi_held ? &*yields->poi_held : nullptr);
      !ok) {
    return cmd_fail(ok.error());
  }
  core::progress::step(Unit::report_step);

  if (!record) {
    core::log::warn(kReportTarget, "fit uncertainties missing/omitted; skipping pulls.json and corr.json");
  } else {
    auto pulls = viz::build_pulls_artifact(model, *record, in.threads);
    if (pulls) pulls->fit_regions = fitted->fit_regions;
    if (auto ok = write_artifact(in, "pulls.json", pulls); !ok) return ok;
    if (!record->covariance) {
      core::log::warn(kReportTarget, "fit covariance missing; skipping corr.json");
    } else {
      auto corr = viz::build_corr_artifact(model, *record, in.threads, in.include_covariance);
      if (corr) corr->fit_regions = fitted->fit_regions;
      if (auto ok = write_corr(in, corr); !ok) return ok;
    }
  }

  core::progress::step(Unit::report_step);
  if (!in.skip_uncertainty) {
    if (auto ok = write_uncertainty(in, fitted->model, fitted->poi_held); !ok) return ok;
    core::progress::step(Unit::report_step);
  }

  return {};
}

}  // namespace

namespace {

// The images the report renderer writes into its image directory: an SVG and
// a PNG of each artifact it draws.
constexpr const char* kRenderedStems[] = {"distributions", "yields", "pulls", "corr", "uncertainty"};

fs::path image_dir(const ReportInputs& in) { return in.svg_dir ? *in.svg_dir : in.out_dir / "svg"; }

// An image directory that already holds files is refused unless the
// report may overwrite, as its output directory is: the renderer would
// replace what is there under its own names.
HandlerResult check_image_dir(const ReportInputs& in) {
  if (!in.render || in.overwrite || !in.svg_dir) return {};
  std::error_code ec;
  // Judged where it lands: "q/.." is the working folder once q is made.
  const fs::path where = core::landing_path(*in.svg_dir);
  if (!fs::is_directory(where, ec)) return {};
  fs::directory_iterator it(where, ec);
  if (ec) return cmd_fail(core::IoError::from_errno(ec.value()).message);
  if (it != fs::directory_iterator()) {
    return cmd_fail("svg dir must be empty (or use --overwrite): " + in.svg_dir->string());
  }
  return {};
}

}  // namespace

std::vector<support::WrittenFile> report_written_files(const ReportInputs& in) {
  std::vector<support::WrittenFile> out;
  // The output directory is moved into place whole (links there are
  // replaced); the renderer writes where links point.
  const auto add = [&](const fs::path& dir, const std::string& option, const std::string& name) {
    out.push_back(support::file_written_into(option, dir, name, option == "--out-dir" && name != "report.pdf"));
  };
  // A report given a fit writes its own only where it may make one in
  // place of a fit it cannot draw from (the run's blinded report).
  if (!in.fit || (in.refit_unusable_fit && !support::trimmed_string_set(in.blind_regions).empty())) {
    add(in.out_dir, "--out-dir", "fit.json");
  }
  for (const char* name :
       {"distributions.json", "yields.json", "yields.csv", "yields.tex", "pulls.json", "corr.json"}) {
    add(in.out_dir, "--out-dir", name);
  }
  if (!in.skip_uncertainty) add(in.out_dir, "--out-dir", "uncertainty.json");
  if (!in.render) return out;
  if (!in.pdf) add(in.out_dir, "--out-dir", "report.pdf");
  for (const char* stem : kRenderedStems) {
    for (const char* ext : {".svg", ".png"}) add(image_dir(in), "--svg-dir", std::string(stem) + ext);
  }
  return out;
}

std::vector<support::WrittenFile> report_written_files(const args::Report& options) {
  return report_written_files(report_inputs(options, true));
}

HandlerResult cmd_report(const ReportInputs& in) {
  if (auto ok = check_image_dir(in); !ok) return ok;
  // Checked before anything is fitted or written.
  auto config = page_config(in);
  if (!config) return std::unexpected(config.error());
  // A report that may make its own fit in place of the one it was given
  // must not write that fit over it.
  const bool blinds = !in.blind_regions.empty() ||
                      (*config && std::any_of((*config)->channels.begin(), (*config)->channels.end(),
                                              [](const auto& channel) { return channel.second.blinded; }));
  if (in.fit && in.refit_unusable_fit && blinds && support::same_file(in.out_dir / "fit.json", *in.fit)) {
    return cmd_fail("the report's fit.json " + (in.out_dir / "fit.json").string() +
                    " is the fit result it reads; its own fit without the blinded channels would replace it: "
                    "write the fit result elsewhere");
  }
  // Written out of sight and moved into place whole: an interrupted report
  // leaves no half-filled directory.
  auto written = support::write_out_dir_staged(in.out_dir, in.overwrite, "report", [&](const fs::path& stage) {
    ReportInputs staged = in;
    staged.out_dir = stage;
    return report(staged, *config);
  });
  if (!written) return written;
  // The rendering reads the artifacts in place; when it fails they stay.
  if (in.render) return run_report_renderer(render_options(in, page_config_text(*config)));
  return {};
}

ReportInputs report_inputs(const args::Report& o, bool interp_root) {
  return ReportInputs{o.input,
                      o.histfactory_xml,
                      o.fit,
                      o.out_dir,
                      o.overwrite,
                      o.include_covariance,
                      o.render,
                      o.pdf,
                      o.svg_dir,
                      o.python,
                      o.label_status,
                      o.sqrt_s_tev,
                      o.show_mc_band,
                      o.show_stat_band,
                      o.band_hatch,
                      o.palette,
                      o.skip_uncertainty,
                      o.uncertainty_grouping,
                      o.threads,
                      interp_root,
                      o.deterministic,
                      o.blind_regions,
                      o.basedir,
                      o.config,
                      {},
                      {},
                      false};
}

HandlerResult cmd_report(const args::Report& options, bool interp_root) {
  // The names of the closed lists, as the run configurations check theirs.
  if (auto slip = core::unknown_name_among("palette", options.palette, core::kPaletteNames)) {
    return cmd_fail("--palette: " + *slip);
  }
  if (auto slip =
          core::unknown_name_among("uncertainty grouping", options.uncertainty_grouping, core::kUncertaintyGroupings)) {
    return cmd_fail("--uncertainty-grouping: " + *slip);
  }
  return cmd_report(report_inputs(options, interp_root));
}

}  // namespace qx::cli::commands
