"""Command line of the TRExFitter configuration converter.

    python -m tarvelin.trex_config.cli import-config --config JOB.config \
        --out SPEC.yaml [--report MAP.json] [--threads N] \
        [--workspace-out WS.json] [--overwrite]

Writes an analysis specification (schema "trex_analysis_spec_v0") whose
import step reads the configuration as text (mode "trex_config_txt") and
writes the workspace to --workspace-out, and a mapping report listing the
blocks of the configuration. Existing outputs are kept unless --overwrite is
given. Uses the standard library only.
"""
import argparse
import json
import os
import re
import sys

SCHEMA = "https://tarvelin.dev/schemas/trex/analysis_spec_v0.schema.json"
HEADERS = {
    "job": "Job", "fit": "Fit", "limit": "Limit", "significance": "Significance", "region": "Region",
    "channel": "Region", "sample": "Sample", "systematic": "Systematic", "normfactor": "NormFactor",
    # Blocks of the TREx format the import does not build: their entries are their own.
    "multifit": "Unsupported", "unfolding": "Unsupported", "truthsample": "Unsupported",
    "unfoldingsample": "Unsupported", "unfoldingsystematic": "Unsupported",
}


def _quote(text):
    """A YAML scalar for a text: plain when safe, else double-quoted."""
    if re.fullmatch(r"[A-Za-z0-9_./()\- ]*[A-Za-z_./()\-]", text or "") and not text.startswith(("-", " ")):
        if text.lower() not in ("null", "true", "false", "yes", "no", "on", "off", "~"):
            return text
    return json.dumps(text)


def _stem(path):
    name = os.path.basename(path.rstrip("/"))
    if name in ("", ".", ".."):
        return "trex_config"
    dot = name.rfind(".")
    return name if dot <= 0 else name[:dot]


def _blocks(text):
    """(kind, name, line) of every header line, in file order.

    A NormFactor line inside a Sample block is a request of the sample unless
    it stands back out of the block (indented less than the block's first
    entry), as the importer reads it."""
    found = []
    current = None
    first_indent = None  # of the current block's first entry
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line[0] in "#%" or line.startswith("//"):
            continue
        indent = len(raw) - len(raw.lstrip())
        match = re.match(r"([A-Za-z]+)\s*[:=]\s*(.*)$", line)
        kind = HEADERS.get(match.group(1).lower()) if match else None
        if kind == "NormFactor" and current == "Sample" and (first_indent is None or indent >= first_indent):
            kind = None  # a request of the sample, not a block
        if kind:
            current = kind
            first_indent = None
            name = match.group(2).strip().strip("\"'")
            found.append({"kind": kind, "name": name, "line": number})
        elif first_indent is None:
            first_indent = indent
    return found


def _spec(config, threads, workspace_out):
    stem = _stem(config)
    lines = [
        "$schema: " + SCHEMA,
        "analysis:",
        "  description: Generated from `tarvelin trex import-config`.",
        "  name: " + _quote("TREx Config (%s)" % stem),
        "  tags:",
        "  - trex-config",
        "  - generated",
        "execution:",
        "  determinism:",
        "    threads: %d" % threads,
        "  fit:",
        "    enabled: false",
        "    output_json: " + _quote("tmp/%s_fit.json" % stem),
        "  import:",
        "    enabled: true",
        "    output_json: " + _quote(workspace_out),
        "  profile_scan:",
        "    enabled: false",
        "    output_json: " + _quote("tmp/%s_scan.json" % stem),
        "    points: 21",
        "    start: 0.0",
        "    stop: 5.0",
        "  report:",
        "    enabled: false",
        "    histfactory_xml: null",
        "    include_covariance: false",
        "    out_dir: " + _quote("tmp/%s_report" % stem),
        "    overwrite: false",
        "    render:",
        "      band_hatch: ////",
        "      enabled: false",
        "      label_status: Internal",
        "      palette: hep2026",
        "      pdf: null",
        "      python: null",
        "      show_mc_band: true",
        "      show_stat_band: true",
        "      sqrt_s_tev: null",
        "      svg_dir: null",
        "    skip_uncertainty: true",
        "    uncertainty_grouping: prefix_1",
        "gates:",
        "  baseline_compare:",
        "    baseline_dir: tmp/baselines",
        "    enabled: false",
        "    max_slowdown: 1.3",
        "    require_same_host: true",
        "inputs:",
        "  mode: trex_config_txt",
        "  trex_config_txt:",
        "    base_dir: null",
        "    config_path: " + _quote(config),
        "schema_version: trex_analysis_spec_v0",
    ]
    return "\n".join(lines) + "\n"


def _write(path, text, overwrite):
    if os.path.exists(path) and not overwrite:
        raise FileExistsError("%s exists (use --overwrite)" % path)
    parent = os.path.dirname(path)
    if parent:
        os.makedirs(parent, exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def import_config(args):
    try:
        with open(args.config, encoding="utf-8") as f:
            text = f.read()
    except UnicodeDecodeError as e:
        print("error: %s is not UTF-8 text: %s" % (args.config, e), file=sys.stderr)
        return 1
    report_path = args.report or args.out + ".mapping.json"
    report = {
        "schema_version": "trex_config_mapping_v0",
        "config": args.config,
        "spec": args.out,
        "workspace_out": args.workspace_out,
        "blocks": _blocks(text),
    }
    for path in (args.out, report_path):
        if os.path.exists(path) and not args.overwrite:
            print("error: %s exists (use --overwrite)" % path, file=sys.stderr)
            return 2
    _write(args.out, _spec(args.config, args.threads, args.workspace_out), args.overwrite)
    _write(report_path, json.dumps(report, indent=2, sort_keys=True) + "\n", args.overwrite)
    print("wrote %s" % args.out)
    print("wrote %s" % report_path)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tarvelin.trex_config.cli")
    commands = parser.add_subparsers(dest="command", required=True)
    sub = commands.add_parser("import-config", help="TRExFitter .config to an analysis spec and a mapping report")
    sub.add_argument("--config", required=True)
    sub.add_argument("--out", required=True)
    sub.add_argument("--report")
    sub.add_argument("--threads", type=int, default=1)
    sub.add_argument("--workspace-out", default="tmp/trex_workspace.json")
    sub.add_argument("--overwrite", action="store_true")
    args = parser.parse_args(argv)
    try:
        return import_config(args)
    except OSError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
