"""Renders a report directory, the Python path of `tarvelin report --render`.

Run by the program as
    python -m tarvelin.report render --input-dir DIR --pdf OUT.pdf --svg-dir SVG
        --label-status S --sqrt-s-tev E --show-mc-band 0|1 --show-stat-band 0|1
        --band-hatch H --palette P [--config PLOT_CONFIG.json]
Every artifact of the directory that exists (distributions, yields, pulls,
corr, uncertainty, in this order) is drawn by `tarvelin viz render`
(TARVELIN_BIN, else tarvelin on PATH) as SVG and PNG into --svg-dir, under a
plot configuration made from the label, energy, band and palette options
(an energy of 0 states none), or under the JSON plot configuration of
--config when it is given (the program writes it with those options already
applied), and once more as PDF on an A4 landscape page, or the page size
the configuration names (the figure laid out for the page);
the PDFs are joined into --pdf with pdfunite. Exit
status 0 on success, 1 with a message on standard error.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from tarvelin._cli import run_viz_render

PAGE_SIZE = ("841.89", "595.28")

ARTIFACTS = (
    ("distributions.json", "distributions"),
    ("yields.json", "yields"),
    ("pulls.json", "pulls"),
    ("corr.json", "corr"),
    ("uncertainty.json", "uncertainty"),
)


def plot_config(args):
    """The plot configuration as YAML text (JSON scalars are valid YAML)."""
    lines = [
        "experiment:",
        "  status: %s" % json.dumps(args.label_status),
        "  sqrt_s_tev: %s" % repr(float(args.sqrt_s_tev)),
        "palette: %s" % json.dumps(args.palette),
        "distributions:",
        "  show_mc_band: %s" % ("true" if args.show_mc_band == "1" else "false"),
        "  show_stat_band: %s" % ("true" if args.show_stat_band == "1" else "false"),
        "  band_hatch: %s" % json.dumps(args.band_hatch),
        # Every page of the joined PDF on one page size (A4 landscape), each
        # figure scaled to fit.
        "output:",
        "  page_size: [%s, %s]" % PAGE_SIZE,
    ]
    return "\n".join(lines) + "\n"


def given_config(path):
    """The --config document as YAML text, on an A4 landscape page unless it
    names a page of its own."""
    with open(path, encoding="utf-8") as handle:
        config = json.load(handle)
    output = config.setdefault("output", {})
    if output.get("page_size") is None:
        output["page_size"] = [float(PAGE_SIZE[0]), float(PAGE_SIZE[1])]
    return json.dumps(config) + "\n"


def join_pdfs(pages, output):
    if not pages:
        sys.stderr.write("error: no artifacts to render in the input directory\n")
        raise SystemExit(1)
    parent = os.path.dirname(output)
    if parent:
        os.makedirs(parent, exist_ok=True)
    if len(pages) == 1:
        shutil.copyfile(pages[0], output)
        return
    status = subprocess.call(["pdfunite"] + pages + [output])
    if status != 0:
        sys.stderr.write("error: pdfunite failed (exit %d)\n" % status)
        raise SystemExit(1)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tarvelin.report")
    sub = parser.add_subparsers(dest="command", required=True)
    render = sub.add_parser("render")
    render.add_argument("--input-dir", required=True)
    render.add_argument("--pdf", required=True)
    render.add_argument("--svg-dir", required=True)
    render.add_argument("--label-status", default="Internal")
    render.add_argument("--sqrt-s-tev", default="0")
    render.add_argument("--show-mc-band", choices=("0", "1"), default="1")
    render.add_argument("--show-stat-band", choices=("0", "1"), default="1")
    render.add_argument("--band-hatch", default="////")
    render.add_argument("--palette", default="hep2026")
    render.add_argument("--config")
    args = parser.parse_args(argv)

    os.makedirs(args.svg_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tarvelin_report_") as scratch:
        config = os.path.join(scratch, "plot_config.yaml")
        with open(config, "w", encoding="utf-8") as handle:
            handle.write(given_config(args.config) if args.config else plot_config(args))
        pages = []
        for name, kind in ARTIFACTS:
            source = os.path.join(args.input_dir, name)
            if not os.path.isfile(source):
                continue
            stem = os.path.splitext(name)[0]
            for ext in ("svg", "png"):
                run_viz_render(kind, source, os.path.join(args.svg_dir, stem + "." + ext), config)
            page = os.path.join(scratch, stem + ".pdf")
            run_viz_render(kind, source, page, config)
            pages.append(page)
        join_pdfs(pages, args.pdf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
