#!/bin/bash
# A toy study of unbinned-fit-toys cut into shards that run as separate
# processes (as the tasks of a batch-system array would), then joined with
# unbinned-merge-toys from files given in shuffled order. The merged "gen",
# the counters and the per-toy lists converged, poi_hat, poi_sigma and nll
# must equal the single run's byte for byte (the JSON text of each member).
#
# Cases: 10 toys in 4 shards at --threads 1 and at --threads 4 on a channel
# of 1200 events (no pool inside a likelihood); the same on a channel of
# 20000 events, where the likelihood itself runs on the pool and sums in
# chunks of events, so every thread count gives the same result; 3 shards of
# 10 toys (4, 3, 3); 4 shards of a model with a Gaussian constraint, whose
# toys draw the constraint's mean too; and the failure of shard 3/4 of 3
# toys.
#
#   run_shards.sh TARVELIN MAKE_SHARD_EVENTS
set -u
BIN=$1
MAKE_EVENTS=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILED=0

fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}

write_spec() {  # FILE DATA_FILE [CONSTRAINT]
  local constraint=${3:-}
  cat > "$1" <<JSON
{
  "schema_version": "tarvelin_unbinned_spec_v0",
  "model": {
    "poi": "mu",
    "parameters": [
      {"name": "mu", "init": 1.0, "bounds": [0.0, 5.0]},
      {"name": "m0", "init": 124.0, "bounds": [115.0, 135.0]},
      {"name": "sigma", "init": 3.0, "bounds": [0.5, 10.0]$constraint},
      {"name": "lam", "init": -0.03, "bounds": [-0.2, 0.05]},
      {"name": "n_b", "init": 1000.0, "bounds": [0.0, 100000.0]}
    ]
  },
  "channels": [{
    "name": "sr",
    "data": {"file": "$2"},
    "observables": [{"name": "x", "bounds": [100.0, 160.0]}],
    "processes": [
      {"name": "sig", "pdf": {"type": "gaussian", "observable": "x", "params": ["m0", "sigma"]},
       "yield": {"type": "scaled", "base_yield": 200.0, "scale": "mu"}},
      {"name": "bkg", "pdf": {"type": "exponential", "observable": "x", "params": ["lam"]},
       "yield": {"type": "parameter", "name": "n_b"}}
    ]
  }]
}
JSON
}

