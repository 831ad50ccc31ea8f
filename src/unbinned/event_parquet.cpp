// Writing and reading the Parquet event files over the table layer.
#include "unbinned/event_parquet.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "arrow/parquet_reader.hpp"
#include "arrow/parquet_writer.hpp"
#include "core/files.hpp"
#include "core/format_message.hpp"
#include "core/json/document.hpp"
#include "core/json/writer.hpp"
#include "core/nearest_name.hpp"
#include "unbinned/invalid.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

namespace json = core::json;

// Maps the JSON fields "name" and "bounds" to the struct for read_event_file_observables.
// build_event_record_batch writes the same two keys by hand, so a key renamed in one place must be
// renamed in the other, or files written here no longer read back. The record is built on the
// first call and shared after that.
const json::Record<ObservableMeta>& json_describe(json::Tag<ObservableMeta>) {
  static const auto r = json::record<ObservableMeta>("struct ObservableMeta")
                            .field("name", &ObservableMeta::name)
                            .field("bounds", &ObservableMeta::bounds);
  return r;
}

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the text is empty or holds white space only. Bytes that do not
// decode count as non-space.
bool blank(std::string_view s) {
  // Decodes just enough UTF-8 to compare each character with the white space list: the lead byte
  // gives the length and the top bits, and the loop returns at the first character that is not
  // white space. An empty text never enters the loop and counts as blank.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else {
      // The highest character in is_white_space is U+3000, which takes three bytes. Stray
      // continuation bytes also end up here and count as text.
      return false;  // four-byte characters hold no white space
    }
    // A character cut off by the end of the text counts as non-space, and this test keeps the loop
    // below from reading past the end.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

// The values of a Float64 column gathered over batches (column `index` of
// each), refusing nulls; `row` counts rows across the batches.
CoreResult<std::vector<double>> float_column(std::span<const arrow::RecordBatch> batches, std::size_t index,
                                             const arrow::DataType& type, const std::string& name) {
  // The type is taken from the schema and checked before any batch is touched. Integer or Float32
  // columns are refused, not converted.
  if (type.kind() != arrow::TypeKind::Float64) {
    return invalid(format_message("column '{}' has type {}, expected Float64", name, type.name()));
  }
  std::vector<double> out;
  std::size_t total = 0;
  for (const arrow::RecordBatch& b : batches) total += b.num_rows();
  out.reserve(total);
  std::size_t first_row = 0;
  for (const arrow::RecordBatch& b : batches) {
    const arrow::Array& column = b.column(index);
    // Nulls are refused before the values are copied, because the plain doubles in `out` have no
    // way to mark a missing entry.
    if (column.null_count() > 0) {
      std::size_t row = 0;
      while (row < column.length() && column.is_valid(row)) ++row;
      // The row is reported as counted over all batches: with 1000 rows in the first batch and the
      // null at row 5 of the second, the message says row 1005.
      return invalid(
          format_message("column '{}' has a null entry at row {}; observable and weight columns must not "
                         "contain nulls",
                         name, first_row + row));
    }
    auto values = column.values<double>();
    if (!values) return invalid(format_message("column '{}': {}", name, values.error().to_string()));
    out.insert(out.end(), values->begin(), values->end());
    first_row += b.num_rows();
  }
  return out;
}

// `name` without its leading underscores and one trailing "s".
std::string_view bare_word(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  // The length test keeps a name that is just "s" from becoming empty. Only one plural letter
  // goes, so "__Weights" becomes "Weight".
  if (name.size() > 1 && (name.back() == 's' || name.back() == 'S')) name.remove_suffix(1);
  return name;
}

// The reserved name `name` is one letter away from, or equal to but for
// letter case, leading underscores and a plural ("weight", "Weights",
// "__Channel"); none when it is neither or is one exactly.
std::optional<std::string_view> near_reserved(std::string_view name) {
  for (std::string_view reserved : {std::string_view(kWeightColumn), std::string_view(kChannelColumn)}) {
    // An exact match ends the search, as that column is the reserved one itself and no
    // misspelling.
    if (name == reserved) return std::nullopt;
    // The three tests catch different slips. "_chanel" is one letter away from "_channel";
    // "Channels" is further off, but its bare word "Channel" equals "channel" once letter case is
    // ignored.
    if (core::same_ignoring_case(name, reserved) || core::name_distance(name, reserved) <= 1 ||
        core::same_ignoring_case(bare_word(name), bare_word(reserved))) {
      return reserved;
    }
  }
  return std::nullopt;
}

