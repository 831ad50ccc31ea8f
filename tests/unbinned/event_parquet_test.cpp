// Parquet event files: round trips through our writer, the files of the
// Parquet layer's peer writers (tests/arrow/fixtures, with what the peers'
// own readers saw in expected.json), the multi-channel files written by
// DuckDB and parquet-wasm (tests/unbinned/fixtures, make_event_fixtures.mjs),
// and the messages of every refusal.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "arrow/parquet_reader.hpp"
#include "core/files.hpp"
#include "unbinned/event_parquet.hpp"
#include "test_paths.hpp"

namespace qx::unbinned {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exercises writing an event store to Parquet, reading it back whole or for one channel, and
// converting or splitting record batches in memory. Stores built by make_store go through the
// writer into a temporary file and are compared column by column after the read, while files from
// other writers are compared with values kept in JSON beside them. Refusals are checked by their
// text: message() flattens a result to "ok" or its error, so a single comparison covers both the
// failure and its wording.
constexpr double kInf = std::numeric_limits<double>::infinity();

fs::path arrow_fixture(const std::string& name) {
  return fs::path(TARVELIN_SOURCE_DIR) / "tests" / "arrow" / "fixtures" / name;
}
fs::path event_fixture(const std::string& name) {
  return fs::path(TARVELIN_SOURCE_DIR) / "tests" / "unbinned" / "fixtures" / name;
}

// A read that succeeds where a refusal is expected shows up as "ok" in the failed comparison, so
// callers need not test the result first.
std::string message(const core::CoreResult<EventStore>& r) { return r ? "ok" : r.error().to_string(); }

// An absent column or absent weights become an empty vector, which makes absent and empty compare
// equal. A test that cares about the difference must look at the optional itself, as RoundTrips
// does for the unweighted store.
std::vector<double> vec(std::optional<std::span<const double>> s) {
  return s ? std::vector<double>(s->begin(), s->end()) : std::vector<double>{};
}

// Gives each test its own directory, named by process id and test name, so that tests running in
// parallel processes do not see each other's files. FailedWriteKeepsTheOldFile relies on this when
// it counts the directory's entries.
class EventFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx_event_files_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an earlier run may carry the same name; it is
    // emptied before the test starts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Throws when the store is refused, so a mistake in a test's own input ends that test with the
// reason instead of handing on an unusable store.
EventStore make_store(std::vector<ObservableSpec> specs, std::vector<NamedColumn> cols,
                      std::optional<std::vector<double>> w) {
  auto s = EventStore::create(std::move(specs), std::move(cols), std::move(w));
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// Stores with and without weights come back equal; the file's schema and
// metadata are as documented (observables then "_weight", compact JSON with
// 1e-7 and null for an infinite end).
TEST_F(EventFiles, RoundTrips) {
  // The columns are given as pt, mass while the observables are mass, pt. The schema checks below
  // expect mass as field 0, so the file must follow the order of the observables. The weight 0.0
  // shows that a zero weight is accepted.
  const EventStore weighted =
      make_store({ObservableSpec::make("mass", 1e-7, 5.0), ObservableSpec::make("pt", 0.0, kInf)},
                 {{"pt", {10.0, 250.5, 3.25}}, {"mass", {1.0, 4.5, 2e-7}}}, std::vector<double>{1.0, 0.0, 2.5});
  ASSERT_TRUE(write_events_parquet(weighted, path("w.parquet")));
  auto file = arrow::ParquetReader::open_file(path("w.parquet"));
  ASSERT_TRUE(file);
  const arrow::Schema& schema = *file->schema();
  ASSERT_EQ(schema.num_fields(), 3u);
  EXPECT_EQ(schema.field(0).name, "mass");
  EXPECT_EQ(schema.field(2).name, "_weight");
  EXPECT_FALSE(schema.field(2).nullable);
  EXPECT_EQ(*schema.metadata().find("tarvelin.schema_version"), "tarvelin_unbinned_events_v1");
  EXPECT_EQ(*schema.metadata().find("tarvelin.observables"),
            R"([{"name":"mass","bounds":[1e-7,5.0]},{"name":"pt","bounds":[0.0,null]}])");

  // The caller's list is needed for this file: the infinite end of pt was stored as null, which
  // the metadata reader does not take back.
  const std::vector<ObservableSpec> caller = {ObservableSpec::make("mass", 1e-7, 5.0),
                                              ObservableSpec::make("pt", 0.0, kInf)};
  auto back = read_events_parquet(path("w.parquet"), caller);
  ASSERT_TRUE(back) << message(back);
  EXPECT_EQ(back->n_events(), 3u);
  EXPECT_EQ(vec(back->column("pt")), vec(weighted.column("pt")));
  EXPECT_EQ(vec(back->column("mass")), vec(weighted.column("mass")));
  EXPECT_EQ(vec(back->weights()), vec(weighted.weights()));

  // Without caller observables the metadata is read, and its null bound
  // fails the read.
  EXPECT_EQ(message(read_events_parquet(path("w.parquet"), std::nullopt))
                .rfind("Validation error: invalid tarvelin.observables metadata: invalid type: null, expected f64", 0),
            0u);

  // Both bounds are finite here, so the metadata alone is enough to restore them and the read
  // needs no caller observables.
  const EventStore plain = make_store({ObservableSpec::make("x", -1.0, 1.0)}, {{"x", {0.5, -0.25}}}, std::nullopt);
  ASSERT_TRUE(write_events_parquet(plain, path("p.parquet")));
  auto plain_back = read_events_parquet(path("p.parquet"), std::nullopt);
  ASSERT_TRUE(plain_back) << message(plain_back);
  // Tests the optional directly, because vec() would give the same empty vector for absent weights
  // and for weights without entries.
  EXPECT_FALSE(plain_back->weights());
  EXPECT_EQ(plain_back->observable_bounds("x"), (std::pair{-1.0, 1.0}));
  EXPECT_EQ(vec(plain_back->column("x")), vec(plain.column("x")));

  // No events: a file without rows, which no reader accepts.
  const EventStore empty = make_store({ObservableSpec::make("x", -1.0, 1.0)}, {{"x", {}}}, std::nullopt);
  ASSERT_TRUE(write_events_parquet(empty, path("e.parquet")));
  EXPECT_EQ(message(read_events_parquet(path("e.parquet"), std::nullopt)),
            "Validation error: Parquet file contains no data");
}

// A failed write leaves the previous file whole and no partial file.
TEST_F(EventFiles, FailedWriteKeepsTheOldFile) {
  const EventStore store = make_store({ObservableSpec::make("x", -1.0, 1.0)}, {{"x", {0.5}}}, std::nullopt);
  ASSERT_TRUE(write_events_parquet(store, path("keep.parquet")));
  // The bytes are taken before the second write, so the later comparison covers the file as a
  // whole and not just its events.
  const auto before = core::read_file_bytes(path("keep.parquet"));
  // Fails the way the system call does, with -1 and errno set, so the write meets its error at the
  // rename.
  core::files_testing::set_rename_for_testing([](const char*, const char*) {
    errno = EACCES;
    return -1;
  });
  const EventStore other = make_store({ObservableSpec::make("x", -1.0, 1.0)}, {{"x", {0.1, 0.2}}}, std::nullopt);
  auto r = write_events_parquet(other, path("keep.parquet"));
  // The hook is global to the process. It is reset before the first assertion, since a failing
  // ASSERT returns at once and would leave the broken rename in place for later tests.
  core::files_testing::set_rename_for_testing(nullptr);
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the message is system text and is left unchecked.
  EXPECT_EQ(r.error().to_string().rfind("Validation error: failed to create " + path("keep.parquet") + ": ", 0), 0u);
  ASSERT_TRUE(before);
  EXPECT_EQ(*core::read_file_bytes(path("keep.parquet")), *before);
  // One entry means keep.parquet alone; a temporary file left behind by the failed write would
  // make it two.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
  // The writer does not create missing parent directories; it reports them with the same opening
  // words as the failed rename.
  auto missing_dir = write_events_parquet(store, path("no/such/dir.parquet"));
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().to_string().rfind("Validation error: failed to create ", 0), 0u);
}

// Files of the peer writers (expected values from the peers' own readers).
TEST(EventPeerFiles, ColumnsTypesAndMetadata) {
  std::ifstream in(arrow_fixture("expected.json"));
  const json expected = json::parse(in);
  // Gives a null value for an unknown column. Its size is 0, so the size comparison before the
  // value loop catches a misspelt name.
  auto column_values = [&](const std::string& file, const std::string& col) {
    for (const json& c : expected[file]["columns"]) {
      if (c["name"] == col) return c["values"];
    }
    return json();
  };

  // parquet-wasm: x Float64 with the observables entry; f Float32; _channel
  // a dictionary of texts.
  const std::string wasm = arrow_fixture("wasm_v2_dictionary.parquet").string();
  auto x = read_events_parquet(wasm, std::nullopt);
  ASSERT_TRUE(x) << message(x);
  EXPECT_EQ(x->observable_names(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(x->observable_bounds("x"), (std::pair{-100.0, 100.0}));
  const json xs = column_values("wasm_v2_dictionary.parquet", "x");
  ASSERT_EQ(x->n_events(), xs.size());
  // Every 97th row is compared (0, 97, 194 and so on), which spreads the checks over the file
  // without one assertion for each row.
  for (std::size_t i = 0; i < xs.size(); i += 97) EXPECT_EQ((*x->column("x"))[i], xs[i].get<double>());
  // The bounds are wide so that the column's type is what gets refused: a Float32 column is not
  // widened to Float64, nor is the Int64 column below converted.
  EXPECT_EQ(message(read_events_parquet(wasm, std::vector<ObservableSpec>{ObservableSpec::make("f", -1e9, 1e9)})),
            "Validation error: column 'f' has type Float32, expected Float64");
  EXPECT_EQ(message(read_events_parquet(wasm, std::vector<ObservableSpec>{ObservableSpec::make("k", -kInf, kInf)})),
            "Validation error: column 'k' has type Int64, expected Float64");
  // The texts behind the dictionary are not decoded for the channel lookup; the column must hold
  // plain strings, even though its dictionary values are Utf8.
  EXPECT_EQ(message(read_events_parquet_channel(wasm, std::nullopt, "SR")),
            "Validation error: column '_channel' has type Dictionary(Int32, Utf8), expected Utf8/LargeUtf8");

  // hyparquet: a top-level observables entry; y holds nulls, which are
  // refused rather than read as their slots' fillers.
  const std::string hyp = arrow_fixture("hyparquet_observables.parquet").string();
  auto h = read_events_parquet(hyp, std::nullopt);
  ASSERT_TRUE(h) << message(h);
  EXPECT_EQ(h->observable_bounds("x"), (std::pair{-2.0, 3.0}));
  EXPECT_EQ(h->n_events(), 40u);
  EXPECT_EQ(message(read_events_parquet(hyp, std::vector<ObservableSpec>{ObservableSpec::make("y", -kInf, kInf)})),
            "Validation error: column 'y' has a null entry at row 0; observable and weight columns must not contain "
            "nulls");

  // DuckDB without any tarvelin metadata: the Float64 columns become
  // observables with infinite bounds; the Int64 id does not.
  auto d = read_events_parquet(arrow_fixture("duckdb_2500_rows.parquet").string(), std::nullopt);
  ASSERT_TRUE(d) << message(d);
  EXPECT_EQ(d->observable_names(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(d->observable_bounds("x"), (std::pair{-kInf, kInf}));
  EXPECT_EQ(d->n_events(), 2500u);
  // Checks the last of the 2500 rows, where the formula gives 2499 * 0.5 + 0.25 = 1249.75. That
  // number is exact in binary, so plain equality is sound.
  EXPECT_EQ((*d->column("x"))[2499], 2499 * 0.5 + 0.25);
}

// Multi-channel files with Utf8 (DuckDB) and LargeUtf8 (parquet-wasm) channel
// columns: per-channel rows and weights, all rows without a channel, the
// channel name untrimmed, the not-found list sorted.
TEST(EventPeerFiles, ChannelFiles) {
  std::ifstream in(event_fixture("events_channels.json"));
  const json expected = json::parse(in);
  const std::vector<ObservableSpec> obs = {ObservableSpec::make("x", 0.0, 10.0)};
  for (const char* name : {"events_utf8_channels.parquet", "events_large_utf8_channels.parquet"}) {
    SCOPED_TRACE(name);
    const std::string file = event_fixture(name).string();
    for (const auto& [channel, want] : expected["channels"].items()) {
      auto s = read_events_parquet_channel(file, obs, channel);
      ASSERT_TRUE(s) << message(s);
      ASSERT_EQ(s->n_events(), want["count"].get<std::uint64_t>());
      // The sum of x gets a tolerance because adding decimal fractions rounds, and the result
      // depends on the order of addition. The sum of the weights is required to match exactly.
      double sx = 0.0, sw = 0.0;
      for (double v : vec(s->column("x"))) sx += v;
      for (double v : vec(s->weights())) sw += v;
      EXPECT_NEAR(sx, want["sum_x"].get<double>(), 1e-9);
      EXPECT_EQ(sw, want["sum_weight"].get<double>());
    }
    auto all = read_events_parquet(file, obs);
    ASSERT_TRUE(all) << message(all);
    EXPECT_EQ(all->n_events(), 3000u);
    EXPECT_EQ((*all->column("x"))[101], 0.1);
    EXPECT_EQ(message(read_events_parquet_channel(file, obs, "D")),
              "Validation error: requested channel='D' not found in Parquet file; available channels: [\"A\", \"B\", "
              "\"C\"]");
    // Finding the text at an offset equal to the prefix's length, 18, means it follows "Validation
    // error: " directly. The space in ' A' must survive into the message, although a channel named
    // "A" exists.
    EXPECT_EQ(message(read_events_parquet_channel(file, obs, " A")).find("requested channel=' A' not found"),
              std::string("Validation error: ").size());
    // Space, tab and the ideographic space U+3000 count as blank together, so the emptiness test
    // knows Unicode white space, whereas the lookup above does not trim the name.
    EXPECT_EQ(message(read_events_parquet_channel(file, obs, " \t\u3000")),
              "Validation error: channel must be non-empty");
    // Channel A's rows are in range; B's and C's are not: the whole file fails.
    const std::vector<ObservableSpec> narrow = {ObservableSpec::make("x", 0.0, 5.0)};
    EXPECT_EQ(message(read_events_parquet_channel(file, narrow, "A")),
              "Validation error: observable 'x' contains values outside bounds (0, 5)");
  }
  const EventStore store = make_store({ObservableSpec::make("x", -1.0, 1.0)}, {{"x", {0.5}}}, std::nullopt);
  // This suite has no directory of its own, so the file goes straight into the temporary
  // directory, with the process id in its name, and is removed at the end.
  const fs::path tmp = fs::temp_directory_path() / ("qx_no_channel_" + std::to_string(::getpid()) + ".parquet");
  ASSERT_TRUE(write_events_parquet(store, tmp.string()));
  EXPECT_EQ(message(read_events_parquet_channel(tmp.string(), std::nullopt, "A")),
            "Validation error: Parquet file has no '_channel' column; cannot select channel='A'");
  fs::remove(tmp);
}

// Builds a batch whose x is 0, 0.5, 1.0 and so on by row. When `values` has entries it replaces
// the texts as the channel column, and `channels` then only sets the number of rows, so the two
// must have equal lengths. This is how the tests below get a channel column that is not text.
arrow::RecordBatch channel_batch(std::vector<std::string> channels, std::vector<bool> valid, arrow::Array values,
                                 arrow::DataType type = arrow::DataType::utf8()) {
  std::vector<double> x(channels.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 * static_cast<double>(i);
  arrow::Array text = values.length() ? values : arrow::Array::from_strings(channels, valid, type);
  auto schema = std::make_shared<const arrow::Schema>(
      std::vector<arrow::Field>{{"x", arrow::DataType::float64(), false}, {"_channel", text.type(), true}});
  auto b = arrow::RecordBatch::make(schema, {arrow::Array::from_values(x), text});
  if (!b) throw std::runtime_error(b.error().to_string());
  return *b;
}

// The splitter over batches: rows keep batch order then row order; a null
// channel is reported by its row within its batch before the type test; a
// channel column of another type is named with its type.
TEST(SplitBatchesByChannel, RowsNullsAndTypes) {
  const std::vector<ObservableSpec> obs = {ObservableSpec::make("x", -100.0, 100.0)};
  // x restarts at 0 in each batch: B, A, B carry 0, 0.5, 1.0 and A, A carry 0, 0.5. Channel A
  // therefore collects 0.5 from the first batch, then 0 and 0.5 from the second. Any sorting of
  // the values or swapping of the batches would change that sequence.
  const std::vector<arrow::RecordBatch> batches = {channel_batch({"B", "A", "B"}, {}, arrow::Array()),
                                                   channel_batch({"A", "A"}, {}, arrow::Array())};
  auto split = split_batches_by_channel(batches, obs);
  ASSERT_TRUE(split) << split.error().to_string();
  ASSERT_EQ(split->size(), 2u);
  // A stands first in the result although the first row belongs to B, so the order is not that of
  // first appearance.
  EXPECT_EQ((*split)[0].first, "A");
  EXPECT_EQ(std::vector<double>((*split)[0].second.column("x")->begin(), (*split)[0].second.column("x")->end()),
            (std::vector<double>{0.5, 0.0, 0.5}));
  EXPECT_EQ((*split)[1].first, "B");
  const std::vector<arrow::RecordBatch> large = {
      channel_batch({"B", "A", "B"}, {}, arrow::Array(), arrow::DataType::large_utf8())};
  auto large_split = split_batches_by_channel(large, obs);
  ASSERT_TRUE(large_split) << large_split.error().to_string();
  EXPECT_EQ((*large_split)[1].second.n_events(), 2u);

  // The null slot holds an empty text, and the validity flag alone marks it. The error must name
  // row 3, counted from 0.
  const std::vector<arrow::RecordBatch> with_null = {
      channel_batch({"A", "A", "A", "", "A"}, {true, true, true, false, true}, arrow::Array())};
  EXPECT_EQ(split_batches_by_channel(with_null, obs).error().to_string(),
            "Validation error: row 3: '_channel' must not be null");
  const std::vector<arrow::RecordBatch> ints = {
      channel_batch({"", ""}, {}, arrow::Array::from_values(std::vector<std::int32_t>{1, 2}))};
  EXPECT_EQ(split_batches_by_channel(ints, obs).error().to_string(),
            "Validation error: column '_channel' has type Int32, expected Utf8/LargeUtf8");
  // Both faults are present here, a null in row 0 and the type Int32. Only the null is reported,
  // which pins the order of the two checks.
  const std::vector<arrow::RecordBatch> null_ints = {channel_batch(
      {"", ""}, {}, arrow::Array::from_values(std::vector<std::int32_t>{1, 2}, std::vector<bool>{false, true}))};
  EXPECT_EQ(split_batches_by_channel(null_ints, obs).error().to_string(),
            "Validation error: row 0: '_channel' must not be null");
}

// Conversion rules of a batch: caller observables skip the metadata, an empty
// metadata list is not inferred, a missing column is named, an Int64 weight
// column is refused.
TEST(RecordBatchToEventStore, ObservableSources) {
  // Puts the metadata into the schema, where the reader of a file would find it, so the conversion
  // can be tested without writing a file.
  auto batch = [](arrow::Metadata md, std::vector<arrow::Field> fields, std::vector<arrow::Array> cols) {
    auto b = arrow::RecordBatch::make(std::make_shared<const arrow::Schema>(std::move(fields), std::move(md)),
                                      std::move(cols));
    if (!b) throw std::runtime_error(b.error().to_string());
    return *b;
  };
  const arrow::Field x{"x", arrow::DataType::float64(), false};
  const arrow::Array xs = arrow::Array::from_values(std::vector<double>{1.0, 2.0});
  const std::vector<ObservableSpec> caller = {ObservableSpec::make("x", 0.0, 3.0)};
  const arrow::RecordBatch bad_meta = batch({{"tarvelin.observables", "not json"}}, {x}, {xs});
  // The same batch converts with the caller's list and fails without it: metadata that cannot be
  // parsed does no harm as long as it is not needed.
  EXPECT_TRUE(record_batch_to_event_store(bad_meta, caller));
  EXPECT_EQ(message(record_batch_to_event_store(bad_meta, std::nullopt))
                .rfind("Validation error: invalid tarvelin.observables metadata: ", 0),
            0u);
  // The footer's bytes are read as they are: a name that is not UTF-8 is
  // refused; so is a member an observable does not have.
  const arrow::RecordBatch not_utf8 =
      batch({{"tarvelin.observables", "[{\"name\": \"x\xFF\", \"bounds\": [0, 3]}]"}}, {x}, {xs});
  EXPECT_NE(message(record_batch_to_event_store(not_utf8, std::nullopt)).find("invalid unicode code point"),
            std::string::npos);
  const arrow::RecordBatch foreign =
      batch({{"tarvelin.observables", "[{\"name\": \"x\", \"bounds\": [0, 3], \"note\": 1}]"}}, {x}, {xs});
  EXPECT_NE(message(record_batch_to_event_store(foreign, std::nullopt)).find("unknown key `note`"), std::string::npos)
      << message(record_batch_to_event_store(foreign, std::nullopt));
  const arrow::RecordBatch empty_meta = batch({{"tarvelin.observables", "[]"}}, {x}, {xs});
  // The batch does have a Float64 column x, which would be inferred if the metadata entry were
  // absent, as in the DuckDB file. An entry that is present but empty is taken at its word.
  EXPECT_EQ(message(record_batch_to_event_store(empty_meta, std::nullopt)),
            "Validation error: no observable columns found in RecordBatch");
  // An empty list from the caller is likewise an answer, not a request to fall back on the
  // metadata or the columns.
  EXPECT_EQ(message(record_batch_to_event_store(empty_meta, std::vector<ObservableSpec>{})),
            "Validation error: no observable columns found in RecordBatch");
  EXPECT_EQ(message(record_batch_to_event_store(empty_meta,
                                                std::vector<ObservableSpec>{ObservableSpec::make("y", 0.0, 1.0)})),
            "Validation error: missing observable column 'y' in RecordBatch");
  const arrow::RecordBatch int_weight = batch({}, {x, {"_weight", arrow::DataType::int64(), false}},
                                              {xs, arrow::Array::from_values(std::vector<std::int64_t>{1, 1})});
  // The caller names only x, yet _weight is picked up by its name and held to the same Float64
  // rule as an observable, even though the integers 1 and 1 would convert exactly.
  EXPECT_EQ(message(record_batch_to_event_store(int_weight, caller)),
            "Validation error: column '_weight' has type Int64, expected Float64");
  const arrow::RecordBatch negative = batch({}, {x, {"_weight", arrow::DataType::float64(), false}},
                                            {xs, arrow::Array::from_values(std::vector<double>{1.0, -1.0})});
  EXPECT_NE(message(record_batch_to_event_store(negative, caller)).find("negative event weights"), std::string::npos);
  // The null slot is filled with 0.0, which by itself would be an acceptable weight. The read must
  // refuse it by the validity flag and name row 1, or the event would silently count for nothing.
  const arrow::RecordBatch null_weight =
      batch({}, {x, {"_weight", arrow::DataType::float64(), true}},
            {xs, arrow::Array::from_values(std::vector<double>{1.0, 0.0}, std::vector<bool>{true, false})});
  EXPECT_EQ(message(record_batch_to_event_store(null_weight, caller)),
            "Validation error: column '_weight' has a null entry at row 1; observable and weight columns must not "
            "contain nulls");
}

}  // namespace
}  // namespace qx::unbinned
