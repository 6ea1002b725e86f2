// The postings objects of a model (freq, the fields' counts, and those that weighting
// passes read): one stream of compressed lists each, used in place. Opening checks what
// places the lists (their starts, the bit maps' terms); each list is checked the first time
// it is read (its checksum, then every length, directory entry, block and count block
// within its extent, its ids rising strictly below its documents, its bit map exactly its
// ids), so that opening costs O(vocabulary) and a query pays for the lists it reads.

#include <algorithm>
#include <limits>

#include "core/count_blocks.hpp"
#include "core/doc_blocks.hpp"
#include "persist/index/checksum.hpp"
#include "persist/index/model_sections.hpp"

namespace tallyrank::persist::index {
namespace {

std::string pool_name(std::size_t p, const char* part) { return "postings." + std::to_string(p) + "." + part; }

// Checks the list at stream[start, limit), `list_id` of its store: returns its end. `bits`,
// when not null, are the words that must hold exactly its ids.
class ListChecker {
public:
    ListChecker(std::string section, const std::uint8_t* stream, std::uint64_t documents)
        : section_(std::move(section)), stream_(stream), documents_(documents) {}

    std::uint64_t check(std::size_t id, std::uint64_t start, std::uint64_t limit, const std::uint64_t* bits) const {
        std::uint64_t at = start;
        std::uint64_t n = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (at >= limit || shift > 28) fail(id, "its length runs past the stream or is too long");
            const std::uint8_t b = stream_[at++];
            n |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) break;
        }
        if (n > documents_) fail(id, "holds " + std::to_string(n) + " ids, more than its " + std::to_string(documents_) + " documents");
        if (n == 0) return at;
        const std::uint8_t* list = stream_ + at;
        const std::uint64_t room = limit - at;
        const std::size_t blocks = block_count(n);
        if (8 * blocks - 4 > room) fail(id, "its directory runs past the stream");
        std::uint64_t end = 8 * blocks - 4;  // where the next block must start, at the least
        std::uint64_t seen = 0;           // ids checked so far
        DocId previous = 0;
        DocId ids[block_ids];
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint64_t offset = block_offset(list, blocks, b);
            if (offset < end || offset >= room) fail(id, "block " + std::to_string(b) + " starts outside its place");
            const unsigned width = list[offset];
            if (width > 32) fail(id, "block " + std::to_string(b) + " has width " + std::to_string(width));
            const std::size_t count = std::min<std::uint64_t>(block_ids, n - b * block_ids);
            end = offset + block_bytes(count, width);
            if (end > room) fail(id, "block " + std::to_string(b) + " runs past the stream");
            // Within the stream with read_past_end bytes to spare: decoding may read them.
            decode_block(list, blocks, b, count, ids);
            // Branch-free over the block (the compiler vectorises it); the position only when one fails.
            bool falls = seen > 0 && ids[0] <= previous;
            for (std::size_t i = 1; i < count; ++i) falls |= ids[i] <= ids[i - 1];
            if (falls)
                for (std::size_t i = 0; i < count; ++i)
                    if ((seen + i > 0) && ids[i] <= (i == 0 ? previous : ids[i - 1]))
                        fail(id, "its ids do not rise at position " + std::to_string(seen + i));
            seen += count;
            previous = ids[count - 1];
            if (block_last(list, b) != previous) fail(id, "the directory's last id of block " + std::to_string(b) + " is wrong");
            // Before the bit map is read at these ids: they index its words.
            if (previous >= documents_) fail(id, "holds id " + std::to_string(previous) + ", not below its " + std::to_string(documents_) + " documents");
            if (bits != nullptr) {
                std::uint64_t held = 1;
                for (std::size_t i = 0; i < count; ++i) held &= bits[ids[i] / 64] >> (ids[i] % 64);
                if ((held & 1) == 0) fail(id, "its bit map misses an id");
            }
        }
        // The counts, in blocks of block_ids.
        for (std::uint64_t first = 0; first < n; first += block_ids) {
            if (end >= room) fail(id, "its counts run past the stream");
            const unsigned width = list[end];
            if (width > 64) fail(id, "a count block has width " + std::to_string(width));
            end += count_block_bytes(std::min<std::uint64_t>(block_ids, n - first), width);
            if (end > room) fail(id, "its counts run past the stream");
        }
        if (bits != nullptr) {
            std::uint64_t set = 0;
            for (std::uint64_t w = 0; w < (documents_ + 63) / 64; ++w) set += static_cast<std::uint64_t>(__builtin_popcountll(bits[w]));
            if (set != n) fail(id, "its bit map holds " + std::to_string(set) + " documents, its list " + std::to_string(n));
        }
        return at + end;
    }

