#!/usr/bin/env python3
"""Patch sets recording digests of a workspace, computed as other tools do:
hashlib over json.dumps(workspace, sort_keys=True). The workspace holds
values whose canonical text is easy to get wrong: floats on both sides of
repr's switch to exponent form, negative zero, large integers, non-ASCII and
astral characters, control characters and keys that sort by code point.

Writes tests/cli/fixtures/patchset/digest/. Run from the repository root:
    python3 tools/reference/patchset/workspace_digests.py
"""
import hashlib
import json
import pathlib

OUT = pathlib.Path("tests/cli/fixtures/patchset/digest")

WORKSPACE_TEXT = r"""{
  "channels": [{"name": "SR", "samples": [{"name": "bkg", "data": [50.0, 1e16, 1e15, 0.0001, 1e-05, 123.456, -0.0,
      2.5e-300, 1.7976931348623157e308, 5e-324, 100000000000000000000.0, 0.1, 1e22, 12345678901234567.0],
      "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]}]}],
  "observations": [{"name": "SR", "data": [51, 18446744073709551615, -9223372036854775808, 0]}],
  "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0",
  "zz\u00e9": "caf\u00e9 \u2713 \ud83d\ude00 \"q\" \\ / \b\f\n\r\t \u0001 \u007f",
  "Zed": true,
  "a": {"b": [], "c": {}, "\u00e0": false, "A": null}
}"""


def digest(workspace, algorithm):
    return hashlib.new(algorithm, json.dumps(workspace, sort_keys=True).encode("utf8")).hexdigest()


def patchset(digests):
    return {
        "metadata": {"references": {}, "description": "d", "digests": digests, "labels": ["x"]},
        "patches": [{"metadata": {"name": "p", "values": [1]},
                     "patch": [{"op": "add", "path": "/channels/0/samples/-", "value": {"name": "sig"}}]}],
        "version": "1.0.0",
    }


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "workspace.json").write_text(WORKSPACE_TEXT + "\n")
    ws = json.loads(WORKSPACE_TEXT)
    sha256 = digest(ws, "sha256")
    md5 = digest(ws, "md5")
    sets = {
        "sha256.json": {"sha256": sha256},
        "md5_sha1_sha512.json": {"md5": md5, "sha1": digest(ws, "sha1"), "sha512": digest(ws, "sha512")},
        "upper_case.json": {"sha256": sha256.upper()},
        "wrong_sha256.json": {"sha256": "0" * 64},
        "wrong_md5.json": {"sha256": sha256, "md5": "098f6bcd4621d373cade4e832627b4f6"},
        "unknown_algorithm.json": {"whirlpool": "00"},
        "no_digests.json": {},
    }
    for name, d in sets.items():
        (OUT / name).write_text(json.dumps(patchset(d), indent=2) + "\n")
    (OUT / "canonical.txt").write_text(json.dumps(ws, sort_keys=True))
    print("sha256", sha256)
    print("md5", md5)


if __name__ == "__main__":
    main()
