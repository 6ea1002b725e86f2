#include "persist/model_files.hpp"

#include <typeindex>
#include <unordered_map>

#include "models/bm25.hpp"
#include "persist/container.hpp"
#include "persist/file_layout.hpp"

namespace tallyrank::persist {
namespace {

using namespace module;

FileLayout<BM25> bm25_layout() {
    return FileLayout<BM25>()
        .key(plain_field<BM25>("k", &BM25::k, "a float"))
        .key(plain_field<BM25>("b", &BM25::b, "a float"))
        .key(dl_field<BM25>())
        .key(avgdl_field<BM25>())
        .key(doc_n_field<BM25>())
        .key(counts_field<BM25>())
        .key(values_field<BM25>("df", &Base::df))
        .key(weights_field<BM25>())
        .key(values_field<BM25>("idf", &Base::idf));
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
