/*
 * Copies term tables, weights and counts between Python containers and the core's types. On the
 * way out, term ids become str keys through the vocabulary; on the way in, keys are interned into
 * it, so reading a value can extend the vocabulary. The list variants run the single-table
 * functions once per field against one shared vocabulary, and `what` travels down to the innermost
 * conversion so that an error names the value the caller passed.
 */
#include "values/conversions.hpp"

#include <pybind11/stl.h>

#include <string>

#include "values/sequences.hpp"

namespace tallyrank::values {

// The slots start out null, so the caller must fill each one before Python code can see the list.
py::list new_list(std::size_t size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (list == nullptr) throw py::error_already_set();  // MemoryError
    return py::reinterpret_steal<py::list>(list);
}

// Returns a view without copying. The bytes of a str are its UTF-8 form, cached in the object, so
// "a" and b"a" give the same term. Bytes objects are not checked for valid UTF-8 here;
// token_text() raises if such a term is later turned back into a str. Resizing a bytearray ends
// its view.
std::string_view token_bytes(py::handle token, const char* what) {
    PyObject* p = token.ptr();
    if (PyUnicode_Check(p)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(p, &size);
        if (data == nullptr) {  // a lone surrogate has no UTF-8 form
            // The encoding error is dropped first, so that it is not still pending when the
            // TypeError is raised in its place.
            PyErr_Clear();
            throw py::type_error(std::string(what) + " holds a str that cannot be encoded as UTF-8");
        }
        return {data, static_cast<std::size_t>(size)};
    }
    if (PyBytes_Check(p)) return {PyBytes_AS_STRING(p), static_cast<std::size_t>(PyBytes_GET_SIZE(p))};
    if (PyByteArray_Check(p)) return {PyByteArray_AS_STRING(p), static_cast<std::size_t>(PyByteArray_GET_SIZE(p))};
    refuse(what, "str", token);
}

py::str token_text(std::string_view bytes) {
    // A null error handler means strict decoding: malformed bytes raise and are not replaced.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

double float_from_python(py::handle value, const char* what) {
    py::detail::make_caster<double> caster;
    // `true` allows implicit conversion, so an int such as 3 is accepted and becomes 3.0.
    if (!caster.load(value, true)) refuse(what, "a float", value);
    return py::detail::cast_op<double>(caster);
}

Count count_from_python(py::handle value, const char* what) {
    py::detail::make_caster<Count> caster;
    // Even with conversion allowed, the caster turns down a float such as 2.0, as well as negative
    // and out-of-range ints.
    if (!caster.load(value, true)) refuse(what, "a non-negative int", value);
    return py::detail::cast_op<Count>(caster);
}

py::dict values_to_python(const Vocabulary& terms, const TermTable<double>& table) {
    py::dict result;
    table.for_each([&](TermId id, double value) { result[token_text(terms.text(id))] = py::float_(value); });
    return result;
}

TermTable<double> values_from_python(Vocabulary& terms, py::handle value, const char* what) {
    TermTable<double> table;
    for_each_entry(value, what, "a dict of str to float", [&](py::handle key, py::handle number) {
        // The key is interned before its number is converted. If that conversion throws, the
        // partial table is discarded, but terms interned so far are not removed.
        const TermId id = terms.intern(token_bytes(key, what));
        table[id] = float_from_python(number, what);
    });
    return table;
}

py::list float_list(const std::vector<double>& values) { return float_list(values.data(), values.size()); }

// For 0.0, 0.5, 0.5, 0.0, 0.5 the list holds zero, a new float, that float again, zero, then
// another new float, since only the item just before is remembered.
py::list float_list(const double* values, std::size_t size) {
    // Floats are immutable, so equal values may share one object: 0.0 (the score of every
    // document that no query term lists) and runs of one value (a weight vector's fill)
    // cost no allocation.
    const py::float_ zero(0.0);
    py::list list = new_list(size);
    PyObject* last = zero.ptr();
    for (std::size_t i = 0; i < size; ++i) {
        const double x = values[i];
        // Comparing bits, not values, keeps -0.0 apart from 0.0 and lets a run of identical NaNs
        // share one object.
        PyObject* item = same_bits(x, 0.0) ? zero.ptr() : same_bits(x, PyFloat_AS_DOUBLE(last)) ? last : nullptr;
        if (item != nullptr) {
            // PyList_SET_ITEM takes over a reference, so a shared object needs one more per slot;
            // a new float hands over its own. `last` can stay a borrowed pointer because the list
            // or `zero` keeps it alive.
            Py_INCREF(item);
        } else if ((item = PyFloat_FromDouble(x)) == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
        last = item;
    }
    return list;
}

py::dict weights_to_python(const Vocabulary& terms, const WeightTable& table) {
    py::dict result;
    table.for_each([&](TermId id, const WeightView& weights) {
        result[token_text(terms.text(id))] = float_list(weights.materialise());
    });
    return result;
}

WeightTable weights_from_python(Vocabulary& terms, py::handle value, const char* what) {
    static constexpr const char* expected = "a dict of str to lists of float";
    WeightTable table;
    for_each_entry(value, what, expected, [&](py::handle key, py::handle list) {
        std::vector<double> weights;
        // The whole row is converted before its key is interned, so a row with a bad weight does
        // not enter its own term.
        for_each_item(list, what, expected, [&](py::handle w) { weights.push_back(float_from_python(w, what)); });
        table.set(terms.intern(token_bytes(key, what)), TermWeights::dense(std::move(weights)));
    });
    return table;
}

// Turns postings, stored by term, into one dict per document. A term in documents 0 and 2 with
// counts 1 and 3 sets its key in those two dicts and leaves document 1 without it.
py::list counts_to_python(const Vocabulary& terms, const Postings& postings) {
    py::list result = new_list(postings.documents());
    // Every slot gets its dict first: documents without terms must read as {}, and the unchecked
    // PyList_GET_ITEM below would otherwise return null.
    for (std::size_t d = 0; d < postings.documents(); ++d) result[d] = py::dict();
    postings.for_each_term([&](TermId id, const DocList& list) {
        // Made once per term and shared as the key by all dicts that hold it.
        py::str key = token_text(terms.text(id));
        const std::vector<Count> counts = postings.counts(id);
        list.for_each([&](std::size_t position, DocId d) {
            py::int_ count(counts[position]);
            // PyDict_SetItem takes its own references, so `key` and `count` still release theirs.
            if (PyDict_SetItem(PyList_GET_ITEM(result.ptr(), d), key.ptr(), count.ptr()) < 0)
                throw py::error_already_set();
        });
    });
    return result;
}

std::shared_ptr<const Postings> counts_from_python(Vocabulary& terms, py::handle value, const char* what) {
    static constexpr const char* expected = "a list of dicts of str to int";
    PostingsBuilder builder;
    for_each_item(value, what, expected, [&](py::handle document) {
        for_each_entry(document, what, expected, [&](py::handle key, py::handle count) {
            const TermId id = terms.intern(token_bytes(key, what));
            builder.set(id, count_from_python(count, what));
        });
        // Runs for an empty dict too, so that a document without terms keeps its place in the
        // numbering.
        builder.end_document();
    });
    // The size is read after the loop because interning may have enlarged the vocabulary.
    return builder.finish(terms.size());
}

py::list values_list_to_python(const Vocabulary& terms, const std::vector<TermTable<double>>& tables) {
    py::list result;
    for (const auto& table : tables) result.append(values_to_python(terms, table));
    return result;
}

std::vector<TermTable<double>> values_list_from_python(Vocabulary& terms, py::handle value, const char* what) {
    std::vector<TermTable<double>> tables;
    for_each_item(value, what, "a list of dicts of str to float",
                  [&](py::handle table) { tables.push_back(values_from_python(terms, table, what)); });
    return tables;
}

py::list counts_list_to_python(const Vocabulary& terms, const std::vector<std::shared_ptr<const Postings>>& fields) {
    py::list result;
    // Dereferenced without a check, so no field may be a null pointer.
    for (const auto& field : fields) result.append(counts_to_python(terms, *field));
    return result;
}

std::vector<std::shared_ptr<const Postings>> counts_list_from_python(Vocabulary& terms, py::handle value,
                                                                     const char* what) {
    std::vector<std::shared_ptr<const Postings>> fields;
    for_each_item(value, what, "a list of lists of dicts of str to int",
                  [&](py::handle field) { fields.push_back(counts_from_python(terms, field, what)); });
    return fields;
}

}  // namespace tallyrank::values
