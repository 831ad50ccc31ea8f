// Construction and lookups of the event store.
#include "unbinned/event_store.hpp"

#include <cmath>
#include <map>

#include "core/format_message.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

// Neither end of the range is checked here; create() refuses a bad range when the spec is used.
ObservableSpec ObservableSpec::make(std::string name, double low, double high) {
  ObservableSpec spec;
  // The copy into `expr` must come before the move into `name`, which leaves the parameter without
  // a dependable value.
  spec.expr = name;
  spec.name = std::move(name);
  spec.low = low;
  spec.high = high;
  return spec;
}

CoreResult<EventStore> EventStore::create(std::vector<ObservableSpec> observables, std::vector<NamedColumn> columns,
                                          std::optional<std::vector<double>> weights) {
  if (observables.empty()) return fail(CoreError::validation("EventStore requires at least one observable"));

  // A later column of the same name replaces an earlier one.
  std::map<std::string, std::vector<double>, std::less<>> by_name;
  for (auto& [name, values] : columns) by_name[std::move(name)] = std::move(values);

  EventStore store;
  for (std::size_t i = 0; i < observables.size(); ++i) {
    ObservableSpec& obs = observables[i];
    // Written as a negation so that a NaN end is refused too, since every comparison with NaN is
    // false. Equal ends fail as well, so a default spec (0, 0) cannot enter a store.
    if (!(obs.low < obs.high)) {
      return fail(CoreError::validation(format_message(
          "invalid bounds for observable '{}': expected low < high, got ({}, {})", obs.name, obs.low, obs.high)));
    }
    // A used column leaves the map, so a repeated observable name fails here.
    auto found = by_name.find(obs.name);
    if (found == by_name.end()) {
      return fail(CoreError::validation(format_message("missing observable column '{}'", obs.name)));
    }
    std::vector<double> values = std::move(found->second);
    by_name.erase(found);
    // The first column sets the length, and each later one is compared with its predecessor, which
    // has already passed. Lengths 3, 3, 2 fail at the third column with expected 3, got 2.
    if (i > 0 && values.size() != store.columns_.back().size()) {
      return fail(CoreError::validation(format_message("column length mismatch for '{}': expected {}, got {}", obs.name,
                                                       store.columns_.back().size(), values.size())));
    }
    // One pass over the column; a non-finite value anywhere is reported
    // before a value outside a finite range.
    const bool ranged = std::isfinite(obs.low) && std::isfinite(obs.high);
    bool non_finite = false;
    bool outside = false;
    for (double v : values) {
      non_finite |= !std::isfinite(v);
      // Both ends belong to the range: (0, 10) admits 0 and 10 but not 10.5. With one infinite end
      // `ranged` is false, so (0, inf) lets -5 through.
      outside |= ranged && (v < obs.low || v > obs.high);
    }
    if (non_finite) {
      return fail(CoreError::validation(format_message("observable '{}' contains non-finite values", obs.name)));
    }
    if (outside) {
      return fail(CoreError::validation(
          format_message("observable '{}' contains values outside bounds ({}, {})", obs.name, obs.low, obs.high)));
    }
    store.names_.push_back(obs.name);
    store.columns_.push_back(std::move(values));
    // The name is moved only now because the messages and `names_` above still need it. Each turn
    // appends one column or returns, so `i` is this column's place in `columns_`.
    store.index_.emplace(std::move(obs.name), Entry{i, obs.low, obs.high});
  }
  store.n_events_ = store.columns_.front().size();

  if (weights) {
    if (weights->size() != store.n_events_) {
      return fail(CoreError::validation(
          format_message("weights length mismatch: expected {}, got {}", store.n_events_, weights->size())));
    }
    for (double w : *weights) {
      if (!std::isfinite(w)) return fail(CoreError::validation("weights must be finite"));
    }
    // A second pass, so that a non-finite weight is reported ahead of a negative one wherever they
    // stand: {-1, NaN} gives the "must be finite" message.
    for (double w : *weights) {
      if (w < 0.0) {
        return fail(CoreError::validation(
            "negative event weights are not supported: the unbinned extended NLL requires non-negative "
            "frequency weights (w_i >= 0)"));
      }
    }
    store.weights_ = std::move(weights);
  }
  return store;
}

// The span refers to the store's own memory, so it must not outlive the store.
std::optional<std::span<const double>> EventStore::column(std::string_view name) const {
  auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  return std::span<const double>(columns_[found->second.position]);
}

std::optional<std::pair<double, double>> EventStore::observable_bounds(std::string_view name) const {
  auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  return std::pair{found->second.low, found->second.high};
}

// Nothing means an unweighted store; no column of ones is made up for it.
std::optional<std::span<const double>> EventStore::weights() const {
  if (!weights_) return std::nullopt;
  return std::span<const double>(*weights_);
}

// {2.5} with n = 3 becomes {2.5, 2.5, 2.5}, while {1, 2} with n = 3 comes back with length 2 for
// the caller to refuse. With n = 0 the values are dropped, so a constant over an empty tree passes
// that length test.
std::vector<double> EventStore::broadcast_column(std::vector<double> values, std::uint64_t n) {
  if (n == 0) return {};
  if (values.size() == 1 && n != 1) return std::vector<double>(n, values.front());
  return values;
}

}  // namespace qx::unbinned
