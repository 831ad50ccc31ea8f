#!/usr/bin/env bash
# Runs the main job on the bundled example.
set -euo pipefail
bin="$1"
"$bin" version
