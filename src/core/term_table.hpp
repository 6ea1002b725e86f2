#pragma once
// A map from term id to a value, held as an array: lookups are an index, iteration is in
// term id order (the order in which the object first saw each term).

#include <cstdint>
#include <vector>

#include "core/vocabulary.hpp"

namespace tallyrank {

template <class T>
class TermTable {
public:
    bool contains(TermId id) const { return id < present_.size() && present_[id]; }

    /// The value of `id`, or nullptr.
    const T* find(TermId id) const { return contains(id) ? &values_[id] : nullptr; }

    /// The value of `id`, entered as T{} first if absent.
    T& operator[](TermId id) {
        if (id >= present_.size()) {
            present_.resize(static_cast<std::size_t>(id) + 1, 0);
            values_.resize(static_cast<std::size_t>(id) + 1);
        }
        if (!present_[id]) {
            present_[id] = 1;
            ++count_;
        }
        return values_[id];
    }

    /// Room for the ids below `ids` without growing (a table filled id by id otherwise
    /// leaves every smaller array it outgrew as a hole in the heap).
    void reserve(std::size_t ids) {
        values_.reserve(ids);
        present_.reserve(ids);
    }

    /// The values by id, and one byte per id saying (1) whether the id is a key.
    const std::vector<T>& values() const { return values_; }
    const std::vector<std::uint8_t>& present() const { return present_; }

    /// The table of these arrays (of one length; every byte of `present` 0 or 1).
    static TermTable from_parts(std::vector<T> values, std::vector<std::uint8_t> present) {
        TermTable table;
        for (std::uint8_t p : present) table.count_ += p;
        table.values_ = std::move(values);
        table.present_ = std::move(present);
        return table;
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    void clear() {
        values_.clear();
        present_.clear();
        count_ = 0;
    }

    /// Calls f(id, value) for every entry, in term id order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) f(static_cast<TermId>(id), values_[id]);
    }

    template <class F>
    void for_each(F&& f) {
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) f(static_cast<TermId>(id), values_[id]);
    }

private:
    std::vector<T> values_;
    std::vector<std::uint8_t> present_;
    std::size_t count_ = 0;
};

}  // namespace tallyrank
