// `viz render`: one plot artifact drawn as SVG, PNG or PDF by the built-in
// renderer (format from the output's extension), or handed to the Python
// viz module with --use-python. The correlation filters choose the
// parameters of a corr artifact on either path. A blinded channel is never
// drawn from a fit that saw its data, nor are the parameters of such a fit
// (pulls, corr, ranking), and the per-bin parameters of a channel the
// configuration blinds are left out of the pulls, corr and ranking plots.
#include <set>
#include <type_traits>

#include "cli/commands/plot_config.hpp"
#include "cli/commands/python_renderer.hpp"
#include "cli/commands/viz.hpp"
#include "cli/support/input_documents.hpp"
#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "viz/blinded_postfit.hpp"
#include "viz/corr_filter.hpp"
#include "viz/records/pulls_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz_render/render.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;

constexpr std::string_view kVizRenderTarget = "qx_cli::viz";

// The kind name handed to the renderers: the option value, with the one
// hyphenated kind written with an underscore.
std::string kind_name(VizKind kind) {
  if (kind == VizKind::ResponseMatrix) return "response_matrix";
  return std::string(name_of(kind));
}

// The command that writes the artifact of a kind, where one does: a
// document of another command (a `scan` result read as a profile artifact)
// fails to read, and the message says which command makes the drawable one.
std::string_view artifact_maker(VizKind kind) {
  switch (kind) {
    case VizKind::Pulls:
      return "tarvelin viz pulls";
    case VizKind::Corr:
      return "tarvelin viz corr";
    case VizKind::Ranking:
      return "tarvelin viz ranking";
    case VizKind::Profile:
      return "tarvelin viz profile";
    case VizKind::Cls:
      return "tarvelin viz cls";
    case VizKind::Distributions:
      return "tarvelin viz distributions";
    case VizKind::Gammas:
      return "tarvelin viz gammas";
    case VizKind::Separation:
      return "tarvelin viz separation";
    case VizKind::Summary:
      return "tarvelin viz summary";
    case VizKind::Pie:
      return "tarvelin viz pie";
    case VizKind::Uncertainty:
      return "tarvelin report (its uncertainty.json)";
    case VizKind::Yields:
      return "tarvelin report (its yields.json)";
    default:
      return {};
  }
}

std::string with_maker_hint(const viz_render::RenderError& error, VizKind kind) {
  std::string text = error.to_string();
  const std::string_view maker = artifact_maker(kind);
  if (error.kind() != viz_render::RenderError::Kind::Deserialization || maker.empty()) return text;
  return text + " (`" + std::string(maker) + "` writes the artifact `viz render --kind " + std::string(name_of(kind)) +
         "` draws; the result document of another command, such as that of `scan` or `fit`, is not one)";
}

// How an artifact of `kind` is made again from a fit without the blinded
// channels.
std::string remade_with(VizKind kind) {
  switch (kind) {
    case VizKind::Distributions:
      return "then `tarvelin viz distributions --fit fit.json` (or without --fit, a pre-fit artifact)";
    case VizKind::Yields:
      return "then `tarvelin report --fit fit.json --blind-regions <the blinded channels>` (its yields.json)";
    case VizKind::Gammas:
      return "then `tarvelin viz gammas --fit fit.json`";
    case VizKind::Pulls:
      return "then `tarvelin viz pulls --fit fit.json`";
    case VizKind::Corr:
      return "then `tarvelin viz corr --fit fit.json`";
    case VizKind::Ranking:
      return "then `tarvelin viz ranking --fit fit.json`";
    default:
      return "then `tarvelin viz pie --fit fit.json` (or without --fit, the pre-fit composition)";
  }
}

// The channels the configuration blinds, in name order.
std::set<std::string> blinded_by(const viz::VizConfig& config) {
  std::set<std::string> out;
  for (const auto& [name, channel] : config.channels) {
    if (channel.blinded) out.insert(name);
  }
  return out;
}

