#pragma once
// What each model holds, declared once: every statistic, parameter and table by its name
// and member. The bindings (attributes), the pickled model files and the index files all
// read these lists; adding a member to a model is one line here.
//
// Contents<Model>::visit(v) calls v(name, &Model::member, shown) for the model's own
// members, in the order its pickled model file writes them; base_contents(v) does the same
// for Base's, in the order of its attributes. The index file keeps every member; `shown`
// says where else a member appears. Contents<Model>::model_file() names the keys of the
// pickled model file: a fixed format that other programs read, which a new member joins
// only as an optional key after the others (as the term-frequency choice does).

#include <string_view>
#include <type_traits>
#include <vector>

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

/// Whether a caller chooses the model's IDF form (Base::idf_form): the models whose IDF is
/// Base's. TFIDF and BM25F compute their own, and Base itself keeps the default.
template <class Model>
inline constexpr bool takes_idf_form = std::is_same_v<Model, BM25> || std::is_same_v<Model, BM11> ||
                                       std::is_same_v<Model, BM15> || std::is_same_v<Model, BM25L> ||
                                       std::is_same_v<Model, BM25Plus> || std::is_same_v<Model, BM25T>;

/// Where a member appears besides the index file.
enum class Shown {
    everywhere,     ///< a read-write attribute of its class, and a key of the pickled model file
    not_attribute,  ///< a key of the pickled model file only
};

/// The keys of a pickled model file, each the name of a member, in the order the file holds
/// them; and the order a load reads them in (the order in which it enters terms into the
/// vocabulary, which fixes the term ids), when that differs.
struct ModelFileKeys {
    std::vector<std::string_view> written;
    std::vector<std::string_view> read;
};

/// Base's statistics and tables (the vocabulary, `terms`, keys them all and is not listed).
template <class V>
void base_contents(V&& v) {
    v("doc_n", &Base::doc_n, Shown::everywhere);
    v("avgdl", &Base::avgdl, Shown::everywhere);
    v("dl", &Base::dl, Shown::everywhere);
    v("df", &Base::df, Shown::everywhere);
    v("idf", &Base::idf, Shown::everywhere);
    v("tf", &Base::tf, Shown::everywhere);
    v("freq", &Base::freq, Shown::everywhere);
}

/// The keys of most models' pickled files: their own members in declared order, then Base's
/// statistics in this order.
template <class Own>
ModelFileKeys own_then_statistics(std::vector<std::string_view> statistics = {"dl", "avgdl", "doc_n", "freq", "df",
                                                                              "tf", "idf"}) {
    ModelFileKeys keys;
    Own::visit([&](std::string_view name, auto, Shown) { keys.written.push_back(name); });
    keys.written.insert(keys.written.end(), statistics.begin(), statistics.end());
    return keys;
}

template <class Model>
struct Contents {
    template <class V>
    static void visit(V&&) {}  // Base and TFIDF: nothing of their own
    static ModelFileKeys model_file() { return own_then_statistics<Contents>(); }
};

// No "avgdl": the TF-IDF weight never reads it.
template <>
inline ModelFileKeys Contents<TFIDF>::model_file() {
    return own_then_statistics<Contents>({"dl", "doc_n", "freq", "df", "tf", "idf"});
}

template <>
struct Contents<BM25> {
    template <class V>
    static void visit(V&& v) {
        v("k", &BM25::k, Shown::everywhere);
        v("b", &BM25::b, Shown::everywhere);
    }
    static ModelFileKeys model_file() { return own_then_statistics<Contents>(); }
};

// BM11 and BM15: saturation only.
template <class Model>
struct SaturationContents {
    template <class V>
    static void visit(V&& v) {
        v("k", &Model::k, Shown::everywhere);
    }
    static ModelFileKeys model_file() { return own_then_statistics<SaturationContents>(); }
};
template <>
struct Contents<BM11> : SaturationContents<BM11> {};
template <>
struct Contents<BM15> : SaturationContents<BM15> {};

template <class Model>
struct DeltaContents {
    template <class V>
    static void visit(V&& v) {
        v("k", &Model::k, Shown::everywhere);
        v("b", &Model::b, Shown::everywhere);
        v("delta", &Model::delta, Shown::everywhere);
    }
    static ModelFileKeys model_file() { return own_then_statistics<DeltaContents>(); }
};
template <>
struct Contents<BM25L> : DeltaContents<BM25L> {};
template <>
struct Contents<BM25Plus> : DeltaContents<BM25Plus> {};

template <>
struct Contents<BM25T> {
    template <class V>
    static void visit(V&& v) {
        v("k", &BM25T::k, Shown::everywhere);
        v("b", &BM25T::b, Shown::everywhere);
        v("eps", &BM25T::eps, Shown::everywhere);
        v("max_iter", &BM25T::max_iter, Shown::everywhere);
        v("optk_set", &BM25T::optk_set, Shown::everywhere);
    }
    static ModelFileKeys model_file() { return own_then_statistics<Contents>(); }
};

template <>
struct Contents<BM25F> {
    template <class V>
    static void visit(V&& v) {
        v("k", &BM25F::k, Shown::everywhere);
        v("b", &BM25F::b, Shown::everywhere);
        v("w", &BM25F::w, Shown::everywhere);
        v("field_avgdl", &BM25F::field_avgdl, Shown::everywhere);
        v("field_dl", &BM25F::field_dl, Shown::everywhere);
        v("total_df", &BM25F::total_df, Shown::everywhere);
        v("field_freq", &BM25F::field_freq, Shown::everywhere);
        v("field_df", &BM25F::field_df, Shown::not_attribute);
    }
    // The fields' statistics replace Base's avgdl, dl, df and freq.
    static ModelFileKeys model_file() {
        return {{"k", "b", "w", "doc_n", "field_dl", "field_avgdl", "field_freq", "field_df", "total_df", "tf", "idf"},
                {"k", "b", "w", "field_dl", "field_avgdl", "doc_n", "field_freq", "total_df", "field_df", "tf", "idf"}};
    }
};

}  // namespace tallyrank
