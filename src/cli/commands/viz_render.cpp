// `viz render`: one plot artifact drawn as SVG, PNG or PDF by the built-in
// renderer (format from the output's extension), or handed to the Python
// viz module with --use-python. The correlation filters choose the
// parameters of a corr artifact on either path. A blinded channel is never
// drawn from a fit that saw its data.
#include "cli/commands/plot_config.hpp"
#include "cli/commands/python_renderer.hpp"
#include "cli/commands/viz.hpp"
#include "cli/support/input_documents.hpp"
#include "core/files.hpp"
#include "viz/blinded_postfit.hpp"
#include "viz/corr_filter.hpp"
#include "viz_render/render.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;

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
    default:
      return "then `tarvelin viz pie --fit fit.json` (or without --fit, the pre-fit composition)";
  }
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
  // A gammas artifact names only the channels with gammas.
  std::string others;
  if (options.kind == VizKind::Gammas) {
    others = "<the channels not blinded>";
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
  return cmd_fail("channel '" + seen->channel + "' is blinded " + by + ", but the " +
                  std::string(name_of(options.kind)) + " artifact " + options.input.string() +
                  " draws it post-fit from a fit that may have seen its data (" + seen->fit_says + "); " + how);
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
      auto chosen = viz::select_corr_parameters(*corr, viz::CorrSelection{options.corr_include, options.corr_exclude, top_n});
      if (!chosen) return cmd_fail(chosen.error());
      auto text = chosen->to_json_text(false);
      if (!text) return cmd_fail(text.error());
      *artifact = std::move(*text);
    }
  }
  if (auto ok = check_blinding(*artifact, *config, options); !ok) return ok;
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
