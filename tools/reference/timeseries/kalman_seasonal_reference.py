#!/usr/bin/python3
"""Reference numbers for the structural Kalman forms and for EM across units.

The structural forms: for each dummy-seasonal shortcut (level or level plus
slope, periods 4, 7 and 12, the weekly forms among them) a series is drawn
from statsmodels' UnobservedComponents model with `seasonal=s` (stochastic
seasonal: one disturbance on the leading seasonal state, the other s - 2
seasonal states exact copies of the previous step's), and one for the local
linear trend form ('lltrend', independent level and slope disturbances).
Every number comes from that statsmodels model, with its state matrices as
statsmodels builds them:

  * initialisation: statsmodels' `initialize_known(m0, P0)` with the
    shortcut's m0 and P0, and `loglikelihood_burn = 0`, so that every
    observation enters the log-likelihood (UnobservedComponents would skip
    the first k_states by default). m0 and P0 are the predicted state of the
    first observation, the program's convention; the filter's steady-state
    shortcut is off (`tolerance = 0`: its default 1e-19 is absolute, and in
    units of 1e-6 the covariances settle below it at once);
  * filter and smoother at the shortcut's parameters: log-likelihood, means
    and variances of the filtered and smoothed states;
  * forecast: the same filter run over K further all-missing steps;
  * EM: 20 steps of the Shumway-Stoffer updates of the free variances (the
    diagonal of the M-step's Q at the disturbed states, R as the mean squared
    smoothed residual), whose E-step moments come from statsmodels' smoother;
  * maximum likelihood: statsmodels' fit (L-BFGS, then BFGS to a gradient
    norm of 1e-10) of the same model with the same known initialisation, the
    point EM converges to, and the forecast at that point.

Units: a local-level series and an AR(1)-plus-noise series, with the
statsmodels maximum-likelihood estimates at unit 1 (UnobservedComponents
'llevel', and irregular plus autoregressive=1, both with the known
initialisation). In unit c the estimates are c^2 times, the log-likelihood is
less n ln c; statsmodels' log-likelihood of the scaled series at the scaled
estimates is stored for c = 1e-6, 1 and 1e6 together with its forecasts.

Run from the repository root:
  /usr/bin/python3 tools/reference/timeseries/kalman_seasonal_reference.py
It writes tests/cli/reference/kalman_seasonal_reference.json; the output is
committed and the tests never run this script.
"""

import json
import os
import warnings

import numpy as np
import statsmodels
from statsmodels.tsa.statespace.structural import UnobservedComponents

import kalman_reference

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "reference", "kalman_seasonal_reference.json")

warnings.simplefilter("ignore")


def uc_model(y, trend, period, m0, p0):
    kwargs = {"level": "lltrend" if trend else "llevel"}
    if period:
        kwargs["seasonal"] = period
    mod = UnobservedComponents(np.asarray(y, dtype=float), **kwargs)
    mod.ssm.initialize_known(np.asarray(m0, dtype=float), np.asarray(p0, dtype=float))
    mod.loglikelihood_burn = 0
    mod.ssm.loglikelihood_burn = 0
    mod.ssm.tolerance = 0.0
    return mod


def ar_model(y, m0, p0):
    mod = UnobservedComponents(np.asarray(y, dtype=float), irregular=True, autoregressive=1)
    mod.ssm.initialize_known(np.asarray(m0, dtype=float), np.asarray(p0, dtype=float))
    mod.loglikelihood_burn = 0
    mod.ssm.loglikelihood_burn = 0
    mod.ssm.tolerance = 0.0
    return mod


def matrices(mod, params):
    """statsmodels' own system matrices at `params` (time-invariant)."""
    mod.update(params)
    ssm = mod.ssm
    sel = ssm["selection"]
    return {
        "f": ssm["transition"].tolist(),
        "h": ssm["design"].tolist(),
        "q": (sel @ ssm["state_cov"] @ sel.T).tolist(),
        "r": ssm["obs_cov"].tolist(),
    }


def simulate(mats, m0, p0, T, rng):
    """One observed series drawn from the matrices (the draw of
    kalman_reference.py)."""
    arrays = [np.array(mats[k]) for k in ("f", "q", "h", "r")]
    return kalman_reference.simulate(*arrays, m0, p0, T, rng)[:, 0]


def diag_series(covs):
    return [np.diag(covs[:, :, t]).tolist() for t in range(covs.shape[2])]


