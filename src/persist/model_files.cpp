#include "persist/model_files.hpp"

#include <typeindex>
#include <unordered_map>

#include "models/bm11.hpp"
#include "models/bm15.hpp"
#include "models/bm25.hpp"
#include "models/bm25f.hpp"
#include "models/bm25l.hpp"
#include "models/bm25plus.hpp"
#include "models/bm25t.hpp"
#include "models/tfidf.hpp"
#include "persist/container.hpp"
#include "persist/file_layout.hpp"
#include "module/term_frequency_field.hpp"

namespace tallyrank::persist {
namespace {

using namespace module;

/// Appends Base's statistics, in the order every model file holds them.
template <class Model>
FileLayout<Model> with_statistics(FileLayout<Model> layout, bool avgdl = true) {
    layout.key(dl_field<Model>());
    if (avgdl) layout.key(avgdl_field<Model>());
    return layout.key(doc_n_field<Model>())
        .key(counts_field<Model>())
        .key(values_field<Model>("df", &Base::df))
        .key(weights_field<Model>())
        .key(values_field<Model>("idf", &Base::idf));
}

// No "avgdl": the TF-IDF weight never reads it, so a load leaves the field as it was.
FileLayout<TFIDF> tfidf_layout() { return with_statistics(FileLayout<TFIDF>(), false); }

FileLayout<BM25> bm25_layout() {
    return with_statistics(
        FileLayout<BM25>().key(float_field<BM25>("k", &BM25::k)).key(float_field<BM25>("b", &BM25::b)));
}

// BM11 and BM15 share one key table, so their files load into each other.
template <class Model>
FileLayout<Model> saturation_only_layout() {
    return with_statistics(FileLayout<Model>().key(float_field<Model>("k", &Model::k)));
}

// BM25L and BM25Plus share one key table; the file does not say which class wrote it, so
// either class loads the other's files.
template <class Model>
FileLayout<Model> delta_layout() {
    return with_statistics(FileLayout<Model>()
                               .key(float_field<Model>("k", &Model::k))
                               .key(float_field<Model>("b", &Model::b))
                               .key(float_field<Model>("delta", &Model::delta)));
}

FileLayout<BM25T> bm25t_layout() {
    return with_statistics(FileLayout<BM25T>()
                               .key(float_field<BM25T>("k", &BM25T::k))
                               .key(float_field<BM25T>("b", &BM25T::b))
                               .key(float_field<BM25T>("eps", &BM25T::eps))
                               .key(plain_field<BM25T>("max_iter", &BM25T::max_iter, "an int from 0 to 4294967295"))
                               .key(values_field<BM25T>("optk_set", &BM25T::optk_set)));
}

// Written in one order and read in another; avgdl, dl, df and freq are not part of the file.
FileLayout<BM25F> bm25f_layout() {
    return FileLayout<BM25F>()
        .key(float_field<BM25F>("k", &BM25F::k))
        .key(plain_field<BM25F>("b", &BM25F::b, "a list of floats"))
        .key(plain_field<BM25F>("w", &BM25F::w, "a list of floats"))
        .key(doc_n_field<BM25F>())
        .key(plain_field<BM25F>("field_dl", &BM25F::field_dl, "a list of lists of non-negative ints"))
        .key(plain_field<BM25F>("field_avgdl", &BM25F::field_avgdl, "a list of floats"))
        .key(counts_list_field<BM25F>("field_freq", &BM25F::field_freq))
        .key(values_list_field<BM25F>("field_df", &BM25F::field_df))
        .key(values_field<BM25F>("total_df", &BM25F::total_df))
        .key(weights_field<BM25F>())
        .key(values_field<BM25F>("idf", &Base::idf))
        .read_order({"k", "b", "w", "field_dl", "field_avgdl", "doc_n", "field_freq", "total_df", "field_df", "tf",
                     "idf"});
}

struct FileOps {
    void (*save)(const Base&, const py::handle&);
    void (*load)(Base&, const py::handle&);
};

// Every file ends with the term-frequency choice, written only when it is not presence,
// so that files of presence models are byte for byte what they are without it.
template <class Model>
FileLayout<Model> with_term_frequency(FileLayout<Model> layout) {
    return layout.optional_key(
        term_frequency_field<Model>(), [](const Model& m) { return m.term_frequency == TermFrequency::presence; },
        [](Model& m) { m.term_frequency = TermFrequency::presence; });
}

template <class Model, FileLayout<Model> (*layout)()>
FileOps ops() {
    return FileOps{
        [](const Base& model, const py::handle& path) {
            static const FileLayout<Model> keys = with_term_frequency(layout());
            write_dict(path, keys.to_dict(static_cast<const Model&>(model)));
        },
        [](Base& model, const py::handle& path) {
            static const FileLayout<Model> keys = with_term_frequency(layout());
            keys.from_dict(static_cast<Model&>(model), read_dict(path));
        }};
}

// The file format of each model class, found by the object's dynamic type.
const FileOps* find_ops(const Base& model) {
    static const std::unordered_map<std::type_index, FileOps> table = {
        {typeid(TFIDF), ops<TFIDF, tfidf_layout>()},
        {typeid(BM25), ops<BM25, bm25_layout>()},
        {typeid(BM11), ops<BM11, saturation_only_layout<BM11>>()},
        {typeid(BM15), ops<BM15, saturation_only_layout<BM15>>()},
        {typeid(BM25L), ops<BM25L, delta_layout<BM25L>>()},
        {typeid(BM25Plus), ops<BM25Plus, delta_layout<BM25Plus>>()},
        {typeid(BM25T), ops<BM25T, bm25t_layout>()},
        {typeid(BM25F), ops<BM25F, bm25f_layout>()},
    };
    const auto found = table.find(typeid(model));
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace

void save_model(const Base& model, const py::handle& path) {
    if (const FileOps* file = find_ops(model)) file->save(model, path);
}

void load_model(Base& model, const py::handle& path) {
    if (const FileOps* file = find_ops(model)) file->load(model, path);
}

}  // namespace tallyrank::persist
