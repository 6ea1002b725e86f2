#include "core/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tallyrank {

void require_rankable(Count n, Count doc_n) {
    if (n > doc_n) throw std::out_of_range("Parameter 'n' exceeds the document length.");
}

std::vector<Count> best_n(const ScoreList& scores, Count n) {
    const Count m = scores.size();
    n = std::min(n, m);
    const auto before = [&scores](Count a, Count b) {
        const double x = scores[a], y = scores[b];
        const bool x_nan = std::isnan(x), y_nan = std::isnan(y);
        if (x_nan != y_nan) return y_nan;
        if (!x_nan && x != y) return x > y;
        return a < b;
    };
    std::vector<Count> order(m);
    std::iota(order.begin(), order.end(), Count{0});
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(), before);
    order.resize(n);
    return order;
}

}  // namespace tallyrank
