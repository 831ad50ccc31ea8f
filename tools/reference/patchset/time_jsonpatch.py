#!/usr/bin/python3
"""The job of `import patchset` done with Debian's python3-jsonpatch, for the
benchmark bench/workspace_tools/patchset_bench: load the workspace and the
patch set, apply the first patch to a copy, write the result with sorted keys
and two-space indentation.

Usage: /usr/bin/python3 tools/reference/patchset/time_jsonpatch.py WORKSPACE PATCHSET OUTPUT
"""
import json
import sys

import jsonpatch

with open(sys.argv[1]) as f:
    workspace = json.load(f)
with open(sys.argv[2]) as f:
    patchset = json.load(f)
patched = jsonpatch.apply_patch(workspace, patchset["patches"][0]["patch"], in_place=False)
with open(sys.argv[3], "w") as f:
    f.write(json.dumps(patched, sort_keys=True, indent=2))
