"""Command line of the workspace preprocessing step.

    python -m tarvelin.analysis.preprocess.cli --input WS.json --output WS.json \
        --config CONFIG.json [--provenance PROVENANCE.json]

CONFIG.json holds {"enabled": true, "steps": [...]}. A step is a kind name
or a mapping with a "kind" key (further keys are its settings). The kind
`negative_bins_hygiene` sets every negative nominal bin content of every
sample to 0; any other kind passes the workspace through unchanged. The
output may be the input file: it is replaced whole. With --provenance, a
record of the steps (what each applied) and the digests of the input and
output is written. Uses the standard library only.
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile

PROVENANCE_SCHEMA = "tarvelin_preprocess_provenance_v0"


def _sha256(data):
    return hashlib.sha256(data).hexdigest()


def _write_whole(path, text):
    """Writes the file through a temporary file beside it and a rename; a
    replaced file keeps its permission bits."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    try:
        mode = os.stat(path).st_mode & 0o7777
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    fd, tmp = tempfile.mkstemp(prefix=".preprocess-", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def _kind(step):
    if isinstance(step, str):
        return step
    if isinstance(step, dict) and isinstance(step.get("kind"), str):
        return step["kind"]
    return None


def negative_bins_hygiene(workspace):
    """Sets negative nominal bin contents to 0; returns how many bins changed."""
    changed = 0
    for channel in workspace.get("channels", []):
        for sample in channel.get("samples", []):
            data = sample.get("data")
            if not isinstance(data, list):
                continue
            for i, value in enumerate(data):
                if isinstance(value, (int, float)) and not isinstance(value, bool) and value < 0:
                    data[i] = 0.0
                    changed += 1
    return changed


def apply_steps(workspace, steps):
    """Runs the steps in order; returns one record per step."""
    records = []
    for index, step in enumerate(steps):
        kind = _kind(step)
        if kind == "negative_bins_hygiene":
            records.append({"index": index, "kind": kind, "applied": True,
                            "bins_changed": negative_bins_hygiene(workspace)})
        else:
            records.append({"index": index, "kind": kind, "applied": False})
    return records


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tarvelin.analysis.preprocess.cli")
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--provenance")
    args = parser.parse_args(argv)

    try:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
        with open(args.input, "rb") as f:
            input_bytes = f.read()
        workspace = json.loads(input_bytes.decode("utf-8"))
    except (OSError, ValueError) as e:
        sys.stderr.write("error: %s\n" % e)
        return 1
    steps = config.get("steps", []) if isinstance(config, dict) else []
    if not isinstance(steps, list):
        sys.stderr.write("error: config steps must be a list\n")
        return 1

    records = apply_steps(workspace, steps) if config.get("enabled", True) else []
    output_text = json.dumps(workspace, indent=2, sort_keys=True)
    _write_whole(args.output, output_text)

    if args.provenance:
        provenance = {
            "schema_version": PROVENANCE_SCHEMA,
            "input": args.input,
            "input_sha256": _sha256(input_bytes),
            "output": args.output,
            "output_sha256": _sha256(output_text.encode("utf-8")),
            "steps": records,
        }
        _write_whole(args.provenance, json.dumps(provenance, indent=2, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
