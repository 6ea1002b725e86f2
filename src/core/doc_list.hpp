#pragma once
// Ascending lists of document ids (a term's postings), and cursors that walk them.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tallyrank {

using DocId = std::uint32_t;

/// A view of one ascending list of document ids, owned elsewhere.
class DocList {
public:
    DocList() = default;
    DocList(const DocId* docs, std::size_t size) : docs_(docs), size_(size) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    /// The id at `position` (< size()).
    DocId at(std::size_t position) const { return docs_[position]; }

    /// The first ids of the list, those below `limit`.
    DocList below(std::size_t limit) const {
        const auto first_not_below =
            std::lower_bound(docs_, docs_ + size_, limit, [](DocId d, std::size_t l) { return d < l; });
        return {docs_, static_cast<std::size_t>(first_not_below - docs_)};
    }

    bool contains(DocId d) const { return std::binary_search(docs_, docs_ + size_, d); }

    /// f(position, id) for every id, ascending.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < size_; ++i) f(i, docs_[i]);
    }

    std::vector<DocId> to_vector() const { return {docs_, docs_ + size_}; }

private:
    friend class DocCursor;
    const DocId* docs_ = nullptr;
    std::size_t size_ = 0;
};

/// Walks a DocList forward.
class DocCursor {
public:
    static constexpr DocId end = std::numeric_limits<DocId>::max();

    DocCursor() = default;
    explicit DocCursor(const DocList& list) : docs_(list.docs_), size_(list.size_) {}

    /// The id under the cursor, or `end` past the last one.
    DocId current() const { return pos_ < size_ ? docs_[pos_] : end; }
    /// The position of current() in the list.
    std::size_t position() const { return pos_; }
    void next() { ++pos_; }

    /// Moves to the first id at or after d (never backwards): a gallop, then a binary search.
    void seek(DocId d) {
        if (pos_ >= size_ || docs_[pos_] >= d) return;
        std::size_t step = 1, hi = pos_ + 1;
        while (hi < size_ && docs_[hi] < d) {
            pos_ = hi;
            step *= 2;
            hi = pos_ + step;
        }
        pos_ = static_cast<std::size_t>(std::lower_bound(docs_ + pos_, docs_ + std::min(hi, size_), d) - docs_);
    }

private:
    const DocId* docs_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace tallyrank
