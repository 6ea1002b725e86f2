// The postings objects of a model (freq, the fields' counts, and those that weighting
// passes read): one stream of compressed lists each, used in place, checked list by list
// before use: every length, directory entry, block and count block lies within the
// stream, and every list's ids, decoded, rise strictly and stay below its documents.

#include <limits>

#include "core/count_blocks.hpp"
#include "core/doc_blocks.hpp"
#include "persist/index/model_sections.hpp"

namespace tallyrank::persist::index {
namespace {

std::string pool_name(std::size_t p, const char* part) { return "postings." + std::to_string(p) + "." + part; }

// Checks the list at stream[start, limit), `list_id` of its store: returns its end. `bits`,
// when not null, are the words that must hold exactly its ids.
class ListChecker {
public:
    ListChecker(const std::string& section, const std::uint8_t* stream, std::uint64_t documents)
        : section_(section), stream_(stream), documents_(documents) {}

    std::uint64_t check(std::size_t list_id, std::uint64_t start, std::uint64_t limit, const std::uint64_t* bits) {
        id_ = list_id;
        std::uint64_t at = start;
        std::uint64_t n = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (at >= limit || shift > 28) fail("its length runs past the stream or is too long");
            const std::uint8_t b = stream_[at++];
            n |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) break;
        }
        if (n > documents_) fail("holds " + std::to_string(n) + " ids, more than its " + std::to_string(documents_) + " documents");
        if (n == 0) return at;
        const std::uint8_t* list = stream_ + at;
        const std::uint64_t room = limit - at;
        const std::size_t blocks = block_count(n);
        if (8 * blocks - 4 > room) fail("its directory runs past the stream");
        std::uint64_t end = 8 * blocks - 4;  // where the next block must start, at the least
        std::uint64_t seen = 0;           // ids checked so far
        DocId previous = 0;
        DocId ids[block_ids];
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint64_t offset = block_offset(list, blocks, b);
            if (offset < end || offset >= room) fail("block " + std::to_string(b) + " starts outside its place");
            const unsigned width = list[offset];
            if (width > 32) fail("block " + std::to_string(b) + " has width " + std::to_string(width));
            const std::size_t count = std::min<std::uint64_t>(block_ids, n - b * block_ids);
            end = offset + block_bytes(count, width);
            if (end > room) fail("block " + std::to_string(b) + " runs past the stream");
            // Within the stream with read_past_end bytes to spare: decoding may read them.
            decode_block(list, blocks, b, count, ids);
            for (std::size_t i = 0; i < count; ++i, ++seen) {
                if (seen > 0 && ids[i] <= previous) fail("its ids do not rise at position " + std::to_string(seen));
                previous = ids[i];
            }
            if (block_last(list, b) != previous) fail("the directory's last id of block " + std::to_string(b) + " is wrong");
            if (bits != nullptr)
                for (std::size_t i = 0; i < count; ++i)
                    if ((bits[ids[i] / 64] >> (ids[i] % 64) & 1) == 0) fail("its bit map misses an id");
        }
        if (previous >= documents_) fail("holds id " + std::to_string(previous) + ", not below its " + std::to_string(documents_) + " documents");
        // The counts, in blocks of block_ids.
        for (std::uint64_t first = 0; first < n; first += block_ids) {
            if (end >= room) fail("its counts run past the stream");
            const unsigned width = list[end];
            if (width > 64) fail("a count block has width " + std::to_string(width));
            end += count_block_bytes(std::min<std::uint64_t>(block_ids, n - first), width);
            if (end > room) fail("its counts run past the stream");
        }
        if (bits != nullptr) {
            std::uint64_t set = 0;
            for (std::uint64_t w = 0; w < (documents_ + 63) / 64; ++w) set += static_cast<std::uint64_t>(__builtin_popcountll(bits[w]));
            if (set != n) fail("its bit map holds " + std::to_string(set) + " documents, its list " + std::to_string(n));
        }
        return at + end;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { refuse(section_, "list " + std::to_string(id_) + ": " + what); }

    const std::string& section_;
    const std::uint8_t* stream_;
    std::uint64_t documents_;
    std::size_t id_ = 0;
};

}  // namespace

void write_postings_pool(WriteContext& c) {
    std::vector<std::uint64_t> documents;
    for (std::size_t p = 0; p < c.pool.size(); ++p) {
        const Postings& postings = *c.pool[p];
        const DocListStore& store = postings.store();
        documents.push_back(postings.documents());
        std::vector<std::uint64_t> starts(store.lists());
        for (std::size_t i = 0; i < store.lists(); ++i) starts[i] = store.start_of(i);
        c.out.own(pool_name(p, "starts"), std::move(starts));
        c.out.borrow(pool_name(p, "bytes"), store.stream(), store.stream_size());
        std::vector<std::uint32_t> bit_terms;
        for (const auto& [id, first] : postings.bit_maps()) bit_terms.push_back(id);
        c.out.own(pool_name(p, "bit_terms"), std::move(bit_terms));
        c.out.borrow(pool_name(p, "bit_words"), postings.bit_words(), postings.bit_word_count());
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
        const Array<std::uint8_t> stream = c.in.array<std::uint8_t>(bytes_name);
        const Array<std::uint64_t> starts = c.in.array<std::uint64_t>(starts_name);
        const Array<std::uint32_t> bit_terms = c.in.array<std::uint32_t>(pool_name(p, "bit_terms"));
        const std::uint64_t per_map = (docs + 63) / 64;
        const Array<std::uint64_t> words = c.in.array<std::uint64_t>(pool_name(p, "bit_words"), bit_terms.size * per_map);
        if (stream.size < read_past_end) refuse(bytes_name, "shorter than its " + std::to_string(read_past_end) + " bytes of padding");
        for (std::size_t i = 0; i < bit_terms.size; ++i) {
            if (bit_terms[i] >= starts.size || (i > 0 && bit_terms[i] <= bit_terms[i - 1]))
                refuse(pool_name(p, "bit_terms"), "entry " + std::to_string(i) + " is out of order or has no list");
            if (docs % 64 != 0 && (words[(i + 1) * per_map - 1] >> (docs % 64)) != 0)
                refuse(pool_name(p, "bit_words"), "bits set past the last document");
        }
        const std::uint64_t limit = stream.size - read_past_end;
        ListChecker checker(bytes_name, stream.data, docs);
        std::uint64_t end = 0;
        std::size_t next_map = 0;
        for (std::size_t i = 0; i < starts.size; ++i) {
            if (starts[i] < end || starts[i] >= limit)
                refuse(starts_name, "list " + std::to_string(i) + " starts at " + std::to_string(starts[i]) +
                                        ", outside the stream or within the list before it");
            const std::uint64_t* bits = nullptr;
            if (next_map < bit_terms.size && bit_terms[next_map] == i) bits = words.data + per_map * next_map++;
            end = checker.check(i, starts[i], limit, bits);
        }
        DocListStore store = DocListStore::borrow(stream.data, stream.size, c.in.owner(), starts.copy());
        c.pool.push_back(Postings::borrow(docs, std::move(store), bit_terms.copy(), words.data, c.in.owner()));
    }
}

}  // namespace tallyrank::persist::index