def filter_smoother(mod, params):
    res = mod.smooth(params)
    return {
        "log_likelihood": float(np.sum(res.llf_obs)),
        "filtered_means": res.filtered_state.T.tolist(),
        "filtered_variances": diag_series(res.filtered_state_cov),
        "smoothed_means": res.smoothed_state.T.tolist(),
        "smoothed_variances": diag_series(res.smoothed_state_cov),
    }


def forecast(make, y, params, K):
    T = len(y)
    res = make(np.concatenate([y, np.full(K, np.nan)])).smooth(params)
    return {
        "steps": K,
        "state_means": res.predicted_state[:, T:T + K].T.tolist(),
        "obs_means": res.forecasts[0, T:T + K].tolist(),
        "obs_variances": res.forecasts_error_cov[0, 0, T:T + K].tolist(),
    }


def em(mod, y, params, free, iterations):
    """Shumway-Stoffer EM of the irregular variance and the free state
    variances; params are (irregular, free state variances in order)."""
    params = np.array(params, dtype=float)
    T = len(y)
    observed = ~np.isnan(y)
    trace = []
    for k in range(iterations + 1):
        res = mod.smooth(params)
        trace.append(float(np.sum(res.llf_obs)))
        if k == iterations:
            break
        F = mod.ssm["transition"]
        H = mod.ssm["design"]
        ms = res.smoothed_state.T
        Ps = np.transpose(res.smoothed_state_cov, (2, 0, 1))
        Pf = np.transpose(res.filtered_state_cov, (2, 0, 1))
        Pp = np.transpose(res.predicted_state_cov, (2, 0, 1))
        n = F.shape[0]
        acc = np.zeros((n, n))
        for t in range(T - 1):
            J = np.linalg.solve(Pp[t + 1].T, (Pf[t] @ F.T).T).T
            S00 = Ps[t] + np.outer(ms[t], ms[t])
            S11 = Ps[t + 1] + np.outer(ms[t + 1], ms[t + 1])
            S10 = Ps[t + 1] @ J.T + np.outer(ms[t + 1], ms[t])
            acc += S11 - F @ S10.T - S10 @ F.T + F @ S00 @ F.T
        acc /= T - 1
        total = 0.0
        for t in np.where(observed)[0]:
            e = y[t] - (H @ ms[t])[0]
            total += e * e + (H @ Ps[t] @ H.T)[0, 0]
        params = np.array([total / observed.sum()] + [acc[i, i] for i in free])
    return {"iterations": iterations, "loglik_trace": trace, "params": params.tolist()}


def mle(mod, start):
    first = mod.fit(start_params=start, method="lbfgs", maxiter=5000, disp=False)
    best = mod.fit(start_params=first.params, method="bfgs", gtol=1e-10, maxiter=5000, disp=False)
    if best.llf < first.llf:
        best = first
    return {
        "params": best.params.tolist(),
        "param_names": list(mod.param_names),
        "log_likelihood": float(best.llf),
        "score_norm": float(np.linalg.norm(mod.score(best.params, approx_complex_step=True))),
    }


def structural_case(name, key, period, trend, shortcut, T, missing, rng):
    """shortcut: the document's parameters; the UC parameters follow them.
    period 0: no seasonal (the local linear trend form)."""
    weekly = key.endswith("weekly")
    season = "weekly" if weekly else "season"
    params = [shortcut["r"], shortcut["q_level"]]
    if trend:
        params.append(shortcut["q_slope"])
    if period:
        params.append(shortcut["q_" + season])
    n = (period if period else 1) + (1 if trend else 0)
    m0 = np.zeros(n)
    m0[0] = shortcut.get("level0", 0.0)
    if trend:
        m0[1] = shortcut.get("slope0", 0.0)
    p0_diag = [shortcut.get("p0_level", 1.0)]
    if trend:
        p0_diag.append(shortcut.get("p0_slope", 1.0))
    p0_diag += [shortcut.get("p0_" + season, 1.0)] * max(period - 1, 0)
    p0 = np.diag(p0_diag)

    make = lambda series: uc_model(series, trend, period, m0, p0)
    mats = matrices(make(np.zeros(T)), params)
    y = simulate(mats, m0, p0, T, rng)
    y[missing] = np.nan
    mod = make(y)
    free = list(range(len(params) - 1))
    fitted = mle(mod, params)
    K = 2 * period if period else 6
    form = dict(shortcut, **({"period": period} if period and not weekly else {}))
    doc = {key: form, "ys": [[None if np.isnan(v) else float(v)] for v in y]}
    return {
        "name": name,
        "period": period,
        "trend": trend,
        "document": doc,
        "params": params,
        "param_names": list(mod.param_names),
        "model": dict(mats, m0=m0.tolist(), p0=p0.tolist()),
        **filter_smoother(mod, params),
        "forecast": forecast(make, y, params, K),
        "em": em(mod, y, params, free, 20),
        "mle": fitted,
        "mle_forecast": forecast(make, y, np.array(fitted["params"]), K),
    }


