#!/usr/bin/python3
"""Times statsmodels' compiled Kalman filter on the models and sizes of
bench/timeseries (BM_KalmanFilter/1 and /8): T = 100,000 steps, one observed
series; n = 1 a local level (q 0.3, r 1.2), n = 8 a local level with a dummy
seasonal of period 8 (q_level 0.1, q_season 0.05, r 0.5). Every moment is
kept, as the library's filter keeps them. Prints the median of five passes.

Run by hand beside the benchmark:  /usr/bin/python3 tools/reference/timeseries/filter_timing.py
"""

import time

import numpy as np
from statsmodels.tsa.statespace.kalman_filter import KalmanFilter

T = 100000


def model(n):
    if n == 1:
        return np.eye(1), np.array([[0.3]]), np.eye(1), np.array([[1.2]]), np.zeros(1), np.eye(1)
    F = np.zeros((n, n))
    F[0, 0] = 1.0
    F[1, 1:] = -1.0
    for i in range(1, n - 1):
        F[i + 1, i] = 1.0
    Q = np.diag([0.1] + [0.05] * (n - 1))
    H = np.zeros((1, n))
    H[0, 0] = H[0, 1] = 1.0
    m0 = np.zeros(n)
    m0[0] = 2.0
    P0 = np.diag([1.0] + [3.0] * (n - 1))
    return F, Q, H, np.array([[0.5]]), m0, P0


def main():
    rng = np.random.default_rng(1)
    for n in (1, 8):
        F, Q, H, R, m0, P0 = model(n)
        ys = rng.standard_normal((T, 1)).cumsum(axis=0) * 0.1
        kf = KalmanFilter(k_endog=1, k_states=n, k_posdef=n)
        kf.bind(ys.copy())
        kf["design"], kf["obs_cov"], kf["transition"] = H, R, F
        kf["selection"], kf["state_cov"] = np.eye(n), Q
        kf.initialize_known(m0, P0)
        times = []
        for _ in range(5):
            start = time.perf_counter()
            res = kf.filter()
            times.append(time.perf_counter() - start)
            del res
        print(f"statsmodels filter n_state={n} T={T}: median {1e3 * sorted(times)[2]:.1f} ms")


if __name__ == "__main__":
    main()
