#!/usr/bin/env bash
# Runs the main job on the bundled example: a maximum-likelihood fit of a
# two-channel workspace, printing the result object.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
"$bin" version
"$bin" fit --input "$here/examples/two_channel_workspace.json"
