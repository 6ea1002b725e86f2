#include "models/bm25t.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/stop.hpp"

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

double optimal_k(double word_df, double k, double sum_log_c, double eps, std::uint32_t max_iter) {
    double x = k;
    double bound = k;
    double scale = 1.0;
    for (std::uint32_t iteration = 0; iteration < max_iter; ++iteration) {
        if (iteration % 4096 == 4095) poll_stop();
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

}  // namespace

// The per-document factors of the weights, for length normalisation b and the object's
// dl and avgdl.
struct BM25T::DocumentFactors {
    // Per document: the length factor m = (L / A) * b + (1 - b) of the log sum, where
    // c = f / m counts only when c > 0 (an absent term has c = 0 / m, never above 0), and
    // ln(c) of a term held once (f = 1); and the length factor q = (L * b) / A + (1 - b) of
    // the weight (kt + 1) * f / (q * kt + f).
    std::vector<double> m_of, log_c, q;
    std::vector<bool> counts;  // c > 0 for a term held once
    // Whether every absent weight (kt + 1) * 0 / (q * kt + 0) of one term has the same bits:
    // true when every q is finite, non-zero and of one sign, and q * kt can neither
    // underflow to zero nor overflow.
    bool regular = false;
    double min_q = std::numeric_limits<double>::infinity(), max_q = 0.0;

    DocumentFactors(const BM25T& model, double b)
        : m_of(model.doc_n), log_c(model.doc_n), q(model.doc_n), counts(model.doc_n) {
        const double one_minus_b = 1 - b;
        const double A = model.avgdl;
        regular = model.doc_n > 0;
        for (Count d = 0; d < model.doc_n; ++d) {
            const double L = static_cast<double>(model.dl[d]);
            double m = L / A;
            m = m * b;
            m = m + one_minus_b;
            m_of[d] = m;
            const double c = 1.0 / m;
            counts[d] = c > 0;
            log_c[d] = counts[d] ? std::log(c) : 0.0;
            q[d] = (L * b) / A + one_minus_b;
            regular = regular && std::isfinite(q[d]) && q[d] != 0 && std::signbit(q[d]) == std::signbit(q[0]);
            min_q = std::min(min_q, std::fabs(q[d]));
            max_q = std::max(max_q, std::fabs(q[d]));
        }
    }

    /// S = ln(c) + S over the documents of `docs` whose c counts, in their order, from
    /// `start`; `input[i]` is the frequency input of docs[i] (all 1 when `input` is empty).
    double fold(const std::vector<DocId>& docs, const std::vector<double>& input, double start) const {
        double sum_log_c = start;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const DocId d = docs[i];
            if (input.empty() || input[i] == 1.0) {
                if (counts[d]) sum_log_c = log_c[d] + sum_log_c;
                continue;
            }
            const double c = input[i] / m_of[d];
            if (c > 0) sum_log_c = std::log(c) + sum_log_c;
        }
        return sum_log_c;
    }
};

void BM25T::set_tf(double k, double b, double eps, std::uint32_t max_iter) {
    set_tf_with_sums(k, b, eps, max_iter, nullptr);
}

void BM25T::set_tf_with_sums(double k, double b, double eps, std::uint32_t max_iter,
                             const TermTable<double>* log_c_sums) {
    require_per_document("freq", freq->documents());
    require_per_document("dl", dl.size());
    if (df.empty()) return;
    const DocumentFactors factors(*this, b);
    const std::vector<double>& q = factors.q;
    df.for_each([&](TermId id, double word_df) {
        poll_stop();
        std::vector<DocId> docs = freq->list(id).below(doc_n).to_vector();
        const std::vector<double> input = frequency_inputs(id, docs.size());
        double sum_log_c = 0.0;
        if (log_c_sums == nullptr) {
            sum_log_c = factors.fold(docs, input, 0.0);
        } else if (const double* given = log_c_sums->find(id)) {
            sum_log_c = *given;
        }
        const double kt = optimal_k(word_df, k, sum_log_c, eps, max_iter);
        optk_set[id] = kt;
        const double kt1 = kt + 1;
        const auto weight = [&](double f, Count d) { return (kt1 * f) / ((q[d] * kt) + f); };
        const double scaled = std::fabs(kt);
        if (factors.regular && std::isfinite(kt1) && kt != 0 &&
            factors.min_q * scaled >= std::numeric_limits<double>::min() && std::isfinite(factors.max_q * scaled)) {
            std::vector<double> present;
            present.reserve(docs.size());
            for (std::size_t i = 0; i < docs.size(); ++i) present.push_back(weight(input.empty() ? 1.0 : input[i], docs[i]));
            tf.set(id, TermWeights::sparse(doc_n, weight(0.0, 0), std::move(docs), std::move(present)));
            return;
        }
        std::vector<double> w(doc_n);
        std::size_t next = 0;
        for (Count d = 0; d < doc_n; ++d) {
            const bool present = next < docs.size() && docs[next] == d;
            w[d] = weight(present ? (input.empty() ? 1.0 : input[next]) : 0.0, d);
            next += present;
        }
        tf.set(id, TermWeights::compact(std::move(w), docs));
    });
}

TermTable<double> BM25T::continue_log_c_sums(TermTable<double> sums, double b) const {
    require_per_document("freq", freq->documents());
    require_per_document("dl", dl.size());
    if (df.empty()) return sums;
    const DocumentFactors factors(*this, b);
    df.for_each([&](TermId id, double) {
        poll_stop();
        double& sum = sums[id];
        const std::vector<DocId> docs = freq->list(id).below(doc_n).to_vector();
        sum = factors.fold(docs, frequency_inputs(id, docs.size()), sum);
    });
    return sums;
}

std::vector<double> BM25T::frequency_inputs(TermId id, std::size_t listed) const {
    if (term_frequency == TermFrequency::presence) return {};
    const std::vector<Count> occurrences = freq->counts(id);
    std::vector<double> input(listed);
    for (std::size_t i = 0; i < listed; ++i) input[i] = static_cast<double>(occurrences[i]);
    return input;
}

double BM25T::compute_optimal_k(const Token& word, double k, double sum_log_c, double eps,
                                std::uint32_t max_iter) const {
    const double* found = df.find(terms.find(word));
    return optimal_k(found == nullptr ? 0.0 : *found, k, sum_log_c, eps, max_iter);
}

void BM25T::set_model(CountedCorpus&& corpus, double k, double b, double eps, std::uint32_t max_iter) {
    this->k = k;
    this->b = b;
    this->eps = eps;
    this->max_iter = max_iter;
    optk_set.clear();
    rebuild(std::move(corpus));
    Base::set_idf();
    set_tf(k, b, eps, max_iter);
}

}  // namespace tallyrank