template <class Artifact>
HandlerResult refuse_blinded_postfit(std::string_view text, const viz::VizConfig& config,
                                     const args::VizRender& options) {
  // An artifact that does not read is left to the renderer's own message.
  auto artifact = Artifact::deserialize(text);
  if (!artifact) return {};
  const auto seen = viz::blinded_postfit(*artifact, config);
  if (!seen) return {};
  const std::string by = seen->blinded_by_config && options.config
                             ? "by the plot configuration " + options.config->string()
                             : std::string("in the artifact");
  // A gammas artifact names only the channels with gammas, unless it lists
  // the model's under bin_parameters.
  std::string others;
  if constexpr (std::is_same_v<Artifact, viz::GammasArtifact>) {
    if (artifact->bin_parameters) {
      const std::set<std::string> blinded = blinded_by(config);
      for (const auto& [name, bins] : *artifact->bin_parameters) {
        if (!blinded.contains(name)) others += (others.empty() ? "" : ",") + name;
      }
    } else {
      others = "<the channels not blinded>";
    }
  } else {
    for (const std::string& name : seen->unblinded) others += (others.empty() ? "" : ",") + name;
  }
  std::string how;
  if (others.empty()) {
    how = "every channel it draws is blinded: make it pre-fit";
  } else {
    how = "make the artifact from a fit that leaves it out: `tarvelin fit -i <workspace> --fit-regions " + others +
          " -o fit.json` (with the POI fixed at 0 in the workspace's measurement, `\"fixed\": true, \"inits\": [0]`, "
          "where those channels do not determine it), " +
          remade_with(options.kind);
  }
  // An artifact of fitted parameters shows the channel's counts through
  // every parameter its fit shares with the other channels.
  constexpr bool parameters = std::is_same_v<Artifact, viz::PullsArtifact> ||
                              std::is_same_v<Artifact, viz::CorrArtifact> ||
                              std::is_same_v<Artifact, viz::RankingArtifact>;
  const std::string draws = parameters ? " draws the parameters of a fit that may have seen its data ("
                                       : " draws it post-fit from a fit that may have seen its data (";
  return cmd_fail("channel '" + seen->channel + "' is blinded " + by + ", but the " +
                  std::string(name_of(options.kind)) + " artifact " + options.input.string() + draws + seen->fit_says +
                  "); " + how);
}

std::string names_text(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The artifact without the parameters `drop` names.
void leave_out(viz::PullsArtifact& a, const std::set<std::string>& drop) {
  std::erase_if(a.entries, [&](const viz::PullEntry& e) { return drop.contains(e.name); });
}

void leave_out(viz::RankingArtifact& a, const std::set<std::string>& drop) {
  viz::RankingArtifact kept;
  kept.bin_parameters = a.bin_parameters;
  kept.fit_regions = a.fit_regions;
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    if (drop.contains(a.names[i])) continue;
    kept.names.push_back(a.names[i]);
    for (auto [to, from] :
         {std::pair{&kept.delta_mu_up, &a.delta_mu_up}, std::pair{&kept.delta_mu_down, &a.delta_mu_down},
          std::pair{&kept.pull, &a.pull}, std::pair{&kept.constraint, &a.constraint}}) {
      if (i < from->size()) to->push_back((*from)[i]);
    }
  }
  a = std::move(kept);
}

support::CmdResult<std::string> text_of(const viz::PullsArtifact& a) {
  auto value = a.to_value();
  if (!value) return cmd_fail(value.error());
  return core::json::json_to_string_pretty(*value);
}

support::CmdResult<std::string> text_of(const viz::RankingArtifact& a) {
  return core::json::json_to_string_pretty(a.to_value());
}

