#include "persist/model_files.hpp"

#include <typeindex>
#include <unordered_map>

#include "models/bm11.hpp"
#include "models/bm15.hpp"
#include "models/bm25.hpp"
#include "models/tfidf.hpp"
#include "persist/container.hpp"
#include "persist/file_layout.hpp"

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
