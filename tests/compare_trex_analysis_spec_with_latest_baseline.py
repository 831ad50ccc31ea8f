#!/usr/bin/env python3
"""Baseline comparison for analysis-specification runs (standard library only).

Two modes.

Record a baseline after a run whose results are known to be good:

    compare_trex_analysis_spec_with_latest_baseline.py --record \
        --workspace WS.json --fit FIT.json --baseline-dir DIR --schema SCHEMA [--analysis-spec SPEC]

writes DIR/trex_baseline_<UTC time>.json (a "trex_baseline_v0" document: meta, fit,
expected_data) and then DIR/latest_trex_analysis_spec_manifest.json pointing at it, each
file whole (temporary file, then rename).

Compare, as the `run` command's baseline gate calls it:

    compare_trex_analysis_spec_with_latest_baseline.py --manifest MANIFEST --schema SCHEMA \
        --out REPORT [--require-same-host]

reads the manifest, its baseline and the run's current workspace and fit result (the paths
the manifest recorded), writes the comparison report to REPORT and exits 0 when every check
passes, 2 when one fails, 1 when an input cannot be read. Checks:

- schema: the schema file's SHA-256 equals the one recorded (a changed schema makes the
  baseline stale);
- host (with --require-same-host): the host name equals the recorded one;
- observed data: every channel's observed counts equal the recorded ones exactly;
- nominal expected data: every channel's summed sample yields agree to 1e-9 relative;
- fit: the same parameter names, each best-fit value within 1e-4 * max(1, |recorded|),
  twice the NLL within 1e-6 * max(1, |recorded|), and the convergence flag unchanged.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import sys
import tempfile

MANIFEST_NAME = "latest_trex_analysis_spec_manifest.json"
MANIFEST_VERSION = "trex_analysis_spec_baseline_manifest_v0"
BASELINE_VERSION = "trex_baseline_v0"
REPORT_VERSION = "trex_analysis_spec_compare_report_v0"
BESTFIT_REL = 1e-4
NLL_REL = 1e-6
NOMINAL_REL = 1e-9


class InputError(Exception):
    """An input file that is missing or not what it should be."""


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def load_json(path, what):
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        raise InputError(f"cannot read {what} {path}: {e.strerror}") from e
    except ValueError as e:
        raise InputError(f"{what} {path} is not valid JSON: {e}") from e


def write_json_whole(path, value):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".tmp_", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(value, f, indent=2, sort_keys=True)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def host_record():
    return {
        "hostname": platform.node(),
        "system": platform.system(),
        "machine": platform.machine(),
        "python": platform.python_version(),
    }


def expected_data(workspace):
    """Observed counts and summed nominal sample yields, per channel name."""
    observed = {o["name"]: list(o["data"]) for o in workspace.get("observations", [])}
    nominal = {}
    for channel in workspace.get("channels", []):
        total = None
        for sample in channel.get("samples", []):
            data = sample.get("data", [])
            total = list(data) if total is None else [a + b for a, b in zip(total, data)]
        nominal[channel["name"]] = total or []
    return {"observed": observed, "nominal": nominal}


def fit_record(fit):
    for key in ("parameter_names", "bestfit", "twice_nll"):
        if key not in fit:
            raise InputError(f"fit result has no `{key}`")
    return {
        "parameter_names": fit["parameter_names"],
        "bestfit": fit["bestfit"],
        "uncertainties": fit.get("uncertainties"),
        "twice_nll": fit["twice_nll"],
        "converged": fit.get("converged"),
    }


def record(args):
    workspace_path = os.path.abspath(args.workspace)
    fit_path = os.path.abspath(args.fit)
    workspace = load_json(workspace_path, "workspace")
    fit = load_json(fit_path, "fit result")
    os.makedirs(args.baseline_dir, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    stamp = now.strftime("%Y%m%dT%H%M%S%fZ")
    name = f"trex_baseline_{stamp}.json"
    meta = {
        "created_utc": now.isoformat(),
        "host": host_record(),
        "workspace": workspace_path,
        "workspace_sha256": sha256_file(workspace_path),
        "fit": fit_path,
        "analysis_spec": os.path.abspath(args.analysis_spec) if args.analysis_spec else None,
    }
    baseline = {
        "schema_version": BASELINE_VERSION,
        "meta": meta,
        "fit": fit_record(fit),
        "expected_data": expected_data(workspace),
    }
    write_json_whole(os.path.join(args.baseline_dir, name), baseline)
    manifest = {
        "schema_version": MANIFEST_VERSION,
        "created_utc": meta["created_utc"],
        "host": meta["host"],
        "schema_sha256": sha256_file(args.schema),
        "analysis_spec": meta["analysis_spec"],
        "workspace": workspace_path,
        "fit": fit_path,
        "baseline": name,
    }
    write_json_whole(os.path.join(args.baseline_dir, MANIFEST_NAME), manifest)
    print(f"baseline recorded: {os.path.join(args.baseline_dir, name)}")
    return 0


def close(a, b, rel):
    return abs(a - b) <= rel * max(1.0, abs(b))


def compare_counts(kind, current, recorded, exact):
    problems = []
    for channel in sorted(set(current) | set(recorded)):
        if channel not in current or channel not in recorded:
            problems.append(f"{kind}: channel {channel} is only in the {'baseline' if channel in recorded else 'run'}")
            continue
        now, then = current[channel], recorded[channel]
        if len(now) != len(then):
            problems.append(f"{kind}: channel {channel} has {len(now)} bins, baseline {len(then)}")
            continue
        for i, (a, b) in enumerate(zip(now, then)):
            if (a != b) if exact else not close(a, b, NOMINAL_REL):
                problems.append(f"{kind}: channel {channel} bin {i}: {a!r} (baseline {b!r}, change {a - b:+g})")
    return problems


def compare_fit(current, recorded):
    problems = []
    if current["parameter_names"] != recorded["parameter_names"]:
        return ["fit: parameter names differ from the baseline"]
    for name, a, b in zip(recorded["parameter_names"], current["bestfit"], recorded["bestfit"]):
        if not close(a, b, BESTFIT_REL):
            problems.append(f"fit: {name} = {a!r} (baseline {b!r})")
    if not close(current["twice_nll"], recorded["twice_nll"], NLL_REL):
        problems.append(f"fit: twice_nll = {current['twice_nll']!r} (baseline {recorded['twice_nll']!r})")
    if current.get("converged") != recorded.get("converged"):
        problems.append(f"fit: converged = {current.get('converged')} (baseline {recorded.get('converged')})")
    return problems


def compare(args):
    manifest = load_json(args.manifest, "manifest")
    if manifest.get("schema_version") != MANIFEST_VERSION:
        raise InputError(f"manifest {args.manifest} is not a {MANIFEST_VERSION} document")
    baseline_path = os.path.join(os.path.dirname(os.path.abspath(args.manifest)), manifest["baseline"])
    baseline = load_json(baseline_path, "baseline")
    if baseline.get("schema_version") != BASELINE_VERSION or not all(
        k in baseline for k in ("meta", "fit", "expected_data")
    ):
        raise InputError(f"baseline {baseline_path} is not a {BASELINE_VERSION} document")
    workspace = load_json(manifest["workspace"], "workspace")
    fit = fit_record(load_json(manifest["fit"], "fit result"))

    checks = []

    def check(name, problems):
        checks.append({"name": name, "ok": not problems, "problems": problems})

    schema_sha = sha256_file(args.schema)
    check("schema", [] if schema_sha == manifest.get("schema_sha256") else [
        f"schema: {args.schema} changed since the baseline (sha256 {schema_sha}, baseline {manifest.get('schema_sha256')})"
    ])
    if args.require_same_host:
        here, there = platform.node(), manifest.get("host", {}).get("hostname")
        check("host", [] if here == there else [f"host: {here} (baseline recorded on {there})"])
    current = expected_data(workspace)
    check("observed_data", compare_counts("observed data", current["observed"],
                                          baseline["expected_data"]["observed"], exact=True))
    check("nominal_expected_data", compare_counts("nominal expected data", current["nominal"],
                                                  baseline["expected_data"]["nominal"], exact=False))
    check("fit", compare_fit(fit, baseline["fit"]))

    failed = [c for c in checks if not c["ok"]]
    report = {
        "schema_version": REPORT_VERSION,
        "status": "fail" if failed else "pass",
        "manifest": os.path.abspath(args.manifest),
        "baseline": baseline_path,
        "baseline_created_utc": baseline["meta"].get("created_utc"),
        "compared_utc": datetime.datetime.now(datetime.timezone.utc).isoformat(),
        "host": host_record(),
        "checks": checks,
    }
    write_json_whole(args.out, report)
    for c in failed:
        for problem in c["problems"]:
            print(problem)
    print(f"baseline comparison: {'FAIL' if failed else 'PASS'} "
          f"({len(checks) - len(failed)} of {len(checks)} checks passed)")
    return 2 if failed else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", action="store_true", help="record a new baseline instead of comparing")
    parser.add_argument("--manifest", help="baseline manifest (compare)")
    parser.add_argument("--schema", required=True, help="the analysis specification's JSON schema")
    parser.add_argument("--out", help="comparison report to write (compare)")
    parser.add_argument("--require-same-host", action="store_true", help="fail when run on another host")
    parser.add_argument("--workspace", help="the run's workspace JSON (record)")
    parser.add_argument("--fit", help="the run's fit result JSON (record)")
    parser.add_argument("--baseline-dir", help="baseline directory (record)")
    parser.add_argument("--analysis-spec", help="the specification the run used (record, optional)")
    args = parser.parse_args(argv)
    try:
        if args.record:
            if not (args.workspace and args.fit and args.baseline_dir):
                parser.error("--record needs --workspace, --fit and --baseline-dir")
            return record(args)
        if not (args.manifest and args.out):
            parser.error("comparing needs --manifest and --out")
        return compare(args)
    except InputError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
