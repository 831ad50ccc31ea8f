#!/bin/sh
# Peak memory of reading a large workspace as a free-form JSON value, run by
# hand: generates a 200 MB workspace whose one sample holds 100 million
# zeros, then runs `import patchset` on it with a patch name the patch set
# does not have, so that the program reads the whole workspace and stops.
# Prints the peak resident set size reported by /usr/bin/time -v.
#
#   sh bench/core/json_value_memory.sh build/src/cli/tarvelin [count]
set -eu
tarvelin=${1:?usage: json_value_memory.sh path/to/tarvelin [count]}
count=${2:-100000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir/zeros.json" "$count" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('{"channels":[{"name":"c","samples":[{"name":"s","data":[')
    block = 1_000_000
    for start in range(0, n, block):
        k = min(block, n - start)
        f.write(("0," * k)[:-1] if start + k == n else "0," * k)
    f.write(']}]}],"observations":[],"measurements":[],"version":"1.0.0"}')
PY
printf '%s\n' '{"patches":[{"metadata":{"name":"p","values":[]},"patch":[]}]}' > "$dir/patchset.json"
ls -l "$dir/zeros.json"
/usr/bin/time -v "$tarvelin" import patchset --workspace "$dir/zeros.json" --patchset "$dir/patchset.json" \
  --patch-name absent 2>&1 | grep -E "Maximum resident set size|Elapsed" || true
