// The functions that build one shard of a larger collection against the collection's
// statistics, in the private submodule _shards: each takes the model it builds as its first
// argument (a model of another class raises TypeError), and the classes keep their rows.
// The core's std::invalid_argument reaches Python as ValueError.

#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base.hpp"
#include "core/collection.hpp"
#include "models/bm25f.hpp"
#include "models/bm25t.hpp"
#include "models/tfidf.hpp"
#include "module/conversions.hpp"
#include "module/interrupts.hpp"
#include "module/model_object.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {
namespace {

// The entries of a dict of str to float whose terms `terms` knows; others are left out,
// since no table of the object is keyed by them.
TermTable<double> known_values(const Vocabulary& terms, py::handle value, const char* what) {
    if (!PyDict_Check(value.ptr()))
        throw py::type_error(std::string(what) + " must be a dict of str to float, not " +
                             py::type::of(value).attr("__name__").cast<std::string>());
    TermTable<double> table;
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        py::object number = py::reinterpret_borrow<py::object>(item.second);
        const TermId id = terms.find(token_bytes(key, what));
        const double x = float_from_python(number, what);
        if (id != Vocabulary::none) table[id] = x;
    }
    return table;
}

}  // namespace

void register_shards(py::module_& m) {
    py::module_ shards = m.def_submodule("_shards", "Building a shard of a collection against its statistics");
    shards.def(
        "init_shard",
        [](ModelObject& model, py::handle corpus, Count doc_n, Count total, py::handle df) {
            // Counted over a fresh vocabulary, which the collection's df then extends: the
            // input reads nothing of the object's state.
            auto shard = std::make_shared<CountedCorpus>(count_corpus(corpus, Vocabulary{}));
            auto collection = std::make_shared<CollectionStatistics>();
            collection->doc_n = doc_n;
            collection->total = total;
            collection->df = values_from_python(shard->terms, df, "df");
            model.change(
                "init_shard", [&](Base& state) { state.rebuild_shard(std::move(*shard), std::move(*collection)); },
                true);
        },
        "Initialize a shard of a collection", py::arg("model"), py::arg("corpus"), py::arg("doc_n"), py::arg("total"),
        py::arg("df"));
    shards.def(
        "set_collection_idf",
        [](ModelObject& model, Count doc_n) {
            model.change("set_collection_idf", [&](Base& state) {
                // The model's own IDF step, with the collection's document count.
                if (auto* tfidf = dynamic_cast<TFIDF*>(&state)) {
                    tfidf->set_collection_idf(doc_n);
                } else if (auto* fielded = dynamic_cast<BM25F*>(&state)) {
                    fielded->set_collection_idf(doc_n);
                } else {
                    state.set_collection_idf(doc_n);
                }
            });
        },
        "Calculate the IDF values of a collection's documents", py::arg("model"), py::arg("doc_n"));
    shards.def(
        "continue_log_c_sums",
        [](const Object<BM25T>& model, py::handle sums, double b) {
            const auto state = model.state<BM25T>();
            TermTable<double> given = known_values(state->terms, sums, "sums");
            TermTable<double> carried;
            {
                NativeWork work;
                carried = state->continue_log_c_sums(std::move(given), b);
            }
            return values_to_python(state->terms, carried);
        },
        "Carry the log sums on over a shard's documents", py::arg("model"), py::arg("sums"), py::arg("b"));
    shards.def(
        "set_tf_with_sums",
        [](Object<BM25T>& model, double k, double b, double eps, std::uint32_t max_iter, py::handle sums) {
            // The sums are keyed by the vocabulary of the state they were read against.
            converting_change("set_tf_with_sums", [&] {
                const ModelObject::Snapshot started = model.snapshot();
                auto given = std::make_shared<TermTable<double>>(known_values(started.state->terms, sums, "sums"));
                return model.change_from("set_tf_with_sums", started, nullptr, [&](Base& state) {
                    static_cast<BM25T&>(state).set_tf_with_sums(k, b, eps, max_iter, given.get());
                });
            });
        },
        "Set term frequency values from a collection's log sums", py::arg("model"), py::arg("k"), py::arg("b"),
        py::arg("eps"), py::arg("max_iter"), py::arg("sums"));
    shards.def(
        "set_bm25f_shard_model",
        [](Object<BM25F>& model, py::handle corpus, Count doc_n, const std::vector<Count>& field_total,
           py::handle field_df, double k, std::vector<double> b, std::vector<double> w) {
            FieldedCorpus fields = count_fields(corpus);
            Vocabulary scratch;
            Vocabulary& terms = fields.empty() ? scratch : fields.back().terms;
            std::vector<TermTable<double>> dfs = values_list_from_python(terms, field_df, "field_df");
            if (field_total.size() != dfs.size())
                throw py::value_error("field_total lists " + std::to_string(field_total.size()) +
                                      " fields but field_df " + std::to_string(dfs.size()));
            std::vector<CollectionStatistics> collection(dfs.size());
            for (std::size_t f = 0; f < dfs.size(); ++f) {
                collection[f].doc_n = doc_n;
                collection[f].total = field_total[f];
                collection[f].df = std::move(dfs[f]);
            }
            // The new model weighs what the object it replaces weighs (term_frequency).
            const TermFrequency choice = model.state()->term_frequency;
            model.replace("set_shard_model", [&] {
                auto built = std::make_shared<BM25F>();
                built->term_frequency = choice;
                built->set_shard_model(std::move(fields), std::move(collection), k, std::move(b), std::move(w));
                return built;
            });
        },
        "Set a BM25F model of a shard of a collection", py::arg("model"), py::arg("corpus"), py::arg("doc_n"),
        py::arg("field_total"), py::arg("field_df"), py::arg("k"), py::arg("b"), py::arg("w"));
}

}  // namespace tallyrank::module
