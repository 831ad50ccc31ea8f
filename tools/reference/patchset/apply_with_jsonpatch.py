#!/usr/bin/python3
"""Expected results of applying patch-set patches, computed independently of
the program with Debian's python3-jsonpatch (an RFC 6902 implementation).

Reads CASES.json, a list of {"case", "workspace", "patchset", "patch_name"}
with file names relative to the cases file; the patch is the first one whose
metadata name equals patch_name (the first patch of all when it is null).
For each case writes into OUT_DIR either "<case>.json", the patched document
with keys sorted and two-space indentation, or "<case>.error", the name of
the exception jsonpatch raised.

Usage: /usr/bin/python3 tools/reference/patchset/apply_with_jsonpatch.py CASES.json OUT_DIR
"""
import json
import os
import sys

import jsonpatch


def main():
    cases_path, out_dir = sys.argv[1], sys.argv[2]
    base = os.path.dirname(cases_path)
    with open(cases_path) as f:
        cases = json.load(f)
    for c in cases:
        with open(os.path.join(base, c["workspace"])) as f:
            workspace = json.load(f)
        with open(os.path.join(base, c["patchset"])) as f:
            patchset = json.load(f)
        name = c["patch_name"]
        patches = patchset["patches"]
        chosen = patches[0] if name is None else next(p for p in patches if p["metadata"]["name"] == name)
        for suffix in (".json", ".error"):
            stale = os.path.join(out_dir, c["case"] + suffix)
            if os.path.exists(stale):
                os.remove(stale)
        try:
            patched = jsonpatch.apply_patch(workspace, chosen["patch"], in_place=False)
        except (jsonpatch.JsonPatchException, jsonpatch.JsonPointerException) as e:
            with open(os.path.join(out_dir, c["case"] + ".error"), "w") as f:
                f.write(type(e).__name__ + "\n")
            continue
        with open(os.path.join(out_dir, c["case"] + ".json"), "w") as f:
            f.write(json.dumps(patched, sort_keys=True, indent=2) + "\n")


main()