// The column rules of every conversion: no name given twice, and no column
// but an observable's one letter away from a reserved name. `named` holds
// the observables of the conversion and those the file's metadata declares
// (columns known to be observables, not misspelt reserved ones).
CoreResult<void> check_event_columns(const arrow::Schema& schema, const std::set<std::string, std::less<>>& named) {
  // Maps each name to the index of its first column. The keys are views into the schema's own
  // strings, which outlive this map.
  std::map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < schema.num_fields(); ++i) {
    const std::string& name = schema.field(i).name;
    // emplace leaves an existing entry alone, so on a duplicate `at->second` is still the earlier
    // column and the message can give both positions.
    const auto [at, fresh] = first.emplace(name, i);
    if (!fresh) {
      return invalid(format_message(
          "column '{}' appears twice in the Parquet file (columns {} and {}); every column name must be unique", name,
          at->second, i));
    }
  }
  for (const arrow::Field& f : schema.fields()) {
    // Text, plain or dictionary-encoded: a column of another type names no
    // channel.
    const bool text =
        f.type.is_string() || (f.type.kind() == arrow::TypeKind::Dictionary && f.type.value_type().is_string());
    // This check stands before the `named` test, so a channel column that is not text is refused
    // even when the file's metadata declares it as an observable.
    if (f.name == kChannelColumn && !text) {
      return invalid(format_message(
          "column '{}' has type {}, expected Utf8/LargeUtf8: it names the channel of each row; write the channel "
          "names as text, or drop the column",
          f.name, f.type.name()));
    }
    // A declared observable may resemble a reserved name: a column "weight" is kept when it is
    // listed, while the same column unlisted stops the conversion. Without that refusal, misspelt
    // weights would be dropped silently and the fit would run unweighted.
    if (named.contains(f.name)) continue;
    const auto reserved = near_reserved(f.name);
    if (!reserved) continue;
    const bool weights = *reserved == kWeightColumn;
    return invalid(format_message(
        "column '{}' is not read: {} are read only from a column named exactly '{}' (did you mean '{}'?); rename the "
        "column{}",
        f.name, weights ? "event weights" : "channel names", *reserved, *reserved,
        weights ? ", or drop it to fit without weights" : ", or drop it"));
  }
  return {};
}

// The observables the file's metadata declares, leniently: nothing when the
// entry is absent or does not read (the conversion itself reports that where
// it reads the entry).
std::set<std::string, std::less<>> declared_observables(const arrow::Metadata& metadata) {
  std::set<std::string, std::less<>> out;
  auto meta = read_event_file_observables(metadata);
  // The first test asks whether the entry could be read, the second whether it was there at all.
  // Either failure leaves the set empty, which makes check_event_columns stricter, not looser.
  if (meta && *meta) {
    for (const ObservableMeta& m : **meta) out.insert(m.name);
  }
  return out;
}