private:
    [[noreturn]] void fail(std::size_t id, const std::string& what) const {
        refuse(section_, "list " + std::to_string(id) + ": " + what);
    }

    std::string section_;
    const std::uint8_t* stream_;
    std::uint64_t documents_;
};


// The lazy check of one postings object's lists: list i lies at stream[starts[i],
// starts[i + 1]); its bytes must have checksum crc[i] and decode to exactly that extent,
// its bit map (if it has one) must hold exactly its ids. Reads the file's bytes in place,
// kept alive by `owner`.
class StoredLists : public ListCheck {
public:
    StoredLists(std::string origin, std::string section, const std::uint8_t* stream, const std::uint64_t* starts,
                const std::uint32_t* crc, std::uint64_t documents, Array<std::uint32_t> bit_terms,
                const std::uint64_t* words, std::shared_ptr<const void> owner)
        : origin_(std::move(origin)), section_(std::move(section)), checker_(section_, stream, documents), stream_(stream), starts_(starts), crc_(crc), bit_terms_(bit_terms), words_(words),
          per_map_((documents + 63) / 64), owner_(std::move(owner)) {}

    void check(std::size_t list) const override {
        try {
            const std::uint64_t start = starts_[list], end = starts_[list + 1];
            if (crc32(stream_ + start, end - start) != crc_[list])
                refuse(section_, "list " + std::to_string(list) + ": checksum mismatch");
            const std::uint32_t* found = std::lower_bound(bit_terms_.begin(), bit_terms_.end(), list);
            const std::uint64_t* bits = found != bit_terms_.end() && *found == list
                                            ? words_ + per_map_ * static_cast<std::size_t>(found - bit_terms_.begin())
                                            : nullptr;
            const std::uint64_t ends = checker_.check(list, start, end, bits);
            if (ends != end)
                refuse(section_, "list " + std::to_string(list) + ": ends at byte " + std::to_string(ends) +
                                     ", the next list starts at " + std::to_string(end));
        } catch (const IndexFileError& e) {
            if (origin_.empty()) throw;
            throw IndexFileError(origin_ + ": " + e.what());
        }
    }

private:
    std::string origin_;  // the file's name, or empty
    std::string section_;
    ListChecker checker_;
    const std::uint8_t* stream_;
    const std::uint64_t* starts_;
    const std::uint32_t* crc_;
    Array<std::uint32_t> bit_terms_;
    const std::uint64_t* words_;
    std::uint64_t per_map_;
    std::shared_ptr<const void> owner_;
};

}  // namespace

void write_postings_pool(WriteContext& c) {
    std::vector<std::uint64_t> documents;
    for (std::size_t p = 0; p < c.pool.size(); ++p) {
        const Postings& postings = *c.pool[p];
        const DocListStore& store = postings.store();
        // A stream read from a file is written again only once every list of it is checked:
        // the checksums written below vouch for its bytes.
        store.check_all();
        documents.push_back(postings.documents());
        const std::size_t lists = store.lists();
        std::vector<std::uint64_t> starts(lists + 1);
        for (std::size_t i = 0; i < lists; ++i) starts[i] = store.start_of(i);
        starts[lists] = store.stream_size() - read_past_end;
        std::vector<std::uint32_t> crc(lists);
        for (std::size_t i = 0; i < lists; ++i) crc[i] = crc32(store.stream() + starts[i], starts[i + 1] - starts[i]);
        c.out.own(pool_name(p, "starts"), std::move(starts));
        c.out.own(pool_name(p, "crc"), std::move(crc));
        c.out.borrow_in_parts(pool_name(p, "bytes"), store.stream(), store.stream_size());
        std::vector<std::uint32_t> bit_terms;
        for (const auto& [id, first] : postings.bit_maps()) bit_terms.push_back(id);
        c.out.own(pool_name(p, "bit_terms"), std::move(bit_terms));
        c.out.borrow_in_parts(pool_name(p, "bit_words"), postings.bit_words(), postings.bit_word_count());
    }
    c.out.own("postings.documents", std::move(documents));
}

