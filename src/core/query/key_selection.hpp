#pragma once
// Selecting and sorting unsigned integer keys, least first, for ranking: a score's ordered
// bits in the high word and its document below. Passes over all keys do not branch on a
// comparison (whose outcome, on keys in no useful order, the processor guesses wrong about
// half the time): each key is written to both sides and the side that keeps it advances.
//
// Neither pass puts two keys out of order that were in order: keys offered in ascending
// document order, equal scores among them, stay so, and the final sort finds them sorted.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallyrank {

namespace key_selection_detail {

constexpr std::size_t short_range = 24;  // sorted by insertion, stably

template <class Key>
void insertion_sort(Key* first, Key* last) {
    for (Key* i = first; i < last; ++i) {
        const Key key = *i;
        Key* j = i;
        for (; j > first && key < j[-1]; --j) *j = j[-1];
        *j = key;
    }
}

// A key of [first, last) whose rank there is about `rank`, read from a small sorted sample.
template <class Key>
Key pivot_near(const Key* first, const Key* last, std::size_t rank) {
    constexpr std::size_t samples = 15;
    const std::size_t size = static_cast<std::size_t>(last - first);
    std::array<Key, samples> sample;
    for (std::size_t s = 0; s < samples; ++s) sample[s] = first[(2 * s + 1) * size / (2 * samples)];
    insertion_sort(sample.data(), sample.data() + samples);
    return sample[std::min(samples - 1, rank * samples / size)];
}

}  // namespace key_selection_detail

/// Reorders keys[0, size) so that its first n are its n least (n <= size); two keys in
/// ascending order stay so. Quickselect with a pivot from a sample, near rank n: expected
/// time linear in size. `scratch` grows to `size` keys.
template <class Key>
void select_least(Key* keys, std::size_t size, std::size_t n, std::vector<Key>& scratch) {
    using namespace key_selection_detail;
    scratch.resize(std::max(scratch.size(), size));
    // [0, lo) holds keys at most those of [lo, hi), and [hi, size) keys at least; lo <= n <= hi.
    std::size_t lo = 0, hi = size;
    while (lo < n && n < hi && hi - lo > short_range) {
        const Key pivot = pivot_near(keys + lo, keys + hi, n - lo);
        // One pass: lesser keys move down in place, greater ones to scratch, both in order.
        std::size_t less = lo, more = 0;
        for (std::size_t i = lo; i < hi; ++i) {
            const Key key = keys[i];
            keys[less] = key;
            scratch[more] = key;
            less += key < pivot;
            more += pivot < key;
        }
        const std::size_t equal_end = hi - more;
        std::fill(keys + less, keys + equal_end, pivot);
        std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(more), keys + equal_end);
        if (n <= less)
            hi = less;
        else if (n <= equal_end)
            return;
        else
            lo = equal_end;
    }
    if (lo < n && n < hi) insertion_sort(keys + lo, keys + hi);
}

/// The n-th least key of keys[0, size) (1 <= n <= size), the n least left first.
template <class Key>
Key nth_least(Key* keys, std::size_t size, std::size_t n, std::vector<Key>& scratch) {
    select_least(keys, size, n, scratch);
    return *std::max_element(keys, keys + n);
}

