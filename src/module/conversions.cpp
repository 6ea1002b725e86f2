#include "module/conversions.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "module/interrupts.hpp"
#include "values/sequences.hpp"

namespace tallyrank::module {
using namespace values;
}

namespace tallyrank::module {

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
    if (PyList_Check(queries.ptr()) || PyTuple_Check(queries.ptr()))
        result.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(queries.ptr())));
    for_each_item(queries, "queries", expected, [&](py::handle query) {
        raise_pending_signal();
        Query q;
        if (PyList_Check(query.ptr()) || PyTuple_Check(query.ptr()))
            q.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(query.ptr())));
        for_each_item(query, "queries", expected,
                      [&](py::handle token) { q.emplace_back(token_bytes(token, "queries")); });
        result.push_back(std::move(q));
    });
    return result;
}


TermQueries term_ids_from_python(py::handle queries, const Vocabulary& terms) {
    static constexpr const char* expected = "a sequence of queries, each a sequence of str";
    TermQueries result;
    if (PyList_Check(queries.ptr()) || PyTuple_Check(queries.ptr()))
        result.ends.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(queries.ptr())));
    for_each_item(queries, "queries", expected, [&](py::handle query) {
        raise_pending_signal();
        for_each_item(query, "queries", expected,
                      [&](py::handle token) { result.ids.push_back(terms.find(token_bytes(token, "queries"))); });
        result.ends.push_back(result.ids.size());
    });
    return result;
}

namespace {

// A long conversion holds the interpreter lock and runs no Python code, so no other thread
// could run meanwhile: every few milliseconds it lets the lock go for a moment (a thread
// waiting for it takes it for its own switch interval), and looks for a pending signal.
class SharedLock {
public:
    void every_few_ms() {
        const auto now = std::chrono::steady_clock::now();
        if (now - held_since_ < std::chrono::milliseconds(stop_interval_ms)) return;
        raise_pending_signal();
        {
            py::gil_scoped_release let_others_run;
        }
        held_since_ = std::chrono::steady_clock::now();
    }

private:
    std::chrono::steady_clock::time_point held_since_ = std::chrono::steady_clock::now();
};

}  // namespace

py::list score_lists_to_python(std::vector<ScoreList>&& lists) {
    py::list result = new_list(lists.size());
    SharedLock lock;
    for (std::size_t q = 0; q < lists.size(); ++q) {
        result[q] = float_list(lists[q]);
        lists[q] = {};  // each list is released once converted
        lock.every_few_ms();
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

py::tuple topk_to_python(const Base& model, const TermQueries& queries, Count n) {
    SharedIndices ints(model.doc_n, queries.size() * std::min(n, model.doc_n));
    py::list scores = new_list(queries.size()), indices = new_list(queries.size());
    // Results wait here until converted: the engine hands them over without the interpreter
    // lock, and the lock is taken once for all that arrived within a few milliseconds, so
    // that a thread running Python code meanwhile costs one wait per batch of results, not
    // one per query.
    struct Ready {
        Count query;
        const double* scores;
        const Count* indices;
        Count size;
    };
    std::vector<Ready> ready;
    auto converted_at = std::chrono::steady_clock::now();
    const auto convert_ready = [&] {
        py::gil_scoped_acquire lock;
        const CollectorPaused paused;
        for (const Ready& r : ready) {
            scores[r.query] = float_list(r.scores, r.size);
            py::list list = new_list(r.size);
            for (std::size_t i = 0; i < r.size; ++i)
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), ints.get(r.indices[i]));
            indices[r.query] = std::move(list);
        }
        ready.clear();
        converted_at = std::chrono::steady_clock::now();
    };
    {
        NativeWork work;
        model.get_topk(queries, n, [&](Count q, const double* best_scores, const Count* best_indices, Count size,
                                       bool rows_end) {
            ready.push_back({q, best_scores, best_indices, size});
            // Converted before their memory is reused, and otherwise every few milliseconds;
            // the clock is read every few results: a read costs as much as a short query.
            if (rows_end ||
                (ready.size() % 8 == 0 && std::chrono::steady_clock::now() - converted_at >= std::chrono::milliseconds(2)))
                convert_ready();
        });
    }
    return py::make_tuple(std::move(scores), std::move(indices));
}

std::vector<std::vector<Count>> topk_indices(const Base& model, const Queries& queries, Count n) {
    NativeWork work;
    return model.get_topk(queries, n).second;
}

}  // namespace tallyrank::module
