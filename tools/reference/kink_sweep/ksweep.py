import json, math, sys
def hu(a, b):
    x = math.sin(a * 12.9898 + b * 78.233) * 43758.5453
    return x - math.floor(x)
def ws(k, near):
    B = 20
    nom = [100.0 + 5.0 * b for b in range(B)]
    sig = [10.0 * math.exp(-(b - 10.0) ** 2 / 8.0) for b in range(B)]
    mods = []
    for j in range(k):
        if near:
            hi = [nom[b] * (1.0 + 0.001 + 0.019 * hu(j + 1, b)) for b in range(B)]
            lo = [nom[b] * (1.0 + 0.001 + 0.019 * hu(j + 1, b + 100)) for b in range(B)]
            up = 1.005 + 0.025 * hu(j + 1, 500); dn = 1.0 - 0.005 - 0.025 * hu(j + 1, 600)
        else:
            hi = [nom[b] * (1.0 + 0.01 + 0.04 * hu(j + 1, b)) for b in range(B)]
            lo = [nom[b] * (1.0 + 0.005 + 0.02 * hu(j + 1, b + 100)) for b in range(B)]
            up = 1.01 + 0.02 * hu(j + 1, 500); dn = 1.0 - 0.005 - 0.01 * hu(j + 1, 600)
        mods.append({"name": f"hs{j}", "type": "histosys", "data": {"hi_data": hi, "lo_data": lo}})
        mods.append({"name": f"ns{j}", "type": "normsys", "data": {"hi": up, "lo": dn}})
    obs = [round(nom[b] + 0.5 * sig[b] + math.sqrt(nom[b]) * (2.0 * hu(7, b) - 1.0)) for b in range(B)]
    return {"channels": [{"name": "sr", "samples": [
        {"name": "signal", "data": sig, "modifiers": [{"name": "mu", "type": "normfactor", "data": None}]},
        {"name": "background", "data": nom, "modifiers": mods}]}],
        "observations": [{"name": "sr", "data": obs}],
        "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}], "version": "1.0.0"}
k = int(sys.argv[1]); near = sys.argv[2] == "near"
json.dump(ws(k, near), open(sys.argv[3], "w"))
