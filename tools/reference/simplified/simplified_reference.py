#!/usr/bin/python3
"""Reference numbers for the simplified likelihoods, from numpy/scipy.

Writes simplified_reference.json beside this script with:

- "factorization": symmetric covariances (rank-deficient, with an eigenvalue
  a rounding below zero, cut by an explained-variance target or a component
  cap, a rank-deficient J C J^T with entries near 1e7, a statistical part
  split off) and, from scipy.linalg.eigh, the quantities that do not depend
  on the eigenvectors' signs: ranks, clipped eigenvalues, traces, the
  explained fraction, the covariance the kept directions rebuild and its
  Frobenius residual.
- "jacobian": a toy pyhf workspace whose background carries NormSys
  modifiers with interpolation code1 (factor hi^a for a >= 0, lo^-a below),
  a fit point and covariance, and the analytic Jacobian of the selected
  background yields with the propagated covariances J C J^T.
- "closed_forms": a one-bin counting model without nuisance parameters:
  q-tilde at one mu and the 95% CL asymptotic CLs upper limit from the
  formulae of Cowan, Cranmer, Gross and Vitells (arXiv:1007.1727).
- "box_muller": standard normals by the Box-Muller transform from the
  64-bit ChaCha12 words of ../shared/reference/rng (key bytes 0x00..0x1f).

Run by hand:  /usr/bin/python3 tools/reference/simplified/simplified_reference.py
"""

import json
import math
import os

import numpy as np
from scipy import linalg, optimize, stats

HERE = os.path.dirname(os.path.abspath(__file__))
RNG_VECTORS = os.path.join(HERE, "..", "..", "..", "..", "shared", "reference", "rng", "rng_vectors.json")

rng = np.random.default_rng(20240611)


def tolist(a):
    return [float(x) for x in a]


def rows(m):
    return [tolist(r) for r in m]


def random_orthogonal(n):
    q, r = np.linalg.qr(rng.normal(size=(n, n)))
    return q * np.sign(np.diag(r))


# Counts that rounding cannot change: eigenvalues at exactly zero come out of
# any decomposition as rounding of either sign, so the clipped count (and,
# for J C J^T with large entries, the rank) are compared only where no such
# eigenvalue exists.
ALL_COUNTS = ["original_rank", "retained_rank", "clipped_negative_eigenvalues"]


def factorization(name, nominal, total, target=1.0, max_components=None, stat=None, robust=ALL_COUNTS):
    c = np.array(total, dtype=float)
    s = 0.5 * (c + c.T)
    w, v = linalg.eigh(s)
    largest = max(0.0, float(w.max()))
    tolerance = max(1e-10, 1e-12 * float(np.abs(w).max()))
    trace = float(np.trace(s))
    candidates = sorted(
        [(float(l), k) for k, l in enumerate(w) if largest > 0 and l > 1e-10 and l / largest > 1e-12],
        key=lambda p: -p[0])
    kept, retained = [], 0.0
    for l, k in candidates:
        if max_components is not None and len(kept) >= max_components:
            break
        if kept and not (target * trace > retained):
            break
        kept.append(k)
        retained += l
    q = v[:, kept] @ np.diag(w[kept]) @ v[:, kept].T
    negative = [float(l) for l in w if l < 0]
    case = {
        "name": name,
        "robust_counts": robust,
        "nominal": tolist(nominal),
        "total_covariance": rows(c),
        "explained_variance_target": target,
        "max_components": max_components,
        "smallest_eigenvalue": float(w.min()),
        "semidefinite_tolerance": tolerance,
        "original_rank": int(sum(1 for l in w if l > 1e-10)),
        "retained_rank": len(kept),
        "clipped_negative_eigenvalues": len(negative),
        "max_clipped_negative_eigenvalue_magnitude": max([-l for l in negative], default=0.0),
        "input_trace": trace,
        "retained_trace": retained,
        "explained_variance_fraction": retained / trace if trace > 0 else 1.0,
        "frobenius_residual": float(linalg.norm(s - q, "fro")),
        "reconstructed_covariance": rows(q),
        "kept_eigenvalues": [float(w[k]) for k in kept],
    }
    if stat is not None:
        case["stat_covariance"] = rows(stat)
        case["stat_covariance_trace"] = float(np.trace(stat))
        case["shared_systematic_trace"] = float(np.trace(c)) - float(np.trace(stat))
    return case


