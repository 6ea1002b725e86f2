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

namespace tallyrank::persist {
namespace {

// No "avgdl": the TF-IDF weight never reads it, so a load leaves the field as it was.
FileLayout<TFIDF> tfidf_layout() {
    return FileLayout<TFIDF>()
        .key("dl", &Base::dl, "list[int]")
        .key("doc_n", &Base::doc_n, "int")
        .key("freq", &Base::freq, "list[dict[str, int]]")
        .key("df", &Base::df, "dict[str, float]")
        .key("tf", &Base::tf, "dict[str, list[float]]")
        .key("idf", &Base::idf, "dict[str, float]");
}

FileLayout<BM25> bm25_layout() {
    return FileLayout<BM25>()
        .key("k", &BM25::k, "float")
        .key("b", &BM25::b, "float")
        .key("dl", &Base::dl, "list[int]")
        .key("avgdl", &Base::avgdl, "float")
        .key("doc_n", &Base::doc_n, "int")
        .key("freq", &Base::freq, "list[dict[str, int]]")
        .key("df", &Base::df, "dict[str, float]")
        .key("tf", &Base::tf, "dict[str, list[float]]")
        .key("idf", &Base::idf, "dict[str, float]");
}

// BM11 and BM15 share one key table, so their files load into each other.
template <class Model>
FileLayout<Model> saturation_only_layout() {
    return FileLayout<Model>()
        .key("k", &Model::k, "float")
        .key("dl", &Base::dl, "list[int]")
        .key("avgdl", &Base::avgdl, "float")
        .key("doc_n", &Base::doc_n, "int")
        .key("freq", &Base::freq, "list[dict[str, int]]")
        .key("df", &Base::df, "dict[str, float]")
        .key("tf", &Base::tf, "dict[str, list[float]]")
        .key("idf", &Base::idf, "dict[str, float]");
}

// BM25L and BM25Plus share one key table; the file does not say which class wrote it, so
// either class loads the other's files.
template <class Model>
FileLayout<Model> delta_layout() {
    return FileLayout<Model>()
        .key("k", &Model::k, "float")
        .key("b", &Model::b, "float")
        .key("delta", &Model::delta, "float")
        .key("dl", &Base::dl, "list[int]")
        .key("avgdl", &Base::avgdl, "float")
        .key("doc_n", &Base::doc_n, "int")
        .key("freq", &Base::freq, "list[dict[str, int]]")
        .key("df", &Base::df, "dict[str, float]")
        .key("tf", &Base::tf, "dict[str, list[float]]")
        .key("idf", &Base::idf, "dict[str, float]");
}

FileLayout<BM25T> bm25t_layout() {
    return FileLayout<BM25T>()
        .key("k", &BM25T::k, "float")
        .key("b", &BM25T::b, "float")
        .key("eps", &BM25T::eps, "float")
        .key("max_iter", &BM25T::max_iter, "int (unsigned 32-bit)")
        .key("optk_set", &BM25T::optk_set, "dict[str, float]")
        .key("dl", &Base::dl, "list[int]")
        .key("avgdl", &Base::avgdl, "float")
        .key("doc_n", &Base::doc_n, "int")
        .key("freq", &Base::freq, "list[dict[str, int]]")
        .key("df", &Base::df, "dict[str, float]")
        .key("tf", &Base::tf, "dict[str, list[float]]")
        .key("idf", &Base::idf, "dict[str, float]");
}

// Written in one order and read in another; avgdl, dl, df and freq are not part of the file.
FileLayout<BM25F> bm25f_layout() {
    return FileLayout<BM25F>()
        .key("k", &BM25F::k, "float")
        .key("b", &BM25F::b, "list[float]")
        .key("w", &BM25F::w, "list[float]")
        .key("doc_n", &Base::doc_n, "int")
        .key("field_dl", &BM25F::field_dl, "list[list[int]]")
        .key("field_avgdl", &BM25F::field_avgdl, "list[float]")
        .key("field_freq", &BM25F::field_freq, "list[list[dict[str, int]]]")
        .key("field_df", &BM25F::field_df, "list[dict[str, float]]")
        .key("total_df", &BM25F::total_df, "dict[str, float]")
        .key("tf", &Base::tf, "dict[str, list[float]]")
        .key("idf", &Base::idf, "dict[str, float]")
        .read_order({"k", "b", "w", "field_dl", "field_avgdl", "doc_n", "field_freq", "total_df", "field_df", "tf",
                     "idf"});
}

struct FileOps {
    void (*save)(const Base&, const py::handle&);
    void (*load)(Base&, const py::handle&);
};

template <class Model, FileLayout<Model> (*layout)()>
FileOps ops() {
    return FileOps{
        [](const Base& model, const py::handle& path) {
            static const FileLayout<Model> keys = layout();
            write_dict(path, keys.to_dict(static_cast<const Model&>(model)));
        },
        [](Base& model, const py::handle& path) {
            static const FileLayout<Model> keys = layout();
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
