#include "persist/index/index_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <typeindex>

#include "models/contents.hpp"
#include "persist/atomic_file.hpp"
#include "persist/index/file_bytes.hpp"
#include "persist/index/model_sections.hpp"

namespace tallyrank::persist {
namespace {

using namespace index;

template <class Model>
void write_model(WriteContext& c, const Model& model) {
    write_vocabulary(c.out, model.terms);
    const auto member = [&](const std::string& name, auto pointer, Shown) { write_member(c, name, model.*pointer); };
    base_contents(member);
    Contents<Model>::visit(member);
    // The term-frequency choice, written only when it is not presence.
    if (model.term_frequency == TermFrequency::count) c.out.own("term_frequency", std::vector<std::uint8_t>{1});
    // The IDF form, written only when it is not smoothed (only models that take one have another).
    if (model.idf_form != IdfForm::smoothed)
        c.out.own("idf_form", std::vector<std::uint8_t>{static_cast<std::uint8_t>(model.idf_form)});
    write_postings_pool(c);
}

template <class Model>
std::unique_ptr<Model> read_model(const SectionReader& in) {
    auto model = std::make_unique<Model>();
    ReadContext c{in};
    model->terms = read_vocabulary(in);
    c.terms = model->terms.size();
    read_postings_pool(c);
    const auto member = [&](const std::string& name, auto pointer, Shown) { read_member(c, name, (*model).*pointer); };
    base_contents(member);
    Contents<Model>::visit(member);
    if (in.has("term_frequency")) {
        const Array<std::uint8_t> choice = in.array<std::uint8_t>("term_frequency", 1);
        if (choice[0] > 1) refuse("term_frequency", "neither 0 (presence) nor 1 (count)");
        model->term_frequency = choice[0] == 1 ? TermFrequency::count : TermFrequency::presence;
    }
    if (in.has("idf_form")) {
        if (!takes_idf_form<Model>) refuse("idf_form", "a model of this class has no choice of IDF form");
        const Array<std::uint8_t> form = in.array<std::uint8_t>("idf_form", 1);
        if (form[0] >= idf_forms)
            refuse("idf_form", std::to_string(form[0]) + " is none of 0 (smoothed), 1 (plus_one), 2 (plain), 3 (rsj)");
        model->idf_form = static_cast<IdfForm>(form[0]);
    }
    return model;
}

struct ClassFile {
    const char* name;
    void (*write)(WriteContext&, const Base&);
    std::shared_ptr<Base> (*read)(const SectionReader&);
};

template <class Model>
ClassFile class_file(const char* name) {
    return ClassFile{name, [](WriteContext& c, const Base& model) { write_model(c, static_cast<const Model&>(model)); },
                     [](const SectionReader& in) -> std::shared_ptr<Base> {
                         py::gil_scoped_release unlocked;
                         return read_model<Model>(in);
                     }};
}

// By class code, the number a file records.
const std::vector<std::pair<std::type_index, ClassFile>>& classes() {
    static const std::vector<std::pair<std::type_index, ClassFile>> table = {
        {typeid(Base), class_file<Base>("Base")},         {typeid(TFIDF), class_file<TFIDF>("TFIDF")},
        {typeid(BM25), class_file<BM25>("BM25")},         {typeid(BM11), class_file<BM11>("BM11")},
        {typeid(BM15), class_file<BM15>("BM15")},         {typeid(BM25L), class_file<BM25L>("BM25L")},
        {typeid(BM25Plus), class_file<BM25Plus>("BM25Plus")}, {typeid(BM25T), class_file<BM25T>("BM25T")},
        {typeid(BM25F), class_file<BM25F>("BM25F")},
    };
    return table;
}

std::uint32_t class_code(const Base& model) {
    const auto& table = classes();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].first == std::type_index(typeid(model))) return static_cast<std::uint32_t>(i);
    throw std::logic_error("a model class without an index file");
}

void write_file(const Base& model, const std::function<void(const std::uint8_t*, std::size_t)>& out) {
    const std::uint32_t code = class_code(model);
    const ClassFile& file = classes()[code].second;
    SectionWriter writer;
    WriteContext c{writer};
    file.write(c, model);
    writer.write(code, file.name, out);
}

const ClassFile& file_class(const SectionReader& in) {
    const auto& table = classes();
    if (in.class_code() >= table.size())
        refuse("header", "unknown class code " + std::to_string(in.class_code()));
    const ClassFile& file = table[in.class_code()].second;
    if (in.class_name() != file.name)
        refuse("header", "class code " + std::to_string(in.class_code()) + " is " + file.name + ", the name says " +
                             in.class_name());
    return file;
}

