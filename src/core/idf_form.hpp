#pragma once
// The form of the IDF that Base's set_idf computes for a term found in df of N documents.
// Each is evaluated in the order written, left to right, in IEEE doubles (std::log, no
// contraction); N + 1 is summed as an integer before it becomes a double:
//   smoothed  ln(N + 1) - ln(df + 0.5)          the default: both logarithms, then the difference
//   plus_one  ln((N + 1) / df)                  the quotient, then its logarithm
//   plain     ln(N / df)                        the quotient, then its logarithm
//   rsj       ln(N - df + 0.5) - ln(df + 0.5)   the Robertson-Sparck Jones weight: N - df, then
//                                               + 0.5, its logarithm, ln(df + 0.5), the difference
// smoothed and plus_one are positive for every counted term (df <= N), plain is 0 for a term
// of every document, rsj is negative for a term of more than half the documents.

#include <cmath>
#include <cstdint>

#include "core/types.hpp"

namespace tallyrank {

enum class IdfForm : std::uint8_t { smoothed, plus_one, plain, rsj };

/// The number of forms: the values of IdfForm are 0 to idf_forms - 1.
inline constexpr std::uint8_t idf_forms = 4;

/// The IDF of `form` for a term found in `df` of `documents` documents.
inline double form_idf(IdfForm form, Count documents, double df) {
    switch (form) {
        case IdfForm::plus_one:
            return std::log(static_cast<double>(documents + 1) / df);
        case IdfForm::plain:
            return std::log(static_cast<double>(documents) / df);
        case IdfForm::rsj: {
            const double absent = static_cast<double>(documents) - df + 0.5;
            const double log_absent = std::log(absent);
            return log_absent - std::log(df + 0.5);
        }
        case IdfForm::smoothed:
        default: {
            const double log_documents = std::log(static_cast<double>(documents + 1));
            return log_documents - std::log(df + 0.5);
        }
    }
}

}  // namespace tallyrank