// The store of the rows of `batches` (all of `schema`), by the observable
// rules of record_batch_to_event_store. Converting batch by batch gives the
// store that concatenating them first would, with one copy less.
CoreResult<EventStore> batches_to_event_store(const arrow::Schema& schema, std::span<const arrow::RecordBatch> batches,
                                              const OptionalObservables& observables) {
  std::vector<ObservableSpec> specs;
  // The observables come from the first source that applies: the caller's list, then the list in
  // the file's metadata, then the Float64 columns of the schema with unlimited bounds. Metadata
  // that is present but unreadable is an error at this point and does not fall through to the
  // columns.
  if (observables) {
    specs = *observables;
  } else {
    auto meta = read_event_file_observables(schema.metadata());
    if (!meta) return fail(meta.error());
    if (*meta) {
      for (const ObservableMeta& m : **meta)
        specs.push_back(ObservableSpec::make(m.name, m.bounds.first, m.bounds.second));
    } else {
      const double inf = std::numeric_limits<double>::infinity();
      for (const arrow::Field& f : schema.fields()) {
        // A column close to a reserved name is left out of the guess on purpose. It then stays out
        // of `named`, and check_event_columns refuses it with a hint; if it were picked here, a
        // misspelt weight column would quietly become an observable.
        if (f.type.kind() == arrow::TypeKind::Float64 && f.name != kWeightColumn && f.name != kChannelColumn &&
            !near_reserved(f.name)) {
          specs.push_back(ObservableSpec::make(f.name, -inf, inf));
        }
      }
    }
  }
  // Names from the caller and from the metadata both pass through this check, so neither can claim
  // a reserved column as an observable.
  for (const ObservableSpec& obs : specs) {
    if (auto clash = reserved_observable_name(obs.name)) return invalid(std::move(*clash));
  }
  // The metadata's observables count as known even when the caller passes a shorter list. A file
  // that declares an observable "weight" can therefore still be read for its other observables.
  std::set<std::string, std::less<>> named = declared_observables(schema.metadata());
  for (const ObservableSpec& obs : specs) named.insert(obs.name);
  if (auto ok = check_event_columns(schema, named); !ok) return fail(ok.error());
  // This comes after the column check so that a file whose only Float64 column is a misspelt
  // reserved one gets the message about the name. An empty list from the caller or the metadata
  // ends here too.
  if (specs.empty()) return invalid("no observable columns found in RecordBatch");
  std::vector<NamedColumn> columns;
  // Columns are gathered in the order of `specs`, not in file order, and looked up by name.
  // Columns that no spec names are not read, so their type and nulls do not matter here.
  for (const ObservableSpec& obs : specs) {
    const auto index = schema.index_of(obs.name);
    if (!index) return invalid(format_message("missing observable column '{}' in RecordBatch", obs.name));
    auto values = float_column(batches, *index, schema.field(*index).type, obs.name);
    if (!values) return fail(values.error());
    columns.emplace_back(obs.name, std::move(*values));
  }
  std::optional<std::vector<double>> weights;
  // Without a weight column `weights` stays empty, which keeps an unweighted file distinct from
  // one whose weights are all 1.
  if (const auto index = schema.index_of(kWeightColumn)) {
    auto values = float_column(batches, *index, schema.field(*index).type, kWeightColumn);
    if (!values) return fail(values.error());
    weights = std::move(*values);
  }
  return EventStore::create(std::move(specs), std::move(columns), std::move(weights));
}

// Opens the file and reads its footer and schema.
// The event files are named in specifications: regular files only.
CoreResult<arrow::ParquetReader> open_reader(const std::string& path) {
  auto reader = arrow::ParquetReader::open_file(path, core::ReadSource::RegularFileOnly);
  if (!reader) {
    // An I/O failure is reported with the path, while any other failure is reported as unreadable
    // Parquet content.
    if (const core::IoError* io = reader.error().as_io()) {
      return invalid(format_message("failed to open {}: {}", path, io->message));
    }
    return invalid(format_message("failed to read Parquet: {}", reader.error().to_string()));
  }
  return std::move(*reader);
}

CoreResult<std::vector<arrow::RecordBatch>> read_all_batches(const arrow::ParquetReader& reader) {
  auto batches = reader.read_batches();
  if (!batches) return invalid(format_message("failed to read Parquet batches: {}", batches.error().to_string()));
  // Only a file without a single batch is refused here; a batch with zero rows gets through.
  if (batches->empty()) return invalid("Parquet file contains no data");
  return std::move(*batches);
}

}  // namespace

arrow::Metadata build_event_schema_metadata(std::pair<std::string, std::string> first,
                                            std::pair<std::string, std::string> second) {
  arrow::Metadata m;
  m.set(std::move(first.first), std::move(first.second));
  m.set(std::move(second.first), std::move(second.second));
  return m;
}