py::object os() { return py::module_::import("os"); }

// Runs `f`, turning a failure to open or map the file into OSError naming it.
template <class F>
auto with_os_errors(const py::handle& path, F f) {
    try {
        return f();
    } catch (const std::system_error& e) {
        errno = e.code().value();
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, os().attr("fspath")(path).ptr());
        throw py::error_already_set();
    }
}

// The IndexFileError of `e`, its message prefixed with `where`.
[[noreturn]] void rethrow_at(const std::string& where, const IndexFileError& e) {
    throw IndexFileError(where + ": " + e.what());
}

// Checks the file's header and table without the interpreter lock, then reads the model of
// the class it names. `origin` names the bytes in the message of a list found damaged later,
// when a query first reads it; with `check_lists`, every list is checked now instead.
LoadedIndex read_index(FileBytes bytes, const std::string& origin, bool check_lists) {
    std::unique_ptr<SectionReader> in;
    {
        py::gil_scoped_release unlocked;
        in = std::make_unique<SectionReader>(std::move(bytes));
    }
    in->set_origin(check_lists ? std::string() : origin);  // a check made now is prefixed by the caller
    in->check_lists_on_reading(check_lists);
    const ClassFile& file = file_class(*in);
    return LoadedIndex{file.read(*in), file.name};
}

// Writes the whole of data[0, size) to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30));
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return 0;
}

// The index file of `model` written to `fd` from the model's own memory: small pieces
// (the table, padding, small sections) gathered in a buffer, large sections written where
// they lie. Returns 0 or the errno of the failure.
int write_to_descriptor(const Base& model, int fd) {
    constexpr std::size_t buffer_bytes = std::size_t{1} << 16;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(buffer_bytes);
    int error = 0;
    const auto flush = [&] {
        if (error == 0 && !buffer.empty()) error = write_all(fd, buffer.data(), buffer.size());
        buffer.clear();
    };
    write_file(model, [&](const std::uint8_t* data, std::size_t size) {
        if (buffer.size() + size <= buffer_bytes) {
            buffer.insert(buffer.end(), data, data + size);
            return;
        }
        flush();
        if (size < buffer_bytes)
            buffer.insert(buffer.end(), data, data + size);
        else if (error == 0)
            error = write_all(fd, data, size);
    });
    flush();
    return error;
}

}  // namespace

void save_index(const Base& model, const py::handle& path) {
    replace_file(path, [&](const py::object& file) {
        file.attr("flush")();
        const int fd = file.attr("fileno")().cast<int>();
        int error = 0;
        {
            // The model is an immutable state held by the caller: read without the lock.
            py::gil_scoped_release unlocked;
            error = write_to_descriptor(model, fd);
        }
        if (error != 0) {
            errno = error;
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
    });
}

LoadedIndex load_index(const py::handle& path, bool mmap) {
    const std::string name = os().attr("fsencode")(path).cast<std::string>();
    const std::string shown = os().attr("fsdecode")(path).cast<std::string>();
    try {
        FileBytes bytes = with_os_errors(path, [&] {
            py::gil_scoped_release unlocked;
            return mmap ? map_file(name) : read_file(name);
        });
        return read_index(std::move(bytes), "index file " + shown, false);
    } catch (const IndexFileError& e) {
        rethrow_at("index file " + shown, e);
    }
}

py::bytes index_bytes(const Base& model) {
    std::string out;
    write_file(model, [&](const std::uint8_t* data, std::size_t size) { out.append(reinterpret_cast<const char*>(data), size); });
    return py::bytes(out);
}

LoadedIndex index_from_bytes(const py::handle& data) {
    try {
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
        if (info.ndim != 1 || info.strides[0] != info.itemsize)
            throw py::type_error("index bytes must be a contiguous buffer");
        FileBytes bytes = copy_bytes(info.ptr, static_cast<std::size_t>(info.size * info.itemsize));
        // Unpickling is all or nothing: every list is checked before the object takes the model.
        return read_index(std::move(bytes), "index bytes", true);
    } catch (const IndexFileError& e) {
        rethrow_at("index bytes", e);
    }
}

bool same_class(const Base& a, const Base& b) { return typeid(a) == typeid(b); }

void refuse_header(const std::string& where, const std::string& problem) {
    try {
        refuse("header", problem);
    } catch (const IndexFileError& e) {
        rethrow_at(where, e);
    }
}

void register_index_error(py::module_& m) {
    py::register_exception<IndexFileError>(m, "IndexFileError", PyExc_ValueError);
}

}  // namespace tallyrank::persist
