/*
 * Packs each list as a length prefix, its compressed ids and optional counts into one byte stream,
 * and keeps the list starts in a separate index. append writes to the owned stream, while the
 * borrow functions point the store at existing memory; list and counts read either one through
 * stream() and start(). Each read passes ensure_checked first, so a lazily checked list is decoded
 * here only after its check has returned.
 */
#include "core/doc_list_store.hpp"

#include <stdexcept>

#include "core/count_blocks.hpp"

namespace tallyrank {

namespace {

// Must agree with the prefix loop in append: lengths 0 to 127 take one byte, 128 takes two and
// 16384 takes three.
std::size_t length_bytes(std::size_t n) {
    std::size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
}

}  // namespace

std::size_t DocListStore::encoded_size(const DocId* ids, std::size_t n, const Count* counts) {
    return length_bytes(n) + tallyrank::encoded_size(ids, n) + (counts != nullptr ? encoded_counts_size(counts, n) : 0);
}

void DocListStore::append(const DocId* ids, std::size_t n, const Count* counts) {
    // The new list starts where the old padding began; fresh padding follows it once it is
    // complete.
    const std::size_t start = bytes_.size() - read_past_end;
    bytes_.resize(start);
    try {
        for (std::size_t left = n; ; left >>= 7) {
            bytes_.push_back(static_cast<std::uint8_t>((left & 0x7F) | (left >= 0x80 ? 0x80 : 0)));
            if (left < 0x80) break;
        }
        encode_list(ids, n, bytes_);
        if (counts != nullptr) encode_counts(counts, n, bytes_);
        bytes_.resize(bytes_.size() + read_past_end, 0);
        const std::uint64_t rises = (start >> 32) - high_changes_.size();  // high bits gained since the last list
        // Reserving here leaves the push_back below as the last step that can throw, so a failure
        // cannot leave low_starts_ and high_changes_ out of step.
        high_changes_.reserve(high_changes_.size() + rises);
        low_starts_.push_back(static_cast<std::uint32_t>(start));
        high_changes_.insert(high_changes_.end(), rises, lists() - 1);  // within the room reserved: cannot fail
    } catch (...) {  // as it was: the stream was this long before, so this cannot fail
        bytes_.resize(start);
        bytes_.resize(start + read_past_end, 0);
        throw;
    }
}

DocListStore DocListStore::borrow(const std::uint8_t* stream, std::size_t size, std::shared_ptr<const void> owner,
                                  const std::vector<std::uint64_t>& starts) {
    DocListStore store;
    store.bytes_ = {};
    store.external_ = stream;
    store.external_size_ = size;
    store.owner_ = std::move(owner);
    store.low_starts_.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        store.low_starts_.push_back(static_cast<std::uint32_t>(starts[i]));
        const std::uint64_t high = starts[i] >> 32;
        // The size of high_changes_ equals the high half of the previous start, and it can only
        // grow, so a smaller high half has no representation.
        if (high < store.high_changes_.size())
            throw std::invalid_argument("list starts go down by 4 GiB or more");
        store.high_changes_.insert(store.high_changes_.end(), high - store.high_changes_.size(), i);
    }
    return store;
}

DocListStore DocListStore::borrow_checked(const std::uint8_t* stream, std::size_t size, std::shared_ptr<const void> owner,
                                          const std::uint64_t* starts, std::size_t lists,
                                          std::shared_ptr<const ListCheck> check) {
    DocListStore store = borrow(stream, size, std::move(owner), std::vector<std::uint64_t>(starts, starts + lists));
    store.check_ = std::move(check);
    // The flags sit behind a shared_ptr, so copies of the store share them and a list checked
    // through one copy counts as checked in the others.
    store.checked_ = std::make_shared<std::vector<std::atomic<std::uint8_t>>>(lists);  // value-initialised: 0
    return store;
}

void DocListStore::check_now(std::size_t i) const {
    check_->check(i);
    (*checked_)[i].store(1, std::memory_order_release);
}

DocList DocListStore::list(std::size_t i) const {
    ensure_checked(i);
    const std::uint8_t* p = stream() + start(i);
    std::size_t n = 0;
    // The low 7 bits come first: length 300 is stored as 0xAC 0x02 and read back as 44 + (2 << 7).
    for (unsigned shift = 0;; shift += 7) {
        n |= static_cast<std::size_t>(*p & 0x7F) << shift;
        if ((*p++ & 0x80) == 0) break;
    }
    return {p, n};
}

std::vector<Count> DocListStore::counts(std::size_t i) const {
    const DocList ids = list(i);
    // The counts begin right after the encoded ids. Nothing in the stream records whether a list
    // has counts, so the caller must know that it was stored with them.
    return decode_counts(ids.data() + list_bytes(ids.data(), ids.size()), ids.size());
}

}  // namespace tallyrank
