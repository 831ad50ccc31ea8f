"""Finding and running the tarvelin executable for the renderer modules."""

import os
import shutil
import subprocess
import sys


def tarvelin_executable():
    """TARVELIN_BIN when set and not empty, else `tarvelin` on PATH."""
    explicit = os.environ.get("TARVELIN_BIN")
    if explicit:
        return explicit
    found = shutil.which("tarvelin")
    if found is None:
        sys.stderr.write("error: tarvelin executable not found (set TARVELIN_BIN or put it on PATH)\n")
        raise SystemExit(1)
    return found


def run_viz_render(kind, input_path, output_path, config_path=None, dpi=None):
    """Draws one artifact with `tarvelin viz render` (the built-in renderer)."""
    argv = [tarvelin_executable(), "viz", "render", "--kind", kind, "--input", input_path, "--output", output_path]
    if config_path is not None:
        argv += ["--config", config_path]
    if dpi is not None:
        argv += ["--dpi", str(dpi)]
    status = subprocess.call(argv)
    if status != 0:
        sys.stderr.write("error: tarvelin viz render failed for %s (exit %d)\n" % (input_path, status))
        raise SystemExit(1)
