#include "core/base.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/messages.hpp"
#include "core/parallel.hpp"
#include "core/query.hpp"
#include "core/ranking.hpp"
#include "core/stop.hpp"
#include "core/top_rows.hpp"

namespace tallyrank {

void CorpusCounter::end_document() {
    postings_.end_document();
    lengths_.push_back(length_);
    total_ += length_;
    length_ = 0;
}

CountedCorpus CorpusCounter::finish() {
    CountedCorpus counted;
    counted.freq = postings_.finish(terms_.size());
    // df[t] is the number of documents holding t: the length of its postings.
    counted.df.reserve(terms_.size());
    counted.freq->for_each_term(
        [&](TermId id, const DocList& list) { counted.df[id] = static_cast<double>(list.size()); });
    // Both grew by doubling: give back what they will not use.
    terms_.shrink_to_fit();
    lengths_.shrink_to_fit();
    counted.terms = std::move(terms_);
    counted.dl = std::move(lengths_);
    counted.total = total_;
    return counted;
}

CountedCorpus count(const Corpus& corpus, Vocabulary terms) {
    CorpusCounter counter(std::move(terms));
    for (const Document& doc : corpus) {
        for (const Token& token : doc) counter.token(token);
        counter.end_document();
    }
    return counter.finish();
}

Base::Base() : freq(PostingsBuilder().finish(0)) {}

void Base::init(CountedCorpus&& counted) {
    terms = std::move(counted.terms);
    doc_n = counted.freq->documents();
    dl = std::move(counted.dl);
    freq = std::move(counted.freq);
    df = std::move(counted.df);
    avgdl = static_cast<double>(counted.total) / static_cast<double>(doc_n);
}

void Base::rebuild(CountedCorpus&& corpus) {
    clear_statistics();
    init(std::move(corpus));
}

void Base::set_idf() { set_collection_idf(doc_n); }

namespace {

// One loop per form, so that the form is chosen once rather than for every term.
template <IdfForm form>
void fill_idf(TermTable<double>& idf, const TermTable<double>& df, Count documents) {
    const FormIdf<form> idf_of(documents);
    df.for_each([&](TermId id, double n) { idf[id] = idf_of(n); });
}

}  // namespace

void Base::set_collection_idf(Count documents) {
    idf.reserve(terms.size());
    switch (idf_form) {
        case IdfForm::plus_one:
            return fill_idf<IdfForm::plus_one>(idf, df, documents);
        case IdfForm::plain:
            return fill_idf<IdfForm::plain>(idf, df, documents);
        case IdfForm::rsj:
            return fill_idf<IdfForm::rsj>(idf, df, documents);
        case IdfForm::smoothed:
        default:
            return fill_idf<IdfForm::smoothed>(idf, df, documents);
    }
}

void Base::rebuild_shard(CountedCorpus&& shard, CollectionStatistics&& collection) {
    require_shard_of(shard, collection);
    rebuild(std::move(shard));
    df = std::move(collection.df);
    avgdl = collection_avgdl(collection.total, collection.doc_n);
}

void Base::set_tf(double, double) {}

void Base::set_model(CountedCorpus&&, double, double) {}

void Base::clear_statistics() {
    doc_n = 0;
    avgdl = 0.0;
    dl.clear();
    df.clear();
    idf.clear();
    tf.clear();
    freq = PostingsBuilder().finish(0);
    terms.clear();
}

void Base::resolve(TermId id, std::vector<QueryTerm>& terms) const {
    if (!tf.contains(id)) return;
    const double* weight = idf.find(id);
    const QueryTerm& t = terms.emplace_back(QueryTerm{weight == nullptr ? 0.0 : *weight, *tf.find(id)});
    require_whole_table(id, t.weights.size());
}

void Base::require_whole_table(TermId id, Count size) const {
    if (size < doc_n)
        throw std::invalid_argument(too_short("tf[" + quoted(Token(this->terms.text(id))) + "]", size, "doc_n", doc_n));
}

TermQueries Base::term_ids(const Queries& queries) const {
    TermQueries ids;
    ids.ends.reserve(queries.size());
    for (const Query& query : queries) {
        for (const Token& token : query) ids.ids.push_back(terms.find(token));
        ids.ends.push_back(ids.ids.size());
    }
    return ids;
}

std::vector<std::vector<QueryTerm>> Base::resolve(const Queries& queries) const { return resolve(term_ids(queries)); }

std::vector<std::vector<QueryTerm>> Base::resolve(const TermQueries& queries) const {
    std::vector<std::vector<QueryTerm>> resolved;
    resolved.reserve(queries.size());
    Count since_poll = 0;  // tokens resolved since the last poll: a poll costs a clock read
    std::size_t first = 0;
    for (const std::size_t end : queries.ends) {
        since_poll += end - first + 1;
        if (since_poll >= 1024) {
            poll_stop();
            since_poll = 0;
        }
        std::vector<QueryTerm>& terms = resolved.emplace_back();
        terms.reserve(end - first);
        for (; first < end; ++first) resolve(queries.ids[first], terms);
    }
    return resolved;
}

// A batch is split over threads from 2^17 document-queries: cranfield's 225 queries over its
// 1,400 documents (3.2 x 10^5) take about a millisecond at top-10 and 17 at top-1000, far
// more than a thread's start.
bool Base::worth_threads(Count queries) const { return queries > 1 && doc_n * queries >= (Count{1} << 17); }

std::vector<ScoreList> Base::get_scores(const Queries& queries) const {
    const auto resolved = resolve(queries);
    std::vector<ScoreList> result(queries.size());
    parallel_for(queries.size(), worth_threads(queries.size()),
                 [&](Count q) { result[q] = score_all(doc_n, resolved[q]); });
    return result;
}

void Base::get_scores(const Queries& queries, double* scores) const {
    const auto resolved = resolve(queries);
    parallel_for(queries.size(), worth_threads(queries.size()),
                 [&](Count q) { score_all(doc_n, resolved[q], scores + q * doc_n); });
}

TopK Base::get_topk(const Queries& queries, Count n) const {
    TopK top;
    top.first.resize(queries.size());
    top.second.resize(queries.size());
    get_topk(queries, n, [&](Count q, const double* scores, const Count* indices, Count size, bool) {
        top.first[q].assign(scores, scores + size);
        top.second[q].assign(indices, indices + size);
    });
    return top;
}

void Base::get_topk(const Queries& queries, Count n, const TakeTopK& take) const {
    get_topk(term_ids(queries), n, take);
}

void Base::check_tables(const TermQueries& queries) const {
    Count since_poll = 0;  // tokens checked since the last poll: a poll costs a clock read
    for (const TermId id : queries.ids) {
        if (++since_poll >= 1024) {
            poll_stop();
            since_poll = 0;
        }
        if (tf.contains(id)) require_whole_table(id, tf.size_of(id));
    }
}

namespace {

// The terms of the query being ranked, kept by each thread from query to query and resolved
// just before it: a batch resolved at once held every query's terms (about 200 bytes each),
// which for long queries outgrew the processor's cache before the queries were ranked.
[[gnu::noinline]] std::vector<QueryTerm>& kept_terms() {  // see Accumulators::of_this_thread
    thread_local std::vector<QueryTerm> terms;
    return terms;
}

}  // namespace

void Base::get_topk(const TermQueries& queries, Count n, const TakeTopK& take) const {
    check_tables(queries);  // every query's tables are checked before n is
    require_rankable(n, doc_n);
    const Strategy strategy = strategy_from_environment();
    const bool threads = worth_threads(queries.size());
    // The results wait in rows kept from call to call, a chunk of the batch at a time.
    const Count width = std::min(n, doc_n);
    TopRows rows(std::min(queries.size(), TopRows::rows_for(width)), width);
    for (Count first = 0; first < queries.size(); first += rows.rows()) {
        const Count count = std::min(rows.rows(), queries.size() - first);
        parallel_in_order(
            count, threads,
            [&](Count r) {
                const Count q = first + r;
                std::vector<QueryTerm>& terms = kept_terms();
                terms.clear();
                for (std::size_t i = q == 0 ? 0 : queries.ends[q - 1]; i < queries.ends[q]; ++i)
                    resolve(queries.ids[i], terms);  // checked above: no throw
                rows.set_size(r, top_documents(doc_n, terms, n, strategy, rows.scores_to_write(r),
                                               rows.indices_to_write(r)));
                if (terms.capacity() > 4096) std::vector<QueryTerm>().swap(terms);  // a long query's memory goes back
            },
            [&](Count r) { take(first + r, rows.scores(r), rows.indices(r), rows.size(r), r + 1 == count); });
    }
}

void Base::require_per_document(const std::string& table, Count size) const {
    if (size < doc_n) throw std::invalid_argument(too_short(table, size, "doc_n", doc_n));
}

}  // namespace tallyrank
