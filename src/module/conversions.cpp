#include "module/conversions.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "module/interrupts.hpp"

namespace tallyrank::module {
namespace {

[[noreturn]] void refuse(const char* what, const char* expected, py::handle value) {
    throw py::type_error(std::string(what) + " must be " + expected + ", not " +
                         py::type::of(value).attr("__name__").cast<std::string>());
}

bool is_token_sequence(py::handle value) {
    return PySequence_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
           !PyByteArray_Check(value.ptr());
}

// The items of a sequence (lists and tuples without a copy).
py::object fast_sequence(py::handle value, const char* what, const char* expected) {
    if (!is_token_sequence(value)) refuse(what, expected, value);
    PyObject* fast = PySequence_Fast(value.ptr(), "");
    if (fast == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fast);
}

// f(item) for each item of a sequence. Converting an item may run Python code (a
// __float__, a document's __iter__) that changes the very list being walked, so the size
// is read again at every step and each item is held while f uses it.
template <class F>
void for_each_item(py::handle value, const char* what, const char* expected, F&& f) {
    py::object items = fast_sequence(value, what, expected);
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i)
        f(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items.ptr(), i)));
}

// f(key, value) for each entry of a dict, both held while f uses them, for the same reason.
template <class F>
void for_each_entry(py::handle value, const char* what, const char* expected, F&& f) {
    if (!PyDict_Check(value.ptr())) refuse(what, expected, value);
    for (auto item : py::reinterpret_borrow<py::dict>(value))
        f(py::reinterpret_borrow<py::object>(item.first), py::reinterpret_borrow<py::object>(item.second));
}

}  // namespace

py::list new_list(std::size_t size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (list == nullptr) throw py::error_already_set();  // MemoryError
    return py::reinterpret_steal<py::list>(list);
}

