#!/usr/bin/python3
"""Independent checks of the embedded JSON schemas and of the validation and
ICH M15 documents the program writes, with Debian's python3-jsonschema
(Draft202012Validator), sha256sum and datetime.fromisoformat.

    /usr/bin/python3 tools/regulatory/check_documents.py BUILD/src/cli/tarvelin [--write]

1. Every schema under src/schemas/files is a valid draft 2020-12 schema,
   starts with the members "$schema", "$id", "title", "type",
   "additionalProperties", "required", "properties", requires
   "schema_version" first, fixes it to a constant and ends in CR LF.
2. The fixtures under tests/cli/fixtures/m15 are run through
   validation-report and the five m15 commands in deterministic mode (in a
   scratch directory outside any git checkout); every JSON document must
   validate against its schema, every digest must equal sha256sum's, the
   chain's bundle must be "complete" and a MAR taken from standard output
   must make it "draft".
3. Runs without determinism give time stamps that datetime.fromisoformat
   reads: "+00:00" with 0, 3, 6 or 9 fraction digits for the validation
   report, whole seconds with "Z" for the M15 documents.
4. The checked deterministic outputs are the golden files of
   tests/cli/golden/m15: compared, or written with --write.
Reference tool only: never run by the build or by CI.
"""
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import jsonschema

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCHEMAS = os.path.join(ROOT, "src", "schemas", "files")
FIXTURES = os.path.join(ROOT, "tests", "cli", "fixtures", "m15")
GOLDEN = os.path.join(ROOT, "tests", "cli", "golden", "m15")
FIRST_KEYS = ["$schema", "$id", "title", "type", "additionalProperties", "required", "properties"]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def load_schema(name):
    with open(os.path.join(SCHEMAS, name + ".schema.json"), encoding="utf-8") as f:
        return json.load(f)


def check_schemas():
    names = sorted(f[:-len(".schema.json")] for f in os.listdir(SCHEMAS) if f.endswith(".schema.json"))
    check(len(names) == 59, "59 schema files, found %d" % len(names))
    for name in names:
        with open(os.path.join(SCHEMAS, name + ".schema.json"), "rb") as f:
            raw = f.read()
        check(raw.endswith(b"}\r\n") or raw.endswith(b"}\r\n\r\n"), name + ": ends in CR LF")
        check(b"\n" not in raw.replace(b"\r\n", b""), name + ": only CR LF line ends")
        schema = json.loads(raw.decode("utf-8"))
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.exceptions.SchemaError as e:
            check(False, "%s: not a valid 2020-12 schema: %s" % (name, e.message))
        check(list(schema)[:7] == FIRST_KEYS, name + ": member order")
        check(schema["$schema"] == "https://json-schema.org/draft/2020-12/schema", name + ": $schema")
        check(schema["type"] == "object" and schema["additionalProperties"] is False, name + ": closed object")
        check(schema["required"][0] == "schema_version", name + ": required begins with schema_version")
        check("const" in schema["properties"]["schema_version"], name + ": schema_version constant")
    print("schemas checked:", len(names))


def run(binary, args, cwd, stdout_path=None):
    out = subprocess.run([binary] + args, cwd=cwd, capture_output=True)
    check(out.returncode == 0, "tarvelin %s: exit %d: %s" % (" ".join(args), out.returncode, out.stderr.decode()))
    if stdout_path:
        with open(stdout_path, "wb") as f:
            f.write(out.stdout)
    return out.stdout


def sha256sum(path):
    return subprocess.run(["sha256sum", path], capture_output=True, check=True, text=True).stdout.split()[0]


def validate(document_path, schema_name):
    with open(document_path, encoding="utf-8") as f:
        doc = json.load(f)
    validator = jsonschema.Draft202012Validator(load_schema(schema_name), format_checker=jsonschema.FormatChecker())
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
    for e in errors:
        check(False, "%s against %s: %s at %s" % (os.path.basename(document_path), schema_name, e.message,
                                                  "/".join(map(str, e.path))))
    return doc


