#!/usr/bin/env python3
"""Stream seeds of core/rng/seeds.hpp written independently from its comment
(SplitMix64, Steele, Lea and Flood 2014), for tests/core/rng_test.cpp.
Run by hand: python3 tests/core/reference/stream_seeds.py"""
M = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15


def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)


def sm(x):
    return mix((x + GAMMA) & M)


def stream_seed(seed, family, index):
    key = sm((sm(seed) + family) & M)
    return mix((key + (index + 1) * GAMMA) & M)


CASES = [(7, 1, 0), (7, 1, 1), (8, 1, 0), (M, 1, 1), (0, 1, 0), (42, 1, 1), (7, 2, 0), (42, 3, 0), (42, 4, 0),
         (3, 5, 19), (3, 6, 0), (9, 7, 123456789)]
for seed, family, index in CASES:
    print("{%du, %d, %du, 0x%016xull}," % (seed, family, index, stream_seed(seed, family, index)))
