#include "core/vocabulary.hpp"

#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace tallyrank {
namespace {

// A key drawn once per process and folded into every hash. Without it the hash is a fixed
// bijection of an 8-byte token, so terms whose hashes share their low bits can be computed
// offline; a model file of n such terms would make every probe run through one cluster,
// n^2 / 2 probes in all (16,000 such terms take 1.0 s unkeyed, four times as long as
// 8,000; keyed, 2 ms). Terms are numbered in order of first sight, never in slot order, so
// the key changes no result.
std::uint64_t process_key() {
    static const std::uint64_t key = [] {
        try {
            std::random_device device;
            return (std::uint64_t{device()} << 32) ^ device();
        } catch (...) {  // no source of randomness: the clock still differs from run to run
            return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }();
    return key;
}

// a == b, byte by byte: most terms are short, and a call of memcmp costs more than they do.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

std::uint64_t Vocabulary::hash(std::string_view token) {
    // Eight bytes at a time, each word folded in by a multiply-xorshift round.
    const char* p = token.data();
    std::size_t left = token.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ left ^ process_key();
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        left -= 8;
    }
    // The last bytes as one word, least significant first (what memcpy gives on a
    // little-endian machine), built in a register: bytes stored one by one and read back as
    // a word would wait for the stores.
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < left; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

TermId Vocabulary::find(std::string_view token) const {
    if (slots_.empty()) return none;
    const std::uint64_t h = hash(token);
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id == none) return none;
        if (slot.tag == tag && same_text(text(slot.id), token)) return slot.id;
    }
}

TermId Vocabulary::intern(std::string_view token) {
    // Keep the load factor at or below four fifths: the tags keep long probes cheap.
    if (5 * (static_cast<std::size_t>(size()) + 1) > 4 * slots_.size()) grow();
    const std::uint64_t h = hash(token);
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id == none) break;
        if (slot.tag == tag && text(slot.id) == token) return slot.id;
    }
    if (size() == none - 1) throw std::length_error("too many distinct terms");
    if (token.size() > std::numeric_limits<std::uint32_t>::max() - bytes_.size())
        throw std::length_error("the distinct terms take more than 4 GiB");
    const TermId id = size();
    offsets_.push_back(static_cast<std::uint32_t>(bytes_.size() + token.size()));
    try {
        bytes_.insert(bytes_.end(), token.begin(), token.end());
    } catch (...) {
        offsets_.pop_back();
        throw;
    }
    slots_[i] = Slot{tag, id};
    return id;
}

void Vocabulary::grow() {
    const std::size_t capacity = slots_.empty() ? 64 : 2 * slots_.size();
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (TermId id = 0; id < size(); ++id) {
        const std::uint64_t h = hash(text(id));
        std::size_t i = h & mask;
        while (slots_[i].id != none) i = (i + 1) & mask;
        slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), id};
    }
}

bool Vocabulary::assign(std::vector<char> bytes, std::vector<std::uint32_t> offsets) {
    clear();
    bytes_ = std::move(bytes);
    offsets_ = std::move(offsets);
    std::size_t capacity = 64;
    while (5 * (static_cast<std::size_t>(size()) + 1) > 4 * capacity) capacity *= 2;
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (TermId id = 0; id < size(); ++id) {
        const std::string_view token = text(id);
        const std::uint64_t h = hash(token);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t i = h & mask;
        for (; slots_[i].id != none; i = (i + 1) & mask) {
            if (slots_[i].tag == tag && text(slots_[i].id) == token) {
                clear();
                return false;
            }
        }
        slots_[i] = Slot{tag, id};
    }
    return true;
}

void Vocabulary::clear() {
    bytes_.clear();
    offsets_.assign(1, 0);
    slots_.clear();
}

}  // namespace tallyrank
