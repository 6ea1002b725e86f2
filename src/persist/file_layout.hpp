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

    /// A key written after every other, and only when `is_default` says the model's value is
    /// not the default: files of models at the default stay as they are without it. A file
    /// without the key loads as the default, `reset`.
    FileLayout& optional_key(Field<Model> field, std::function<bool(const Model&)> is_default,
                             std::function<void(Model&)> reset) {
        optional_.push_back({std::move(field), std::move(is_default), std::move(reset)});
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
        for (const Optional& k : optional_)
            if (!k.is_default(model)) content[k.field.name] = k.field.get(model);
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
            staged.push_back(converted(*k, model, content[name]));
        }
        for (const Optional& k : optional_) {
            py::str name(k.field.name);
            staged.push_back(content.contains(name) ? converted(k.field, model, content[name]) : k.reset);
        }
        for (auto& commit : staged) commit(model);
    }

private:
    struct Optional {
        Field<Model> field;
        std::function<bool(const Model&)> is_default;
        std::function<void(Model&)> reset;
    };

    /// RuntimeError naming the key and the expected value when `value` cannot be converted.
    static std::function<void(Model&)> converted(const Field<Model>& k, Model& model, py::handle value) {
        try {
            return k.convert(model, value);
        } catch (const py::type_error& e) {
            throw std::runtime_error(std::string("bad value under model file key \"") + k.name + "\": " + e.what());
        } catch (const py::value_error& e) {
            throw std::runtime_error(std::string("bad value under model file key \"") + k.name + "\": " + e.what());
        }
    }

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
    std::vector<Optional> optional_;
    std::vector<std::string> read_order_;
};

}  // namespace tallyrank::persist