std::string_view token_bytes(py::handle token, const char* what) {
    PyObject* p = token.ptr();
    if (PyUnicode_Check(p)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(p, &size);
        if (data == nullptr) {  // a lone surrogate has no UTF-8 form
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
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

CountedCorpus count_corpus(py::handle corpus, Vocabulary terms, const char* what) {
    static constexpr const char* expected = "a sequence of documents, each a sequence of str";
    CorpusCounter counter(std::move(terms));
    for_each_item(corpus, what, expected, [&](py::handle document) {
        raise_pending_signal();
        for_each_item(document, what, expected, [&](py::handle token) { counter.token(token_bytes(token, what)); });
        counter.end_document();
    });
    CountedCorpus counted;
    {
        NativeWork work;  // the postings are sorted by term without the interpreter lock
        counted = counter.finish();
    }
    return counted;
}

std::vector<CountedCorpus> count_fields(py::handle fields) {
    std::vector<CountedCorpus> counted;
    Vocabulary terms;
    for_each_item(fields, "corpus", "a sequence of fields, each a sequence of documents", [&](py::handle field) {
        counted.push_back(count_corpus(field, std::move(terms)));
        terms = counted.back().terms;
    });
    return counted;
}

Queries queries_from_python(py::handle queries) {
    static constexpr const char* expected = "a sequence of queries, each a sequence of str";
    Queries result;
    for_each_item(queries, "queries", expected, [&](py::handle query) {
        raise_pending_signal();
        Query q;
        for_each_item(query, "queries", expected,
                      [&](py::handle token) { q.emplace_back(token_bytes(token, "queries")); });
        result.push_back(std::move(q));
    });
    return result;
}

double float_from_python(py::handle value, const char* what) {
    py::detail::make_caster<double> caster;
    if (!caster.load(value, true)) refuse(what, "a float", value);
    return py::detail::cast_op<double>(caster);
}

Count count_from_python(py::handle value, const char* what) {
    py::detail::make_caster<Count> caster;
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
        const TermId id = terms.intern(token_bytes(key, what));
        table[id] = float_from_python(number, what);
    });
    return table;
}

py::list float_list(const std::vector<double>& values) {
    // Floats are immutable, so equal values may share one object: 0.0 (the score of every
    // document that no query term lists) and runs of one value (a weight vector's fill)
    // cost no allocation.
    const py::float_ zero(0.0);
    py::list list = new_list(values.size());
    PyObject* last = zero.ptr();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = values[i];
        PyObject* item = same_bits(x, 0.0) ? zero.ptr() : same_bits(x, PyFloat_AS_DOUBLE(last)) ? last : nullptr;
        if (item != nullptr) {
            Py_INCREF(item);
        } else if ((item = PyFloat_FromDouble(x)) == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
        last = item;
    }
    return list;
}

py::list score_lists_to_python(std::vector<ScoreList>&& lists) {
    py::list result = new_list(lists.size());
    for (std::size_t q = 0; q < lists.size(); ++q) {
        result[q] = float_list(lists[q]);
        lists[q] = {};  // each list is released once converted
    }
    return result;
}

namespace {

// The int objects of a batch's result indices. Ints are immutable, so every result list of
// the batch may hold the same object for one document: a document among the best of many
// queries is made into an int once. Used when the batch holds at least one index for
// every eight documents, so that the table (a pointer per document) costs less than the
// ints it saves.
class SharedIndices {
public:
    SharedIndices(Count doc_n, Count total) {
        if (doc_n / 8 < total) ints_.assign(doc_n, nullptr);
    }
    SharedIndices(const SharedIndices&) = delete;
    SharedIndices& operator=(const SharedIndices&) = delete;
    ~SharedIndices() {
        for (PyObject* item : ints_) Py_XDECREF(item);
    }

    /// A new reference to an int equal to i.
    PyObject* get(Count i) {
        PyObject** slot = ints_.empty() ? nullptr : &ints_[i];
        if (slot != nullptr && *slot != nullptr) {
            Py_INCREF(*slot);
            return *slot;
        }
        PyObject* item = PyLong_FromSize_t(i);
        if (item == nullptr) throw py::error_already_set();
        if (slot != nullptr) {
            Py_INCREF(item);
            *slot = item;
        }
        return item;
    }

private:
    std::vector<PyObject*> ints_;  // by index: the batch's int, or nullptr before its first use
};

// Holds the interpreter's cyclic collector off while a result is built: its lists hold only
// floats and ints, so they cannot form a cycle, and a collection started by their own
// allocation would only walk every item of the lists built so far. The collector's
// earlier state comes back at the end (it counts the new lists as usual).
class CollectorPaused {
public:
    CollectorPaused() : was_enabled_(PyGC_Disable() != 0) {}
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;
    ~CollectorPaused() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    bool was_enabled_;
};

}  // namespace

py::tuple topk_to_python(const Base& model, const Queries& queries, Count n) {
    SharedIndices ints(model.doc_n, queries.size() * std::min(n, model.doc_n));
    py::list scores = new_list(queries.size()), indices = new_list(queries.size());
    // Results wait here until converted: the engine hands them over without the interpreter
    // lock, and the lock is taken once for all that arrived within a few milliseconds, so
    // that a thread running Python code meanwhile costs one wait per batch of results, not
    // one per query.
    struct Ready {
        Count query;
        ScoreList scores;
        std::vector<Count> indices;
    };
    std::vector<Ready> ready;
    auto converted_at = std::chrono::steady_clock::now();
    const auto convert_ready = [&] {
        py::gil_scoped_acquire lock;
        const CollectorPaused paused;
        for (Ready& r : ready) {
            scores[r.query] = float_list(r.scores);
            py::list list = new_list(r.indices.size());
            for (std::size_t i = 0; i < r.indices.size(); ++i)
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), ints.get(r.indices[i]));
            indices[r.query] = std::move(list);
        }
        ready.clear();
        converted_at = std::chrono::steady_clock::now();
    };
    {
        NativeWork work;
        model.get_topk(queries, n, [&](Count q, ScoreList&& best_scores, std::vector<Count>&& best_indices) {
            ready.push_back({q, std::move(best_scores), std::move(best_indices)});
            if (q + 1 == queries.size() || std::chrono::steady_clock::now() - converted_at >= std::chrono::milliseconds(2))
                convert_ready();
        });
    }
    return py::make_tuple(std::move(scores), std::move(indices));
}

std::vector<std::vector<Count>> topk_indices(const Base& model, const Queries& queries, Count n) {
    NativeWork work;
    return model.get_topk(queries, n).second;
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
        for_each_item(list, what, expected, [&](py::handle w) { weights.push_back(float_from_python(w, what)); });
        table.set(terms.intern(token_bytes(key, what)), TermWeights::dense(std::move(weights)));
    });
    return table;
}

py::list counts_to_python(const Vocabulary& terms, const Postings& postings) {
    py::list result = new_list(postings.documents());
    for (std::size_t d = 0; d < postings.documents(); ++d) result[d] = py::dict();
    postings.for_each_term([&](TermId id, const DocList& list) {
        py::str key = token_text(terms.text(id));
        const std::vector<Count> counts = postings.counts(id);
        list.for_each([&](std::size_t position, DocId d) {
            py::int_ count(counts[position]);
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
        builder.end_document();
    });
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

}  // namespace tallyrank::module
