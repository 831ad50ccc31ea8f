"""Times statsmodels' PHReg (Efron ties) on a Cox data set of n = 100,000 and
p = 10, and writes the same data for bench/survival/survival_bench.cpp:

    /usr/bin/python3 tools/cox_benchmark.py /tmp/cox_bench.bin
    TARVELIN_COX_BENCH_DATA=/tmp/cox_bench.bin build-bench/bench/survival/survival_bench \
        --benchmark_filter=BM_CoxFit

The file holds n and p, then the times, the event flags and the covariates
row by row, as little-endian doubles. Reference only: never run by CI.
"""
import sys
import time

import numpy as np
from statsmodels.duration.hazard_regression import PHReg

n, p = 100000, 10
rng = np.random.default_rng(7)
x = rng.normal(size=(n, p))
eta = x @ (0.1 * (np.arange(p) % 3))
times = np.round(rng.exponential(size=n) / np.exp(eta) * 100.0) + 1.0
events = (rng.uniform(size=n) > 0.3).astype(float)
np.concatenate([[n, p], times, events, x.ravel()]).astype("<f8").tofile(sys.argv[1])

best = float("inf")
for _ in range(3):
    t0 = time.perf_counter()
    fit = PHReg(times, x, status=events, ties="efron").fit()
    best = min(best, time.perf_counter() - t0)
print(f"statsmodels PHReg efron fit: {best * 1000:.0f} ms (best of 3)")
print("coefficients:", np.array2string(fit.params, precision=5))