// An artifact of parameters drawn with a configuration that blinds
// channels: the per-bin parameters of those channels (their gammas and
// bins, fitted to the hidden counts) are left out, and a warning names
// them. An artifact that does not say which parameters are whose is
// refused. The new text, or none where nothing changes (an artifact that
// does not read is left to the renderer's own message, a blinded name the
// artifact does not know to the renderer's check of the configuration).
template <class Artifact>
support::CmdResult<std::optional<std::string>> without_blinded_bins(std::string_view text, const viz::VizConfig& config,
                                                                    const args::VizRender& options) {
  const std::set<std::string> blinded = blinded_by(config);
  if (blinded.empty()) return std::optional<std::string>();
  auto artifact = Artifact::deserialize(text);
  if (!artifact) return std::optional<std::string>();
  const std::string what = "the " + std::string(name_of(options.kind)) + " artifact " + options.input.string();
  if (!artifact->bin_parameters) {
    return cmd_fail("channel '" + *blinded.begin() + "' is blinded by the plot configuration " +
                    (options.config ? options.config->string() : std::string()) + ", but " + what +
                    " does not say which of its parameters act on that channel's bins (it has no bin_parameters: "
                    "written before they were recorded, or by hand), so they would be drawn: make it again with `" +
                    std::string(artifact_maker(options.kind)) + "`");
  }
  const std::set<std::string> drop = viz::bin_parameters_of_channels(*artifact->bin_parameters, blinded);
  std::set<std::string> left_out;
  if constexpr (std::is_same_v<Artifact, viz::CorrArtifact>) {
    for (const std::string& name : artifact->parameter_names) {
      if (drop.contains(name)) left_out.insert(name);
    }
  } else if constexpr (std::is_same_v<Artifact, viz::PullsArtifact>) {
    for (const auto& e : artifact->entries) {
      if (drop.contains(e.name)) left_out.insert(e.name);
    }
  } else {
    for (const std::string& name : artifact->names) {
      if (drop.contains(name)) left_out.insert(name);
    }
  }
  if (left_out.empty()) return std::optional<std::string>();
  core::log::warn(kVizRenderTarget, "left out of the " + std::string(name_of(options.kind)) +
                                        " plot: the per-bin parameters of the blinded channel(s) " +
                                        names_text(blinded) + ": " + names_text(left_out));
  if constexpr (std::is_same_v<Artifact, viz::CorrArtifact>) {
    viz::CorrSelection selection;
    selection.drop = drop;
    auto kept = viz::select_corr_parameters(*artifact, selection);
    if (!kept) return cmd_fail(kept.error());
    auto out = kept->to_json_text(false);
    if (!out) return cmd_fail(out.error());
    return std::optional<std::string>(std::move(*out));
  } else {
    leave_out(*artifact, drop);
    auto out = text_of(*artifact);
    if (!out) return std::unexpected(out.error());
    return std::optional<std::string>(std::move(*out));
  }
}

support::CmdResult<std::optional<std::string>> keep_blinded_bins_out(std::string_view text,
                                                                     const viz::VizConfig& config,
                                                                     const args::VizRender& options) {
  switch (options.kind) {
    case VizKind::Pulls:
      return without_blinded_bins<viz::PullsArtifact>(text, config, options);
    case VizKind::Corr:
      return without_blinded_bins<viz::CorrArtifact>(text, config, options);
    case VizKind::Ranking:
      return without_blinded_bins<viz::RankingArtifact>(text, config, options);
    default:
      return std::optional<std::string>();
  }
}

HandlerResult check_blinding(std::string_view text, const viz::VizConfig& config, const args::VizRender& options) {
  switch (options.kind) {
    case VizKind::Distributions:
      return refuse_blinded_postfit<viz::DistributionsArtifact>(text, config, options);
    case VizKind::Yields:
      return refuse_blinded_postfit<viz::YieldsArtifact>(text, config, options);
    case VizKind::Pie:
      return refuse_blinded_postfit<viz::PieArtifact>(text, config, options);
    case VizKind::Gammas:
      return refuse_blinded_postfit<viz::GammasArtifact>(text, config, options);
    case VizKind::Pulls:
      return refuse_blinded_postfit<viz::PullsArtifact>(text, config, options);
    case VizKind::Corr:
      return refuse_blinded_postfit<viz::CorrArtifact>(text, config, options);
    case VizKind::Ranking:
      return refuse_blinded_postfit<viz::RankingArtifact>(text, config, options);
    default:
      return {};
  }
}

}  // namespace

