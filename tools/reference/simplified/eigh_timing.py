#!/usr/bin/python3
"""Times numpy's eigh on the 500 x 500 covariance of bench/simplified
(BM_FactorizeCovariance/500): C = A A^T / n + 0.01 I with
A(i, j) = frac(sin(12.9898 i + 78.233 j) * 43758.5453) - 0.5.
Prints the median of seven passes.

Run by hand beside the benchmark:  /usr/bin/python3 tools/reference/simplified/eigh_timing.py
"""

import time

import numpy as np

N = 500


def matrix(n):
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    x = np.sin(i * 12.9898 + j * 78.233) * 43758.5453
    a = x - np.floor(x) - 0.5
    return a @ a.T / n + 0.01 * np.eye(n)


def main():
    c = matrix(N)
    times = []
    for _ in range(7):
        start = time.perf_counter()
        w, v = np.linalg.eigh(c)
        times.append(time.perf_counter() - start)
    times.sort()
    print("numpy %s eigh n=%d: median %.2f ms (min %.2f ms)" % (np.__version__, N, times[3] * 1e3, times[0] * 1e3))


if __name__ == "__main__":
    main()
