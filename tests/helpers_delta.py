"""Reference weights of BM25L, BM25Plus and BM25T, computed in Python in the written order.

Python raises on a zero divisor where IEEE 754 arithmetic gives an infinity or NaN, so every
division that can meet zero goes through `div`."""

import math


def div(a, b):
    """a / b with IEEE 754 semantics for a zero divisor."""
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def presences(model, term):
    """1.0 for each document whose counts have the term, 0.0 for the others."""
    return [1.0 if term in counts else 0.0 for counts in model.freq[:model.doc_n]]


def bm25l_weight(f, L, A, k, b, delta):
    k1 = k + 1
    one_minus_b = 1 - b
    c = div(f, div(L * b, A) + one_minus_b)
    return div(k1 * (c + delta), (c + delta) + k)


def bm25_weight(f, L, A, k, b):
    k1 = k + 1
    one_minus_b = 1 - b
    return div(k1 * f, ((div(L * b, A) + one_minus_b) * k) + f)


def bm25plus_weight(f, L, A, k, b, delta):
    return bm25_weight(f, L, A, k, b) + delta


def expected_tf(model, weight, *params):
    """{t: [weight(f, dl[d], avgdl, *params) for each document]} for every term of df."""
    return {t: [weight(f, float(L), model.avgdl, *params) for f, L in zip(presences(model, t), model.dl)]
            for t in model.df}


def log_sum(model, term, b):
    """S = sum of ln(c) over documents with c > 0, c = f / ((L / A) * b + (1 - b)), added as ln(c) + S."""
    one_minus_b = 1 - b
    s = 0.0
    for f, L in zip(presences(model, term), model.dl):
        c = div(f, (div(float(L), model.avgdl) * b) + one_minus_b)
        if c > 0:
            s = math.log(c) + s
    return s


def g(x):
    return math.log(x) * (x / (x - 1)) if x > 1 else x


def g_slope(x):
    return ((x - 1) - math.log(x)) / ((x - 1) * (x - 1)) if x > 1 else 0.0


def square(x):
    try:
        return math.pow(x, 2.0)
    except OverflowError:
        return math.inf


def optimal_k(df, k, sum_log_c, eps, max_iter):
    """The search for one term. Returns (result, trace, end): trace holds (x, 'whole' or
    'damped') for each iteration that went on, end is the test that stopped the search
    ('slope', 'descent', 'step') or 'bound' when the iterations ran out."""
    x, bound, scale, trace = k, k, 1.0, []
    for _ in range(max_iter):
        gx, slope = g(x), g_slope(x)
        if eps > abs(slope):
            return x, trace, "slope"
        target = div(sum_log_c + 1, df)
        gap = gx - target
        F = square(gap)
        D = (gap + gap) * slope
        if eps > D:
            return x, trace, "descent"
        s = div(F, D)
        x_new = x - s
        step = abs(x_new - x)
        if eps > step:
            return x_new, trace, "step"
        if bound > step:
            x, bound = x_new, step
            trace.append((x, "whole"))
        else:
            scale = scale * 0.5
            x = x - s * scale
            trace.append((x, "damped"))
    return x, trace, "bound"


def expected_bm25t(model, k, b, eps, max_iter):
    """(optk_set, tf) that set_tf(k, b, eps, max_iter) gives from the model's statistics."""
    optk, tf = {}, {}
    for t in model.df:
        kt = optimal_k(model.df[t], k, log_sum(model, t, b), eps, max_iter)[0]
        optk[t] = kt
        tf[t] = [bm25_weight(f, float(L), model.avgdl, kt, b) for f, L in zip(presences(model, t), model.dl)]
    return optk, tf
