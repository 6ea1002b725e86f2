/*
 * Walks a model's values and issues the pickle calls for them in order: a container gives its size
 * and position around each item, and the item is written by a nested call. A str takes one of
 * three routes: cached ones are looked up in a memo map kept for the whole stream, terms in
 * per-document counts in a memo local to that table, and the rest are written afresh. Callers use
 * begin_dict, then key, one value and end_item for each i. Postings are first regrouped by
 * document, which takes memory in proportion to their entries.
 */
#include "persist/model_file_stream.hpp"

#include "core/stop.hpp"

namespace tallyrank::persist {

ModelFileStream::ModelFileStream(PickleStream& out, const Vocabulary& terms, std::vector<bool> shared)
    : out_(out), terms_(terms), shared_(std::move(shared)) {}

// The size is kept because key and end_item must pass it on with each position. There is room for
// one such dict at a time; nested dicts keep their own size.
void ModelFileStream::begin_dict(std::size_t size) {
    dict_size_ = size;
    out_.begin_object();
    out_.empty_dict();
}

void ModelFileStream::key(std::size_t i, std::string_view name, bool shared) {
    out_.item_before(i, dict_size_);
    text(name, shared);
}

void ModelFileStream::end_item(std::size_t i) { out_.dict_item_after(i, dict_size_); }

// Strs are matched by their text, so a shared key and a shared term that read the same become one
// object in the file.
void ModelFileStream::text(std::string_view utf8, bool shared) {
    out_.begin_object();
    if (!shared) {
        out_.str_value(utf8);
        return;
    }
    // The map entry is made with a placeholder and filled in once str_value has returned the memo;
    // later calls with the same text only refer back to it.
    const auto [found, is_new] = shared_memo_.try_emplace(std::string(utf8), PickleStream::unmemoized);
    if (is_new)
        found->second = out_.str_value(utf8);
    else
        out_.memo_get(found->second);
}

void ModelFileStream::term(TermId id) { text(terms_.text(id), shared_[id]); }

void ModelFileStream::value(double x) {
    out_.begin_object();
    out_.float_value(x);
}

void ModelFileStream::value(Count x) {
    out_.begin_object();
    out_.int_value(x);
}

// The cast selects the Count overload; without it the call would resolve to this function again
// and recurse forever.
void ModelFileStream::value(std::uint32_t x) { value(static_cast<Count>(x)); }

void ModelFileStream::value(std::string_view text) {
    out_.begin_object();
    out_.str_value(text);
}

// Serves flat and nested lists alike, since `item` may itself write a list. An empty vector gives
// just the empty list.
template <class T, class F>
void ModelFileStream::list(const std::vector<T>& items, F&& item) {
    out_.begin_object();
    out_.empty_list();
    for (std::size_t i = 0; i < items.size(); ++i) {
        out_.item_before(i, items.size());
        item(items[i]);
        out_.list_item_after(i, items.size());
    }
}

void ModelFileStream::value(const std::vector<double>& values) {
    list(values, [&](double x) { value(x); });
}

void ModelFileStream::value(const std::vector<Count>& values) {
    list(values, [&](Count x) { value(x); });
}

void ModelFileStream::value(const std::vector<std::vector<Count>>& lists) {
    list(lists, [&](const std::vector<Count>& values) { value(values); });
}

void ModelFileStream::value(const TermTable<double>& table) {
    out_.begin_object();
    out_.empty_dict();
    // Counts entries, not term ids, which may have gaps: the stream needs the position among
    // `size` items.
    std::size_t i = 0;
    const std::size_t size = table.size();
    table.for_each([&](TermId id, double x) {
        out_.item_before(i, size);
        term(id);
        value(x);
        out_.dict_item_after(i++, size);
    });
}

void ModelFileStream::value(const WeightTable& table) {
    out_.begin_object();
    out_.empty_dict();
    std::size_t i = 0;
    const std::size_t size = table.size();
    table.for_each([&](TermId id, const WeightView& weights) {
        out_.item_before(i, size);
        term(id);
        value(weights.materialise());  // one term's weights at a time
        out_.dict_item_after(i++, size);
        // One term can mean a whole vector of weights, so a stop request is looked for after each.
        poll_stop();
    });
}

namespace {

// The counts document by document (the postings hold them term by term): for document d,
// entries[starts[d], starts[d + 1]), ascending by term, as each document's dict lists them.
struct DocumentCounts {
    std::vector<std::size_t> starts;
    std::vector<std::pair<TermId, Count>> entries;
};

// A counting sort in two walks over the postings. If term 0 is in documents 0 and 2 and term 1 in
// document 2, the tallies are {0, 1, 0, 2} and their running sums {0, 1, 1, 3}: document 1 is
// empty and document 2 has entries 1 and 2.
DocumentCounts by_document(const Postings& postings) {
    DocumentCounts result;
    const std::size_t documents = postings.documents();
    result.starts.assign(documents + 1, 0);
    // Every listed document is below documents(), as the postings are built and checked.
    postings.for_each_term([&](TermId, const DocList& list) {
        list.for_each([&](std::size_t, DocId d) {
            if (d < documents) ++result.starts[d + 1];
        });
    });
    for (std::size_t d = 0; d < documents; ++d) result.starts[d + 1] += result.starts[d];
    result.entries.resize(result.starts[documents]);
    // The next free place in each document's run. The last start is the total, not a document, and
    // is dropped; it exists even with no documents. Terms come in id order, which leaves each run
    // ascending.
    std::vector<std::size_t> next(result.starts.begin(), result.starts.end() - 1);
    postings.for_each_term([&](TermId id, const DocList& list) {
        const std::vector<Count> counts = postings.counts(id);
        list.for_each([&](std::size_t position, DocId d) {
            if (d < documents) result.entries[next[d]++] = {id, counts[position]};
        });
    });
    return result;
}

}  // namespace

void ModelFileStream::value(const std::shared_ptr<const Postings>& counts) {
    const DocumentCounts documents = by_document(*counts);
    // One str per term for the whole table: written where it first appears, referred to after.
    std::vector<PickleStream::Memo> memo(terms_.size(), PickleStream::unmemoized);
    const std::size_t size = counts->documents();
    out_.begin_object();
    out_.empty_list();
    for (std::size_t d = 0; d < size; ++d) {
        out_.item_before(d, size);
        const std::size_t first = documents.starts[d], entries = documents.starts[d + 1] - first;
        out_.begin_object();
        out_.empty_dict();
        for (std::size_t i = 0; i < entries; ++i) {
            const auto [id, count] = documents.entries[first + i];
            out_.item_before(i, entries);
            // Cached strs must be tested first: they are shared beyond this table, and the local
            // memo would write a second object for them.
            if (shared_[id]) {
                term(id);
            } else if (memo[id] == PickleStream::unmemoized) {
                out_.begin_object();
                memo[id] = out_.str_value(terms_.text(id));
            } else {
                out_.begin_object();
                out_.memo_get(memo[id]);
            }
            value(count);
            out_.dict_item_after(i, entries);
        }
        out_.list_item_after(d, size);
        // Documents are mostly short work, so a stop is looked for once in 1024 of them, starting
        // with the first.
        if (d % 1024 == 0) poll_stop();
    }
}

void ModelFileStream::value(const std::vector<TermTable<double>>& tables) {
    list(tables, [&](const TermTable<double>& table) { value(table); });
}

// Each field goes through the postings overload with a fresh memo, so fields have no term strs in
// common except the cached ones.
void ModelFileStream::value(const std::vector<std::shared_ptr<const Postings>>& fields) {
    list(fields, [&](const std::shared_ptr<const Postings>& counts) { value(counts); });
}

}  // namespace tallyrank::persist
