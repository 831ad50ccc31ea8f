"""Writes the statsmodels, numpy and scipy reference fixtures of the survival,
regression, bootstrap and segment-comparison tests. Run from the repository root with Debian's
python3-statsmodels (0.13.5) and python3-scipy (1.10):

    /usr/bin/python3 tools/survival_reference.py

Reads the Cox data set written by tools/survival_reference.R and writes
tests/survival/reference/statsmodels.json. The tests need neither Python
nor this script.
"""
import json

import numpy as np
import scipy
import statsmodels
import statsmodels.api as sm
from scipy import stats
from statsmodels.duration.hazard_regression import PHReg
from statsmodels.stats.multitest import multipletests

OUT = "tests/survival/reference/statsmodels.json"
r = json.load(open("tests/survival/reference/survival_r.json"))
rng = np.random.default_rng(20240601)


def f(a):
    return [float(v) for v in np.ravel(a)]


# ---- Cox (second source): the R data set, both tie methods.
cox = r["cox"]
x = np.column_stack([cox["x1"], cox["x2"], cox["x3"]])
cox_out = {}
for ties in ("efron", "breslow"):
    m = PHReg(np.array(cox["times"]), x, status=np.array(cox["events"]), ties=ties).fit()
    cox_out[ties] = {"coef": f(m.params), "cov": f(m.cov_params()), "loglik": float(m.llf)}

# ---- logistic regression: n = 800, p = 3 with an intercept; and a wide
# design (p = 70, n = 400) that takes the matrix path.
n = 800
xl = np.round(rng.normal(size=(n, 3)), 4)
eta = -0.3 + xl @ np.array([0.8, -0.5, 0.25])
yl = (rng.uniform(size=n) < 1 / (1 + np.exp(-eta))).astype(int)
logit = sm.Logit(yl, sm.add_constant(xl)).fit(disp=0, tol=1e-12, maxiter=200)
nw, pw = 400, 70
xw = np.round(rng.normal(size=(nw, pw)) * 0.3, 3)
yw = (rng.uniform(size=nw) < 1 / (1 + np.exp(-(xw @ rng.normal(size=pw) * 0.5)))).astype(int)
logit_w = sm.Logit(yw, sm.add_constant(xw)).fit(disp=0, method="newton", tol=1e-12, maxiter=200)

# ---- multiple-testing corrections.
pvals = np.array([0.001, 0.04, 0.03, 0.2, 0.011, 0.5, 0.049, 0.0001, 0.9, 0.04])
bonf = multipletests(pvals, method="bonferroni")[1]
bh = multipletests(pvals, method="fdr_bh")[1]

# ---- quantiles (linear) and a BCa interval of the mean.
qs = rng.normal(size=257)
probs = [0.0, 0.025, 0.1, 0.5, 0.731, 0.975, 1.0]
data = rng.exponential(size=60)
boot = stats.bootstrap((data,), np.mean, n_resamples=4000, confidence_level=0.9, method="BCa",
                       random_state=np.random.default_rng(7))
jack = np.array([np.mean(np.delete(data, i)) for i in range(len(data))])

# ---- segment comparison: five segments (labels -3, 0, 2, 5, 11) with
# different hazards and ties, pairwise log-rank p-values from statsmodels'
# survdiff, then both corrections. Drawn after every draw above.
from statsmodels.duration.survfunc import survdiff

seg_labels = [-3, 0, 2, 5, 11]
seg_rates = [0.05, 0.07, 0.05, 0.12, 0.09]
seg_t, seg_e, seg_g = [], [], []
for lab, rate in zip(seg_labels, seg_rates):
    m = 120
    t = np.round(rng.exponential(1 / rate, size=m), 0) + 1
    e = rng.uniform(size=m) > 0.3
    seg_t += [float(v) for v in t]
    seg_e += [bool(v) for v in e]
    seg_g += [lab] * m
seg_t, seg_e, seg_g = np.array(seg_t), np.array(seg_e), np.array(seg_g)
pairs = []
for i in range(len(seg_labels)):
    for j in range(i + 1, len(seg_labels)):
        a, b = seg_labels[i], seg_labels[j]
        keep = (seg_g == a) | (seg_g == b)
        chisq, pv = survdiff(seg_t[keep], seg_e[keep].astype(int), seg_g[keep])
        pairs.append({"group_a": a, "group_b": b, "chi_squared": float(chisq), "p_value": float(pv)})
pair_p = np.array([q["p_value"] for q in pairs])
compare = {"times": f(seg_t), "events": [bool(v) for v in seg_e], "groups": [int(v) for v in seg_g],
           "pairs": pairs, "bonferroni": f(multipletests(pair_p, method="bonferroni")[1]),
           "fdr_bh": f(multipletests(pair_p, method="fdr_bh")[1])}

json.dump({
    "source": f"statsmodels {statsmodels.__version__}, numpy {np.__version__}, scipy {scipy.__version__}; "
              "tools/survival_reference.py",
    "phreg": cox_out,
    "logit": {"x": [f(row) for row in xl], "y": [int(v) for v in yl], "params": f(logit.params),
              "llf": float(logit.llf)},
    "logit_wide": {"x": [f(row) for row in xw], "y": [int(v) for v in yw], "params": f(logit_w.params),
                   "llf": float(logit_w.llf)},
    "multitest": {"p": f(pvals), "bonferroni": f(bonf), "fdr_bh": f(bh)},
    "quantile": {"values": f(qs), "p": probs, "linear": f(np.quantile(qs, probs))},
    "bca_mean": {"theta_hat": float(np.mean(data)), "bootstrap": f(boot.bootstrap_distribution),
                 "jackknife": f(jack), "conf_level": 0.9,
                 "lower": float(boot.confidence_interval.low), "upper": float(boot.confidence_interval.high)},
    "churn_compare": compare,
}, open(OUT, "w"))
