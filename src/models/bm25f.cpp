/*
 * Computes BM25F weights and IDF from per-field counts. The weighting sums the normalised weights
 * of a term's fields for each document into tf, then saturates each sum once, so that the fields
 * of a document share one saturation. Both builders move the counted fields into a fresh object,
 * run set_tf and then the IDF step on it, and only at the end move it over *this, so a throw on
 * the way leaves the old model standing.
 */
#include "models/bm25f.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/messages.hpp"
#include "core/stop.hpp"

namespace tallyrank {
namespace {

void require_field_count(const std::string& table, Count size, Count field_n) {
    if (size < field_n) throw std::invalid_argument(too_short(table, size, "field_n", field_n));
}

std::string field_table(const char* table, Count f) { return table + ("[" + std::to_string(f) + "]"); }

// Without this check doc_n would be the last field's count and the weight step would
// read past the shorter fields.
void require_same_documents(const FieldedCorpus& fields) {
    // Starting at 1 means an empty corpus or a single field passes without fields[0] being
    // touched.
    for (Count f = 1; f < fields.size(); ++f) {
        const Count here = fields[f].freq->documents(), first = fields[0].freq->documents();
        if (here != first)
            throw std::invalid_argument("field " + std::to_string(f) + " lists " + std::to_string(here) +
                                        " documents but field 0 lists " + std::to_string(first) +
                                        "; every field must list the same documents");
    }
}

// The weights of one field for every document: present[d] and absent[d] are
// bm25f_field_weight with frequency input 1.0 and 0.0; `uniform` when every absent weight has
// the bits of absent[0].
struct FieldWeights {
    std::vector<double> present, absent;
    bool uniform = true;
    // What the weight of a count other than 1 is computed from.
    const std::vector<Count>* lengths = nullptr;
    double A = 0.0, w = 0.0, b = 0.0, one_minus_b = 0.0;

