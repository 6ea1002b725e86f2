#pragma once
// The statistics of a whole collection that one shard of it is built against: the shard
// holds its own documents, and its weights and IDF read these instead of its own counts,
// so that every weight of the shard equals that of the model of the whole collection.

#include "core/term_table.hpp"
#include "core/types.hpp"

namespace tallyrank {

struct CountedCorpus;

struct CollectionStatistics {
    Count doc_n = 0;        ///< documents of the whole collection
    Count total = 0;        ///< tokens in all of them, an exact integer sum over the shards
    TermTable<double> df;   ///< documents of the collection holding each term, keyed by the shard's vocabulary
};

/// The collection's mean document length, as Base::init computes avgdl: the two integers
/// converted to doubles, then one division.
inline double collection_avgdl(Count total, Count doc_n) {
    return static_cast<double>(total) / static_cast<double>(doc_n);
}

/// Throws std::invalid_argument unless `shard` can be part of `collection`: no more documents
/// or tokens than it, and every term of the shard a key of collection.df with at least the
/// shard's df. (A term missing there would get no weights, and its documents would score
/// as if they lacked it.)
void require_shard_of(const CountedCorpus& shard, const CollectionStatistics& collection);

}  // namespace tallyrank
