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

/// The IDF of `form` for the terms of a collection of `documents` documents, one term at a
/// time: idf(df). What does not depend on the term (ln(N + 1)) is computed once, to the same
/// value as for each term.
template <IdfForm form>
class FormIdf {
public:
    explicit FormIdf(Count documents)
        : n_(static_cast<double>(documents)),
          n1_(static_cast<double>(documents + 1)),
          log_n1_(form == IdfForm::smoothed ? std::log(n1_) : 0.0) {}

    double operator()(double df) const {
        if constexpr (form == IdfForm::plus_one) {
            return std::log(n1_ / df);
        } else if constexpr (form == IdfForm::plain) {
            return std::log(n_ / df);
        } else if constexpr (form == IdfForm::rsj) {
            const double absent = n_ - df + 0.5;
            const double log_absent = std::log(absent);
            return log_absent - std::log(df + 0.5);
        } else {
            return log_n1_ - std::log(df + 0.5);
        }
    }

private:
    double n_, n1_, log_n1_;
};

}  // namespace tallyrank
