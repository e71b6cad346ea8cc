#!/usr/bin/python3
"""Designs the joint saturation's interpolation weights and derives its reconstruction kernels.

Writes dsp/saturation/ReconstructionWeights.h (C++), the only place these numbers live in the engine:

    /usr/bin/python3 tools/weights/gen_weights.py            # rewrite dsp/saturation/ReconstructionWeights.h
    /usr/bin/python3 tools/weights/gen_weights.py --check    # exit 1 if the header is stale
    /usr/bin/python3 tools/weights/gen_weights.py --report   # design figures on stderr

Needs Debian's python3-mpmath (pure Python); the output is bit-for-bit reproducible.

Interpolation weights
---------------------
The solver rebuilds the input between two oversampled samples v[4] (t = 0) and v[5] (t = 1) at the
fractions t = j/16 from the ten samples v[0..9] at positions -4..5. For every quality q (0, 1, 2 =
2x, 4x, 8x) and every interior fraction t the ten weights w_k are the constrained least-squares
fractional-delay design

    minimise    integral over 0 <= w <= wb of | sum_k w_k exp(i w (k - 4 - t)) - 1 |^2 dw
    subject to  sum_k w_k (k - 4 - t)^m = [m == 0]   for m = 0, 1, 2, 3

with wb = pi / 2^(q+1), the Nyquist frequency of the base rate seen at the oversampled rate: the
band the oversampled signal can occupy. The constraints make the weights sum to 1 and reproduce any
cubic exactly, so a steady or slowly moving input is rebuilt without error and the band error rises
from 0 as w^4. The Gram matrix has the closed form sin(wb d)/d; it is badly conditioned at 8x,
so the system is solved with 60 significant digits and only the result is rounded to double.

Five rows are not designed here: they come from the engine's original interpolation table, which
gave them to eight decimals, and are copied into ANCHORS digit for digit. They are the rows at
t = 1/2 for every quality and at t = 1/4 and t = 1/16 at 2x, and they replace the designed rows at
those points, so the engine keeps the original values where they were given; the design supplies
every other point. The design comes close to them but not to their eight decimals (within about
1e-5 at 2x, 2e-6 at 4x and 5e-7 at 8x; --report prints the figures), which is why they are copied
rather than recomputed.

Only t <= 1/2 is designed; t > 1/2 is the exact mirror image, W[q][tap][j] = W[q][9 - tap][16 - j],
and the 8- and 4-point tables are exact subsamplings of the 16-point one (points 2j and 4j).

Reconstruction kernels
----------------------
With the identity curve and no envelope shift the solver is linear: each call integrates the
polyline through p[0] = v[4], the interpolated points and p[N] = v[5] against the four pieces of
the uniform cubic B-spline and adds the results into the next four outputs. Its impulse response is
therefore sum over m = 0..3 and j = 0..N of G[m][j] * P_(i-m)[j], where G[m][j] is the integral of
B-spline piece m times the hat function of point j (exact rationals) and P_c[j] is the weight that
call c (the impulse at tap 9 - c) gives point j. The kernels are evaluated in exact rational
arithmetic on the double weights and rounded once, so they are independent of the solver's own
floating-point evaluation and can check it.
"""

import sys
from fractions import Fraction as Q
from pathlib import Path

import mpmath as mp

mp.mp.dps = 60

TAPS = 10
POINTS = 16
POSITIONS = list(range(-4, 6))  # sample positions of taps 0..9 relative to the interval start

