// Parquet event files ("tarvelin_unbinned_events_v1"): one Float64 column per
// observable, in store order, then "_weight" when the store has weights;
// files with several channels carry a text column "_channel" (written by
// other tools) that the channel reader selects rows by. The schema metadata
// holds "tarvelin.schema_version" and "tarvelin.observables", a compact JSON
// array of {"name", "bounds": [low, high]} records (null for an infinite
// end).
//
// Observables of a conversion come from the caller's list when given (its
// bounds are the store's), else from "tarvelin.observables", else from every
// Float64 column but "_weight" and "_channel", with infinite bounds.
//
// The two reserved names are matched exactly, so a slip in one would be read
// as nothing at all (an unweighted fit, every channel as one): a column whose
// name is one letter away from either ("weight", "_Weight", "_weigth"), and
// that no observable of the conversion names, is refused with the reserved
// name to use; so is a column name given twice (a lookup would take the
// first) and an observable named like a reserved column, in the reader and
// the writer.
//
// Everything runs on the calling thread and in memory. Every failure is a
// Validation CoreError whose message names the step; EventStore::create's
// failures pass through unchanged. A null entry in an observable or
// "_weight" column is refused (the column and row are named), never read as
// the value its slot holds. The writer builds the whole file in memory and
// replaces the target in one rename, so a failure leaves the old file or
// nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/record_batch.hpp"
#include "core/error.hpp"
#include "unbinned/event_store.hpp"

namespace qx::unbinned {

inline constexpr const char* kEventsSchemaVersion = "tarvelin_unbinned_events_v1";
inline constexpr const char* kSchemaVersionKey = "tarvelin.schema_version";
inline constexpr const char* kObservablesKey = "tarvelin.observables";
inline constexpr const char* kWeightColumn = "_weight";
inline constexpr const char* kChannelColumn = "_channel";

// One record of the "tarvelin.observables" entry.
struct ObservableMeta {
  std::string name;
  std::pair<double, double> bounds;
};

using OptionalObservables = std::optional<std::vector<ObservableSpec>>;

// Schema metadata from two pairs, in order; a repeated key takes the later value.
arrow::Metadata build_event_schema_metadata(std::pair<std::string, std::string> first,
                                            std::pair<std::string, std::string> second);

// The store as one record batch with its schema metadata.
core::CoreResult<arrow::RecordBatch> build_event_record_batch(const EventStore& store);

core::CoreResult<void> write_events_parquet(const EventStore& store, const std::string& path);

// The "_channel" column of a file read whole: the names it holds, sorted,
// and whether it is plain text (a dictionary-encoded one cannot select rows).
struct ChannelColumnSeen {
  std::vector<std::string> names;
  bool plain_text = true;
};

// Every row of the file. A "_channel" column is not used; where the file has
// one, `channels_seen` (when given) receives what it holds, so the caller
// can say that the rows of every channel were read as one.
core::CoreResult<EventStore> read_events_parquet(const std::string& path, const OptionalObservables& observables,
                                                 std::optional<ChannelColumnSeen>* channels_seen = nullptr);

// The rows whose "_channel" equals `channel` byte for byte. Every channel of
// the file is converted, so a fault in any channel fails the read.
core::CoreResult<EventStore> read_events_parquet_channel(const std::string& path,
                                                         const OptionalObservables& observables,
                                                         const std::string& channel);

// Batches holding "_channel" split into one store per channel, sorted by name.
core::CoreResult<std::vector<std::pair<std::string, EventStore>>> split_batches_by_channel(
    std::span<const arrow::RecordBatch> batches, const OptionalObservables& observables);

core::CoreResult<EventStore> record_batch_to_event_store(const arrow::RecordBatch& batch,
                                                         const OptionalObservables& observables);

// The refusal of an observable named "_weight" or "_channel", none for any
// other name.
std::optional<std::string> reserved_observable_name(std::string_view name);

// The "tarvelin.observables" entry, none when absent.
core::CoreResult<std::optional<std::vector<ObservableMeta>>> read_event_file_observables(
    const arrow::Metadata& metadata);

}  // namespace qx::unbinned
