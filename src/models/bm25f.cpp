#include "models/bm25f.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/messages.hpp"

namespace tallyrank {
namespace {

void require_field_count(const std::string& table, Count size, Count field_n) {
    if (size < field_n) throw std::invalid_argument(too_short(table, size, "field_n", field_n));
}

std::string field_table(const char* table, Count f) { return table + ("[" + std::to_string(f) + "]"); }

// Without this check doc_n would be the last field's count and the weight step would
// read past the shorter fields.
void require_same_documents(const FieldedCorpus& fields) {
    for (Count f = 1; f < fields.size(); ++f)
        if (fields[f].size() != fields[0].size())
            throw std::invalid_argument("field " + std::to_string(f) + " lists " + std::to_string(fields[f].size()) +
                                        " documents but field 0 lists " + std::to_string(fields[0].size()) +
                                        "; every field must list the same documents");
}

}  // namespace

void BM25F::require_set_tf_tables(Count field_n, const std::vector<double>& b, const std::vector<double>& w) const {
    require_field_count("field_df", field_df.size(), field_n);
    require_field_count("field_freq", field_freq.size(), field_n);
    require_field_count("field_dl", field_dl.size(), field_n);
    require_field_count("field_avgdl", field_avgdl.size(), field_n);
    require_field_count("b", b.size(), field_n);
    require_field_count("w", w.size(), field_n);
    for (Count f = 0; f < field_n; ++f) {
        require_per_document(field_table("field_freq", f), field_freq[f].size());
        require_per_document(field_table("field_dl", f), field_dl[f].size());
    }
    // Phase 1 adds into, and phase 2 saturates, the first doc_n weights of every entry.
    for (const auto& entry : tf) require_per_document("tf[" + quoted(entry.first) + "]", entry.second.size());
}

void BM25F::set_tf(Count field_n, double k, const std::vector<double>& b, const std::vector<double>& w) {
    require_set_tf_tables(field_n, b, w);
    for (Count f = 0; f < field_n; ++f) {
        const double A = field_avgdl[f];
        const double one_minus_b = 1 - b[f];
        const std::vector<TermCounts>& counts = field_freq[f];
        const std::vector<Count>& lengths = field_dl[f];
        for (const auto& entry : field_df[f]) {
            const Token& term = entry.first;
            std::vector<double> v(doc_n, 0.0);
            for (Count d = 0; d < doc_n; ++d)
                if (counts[d].count(term) != 0) v[d] += 1.0;
            for (Count d = 0; d < doc_n; ++d)
                v[d] = bm25f_field_weight(v[d], static_cast<double>(lengths[d]), A, w[f], b[f], one_minus_b);
            const auto found = tf.find(term);
            if (found == tf.end()) {
                tf.emplace(term, std::move(v));
            } else {
                std::vector<double>& sum = found->second;
                for (Count d = 0; d < doc_n; ++d) sum[d] = v[d] + sum[d];
            }
        }
    }
    const double k1 = k + 1;
    for (auto& entry : tf)
        for (Count d = 0; d < doc_n; ++d) entry.second[d] = bm25f_saturate(entry.second[d], k, k1);
}

void BM25F::set_idf() {
    const double n1 = static_cast<double>(doc_n + 1);
    for (const auto& [term, fields] : total_df) idf[term] = std::log(n1) - std::log(fields + 0.5);
}

void BM25F::set_model(const FieldedCorpus& fields, double k, std::vector<double> b, std::vector<double> w) {
    require_same_documents(fields);
    // Built in a new object and moved in, so nothing of an earlier model survives.
    BM25F built;
    const Count field_n = fields.size();
    b.resize(field_n, 0.75);
    w.resize(field_n, 1.0);
    built.k = k;
    built.b = std::move(b);
    built.w = std::move(w);
    for (const Corpus& field : fields) {
        built.init(field);
        built.field_dl.push_back(std::move(built.dl));
        built.field_avgdl.push_back(built.avgdl);
        for (const auto& entry : built.df) built.total_df[entry.first] += 1.0;
        built.field_df.push_back(std::move(built.df));
        built.field_freq.push_back(std::move(built.freq));
        built.dl.clear();
        built.avgdl = 0.0;
        built.df.clear();
        built.freq.clear();
    }
    built.set_tf(field_n, built.k, built.b, built.w);
    built.set_idf();
    *this = std::move(built);
}

}  // namespace tallyrank
