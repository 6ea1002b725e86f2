"""A literal reference of every statistic, weight, IDF, score and ranking rule.

Slow and plain on purpose: each formula is written in the order the module evaluates it, one
operation at a time, so that a property test can compare the module's tables bit for bit with
these. Python raises where IEEE 754 arithmetic gives an infinity or NaN (x / 0, log 0, an
overflowing pow); the helpers below give the IEEE result instead.
"""

import math

# ---------------------------------------------------------------- IEEE arithmetic


def div(a, b):
    """a / b in IEEE 754: x / 0 is a signed infinity, 0 / 0 and NaN / 0 are NaN."""
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    negative = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
    return -math.inf if negative else math.inf


def log(x):
    """Natural logarithm: log 0 is -inf, a negative argument gives NaN."""
    if math.isnan(x) or x < 0:
        return math.nan
    if x == 0:
        return -math.inf
    return math.log(x)


def pow2(x):
    """pow(x, 2.0), overflowing to infinity."""
    try:
        return math.pow(x, 2.0)
    except OverflowError:
        return math.inf


# ---------------------------------------------------------------- statistics


class Stats:
    """The tables of a model object, as plain Python values."""

    def __init__(self, doc_n=0, avgdl=0.0, dl=(), df=None, idf=None, tf=None, freq=()):
        self.doc_n = doc_n
        self.avgdl = avgdl
        self.dl = list(dl)
        self.df = dict(df or {})
        self.idf = dict(idf or {})
        self.tf = {t: list(v) for t, v in (tf or {}).items()}
        self.freq = [dict(f) for f in freq]

    @classmethod
    def of(cls, model):
        return cls(model.doc_n, model.avgdl, model.dl, model.df, model.idf, model.tf, model.freq)


def init(stats, corpus):
    """Counts corpus into fresh doc_n, dl, freq, df and avgdl; tf and idf stay."""
    stats.doc_n = len(corpus)
    stats.dl, stats.freq, stats.df = [], [], {}
    total = 0
    for doc in corpus:
        total += len(doc)
        stats.dl.append(len(doc))
        counts = {}
        for token in doc:
            counts[token] = counts.get(token, 0) + 1
        stats.freq.append(counts)
        for token in set(doc):
            stats.df[token] = stats.df.get(token, 0.0) + 1.0
    stats.avgdl = div(float(total), float(stats.doc_n))


def base_idf(stats, form="smoothed", documents=None):
    """The IDF of the models that take Base's, in the form chosen, for a term found in n of
    N documents (N = doc_n, or the collection's count for a shard)."""
    N = stats.doc_n if documents is None else documents
    n1 = float(N + 1)
    for t, n in stats.df.items():
        if form == "smoothed":  # ln(N + 1) - ln(df + 0.5)
            stats.idf[t] = log(n1) - log(n + 0.5)
        elif form == "plus_one":  # ln((N + 1) / df)
            stats.idf[t] = log(div(n1, n))
        elif form == "plain":  # ln(N / df)
            stats.idf[t] = log(div(float(N), n))
        elif form == "rsj":  # ln(N - df + 0.5) - ln(df + 0.5)
            stats.idf[t] = log(float(N) - n + 0.5) - log(n + 0.5)
        else:
            raise ValueError(form)


IDF_FORMS = ["smoothed", "plus_one", "plain", "rsj"]


def tfidf_idf(stats):
    n = float(stats.doc_n)
    for t, df in stats.df.items():
        first = log(n)
        stats.idf[t] = first - log(df + 1)


def presence(stats, t, d):
    return 1.0 if t in stats.freq[d] else 0.0


def frequency(freq, t, counted):
    """The term-frequency input of a term in one document's counts: its presence, or its
    count as a float."""
    if counted:
        return float(freq.get(t, 0))
    return 1.0 if t in freq else 0.0


def fill(stats, weight, counted=False):
    """tf[t] = [weight(f, d)] for every term t of df, f its frequency input in document d."""
    for t in stats.df:
        stats.tf[t] = [weight(frequency(stats.freq[d], t, counted), d) for d in range(stats.doc_n)]


def length(stats, d):
    return float(stats.dl[d])


# ---------------------------------------------------------------- weights


def tfidf_tf(stats, counted=False):
    fill(stats, lambda f, d: div(f, length(stats, d)), counted)


def bm25_tf(stats, k, b, counted=False):
    k1, one_minus_b, A = k + 1, 1 - b, stats.avgdl

    def weight(f, d):
        L = length(stats, d)
        n = k1 * f
        m = div(L * b, A)
        m = m + one_minus_b
        m = m * k
        m = m + f
        return div(n, m)
    fill(stats, weight, counted)


def bm11_tf(stats, k, counted=False):
    k1, A = k + 1, stats.avgdl

    def weight(f, d):
        L = length(stats, d)
        n = k1 * f
        m = div(L, A)
        m = m * k
        m = m + f
        return div(n, m)
    fill(stats, weight, counted)


def bm15_tf(stats, k, counted=False):
    k1 = k + 1
    fill(stats, lambda f, d: div(k1 * f, f + k), counted)


