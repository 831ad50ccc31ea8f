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
- fit: the same parameter names, as many best-fit values (and uncertainties, when the
  baseline has them) as the baseline, each best-fit value within 1e-4 * max(1, |recorded|),
  twice the NLL within 1e-6 * max(1, |recorded|), and the convergence flag unchanged.

Lists of different lengths always fail and name the field and both lengths. A manifest,
baseline, workspace or fit result that is not what it should be gives a one-line error
and exit status 1: among them a path that is not a regular file (a FIFO or a device is
refused before it is read), a document larger than 512 MiB (refused by its size before
it is read), a document nested too deeply to read, and a number beyond the range of a
double. REPORT must not be one of the files the comparison reads (the manifest,
the baseline, the workspace, the fit result or the schema, however spelled): that is
refused before anything is written.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import stat
import sys
import tempfile

MANIFEST_NAME = "latest_trex_analysis_spec_manifest.json"
# The largest JSON document read whole (a workspace, a fit result, a baseline).
MAX_JSON_BYTES = 512 << 20
MANIFEST_VERSION = "trex_analysis_spec_baseline_manifest_v0"
BASELINE_VERSION = "trex_baseline_v0"
REPORT_VERSION = "trex_analysis_spec_compare_report_v0"
BESTFIT_REL = 1e-4
NLL_REL = 1e-6
NOMINAL_REL = 1e-9


class InputError(Exception):
    """An input file that is missing or not what it should be."""


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_range(value, what):
    """JSON integers are exact in Python; one a double cannot hold is refused before any arithmetic."""
    if isinstance(value, int) and not isinstance(value, bool) and abs(value) > sys.float_info.max:
        raise InputError(f"{what} holds an integer of {len(str(abs(value)))} digits, beyond the range of a double")
    return value


def require_object(value, what):
    if not isinstance(value, dict):
        raise InputError(f"{what} must be a JSON object")
    return value


def require_field(doc, key, what):
    if key not in doc:
        raise InputError(f"{what} has no `{key}`")
    return doc[key]


def require_list(value, what, item=None, item_text=""):
    """A list, each entry passing `item` when given (null entries allowed: non-finite values)."""
    if not isinstance(value, list) or (item and not all(v is None or item(v) for v in value)):
        raise InputError(f"{what} must be a list{item_text}")
    return value


def number_list(value, what):
    for v in require_list(value, what, is_number, " of numbers"):
        check_range(v, what)
    return value


def open_regular(path, what):
    """The file opened for reading in binary, refused unless it is a regular file.

    Opened without blocking, so that a FIFO with no writer is seen for what it is rather
    than waited on, and checked on the open descriptor, so that nothing else is read.
    """
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise InputError(f"cannot read {what} {path}: {e.strerror}") from e
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise InputError(f"{what} {path} is not a regular file")
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def sha256_file(path, what):
    digest = hashlib.sha256()
    with open_regular(path, what) as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def load_json(path, what):
    with open_regular(path, what) as f:
        size = os.fstat(f.fileno()).st_size
        if size > MAX_JSON_BYTES:
            raise InputError(f"{what} {path} is {size} bytes, more than the {MAX_JSON_BYTES >> 20} MiB "
                             f"this comparison reads")
        try:
            # One byte past the bound shows a file that grew after the check.
            data = f.read(MAX_JSON_BYTES + 1)
            if len(data) > MAX_JSON_BYTES:
                raise InputError(f"{what} {path} grew past the {MAX_JSON_BYTES >> 20} MiB this comparison reads")
            return json.loads(data.decode("utf-8"))
        except OSError as e:
            raise InputError(f"cannot read {what} {path}: {e.strerror}") from e
        except RecursionError as e:
            raise InputError(f"{what} {path} is nested too deeply to read") from e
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
    require_object(workspace, "workspace")
    observed = {}
    for o in require_list(workspace.get("observations", []), "workspace `observations`"):
        require_object(o, "workspace observation")
        name = require_field(o, "name", "workspace observation")
        observed[name] = list(number_list(require_field(o, "data", f"observation {name}"),
                                          f"observation {name} `data`"))
    nominal = {}
    for channel in require_list(workspace.get("channels", []), "workspace `channels`"):
        require_object(channel, "workspace channel")
        name = require_field(channel, "name", "workspace channel")
        total = None
        for sample in require_list(channel.get("samples", []), f"channel {name} `samples`"):
            require_object(sample, f"channel {name} sample")
            data = number_list(sample.get("data", []), f"channel {name} sample `data`")
            if total is not None and len(data) != len(total):
                raise InputError(f"workspace channel {name}: sample {sample.get('name')!r} has {len(data)} bins, "
                                 f"the channel's first sample {len(total)}")
            total = list(data) if total is None else [
                None if a is None or b is None else a + b for a, b in zip(total, data)]
        nominal[name] = total or []
    return {"observed": observed, "nominal": nominal}


