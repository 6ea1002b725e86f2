#pragma once
// Rows that every model class binds the same way. Self must be an instance of the row's
// class (or of one derived from it), so its state is a Model.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <utility>

#include "models/contents.hpp"
#include "module/conversions.hpp"
#include "module/idf_form_field.hpp"
#include "module/interrupts.hpp"
#include "module/model_object.hpp"
#include "module/term_frequency_field.hpp"
#include "persist/model_files.hpp"

namespace tallyrank::module {

namespace py = pybind11;

/// set_model(corpus, params..., *, term_frequency=None) and, for the models that take Base's
/// IDF, idf_form=None: the corpus is counted over a fresh vocabulary, since a model is built
/// from scratch; the build runs without the interpreter lock. Each choice, when given, is kept
/// for this and later builds; both are checked before anything is counted.
template <class Model, class... Params>
auto set_model_row() {
    const auto build = [](Object<Model>& self, py::handle corpus, const Params&... params, TermFrequency choice,
                          IdfForm form) {
        CountedCorpus counted = count_corpus(corpus, Vocabulary{});
        self.replace("set_model", [&] {
            auto model = std::make_shared<Model>();
            model->term_frequency = choice;
            model->idf_form = form;
            model->set_model(std::move(counted), params...);
            return model;
        });
    };
    if constexpr (takes_idf_form<Model>) {
        return [build](Object<Model>& self, py::handle corpus, Params... params, py::handle term_frequency,
                       py::handle idf_form) {
            const TermFrequency choice = chosen_term_frequency(*self.state(), term_frequency);
            const IdfForm form = chosen_idf_form(*self.state(), idf_form);
            build(self, corpus, params..., choice, form);
        };
    } else {
        return [build](Object<Model>& self, py::handle corpus, Params... params, py::handle term_frequency) {
            build(self, corpus, params..., chosen_term_frequency(*self.state(), term_frequency), IdfForm::smoothed);
        };
    }
}

/// Rows take objects of their own class (Self: Object<Model>, or ModelObject for Base's).
///
/// A method that changes the model from its arguments alone (set_tf, set_idf), run on a
/// copy of the state without the interpreter lock and then published.
template <class Self, class Model, class... Args>
auto change_row(const char* what, void (Model::*method)(Args...)) {
    return [what, method](Self& self, Args... args) {
        self.change(what, [&](Base& m) { (static_cast<Model&>(m).*method)(args...); });
    };
}

/// save_model and load_model: the file is that of the object's own class. A save writes the
/// state the object holds when it starts, without the interpreter lock and stopped by a
/// pending signal; a load reads into a copy of the state, published when complete.
template <class Self>
auto save_model_row() {
    return [](const Self& self, const py::object& filepath) {
        persist::save_model(*self.state(), filepath, [](const std::function<void()>& work) {
            NativeWork native;
            work();
        });
    };
}

template <class Self>
auto load_model_row() {
    return [](Self& self, const py::object& filepath) {
        converting_change("load_model", [&] {
            const ModelObject::Snapshot started = self.snapshot();
            std::shared_ptr<Base> loaded = self.copy(*started.state);
            persist::load_model(*loaded, filepath);
            return self.replace_from("load_model", started, std::move(loaded));
        });
    };
}

}  // namespace tallyrank::module
