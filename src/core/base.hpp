#pragma once
// Base: the statistics of one tokenised corpus, the default IDF, and the query side
// shared by every model.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/collection.hpp"
#include "core/idf_form.hpp"
#include "core/postings.hpp"
#include "core/query.hpp"
#include "core/term_frequency.hpp"
#include "core/term_table.hpp"
#include "core/weight_table.hpp"
#include "core/types.hpp"
#include "core/vocabulary.hpp"

namespace tallyrank {

/// A corpus counted into fresh statistics, over a vocabulary that extends the one it
/// started from (the ids of earlier terms stay as they were).
struct CountedCorpus {
    Vocabulary terms;
    std::shared_ptr<const Postings> freq;
    std::vector<Count> dl;
    TermTable<double> df;
    Count total = 0;  ///< tokens in all documents
};

/// Counts a corpus streamed document by document, token by token.
class CorpusCounter {
public:
    CorpusCounter() = default;
    explicit CorpusCounter(Vocabulary terms) : terms_(std::move(terms)) {}

    void token(std::string_view text) {
        postings_.add(terms_.intern(text));
        ++length_;
    }
    void end_document();
    CountedCorpus finish();

private:
    Vocabulary terms_;
    PostingsBuilder postings_;
    std::vector<Count> lengths_;
    Count length_ = 0;
    Count total_ = 0;
};

/// A batch of queries as ids of a model's terms (Vocabulary::none for a token it does not
/// hold), one query after another: query q is ids[q == 0 ? 0 : ends[q - 1], ends[q]).
struct TermQueries {
    std::vector<TermId> ids;
    std::vector<std::size_t> ends;
    Count size() const { return ends.size(); }
};

/// Counts an in-memory corpus.
CountedCorpus count(const Corpus& corpus, Vocabulary terms = {});

class Base {
public:
    Base();
    virtual ~Base() = default;
    Base(const Base&) = default;
    Base& operator=(const Base&) = default;
    Base(Base&&) = default;
    Base& operator=(Base&&) = default;

    // Statistics. Invariants after init(): dl and freq describe doc_n documents; freq holds
    // for each document its distinct tokens and their counts, summing to dl; df[t] is the
    // number of documents holding t; avgdl = sum(dl) / doc_n. Every term-keyed table is
    // keyed by the ids of `terms`.
    Vocabulary terms;
    Count doc_n = 0;
    double avgdl = 0.0;
    std::vector<Count> dl;
    TermTable<double> df;
    TermTable<double> idf;
    WeightTable tf;
    std::shared_ptr<const Postings> freq;

    /// The term-frequency input of the weights that set_tf and set_model compute: presence
    /// (the default) or the occurrence counts of freq. A setting, not a statistic: clearing
    /// or rebuilding the statistics keeps it.
    TermFrequency term_frequency = TermFrequency::presence;

    /// The form of the IDF that set_idf and set_collection_idf compute (core/idf_form.hpp):
    /// smoothed by default. A setting like term_frequency, which only the models that take
    /// Base's IDF (BM25, BM11, BM15, BM25L, BM25Plus, BM25T) let a caller choose.
    IdfForm idf_form = IdfForm::smoothed;

    /// Counts `corpus` into doc_n, dl, freq, df and avgdl, replacing them; tf and idf are
    /// left untouched.
    void init(const Corpus& corpus) { init(count(corpus, terms)); }
    /// The same for a corpus already counted over an extension of `terms`.
    void init(CountedCorpus&& counted);

    /// idf[t] = FormIdf<idf_form>(doc_n)(df[t]) for every key of df; by default
    /// ln(doc_n + 1) - ln(df[t] + 0.5), two logarithms, then their difference. Entries of idf
    /// for other terms keep their values.
    void set_idf();
    /// The same with the document count of a collection that the object is a shard of:
    /// idf[t] = FormIdf<idf_form>(documents)(df[t]).
    void set_collection_idf(Count documents);

    // The model hooks. Base's versions do nothing; models that take exactly these
    // parameters override them.
    virtual void set_tf(double k, double b);
    virtual void set_model(CountedCorpus&& corpus, double k, double b);

    /// Per query: score[i] = sum over the query's tokens t found in tf of
    /// idf[t] * tf[t][i], each product added to the running score in token order.
    /// A token of tf without an idf entry adds 0.0 * tf[t][i]. Never changes the object.
    std::vector<ScoreList> get_scores(const Queries& queries) const;
    /// The same scores written row by row to `scores`, which holds queries.size() * doc_n
    /// doubles (query q's score of document d at q * doc_n + d).
    void get_scores(const Queries& queries, double* scores) const;

    /// The best n scores of each query and their document indices, best first:
    /// higher score first, NaN after every number, equal scores by ascending index.
    TopK get_topk(const Queries& queries, Count n) const;
    /// The same results, each query's handed to `take` on the calling thread in query order
    /// as soon as it is ready, so that what the caller does with one (a conversion) overlaps
    /// the other threads' queries. Nothing is handed over unless every query and n are valid.
    /// `scores` and `indices` hold `size` (= min(n, doc_n)) values each; they stay valid until
    /// take returns for a query with `rows_end` true (the last of a chunk of the batch, whose
    /// memory the next chunk reuses, or the last of the batch).
    using TakeTopK =
        std::function<void(Count query, const double* scores, const Count* indices, Count size, bool rows_end)>;
    void get_topk(const Queries& queries, Count n, const TakeTopK& take) const;
    /// The same for queries already looked up in `terms`.
    void get_topk(const TermQueries& queries, Count n, const TakeTopK& take) const;

    /// Throws std::invalid_argument unless `table`, read for every document, holds doc_n entries.
    void require_per_document(const std::string& table, Count size) const;

    /// Empties every table and forgets every term, as on a new object.
    void clear_statistics();

    /// Builds from scratch: clears every table, then init(corpus), whose vocabulary replaces
    /// the object's (so `corpus` must be counted over a fresh one).
    void rebuild(CountedCorpus&& corpus);

    /// Builds from scratch the statistics of one shard of a larger collection: rebuild(shard),
    /// then df is the collection's and avgdl = collection_avgdl(collection.total,
    /// collection.doc_n); doc_n, dl and freq stay the shard's, document d being the shard's d.
    /// `collection.df` is keyed by the ids of `shard.terms`, which may list terms no document
    /// of the shard holds. Throws std::invalid_argument, changing nothing, when a term of
    /// the shard has no df in the collection or the shard outnumbers the collection, whose
    /// statistics then cannot include it.
    void rebuild_shard(CountedCorpus&& shard, CollectionStatistics&& collection);

private:
    /// The queries' tokens as ids of `terms`.
    TermQueries term_ids(const Queries& queries) const;
    /// Appends the QueryTerm of `id` to `terms` if tf knows it, with its IDF. Throws
    /// std::invalid_argument if its weight vector is shorter than doc_n.
    void resolve(TermId id, std::vector<QueryTerm>& terms) const;
    std::vector<std::vector<QueryTerm>> resolve(const Queries& queries) const;
    std::vector<std::vector<QueryTerm>> resolve(const TermQueries& queries) const;
    /// Throws what resolve would for the first token of `queries` whose weight vector is
    /// shorter than doc_n, resolving none.
    void check_tables(const TermQueries& queries) const;
    /// Throws std::invalid_argument naming tf[id] if `size`, its length, is short of doc_n.
    void require_whole_table(TermId id, Count size) const;
    bool worth_threads(Count queries) const;
};

}  // namespace tallyrank
