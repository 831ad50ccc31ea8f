// Markdown of the campaign digest; see campaign_digest.hpp.
#include "combination_studies/campaign_digest.hpp"
#include "combination_studies/markdown_text.hpp"

namespace qx::combination_studies {

// Turns a finished campaign digest into one Markdown string: a title, summary bullets, then a
// table with one row per scenario. Nothing is computed or sorted here, so ranks and row order are
// those the digest already holds. A digest whose schema_version differs from kCampaignDigestSchema
// yields a validation error before any rendering starts.
CoreResult<std::string> render_calibration_campaign_digest_markdown(
    const MeasurementCombinationCalibrationCampaignDigest& digest) {
  if (digest.schema_version != kCampaignDigestSchema) {
    return core::fail(CoreError::validation("unsupported calibration campaign summary schema_version '" +
                                            digest.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Digest");
  append_code_bullet(out, "POI", digest.poi);
  // Put together by hand because append_code_bullet quotes a single value, while this bullet holds
  // two code spans.
  out += "- Baseline: `mu_hat = " + fixed6(digest.baseline_mu_hat) + "` and `sigma = " + fixed6(digest.baseline_sigma) +
         "`\n";
  append_code_bullet(out, "Dominant fit scenario", digest.dominant_fit_scenario);
  append_code_bullet(out, "Dominant calibration scenario", digest.dominant_calibration_scenario);
  append_list_bullet_or_none(out, "Near-neutral calibration scenarios",
                             digest.aggregate.near_neutral_calibration_scenarios);
  // The empty line ends the bullet list; without it a Markdown reader can take the table header as
  // more text of the last bullet.
  out += "\n";
  out +=
      "| Scenario | Label | Fit Rank | Cal Rank | Fit sigma ratio | Fit delta | Cal center | Cal span | Min "
      "sigma*>=sigma frac | Bartlett improve frac | Supported systs |\n";
  out += "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const auto& s : digest.scenarios) {
    // Eleven cells, in the order of the header and alignment rows above; a column added or moved
    // has to change in all three.
    append_row(out,
               {s.name, s.label, std::to_string(s.fit_rank_by_sigma), std::to_string(s.calibration_rank_by_sigma_ratio),
                fixed6(s.fit_sigma_ratio_to_baseline), fixed6(s.fit_sigma_delta_from_baseline),
                fixed6(s.calibration_mean_sigma_star_to_sigma_ratio_center),
                fixed6(s.calibration_mean_sigma_star_to_sigma_ratio_span),
                fixed6(s.calibration_min_sigma_star_ge_sigma_fraction), fixed6(s.bartlett_improves_mean_q_fraction),
                join_or_dash(s.supported_systematics)});
  }
  return out;
}

}  // namespace qx::combination_studies
