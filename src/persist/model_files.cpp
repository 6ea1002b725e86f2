#include "persist/model_files.hpp"

#include <typeindex>
#include <unordered_map>

#include "models/bm25.hpp"
#include "models/bm25f.hpp"
#include "persist/container.hpp"
#include "persist/file_layout.hpp"

namespace tallyrank::persist {
namespace {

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
        {typeid(BM25), ops<BM25, bm25_layout>()},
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
