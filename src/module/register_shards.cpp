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
        [](Base& model, py::handle corpus, Count doc_n, Count total, py::handle df) {
            CountedCorpus shard = count_corpus(corpus, Vocabulary{});
            CollectionStatistics collection;
            collection.doc_n = doc_n;
            collection.total = total;
            collection.df = values_from_python(shard.terms, df, "df");
            model.rebuild_shard(std::move(shard), std::move(collection));
        },
        "Initialize a shard of a collection", py::arg("model"), py::arg("corpus"), py::arg("doc_n"), py::arg("total"),
        py::arg("df"));
    shards.def(
        "set_collection_idf",
        [](Base& model, Count doc_n) {
            // The model's own IDF step, with the collection's document count.
            if (auto* tfidf = dynamic_cast<TFIDF*>(&model)) {
                tfidf->set_collection_idf(doc_n);
            } else if (auto* fielded = dynamic_cast<BM25F*>(&model)) {
                fielded->set_collection_idf(doc_n);
            } else {
                model.set_collection_idf(doc_n);
            }
        },
        "Calculate the IDF values of a collection's documents", py::arg("model"), py::arg("doc_n"));
    shards.def(
        "continue_log_c_sums",
        [](const BM25T& model, py::handle sums, double b) {
            return values_to_python(model.terms, model.continue_log_c_sums(known_values(model.terms, sums, "sums"), b));
        },
        "Carry the log sums on over a shard's documents", py::arg("model"), py::arg("sums"), py::arg("b"));
    shards.def(
        "set_tf_with_sums",
        [](BM25T& model, double k, double b, double eps, std::uint32_t max_iter, py::handle sums) {
            const TermTable<double> given = known_values(model.terms, sums, "sums");
            model.set_tf_with_sums(k, b, eps, max_iter, &given);
        },
        "Set term frequency values from a collection's log sums", py::arg("model"), py::arg("k"), py::arg("b"),
        py::arg("eps"), py::arg("max_iter"), py::arg("sums"));
    shards.def(
        "set_bm25f_shard_model",
        [](BM25F& model, py::handle corpus, Count doc_n, const std::vector<Count>& field_total, py::handle field_df,
           double k, std::vector<double> b, std::vector<double> w) {
            std::vector<CountedCorpus> fields = count_fields(corpus);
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
            model.set_shard_model(std::move(fields), std::move(collection), k, std::move(b), std::move(w));
        },
        "Set a BM25F model of a shard of a collection", py::arg("model"), py::arg("corpus"), py::arg("doc_n"),
        py::arg("field_total"), py::arg("field_df"), py::arg("k"), py::arg("b"), py::arg("w"));
}

}  // namespace tallyrank::module
