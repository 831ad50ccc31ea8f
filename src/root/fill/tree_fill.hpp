// Histogram filling straight from a tree: reads every branch the specs'
// expressions name (scalar columns, "base[k]" element columns and jagged
// branches for computed indexes) once, then fills over them.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "root/branch_decode.hpp"
#include "root/file.hpp"
#include "root/fill/column_source.hpp"
#include "root/fill/histogram_fill.hpp"
#include "root/root_error.hpp"

namespace qx::root::fill {

// Jagged columns by name, as the tree reader returns them.
using JaggedColumnMap = std::unordered_map<std::string, JaggedColumn>;

// The filler over a scalar and a jagged column map (the caller owns both).
RootResult<std::vector<FilledHistogram>> fill_histograms_with_jagged(const std::vector<HistogramFillSpec>& specs,
                                                                     const ColumnMap& columns,
                                                                     const JaggedColumnMap& jagged);

// The columns of one tree that a set of specs needs.
struct TreeColumns {
  ColumnMap columns;
  JaggedColumnMap jagged;
  std::size_t rows = 0;  // the tree's entry count
};

// Reads each branch named by the specs' expressions once. A branch the tree
// lacks fails with the reader's error (RootError::BranchNotFound).
RootResult<TreeColumns> read_fill_columns(const RootFile& file, const RootTree& tree,
                                          const std::vector<HistogramFillSpec>& specs);

// read_fill_columns, then the fill over the tree's entries (constant
// expressions fill every entry). `mode` as for fill_histograms_from.
RootResult<std::vector<FilledHistogram>> fill_histograms_from_tree(const RootFile& file, const RootTree& tree,
                                                                   const std::vector<HistogramFillSpec>& specs,
                                                                   EvalMode mode = EvalMode::Auto);

}  // namespace qx::root::fill
