#pragma once
// Ascending lists of document ids (a term's postings), and cursors that walk them. A list
// is compressed in blocks (doc_blocks.hpp); a view reads it where it lies.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/doc_blocks.hpp"

namespace tallyrank {

/// A view of the first ids of one compressed list, owned elsewhere.
class DocList {
public:
    DocList() = default;
    /// The whole list of `size` ids starting at `list`.
    DocList(const std::uint8_t* list, std::size_t size)
        : list_(list), size_(static_cast<std::uint32_t>(size)), stored_blocks_(static_cast<std::uint32_t>(block_count(size))) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    /// Where the list starts.
    const std::uint8_t* data() const { return list_; }

    /// The id at `position` (< size()).
    DocId at(std::size_t position) const {
        DocId ids[block_ids];
        decode_block(list_, stored_blocks_, position / block_ids, position % block_ids + 1, ids);
        return ids[position % block_ids];
    }

    /// The first ids of the list, those below `limit`.
    DocList below(std::size_t limit) const {
        // Most often every id is below the limit: the last block's last id says so.
        if (empty() || block_last(list_, blocks() - 1) < limit) return *this;
        const std::size_t block = first_block_reaching(limit);
        if (block == blocks()) return *this;
        DocId ids[block_ids];
        const std::size_t count = decode(block, ids);
        const std::size_t kept = std::lower_bound(ids, ids + count, limit,
                                                  [](DocId d, std::size_t l) { return d < l; }) - ids;
        DocList cut = *this;
        cut.size_ = static_cast<std::uint32_t>(block * block_ids + kept);
        return cut;
    }

    bool contains(DocId d) const { return position_of(d) != size_; }

    /// The position of id d in the list, or size() when the list does not hold it.
    std::size_t position_of(DocId d) const {
        const std::size_t block = first_block_reaching(d);
        if (block == blocks()) return size_;
        DocId ids[block_ids];
        const std::size_t count = decode(block, ids);
        const DocId* found = std::lower_bound(ids, ids + count, d);
        return found != ids + count && *found == d ? block * block_ids + static_cast<std::size_t>(found - ids) : size_;
    }

    /// f(position, id) for every id, ascending.
    template <class F>
    void for_each(F&& f) const {
        DocId ids[block_ids];
        for (std::size_t block = 0, first = 0; first < size_; ++block, first += block_ids) {
            const std::size_t count = decode(block, ids);
            for (std::size_t i = 0; i < count; ++i) f(first + i, ids[i]);
        }
    }

    std::vector<DocId> to_vector() const {
        std::vector<DocId> ids;
        ids.reserve(size_);
        for_each([&](std::size_t, DocId d) { ids.push_back(d); });
        return ids;
    }

    std::size_t blocks() const { return block_count(size_); }

    /// The ids of `block` within the view (the ids at positions block * block_ids on), into
    /// ids[0, block_ids); returns their number.
    std::size_t decode(std::size_t block, DocId* ids) const {
        const std::size_t count = std::min(block_ids, size_ - block * block_ids);
        decode_block(list_, stored_blocks_, block, count, ids);
        return count;
    }

private:
    friend class DocCursor;

    /// The first block (counted from `from`) whose last id is at least `d` (a block the view
    /// cuts short may end below it), or blocks(): a gallop over the directory, then a
    /// binary search.
    std::size_t first_block_reaching(std::size_t d, std::size_t from = 0) const {
        const std::size_t n = blocks();
        std::size_t lo = from, step = 1, hi = from;
        while (hi < n && block_last(list_, hi) < d) {
            lo = hi + 1;
            hi = lo + step;
            step *= 2;
        }
        hi = std::min(hi, n);
        while (lo < hi) {  // the answer lies in [lo, hi]
            const std::size_t mid = lo + (hi - lo) / 2;
            if (block_last(list_, mid) < d)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // A list holds fewer than 2^32 ids: they are distinct and below 2^32 - 1.
    const std::uint8_t* list_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t stored_blocks_ = 0;  // the blocks of the whole list, which place its directory
};

/// Walks a DocList forward, one decoded block at a time.
class DocCursor {
public:
    static constexpr DocId end = std::numeric_limits<DocId>::max();

    DocCursor() { ids_[0] = end; }
    explicit DocCursor(const DocList& list) : list_(list) {
        if (list_.empty())
            ids_[0] = end;
        else
            load(0);
    }

    /// The id under the cursor, or `end` past the last one.
    DocId current() const { return ids_[index_]; }
    /// The position of current() in the list (its size past the last id).
    std::size_t position() const { return first_ + index_; }
    void next() {
        if (index_ != count_) advance(1);
    }

    /// The ids from current() to the end of its decoded block: the first `count` at the
    /// pointer returned (none past the last id).
    const DocId* block_rest(std::size_t& count) const {
        count = count_ - index_;
        return ids_ + index_;
    }
    /// Moves `k` ids on within the block (k at most what block_rest counts), then, at its
    /// end, to the next block.
    void advance(std::size_t k) {
        index_ += static_cast<std::uint32_t>(k);
        if (index_ == count_ && first_ + count_ < list_.size_) load(block_ + 1);
    }

    /// Moves to the first id at or after d (never backwards). Blocks whose last id is below
    /// d are skipped by the directory, undecoded.
    void seek(DocId d) {
        if (current() >= d) return;
        if (ids_[count_ - 1] < d) {
            const std::size_t block = list_.first_block_reaching(d, block_ + 1);
            if (block == list_.blocks()) {  // past the last id: ids_[count_] holds `end`
                first_ = list_.size_ - count_;
                index_ = count_;
                return;
            }
            load(block);
        }
        // ids_ past count_ hold `end`: this counts the ids of the block below d.
        std::uint32_t below = 0;
        for (std::size_t i = 0; i < block_ids; ++i) below += ids_[i] < d;
        index_ = below;
    }

private:
    void load(std::size_t block) {
        block_ = block;
        first_ = block * block_ids;
        count_ = static_cast<std::uint32_t>(list_.decode(block, ids_));
        std::fill(ids_ + count_, ids_ + block_ids + 1, end);
        index_ = 0;
    }

    DocList list_;
    std::size_t block_ = 0;
    std::size_t first_ = 0;    // the position of ids_[0]
    std::uint32_t count_ = 0;  // ids decoded into ids_
    std::uint32_t index_ = 0;  // current() is ids_[index_]
    DocId ids_[block_ids + 1];
};

}  // namespace tallyrank
