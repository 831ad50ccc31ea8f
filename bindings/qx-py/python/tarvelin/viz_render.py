"""Draws one plot artifact, the Python path of `tarvelin viz render`.

Run by the program as
    python -m tarvelin.viz_render render --kind KIND --input ART.json --output OUT
        [--title T] [--dpi N] [--corr-include RE] [--corr-exclude RE] [--corr-top-n N]
The drawing itself is done by `tarvelin viz render` (TARVELIN_BIN, else
tarvelin on PATH); the title and the correlation filters are accepted and
not used. Exit status 0 on success, 1 with a message on standard error.
"""

import argparse
import sys

from tarvelin._cli import run_viz_render


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tarvelin.viz_render")
    sub = parser.add_subparsers(dest="command", required=True)
    render = sub.add_parser("render")
    render.add_argument("--kind", required=True)
    render.add_argument("--input", required=True)
    render.add_argument("--output", required=True)
    render.add_argument("--title")
    render.add_argument("--dpi", type=int)
    render.add_argument("--corr-include")
    render.add_argument("--corr-exclude")
    render.add_argument("--corr-top-n", type=int)
    args = parser.parse_args(argv)
    # The executable wants the option value; the renderer's kind name uses an underscore.
    kind = "response-matrix" if args.kind == "response_matrix" else args.kind
    run_viz_render(kind, args.input, args.output, dpi=args.dpi)
    return 0


if __name__ == "__main__":
    sys.exit(main())