    /// The weight of a document d holding the term `count` times (under presence, 1).
    double held(Count count, DocId d) const {
        // A count of 1 is the input present[d] was computed with, so the lookup gives the same
        // weight without reading the length.
        if (count == 1) return present[d];
        return bm25f_field_weight(static_cast<double>(count), static_cast<double>((*lengths)[d]), A, w, b, one_minus_b);
    }
};

FieldWeights field_weights(const std::vector<Count>& lengths, Count doc_n, double A, double w, double b) {
    const double one_minus_b = 1 - b;
    FieldWeights field;
    // Borrowed, not copied: the lengths must outlive the result. set_tf passes its own field_dl,
    // which it does not change.
    field.lengths = &lengths;
    field.A = A;
    field.w = w;
    field.b = b;
    field.one_minus_b = one_minus_b;
    field.present.resize(doc_n);
    field.absent.resize(doc_n);
    for (Count d = 0; d < doc_n; ++d) {
        const double L = static_cast<double>(lengths[d]);
        field.present[d] = bm25f_field_weight(1.0, L, A, w, b, one_minus_b);
        field.absent[d] = bm25f_field_weight(0.0, L, A, w, b, one_minus_b);
        // Absent weights can differ although their numerator is w * 0. With w = 1, b = 1 and A =
        // 4, a document of length 3 gets 0 / 0.75 = 0, but an empty one gets 0 / 0, a NaN. One
        // such difference makes the field non-uniform for good.
        field.uniform = field.uniform && same_bits(field.absent[d], field.absent[0]);
    }
    return field;
}

// The documents below doc_n that list the term, in a field's postings.
std::vector<DocId> documents_with(const Postings& postings, TermId id, Count doc_n) {
    // Postings may cover more than doc_n documents, while present and absent hold just doc_n
    // weights, so ids from doc_n on are cut off here.
    return postings.list(id).below(doc_n).to_vector();
}

// Both inputs must be ascending. A document in both comes out once: {1, 4} and {4, 7} give {1, 4,
// 7}.
std::vector<DocId> merged(const std::vector<DocId>& a, const std::vector<DocId>& b) {
    std::vector<DocId> out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

}  // namespace

// The table sizes are checked first because the loop below indexes field_freq and field_dl up to
// field_n.
void BM25F::require_set_tf_tables(Count field_n, const std::vector<double>& b, const std::vector<double>& w) const {
    require_field_count("field_df", field_df.size(), field_n);
    require_field_count("field_freq", field_freq.size(), field_n);
    require_field_count("field_dl", field_dl.size(), field_n);
    require_field_count("field_avgdl", field_avgdl.size(), field_n);
    require_field_count("b", b.size(), field_n);
    require_field_count("w", w.size(), field_n);
    for (Count f = 0; f < field_n; ++f) {
        require_per_document(field_table("field_freq", f), field_freq[f]->documents());
        require_per_document(field_table("field_dl", f), field_dl[f].size());
    }
    // Phase 1 adds into, and phase 2 saturates, the first doc_n weights of every entry.
    tf.for_each([&](TermId id, const WeightView& weights) {
        require_per_document("tf[" + quoted(std::string(terms.text(id))) + "]", weights.size());
    });
}

void BM25F::set_tf(Count field_n, double k, const std::vector<double>& b, const std::vector<double>& w) {
    require_set_tf_tables(field_n, b, w);
    std::vector<FieldWeights> fields;
    // Computed once per field for all documents, so the term loop below mostly looks weights up.
    for (Count f = 0; f < field_n; ++f) fields.push_back(field_weights(field_dl[f], doc_n, field_avgdl[f], w[f], b[f]));

    // Phase 1, term by term: x[d] is the first listing field's weight, each later field's
    // weight added to it in ascending field order, v + x (or v + the old entry).
    TermTable<char> seen;  // terms of the fields read
    // A term of several fields is marked once and so summed once. For a shard, field_df is the
    // collection's, so a term seen here may be held by none of the shard's documents.
    for (Count f = 0; f < field_n; ++f) field_df[f].for_each([&](TermId id, double) { seen[id] = 1; });
    seen.for_each([&](TermId id, char) {
        poll_stop();
        std::vector<Count> listing;
        bool uniform = true;
        for (Count f = 0; f < field_n; ++f)
            if (field_df[f].contains(id)) {
                listing.push_back(f);
                uniform = uniform && fields[f].uniform;
            }
        std::vector<std::vector<DocId>> present;
        std::vector<std::vector<Count>> inputs;  // per listing field, the input of each listed document
        std::vector<DocId> any;
        for (Count f : listing) {
            present.push_back(documents_with(*field_freq[f], id, doc_n));
            // Entry j of inputs belongs to entry j of present for the same field; under presence
            // each listed document counts as 1.
            inputs.push_back(term_frequency == TermFrequency::count ? field_freq[f]->counts(id)
                                                                  : std::vector<Count>(present.back().size(), 1));
            any = merged(any, present.back());
        }
        const std::optional<WeightView> old = tf.find(id);
        // One fill value can stand for all unlisted documents only if no old entry varies beneath
        // it and each listing field is uniform. The doc_n test keeps absent[0] readable.
        if (!old && uniform && doc_n > 0) {
            // Documents that no listing field holds all sum the same absent weights.
            double fill = 0.0;
            // Same order of additions as for listed documents below. The first field is assigned,
            // not added to 0.0, because 0.0 + -0.0 would lose the sign.
            for (std::size_t i = 0; i < listing.size(); ++i)
                fill = i == 0 ? fields[listing[i]].absent[0] : fields[listing[i]].absent[0] + fill;
            // One cursor per listing field, moved only when its document comes up. With lists {2,
            // 5} and {5, 9}, document 2 moves the first cursor, 5 moves both and 9 the second.
            std::vector<std::size_t> next(listing.size(), 0);
            std::vector<double> sums;
            sums.reserve(any.size());
            for (DocId d : any) {
                double x = 0.0;
                for (std::size_t i = 0; i < listing.size(); ++i) {
                    const bool here = next[i] < present[i].size() && present[i][next[i]] == d;
                    const double v = here ? fields[listing[i]].held(inputs[i][next[i]], d) : fields[listing[i]].absent[d];
                    next[i] += here;
                    x = i == 0 ? v : v + x;
                }
                sums.push_back(x);
            }
            tf.set(id, TermWeights::sparse(doc_n, fill, std::move(any), std::move(sums)));
            return;
        }
        // An old entry, or absent weights that differ between documents: every document.
        bool started = old.has_value();
        // With an old entry, x starts from its weights and the first field is added to them;
        // otherwise the zeros are placeholders that the first field overwrites.
        std::vector<double> x = started ? old->materialise() : std::vector<double>(doc_n, 0.0);
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const FieldWeights& field = fields[listing[i]];
            std::size_t next = 0;
            for (Count d = 0; d < doc_n; ++d) {
                const bool here = next < present[i].size() && present[i][next] == d;
                const double v = here ? field.held(inputs[i][next], d) : field.absent[d];
                next += here;
                x[d] = started ? v + x[d] : v;
            }
            started = true;
        }
        tf.set(id, TermWeights::dense(std::move(x)));
    });

