#pragma once
// The values of a pickled model file written into a PickleStream one term at a time, with
// the opcodes, memo references and frames that pickling the dict of their Python values
// (values/fields.hpp) writes, so that a file far larger than the model is written in
// memory proportionate to the model. What the interpreter shares is the caller's to say:
// the str of a term or key that it caches (the empty str and some one-character ones) is
// one object wherever it appears; every other str is a new object at each appearance,
// except a term's key in one table of per-document counts, which is one object for the
// whole table.
//
// Plain C++: terms must be valid UTF-8 (the caller checks, as decoding them would).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base.hpp"
#include "persist/pickle_stream.hpp"

namespace tallyrank::persist {

class ModelFileStream {
public:
    /// shared[id]: whether the str of term `id` is one the interpreter caches.
    ModelFileStream(PickleStream& out, const Vocabulary& terms, std::vector<bool> shared);

    /// The top-level dict of `size` keys; then key(i, ...) and a value for each i, in order.
    void begin_dict(std::size_t size);
    void key(std::size_t i, std::string_view name, bool shared);
    void end_item(std::size_t i);

    void value(double x);
    void value(Count x);
    void value(std::uint32_t x);
    void value(std::string_view text);  // a str made for the file (not shared)
    void value(const std::vector<double>& list);
    void value(const std::vector<Count>& list);
    void value(const std::vector<std::vector<Count>>& lists);
    void value(const TermTable<double>& table);
    void value(const WeightTable& table);
    void value(const std::shared_ptr<const Postings>& counts);
    void value(const std::vector<TermTable<double>>& tables);
    void value(const std::vector<std::shared_ptr<const Postings>>& fields);

private:
    void text(std::string_view utf8, bool shared);
    void term(TermId id);
    template <class T, class F>
    void list(const std::vector<T>& items, F&& item);

    PickleStream& out_;
    const Vocabulary& terms_;
    std::vector<bool> shared_;
    std::unordered_map<std::string, PickleStream::Memo> shared_memo_;  // by text
    std::size_t dict_size_ = 0;
};

/// f(id) for every term of a member's value in the order its conversion to Python meets
/// them (term by term, in id order); nothing for values without terms.
template <class T, class F>
void terms_in_conversion_order(const T&, F&&) {}
template <class F>
void terms_in_conversion_order(const TermTable<double>& table, F&& f) {
    table.for_each([&](TermId id, double) { f(id); });
}
template <class F>
void terms_in_conversion_order(const WeightTable& table, F&& f) {
    table.for_each([&](TermId id, const WeightView&) { f(id); });
}
template <class F>
void terms_in_conversion_order(const std::shared_ptr<const Postings>& counts, F&& f) {
    counts->for_each_term([&](TermId id, const DocList&) { f(id); });
}
template <class F>
void terms_in_conversion_order(const std::vector<TermTable<double>>& tables, F&& f) {
    for (const auto& table : tables) terms_in_conversion_order(table, f);
}
template <class F>
void terms_in_conversion_order(const std::vector<std::shared_ptr<const Postings>>& fields, F&& f) {
    for (const auto& counts : fields) terms_in_conversion_order(counts, f);
}

}  // namespace tallyrank::persist
