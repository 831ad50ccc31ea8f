"""Template-morphing coefficients by numpy's Vandermonde solve.

Reads the anchor histograms written by morph_anchor_histograms.mjs and, for
every bin, solves V c = y with V[k][i] = x_k ** i (numpy.linalg.solve), the
coefficients lowest power first. Writes the anchors, their contents and the
coefficients as the fixture of the HIST-mode morphing test.

Usage: /usr/bin/python3 morphing_reference.py ANCHORS.json FIXTURE.json
(Debian's python3-numpy.)
"""
import json
import sys

import numpy


def main(src, dst):
    with open(src) as f:
        data = json.load(f)
    anchors = sorted(data["anchors"], key=lambda a: a["value"])
    xs = numpy.array([a["value"] for a in anchors], dtype=float)
    vandermonde = numpy.vander(xs, increasing=True)
    nbins = len(anchors[0]["contents"])
    coefficients = []
    for b in range(nbins):
        ys = numpy.array([a["contents"][b] for a in anchors], dtype=float)
        coefficients.append([float(c) for c in numpy.linalg.solve(vandermonde, ys)])
    out = {
        "generator": "numpy %s linalg.solve via morphing_reference.py" % numpy.__version__,
        "histograms": data["generator"],
        "source": data["source"],
        "anchors": [{"path": a["path"], "value": a["value"], "contents": a["contents"]} for a in anchors],
        "coefficients": coefficients,
    }
    with open(dst, "w") as f:
        json.dump(out, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
