#!/usr/bin/env python3
"""Derives the expm1 coefficients of softdist_shaper_kernel.h and checks the
numbers its error analysis (section B) quotes: the interpolant's error, and a
running error bound of TanhEstimate, operation by operation, over the whole
range of w = |s x|. Not part of the build; needs python3 with mpmath.

Python floats are IEEE doubles rounded to nearest, so the kernel's double
steps are replayed exactly; each step's bound is u |result| plus what its
operands carry (first order).
"""
import math
import random

import mpmath as mp

mp.mp.dps = 60
U = 2.0 ** -53
R = mp.mpf("0.3467")  # |r| after the reduction, with margin
DEGREE = 9            # of q: expm1(r) = r + r^2 q(r)

L1 = float.fromhex("0x1.62e42fee00000p-1")
L2 = float.fromhex("0x1.a39ef35793c76p-33")
MINUS_TWENTY_LOG2E = float.fromhex("-0x1.cda993e7663bep4")
SHIFTER = float.fromhex("0x1.8p52") + 1023.0


def q_exact(r):
    with mp.workdps(300):
        if r == 0:
            return mp.mpf(1) / 2
        return +((mp.expm1(r) - r) / r ** 2)


def fit():
    """q interpolated at Chebyshev nodes of |r| <= R, as doubles."""
    n = DEGREE + 1
    nodes = [R * mp.cos(mp.pi * (2 * i + 1) / (2 * n)) for i in range(n)]
    a = mp.matrix(n, n)
    b = mp.matrix(n, 1)
    for i, x in enumerate(nodes):
        for j in range(n):
            a[i, j] = x ** j
        b[i] = q_exact(x)
    return [float(c) for c in mp.lu_solve(a, b)]


def interpolant_error(q):
    worst = mp.mpf(0)
    coefficients = [mp.mpf(c) for c in q][::-1]
    for i in range(20001):
        r = -R + 2 * R * i / 20000
        if r == 0:
            continue
        with mp.workdps(80):
            p = r + r * r * mp.polyval(coefficients, r)
            worst = max(worst, abs((p - mp.expm1(r)) / mp.expm1(r)))
    return float(worst)


def mul(a, b):
    value = a[0] * b[0]
    return value, a[1] * abs(b[0]) + b[1] * abs(a[0]) + U * abs(value)


def add(a, b):
    value = a[0] + b[0]
    return value, a[1] + b[1] + U * abs(value)


def estrin(q, r):
    c = [(v, 0.0) for v in q]
    r2 = mul(r, r)
    r4 = mul(r2, r2)
    r8 = mul(r4, r4)
    q01 = add(c[0], mul(c[1], r))
    q23 = add(c[2], mul(c[3], r))
    q45 = add(c[4], mul(c[5], r))
    q67 = add(c[6], mul(c[7], r))
    q89 = add(c[8], mul(c[9], r))
    q03 = add(q01, mul(q23, r2))
    q47 = add(q45, mul(q67, r2))
    q07 = add(q03, mul(q47, r4))
    return add(r, mul(r2, add(q07, mul(q89, r8))))


def tanh_bound(q, approximation, w):
    """The bound on |t' / tanh(10 w) - 1| in units of u, its k, and the
    actual error."""
    ln2_gap = float(abs(mp.log(2) - mp.mpf(L1) - mp.mpf(L2)))
    z = -20.0 * w
    shifted = w * MINUS_TWENTY_LOG2E + SHIFTER
    k = shifted - SHIFTER
    r1 = z - k * L1
    assert mp.mpf(r1) == mp.mpf(z) - mp.mpf(k) * mp.mpf(L1), "z - k L1 is exact"
    kl2 = k * L2
    r = r1 - kl2
    assert abs(r) <= float(R)
    r_error = 0.0 if k == 0 else U * abs(kl2) + U * abs(r) + abs(k) * ln2_gap
    p = estrin(q, (r, 0.0))
    p_error = p[1] + approximation * abs(math.expm1(r)) + r_error * math.exp(abs(r))
    scale = 2.0 ** int(k)
    scale_less_one = scale - 1.0
    if k == 0:
        e, e_error = p[0], p_error
    else:
        e = scale * p[0] + scale_less_one
        e_error = (scale * p_error + float(abs(mp.mpf(scale_less_one) - (mp.mpf(2) ** int(k) - 1)))
                   + U * abs(e))
    d = 2.0 + e
    t = (0.0 - e) / d
    bound = (e_error / abs(e) + (e_error + U * abs(d)) / abs(d) + U) * (1 + 1e-12)
    exact = mp.tanh(10 * mp.mpf(w))
    return bound / U, int(k), float(abs((mp.mpf(t) - exact) / exact)) / U


def main():
    q = fit()
    print("q coefficients, r^0 first:")
    for c in q:
        print("   ", c.hex())
    approximation = interpolant_error(q)
    print("expm1 = r + r^2 q(r) within 2^%.2f on |r| <= %s" % (math.log2(approximation), R))
    random.seed(1)
    points = [2.0 ** -e for e in range(1, 290)] + [random.uniform(0, 2) for _ in range(200000)]
    for k in range(59):
        edge = -(k + 0.5) / MINUS_TWENTY_LOG2E  # where k changes
        points += [edge * (1 + d * 1e-15) for d in range(-20, 21)]
    worst = {}
    worst_actual = 0.0
    for w in points:
        if 0 < w <= 2:
            bound, k, actual = tanh_bound(q, approximation, w)
            key = "k = 0" if k == 0 else "k = -1" if k == -1 else "k <= -2"
            worst[key] = max(worst.get(key, 0.0), bound)
            worst_actual = max(worst_actual, actual)
    for key in sorted(worst):
        print("t' within %.2fu for %s" % (worst[key], key))
    print("measured at most %.2fu" % worst_actual)


if __name__ == "__main__":
    main()