def chain(binary, work, config="m15_config.json", mar_flags=("--deterministic",), vr_flags=("--deterministic",)):
    """Runs the six commands in `work`; returns the file names written."""
    fx = lambda name: os.path.join(FIXTURES, name)
    run(binary, ["validation-report", "--tide4", fx("tide4_master_report.json"), "--workspace",
                 fx("workspace.json"), "--out", "validation_report.json", *vr_flags], work)
    common = ["--validation-report", "validation_report.json", "--pharma-validation", fx("pharma_validation.json")]
    run(binary, ["m15", "assessment-table", "--config", config, *common, "-o", "m15_assessment_table.json"], work)
    run(binary, ["m15", "map", "--config", config, "--assessment-table", "m15_assessment_table.json",
                 "-o", "m15_map.json"], work)
    run(binary, ["m15", "mar", "--map", "m15_map.json", "--assessment-table", "m15_assessment_table.json",
                 *common, "-o", "m15_mar.json", *mar_flags], work)
    run(binary, ["m15", "profile-diff", "--config", config, "-o", "m15_profile_diff_report.json"], work)
    run(binary, ["m15", "bundle", "--config", config, "--assessment-table", "m15_assessment_table.json",
                 "--map", "m15_map.json", "--mar", "m15_mar.json", *common, "-o", "m15_bundle_manifest.json"], work)


def check_chain(binary, write):
    work = tempfile.mkdtemp(prefix="tarvelin_m15_")
    try:
        shutil.copy(os.path.join(FIXTURES, "m15_config.json"), work)
        chain(binary, work)
        docs = {
            "validation_report.json": "validation_report_v1",
            "m15_assessment_table.json": "m15_assessment_table_v1",
            "m15_map.json": "m15_map_v1",
            "m15_mar.json": "m15_mar_v1",
            "m15_profile_diff_report.json": "m15_profile_diff_report_v1",
            "m15_bundle_manifest.json": "m15_bundle_manifest_v1",
        }
        loaded = {name: validate(os.path.join(work, name), schema) for name, schema in docs.items()}
        with open(os.path.join(FIXTURES, "m15_config.json"), encoding="utf-8") as f:
            validate_config = json.load(f)
        for e in jsonschema.Draft202012Validator(load_schema("m15_config_v1")).iter_errors(validate_config):
            check(False, "m15_config.json against m15_config_v1: " + e.message)

        # Digests, against sha256sum.
        vr = loaded["validation_report.json"]
        check(vr["dataset_fingerprint"]["workspace_sha256"] == sha256sum(os.path.join(FIXTURES, "workspace.json")),
              "workspace digest")
        check(vr["tide4_summary"]["master_report_sha256"] ==
              sha256sum(os.path.join(FIXTURES, "tide4_master_report.json")), "master report digest")
        at = loaded["m15_assessment_table.json"]
        check(at["source_config_sha256"] == sha256sum(os.path.join(work, "m15_config.json")), "config digest")
        refs = at["entries"][0]["evidence_refs"]
        check(refs[0]["sha256"] == sha256sum(os.path.join(work, "validation_report.json")), "evidence digest 1")
        check(refs[1]["sha256"] == sha256sum(os.path.join(FIXTURES, "pharma_validation.json")), "evidence digest 2")
        manifest = loaded["m15_bundle_manifest.json"]
        on_disk = {"config": os.path.join(work, "m15_config.json"),
                   "assessment_table": os.path.join(work, "m15_assessment_table.json"),
                   "map": os.path.join(work, "m15_map.json"), "mar": os.path.join(work, "m15_mar.json"),
                   "validation_report": os.path.join(work, "validation_report.json"),
                   "pharma_validation": os.path.join(FIXTURES, "pharma_validation.json")}
        for entry in manifest["files"]:
            path = on_disk[entry["artifact_role"]]
            check(entry["sha256"] == sha256sum(path), "bundle digest of " + entry["path"])
            check(entry["bytes"] == os.path.getsize(path), "bundle size of " + entry["path"])
        check(manifest["bundle_status"] == "complete", "deterministic chain gives a complete bundle")

        # Two deterministic validation reports are byte-identical.
        first = open(os.path.join(work, "validation_report.json"), "rb").read()
        run(binary, ["validation-report", "--tide4", os.path.join(FIXTURES, "tide4_master_report.json"),
                     "--workspace", os.path.join(FIXTURES, "workspace.json"), "--out", "again.json",
                     "--deterministic"], work)
        check(open(os.path.join(work, "again.json"), "rb").read() == first, "deterministic reports identical")

        # A MAR redirected from standard output ends with a line feed: draft.
        fx = os.path.join(FIXTURES, "pharma_validation.json")
        run(binary, ["m15", "mar", "--map", "m15_map.json", "--assessment-table", "m15_assessment_table.json",
                     "--validation-report", "validation_report.json", "--pharma-validation", fx,
                     "--deterministic"], work, stdout_path=os.path.join(work, "stdout_mar.json"))
        out = run(binary, ["m15", "bundle", "--config", "m15_config.json", "--assessment-table",
                           "m15_assessment_table.json", "--map", "m15_map.json", "--mar", "stdout_mar.json",
                           "--validation-report", "validation_report.json", "--pharma-validation", fx], work)
        redirected = json.loads(out)
        check(redirected["bundle_status"] == "draft", "redirected MAR gives a draft bundle")
        check(redirected["integrity"]["deterministic_re_render_verified"] is False, "redirected MAR not verified")

        # Markdown renderings.
        md = {}
        common = ["--validation-report", "validation_report.json", "--pharma-validation", fx]
        md["assessment_table.md"] = run(binary, ["m15", "assessment-table", "--config", "m15_config.json", *common,
                                                 "--format", "markdown"], work)
        md["map.md"] = run(binary, ["m15", "map", "--config", "m15_config.json", "--assessment-table",
                                    "m15_assessment_table.json", "--format", "markdown"], work)
        md["mar.md"] = run(binary, ["m15", "mar", "--map", "m15_map.json", "--assessment-table",
                                    "m15_assessment_table.json", *common, "--format", "markdown"], work)
        md["profile_diff.md"] = run(binary, ["m15", "profile-diff", "--config", "m15_config.json",
                                             "--format", "markdown"], work)
        for name, text in md.items():
            check(b"\r" not in text, name + ": line feeds only")

        goldens = {name: open(os.path.join(work, name), "rb").read() for name in docs}
        goldens.update(md)
        os.makedirs(GOLDEN, exist_ok=True)
        for name, data in goldens.items():
            path = os.path.join(GOLDEN, name)
            if write:
                with open(path, "wb") as f:
                    f.write(data)
            else:
                check(os.path.exists(path) and open(path, "rb").read() == data, "golden " + name)
    finally:
        shutil.rmtree(work)


