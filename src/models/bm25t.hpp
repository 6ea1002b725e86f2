#pragma once
// BM25T: BM25 with a saturation constant of each term's own, found by a damped Newton
// search that starts from the caller's k.

#include <cstdint>

#include "core/base.hpp"

namespace tallyrank {

class BM25T : public Base {
public:
    double k = 0.0;              ///< starting point of every search, as stored by set_model, load_model or assignment
    double b = 0.0;              ///< length normalisation, likewise
    double eps = 0.0;            ///< tolerance of the search's stopping tests, likewise
    std::uint32_t max_iter = 0;  ///< iteration bound of one search, likewise
    TermTable<double> optk_set;  ///< each term's constant, as found by the last set_tf

    /// For every term t of df, with f the term-frequency input (presence, or the count of
    /// freq) and c = f / ((L / A) * b + (1 - b)) per document (L / A
    /// first: the weights below multiply L * b first, and both orders are kept):
    ///   S = sum of ln(c) over the documents with c > 0, added as S = ln(c) + S;
    ///   kt = compute_optimal_k(t, k, S, eps, max_iter); optk_set[t] = kt;
    ///   tf[t][d] = bm25_weight with kt in place of k.
    /// Reads its parameters from the arguments only; the fields are left as they are.
    void set_tf(double k, double b, double eps, std::uint32_t max_iter);
    /// The same with S read from `log_c_sums` (0.0 for a term it lacks) instead of summed
    /// over the object's documents, when that is not nullptr: the sums of a whole
    /// collection, for a shard of it.
    void set_tf_with_sums(double k, double b, double eps, std::uint32_t max_iter, const TermTable<double>* log_c_sums);

    /// The log sums S of set_tf carried on over the object's documents: for every term t of
    /// df, S = sums[t] (0.0 when absent), then S = ln(c) + S for each of its documents with
    /// c > 0 in ascending order. Fed from shard to shard in document order, starting from an
    /// empty table, the last shard's result is, bit for bit, the S that set_tf of the whole
    /// collection sums in one pass. Other entries of `sums` are returned as they are.
    TermTable<double> continue_log_c_sums(TermTable<double> sums, double b) const;

    /// The x at which g(x) = ln(x) * (x / (x - 1)) meets T = (sum_log_c + 1) / df[word],
    /// by Newton steps on F = (g - T)^2 from x = k, for at most max_iter iterations (0:
    /// k itself). Each iteration, with g' = ((x - 1) - ln(x)) / ((x - 1) * (x - 1)) and
    /// g = x, g' = 0 unless x > 1:
    ///   eps > |g'|                         -> x
    ///   D = ((g - T) + (g - T)) * g'; eps > D  -> x   (signed: D <= 0 always stops)
    ///   s = F / D; step = |(x - s) - x|; eps > step -> x - s
    ///   bound > step: x = x - s, bound = step (bound starts at k)
    ///   otherwise:    scale = scale * 0.5, x = x - s * scale (scale starts at 1.0 and is
    ///                 never reset within a search)
    /// Comparisons are strict, so a NaN never stops the search and always damps. A word
    /// that is not a key of df counts as df 0.0 and is not added: the object never changes.
    double compute_optimal_k(const Token& word, double k, double sum_log_c, double eps,
                             std::uint32_t max_iter) const;

    /// Stores k, b, eps and max_iter, then builds from scratch (optk_set included): init,
    /// Base's set_idf, set_tf.
    void set_model(CountedCorpus&& corpus, double k, double b, double eps, std::uint32_t max_iter);

private:
    struct DocumentFactors;
    /// The frequency input of each of the first `listed` documents of the term's postings:
    /// its count under counts; empty (every input 1) under presence.
    std::vector<double> frequency_inputs(TermId id, std::size_t listed) const;
};

}  // namespace tallyrank