def factorization_cases():
    cases = []
    a = rng.normal(size=(5, 2)) * np.array([4.0, 2.0])
    cases.append(factorization("rank_deficient", np.full(5, 100.0), a @ a.T,
                               robust=["original_rank", "retained_rank"]))

    o = random_orthogonal(4)
    cases.append(factorization("clipped", np.full(4, 50.0), o @ np.diag([9.0, 4.0, 1e-3, -5e-11]) @ o.T))

    o = random_orthogonal(6)
    full = o @ np.diag([30.0, 12.0, 6.0, 3.0, 1.0, 0.5]) @ o.T
    nominal = np.linspace(80.0, 130.0, 6)
    cases.append(factorization("target_cut", nominal, full, target=0.9))
    cases.append(factorization("max_components", nominal, full, max_components=2))

    # J C J^T of 12 bins and 3 nuisances with entries near 1e7: its nine zero
    # eigenvalues come out of the decomposition as rounding of either sign.
    j = rng.uniform(500.0, 3000.0, size=(12, 3))
    cnu = np.diag([1.0, 0.6, 0.3])
    jcj = j @ cnu @ j.T
    cases.append(factorization("large_jcjt", np.full(12, 2.0e4), jcj, robust=["retained_rank"]))

    o = random_orthogonal(3)
    shared = o @ np.diag([5.0, 2.0, 0.0]) @ o.T
    stat = np.diag([1.0, 1.5, 0.5])
    cases.append(factorization("stat_split", np.array([40.0, 60.0, 30.0]), shared + stat, stat=stat))
    return cases


def jacobian_case():
    sr_bkg = np.array([50.0, 40.0, 30.0])
    sr_other = np.array([10.0, 12.0, 15.0])
    cr_bkg = np.array([100.0, 80.0])
    normsys = {"n1": (1.10, 0.85), "n2": (1.05, 0.97), "n3": (1.20, 0.90)}
    alpha = {"n1": 0.3, "n2": -0.4, "n3": 0.7}

    def factor(name):
        hi, lo = normsys[name]
        a = alpha[name]
        return hi ** a if a >= 0 else lo ** (-a)

    def dlog(name):
        hi, lo = normsys[name]
        return math.log(hi) if alpha[name] > 0 else -math.log(lo)

    workspace = {
        "channels": [
            {"name": "SR", "samples": [
                {"name": "signal", "data": [5.0, 8.0, 3.0],
                 "modifiers": [{"name": "mu", "type": "normfactor", "data": None}]},
                {"name": "bkg", "data": tolist(sr_bkg), "modifiers": [
                    {"name": "n1", "type": "normsys", "data": {"hi": 1.10, "lo": 0.85}},
                    {"name": "n2", "type": "normsys", "data": {"hi": 1.05, "lo": 0.97}}]},
                {"name": "other", "data": tolist(sr_other), "modifiers": [
                    {"name": "n3", "type": "normsys", "data": {"hi": 1.20, "lo": 0.90}}]}]},
            {"name": "CR", "samples": [
                {"name": "bkg", "data": tolist(cr_bkg), "modifiers": [
                    {"name": "n1", "type": "normsys", "data": {"hi": 1.10, "lo": 0.85}}]}]}],
        "observations": [{"name": "SR", "data": [70.0, 66.0, 50.0]}, {"name": "CR", "data": [104.0, 83.0]}],
        "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}],
        "version": "1.0.0",
    }
    names = ["n1", "n2", "n3"]
    # Selected in the order SR, CR: rows are SR bins 0..2, then CR bins 0..1.
    yields, jac = [], []
    for k in range(3):
        b = sr_bkg[k] * factor("n1") * factor("n2")
        o = sr_other[k] * factor("n3")
        yields.append(b + o)
        jac.append([b * dlog("n1"), b * dlog("n2"), o * dlog("n3")])
    for k in range(2):
        b = cr_bkg[k] * factor("n1")
        yields.append(b)
        jac.append([b * dlog("n1"), 0.0, 0.0])
    jac = np.array(jac)
    # A fit covariance over the document's parameters, in its own order.
    fit_names = ["n3", "mu", "n1", "n2"]
    g = rng.normal(size=(4, 4))
    fit_cov = g @ g.T * 0.05 + np.eye(4) * 0.02
    index = [fit_names.index(n) for n in names]
    cnu = fit_cov[np.ix_(index, index)]
    return {
        "workspace": workspace,
        "selection_channels": ["SR", "CR"],
        "fit_parameter_names": fit_names,
        "fit_bestfit": [alpha["n3"], 1.2, alpha["n1"], alpha["n2"]],
        "fit_covariance": tolist(fit_cov.reshape(-1)),
        "background_nominal": tolist(yields),
        "signal_nominal": [5.0, 8.0, 3.0, 0.0, 0.0],
        "observed": [70.0, 66.0, 50.0, 104.0, 83.0],
        "jacobian": rows(jac),
        "propagated_fit_covariance": rows(jac @ cnu @ jac.T),
        "propagated_constraint_covariance": rows(jac @ jac.T),
    }