def check_time_stamps(binary):
    work = tempfile.mkdtemp(prefix="tarvelin_m15_")
    try:
        with open(os.path.join(FIXTURES, "m15_config.json"), encoding="utf-8") as f:
            config = json.load(f)
        config["deterministic"] = False
        with open(os.path.join(work, "m15_config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f, indent=2)
        chain(binary, work, mar_flags=(), vr_flags=())
        vr = json.load(open(os.path.join(work, "validation_report.json"), encoding="utf-8"))
        stamp = vr["generated_at"]
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00", stamp) is not None,
              "validation report time form: " + stamp)
        parsed = datetime.datetime.fromisoformat(stamp[:26] + "+00:00" if "." in stamp and len(stamp) > 32 else stamp)
        check(parsed.utcoffset() == datetime.timedelta(0), "validation report time is UTC")
        check(abs((datetime.datetime.now(datetime.timezone.utc) - parsed).total_seconds()) < 300,
              "validation report time is now")
        check(vr["environment"]["compiler_version"] is not None, "compiler version recorded without determinism")
        validate(os.path.join(work, "validation_report.json"), "validation_report_v1")
        for name in ("m15_assessment_table.json", "m15_map.json", "m15_mar.json", "m15_profile_diff_report.json",
                     "m15_bundle_manifest.json"):
            doc = json.load(open(os.path.join(work, name), encoding="utf-8"))
            stamp = doc["generated_at"]
            check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", stamp) is not None, name + " time form: " + stamp)
            parsed = datetime.datetime.fromisoformat(stamp)
            check(parsed.utcoffset() == datetime.timedelta(0), name + " time is UTC")
            check(abs((datetime.datetime.now(datetime.timezone.utc) - parsed).total_seconds()) < 300,
                  name + " time is now")
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    write = "--write" in sys.argv[2:]
    check_schemas()
    check_chain(binary, write)
    check_time_stamps(binary)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed" + (" (golden files written)" if write else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
