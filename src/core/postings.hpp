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
    /// Number of per-document count maps (the length of freq).
    Count documents() const { return documents_; }

    /// The documents holding `id`, ascending.
    DocList list(TermId id) const { return id < docs_.lists() ? docs_.list(id) : DocList(); }

    /// One bit per document (bit d % 64 of word d / 64), set for those holding `id`, for the
    /// terms that at least 1/32 of the documents hold (at most 4 bytes a posting), so that
    /// asking whether one of them holds a document reads one bit; nullptr for other terms.
    const std::uint64_t* bits(TermId id) const;

    /// The number of occurrences of `id` in each document of its list, in list order.
    std::vector<Count> counts(TermId id) const { return id < docs_.lists() ? docs_.counts(id) : std::vector<Count>(); }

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
