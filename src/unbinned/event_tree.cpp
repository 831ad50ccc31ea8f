// Events from ROOT trees: the observables, selection, weight and extra
// weight expressions are compiled first, the branches they read gathered
// into two ordered sets (scalar and jagged) and each read once, every
// expression evaluated over whole columns, and the selected entries kept.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/format_message.hpp"
#include "core/text_utf8.hpp"
#include "root/expr/compiled_expr.hpp"
#include "root/file.hpp"
#include "unbinned/event_store.hpp"
#include "unbinned/invalid.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using root::expr::CompiledExpr;

namespace {

// The branch data by name, shared by all expressions of one load. Scalar and jagged branches are
// kept apart because the evaluator takes them as two separate lists.
struct BranchColumns {
  std::unordered_map<std::string, root::FlatColumn> scalar;
  std::unordered_map<std::string, root::JaggedColumn> jagged;
};

// One double per entry of an expression over the read columns, a constant
// broadcast to n; the caller tests the length.
CoreResult<std::vector<double>> eval_event_expressions(const CompiledExpr& expr, const BranchColumns& columns,
                                                       std::uint64_t n) {
  // The columns are handed over as a list without the names used to find them, so they must follow
  // the order of required_branches(); the jagged list below follows jagged_branches() in the same
  // way.
  std::vector<root::expr::Column> scalar;
  for (const std::string& name : expr.required_branches()) {
    auto it = columns.scalar.find(name);
    // The loader reads every branch that its `collect` step gathered, so a miss here means that an
    // expression was evaluated without being collected first.
    if (it == columns.scalar.end()) return invalid(format_message("expression requires missing branch '{}'", name));
    scalar.emplace_back(it->second);
  }
  std::vector<double> values;
  if (!expr.jagged_branches().empty()) {
    std::vector<root::expr::JaggedView> jagged;
    for (const std::string& name : expr.jagged_branches()) {
      auto it = columns.jagged.find(name);
      if (it == columns.jagged.end()) {
        return invalid(format_message("expression requires missing jagged branch '{}'", name));
      }
      jagged.push_back({it->second.values, it->second.offsets});
    }
    values = expr.eval_columns_with_jagged(scalar, jagged);
  } else {
    values = expr.eval_columns(scalar);
  }
  return EventStore::broadcast_column(std::move(values), n);
}

// Picks the values at the selected entries, in entry order. The indices are not checked here:
// callers first make sure that `values` has one value per entry, the range the indices were drawn
// from.
std::vector<double> gather(const std::vector<double>& values, const std::vector<std::size_t>& selected) {
  std::vector<double> out;
  out.reserve(selected.size());
  for (std::size_t i : selected) out.push_back(values[i]);
  return out;
}

}  // namespace

