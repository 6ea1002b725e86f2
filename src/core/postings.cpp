/*
 * Turns per-document term counts into per-term document lists, with bit maps for the terms found
 * in many documents. The builder collects entries in document order: entry is called for the terms
 * of the current document and end_document closes it. finish then regroups the entries by term,
 * compresses them into a DocListStore and empties the builder's columns. A Postings can instead
 * borrow its lists and bit maps from existing memory, and bits serves both kinds through
 * bit_data_.
 */
#include "core/postings.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/stop.hpp"

namespace tallyrank {

// Keeps at most one entry per term and document, which is what makes the finished lists strictly
// ascending. A repeated term changes its existing entry, either overwriting the count or adding to
// it. last_seen_ needs no clearing between documents, because a record from an earlier document no
// longer matches the current number.
void PostingsBuilder::entry(TermId id, Count count, bool replace) {
    if (id >= last_seen_.size()) last_seen_.resize(std::max<std::size_t>(2 * last_seen_.size(), id + 1));
    LastSeen& last = last_seen_[id];
    const std::uint64_t document = document_starts_.size();  // current document + 1
    if (last.document == document) {
        if (replace)
            counts_.set(last.entry, count);
        else
            counts_.add(last.entry, count);
        return;
    }
    // terms_.size() is read before the push, so it is the index of the entry added next; terms_
    // and counts_ must grow together.
    last = LastSeen{document, terms_.size()};
    terms_.push_back(id);
    counts_.push_back(count);
}

void PostingsBuilder::end_document() {
    // The highest id is therefore 2^32 - 2, which leaves 2^32 - 1 free for DocCursor::end.
    if (documents() >= std::numeric_limits<DocId>::max())
        throw std::length_error("a corpus holds at most 4294967295 documents");
    document_starts_.push_back(terms_.size());
}

const std::uint64_t* Postings::bits(TermId id) const {
    if (id < docs_.lists()) docs_.ensure_checked(id);  // a borrowed map is checked with its list
    // Terms above the highest mapped one have no slot in bit_index_, and all bits set marks a term
    // below it without a map.
    if (id >= bit_index_.size() || bit_index_[id] == ~std::uint32_t{0}) return nullptr;
    return bit_data_ + bit_maps_[bit_index_[id]].second;
}

void Postings::index_bit_maps() {
    TermId top = 0;
    for (const auto& map : bit_maps_) top = std::max(top, map.first);
    bit_index_.assign(bit_maps_.empty() ? 0 : static_cast<std::size_t>(top) + 1, ~std::uint32_t{0});
    for (std::size_t i = 0; i < bit_maps_.size(); ++i) bit_index_[bit_maps_[i].first] = static_cast<std::uint32_t>(i);
}

std::shared_ptr<const Postings> Postings::borrow(Count documents, DocListStore docs, const std::vector<TermId>& bit_terms,
                                                 const std::uint64_t* words, std::shared_ptr<const void> owner) {
    auto result = std::make_shared<Postings>();
    result->documents_ = documents;
    result->docs_ = std::move(docs);
    // Maps lie back to back in whole words: 130 documents need 3 words each, so the third map
    // starts at word 6.
    const std::size_t per_map = (documents + 63) / 64;
    result->bit_maps_.reserve(bit_terms.size());
    for (std::size_t i = 0; i < bit_terms.size(); ++i) result->bit_maps_.emplace_back(bit_terms[i], i * per_map);
    result->bit_data_ = words;
    result->bit_owner_ = std::move(owner);
    result->index_bit_maps();
    return result;
}

// Every term id passed to entry must be below term_count, since the ids index the offsets
// directly.
std::shared_ptr<const Postings> PostingsBuilder::finish(TermId term_count) {
    auto result = std::make_shared<Postings>();
    Postings& p = *result;
    p.documents_ = documents();
    // Counting sort by term: sizes, offsets, then a scatter in document order, which leaves
    // every list sorted by document. The lists are compressed once the entries by document
    // are gone, so that at most one uncompressed copy of the ids is held besides them.
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(term_count) + 1, 0);
    for (TermId id : terms_) ++offsets[id + 1];
    // After this, term t owns positions offsets[t] up to offsets[t + 1]. If document 0 holds terms
    // 1 and 0 and document 1 holds term 1, the sizes 1 and 2 give offsets 0, 1, 3 and docs becomes
    // 0, 0, 1.
    for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
    std::vector<DocId> docs(terms_.size());
    CountColumn counts;
    counts.resize(terms_.size());
    std::vector<std::uint64_t> next(offsets.begin(), offsets.end() - 1);
    for (std::size_t d = 0; d + 1 < document_starts_.size(); ++d) {
        if (d % 65536 == 65535) poll_stop();
        for (std::uint64_t e = document_starts_[d]; e < document_starts_[d + 1]; ++e) {
            const std::uint64_t at = next[terms_[e]]++;
            docs[at] = static_cast<DocId>(d);
            counts.set(at, counts_.get(e));
        }
    }
    next = {};
    terms_ = {};
    counts_.clear();
    document_starts_ = {0};
    last_seen_ = {};
    // Sized first, so that the stream is allocated once.
    const auto term_size = [&](std::size_t id) { return static_cast<std::size_t>(offsets[id + 1] - offsets[id]); };
    std::vector<Count> list_counts;
    // The buffer is reused, so the returned pointer holds good only until the next call.
    const auto counts_of = [&](std::size_t id) {
        list_counts.clear();
        for (std::uint64_t at = offsets[id]; at < offsets[id + 1]; ++at) list_counts.push_back(counts.get(at));
        return list_counts.data();
    };
    std::size_t bytes = 0;
    for (std::size_t id = 0; id < term_count; ++id) {
        if (id % 4096 == 4095) poll_stop();
        bytes += DocListStore::encoded_size(docs.data() + offsets[id], term_size(id), counts_of(id));
    }
    p.docs_.reserve(term_count, bytes);
    for (std::size_t id = 0; id < term_count; ++id) p.docs_.append(docs.data() + offsets[id], term_size(id), counts_of(id));
    if (p.documents_ <= Postings::flat_documents) {  // ids below 2^16: docs in list order, narrowed
        p.flat_ids_.assign(docs.begin(), docs.end());
        p.flat_starts_.assign(offsets.begin(), offsets.end());
    }
    const std::size_t words = (p.documents_ + 63) / 64;
    for (std::size_t id = 0; id < term_count; ++id)
        if (term_size(id) > 0 && 32 * term_size(id) >= p.documents_) p.bit_maps_.emplace_back(id, p.bit_maps_.size() * words);
    p.bit_words_.resize(p.bit_maps_.size() * words, 0);
    for (const auto& [id, first] : p.bit_maps_)
        for (std::uint64_t at = offsets[id]; at < offsets[id + 1]; ++at)
            p.bit_words_[first + docs[at] / 64] |= std::uint64_t{1} << docs[at] % 64;
    // Taken once bit_words_ has its final size, since growing the vector could move the words.
    p.bit_data_ = p.bit_words_.data();
    p.index_bit_maps();
    return result;
}

}  // namespace tallyrank