# The original interpolation table's rows, taps 0..9, kept exactly as it gave them (eight decimals):
# (quality, point of 16) -> weights.
ANCHORS = {
    (0, 8): "0.00171689 -0.01253014 0.04947772 -0.15292118 0.61425671 "
            "0.61425671 -0.15292118 0.04947772 -0.01253014 0.00171689",
    (1, 8): "0.00071146 -0.00734996 0.03780528 -0.13893071 0.60776392 "
            "0.60776392 -0.13893071 0.03780528 -0.00734996 0.00071146",
    (2, 8): "0.00057357 -0.00645241 0.03537743 -0.13565350 0.60615491 "
            "0.60615491 -0.13565350 0.03537743 -0.00645241 0.00057357",
    (0, 4): "0.00128616 -0.00956627 0.03905628 -0.13062220 0.87607882 "
            "0.29255926 -0.09381513 0.03225647 -0.00840474 0.00117135",
    (0, 1): "0.00037602 -0.00284124 0.01194324 -0.04313923 0.98508396 "
            "0.06588225 -0.02388543 0.00852460 -0.00226330 0.00031913",
}


def band_edge(quality):
    return mp.pi / 2 ** (quality + 1)


def design_row(quality, t):
    """Constrained least-squares weights for fraction t (an mpf), taps 0..9, as mpf values."""
    wb = band_edge(quality)
    d = [mp.mpf(p) - t for p in POSITIONS]
    cons = 4
    size = TAPS + cons
    a = mp.matrix(size, size)
    b = mp.matrix(size, 1)

    def sinc_integral(x):  # integral over [0, wb] of cos(w x) dw
        return wb if x == 0 else mp.sin(wb * x) / x

    for k in range(TAPS):
        for l in range(TAPS):
            a[k, l] = sinc_integral(d[k] - d[l])
        b[k] = sinc_integral(d[k])
        for m in range(cons):
            a[k, TAPS + m] = d[k] ** m
            a[TAPS + m, k] = d[k] ** m
    b[TAPS] = 1
    x = mp.lu_solve(a, b)
    return [x[k] for k in range(TAPS)]