# The text of member KEY whose line starts with INDENT spaces: from its key
# line through the line that closes it at the same indent (or the key line
# alone for a scalar).
member() {  # FILE INDENT KEY
  awk -v pad="$2" -v key="$3" '
    BEGIN { prefix = sprintf("%" pad "s\"%s\": ", "", key); close_re = "^" sprintf("%" pad "s", "") "[]}]" }
    !on && index($0, prefix) == 1 { on = 1; print; if ($0 !~ /[[{]$/) exit; next }
    on { print; if ($0 ~ close_re) exit }' "$1"
}

compare_study() {  # SINGLE MERGED LABEL
  local want got
  for spec in "2 gen" "4 converged" "4 poi_hat" "4 poi_sigma" "4 nll" "4 n_toys" "4 n_converged" \
              "4 n_nonconverged" "4 n_validation_error" "4 n_computation_error" "4 n_error"; do
    set -- "$1" "$2" "$3" $spec
    local indent=$4 key=$5 from_single
    if [ "$indent" = 2 ]; then
      want=$(member "$1" 2 "$key")
      got=$(member "$2" 2 "$key")
    else
      want=$(member "$1" 4 "$key")
      got=$(member "$2" 4 "$key")
    fi
    if [ -z "$want" ]; then fail "$3: no member $key in the single run"; continue; fi
    # The merged document ends its members with a comma only where more follow.
    if [ "${want%,}" != "${got%,}" ]; then
      fail "$3: member $key differs"
      diff <(echo "$want") <(echo "$got") | head -20 >&2
    fi
  done
}

# SPEC THREADS TOTAL LABEL: the single run and TOTAL shards merged in
# reversed order.
run_case() {
  local spec=$1 threads=$2 total=$3 label=$4 dir="$WORK/$4"
  mkdir -p "$dir"
  "$BIN" unbinned-fit-toys --config "$spec" --n-toys 10 --seed 7 --threads "$threads" -o "$dir/single.json" \
    2> "$dir/single.err" || { fail "$label: single run exited $?"; cat "$dir/single.err" >&2; return; }
  local pids=() i
  for ((i = 0; i < total; i++)); do
    "$BIN" unbinned-fit-toys --config "$spec" --n-toys 10 --seed 7 --threads "$threads" --shard "$i/$total" \
      -o "$dir/shard_$i.json" 2> "$dir/shard_$i.err" &
    pids+=($!)
  done
  for ((i = 0; i < total; i++)); do
    wait "${pids[$i]}" || fail "$label: shard $i/$total exited with an error"
  done
  local inputs=()
  for ((i = total - 1; i >= 0; i--)); do inputs+=("$dir/shard_$i.json"); done
  # Shuffle further: the middle shards swap.
  if [ "$total" -ge 4 ]; then inputs=("${inputs[1]}" "${inputs[3]}" "${inputs[0]}" "${inputs[2]}"); fi
  "$BIN" unbinned-merge-toys "${inputs[@]}" -o "$dir/merged.json" 2> "$dir/merge.err" ||
    { fail "$label: merge exited with an error"; cat "$dir/merge.err" >&2; return; }
  compare_study "$dir/single.json" "$dir/merged.json" "$label"
}

"$MAKE_EVENTS" "$WORK/small.parquet" 1200 || exit 1
"$MAKE_EVENTS" "$WORK/large.parquet" 20000 || exit 1
write_spec "$WORK/small.json" small.parquet
write_spec "$WORK/large.json" large.parquet
# A constrained width: every toy also draws the constraint's mean.
write_spec "$WORK/constrained.json" small.parquet ', "constraint": {"type": "gaussian", "mean": 3.0, "sigma": 0.3}'

run_case "$WORK/small.json" 1 4 small_t1
run_case "$WORK/small.json" 4 4 small_t4
run_case "$WORK/small.json" 1 3 small_3_shards
run_case "$WORK/large.json" 1 4 large_t1
run_case "$WORK/large.json" 4 4 large_t4
run_case "$WORK/constrained.json" 4 4 constrained_t4

# Every thread count gives the same study.
compare_study "$WORK/small_t1/single.json" "$WORK/small_t4/single.json" "small threads 1 vs 4"
compare_study "$WORK/large_t1/single.json" "$WORK/large_t4/single.json" "large threads 1 vs 4"
"$BIN" unbinned-fit-toys --config "$WORK/large.json" --n-toys 10 --seed 7 --threads 3 -o "$WORK/large_t3.json" \
  2> /dev/null || fail "large threads 3 exited with an error"
compare_study "$WORK/large_t1/single.json" "$WORK/large_t3.json" "large threads 1 vs 3"

# Shard 3 of 4 has no toy when the study holds 3.
err=$("$BIN" unbinned-fit-toys --config "$WORK/small.json" --n-toys 3 --shard 3/4 -o "$WORK/none.json" 2>&1)
code=$?
[ "$code" = 1 ] || fail "shard 3/4 of 3 toys exited $code"
case "$err" in
  *"Error: shard 3/4: zero toys (n_toys=3 < shard_total=4)"*) ;;
  *) fail "shard 3/4 of 3 toys: unexpected message: $err" ;;
esac
[ -e "$WORK/none.json" ] && fail "shard 3/4 of 3 toys wrote a document"

if [ "$FAILED" = 0 ]; then echo "sharded toy studies: all cases equal"; fi
exit "$FAILED"
