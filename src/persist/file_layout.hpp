#pragma once
// The keys of one model file: which field each key holds, in which order they are written
// and read.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

#include "module/fields.hpp"

namespace tallyrank::persist {

namespace py = pybind11;
using module::Field;

template <class Model>
class FileLayout {
public:
    FileLayout& key(Field<Model> field) {
        keys_.push_back(std::move(field));
        return *this;
    }

    /// Reads keys in this order instead of the order they are written in.
    FileLayout& read_order(std::vector<std::string> names) {
        read_order_ = std::move(names);
        return *this;
    }

    /// A new dict with one fresh Python copy per field, keys in writing order.
    py::dict to_dict(const Model& model) const {
        py::dict content;
        for (const Field<Model>& k : keys_) content[k.name] = k.get(model);
        return content;
    }

    /// Converts every key first and replaces the fields only when all converted, so a
    /// missing key (KeyError naming it) or a bad value (RuntimeError naming the key and
    /// the expected value) leaves the model's fields as they were. Other keys are ignored.
    void from_dict(Model& model, const py::dict& content) const {
        std::vector<std::function<void(Model&)>> staged;
        staged.reserve(keys_.size());
        for (const Field<Model>* k : reading_order()) {
            py::str name(k->name);
            if (!content.contains(name)) throw py::key_error(k->name);
            try {
                staged.push_back(k->convert(model, content[name]));
            } catch (const py::type_error& e) {
                throw std::runtime_error(std::string("bad value under model file key \"") + k->name +
                                         "\": " + e.what());
            }
        }
        for (auto& commit : staged) commit(model);
    }

private:
    std::vector<const Field<Model>*> reading_order() const {
        std::vector<const Field<Model>*> order;
        if (read_order_.empty()) {
            for (const Field<Model>& k : keys_) order.push_back(&k);
            return order;
        }
        for (const std::string& name : read_order_)
            for (const Field<Model>& k : keys_)
                if (name == k.name) order.push_back(&k);
        return order;
    }

    std::vector<Field<Model>> keys_;
    std::vector<std::string> read_order_;
};

}  // namespace tallyrank::persist