def build_weights():
    """W[q][tap][j] for j = 0..16 as doubles (j = 0 and 16 are the sample points themselves)."""
    designed = {}
    table = []
    for q in range(3):
        w = [[0.0] * (POINTS + 1) for _ in range(TAPS)]
        w[4][0] = 1.0
        w[5][POINTS] = 1.0
        for j in range(1, POINTS // 2 + 1):
            row = design_row(q, mp.mpf(j) / POINTS)
            designed[(q, j)] = row
            if (q, j) in ANCHORS:
                values = [float(s) for s in ANCHORS[(q, j)].split()]
            else:
                values = [float(v) for v in row]
            for tap in range(TAPS):
                w[tap][j] = values[tap]
        for j in range(POINTS // 2 + 1, POINTS):
            for tap in range(TAPS):
                w[tap][j] = w[TAPS - 1 - tap][POINTS - j]
        table.append(w)
    return table, designed


def subsample(w, n):
    step = POINTS // n
    return [[w[tap][j * step] for j in range(n + 1)] for tap in range(TAPS)]


# Uniform cubic B-spline pieces (coefficients of 1, t, t^2, t^3): piece m weighs a call's curve
# values into the output m calls later.
BSPLINE = [
    [Q(1, 6), Q(-3, 6), Q(3, 6), Q(-1, 6)],
    [Q(4, 6), Q(0), Q(-6, 6), Q(3, 6)],
    [Q(1, 6), Q(3, 6), Q(3, 6), Q(-3, 6)],
    [Q(0), Q(0), Q(0), Q(1, 6)],
]


def integral_of_product(p, r, lo, hi):
    prod = [Q(0)] * (len(p) + len(r) - 1)
    for i, x in enumerate(p):
        for k, y in enumerate(r):
            prod[i + k] += x * y
    return sum(c * (hi ** (e + 1) - lo ** (e + 1)) / (e + 1) for e, c in enumerate(prod))


def hat_moments(n):
    """G[m][j] = integral over [0, 1] of B-spline piece m times the hat function of point j/n."""
    g = [[Q(0)] * (n + 1) for _ in range(4)]
    for m in range(4):
        for j in range(n + 1):
            if j > 0:  # rising edge on [(j-1)/n, j/n]: n t - (j - 1)
                g[m][j] += integral_of_product(BSPLINE[m], [Q(1 - j), Q(n)], Q(j - 1, n), Q(j, n))
            if j < n:  # falling edge on [j/n, (j+1)/n]: (j + 1) - n t
                g[m][j] += integral_of_product(BSPLINE[m], [Q(j + 1), Q(-n)], Q(j, n), Q(j + 1, n))
    return g


def kernel(w, n):
    """The solver's 13-tap impulse response for the (n + 1)-point weight table w[tap][j]."""
    g = hat_moments(n)
    out = []
    for i in range(13):
        s = Q(0)
        for m in range(4):
            call = i - m
            if 0 <= call < TAPS:
                tap = TAPS - 1 - call
                for j in range(n + 1):
                    s += g[m][j] * Q(w[tap][j])
        out.append(float(s))
    return out


def fmt(x):
    text = repr(float(x))
    return text if text[0] == "-" else " " + text


def emit(table, kernels):
    lines = [
        "// Generated by tools/weights/gen_weights.py; do not edit by hand.",
        "//",
        "// Interpolation weights of the joint saturation (indexed [quality][tap][interior point - 1];",
        "// tap 0 is the oldest history value, tap 9 the new input) and its reconstruction kernels",
        "// (indexed [quality][0 for 4, 1 for 8, 2 for 16 points][tap]), the impulse response of the",
        "// solver with the identity curve and no envelope shift, centred on tap 6.",
        "#pragma once",
        "",
        "namespace marrow::dsp::saturation",
        "{",
        "",
        "template <int N>",
        "inline constexpr double weightsByTap[3][10][N - 1] = {};",
    ]
    for n in (16, 8, 4):
        lines.append("")
        lines.append(f"template <>")
        lines.append(f"inline constexpr double weightsByTap<{n}>[3][10][{n - 1}] = {{")
        for q in range(3):
            sub = subsample(table[q], n)
            lines.append("    {")
            for tap in range(TAPS):
                vals = ", ".join(fmt(sub[tap][j]) for j in range(1, n))
                lines.append(f"        {{{vals}}},")
            lines.append("    },")
        lines.append("};")
    lines += ["", "namespace reconstruction", "{", "",
              "inline constexpr double kernels[3][3][13] = {"]
    for q in range(3):
        lines.append("    {")
        for ni in range(3):
            vals = ", ".join(fmt(v) for v in kernels[q][ni])
            lines.append(f"        {{{vals}}},")
        lines.append("    },")
    lines += ["};", "", "} // namespace reconstruction", "",
              "} // namespace marrow::dsp::saturation", ""]
    return "\n".join(lines)


def main():
    root = Path(__file__).resolve().parents[2]
    target = root / "dsp" / "saturation" / "ReconstructionWeights.h"
    table, designed = build_weights()
    kernels = [[kernel(subsample(table[q], n), n) for n in (4, 8, 16)] for q in range(3)]
    text = emit(table, kernels)
    if "--report" in sys.argv:
        for key in sorted(ANCHORS):
            given = [float(s) for s in ANCHORS[key].split()]
            diff = max(abs(float(a) - b) for a, b in zip(designed[key], given))
            print(f"quality {key[0]} point {key[1]:2d}: designed row vs kept row, "
                  f"largest difference {diff:.3e}", file=sys.stderr)
        for q in range(3):
            for ni, n in enumerate((4, 8, 16)):
                k = kernels[q][ni]
                print(f"quality {q} N {n:2d}: kernel sum - 1 = {sum(k) - 1:+.2e}, "
                      f"asymmetry {max(abs(k[i] - k[12 - i]) for i in range(13)):.1e}",
                      file=sys.stderr)
    if "--check" in sys.argv:
        current = target.read_text() if target.exists() else ""
        if current != text:
            print(f"{target} is not what the generator writes", file=sys.stderr)
            return 1
        return 0
    if "--report" not in sys.argv:
        target.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
