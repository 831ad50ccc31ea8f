// The event table of the unbinned fits: one contiguous column of doubles per
// observable, each observable's closed range, and optional per-event
// weights (efficiencies, scale factors: a fit over weights other than 1
// reports the sandwich covariance, model.hpp). Filled by the event-file
// readers, the tree loader, the densities' samplers and toy generation; read
// by the densities (which find their column and range by name) and by the
// likelihood.
//
// Invariants of every store that create() returned: at least one
// observable, unique names; low < high for every range (either end may be
// infinite); every column has n_events finite values; values lie within a
// range whose two ends are finite; weights, when present, number n_events
// and are finite and >= 0.
//
// Thread safety: a store is immutable after construction; any number of
// threads may read it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qx::root {
class RootFile;
}

namespace qx::unbinned {

// The description of one observable. `expr` computes it from tree branches;
// the store keeps only the name and the range. Enforces nothing itself.
struct ObservableSpec {
  std::string name;
  std::string expr;
  double low = 0.0;
  double high = 0.0;

  // A spec whose expression is the name itself.
  static ObservableSpec make(std::string name, double low, double high);
};

// A named column handed to EventStore::create.
using NamedColumn = std::pair<std::string, std::vector<double>>;

class EventStore;
struct TreeEvents;

class EventStore {
 public:
  // Builds a store from the observables (in store order), the columns by name
  // and optional weights. Of two columns with one name the later is used;
  // columns that name no observable are dropped. Fails (Validation) on the
  // first broken invariant, in observable order.
  static core::CoreResult<EventStore> create(std::vector<ObservableSpec> observables, std::vector<NamedColumn> columns,
                                             std::optional<std::vector<double>> weights);

  // The selected entries of a tree of an open ROOT file (event_tree.cpp):
  // each observable is its `expr` evaluated per entry; an entry is an event
  // when the selection (if any) is finite and not zero; the weight
  // expression (if any) gives the event weights; each extra weight
  // expression gives one more column over the same events, finite and >= 0.
  // Every branch is read once; the observables' ranges are enforced by
  // create(). Failures are Validation, or RootFile for the reader's own
  // failures to find the tree or read a branch.
  static core::CoreResult<TreeEvents> from_tree_with_extra_weights(const root::RootFile& file, std::string_view tree,
                                                                   const std::vector<ObservableSpec>& observables,
                                                                   const std::optional<std::string>& selection,
                                                                   const std::optional<std::string>& weight,
                                                                   const std::vector<std::string>& extra_weights);
  // The same without extra weights; its messages name from_tree_with_extra_weights.
  static core::CoreResult<EventStore> from_tree(const root::RootFile& file, std::string_view tree,
                                                const std::vector<ObservableSpec>& observables,
                                                const std::optional<std::string>& selection,
                                                const std::optional<std::string>& weight);

  // The named observable's values, or nothing for a name the store lacks.
  std::optional<std::span<const double>> column(std::string_view name) const;
  // The named observable's (low, high), or nothing for a name the store lacks.
  std::optional<std::pair<double, double>> observable_bounds(std::string_view name) const;

  std::uint64_t n_events() const noexcept { return n_events_; }
  const std::vector<std::string>& observable_names() const noexcept { return names_; }
  std::optional<std::span<const double>> weights() const;

  // An evaluated expression column made to fit n events: empty for n = 0, n
  // copies of a single value (a constant expression) for n != 1, otherwise
  // unchanged (the caller tests the length).
  static std::vector<double> broadcast_column(std::vector<double> values, std::uint64_t n);

 private:
  EventStore() = default;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    std::size_t position = 0;
    double low = 0.0;
    double high = 0.0;
  };

  std::vector<std::string> names_;
  std::vector<std::vector<double>> columns_;
  std::optional<std::vector<double>> weights_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> index_;
  std::uint64_t n_events_ = 0;
};

// The store of a tree load and its extra weight columns (one per extra
// expression, in order, one value per event).
struct TreeEvents {
  EventStore store;
  std::vector<std::vector<double>> extra_weights;
};

}  // namespace qx::unbinned
