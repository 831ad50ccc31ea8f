
import json
import os
import pathlib

import pyhf.writexml

workspace_path = pathlib.Path(os.environ["QX_WORKSPACE_JSON"])
prefix = os.environ.get("QX_PREFIX", "results")
spec = json.loads(workspace_path.read_text(encoding="utf-8"))
pathlib.Path("channels").mkdir(parents=True, exist_ok=True)
combination = pyhf.writexml.writexml(spec, specdir="channels", data_rootdir=".", resultprefix=prefix)
pathlib.Path("combination.xml").write_bytes(combination)
