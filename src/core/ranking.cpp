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
    std::vector<Count> best;
    if (n == 0) return best;
    if (n > m / 8) {
        best.resize(m);
        std::iota(best.begin(), best.end(), Count{0});
        std::partial_sort(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(n), best.end(), before);
        best.resize(n);
        return best;
    }
    // A bounded heap whose top is the worst of the best n seen so far.
    best.reserve(n);
    for (Count d = 0; d < m; ++d) {
        if (best.size() < n) {
            best.push_back(d);
            std::push_heap(best.begin(), best.end(), before);
        } else if (before(d, best.front())) {
            std::pop_heap(best.begin(), best.end(), before);
            best.back() = d;
            std::push_heap(best.begin(), best.end(), before);
        }
    }
    std::sort_heap(best.begin(), best.end(), before);
    return best;
}

}  // namespace tallyrank
