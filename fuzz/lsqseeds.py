#!/usr/bin/env python3
"""Writes the seed corpus fuzz/lsq/corpus/ for vdlsqfuzz: sensible fits (a
straight line, a decay with a limited rate, constants and fixed parameters)
and each of the hostile variants the target knows (every failure of the
residuals and of the Jacobian, the batch evaluators, edge residual counts,
call limits, the commands after a fit), encoded as vdlsqfuzz decodes its
input.  The files in fuzz/lsq/regress/ are the fuzzer's own findings.
Run from anywhere: python3 fuzz/lsqseeds.py"""
import os

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "lsq", "corpus")

MAXN, JACK = 6, 3
FAILS = ["none", "nan", "inf", "nanafter", "fewer", "more", "zero", "throw"]
JACS = ["none", "diff", "input"]
BATCHES = ["none", "calls", "fails", "novalue"]
CALLS = [0, -5, 1, 2, 3, 10, 50, 200, 1000, "INT_MAX", "INT_MIN"]
AFTER = ["none", "hesse", "migrad", "minos"]
EDGES = {"nan": 176, "inf": 177, "-inf": 178, "1e300": 173, "denormal": 169}


def v(x):
    """A value byte: multiples of 1/8 from -10 to 9.875, or a named edge."""
    if isinstance(x, str):
        return EDGES[x]
    b = round(x * 8) + 80
    assert 0 <= b < 160 and (b - 80) / 8 == x, x
    return b


def fit(params, terms, nres, y=(2, 1), w0=1, fail="none", failjac=False, at=5,
        jac="none", jval=(1, 0.5, -1, 2), batch="none", batchat=1, calls=0,
        after="none", tol=0, printlev=0):
    """params: (kind, value, step, lo, hi) with kind free/limited/constant/fixed;
    terms: (type, a, b, coefficient) over external numbers."""
    ndef = len(params)
    head = (ndef - 1) + MAXN * (JACS.index(jac) + JACK * BATCHES.index(batch))
    data = [head, len(terms) - 1]
    for t, a, b, c in terms:
        data += [t + 9 * (a - 1), b - 1, v(c)]
    data.append(nres if isinstance(nres, int) and 0 <= nres <= 48 else nres[1])
    data += [v(y[0]), v(y[1]), v(w0)]
    data += [FAILS.index(fail) + 8 * int(failjac), at]
    data += [v(x) for x in jval]
    data.append(batchat)
    data.append(CALLS.index(calls) + 11 * AFTER.index(after))
    data.append(v(tol))
    kinds = ["free", "limited", "constant", "fixed"]
    for kind, value, step, lo, hi in params:
        k = kinds.index(kind)
        data += [k, v(value)]
        if kind != "constant":
            data.append(v(step))
        if kind == "limited":
            data += [v(lo), v(hi)]
    data.append(printlev + 1)
    return bytes(data)


free = lambda x, s=0.5: ("free", x, s, 0, 0)
lim = lambda x, lo, hi, s=0.5: ("limited", x, s, lo, hi)

line = dict(params=[free(1), free(0.5)], terms=[(0, 1, 1, 1), (1, 2, 2, 1)])
decay = dict(params=[free(3), lim(1, 0, 5), free(0.5)],
             terms=[(3, 2, 1, 1), (0, 3, 3, 1)], nres=20)

seeds = {
    "line": fit(**line, nres=10),
    "line_printed": fit(**line, nres=10, printlev=2),
    "decay": fit(**decay),
    "decay_jacobian": fit(**decay, jac="diff"),
    "decay_jacobian_of_input": fit(**decay, jac="input"),
    "decay_jacobian_nan": fit(**decay, jac="input", jval=("nan", 1, 1, 1)),
    "decay_evaluator": fit(**decay, batch="calls"),
    "decay_evaluator_fails": fit(**decay, batch="fails", batchat=2),
    "decay_evaluator_computes_nothing": fit(**decay, batch="novalue"),
    "decay_then_hesse": fit(**decay, after="hesse"),
    "decay_then_migrad": fit(**decay, after="migrad"),
    "decay_then_minos": fit(**decay, after="minos"),
    "decay_call_limit": fit(**decay, calls=3),
    "square_and_sine": fit(params=[lim(2, -3, 3), free(1), free(-1)],
                           terms=[(6, 1, 1, 1), (4, 2, 3, 0.5), (5, 1, 3, 0.25)], nres=30),
    "constant_and_fixed": fit(params=[free(1), ("constant", 2, 0, 0, 0), ("fixed", 3, 1, 0, 0),
                                      free(0.5)],
                              terms=[(5, 1, 2, 1), (1, 4, 3, 1), (0, 3, 3, 1)], nres=12),
    "logarithm_of_a_negative": fit(params=[free(-1), free(1)],
                                   terms=[(8, 1, 1, 1), (0, 2, 2, 1)], nres=8),
    "rational": fit(params=[lim(0.5, 0, 9), free(1)], terms=[(7, 1, 2, 3), (0, 2, 2, 1)],
                    nres=16),
    "start_beyond_limit": fit(params=[lim(9, -2, 2), free(1)],
                              terms=[(1, 1, 1, 1), (0, 2, 2, 1)], nres=6),
    "huge_weight": fit(**line, nres=10, w0="1e300"),
    "residuals_not_finite_at_start": fit(**line, nres=10, y=("inf", 1)),
    "one_residual_per_parameter": fit(**line, nres=2),
    "no_residuals": fit(**line, nres=0),
    "fewer_residuals_than_parameters": fit(**line, nres=(None, 203)),
    "minus_one_residuals": fit(**line, nres=(None, 200)),
    "int_min_residuals": fit(**line, nres=(None, 201)),
    "int_max_calls": fit(**line, nres=10, calls="INT_MAX"),
    "tolerance_nan": fit(**line, nres=10, tol="nan"),
}
for f in FAILS[1:]:
    seeds["residuals_" + f] = fit(**decay, fail=f)
    seeds["jacobian_" + f] = fit(**decay, fail=f, failjac=True, jac="diff", at=9)
seeds["residuals_throw_in_evaluator"] = fit(**decay, fail="throw", batch="calls", at=8)

os.makedirs(out, exist_ok=True)
for name, data in sorted(seeds.items()):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)
print(len(seeds), "seeds in", out)
