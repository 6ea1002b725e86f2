#pragma once
// The per-document term counts (freq), held term by term: for each term, the documents
// that contain it in ascending order, and its number of occurrences in each.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/counts.hpp"
#include "core/doc_list_store.hpp"
#include "core/vocabulary.hpp"

namespace tallyrank {

class Postings {
public:
    Postings() = default;
    // The bit words may point into the object's own vector: never copied.
    Postings(const Postings&) = delete;
    Postings& operator=(const Postings&) = delete;

    /// Number of per-document count maps (the length of freq).
    Count documents() const { return documents_; }

    /// The documents holding `id`, ascending.
    DocList list(TermId id) const { return id < docs_.lists() ? docs_.list(id) : DocList(); }

    /// One bit per document (bit d % 64 of word d / 64), set for those holding `id`, for the
    /// terms that at least 1/32 of the documents hold (at most 4 bytes a posting), so that
    /// asking whether one of them holds a document reads one bit; nullptr for other terms.
    const std::uint64_t* bits(TermId id) const;

    /// The documents holding `id`, ascending, as plain 16-bit ids (list(id)'s, position for
    /// position), for postings built here of at most flat_documents documents; nullptr
    /// otherwise (loaded postings among them). A short query on a small collection spends
    /// as much decoding its lists as adding them: these cost two bytes a posting.
    const std::uint16_t* flat(TermId id) const {
        return id + std::size_t{1} < flat_starts_.size() ? flat_ids_.data() + flat_starts_[id] : nullptr;
    }
    static constexpr Count flat_documents = Count{1} << 16;

    /// The number of occurrences of `id` in each document of its list, in list order.
    std::vector<Count> counts(TermId id) const { return id < docs_.lists() ? docs_.counts(id) : std::vector<Count>(); }

    /// The lists (one per term id below their number) and their counts.
    const DocListStore& store() const { return docs_; }
    /// The terms that have bits, ascending, each with the index of its first word; and the
    /// words, (documents() + 63) / 64 per term.
    const std::vector<std::pair<TermId, std::size_t>>& bit_maps() const { return bit_maps_; }
    const std::uint64_t* bit_words() const { return bit_data_; }
    std::size_t bit_word_count() const { return bit_maps_.size() * ((documents_ + 63) / 64); }

    /// Postings read from memory owned elsewhere: `docs` (see DocListStore::borrow), and the
    /// words of `bit_terms` (ascending, each the term of one map, in order) at `words`, kept
    /// alive by `owner`. The caller has checked that the lists hold ids below `documents`,
    /// and that each map's bits are exactly its term's documents.
    static std::shared_ptr<const Postings> borrow(Count documents, DocListStore docs,
                                                  const std::vector<TermId>& bit_terms, const std::uint64_t* words,
                                                  std::shared_ptr<const void> owner);

    /// Terms with at least one document, in id order: f(id, list).
    template <class F>
    void for_each_term(F&& f) const {
        for (std::size_t id = 0; id < docs_.lists(); ++id) {
            const DocList list = docs_.list(id);
            if (!list.empty()) f(static_cast<TermId>(id), list);
        }
    }

private:
    friend class PostingsBuilder;
    DocListStore docs_;  // list i: the documents of term i, and their counts
    Count documents_ = 0;
    std::vector<std::pair<TermId, std::size_t>> bit_maps_;  // (term, its first word), by term
    std::vector<std::uint64_t> bit_words_;
    const std::uint64_t* bit_data_ = nullptr;  // bit_words_.data(), or words owned elsewhere
    // By term id, the index of its entry in bit_maps_ (~0: none; ids past the end have none).
    std::vector<std::uint32_t> bit_index_;
    // flat(): list i's ids at [flat_starts_[i], flat_starts_[i + 1]) of flat_ids_.
    std::vector<std::uint16_t> flat_ids_;
    std::vector<std::uint64_t> flat_starts_;
    void index_bit_maps();
    std::shared_ptr<const void> bit_owner_;
};

/// Builds Postings document by document, in corpus order.
class PostingsBuilder {
public:
    /// One more occurrence of `id` in the current document.
    void add(TermId id) { entry(id, 1, false); }

    /// `id` occurs `count` times in the current document (a later value replaces an earlier one).
    void set(TermId id, Count count) { entry(id, count, true); }

    /// Closes the current document.
    void end_document();

    /// The document count so far.
    Count documents() const { return document_starts_.size() - 1; }

    std::shared_ptr<const Postings> finish(TermId term_count);

private:
    void entry(TermId id, Count count, bool replace);

    // Document by document: the distinct terms of each and their counts.
    std::vector<TermId> terms_;
    CountColumn counts_;
    std::vector<std::uint64_t> document_starts_ = {0};
    // Per term: the last document it was seen in (plus one; 0 = never) and its entry there.
    struct LastSeen {
        std::uint64_t document = 0;
        std::uint64_t entry = 0;
    };
    std::vector<LastSeen> last_seen_;
};

}  // namespace tallyrank
