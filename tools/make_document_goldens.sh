#!/bin/bash
# Writes the golden result documents of tests/cli/golden/documents/ with the
# given tarvelin binary (a build of the revision whose output the goldens are
# to hold). The cases are those of tests/cli/commands/result_documents_test.cpp;
# clock readings are masked as that test masks them.
#
#   tools/make_document_goldens.sh build/src/cli/tarvelin
set -euo pipefail
BIN=$(realpath "$1")
SRC=$(cd "$(dirname "$0")/.." && pwd)
OUT=$SRC/tests/cli/golden/documents
F=$SRC/tests/cli/fixtures
D=$SRC/tests/cli/golden/churn/dataset.json
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"
cd "$WORK"

mask() {
  sed -E -e 's/"created_unix_ms": [0-9]+/"created_unix_ms": 0/' \
    -e 's/"(wall_time_s|elapsed_s)": [-+.0-9eE]+/"\1": 0.0/' "$1"
}
doc() {  # name, then the command's arguments: the result on standard output
  local name=$1
  shift
  "$BIN" "$@" >out.json
  mask out.json >"$OUT/$name.json"
}
metrics() {  # name, then the command's arguments: its metrics document
  local name=$1
  shift
  "$BIN" "$@" --json-metrics m.json >/dev/null
  mask m.json >"$OUT/metrics_$name.json"
}

doc churn_generate_data churn generate-data --n-customers 12 --seed 3
doc churn_retention churn retention -i "$D"
doc churn_risk_model churn risk-model -i "$D"
doc churn_bootstrap_hr churn bootstrap-hr -i "$D" --n-bootstrap 20 --ci-method bca --n-jackknife 10
doc churn_uplift churn uplift -i "$D"
doc survival_km survival km -i "$F/documents/km.json"
doc survival_km_censored survival km -i "$F/documents/km_censored.json"
doc survival_log_rank survival log-rank-test -i "$F/documents/log_rank.json"
doc survival_interval_weibull survival interval-weibull-fit -i "$F/documents/interval.json"
doc survival_interval_lognormal survival interval-lognormal-fit -i "$F/documents/interval.json"
doc survival_interval_exponential survival interval-exponential-fit -i "$F/documents/interval.json"
doc timeseries_garch11_fit timeseries garch11-fit --input "$F/documents/returns.json"
doc timeseries_sv_logchi2_fit timeseries sv-logchi2-fit --input "$F/documents/returns.json"
doc survival_cox_efron survival cox-ph-fit -i "$F/documents/cox.json"
doc survival_cox_breslow survival cox-ph-fit -i "$F/documents/cox.json" --ties breslow --no-cluster-correction
doc survival_cox_plain survival cox-ph-fit -i "$F/documents/cox.json" --no-robust --no-baseline
doc survival_cox_single survival cox-ph-fit -i "$F/documents/cox_single.json"
W=$SRC/examples/two_channel_workspace.json
doc fit fit --input "$W"
doc fit_regions fit --input "$W" --fit-regions signal_region --validation-regions control_region
doc fit_asimov fit --input "$W" --asimov
metrics fit fit --input "$W"
mkdir ms
cp "$SRC/examples/two_channel_workspace.json" ms/m100.json
cp "$SRC/examples/two_channel_workspace.json" ms/m200.json
doc mass_scan mass-scan --workspaces-dir ms --scan-start 0 --scan-stop 5 --labels a,m200
doc mass_scan_failed mass-scan --workspaces-dir ms --scan-start 1e300 --scan-stop inf

C=$F/combination
S=$C/spec_gvm.json
metrics combine combine-measurements -i "$S"
metrics calibrate combine-measurements-calibrate -i "$S" --n-toys 8 --seed 7
metrics calibrate_study combine-measurements-calibrate-study -i "$S" --n-toys 8 --seeds 7,8
metrics scenario_study combine-measurements-scenario-study -i "$S" --scenarios "$C/scenarios_a.json" -o study.json
metrics campaign combine-measurements-calibration-campaign -i "$S" --scenarios "$C/scenarios_a.json" --n-toys 8 \
  --seeds 3,4 -o campaign.json
metrics campaign_summarize combine-measurements-calibration-campaign-summarize -i campaign.json -o digest.json
metrics brief combine-measurements-calibration-campaign-brief -i digest.json -o brief.json
metrics family_report combine-measurements-calibration-campaign-family-report -i brief.json -o families.json
metrics family_matrix combine-measurements-calibration-campaign-family-matrix -i families.json -o matrix.json
metrics portfolio combine-measurements-calibration-campaign-portfolio -i matrix.json -o portfolio.json
metrics portfolio_stability combine-measurements-calibration-campaign-portfolio-stability -i portfolio.json
metrics scenario_parity combine-measurements-solver-parity-scenario-study -i "$S" --scenarios "$C/scenarios_a.json"
metrics scenario_parity_from_reports combine-measurements-solver-parity-scenario-study-from-reports \
  --lhs "$C/scenario_study_lhs.json" --rhs "$C/scenario_study_rhs.json" -o scenario_parity.json
metrics scenario_parity_summarize combine-measurements-solver-parity-scenario-study-summarize \
  -i scenario_parity.json
metrics campaign_parity combine-measurements-solver-parity-calibration-campaign -i "$S" \
  --scenarios "$C/scenarios_a.json" --n-toys 8 --seeds 5
metrics campaign_parity_from_reports combine-measurements-solver-parity-calibration-campaign-from-reports \
  --lhs "$C/campaign_lhs.json" --rhs "$C/campaign_rhs.json" -o campaign_parity.json
metrics campaign_parity_summarize combine-measurements-solver-parity-calibration-campaign-summarize \
  -i campaign_parity.json