def fit_record(fit, what="fit result"):
    require_object(fit, what)
    for key in ("parameter_names", "bestfit", "twice_nll"):
        if key not in fit:
            raise InputError(f"{what} has no `{key}`")
    uncertainties = fit.get("uncertainties")
    if uncertainties is not None:
        number_list(uncertainties, f"{what} `uncertainties`")
    if fit["twice_nll"] is not None and not is_number(fit["twice_nll"]):
        raise InputError(f"{what} `twice_nll` must be a number")
    check_range(fit["twice_nll"], f"{what} `twice_nll`")
    return {
        "parameter_names": require_list(fit["parameter_names"], f"{what} `parameter_names`",
                                        lambda v: isinstance(v, str), " of strings"),
        "bestfit": number_list(fit["bestfit"], f"{what} `bestfit`"),
        "uncertainties": uncertainties,
        "twice_nll": fit["twice_nll"],
        "converged": fit.get("converged"),
    }


def record(args):
    workspace_path = os.path.abspath(args.workspace)
    fit_path = os.path.abspath(args.fit)
    workspace = load_json(workspace_path, "workspace")
    fit = fit_record(load_json(fit_path, "fit result"))
    if len(fit["bestfit"]) != len(fit["parameter_names"]):
        raise InputError(f"fit result `bestfit` has {len(fit['bestfit'])} entries for "
                         f"{len(fit['parameter_names'])} parameter names")
    baseline_data = expected_data(workspace)
    os.makedirs(args.baseline_dir, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    stamp = now.strftime("%Y%m%dT%H%M%S%fZ")
    name = f"trex_baseline_{stamp}.json"
    meta = {
        "created_utc": now.isoformat(),
        "host": host_record(),
        "workspace": workspace_path,
        "workspace_sha256": sha256_file(workspace_path, "workspace"),
        "fit": fit_path,
        "analysis_spec": os.path.abspath(args.analysis_spec) if args.analysis_spec else None,
    }
    baseline = {
        "schema_version": BASELINE_VERSION,
        "meta": meta,
        "fit": fit,
        "expected_data": baseline_data,
    }
    write_json_whole(os.path.join(args.baseline_dir, name), baseline)
    manifest = {
        "schema_version": MANIFEST_VERSION,
        "created_utc": meta["created_utc"],
        "host": meta["host"],
        "schema_sha256": sha256_file(args.schema, "schema"),
        "analysis_spec": meta["analysis_spec"],
        "workspace": workspace_path,
        "fit": fit_path,
        "baseline": name,
    }
    write_json_whole(os.path.join(args.baseline_dir, MANIFEST_NAME), manifest)
    print(f"baseline recorded: {os.path.join(args.baseline_dir, name)}")
    return 0


def close(a, b, rel):
    # null stands for a value that was not finite: it matches only itself.
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= rel * max(1.0, abs(b))


def change(a, b):
    return "" if a is None or b is None else f", change {a - b:+g}"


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
                problems.append(f"{kind}: channel {channel} bin {i}: {a!r} (baseline {b!r}{change(a, b)})")
    return problems


def length_problem(field, now, then):
    """A list shorter or longer than the baseline's, named with both lengths."""
    if len(now) == len(then):
        return None
    return f"fit: {field} has {len(now)} entries, baseline {len(then)}"


def compare_fit(current, recorded):
    problems = []
    for which, fit in (("", current), ("baseline ", recorded)):
        if len(fit["bestfit"]) != len(fit["parameter_names"]):
            problems.append(f"fit: {which}bestfit has {len(fit['bestfit'])} entries for "
                            f"{len(fit['parameter_names'])} parameter names")
    for field in ("parameter_names", "bestfit"):
        problem = length_problem(field, current[field], recorded[field])
        if problem:
            problems.append(problem)
    if recorded.get("uncertainties"):
        problem = length_problem("uncertainties", current.get("uncertainties") or [], recorded["uncertainties"])
        if problem:
            problems.append(problem)
    if problems:
        return problems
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


def same_file(a, b):
    """Whether two spellings name one file (links, '..' and hard links seen through)."""
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def path_field(doc, key, what):
    value = require_field(doc, key, what)
    if not isinstance(value, str) or not value:
        raise InputError(f"{what} `{key}` must be a non-empty path")
    return value


def compare(args):
    manifest = require_object(load_json(args.manifest, "manifest"), f"manifest {args.manifest}")
    if manifest.get("schema_version") != MANIFEST_VERSION:
        raise InputError(f"manifest {args.manifest} is not a {MANIFEST_VERSION} document")
    what = f"manifest {args.manifest}"
    baseline_name = path_field(manifest, "baseline", what)
    # The recorder writes a bare file name; anything else could reach outside the baseline folder.
    if os.path.basename(baseline_name) != baseline_name or baseline_name in (".", ".."):
        raise InputError(f"{what} `baseline` must be a file name in the manifest's folder, got {baseline_name!r}")
    baseline_path = os.path.join(os.path.dirname(os.path.abspath(args.manifest)), baseline_name)
    workspace_path = path_field(manifest, "workspace", what)
    fit_path = path_field(manifest, "fit", what)
    for name, path in (("manifest", args.manifest), ("baseline", baseline_path), ("workspace", workspace_path),
                       ("fit result", fit_path), ("schema", args.schema)):
        if same_file(args.out, path):
            raise InputError(f"--out {args.out} is the {name} the comparison reads ({path}); "
                             f"choose another report path")
    baseline = require_object(load_json(baseline_path, "baseline"), f"baseline {baseline_path}")
    if baseline.get("schema_version") != BASELINE_VERSION or not all(
        k in baseline for k in ("meta", "fit", "expected_data")
    ):
        raise InputError(f"baseline {baseline_path} is not a {BASELINE_VERSION} document")
    recorded_fit = fit_record(baseline["fit"], f"baseline {baseline_path} `fit`")
    recorded_data = require_object(baseline["expected_data"], f"baseline {baseline_path} `expected_data`")
    recorded_counts = {}
    for kind in ("observed", "nominal"):
        channels = require_object(require_field(recorded_data, kind, f"baseline {baseline_path} `expected_data`"),
                                  f"baseline {baseline_path} `expected_data.{kind}`")
        for channel, counts in channels.items():
            number_list(counts, f"baseline {baseline_path} `expected_data.{kind}.{channel}`")
        recorded_counts[kind] = channels
    meta = require_object(baseline["meta"], f"baseline {baseline_path} `meta`")
    workspace = load_json(workspace_path, "workspace")
    fit = fit_record(load_json(fit_path, "fit result"))
    host = manifest.get("host")

    checks = []

    def check(name, problems):
        checks.append({"name": name, "ok": not problems, "problems": problems})

    schema_sha = sha256_file(args.schema, "schema")
    check("schema", [] if schema_sha == manifest.get("schema_sha256") else [
        f"schema: {args.schema} changed since the baseline (sha256 {schema_sha}, baseline {manifest.get('schema_sha256')})"
    ])
    if args.require_same_host:
        here, there = platform.node(), host.get("hostname") if isinstance(host, dict) else None
        check("host", [] if here == there else [f"host: {here} (baseline recorded on {there})"])
    current = expected_data(workspace)
    check("observed_data", compare_counts("observed data", current["observed"],
                                          recorded_counts["observed"], exact=True))
    check("nominal_expected_data", compare_counts("nominal expected data", current["nominal"],
                                                  recorded_counts["nominal"], exact=False))
    check("fit", compare_fit(fit, recorded_fit))

    failed = [c for c in checks if not c["ok"]]
    report = {
        "schema_version": REPORT_VERSION,
        "status": "fail" if failed else "pass",
        "manifest": os.path.abspath(args.manifest),
        "baseline": baseline_path,
        "baseline_created_utc": meta.get("created_utc"),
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
    except MemoryError:
        print("error: malformed input: a document is too large to read into memory", file=sys.stderr)
        return 1
    except RecursionError:
        # A value nested deeper than the checks above can walk or write.
        print("error: malformed input: a value is nested too deeply", file=sys.stderr)
        return 1
    except (KeyError, TypeError, ValueError, AttributeError, OverflowError) as e:
        # A shape the checks above did not foresee: still one line, never a traceback.
        print(f"error: malformed input: {type(e).__name__}: {str(e).splitlines()[0][:200] if str(e) else ''}",
              file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
