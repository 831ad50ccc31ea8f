#!/usr/bin/python3
"""Garwood 68 % Poisson errors of the counts 0 to 1000, from SciPy.

Writes tests/viz/data/garwood_reference.csv: n, the downward error n - L and
the upward error U - n, with L = chi2.ppf(0.158655, 2n) / 2 (0 for n = 0)
and U = chi2.ppf(0.841345, 2n + 2) / 2, rounded to six decimals.

Run by hand (needs the Debian package python3-scipy); the tests only read
the file it writes.
"""
from pathlib import Path

from scipy.stats import chi2

OUT = Path(__file__).resolve().parent.parent / "tests" / "viz" / "data" / "garwood_reference.csv"


def main():
    lines = ["n,err_lo,err_hi"]
    for n in range(0, 1001):
        lo = 0.0 if n == 0 else n - 0.5 * chi2.ppf(0.158655, 2 * n)
        hi = 0.5 * chi2.ppf(0.841345, 2 * n + 2) - n
        lines.append(f"{n},{lo:.6f},{hi:.6f}")
    OUT.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
