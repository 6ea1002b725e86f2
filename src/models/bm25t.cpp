#include "models/bm25t.hpp"

#include <cmath>
#include <vector>

#include "core/presence_weights.hpp"
#include "models/bm25.hpp"

namespace tallyrank {
namespace {

// g(x) = ln(x) * (x / (x - 1)) above 1, x itself elsewhere (NaN included).
double g_of(double x) {
    if (!(x > 1)) return x;
    return std::log(x) * (x / (x - 1));
}

// g'(x) = ((x - 1) - ln(x)) / ((x - 1) * (x - 1)) above 1, 0 elsewhere (NaN included).
double g_slope(double x) {
    if (!(x > 1)) return 0.0;
    return ((x - 1) - std::log(x)) / ((x - 1) * (x - 1));
}

}  // namespace

void BM25T::set_tf(double k, double b, double eps, std::uint32_t max_iter) {
    const double one_minus_b = 1 - b;
    const double A = avgdl;
    fill_term_weights(*this, Reads::presence_and_lengths, [&](const Token& term, std::vector<double>& w) {
        double sum_log_c = 0.0;
        for (Count d = 0; d < w.size(); ++d) {
            double m = static_cast<double>(dl[d]) / A;
            m = m * b;
            m = m + one_minus_b;
            const double c = w[d] / m;
            if (c > 0) sum_log_c = std::log(c) + sum_log_c;
        }
        const double kt = compute_optimal_k(term, k, sum_log_c, eps, max_iter);
        optk_set[term] = kt;
        const double kt1 = kt + 1;
        for (Count d = 0; d < w.size(); ++d)
            w[d] = bm25_weight(w[d], static_cast<double>(dl[d]), A, kt, kt1, b, one_minus_b);
    });
}

double BM25T::compute_optimal_k(const Token& word, double k, double sum_log_c, double eps,
                                std::uint32_t max_iter) const {
    const auto found = df.find(word);
    const double word_df = found == df.end() ? 0.0 : found->second;
    double x = k;
    double bound = k;
    double scale = 1.0;
    for (std::uint32_t iteration = 0; iteration < max_iter; ++iteration) {
        const double g = g_of(x);
        const double slope = g_slope(x);
        if (eps > std::fabs(slope)) return x;
        const double target = (sum_log_c + 1) / word_df;
        const double gap = g - target;
        const double F = std::pow(gap, 2.0);
        const double D = (gap + gap) * slope;
        if (eps > D) return x;
        const double s = F / D;
        const double x_new = x - s;
        const double step = std::fabs(x_new - x);
        if (eps > step) return x_new;
        if (bound > step) {
            x = x_new;
            bound = step;
        } else {
            scale = scale * 0.5;
            x = x - s * scale;
        }
    }
    return x;
}

void BM25T::set_model(const Corpus& corpus, double k, double b, double eps, std::uint32_t max_iter) {
    this->k = k;
    this->b = b;
    this->eps = eps;
    this->max_iter = max_iter;
    tf.clear();
    idf.clear();
    optk_set.clear();
    init(corpus);
    Base::set_idf();
    set_tf(k, b, eps, max_iter);
}

}  // namespace tallyrank
