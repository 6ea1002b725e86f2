#pragma once
// Ascending lists of document ids, compressed one after another into one byte stream: the
// storage behind every DocList. A list may carry one count per id, stored after its ids.
// Each list starts with its length (7 bits a byte, the high bit saying that more follow).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/doc_list.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// Checks one list of a borrowed stream before it is first read: throws when the list is
/// damaged (its bytes, its length, directory, blocks or counts, or whatever else the owner
/// of the stream vouches for with it). Called from any thread.
class ListCheck {
public:
    virtual ~ListCheck() = default;
    virtual void check(std::size_t list) const = 0;
};

class DocListStore {
public:
    DocListStore() : bytes_(read_past_end, 0) {}

    /// Appends ids[0, n) (strictly ascending) as list(lists()), followed by counts[0, n)
    /// unless `counts` is null.
    void append(const DocId* ids, std::size_t n, const Count* counts = nullptr);

    std::size_t lists() const { return low_starts_.size(); }
    /// List i, checked first if it is borrowed and not yet checked (the check may throw).
    DocList list(std::size_t i) const;
    /// The counts stored with list i (one per id, in list order).
    std::vector<Count> counts(std::size_t i) const;

    /// The bytes that append takes for these arguments.
    static std::size_t encoded_size(const DocId* ids, std::size_t n, const Count* counts = nullptr);

    /// The whole stream (the lists, then read_past_end bytes), and where list i starts in it.
    const std::uint8_t* stream() const { return external_ != nullptr ? external_ : bytes_.data(); }
    std::size_t stream_size() const { return external_ != nullptr ? external_size_ : bytes_.size(); }
    std::uint64_t start_of(std::size_t i) const { return start(i); }

    /// A store that reads the stream of `size` bytes at `stream` where it lies (kept alive by
    /// `owner`), list i starting at starts[i]. The caller has checked every list: its length,
    /// directory and blocks lie within the stream, read_past_end bytes before its end.
    /// Nothing can be appended to it.
    static DocListStore borrow(const std::uint8_t* stream, std::size_t size, std::shared_ptr<const void> owner,
                               const std::vector<std::uint64_t>& starts);

    /// A store of a stream whose lists are checked lazily: list i is handed out only once
    /// check->check(i) has returned; a list whose check throws is checked (and throws)
    /// again at every read. `starts[0, lists)` are where the lists start; nothing else of a
    /// list is trusted before its check.
    static DocListStore borrow_checked(const std::uint8_t* stream, std::size_t size, std::shared_ptr<const void> owner,
                                       const std::uint64_t* starts, std::size_t lists,
                                       std::shared_ptr<const ListCheck> check);

    /// Checks list i now if it is still unchecked (throws as list(i) would).
    void ensure_checked(std::size_t i) const {
        if (check_ != nullptr && (*checked_)[i].load(std::memory_order_acquire) == 0) check_now(i);
    }
    /// Checks every list still unchecked.
    void check_all() const {
        if (check_ != nullptr)
            for (std::size_t i = 0; i < lists(); ++i) ensure_checked(i);
    }

    /// Room for `lists` more lists of `bytes` encoded bytes in all.
    void reserve(std::size_t lists, std::size_t bytes) {
        bytes_.reserve(bytes_.size() + bytes);
        low_starts_.reserve(low_starts_.size() + lists);
    }

private:
    std::vector<std::uint8_t> bytes_;  // the lists, then read_past_end bytes that decoding may read
    // A borrowed stream, read in place of bytes_.
    const std::uint8_t* external_ = nullptr;
    std::size_t external_size_ = 0;
    std::shared_ptr<const void> owner_;
    // Lazily checked lists: check_ vouches for list i once checked_[i] is 1 (set with release
    // order after the check returned, read with acquire order). Two threads that meet an
    // unchecked list may both check it: a check only reads.
    std::shared_ptr<const ListCheck> check_;
    std::shared_ptr<std::vector<std::atomic<std::uint8_t>>> checked_;
    void check_now(std::size_t i) const;
    std::uint64_t start(std::size_t i) const {
        const std::uint64_t high = high_changes_.empty()
                                       ? 0
                                       : std::upper_bound(high_changes_.begin(), high_changes_.end(), i) - high_changes_.begin();
        return high << 32 | low_starts_[i];
    }

    // List i starts at bytes_[start(i)]: the low 32 bits of that offset, and the lists at
    // which the high bits go up by one (none below 4 GiB of lists).
    std::vector<std::uint32_t> low_starts_;
    std::vector<std::size_t> high_changes_;
};

}  // namespace tallyrank