def closed_forms():
    s, b, n = 6.0, 10.0, 14.0
    mu_test, cl = 1.0, 0.95

    def nll(lam, obs):
        return lam - obs * math.log(lam)

    def q_tilde(mu, obs):
        mu_hat = (obs - b) / s
        lam = mu * s + b
        if mu < mu_hat:
            return 0.0
        ref = obs if mu_hat >= 0 else b
        return max(2.0 * (nll(lam, obs) - nll(ref, obs)), 0.0)

    def cls(mu):
        q = q_tilde(mu, n)
        qa = q_tilde(mu, b)  # Asimov data of the background-only hypothesis
        sq, sqa = math.sqrt(q), math.sqrt(qa)
        # Eq. (66) and its background-only counterpart.
        t = sq if q <= qa else (q + qa) / (2.0 * sqa)
        clsb = stats.norm.sf(t)
        clb = stats.norm.sf(t - sqa)
        return clsb / clb

    limit = optimize.brentq(lambda m: cls(m) - (1.0 - cl), 1e-6, 10.0, xtol=1e-12)
    return {
        "signal": s,
        "background": b,
        "observed": n,
        "qmu_test_mu": mu_test,
        "upper_limit_cl": cl,
        "q_tilde": q_tilde(mu_test, n),
        "cls_at_test_mu": cls(mu_test),
        "upper_limit": limit,
    }


def box_muller():
    with open(RNG_VECTORS) as f:
        vectors = json.load(f)
    case = next(c for c in vectors["from_seed"]["cases"]
                if c["generator"] == "ChaCha12Rng" and c["seed_bytes_hex"].startswith("000102"))
    words = [int(w) for w in case["next_u64_first_16"]]
    normals = []
    for i in range(0, len(words), 2):
        u, v = words[i], words[i + 1]
        u1 = max(1.0 - (u >> 11) * 2.0 ** -53, 2.0 ** -1022)
        r = math.sqrt(-2.0 * math.log(u1))
        theta = (v >> 11) * 2.0 ** -53 * (2.0 * math.pi)
        normals += [r * math.cos(theta), r * math.sin(theta)]
    return {"seed_bytes_hex": case["seed_bytes_hex"], "u64": [str(w) for w in words], "normals": normals}


def main():
    out = {
        "generator": "tools/reference/simplified/simplified_reference.py (numpy %s, scipy %s)"
                     % (np.__version__, __import__("scipy").__version__),
        "factorization": factorization_cases(),
        "jacobian": jacobian_case(),
        "closed_forms": closed_forms(),
        "box_muller": box_muller(),
    }
    with open(os.path.join(HERE, "simplified_reference.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