// One list of entry indices, `selected`, ties the result together: observables, weights and extra
// weights are each evaluated over all entries and then gathered through it, so position i means
// the same event in every column. All expressions compile before the first branch is read, so a
// typing slip fails without the cost of reading data.
CoreResult<TreeEvents> EventStore::from_tree_with_extra_weights(const root::RootFile& file, std::string_view tree_name,
                                                                const std::vector<ObservableSpec>& observables,
                                                                const std::optional<std::string>& selection,
                                                                const std::optional<std::string>& weight,
                                                                const std::vector<std::string>& extra_weights) {
  if (observables.empty()) return invalid("EventStore.from_tree_with_extra_weights requires observables");
  auto tree = file.get_tree(tree_name);
  if (!tree) {
    return fail(
        CoreError::root_file(format_message("failed to load TTree '{}': {}", tree_name, tree.error().to_string())));
  }

  // Kept parallel to `observables`, as `extra_exprs` is to `extra_weights`: the loops further down
  // pair them by index.
  std::vector<CompiledExpr> observable_exprs;
  for (const ObservableSpec& obs : observables) {
    auto e = CompiledExpr::compile(obs.expr);
    if (!e)
      return invalid(
          format_message("failed to compile observable '{}': {}", core::text_excerpt(obs.name), e.error().to_string()));
    observable_exprs.push_back(std::move(*e));
  }
  std::optional<CompiledExpr> selection_expr;
  if (selection) {
    auto e = CompiledExpr::compile(*selection);
    if (!e)
      return invalid(format_message("failed to compile selection '{}': {}", core::text_excerpt(*selection),
                                    e.error().to_string()));
    selection_expr = std::move(*e);
  }
  std::optional<CompiledExpr> weight_expr;
  if (weight) {
    auto e = CompiledExpr::compile(*weight);
    if (!e) {
      return invalid(format_message("failed to compile weight expression '{}': {}", core::text_excerpt(*weight),
                                    e.error().to_string()));
    }
    weight_expr = std::move(*e);
  }
  std::vector<CompiledExpr> extra_exprs;
  for (const std::string& text : extra_weights) {
    auto e = CompiledExpr::compile(text);
    if (!e) {
      return invalid(format_message("failed to compile extra weight expression '{}': {}", core::text_excerpt(text),
                                    e.error().to_string()));
    }
    extra_exprs.push_back(std::move(*e));
  }

  // Every branch any expression reads, each once, in byte order of names.
  std::set<std::string> scalar_names, jagged_names;
  auto collect = [&](const CompiledExpr& e) {
    scalar_names.insert(e.required_branches().begin(), e.required_branches().end());
    jagged_names.insert(e.jagged_branches().begin(), e.jagged_branches().end());
  };
  // Each compiled expression has to pass through `collect` before the reads below; a new kind of
  // expression must be added here too, or its evaluation fails on a missing branch.
  for (const auto& e : observable_exprs) collect(e);
  if (selection_expr) collect(*selection_expr);
  if (weight_expr) collect(*weight_expr);
  for (const auto& e : extra_exprs) collect(e);

  BranchColumns columns;
  for (const std::string& name : scalar_names) {
    auto values = file.read_branch_values(*tree, name);
    if (!values) {
      return fail(CoreError::root_file(
          format_message("failed to read branch '{}' from '{}': {}", name, tree_name, values.error().to_string())));
    }
    columns.scalar.emplace(name, std::move(*values));
  }
  // The first scalar branch in name order sets the expected length. With a and b of 100 entries
  // and c of 90, the failure names c; were a the short one, it would name b.
  std::optional<std::uint64_t> n;
  for (const std::string& name : scalar_names) {
    const std::uint64_t length = columns.scalar.at(name).size();
    if (!n) n = length;
    if (length != *n) {
      return invalid(format_message("branch length mismatch for '{}': expected {}, got {}", name, *n, length));
    }
  }
  for (const std::string& name : jagged_names) {
    auto values = file.read_jagged_branch(*tree, name);
    if (!values) {
      return fail(CoreError::root_file(format_message("failed to read jagged branch '{}' from '{}': {}", name,
                                                      tree_name, values.error().to_string())));
    }
    columns.jagged.emplace(name, std::move(*values));
  }
  // Without a scalar branch (observables that index jagged branches only)
  // the tree's own entry count is the number of entries.
  const std::uint64_t entries = n ? *n : static_cast<std::uint64_t>(std::max<std::int64_t>(tree->entries, 0));

  // One value per entry. Without a selection each entry gets 1.0 and is kept; a constant selection
  // is broadcast, so it keeps all entries or none.
  std::vector<double> keep;
  if (selection_expr) {
    auto v = eval_event_expressions(*selection_expr, columns, entries);
    if (!v) return fail(v.error());
    keep = std::move(*v);
  } else {
    keep.assign(entries, 1.0);
  }
  // This test must come before the indices are drawn from `keep`, because gather() uses them on
  // columns of length `entries`.
  if (keep.size() != entries) {
    return invalid(format_message("selection evaluation returned length {}, expected {}", keep.size(), entries));
  }
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    // The finiteness test is needed because NaN != 0.0 is true. Negative values count as selected:
    // {1, 0, NaN, -2, 0.5} keeps entries 0, 3 and 4.
    if (std::isfinite(keep[i]) && keep[i] != 0.0) selected.push_back(i);
  }
  // A tree without entries ends here as well. create() would accept columns of length zero, so
  // this is where an empty load is refused.
  if (selected.empty()) return invalid("selection resulted in 0 events");

  std::vector<NamedColumn> observed;
  for (std::size_t k = 0; k < observables.size(); ++k) {
    // The expression is evaluated for rejected entries too, but only the gathered values go on to
    // create(). A NaN in an entry that the selection drops therefore does no harm.
    auto v = eval_event_expressions(observable_exprs[k], columns, entries);
    if (!v) return fail(v.error());
    if (v->size() != entries) {
      return invalid(format_message("observable '{}' evaluation returned length {}, expected {}", observables[k].name,
                                    v->size(), entries));
    }
    observed.emplace_back(observables[k].name, gather(*v, selected));
  }
  // Stays empty without a weight expression, which gives an unweighted store. The values are not
  // tested for sign or finiteness here, since create() does that.
  std::optional<std::vector<double>> weights;
  if (weight_expr) {
    auto v = eval_event_expressions(*weight_expr, columns, entries);
    if (!v) return fail(v.error());
    if (v->size() != entries) {
      return invalid(format_message("weight evaluation returned length {}, expected {}", v->size(), entries));
    }
    weights = gather(*v, selected);
  }
  std::vector<std::vector<double>> extra_columns;
  for (std::size_t k = 0; k < extra_exprs.size(); ++k) {
    auto v = eval_event_expressions(extra_exprs[k], columns, entries);
    if (!v) return fail(v.error());
    if (v->size() != entries) {
      return invalid(format_message("extra weight evaluation returned length {}, expected {} for expr '{}'", v->size(),
                                    entries, extra_weights[k]));
    }
    std::vector<double> kept = gather(*v, selected);
    // Extra weights do not pass through create(), so its two weight rules are repeated here, on
    // the kept entries only and again with non-finite values reported first.
    for (double x : kept) {
      if (!std::isfinite(x))
        return invalid(format_message("extra weights for expr '{}' must be finite", extra_weights[k]));
    }
    for (double x : kept) {
      if (x < 0.0) return invalid(format_message("extra weights for expr '{}' must be >= 0", extra_weights[k]));
    }
    extra_columns.push_back(std::move(kept));
  }
  // An event outside a finite range is not dropped: create() fails the whole load, so such entries
  // must be removed by the selection. A repeated observable name also fails there, as its column
  // is used up by the first.
  auto store = EventStore::create(observables, std::move(observed), std::move(weights));
  if (!store) return fail(store.error());
  return TreeEvents{std::move(*store), std::move(extra_columns)};
}

CoreResult<EventStore> EventStore::from_tree(const root::RootFile& file, std::string_view tree,
                                             const std::vector<ObservableSpec>& observables,
                                             const std::optional<std::string>& selection,
                                             const std::optional<std::string>& weight) {
  auto events = from_tree_with_extra_weights(file, tree, observables, selection, weight, {});
  if (!events) return fail(events.error());
  // The explicit move matters: `store` is a member of the result and not a local variable, so a
  // plain return would copy every column.
  return std::move(events->store);
}

}  // namespace qx::unbinned
