#!/usr/bin/env python3
"""Checks workspaces against pyhf's workspace schema, as pyhf reads them.

Usage: pyhf_schema_check.py SCHEMA_DIR WORKSPACE...

SCHEMA_DIR holds pyhf's schema files (1.0.0/workspace.json, defs.json, ...);
their $id URLs are mapped to the local files, so nothing is fetched. Beyond
the schema, pyhf requires each sample's data to have its channel's bin count
(the length of the channel's observation). Prints one line per refusal and
exits 1 when any workspace is refused, 0 when all are accepted.
"""
import json
import pathlib
import sys

import jsonschema


def load_store(schema_dir):
    store = {}
    for path in sorted(pathlib.Path(schema_dir).rglob("*.json")):
        schema = json.loads(path.read_text())
        if "$id" in schema:
            store[schema["$id"]] = schema
    return store


def where(error):
    return "/" + "/".join(str(p) for p in error.absolute_path)


def bin_count_faults(workspace):
    observed = {o.get("name"): len(o.get("data", [])) for o in workspace.get("observations", [])}
    for channel in workspace.get("channels", []):
        n = observed.get(channel.get("name"))
        for sample in channel.get("samples", []):
            if n is not None and len(sample.get("data", [])) != n:
                yield "channel %r sample %r has %d bins, its observation %d" % (
                    channel.get("name"), sample.get("name"), len(sample.get("data", [])), n)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    store = load_store(argv[1])
    schema = store["https://scikit-hep.org/pyhf/schemas/1.0.0/workspace.json"]
    resolver = jsonschema.RefResolver(base_uri=schema["$id"], referrer=schema, store=store)
    validator = jsonschema.Draft6Validator(schema, resolver=resolver)
    refused = False
    for name in argv[2:]:
        workspace = json.loads(pathlib.Path(name).read_text())
        faults = ["%s: %s" % (where(e), e.message) for e in validator.iter_errors(workspace)]
        faults += list(bin_count_faults(workspace))
        for fault in faults:
            print("%s: %s" % (name, fault))
        refused = refused or bool(faults)
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