std::optional<std::string> reserved_observable_name(std::string_view name) {
  // Only exact names are refused, unlike near_reserved, so a store may have an observable called
  // "weight". The result is a message and not an error, and callers wrap it themselves.
  if (name != kWeightColumn && name != kChannelColumn) return std::nullopt;
  return format_message(
      "observable '{}' has the name of a reserved column of the Parquet event files ('{}' holds the event weights, "
      "'{}' the channel of each row); give the observable another name",
      name, kWeightColumn, kChannelColumn);
}

// Checks the names, writes the observables and their bounds as JSON into the schema metadata, then
// lays out one Float64 column per observable and the optional weights. The result has no channel
// column, so a file made from it cannot be read with read_events_parquet_channel.
CoreResult<arrow::RecordBatch> build_event_record_batch(const EventStore& store) {
  for (const std::string& name : store.observable_names()) {
    if (auto clash = reserved_observable_name(name)) return invalid(std::move(*clash));
  }
  std::string observables = "[";
  for (std::size_t i = 0; i < store.observable_names().size(); ++i) {
    const std::string& name = store.observable_names()[i];
    // The result is dereferenced unchecked because the name was taken from the same store's list.
    // The same holds for the column lookup further down.
    const auto [low, high] = *store.observable_bounds(name);
    if (i > 0) observables += ',';
    observables += "{\"name\":";
    // The name goes through the JSON writer because it may contain quotes or backslashes, which
    // would break the metadata text if appended raw.
    json::append_json_string(observables, name);
    observables += ",\"bounds\":[";
    json::append_json_f64(observables, low);
    observables += ',';
    json::append_json_f64(observables, high);
    observables += "]}";
  }
  observables += ']';
  // This entry is what carries the bounds through the file. Without it, a reader given no
  // observables would fall back to the Float64 columns with infinite bounds.
  arrow::Metadata metadata =
      build_event_schema_metadata({kSchemaVersionKey, kEventsSchemaVersion}, {kObservablesKey, observables});

  std::vector<arrow::Field> fields;
  std::vector<arrow::Array> columns;
  for (const std::string& name : store.observable_names()) {
    fields.push_back({name, arrow::DataType::float64(), false});
    const auto col = *store.column(name);
    columns.push_back(arrow::Array::from_values(std::vector<double>(col.begin(), col.end())));
  }
  // The weight column is written only for a store that has weights, so an unweighted store reads
  // back as unweighted.
  if (auto w = store.weights()) {
    fields.push_back({kWeightColumn, arrow::DataType::float64(), false});
    columns.push_back(arrow::Array::from_values(std::vector<double>(w->begin(), w->end())));
  }
  auto schema = std::make_shared<const arrow::Schema>(std::move(fields), std::move(metadata));
  auto batch = arrow::RecordBatch::make(std::move(schema), std::move(columns), store.n_events());
  if (!batch) return invalid(format_message("failed to build RecordBatch: {}", batch.error().to_string()));
  return std::move(*batch);
}

CoreResult<void> write_events_parquet(const EventStore& store, const std::string& path) {
  auto batch = build_event_record_batch(store);
  if (!batch) return fail(batch.error());
  // The file is built in memory and replaces the target in one rename.
  std::ostringstream out;
  auto writer = arrow::ParquetWriter::open(out, batch->shared_schema());
  if (!writer) return invalid(format_message("failed to create Parquet writer: {}", writer.error().to_string()));
  if (auto w = writer->write(*batch); !w) {
    return invalid(format_message("failed to write Parquet: {}", w.error().to_string()));
  }
  // The writer must be closed before the buffer is used: a Parquet file ends with its footer,
  // which holds the schema and metadata, and is unreadable without it.
  if (auto c = writer->close(); !c) {
    return invalid(format_message("failed to close Parquet writer: {}", c.error().to_string()));
  }
  // This is the first step that touches `path`; a failure in any step above leaves an existing
  // file as it was.
  if (auto r = core::write_file_atomic(path, out.view()); !r) {
    return invalid(format_message("failed to create {}: {}", path, r.error().payload_text()));
  }
  return {};
}

