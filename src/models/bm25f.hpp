#pragma once
// BM25F: documents divided into weighted fields (for instance a title and a body).

#include <vector>

#include "core/base.hpp"
#include "core/collection.hpp"

namespace tallyrank {

/// A corpus organised field first, each field counted over the vocabulary that the
/// previous field's counting left (the last field holds the complete one). Every field
/// lists the same documents in the same order.
using FieldedCorpus = std::vector<CountedCorpus>;

/// Normalised weight of one field of one document, for frequency input p (presence or count), field
/// length L and average field length A:
///   v = (w * p) / ((L * b) / A + (1 - b))
/// the numerator first, then L * b, divided by A, plus one_minus_b = 1 - b.
inline double bm25f_field_weight(double p, double L, double A, double w, double b, double one_minus_b) {
    return (w * p) / ((L * b) / A + one_minus_b);
}

/// Saturation of a document's summed field weights x: (k1 * x) / (k + x), k1 = k + 1.
inline double bm25f_saturate(double x, double k, double k1) { return (k1 * x) / (k + x); }

class BM25F : public Base {
public:
    double k = 0.0;        ///< saturation, as stored by set_model, load_model or assignment
    std::vector<double> b; ///< per field: length normalisation
    std::vector<double> w; ///< per field: weight
    std::vector<std::vector<Count>> field_dl;        ///< [f][d]: tokens of document d's field f
    std::vector<double> field_avgdl;                 ///< [f]: mean of field_dl[f]
    TermTable<double> total_df;                      ///< number of fields in which a token occurs
    std::vector<TermTable<double>> field_df;         ///< [f]: documents whose field f has the token
    std::vector<std::shared_ptr<const Postings>> field_freq;  ///< [f]: token counts of each document's field f

    /// Two phases, with the arguments only (the fields k, b and w are not read):
    /// 1. for f in 0 .. field_n - 1, for every token t of field_df[f]:
    ///    v[d] = bm25f_field_weight(f, field_dl[f][d],
    ///    field_avgdl[f], w[f], b[f]), f the term-frequency input (presence of t in
    ///    field_freq[f][d], or its count there); then tf[t][d] = v[d] + tf[t][d], or tf[t] = v
    ///    when tf has no t;
    /// 2. every entry of tf, touched or not: tf[t][d] = bm25f_saturate(tf[t][d], k).
    /// tf is not cleared first. Throws std::invalid_argument, changing nothing, when a
    /// table it reads is too short: fewer than field_n stored fields, b or w, fewer than
    /// doc_n documents in field_freq[f] or field_dl[f] for f < field_n, or fewer than
    /// doc_n weights in an entry of tf.
    void set_tf(Count field_n, double k, const std::vector<double>& b, const std::vector<double>& w);

    /// idf[t] = ln(doc_n + 1) - ln(total_df[t] + 0.5) for every key of total_df: two
    /// logarithms, then their difference. Entries of idf for other tokens keep their values.
    void set_idf();
    /// The same with the document count of a collection that the object is a shard of:
    /// idf[t] = ln(documents + 1) - ln(total_df[t] + 0.5).
    void set_collection_idf(Count documents);

    /// Builds from scratch: every table of the object, Base's statistics included, is
    /// replaced by the model of `fields`. b and w are fitted to the number of fields
    /// (truncated, or padded with 0.75 and 1.0) and stored with k. Each field is counted
    /// with Base::init into field_dl, field_avgdl, field_df and field_freq, adding 1.0 to
    /// total_df for each of its tokens; then set_tf and set_idf. Afterwards doc_n is the
    /// number of documents, dl, df and freq are empty and avgdl is 0.0. Throws
    /// std::invalid_argument, changing nothing, if the fields list different numbers of
    /// documents.
    void set_model(FieldedCorpus&& fields, double k, std::vector<double> b, std::vector<double> w);

    /// Builds from scratch one shard of a larger collection, as set_model builds the
    /// collection (weighing this model's term_frequency) but with field f's average length
    /// and document frequencies those of `collection[f]`: field_avgdl[f] =
    /// collection_avgdl(collection[f].total, collection[f].doc_n), field_df[f] =
    /// collection[f].df (keyed by the ids of the last field's vocabulary), total_df counted
    /// over those, and the IDF of set_collection_idf(collection[0].doc_n). doc_n, field_dl
    /// and field_freq stay the shard's. Throws std::invalid_argument, changing nothing, if
    /// the fields list different numbers of documents, `collection` has another number of
    /// fields or differing document counts, or a field of the shard cannot be part of its
    /// collection field (require_shard_of).
    void set_shard_model(FieldedCorpus&& fields, std::vector<CollectionStatistics>&& collection, double k,
                         std::vector<double> b, std::vector<double> w);

private:
    void require_set_tf_tables(Count field_n, const std::vector<double>& b, const std::vector<double>& w) const;
};

}  // namespace tallyrank
