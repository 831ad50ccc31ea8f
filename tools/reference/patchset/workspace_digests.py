#!/usr/bin/env python3
"""Patch sets recording digests of a workspace, computed as pyhf computes
them: hashlib over json.dumps(workspace, sort_keys=True, ensure_ascii=False)
encoded as UTF-8, with json.dumps' default separators (", " and ": "; the
sha256 digest pyhf's own example patch set records of its background-only
workspace, ../shared/reference/patchset, is over exactly this text). Python
standard library only.

Writes tests/cli/fixtures/patchset/digest/:
  workspace.json, canonical.txt  one workspace of values whose canonical text
                                 is easy to get wrong, and that text
  *.json                         patch sets recording digests of it
  cases.json                     a table of small workspaces, each kept as
                                 its exact text, with the digests pyhf gives
                                 them and a text the patched output must
                                 hold (integers beyond 64 bits kept exact)
Run from the repository root:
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

# name, workspace text, a text the patched output must hold (or "")
CASES = [
    ("ascii", '{"channels": [{"name": "SR", "samples": [{"name": "bkg", "data": [1.0, 2]}]}]}', ""),
    ("non_ascii_sample", '{"channels": [{"name": "SR", "samples": [{"name": "m\u00fcon", "data": [5.0]}]}]}', ""),
    ("non_ascii_escaped", '{"channels": [{"name": "SR", "samples": [{"name": "m\\u00fcon", "data": [5.0]}]}]}', ""),
    ("non_ascii_key", '{"\u03bc_key": 1, "mu_key": 2, "z": 3}', ""),
    ("delete_character", '{"name": "a\u007fb", "raw": "\\u007f"}', ""),
    ("control_characters", '{"s": "\\u0000\\u001f\\b\\f\\n\\r\\t\\"\\\\/ \\u00e9"}', ""),
    ("astral_and_key_order",
     '{"z": 1, "\u00e9": 2, "Z": 3, "a": 4, "\u00e4": 5, "\U0001F600": 6, "\uff5a": 7, "aa": 8, "": 9}', ""),
    ("integer_beyond_64_bits", '{"data": [123456789012345678901234567890]}', "123456789012345678901234567890"),
    ("negative_integer_beyond_64_bits", '{"data": [-98765432109876543210987654321]}',
     "-98765432109876543210987654321"),
    ("u64_max_plus_one", '{"data": [18446744073709551616, 18446744073709551615]}', "18446744073709551616"),
    ("i64_min_minus_one", '{"data": [-9223372036854775809, -9223372036854775808]}', "-9223372036854775809"),
    ("negative_zero_integer", '{"data": [-0, 0]}', ""),
    ("negative_zero_float", '{"data": [-0.0, 0.0, -0e0]}', ""),
    ("float_forms", '{"data": [1.0, 2.50, 1E2, 1e16, 1e15, 1e-5, 0.0001, 1.5e300, 5e-324, 0.1, 123456789012345678.0]}',
     ""),
    ("duplicate_key", '{"a": 1, "a": {"b": 2}}', ""),
    ("nested_empty", '{"a": [], "b": {}, "c": [[], {}], "d": null, "e": true, "f": false}', ""),
]


def digest(workspace, algorithm):
    text = json.dumps(workspace, sort_keys=True, ensure_ascii=False)
    return hashlib.new(algorithm, text.encode("utf8")).hexdigest()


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
        "sha3_blake2.json": {"sha3_256": digest(ws, "sha3_256"), "sha3_512": digest(ws, "sha3_512"),
                             "blake2b": digest(ws, "blake2b"), "blake2s": digest(ws, "blake2s")},
        "upper_case.json": {"sha256": sha256.upper()},
        "wrong_sha256.json": {"sha256": "0" * 64},
        "wrong_md5.json": {"sha256": sha256, "md5": "098f6bcd4621d373cade4e832627b4f6"},
        "unknown_algorithm.json": {"whirlpool": "00"},
        "no_digests.json": {},
    }
    for name, d in sets.items():
        (OUT / name).write_text(json.dumps(patchset(d), indent=2) + "\n")
    (OUT / "canonical.txt").write_text(json.dumps(ws, sort_keys=True, ensure_ascii=False), encoding="utf8")
    print("sha256", sha256)
    print("md5", md5)

    table = []
    for name, text, keeps in CASES:
        value = json.loads(text)
        row = {"name": name, "workspace": text, "sha256": digest(value, "sha256"),
               "sha3_256": digest(value, "sha3_256"), "keeps": keeps}
        table.append(row)
        print(name, row["sha256"], row["sha3_256"])
    (OUT / "cases.json").write_text(json.dumps(table, indent=2, ensure_ascii=False) + "\n", encoding="utf8")


if __name__ == "__main__":
    main()
