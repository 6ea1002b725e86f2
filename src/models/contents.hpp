#pragma once
// What each model holds, declared once: every statistic, parameter and table by its name
// and member. The bindings (attributes), the pickled model files and the index files all
// read these lists.
//
// Contents<Model>::visit(v) calls v(name, &Model::member) for the model's own members, in
// the order its pickled model file writes them; base_contents(v) does the same for Base's.

#include "core/base.hpp"
#include "models/bm11.hpp"
#include "models/bm15.hpp"
#include "models/bm25.hpp"
#include "models/bm25f.hpp"
#include "models/bm25l.hpp"
#include "models/bm25plus.hpp"
#include "models/bm25t.hpp"
#include "models/tfidf.hpp"

namespace tallyrank {

/// Base's statistics and tables (the vocabulary, `terms`, keys them all and is not listed).
template <class V>
void base_contents(V&& v) {
    v("doc_n", &Base::doc_n);
    v("avgdl", &Base::avgdl);
    v("dl", &Base::dl);
    v("df", &Base::df);
    v("idf", &Base::idf);
    v("tf", &Base::tf);
    v("freq", &Base::freq);
}

template <class Model>
struct Contents {
    template <class V>
    static void visit(V&&) {}  // Base and TFIDF: nothing of their own
};

template <>
struct Contents<BM25> {
    template <class V>
    static void visit(V&& v) {
        v("k", &BM25::k);
        v("b", &BM25::b);
    }
};

// BM11 and BM15: saturation only.
template <>
struct Contents<BM11> {
    template <class V>
    static void visit(V&& v) { v("k", &BM11::k); }
};
template <>
struct Contents<BM15> {
    template <class V>
    static void visit(V&& v) { v("k", &BM15::k); }
};

template <class Model>
struct DeltaContents {
    template <class V>
    static void visit(V&& v) {
        v("k", &Model::k);
        v("b", &Model::b);
        v("delta", &Model::delta);
    }
};
template <>
struct Contents<BM25L> : DeltaContents<BM25L> {};
template <>
struct Contents<BM25Plus> : DeltaContents<BM25Plus> {};

template <>
struct Contents<BM25T> {
    template <class V>
    static void visit(V&& v) {
        v("k", &BM25T::k);
        v("b", &BM25T::b);
        v("eps", &BM25T::eps);
        v("max_iter", &BM25T::max_iter);
        v("optk_set", &BM25T::optk_set);
    }
};

template <>
struct Contents<BM25F> {
    template <class V>
    static void visit(V&& v) {
        v("k", &BM25F::k);
        v("b", &BM25F::b);
        v("w", &BM25F::w);
        v("field_dl", &BM25F::field_dl);
        v("field_avgdl", &BM25F::field_avgdl);
        v("field_freq", &BM25F::field_freq);
        v("field_df", &BM25F::field_df);
        v("total_df", &BM25F::total_df);
    }
};

}  // namespace tallyrank
