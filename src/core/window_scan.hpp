#pragma once
// The best documents of a query whose terms all weigh by presence under one shared
// profile, found window by window over the document ids.

#include <vector>

#include "core/pruning.hpp"

namespace tallyrank::pruning {

/// True when window_scan can evaluate these cursors: one to seven terms, each weighing
/// every listed document d by the same present[d] (scaled by its IDF).
bool window_scan_applies(const std::vector<Cursor>& cursors);

/// Every document listed by some term that can rank among the best n, with its exact score
/// (the fold in query order), best first.
///
/// Documents are taken in windows of consecutive ids. In each, the essential terms' lists
/// (rarest first) mark the documents they hold; a document first met in a list whose
/// contribution, with every term not yet walked at its largest, cannot beat the threshold
/// is dropped there. Each marked document is then bounded by the fold in query order of its
/// known contributions and, for non-essential terms, max(idf * present[d], absent); those
/// above the threshold are scored in ascending order, probing the non-essential terms
/// largest bound first. Rounded addition and multiplication by idf >= 0 are monotone, so
/// every bound holds bit for bit.
std::vector<Scored> window_scan(std::vector<Cursor>& cursors, Count doc_n, Count n);

}  // namespace tallyrank::pruning