def bm25l_tf(stats, k, b, delta, counted=False):
    k1, one_minus_b, A = k + 1, 1 - b, stats.avgdl

    def weight(f, d):
        L = length(stats, d)
        c = div(f, div(L * b, A) + one_minus_b)
        return div(k1 * (c + delta), (c + delta) + k)
    fill(stats, weight, counted)


def bm25plus_tf(stats, k, b, delta, counted=False):
    k1, one_minus_b, A = k + 1, 1 - b, stats.avgdl

    def weight(f, d):
        L = length(stats, d)
        return div(k1 * f, ((div(L * b, A) + one_minus_b) * k) + f) + delta
    fill(stats, weight, counted)


def optimal_k(df, word, k, sum_log_c, eps, max_iter):
    """The damped Newton search of BM25T; a word missing from df reads as 0.0."""
    if max_iter == 0:
        return k
    x, bound, scale = k, k, 1.0
    for _ in range(max_iter):
        if x > 1:
            g = log(x) * div(x, x - 1)
            g_prime = div((x - 1) - log(x), (x - 1) * (x - 1))
        else:
            g, g_prime = x, 0.0
        if eps > abs(g_prime):
            return x
        target = div(sum_log_c + 1, df.get(word, 0.0))
        gap = g - target
        F = pow2(gap)
        D = (gap + gap) * g_prime
        if eps > D:
            return x
        s = div(F, D)
        x_new = x - s
        step = abs(x_new - x)
        if eps > step:
            return x_new
        if bound > step:
            x, bound = x_new, step
        else:
            scale = scale * 0.5
            x = x - s * scale
    return x


def bm25t_tf(stats, optk_set, k, b, eps, max_iter, counted=False):
    one_minus_b, A = 1 - b, stats.avgdl
    for t in stats.df:
        f = [frequency(stats.freq[d], t, counted) for d in range(stats.doc_n)]
        L = [float(stats.dl[d]) for d in range(stats.doc_n)]
        S = 0.0
        for d in range(stats.doc_n):
            c = div(f[d], (div(L[d], A) * b) + one_minus_b)
            if c > 0:
                S = log(c) + S
        kt = optimal_k(stats.df, t, k, S, eps, max_iter)
        optk_set[t] = kt
        k1 = kt + 1
        stats.tf[t] = [div(k1 * f[d], ((div(L[d] * b, A) + one_minus_b) * kt) + f[d])
                       for d in range(stats.doc_n)]


# ---------------------------------------------------------------- BM25F


def fit(values, size, pad):
    values = list(values)[:size]
    return values + [pad] * (size - len(values))


class Fielded:
    """The tables of a BM25F object built from scratch by set_model."""

    def __init__(self, corpus, k, b, w, counted=False):
        fields = len(corpus)
        self.counted = counted
        self.k, self.b, self.w = k, fit(b, fields, 0.75), fit(w, fields, 1.0)
        self.field_dl, self.field_avgdl, self.field_df, self.field_freq = [], [], [], []
        self.total_df = {}
        stats = Stats()
        for documents in corpus:
            init(stats, documents)
            self.field_dl.append(stats.dl)
            self.field_avgdl.append(stats.avgdl)
            self.field_df.append(stats.df)
            self.field_freq.append(stats.freq)
            for t in stats.df:
                self.total_df[t] = self.total_df.get(t, 0.0) + 1.0
        self.doc_n = stats.doc_n
        self.tf, self.idf = {}, {}
        self.set_tf(fields, k, self.b, self.w)
        self.set_idf()

    def set_tf(self, field_n, k, b, w):
        for f in range(field_n):
            one_minus_b = 1 - b[f]
            for t in self.field_df[f]:
                v = [frequency(self.field_freq[f][d], t, self.counted) for d in range(self.doc_n)]
                for d in range(self.doc_n):
                    L = float(self.field_dl[f][d])
                    v[d] = div(w[f] * v[d], div(L * b[f], self.field_avgdl[f]) + one_minus_b)
                if t in self.tf:
                    self.tf[t] = [v[d] + self.tf[t][d] for d in range(self.doc_n)]
                else:
                    self.tf[t] = v
        for t, x in self.tf.items():
            k1 = k + 1
            self.tf[t] = [div(k1 * x[d], k + x[d]) for d in range(self.doc_n)]

    def set_idf(self):
        n1 = float(self.doc_n + 1)
        for t, n in self.total_df.items():
            self.idf[t] = log(n1) - log(n + 0.5)


# ---------------------------------------------------------------- queries


def scores(doc_n, tf, idf, queries):
    result = []
    for query in queries:
        s = [0.0] * doc_n
        for t in query:
            if t not in tf:
                continue
            weight = idf.get(t, 0.0)
            for i in range(doc_n):
                s[i] = weight * tf[t][i] + s[i]
        result.append(s)
    return result


def ranking(score_list, n):
    """Indices of the best n scores: higher first, NaN last, ties by ascending index."""
    def key(i):
        x = score_list[i]
        return (1, 0.0, i) if math.isnan(x) else (0, -x, i)
    return sorted(range(len(score_list)), key=key)[:n]