CoreResult<std::optional<std::vector<ObservableMeta>>> read_event_file_observables(const arrow::Metadata& metadata) {
  const std::string* text = metadata.find(kObservablesKey);
  // A missing entry is a success with an empty optional, so callers can fall back to the columns.
  // Only an entry that is present and does not parse is an error.
  if (text == nullptr) return std::optional<std::vector<ObservableMeta>>();
  // The footer's bytes as they are: every string read must be UTF-8.
  auto list = json::from_json_bytes<std::vector<ObservableMeta>>(std::string_view(*text));
  if (!list) return invalid(format_message("invalid {} metadata: {}", kObservablesKey, list.error().payload_text()));
  return std::optional<std::vector<ObservableMeta>>(std::move(*list));
}

CoreResult<EventStore> record_batch_to_event_store(const arrow::RecordBatch& batch,
                                                   const OptionalObservables& observables) {
  // Wraps the caller's batch as a span of one without copying it, so single batches and whole
  // files follow the same rules.
  return batches_to_event_store(batch.schema(), std::span<const arrow::RecordBatch>(&batch, 1), observables);
}

namespace {

// The texts of a channel column, plain (Utf8, LargeUtf8) or
// dictionary-encoded over text, row by row.
CoreResult<arrow::StringValues> channel_texts(const arrow::Array& column) {
  // A plain column is read directly, while a dictionary column is resolved through its keys: with
  // the dictionary SR, CR and the keys 0, 1, 0 the rows read SR, CR, SR.
  if (column.type().kind() != arrow::TypeKind::Dictionary) {
    if (!column.type().is_string()) {
      return invalid(
          format_message("column '{}' has type {}, expected Utf8/LargeUtf8", kChannelColumn, column.type().name()));
    }
    auto text = column.strings();
    if (!text) return invalid(format_message("column '{}': {}", kChannelColumn, text.error().to_string()));
    return *text;
  }
  auto keys = column.dictionary_keys();
  auto values = column.dictionary_values();
  // The dictionary's values must themselves be plain text; a dictionary whose values are
  // dictionary-encoded again is refused, as only one level of keys is resolved below.
  if (!keys || !values || !values->type().is_string() || values->data().dictionary) {
    return invalid(
        format_message("column '{}' has type {}, expected Utf8/LargeUtf8", kChannelColumn, column.type().name()));
  }
  const arrow::ArrayData& texts = values->data();
  // The offsets start at the dictionary array's own offset, because the keys count from its first
  // value, while the length is that of the column, one text per row.
  return arrow::StringValues(texts.offsets.data() + values->offset(), texts.chars.data(), column.length(),
                             keys->data());
}

}  // namespace

CoreResult<EventStore> read_events_parquet(const std::string& path, const OptionalObservables& observables,
                                           std::optional<ChannelColumnSeen>* channels_seen) {
  auto reader = open_reader(path);
  if (!reader) return fail(reader.error());
  auto batches = read_all_batches(*reader);
  if (!batches) return fail(batches.error());
  // The rows of all channels go into one store here; the channel column is looked at only
  // afterwards, to report which names occur.
  auto store = batches_to_event_store(*reader->schema(), *batches, observables);
  const std::optional<std::size_t> channel_field = reader->schema()->index_of(kChannelColumn);
  // `channels_seen` is written only when the conversion succeeded, the caller asked for it and the
  // file has the column. Otherwise it keeps its earlier value, so the caller should pass it in
  // empty. A failed conversion skips this block and is returned at the end.
  if (store && channels_seen != nullptr && channel_field) {
    std::set<std::string> names;
    for (const arrow::RecordBatch& batch : *batches) {
      const arrow::Array* column = batch.column_by_name(kChannelColumn);
      if (column == nullptr) continue;
      auto text = channel_texts(*column);
      if (!text) return fail(text.error());
      for (std::size_t i = 0; i < batch.num_rows(); ++i) {
        // Rows with a null channel are skipped here, whereas split_batches_by_channel refuses
        // them. The set drops repeats and gives the names in sorted order.
        if (column->is_valid(i)) names.emplace((*text)[i]);
      }
    }
    *channels_seen = ChannelColumnSeen{.names = std::vector<std::string>(names.begin(), names.end()),
                                       .plain_text = reader->schema()->field(*channel_field).type.is_string()};
  }
  return store;
}

