#!/usr/bin/python3
"""Writes tests/cli/fixtures/ranking/search_like.json: a search-like workspace
of three control regions and two signal regions. Each region holds a signal
(normfactor mu_SIG, lumi, an asymmetric NormSys sig_xsec) and four
backgrounds: ttbar, wjets and zjets with free normalisations (each dominant
in its control region), diboson without; every background carries lumi, two
HistoSys JES and JER whose up and down templates mostly lie on the same side
of the nominal (two-sided joints under the polynomial codes, kinks under
code0), an asymmetric NormSys btag, a theory NormSys and a staterror. The
observed counts are Poisson draws around 1.5 x signal plus the backgrounds
scaled by 0.9..1.1, so the signal fits above zero.

Run by hand with Debian's interpreter; the fixture is committed.
"""
import json
import math
import os
import random


def pois(rng, m):
    L = math.exp(-m)
    k, p = 0, 1.0
    while True:
        p *= rng.random()
        if p < L:
            return k
        k += 1


def make(seed):
    rng=random.Random(seed)
    regions=[("CR_top",3,0.02),("CR_W",3,0.02),("CR_Z",2,0.02),("SR1",3,1.0),("SR2",2,1.0)]
    bkgs=["ttbar","wjets","zjets","diboson"]
    chans=[];obs=[]
    for name,nb,sfrac in regions:
        samples=[]
        sig=[round(rng.uniform(2,8)*sfrac+0.05,3) for _ in range(nb)]
        samples.append({"name":"signal","data":sig,"modifiers":[{"name":"mu_SIG","type":"normfactor","data":None},
            {"name":"lumi","type":"lumi","data":None},{"name":"sig_xsec","type":"normsys","data":{"hi":1.1,"lo":0.92}}]})
        tot=[1.5*s for s in sig]
        for b in bkgs:
            big = 40 if (name=="CR_top" and b=="ttbar") or (name=="CR_W" and b=="wjets") or (name=="CR_Z" and b=="zjets") else 6
            nom=[round(rng.uniform(0.5,1.5)*big,2) for _ in range(nb)]
            mods=[{"name":"lumi","type":"lumi","data":None}]
            if b!="diboson": mods.append({"name":f"mu_{b}","type":"normfactor","data":None})
            for sysn,up,dn in (("JES",0.08,0.03),("JER",0.06,0.02)):
                hi=[round(x*(1+up*rng.uniform(0.5,1.5)),3) for x in nom]
                lo=[round(x*(1+dn*rng.uniform(-1,1.5)),3) for x in nom]
                mods.append({"name":sysn,"type":"histosys","data":{"hi_data":hi,"lo_data":lo}})
            mods.append({"name":"btag","type":"normsys","data":{"hi":round(rng.uniform(1.02,1.08),3),"lo":round(rng.uniform(0.96,0.995),3)}})
            mods.append({"name":f"{b}_theory","type":"normsys","data":{"hi":1.12,"lo":0.95}})
            mods.append({"name":f"staterror_{name}","type":"staterror","data":[round(0.04*x,3) for x in nom]})
            samples.append({"name":b,"data":nom,"modifiers":mods})
            tot=[a+c*rng.uniform(0.9,1.1) for a,c in zip(tot,nom)]
        chans.append({"name":name,"samples":samples})
        obs.append({"name":name,"data":[float(pois(rng,x)) for x in tot]})
    return {"channels":chans,"observations":obs,"measurements":[{"name":"meas","config":{"poi":"mu_SIG","parameters":[
        {"name":"lumi","auxdata":[1.0],"sigmas":[0.017],"bounds":[[0.915,1.085]],"inits":[1.0]},{"name":"mu_SIG","bounds":[[0.0,10.0]]}]}}],"version":"1.0.0"}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "..", "..", "tests", "cli", "fixtures", "ranking", "search_like.json")
with open(out, "w") as f:
    json.dump(make(2), f, indent=1)
    f.write("\n")
