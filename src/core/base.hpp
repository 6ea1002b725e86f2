#pragma once
// Base: the statistics of one tokenised corpus, the default IDF, and the query side
// shared by every model.

#include <string>

#include "core/types.hpp"

namespace tallyrank {

class Base {
public:
    Base() = default;
    virtual ~Base() = default;
    Base(const Base&) = default;
    Base& operator=(const Base&) = default;
    Base(Base&&) = default;
    Base& operator=(Base&&) = default;

    // Statistics. Invariants after init(): dl and freq hold doc_n entries; freq[i] has one
    // key per distinct token of document i, its counts summing to dl[i]; df[t] is the
    // number of documents whose freq has t; avgdl = sum(dl) / doc_n.
    Count doc_n = 0;
    double avgdl = 0.0;
    std::vector<Count> dl;
    TermValues df;
    TermValues idf;
    WeightTable tf;
    std::vector<TermCounts> freq;

    /// Counts `corpus` into doc_n, dl, freq, df and avgdl, starting from empty tables.
    /// tf and idf are left untouched.
    void init(const Corpus& corpus);

    /// idf[t] = ln(doc_n + 1) - ln(df[t] + 0.5) for every key of df: two logarithms,
    /// then their difference. Entries of idf for other terms keep their values.
    void set_idf();

    // The model hooks. Base's versions do nothing; models that take exactly these
    // parameters override them.
    virtual void set_tf(double k, double b);
    virtual void set_model(const Corpus& corpus, double k, double b);

    /// Per query: score[i] = sum over the query's tokens t found in tf of
    /// idf[t] * tf[t][i], each product added to the running score in token order.
    /// A token of tf without an idf entry adds 0.0 * tf[t][i]. Never changes the object.
    std::vector<ScoreList> get_scores(const Queries& queries) const;

    /// The best n scores of each query and their document indices, best first:
    /// higher score first, NaN after every number, equal scores by ascending index.
    TopK get_topk(const Queries& queries, Count n) const;

    /// Throws std::invalid_argument unless `table`, read for every document, holds doc_n entries.
    void require_per_document(const std::string& table, Count size) const;
};

}  // namespace tallyrank
