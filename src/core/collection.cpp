/*
 * Checks that a shard's counts fit inside the collection's: document and token totals first, then
 * the document count of each term, throwing at the first mismatch and modifying neither argument.
 */
#include "core/collection.hpp"

#include <stdexcept>
#include <string>

#include "core/base.hpp"
#include "core/messages.hpp"
#include "core/postings.hpp"

namespace tallyrank {

void require_shard_of(const CountedCorpus& shard, const CollectionStatistics& collection) {
    const Count documents = shard.freq->documents();
    if (documents > collection.doc_n || shard.total > collection.total)
        throw std::invalid_argument("the shard holds " + std::to_string(documents) + " documents of " +
                                    std::to_string(shard.total) + " tokens, more than the collection's " +
                                    std::to_string(collection.doc_n) + " and " + std::to_string(collection.total));
    shard.df.for_each([&](TermId id, double n) {
        const double* in_collection = collection.df.find(id);
        // The negated >= also rejects a NaN in the collection's table, which a plain less-than
        // would let through. Equal counts pass, as when the shard holds every document with the
        // term.
        if (in_collection == nullptr || !(*in_collection >= n))
            throw std::invalid_argument("the shard holds " + quoted(std::string(shard.terms.text(id))) + " in " +
                                        std::to_string(static_cast<Count>(n)) +
                                        " documents, more than the collection's df counts");
    });
}

}  // namespace tallyrank
