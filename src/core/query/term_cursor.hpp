#pragma once
// A query term's walk over the documents its weight vector lists, with the bounds of its
// contributions, and the split of a query's terms into essential and non-essential ones.

#include <cstdint>
#include <vector>

#include "core/query.hpp"

namespace tallyrank::query {

// One query term's walk over the documents listed in its weight vector (those below doc_n).
struct Cursor {
    double idf = 0.0;
    double absent = 0.0;  // idf * fill: the contribution of every document not listed
    double high = 0.0;    // the largest contribution of any document
    double low = 0.0;     // the smallest
    WeightView weights;
    DocList docs;
    const std::uint64_t* bits = nullptr;  // the listed documents as bits, if kept so
    DocCursor walk;
    bool essential = true;
    std::size_t finger = 0;  // the place of the walk in the weights' exceptions

    DocId current() const { return walk.current(); }
    double contribution(DocId d) {
        return current() == d ? idf * weights.listed_weight(walk.position(), d, finger) : absent;
    }
    void seek(DocId d) { walk.seek(d); }
    /// Whether the list holds d, read from its bits (which it must keep).
    bool bit(DocId d) const { return (bits[d / 64] >> d % 64 & 1) != 0; }
    /// Whether the list holds d, which is no lower than any document asked before.
    bool holds(DocId d) {
        if (bits != nullptr) return bit(d);
        seek(d);
        return current() == d;
    }
};

/// One cursor per term, in query order; false when some contribution or partial sum may
/// not be finite (then no bound can be trusted). The walks are not started (each would
/// decode its list's first block): start_walks starts them for the strategies that walk.
bool prepare(Count doc_n, const std::vector<QueryTerm>& terms, std::vector<Cursor>& cursors);

/// Starts every cursor's walk at its list's first document.
void start_walks(std::vector<Cursor>& cursors);

/// Cursor indices by ascending `high`; equal bounds in query order.
std::vector<std::size_t> by_bound(const std::vector<Cursor>& cursors);

/// Cursor indices by ascending list length (the rarest term first); equal lengths in query
/// order.
std::vector<std::size_t> by_length(const std::vector<Cursor>& cursors);

/// Makes non-essential the terms of smallest bound for as long as a document listed by no
/// essential term cannot score above `threshold`: the fold in query order of the absent
/// contributions of essential terms and the bounds of the others stays at most `threshold`.
/// Terms already non-essential stay so. Returns the number of essential terms.
std::size_t split(std::vector<Cursor>& cursors, const std::vector<std::size_t>& by_bound, double threshold);

}  // namespace tallyrank::query