    // Phase 2: every entry of tf, touched or not, saturated once.
    const double k1 = k + 1;
    // Only the entry being visited is replaced, and its new vector is complete before set is
    // called, so the walk by id is not disturbed.
    tf.for_each([&](TermId id, const WeightView& weights) {
        poll_stop();
        // Saturating the sum rather than each field matters: with k = 1.2, two fields of weight 1
        // give 2.2 * 2 / 3.2 = 1.375, where separate saturation would give 1 + 1 = 2.
        tf.set(id, weights.map_first(doc_n, [&](double x) { return bm25f_saturate(x, k, k1); }));
    });
}

void BM25F::set_idf() { set_collection_idf(doc_n); }

void BM25F::set_collection_idf(Count documents) {
    const double n1 = static_cast<double>(documents + 1);
    // The count is of fields, not documents: 9 documents and 2 fields give ln 10 - ln 2.5, about
    // 1.39. The result turns negative once fields + 0.5 exceeds documents + 1, as with 3 fields
    // over 2 documents.
    total_df.for_each([&](TermId id, double fields) { idf[id] = std::log(n1) - std::log(fields + 0.5); });
}

void BM25F::set_model(FieldedCorpus&& fields, double k, std::vector<double> b, std::vector<double> w) {
    require_same_documents(fields);
    // Built in a new object and moved in, so nothing of an earlier model survives.
    BM25F built;
    const Count field_n = fields.size();
    b.resize(field_n, 0.75);
    w.resize(field_n, 1.0);
    built.k = k;
    built.b = std::move(b);
    built.w = std::move(w);
    for (CountedCorpus& field : fields) {
        built.doc_n = field.freq->documents();
        built.field_dl.push_back(std::move(field.dl));
        built.field_avgdl.push_back(static_cast<double>(field.total) / static_cast<double>(built.doc_n));
        // Must run before the table is moved away on the next line. A term found in two fields
        // ends with 2.0.
        field.df.for_each([&](TermId id, double) { built.total_df[id] += 1.0; });
        built.field_df.push_back(std::move(field.df));
        built.field_freq.push_back(std::move(field.freq));
    }
    // The last field's vocabulary holds the ids of all fields, as each was counted over the one
    // before.
    if (!fields.empty()) built.terms = std::move(fields.back().terms);
    // Carried over from this object before set_tf, which reads it to choose between counts and
    // presence.
    built.term_frequency = term_frequency;
    built.set_tf(field_n, built.k, built.b, built.w);
    built.set_idf();
    *this = std::move(built);
}

void BM25F::set_shard_model(FieldedCorpus&& fields, std::vector<CollectionStatistics>&& collection, double k,
                            std::vector<double> b, std::vector<double> w) {
    require_same_documents(fields);
    if (collection.size() != fields.size())
        throw std::invalid_argument("the shard has " + std::to_string(fields.size()) + " fields but the collection " +
                                    std::to_string(collection.size()));
    // All checks finish before anything is moved out of fields or collection.
    for (Count f = 0; f < fields.size(); ++f) {
        if (collection[f].doc_n != collection[0].doc_n)
            throw std::invalid_argument("collection field " + std::to_string(f) + " counts " +
                                        std::to_string(collection[f].doc_n) + " documents but field 0 counts " +
                                        std::to_string(collection[0].doc_n));
        require_shard_of(fields[f], collection[f]);
    }
    BM25F built;
    const Count field_n = fields.size();
    b.resize(field_n, 0.75);
    w.resize(field_n, 1.0);
    built.k = k;
    built.b = std::move(b);
    built.w = std::move(w);
    for (Count f = 0; f < field_n; ++f) {
        built.doc_n = fields[f].freq->documents();
        built.field_dl.push_back(std::move(fields[f].dl));
        // Average length and document frequencies come from the collection, lengths and postings
        // from the shard, so a document is weighed against the whole collection's statistics.
        built.field_avgdl.push_back(collection_avgdl(collection[f].total, collection[f].doc_n));
        collection[f].df.for_each([&](TermId id, double) { built.total_df[id] += 1.0; });
        built.field_df.push_back(std::move(collection[f].df));
        built.field_freq.push_back(std::move(fields[f].freq));
    }
    if (!fields.empty()) built.terms = std::move(fields.back().terms);
    built.term_frequency = term_frequency;
    built.set_tf(field_n, built.k, built.b, built.w);
    // The collection's document count replaces the shard's doc_n here. Without fields there is no
    // collection[0] to read, and total_df is empty, so the 0 reaches no term.
    built.set_collection_idf(collection.empty() ? 0 : collection[0].doc_n);
    *this = std::move(built);
}

}  // namespace tallyrank