void read_postings_pool(ReadContext& c) {
    const Array<std::uint64_t> documents = c.in.array<std::uint64_t>("postings.documents");
    for (std::size_t p = 0; p < documents.size; ++p) {
        const std::uint64_t docs = documents[p];
        if (docs > std::numeric_limits<DocId>::max())
            refuse("postings.documents", "postings " + std::to_string(p) + " hold " + std::to_string(docs) + " documents");
        const std::string bytes_name = pool_name(p, "bytes"), starts_name = pool_name(p, "starts");
        const Array<std::uint8_t> stream = c.in.array_in_parts<std::uint8_t>(bytes_name);
        const Array<std::uint64_t> starts = c.in.array<std::uint64_t>(starts_name);
        if (starts.size == 0) refuse(starts_name, "holds no end of the stream");
        const std::size_t lists = starts.size - 1;
        const Array<std::uint32_t> crc = c.in.array<std::uint32_t>(pool_name(p, "crc"), lists);
        const Array<std::uint32_t> bit_terms = c.in.array<std::uint32_t>(pool_name(p, "bit_terms"));
        const std::uint64_t per_map = (docs + 63) / 64;
        const Array<std::uint64_t> words = c.in.array_in_parts<std::uint64_t>(pool_name(p, "bit_words"));
        // bit_terms.size * per_map could overflow: compared by division.
        if (per_map == 0 ? words.size != 0 : words.size % per_map != 0 || words.size / per_map != bit_terms.size)
            refuse(pool_name(p, "bit_words"), "holds " + std::to_string(words.size) + " words, not " +
                                                  std::to_string(per_map) + " for each of " + std::to_string(bit_terms.size) + " bit maps");
        if (stream.size < read_past_end) refuse(bytes_name, "shorter than its " + std::to_string(read_past_end) + " bytes of padding");
        for (std::size_t i = 0; i < bit_terms.size; ++i) {
            if (bit_terms[i] >= lists || (i > 0 && bit_terms[i] <= bit_terms[i - 1]))
                refuse(pool_name(p, "bit_terms"), "entry " + std::to_string(i) + " is out of order or has no list");
            if (docs % 64 != 0 && (words[(i + 1) * per_map - 1] >> (docs % 64)) != 0)
                refuse(pool_name(p, "bit_words"), "bits set past the last document");
        }
        // Every list takes at least its length's byte: starts rise strictly from 0 to the
        // stream's end before its padding.
        const std::uint64_t limit = stream.size - read_past_end;
        if (starts[0] != 0) refuse(starts_name, "list 0 starts at " + std::to_string(starts[0]) + ", not at 0");
        for (std::size_t i = 1; i < starts.size; ++i)
            if (starts[i] <= starts[i - 1] || starts[i] > limit)
                refuse(starts_name, "list " + std::to_string(i) + " starts at " + std::to_string(starts[i]) +
                                        ", outside the stream or within the list before it");
        if (starts[lists] != limit)
            refuse(starts_name, "the lists end at " + std::to_string(starts[lists]) + ", the stream at " + std::to_string(limit));
        auto check = std::make_shared<StoredLists>(c.in.origin(), bytes_name, stream.data, starts.data, crc.data, docs,
                                                   bit_terms, words.data, c.in.owner());
        DocListStore store = DocListStore::borrow_checked(stream.data, stream.size, c.in.owner(), starts.data, lists, check);
        if (c.in.lists_checked_on_reading()) store.check_all();
        c.pool.push_back(Postings::borrow(docs, std::move(store), bit_terms.copy(), words.data, c.in.owner()));
    }
}

}  // namespace tallyrank::persist::index
