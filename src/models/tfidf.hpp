#pragma once
// TF-IDF: the frequency input over document length, with an IDF of its own.

#include <cmath>

#include "core/base.hpp"

namespace tallyrank {

/// TF-IDF weight of a term with frequency input f (presence or count) in a document of length L: w = f / L.
inline double tfidf_weight(double f, double L) { return f / L; }

/// TF-IDF inverse document frequency of a term found in n of N documents:
///   idf = ln(N) - ln(n + 1)
/// evaluated as ln(N) first, then ln(n + 1), then their difference.
inline double tfidf_idf(double N, double n) {
    const double log_documents = std::log(N);
    const double log_frequency = std::log(n + 1);
    return log_documents - log_frequency;
}

/// Uses neither of Base's weight slots: its own set_tf, set_idf and set_model take other
/// parameter lists and hide Base's.
class TFIDF : public Base {
public:
    /// tf[t][d] = tfidf_weight for every term of df and every document.
    void set_tf();

    /// idf[t] = tfidf_idf(doc_n, df[t]) for every key of df; other entries of idf keep
    /// their values.
    void set_idf();
    /// The same with the document count of a collection that the object is a shard of:
    /// idf[t] = tfidf_idf(documents, df[t]).
    void set_collection_idf(Count documents);

    /// Builds from scratch: init, TFIDF's set_idf, TFIDF's set_tf.
    void set_model(CountedCorpus&& corpus);
};

}  // namespace tallyrank
