#include "persist/model_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <typeindex>
#include <unordered_map>

#include "core/stop.hpp"
#include "models/contents.hpp"
#include "persist/atomic_file.hpp"
#include "persist/container.hpp"
#include "persist/file_layout.hpp"
#include "persist/model_file_stream.hpp"
#include "persist/pickle_stream.hpp"

namespace tallyrank::persist {
namespace {

// A str the interpreter caches (the empty str, and one-character ones): decoding the same
// bytes twice gives the very same object. Such a str is one object wherever it appears in
// a pickled dict, so the pickler refers back to its first appearance.
bool interpreter_shares(std::string_view utf8) {
    // A cached str holds at most one character, of at most 4 bytes.
    if (utf8.size() > 4) return false;
    PyObject* first = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
    if (first == nullptr) {
        PyErr_Clear();
        return false;
    }
    PyObject* second = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
    const bool same = first == second;
    Py_DECREF(first);
    Py_XDECREF(second);
    if (second == nullptr) PyErr_Clear();
    return same;
}

// Whether `utf8` is what the interpreter's strict UTF-8 decoder accepts: shortest forms only,
// no surrogates, nothing beyond U+10FFFF.
bool valid_utf8(std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (i + length > n || s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xbf) return false;
        i += length;
    }
    return true;
}

// A key of a model's pickled file: its name and how its value is written.
template <class Model>
struct StreamedKey {
    const char* name;
    std::function<void(ModelFileStream&, const Model&)> write;
    std::function<void(const Model&, const std::function<void(TermId)>&)> terms;
};

template <class Model>
std::vector<StreamedKey<Model>> streamed_keys() {
    std::vector<StreamedKey<Model>> members;
    const auto add = [&](const char* name, auto member, Shown) {
        members.push_back({name, [member](ModelFileStream& out, const Model& m) { out.value(m.*member); },
                           [member](const Model& m, const std::function<void(TermId)>& f) {
                               terms_in_conversion_order(m.*member, f);
                           }});
    };
    base_contents(add);
    Contents<Model>::visit(add);
    std::vector<StreamedKey<Model>> keys;
    for (const std::string_view name : Contents<Model>::model_file().written)
        for (const auto& member : members)
            if (name == member.name) keys.push_back(member);
    return keys;
}

// Raises the UnicodeDecodeError that converting the model's tables to Python raises: that of
// the first term, in the order the conversion meets them, that is not UTF-8. Does nothing
// when every term of the written tables is.
template <class Model>
void check_terms(const Model& model, const std::vector<StreamedKey<Model>>& keys) {
    bool all_valid = true;
    for (TermId id = 0; id < model.terms.size() && all_valid; ++id) all_valid = valid_utf8(model.terms.text(id));
    if (all_valid) return;
    for (const auto& key : keys)
        key.terms(model, [&](TermId id) {
            const std::string_view text = model.terms.text(id);
            PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
            if (decoded == nullptr) throw py::error_already_set();
            Py_DECREF(decoded);
        });
}

// Writes all of `data` to `fd`, or throws std::system_error.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                poll_stop();
                continue;
            }
            throw std::system_error(errno, std::generic_category());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

template <class Model>
void save(const Model& model, const py::handle& path, RunNative run_native) {
    static const std::vector<StreamedKey<Model>> keys = streamed_keys<Model>();
    check_terms(model, keys);
    std::vector<bool> shared(model.terms.size());
    for (TermId id = 0; id < model.terms.size(); ++id) shared[id] = interpreter_shares(model.terms.text(id));
    std::vector<bool> shared_key;
    for (const auto& key : keys) shared_key.push_back(interpreter_shares(key.name));
    const bool with_choice = model.term_frequency != TermFrequency::presence;
    const bool with_form = takes_idf_form<Model> && model.idf_form != IdfForm::smoothed;

    replace_file(path, [&](const py::object& file) {
        const int fd = file.attr("fileno")().cast<int>();
        try {
            run_native([&] {
                PickleStream out([fd](const char* data, std::size_t size) {
                    write_all(fd, data, size);
                    poll_stop();
                });
                ModelFileStream stream(out, model.terms, std::move(shared));
                const std::size_t size = keys.size() + (with_choice ? 1 : 0) + (with_form ? 1 : 0);
                out.start();
                stream.begin_dict(size);
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    stream.key(i, keys[i].name, shared_key[i]);
                    keys[i].write(stream, model);
                    stream.end_item(i);
                }
                if (with_choice) {
                    stream.key(keys.size(), "term_frequency", false);
                    stream.value(std::string_view(values::term_frequency_name(model.term_frequency)));
                    stream.end_item(keys.size());
                }
                if (with_form) {
                    const std::size_t item = keys.size() + (with_choice ? 1 : 0);
                    stream.key(item, "idf_form", false);
                    stream.value(std::string_view(values::idf_form_name(model.idf_form)));
                    stream.end_item(item);
                }
                out.finish();
            });
        } catch (const std::system_error& e) {
            errno = e.code().value();
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        } catch (const MemoTooLarge& e) {
            py::set_error(py::module_::import("pickle").attr("PicklingError"), e.what());
            throw py::error_already_set();
        }
    });
}

template <class Model>
void load(Model& model, const py::handle& path) {
    static const FileLayout<Model> layout;
    layout.from_dict(model, read_dict(path));
}

struct FileOps {
    void (*save)(const Base&, const py::handle&, RunNative);
    void (*load)(Base&, const py::handle&);
};

template <class Model>
FileOps ops() {
    return FileOps{[](const Base& model, const py::handle& path, RunNative run_native) {
                       save(static_cast<const Model&>(model), path, run_native);
                   },
                   [](Base& model, const py::handle& path) { load(static_cast<Model&>(model), path); }};
}

// The file format of each model class, found by the object's dynamic type. BM11 and BM15
// have the same keys, so their files load into each other; likewise BM25L and BM25Plus.
const FileOps* find_ops(const Base& model) {
    static const std::unordered_map<std::type_index, FileOps> table = {
        {typeid(TFIDF), ops<TFIDF>()}, {typeid(BM25), ops<BM25>()},   {typeid(BM11), ops<BM11>()},
        {typeid(BM15), ops<BM15>()},   {typeid(BM25L), ops<BM25L>()}, {typeid(BM25Plus), ops<BM25Plus>()},
        {typeid(BM25T), ops<BM25T>()}, {typeid(BM25F), ops<BM25F>()},
    };
    const auto found = table.find(typeid(model));
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace

void save_model(const Base& model, const py::handle& path, RunNative run_native) {
    if (const FileOps* file = find_ops(model)) file->save(model, path, run_native);
}

void load_model(Base& model, const py::handle& path) {
    if (const FileOps* file = find_ops(model)) file->load(model, path);
}

}  // namespace tallyrank::persist