def unit_case(name, kind, truth, T, rng):
    """A series at unit 1 and the maximum-likelihood point; statsmodels'
    log-likelihood and forecasts of the series in units 1e-6, 1 and 1e6."""
    m0, p0 = np.zeros(1), np.eye(1)
    if kind == "local_level":
        make = lambda series, c=1.0: uc_model(series, False, 0, m0 * c, p0 * c * c)
        scale_params = lambda p, c: np.array(p) * c * c
    else:
        make = lambda series, c=1.0: ar_model(series, m0 * c, p0 * c * c)
        scale_params = lambda p, c: np.array([p[0] * c * c, p[1] * c * c, p[2]])
    mats = matrices(make(np.zeros(T)), truth)
    y = simulate(mats, m0, p0, T, rng)
    mod = make(y)
    fitted = mle(mod, truth)
    units = []
    for c in (1e-6, 1.0, 1e6):
        p = scale_params(fitted["params"], c)
        yc = y * c
        units.append({
            "unit": c,
            "params": p.tolist(),
            "log_likelihood": float(make(yc, c).loglike(p)),
            "forecast": forecast(lambda s: make(s, c), yc, p, 5),
        })
    return {"name": name, "kind": kind, "truth": list(truth), "param_names": list(mod.param_names),
            "ys": y.tolist(), "mle": fitted, "units": units}


def main():
    rng = np.random.default_rng(20240917)
    structural = [
        structural_case("level_season_4", "local_level_seasonal", 4, False,
                      {"q_level": 0.2, "q_season": 0.1, "r": 0.8, "level0": 3.0, "p0_level": 2.0,
                       "p0_season": 1.5}, 120, [17, 18, 60], rng),
        structural_case("level_weekly", "local_level_weekly", 7, False,
                      {"q_level": 0.1, "q_weekly": 0.05, "r": 1.0, "level0": 1.0, "p0_level": 4.0,
                       "p0_weekly": 2.0}, 140, [30, 31, 32, 99], rng),
        structural_case("level_season_12", "local_level_seasonal", 12, False,
                      {"q_level": 0.3, "q_season": 0.05, "r": 1.0, "level0": 5.0}, 144, [], rng),
        structural_case("trend_season_12", "local_linear_trend_seasonal", 12, True,
                      {"q_level": 0.3, "q_slope": 0.01, "q_season": 0.05, "r": 1.0, "level0": 5.0,
                       "slope0": 0.2, "p0_level": 2.0, "p0_slope": 0.5, "p0_season": 1.0}, 144, [70], rng),
        structural_case("trend_weekly", "local_linear_trend_weekly", 7, True,
                      {"q_level": 0.2, "q_slope": 0.005, "q_weekly": 0.08, "r": 0.6, "level0": -2.0,
                       "p0_slope": 0.3}, 140, [5, 6, 120], rng),
    ]
    # The local linear trend form, drawn apart so that the other series stay
    # as they were.
    structural.append(structural_case(
        "trend", "local_linear_trend", 0, True,
        {"q_level": 0.3, "q_slope": 0.02, "r": 1.5, "level0": 1.0, "slope0": 0.3, "p0_level": 2.0,
         "p0_slope": 0.5}, 120, [40], np.random.default_rng(20240918)))
    units = [
        unit_case("local_level", "local_level", [1.0, 0.4], 100, rng),
        unit_case("ar1", "ar1", [0.5, 1.0, 0.8], 150, rng),
    ]
    doc = {
        "generator": "tools/reference/timeseries/kalman_seasonal_reference.py",
        "statsmodels": statsmodels.__version__,
        "numpy": np.__version__,
        "structural": structural,
        "units": units,
    }
    with open(OUT, "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
