#pragma once
// The keys of one model file: which field each key holds, as what Python type, in
// which order they are written and read.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace tallyrank::persist {

namespace py = pybind11;

template <class Model>
class FileLayout {
public:
    /// Adds `name` for `field` (a member of Model or of one of its bases); `python_type`
    /// names the expected value in error messages.
    template <class T, class Owner>
    FileLayout& key(const char* name, T Owner::*field, const char* python_type) {
        static_assert(std::is_base_of_v<Owner, Model>);
        keys_.push_back(Key{
            name,
            [field](const Model& model) { return py::cast(model.*field); },
            [field, name, python_type](py::handle value) -> std::function<void(Model&)> {
                T converted;
                try {
                    converted = value.cast<T>();
                } catch (const py::cast_error&) {
                    throw std::runtime_error(std::string("model file key \"") + name +
                                             "\" must hold " + python_type + ", not " +
                                             py::type::of(value).attr("__name__").cast<std::string>());
                }
                return [field, v = std::move(converted)](Model& model) mutable { model.*field = std::move(v); };
            }});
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
        for (const Key& k : keys_) content[k.name] = k.read(model);
        return content;
    }

    /// Converts every key first and replaces the fields only when all converted, so a
    /// missing key (KeyError naming it) or a bad value (RuntimeError naming the key and
    /// the expected type) leaves the model exactly as it was. Other keys are ignored.
    void from_dict(Model& model, const py::dict& content) const {
        std::vector<std::function<void(Model&)>> staged;
        staged.reserve(keys_.size());
        for (const Key* k : reading_order()) {
            py::str name(k->name);
            if (!content.contains(name)) throw py::key_error(k->name);
            staged.push_back(k->stage(content[name]));
        }
        for (auto& commit : staged) commit(model);
    }

private:
    struct Key {
        const char* name;
        std::function<py::object(const Model&)> read;
        std::function<std::function<void(Model&)>(py::handle)> stage;
    };

    std::vector<const Key*> reading_order() const {
        std::vector<const Key*> order;
        if (read_order_.empty()) {
            for (const Key& k : keys_) order.push_back(&k);
            return order;
        }
        for (const std::string& name : read_order_)
            for (const Key& k : keys_)
                if (name == k.name) order.push_back(&k);
        return order;
    }

    std::vector<Key> keys_;
    std::vector<std::string> read_order_;
};

}  // namespace tallyrank::persist
