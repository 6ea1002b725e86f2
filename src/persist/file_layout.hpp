#pragma once
// Reading one pickled model file: the keys its model's contents name (models/contents.hpp),
// converted in reading order into the fields they hold.

#include <pybind11/pybind11.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/contents.hpp"
#include "values/fields.hpp"

namespace tallyrank::persist {

namespace py = pybind11;
using values::Field;

template <class Model>
class FileLayout {
public:
    FileLayout() {
        std::vector<Field<Model>> members;
        const auto add = [&](const char* name, auto member, Shown) {
            members.push_back(values::member_field<Model>(name, member));
        };
        base_contents(add);
        Contents<Model>::visit(add);
        const ModelFileKeys keys = Contents<Model>::model_file();
        const auto find = [&](std::string_view name) {
            for (const Field<Model>& field : members)
                if (name == field.name) return field;
            throw std::logic_error("a model file key that names no member: " + std::string(name));
        };
        for (std::string_view name : keys.read.empty() ? keys.written : keys.read) read_order_.push_back(find(name));
    }

    /// Converts every key first and replaces the fields only when all converted, so a
    /// missing key (KeyError naming it) or a bad value (RuntimeError naming the key and
    /// the expected value) leaves the model's fields as they were. Other keys are ignored.
    /// The term-frequency choice follows the keys, written only when it is not presence (so
    /// that files of presence models are byte for byte what they are without it): a file
    /// without it loads as presence. So does the IDF form of a model that takes one, written
    /// only when it is not smoothed (after the choice, when both are): a file without it loads
    /// as smoothed.
    void from_dict(Model& model, const py::dict& content) const {
        std::vector<std::function<void(Model&)>> staged;
        staged.reserve(read_order_.size() + 2);
        for (const Field<Model>& k : read_order_) {
            py::str name(k.name);
            if (!content.contains(name)) throw py::key_error(k.name);
            staged.push_back(converted(k, model, content[name]));
        }
        const Field<Model> choice = values::term_frequency_field<Model>();
        py::str name(choice.name);
        staged.push_back(content.contains(name) ? converted(choice, model, content[name])
                                                : [](Model& m) { m.term_frequency = TermFrequency::presence; });
        if constexpr (takes_idf_form<Model>) {
            const Field<Model> form = values::idf_form_field<Model>();
            py::str key(form.name);
            staged.push_back(content.contains(key) ? converted(form, model, content[key])
                                                   : [](Model& m) { m.idf_form = IdfForm::smoothed; });
        }
        for (auto& commit : staged) commit(model);
    }

private:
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

    std::vector<Field<Model>> read_order_;
};

}  // namespace tallyrank::persist