CoreResult<std::vector<std::pair<std::string, EventStore>>> split_batches_by_channel(
    std::span<const arrow::RecordBatch> batches, const OptionalObservables& observables) {
  // The ordered map makes the result come out sorted by channel name, whatever order the channels
  // have in the file.
  std::map<std::string, std::vector<arrow::RecordBatch>> by_channel;
  for (const arrow::RecordBatch& batch : batches) {
    const arrow::Array* column = batch.column_by_name(kChannelColumn);
    if (column == nullptr) return invalid(format_message("RecordBatch has no '{}' column", kChannelColumn));
    std::map<std::string, std::vector<std::size_t>> rows;
    for (std::size_t i = 0; i < batch.num_rows(); ++i) {
      if (column->is_null(i)) return invalid(format_message("row {}: '{}' must not be null", i, kChannelColumn));
      if (!column->type().is_string()) {
        return invalid(
            format_message("column '{}' has type {}, expected Utf8/LargeUtf8", kChannelColumn, column->type().name()));
      }
      auto text = column->strings();
      if (!text) return invalid(format_message("column '{}': {}", kChannelColumn, text.error().to_string()));
      // Row numbers are appended in ascending order and start again with each batch, so they index
      // only the batch at hand.
      rows[std::string((*text)[i])].push_back(i);
    }
    for (const auto& [name, indices] : rows) {
      // Each channel gets a mask as long as the batch: for the rows SR, CR, SR the mask of SR is
      // true, false, true and that of CR is false, true, false. Every row thus lands in exactly
      // one channel.
      std::vector<bool> mask(batch.num_rows(), false);
      for (std::size_t i : indices) mask[i] = true;
      auto filtered = arrow::filter_record_batch(batch, arrow::Array::from_booleans(mask));
      if (!filtered) {
        return invalid(
            format_message("failed to filter batch for channel '{}': {}", name, filtered.error().to_string()));
      }
      by_channel[name].push_back(std::move(*filtered));
    }
  }
  // Each channel's rows, batch order then row order, converted straight
  // from its filtered batches; the "_channel" column is not an observable
  // and is never read by the conversion.
  std::vector<std::pair<std::string, EventStore>> out;
  // Each channel in the map has at least one batch, since a name enters it only together with its
  // filtered rows, so front() exists. One channel that fails to convert fails the whole split.
  for (const auto& [name, parts] : by_channel) {
    auto store = batches_to_event_store(parts.front().schema(), parts, observables);
    if (!store) return fail(store.error());
    out.emplace_back(name, std::move(*store));
  }
  return out;
}

CoreResult<EventStore> read_events_parquet_channel(const std::string& path, const OptionalObservables& observables,
                                                   const std::string& channel) {
  // Checked before the file is opened, so a blank name is reported as such even when the path is
  // wrong too.
  if (blank(channel)) return invalid("channel must be non-empty");
  auto reader = open_reader(path);
  if (!reader) return fail(reader.error());
  // The schema is known from opening the file, so a missing channel column is reported before any
  // rows are read.
  if (!reader->schema()->index_of(kChannelColumn)) {
    return invalid(
        format_message("Parquet file has no '{}' column; cannot select channel='{}'", kChannelColumn, channel));
  }
  auto batches = read_all_batches(*reader);
  if (!batches) return fail(batches.error());
  // All channels are converted, not just the requested one, so a null or a wrong type in another
  // channel's rows fails this call as well.
  auto split = split_batches_by_channel(*batches, observables);
  if (!split) return fail(split.error());
  std::string available = "[";
  for (auto& [name, store] : *split) {
    // The comparison is exact, including letter case. The store is moved out of the split and the
    // other channels are discarded; the list of names is used only when no channel matches.
    if (name == channel) return std::move(store);
    if (available.size() > 1) available += ", ";
    available += core::debug_quote(name);
  }
  available += ']';
  return invalid(
      format_message("requested channel='{}' not found in Parquet file; available channels: {}", channel, available));
}

}  // namespace qx::unbinned