HandlerResult cmd_viz_render(const args::VizRender& options) {
  const std::string kind = kind_name(options.kind);
  if (options.use_python) {
    // The module draws without a plot configuration: one given would be
    // dropped, and with it the channels it blinds.
    if (options.config) {
      return cmd_fail("--config " + options.config->string() +
                      " is not applied by --use-python (the module draws without a plot configuration, so the "
                      "channels it blinds would be drawn); render without --use-python to apply it");
    }
    // An artifact that does not read is left to the module's own message.
    if (auto text = core::read_file_text(options.input)) {
      if (auto ok = check_blinding(*text, viz::VizConfig{}, options); !ok) return ok;
    }
    return run_viz_renderer(VizRenderOptions{kind, options.input, options.output, options.python, options.title,
                                             options.dpi, options.corr_include, options.corr_exclude,
                                             options.corr_top_n});
  }
  auto artifact = core::read_file_text(options.input);
  if (!artifact) return cmd_fail(artifact.error());
  // How a refusal of the artifact's text names it: "pulls artifact".
  const std::string artifact_kind = std::string(name_of(options.kind)) + " artifact";
  auto config = read_plot_config(options.config);
  if (!config) return std::unexpected(config.error());
  // Before anything is left out: an artifact whose fit saw a blinded
  // channel is refused whole.
  if (auto ok = check_blinding(*artifact, *config, options); !ok) return ok;
  auto kept = keep_blinded_bins_out(*artifact, *config, options);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) *artifact = std::move(**kept);
  if (options.kind == VizKind::Corr) {
    // The filters choose the parameters drawn (by default the most correlated
    // ones of a large matrix); the artifact file is not changed.
    auto corr = viz::CorrArtifact::deserialize(*artifact);
    if (!corr) {
      return std::unexpected(support::naming_document(
          core::ErrorChain(with_maker_hint(viz_render::RenderError::from_reading(corr.error()), options.kind)),
          artifact_kind, options.input));
    }
    std::optional<std::size_t> top_n;
    if (options.corr_top_n) {
      top_n = static_cast<std::size_t>(*options.corr_top_n);
    } else if (config->corr.top_n) {
      top_n = static_cast<std::size_t>(*config->corr.top_n);
    }
    const bool named = (options.corr_include && !options.corr_include->empty()) ||
                       (options.corr_exclude && !options.corr_exclude->empty());
    if (named || (top_n && *top_n < corr->parameter_names.size())) {
      auto chosen =
          viz::select_corr_parameters(*corr, viz::CorrSelection{options.corr_include, options.corr_exclude, top_n, {}});
      if (!chosen) return cmd_fail(chosen.error());
      auto text = chosen->to_json_text(false);
      if (!text) return cmd_fail(text.error());
      *artifact = std::move(*text);
    }
  }
  if (options.dpi) config->output.dpi = static_cast<std::uint32_t>(*options.dpi);
  if (auto ok = viz_render::render_artifact_to_file(*artifact, kind, options.output, *config); !ok) {
    // The drawing refuses a configuration whose names the artifact lacks.
    if (ok.error().kind() == viz_render::RenderError::Kind::Config && options.config) {
      return std::unexpected(plot_config_failure(*options.config, ok.error().payload_text()));
    }
    // The artifact is read only here; a refusal names the file it came from.
    if (ok.error().kind() == viz_render::RenderError::Kind::Deserialization) {
      return std::unexpected(support::naming_document(core::ErrorChain(with_maker_hint(ok.error(), options.kind)),
                                                      artifact_kind, options.input));
    }
    return cmd_fail(with_maker_hint(ok.error(), options.kind));
  }
  return {};
}

}  // namespace qx::cli::commands