/// Sorts keys[0, size) in ascending order. `high` gives a key's high word, which orders keys
/// as they order. One stable counting pass spreads the keys over about size / 2 buckets of
/// equal width between the least and the greatest high word (a bucket is a range of
/// values, so buckets in order hold keys in order); a bucket of a few keys is then sorted by
/// insertion, a larger one likewise in turn. Ranked scores' ordered bits spread about
/// evenly over such a range (their image is near the logarithm of the score), so most
/// buckets hold one to three keys: about four passes over the keys in all (buckets by the
/// top byte in which the high words differ would need three levels of passes, as most
/// scores share their exponent's top bits). Keys of one high word are checked in one pass when
/// they come in ascending order, as select_least leaves keys that were offered so;
/// otherwise they are sorted.
template <class Key, class High>
void sort_keys(Key* keys, std::size_t size, std::vector<Key>& scratch, High high) {
    using namespace key_selection_detail;
    std::uint64_t least = 0, greatest = 0;
    for (;;) {
        if (size <= short_range) {
            insertion_sort(keys, keys + size);
            return;
        }
        least = greatest = high(keys[0]);
        std::size_t at_greatest = 1;  // keys of the greatest high word
        for (std::size_t i = 1; i < size; ++i) {
            const std::uint64_t h = high(keys[i]);
            least = h < least ? h : least;
            at_greatest = h > greatest ? 1 : at_greatest + (h == greatest);
            greatest = h > greatest ? h : greatest;
        }
        if (least == greatest) {  // one high word: in order unless the caller gave them otherwise
            if (!std::is_sorted(keys, keys + size)) std::sort(keys, keys + size);
            return;
        }
        if (at_greatest < size / 4 || at_greatest <= short_range) break;
        // Many keys of the greatest high word (every document that no term lists scores
        // 0.0, the least score of a query of non-negative weights): they go last, in their
        // order, and the rest are sorted on their own, so that the buckets spread over
        // their range, which the one word far from them would stretch.
        scratch.resize(std::max(scratch.size(), at_greatest + 1));  // each key is written, the top ones kept
        std::size_t rest = 0, top = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const Key key = keys[i];
            keys[rest] = key;
            scratch[top] = key;
            const bool is_top = high(key) == greatest;
            rest += !is_top;
            top += is_top;
        }
        std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(top), keys + rest);
        if (!std::is_sorted(keys + rest, keys + size)) std::sort(keys + rest, keys + size);
        size = rest;
    }
    // Each level of buckets narrows the range at least 2^6 times: at most 11 levels, each
    // with 16 KiB of counts on the stack.
    constexpr unsigned most_bucket_bits = 11;
    unsigned bucket_bits = 6;  // at least 64 buckets, at most 2,048
    while (bucket_bits < most_bucket_bits && (std::size_t{1} << (bucket_bits + 1)) <= size) ++bucket_bits;
    const std::uint64_t range = greatest - least;
    const unsigned range_bits = 64u - static_cast<unsigned>(__builtin_clzll(range));
    const unsigned shift = range_bits > bucket_bits ? range_bits - bucket_bits : 0;
    const std::size_t buckets = static_cast<std::size_t>(range >> shift) + 1;  // at most 2^bucket_bits
    const auto bucket = [&](const Key& key) { return static_cast<std::size_t>((high(key) - least) >> shift); };
    std::array<std::uint32_t, (std::size_t{1} << most_bucket_bits) + 1> start;
    std::fill(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(buckets + 1), 0u);
    for (std::size_t i = 0; i < size; ++i) ++start[bucket(keys[i]) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) start[b] += start[b - 1];
    scratch.resize(std::max(scratch.size(), size));
    Key* const out = scratch.data();
    {
        std::array<std::uint32_t, std::size_t{1} << most_bucket_bits> next;
        std::copy(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(buckets), next.begin());
        for (std::size_t i = 0; i < size; ++i) out[next[bucket(keys[i])]++] = keys[i];
    }
    std::copy(out, out + size, keys);
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t first = start[b], count = start[b + 1] - first;
        if (count <= short_range)
            insertion_sort(keys + first, keys + first + count);
        else
            sort_keys(keys + first, count, scratch, high);  // narrower: its range is a bucket's
    }
}

/// Puts the n least keys of keys[0, size) in keys[0, n) in ascending order (n <= size) and
/// returns true, when their high words take at most `few_values` distinct values and keys of
/// one high word come in ascending order (as select_least leaves keys that were offered so);
/// otherwise returns false with keys unchanged. Ranked scores tie often (short documents
/// match in few ways), and then one counting pass by value both selects and sorts: each
/// value's keys go, in their order, to where the values' counts place them, up to n in all.
/// `scratch` grows to n + 1 keys, `slot_of` to `size` bytes.
template <class Key, class High>
bool least_sorted_by_few_values(Key* keys, std::size_t size, std::size_t n, std::vector<Key>& scratch,
                                std::vector<std::uint8_t>& slot_of, High high) {
    constexpr std::size_t slots = 256, few_values = slots / 2;  // a table at most half full
    std::array<std::uint64_t, slots> value;
    std::array<std::size_t, slots> count{};  // 0: an empty slot
    std::array<Key, slots> last;             // the latest key of the value
    slot_of.resize(std::max(slot_of.size(), size));
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t h = high(keys[i]);
        std::size_t s = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15u) >> 56);
        while (count[s] != 0 && value[s] != h) s = (s + 1) % slots;
        if (count[s] == 0) {
            if (++distinct > few_values) return false;
            value[s] = h;
        } else if (keys[i] < last[s]) {
            return false;
        }
        ++count[s];
        last[s] = keys[i];
        slot_of[i] = static_cast<std::uint8_t>(s);
    }
    std::array<std::uint8_t, few_values> by_value;
    std::size_t used = 0;
    for (std::size_t s = 0; s < slots; ++s)
        if (count[s] != 0) by_value[used++] = static_cast<std::uint8_t>(s);
    std::sort(by_value.begin(), by_value.begin() + static_cast<std::ptrdiff_t>(used),
              [&](std::uint8_t a, std::uint8_t b) { return value[a] < value[b]; });
    // Value s fills places [next[s], end[s]): its first keys, as many as fit below n.
    std::array<std::size_t, slots> next, end;
    std::size_t placed = 0;
    for (std::size_t v = 0; v < used; ++v) {
        const std::size_t s = by_value[v];
        next[s] = placed;
        end[s] = placed + std::min(count[s], n - std::min(n, placed));
        placed += count[s];
    }
    scratch.resize(std::max(scratch.size(), n + 1));  // place n takes the keys left out
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t s = slot_of[i], p = next[s];
        const bool kept = p < end[s];
        scratch[kept ? p : n] = keys[i];
        next[s] = p + kept;
    }
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), keys);
    return true;
}

}  // namespace tallyrank
