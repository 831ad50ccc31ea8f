// Slips in an unbinned specification and its Parquet event files, through
// the program: the reserved columns "_weight" and "_channel" matched
// exactly, so a column one letter away from either, a column name given
// twice and an observable named like a reserved column are refused; a
// "_channel" column read without data.channel is named in a warning; an
// observable's expr, a tree name on a Parquet source, two processes of one
// name, and a data file that is empty, a folder or not an event file (or a
// Parquet file read as ROOT) are refused; a parameter no process uses is
// named in a warning.
#include <optional>
#include <sstream>

#include "arrow/parquet_writer.hpp"
#include "core/files.hpp"
#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// One extra Float64 column beside "x" (the reference events).
struct Column {
  std::string name;
  std::vector<double> values;
};

class EventFileSlips : public UnbinnedDir {
 protected:
  std::vector<double> events() const { return fit_golden()["events"].get<std::vector<double>>(); }

  // A Parquet file of the column "x" (the reference events) and `extra`.
  std::string write_table(const std::string& name, const std::vector<Column>& extra, bool x_first = true) {
    std::vector<arrow::Field> fields;
    std::vector<arrow::Array> columns;
    const auto add = [&](const Column& c) {
      fields.push_back({c.name, arrow::DataType::float64(), false});
      columns.push_back(arrow::Array::from_values(c.values));
    };
    if (x_first) add({"x", events()});
    for (const Column& c : extra) add(c);
    auto schema = std::make_shared<const arrow::Schema>(std::move(fields));
    auto batch = arrow::RecordBatch::make(schema, std::move(columns));
    EXPECT_TRUE(batch) << batch.error().to_string();
    std::ostringstream out;
    auto writer = arrow::ParquetWriter::open(out, schema);
    if (!writer) {
      ADD_FAILURE() << writer.error().to_string();
      return {};
    }
    EXPECT_TRUE(writer->write(*batch));
    EXPECT_TRUE(writer->close());
    EXPECT_TRUE(core::write_file_atomic(path(name), out.view()));
    return path(name);
  }

  std::vector<double> filled(double v) const { return std::vector<double>(events().size(), v); }

  RunResult fit(const nlohmann::json& spec) {
    return run_tarvelin(
        {"unbinned-fit", "--config", write_spec("spec.json", spec), "--threads", "1", "-o", path("fit.json")});
  }
};

// A fixed-yield model of x alone: a file's columns are all that varies.
nlohmann::json spec_of(const std::string& file) { return gauss_exp_spec(file, true, false); }

TEST_F(EventFileSlips, ReservedColumnsAreMatchedExactlyAndSlipsAreRefused) {
  const std::string weights =
      "column '{}' is not read: event weights are read only from a column named exactly "
      "'_weight' (did you mean '_weight'?); rename the column, or drop it to fit without "
      "weights";
  const std::string channels =
      "column '{}' is not read: channel names are read only from a column named exactly "
      "'_channel' (did you mean '_channel'?); rename the column, or drop it";
  const auto named = [](std::string text, const std::string& name) { return text.replace(text.find("{}"), 2, name); };
  struct Case {
    std::vector<Column> extra;
    std::string cause;  // the Validation error under "failed to load channel 'sr' data"
  } cases[] = {
      {{{"weight", filled(2.0)}}, named(weights, "weight")},
      {{{"_Weight", filled(2.0)}}, named(weights, "_Weight")},
      {{{"_weigth", filled(2.0)}}, named(weights, "_weigth")},
      {{{"_WEIGHT", filled(2.0)}}, named(weights, "_WEIGHT")},
      {{{"_weights", filled(2.0)}}, named(weights, "_weights")},
      {{{"channel", filled(1.0)}}, named(channels, "channel")},
      {{{"_chanel", filled(1.0)}}, named(channels, "_chanel")},
      // Other letter cases, a plural and the name without its underscore.
      {{{"Weight", filled(2.0)}}, named(weights, "Weight")},
      {{{"weights", filled(2.0)}}, named(weights, "weights")},
      {{{"Channels", filled(1.0)}}, named(channels, "Channels")},
      // The reserved name over a column that names no channel.
      {{{"_channel", filled(1.0)}},
       "column '_channel' has type Float64, expected Utf8/LargeUtf8: it names the channel of each row; write the "
       "channel names as text, or drop the column"},
      {{{"x", events()}},
       "column 'x' appears twice in the Parquet file (columns 0 and 1); every column name must be unique"},
      {{{"_weight", filled(2.0)}, {"_weight", filled(1.0)}},
       "column '_weight' appears twice in the Parquet file (columns 1 and 2); every column name must be unique"},
  };
  for (const Case& c : cases) {
    const std::string file = write_table("slip.parquet", c.extra);
    const auto r = fit(spec_of(file));
    EXPECT_EQ(r.exit_code, 1) << c.cause;
    EXPECT_EQ(r.err, "Error: failed to load channel 'sr' data from Parquet " + file + "\n\nCaused by:\n    " +
                         "Validation error: " + c.cause + "\n")
        << c.cause;
    EXPECT_FALSE(fs::exists(path("fit.json")));
  }
  // An observable column of a near name is an observable, not a slip; a
  // column of a word merely like one ("height") is no slip either.
  auto spec = spec_of(write_table("ok.parquet", {{"weight", filled(1.0)}}));
  spec["channels"][0]["observables"].push_back({{"name", "weight"}, {"bounds", {0.0, 2.0}}});
  EXPECT_EQ(fit(spec).exit_code, 0);
  EXPECT_EQ(fit(spec_of(write_table("ok.parquet", {{"height", filled(1.0)}}))).exit_code, 0);
}

// With every event of weight 2 the fitted yields add up to the weights' sum
// (scaling every yield by one factor leaves the shapes; its stationary point
// is sum nu = sum w), twice the events: the column is read as weights.
TEST_F(EventFileSlips, WeightsAreReadFromTheReservedColumn) {
  const auto r = fit(spec_of(write_table("w.parquet", {{"_weight", filled(2.0)}})));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json doc = read("fit.json");
  const auto& names = doc["parameter_names"];
  double total = 0.0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "mu") total += 200.0 * doc["bestfit"][i].get<double>();
    if (names[i] == "n_b") total += doc["bestfit"][i].get<double>();
  }
  EXPECT_NEAR(total, 2.0 * static_cast<double>(events().size()), 1e-3 * static_cast<double>(events().size()));
}

TEST_F(EventFileSlips, ObservablesNamedLikeAReservedColumnAreRefused) {
  for (const std::string reserved : {"_weight", "_channel"}) {
    auto spec = spec_of(write_table("r.parquet", {{reserved, filled(1.0)}}, false));
    spec["channels"][0]["observables"][0]["name"] = reserved;
    const auto r = fit(spec);
    EXPECT_EQ(r.exit_code, 1) << reserved;
    EXPECT_NE(r.err.find("Validation error: observable '" + reserved +
                         "' has the name of a reserved column of the Parquet event files ('_weight' holds the event "
                         "weights, '_channel' the channel of each row); give the observable another name"),
              std::string::npos)
        << r.err;
  }
}

// The three-channel files written by DuckDB (plain text) and parquet-wasm
// (dictionary-encoded text), in tests/unbinned/fixtures with the counts and
// weight sums their script worked out: read without data.channel every row
// is read, and the warning names the channels; with data.channel the rows
// of one, where the column is plain text (a dictionary-encoded one is
// refused, and the warning says so). A flat density with one free yield
// fits that yield to the sum of the weights read.
TEST_F(EventFileSlips, AChannelColumnReadWholeIsNamed) {
  const fs::path fixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/unbinned/fixtures";
  const nlohmann::json sums = load_json(fixtures / "events_channels.json")["channels"];
  const double all = sums["A"]["sum_weight"].get<double>() + sums["B"]["sum_weight"].get<double>() +
                     sums["C"]["sum_weight"].get<double>();
  const struct {
    const char* name;
    std::string advice;
  } files[] = {
      {"events_utf8_channels.parquet", "name the channel to read with data.channel"},
      {"events_dictionary_channels.parquet",
       "to read one channel, write the column as plain text, not dictionary-encoded, and name the channel with "
       "data.channel"},
  };
  for (const auto& [name, advice] : files) {
    SCOPED_TRACE(name);
    const std::string file = (fixtures / name).string();
    const auto flat = [&](std::optional<std::string> channel) {
      nlohmann::json data = {{"file", file}};
      if (channel) data["channel"] = *channel;
      return nlohmann::json{
          {"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", {{{"name", "n"}, {"init", 1000.0}, {"bounds", {1.0, 100000.0}}}}}}},
          {"channels",
           {{{"name", "sr"},
             {"data", data},
             {"observables", {{{"name", "x"}, {"bounds", {0.0, 10.0}}}}},
             {"processes",
              {{{"name", "flat"},
                {"pdf",
                 {{"type", "histogram"}, {"observable", "x"}, {"bin_edges", {0.0, 10.0}}, {"bin_content", {1.0}}}},
                {"yield", {{"type", "parameter"}, {"name", "n"}}}}}}}}}};
    };
    const auto n_hat = [&] { return read("fit.json")["bestfit"][0].get<double>(); };
    const auto whole = fit(flat(std::nullopt));
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_NE(whole.err.find("channel 'sr': " + file +
                             " has a '_channel' column, but data.channel is not given: the rows of all its channels "
                             "[\"A\", \"B\", \"C\"] are read as one (" +
                             advice + ")"),
              std::string::npos)
        << whole.err;
    EXPECT_NEAR(n_hat(), all, 1e-4 * all);
    const auto one = fit(flat("A"));
    if (advice.starts_with("name")) {
      ASSERT_EQ(one.exit_code, 0) << one.err;
      EXPECT_EQ(one.err.find("_channel"), std::string::npos) << one.err;
      EXPECT_NEAR(n_hat(), sums["A"]["sum_weight"].get<double>(), 1e-4 * all);
    } else {
      EXPECT_EQ(one.exit_code, 1);
      EXPECT_NE(one.err.find("column '_channel' has type Dictionary(Int32, Utf8), expected Utf8/LargeUtf8"),
                std::string::npos)
          << one.err;
    }
  }
}

TEST_F(EventFileSlips, SpecificationSlipsAreRefusedOrNamed) {
  const std::string file = path("events.parquet");
  struct Case {
    const char* label;
    std::function<void(nlohmann::json&)> edit;
    std::string error;  // the first line after "Error: "
  } cases[] = {
      {"expr on Parquet", [](auto& s) { s["channels"][0]["observables"][0]["expr"] = "y"; },
       "channel 'sr': observable 'x' has expr 'y', but the observables of a Parquet event file are read from the "
       "column of their own name and no expression is evaluated (write the column 'x' into the file, or drop expr)"},
      {"tree on Parquet", [](auto& s) { s["channels"][0]["data"]["tree"] = "events"; },
       "channel 'sr': data.tree 'events' is given, but " + file +
           " is read as a Parquet event file, which has no trees (drop tree, or set format: root for a ROOT file)"},
      {"weight on Parquet", [](auto& s) { s["channels"][0]["data"]["weight"] = "w"; },
       "channel 'sr': data.weight is not supported for Parquet data sources (write the weights into the Parquet file "
       "as a Float64 column named '_weight' instead)"},
      {"two processes of one name",
       [](auto& s) { s["channels"][0]["processes"][1]["name"] = s["channels"][0]["processes"][0]["name"]; },
       "channel 'sr' has two processes named 'sig' (processes 0 and 1); a process name must be unique within its "
       "channel"},
      {"two channels of one name", [](auto& s) { s["channels"].push_back(s["channels"][0]); },
       "two channels are named 'sr' (channels 0 and 1); a channel name must be unique"},
      {"an empty channel name", [](auto& s) { s["channels"][0]["name"] = ""; },
       "channel 0 has an empty name; name every channel"},
      {"an empty process name", [](auto& s) { s["channels"][0]["processes"][1]["name"] = ""; },
       "channel 'sr': process 1 has an empty name; name every process"},
      {"an observable given twice",
       [](auto& s) { s["channels"][0]["observables"].push_back(s["channels"][0]["observables"][0]); },
       "channel 'sr' has two observables named 'x' (observables 0 and 1); an observable name must be unique within "
       "its channel"},
      {"a folder", [](auto& s) { s["channels"][0]["data"]["file"] = "."; },
       "channel 'sr': data.file '.' is a folder (" + (dir_ / ".").string() +
           "), not an event file; name a ROOT or Parquet file"},
      {"an empty file name", [](auto& s) { s["channels"][0]["data"]["file"] = ""; },
       "channel 'sr': data.file is empty; name the event file to read (a ROOT file, or a Parquet file ending in "
       ".parquet or .pq)"},
      {"a text file", [](auto& s) { s["channels"][0]["data"]["file"] = "x.txt"; },
       "channel 'sr': data.file 'x.txt' (" + path("x.txt") +
           ") is not an event file: its first bytes are those of neither a ROOT nor a Parquet file; name a ROOT "
           "file, or a Parquet file ending in .parquet or .pq"},
      {"a text file with a tree",
       [](auto& s) {
         s["channels"][0]["data"]["file"] = "x.root";
         s["channels"][0]["data"]["tree"] = "events";
       },
       "channel 'sr': data.file 'x.root' (" + path("x.root") +
           ") is not an event file: its first bytes are those of neither a ROOT nor a Parquet file; name a ROOT "
           "file, or a Parquet file ending in .parquet or .pq"},
      {"a Parquet file of another name", [](auto& s) { s["channels"][0]["data"]["file"] = "events.dat"; },
       "channel 'sr': data.file 'events.dat' is a Parquet file, but is read as a ROOT file: a file is read as "
       "Parquet when its name ends in .parquet or .pq, or data.format is parquet (rename the file, or set "
       "data.format: parquet)"},
      {"a Parquet file read as ROOT", [](auto& s) { s["channels"][0]["data"]["format"] = "root"; },
       "channel 'sr': data.file '" + file +
           "' is a Parquet file, but is read as a ROOT file (data.format: root): a file is read as Parquet when its "
           "name ends in .parquet or .pq, or data.format is parquet (rename the file, or set data.format: parquet)"},
  };
  ASSERT_TRUE(core::write_file_atomic(path("x.txt"), "a b c\n1 2 3\n"));
  ASSERT_TRUE(core::write_file_atomic(path("x.root"), ""));
  fs::copy_file(file, path("events.dat"));
  for (const Case& c : cases) {
    nlohmann::json spec = spec_of(file);
    c.edit(spec);
    const auto r = fit(spec);
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.error) << c.label;
    EXPECT_FALSE(fs::exists(path("fit.json"))) << c.label;
  }
  // A Parquet file of another name is read with data.format: parquet.
  nlohmann::json named_format = spec_of(path("events.dat"));
  named_format["channels"][0]["data"]["format"] = "parquet";
  EXPECT_EQ(fit(named_format).exit_code, 0);
  // expr naming the observable's own column reads it.
  nlohmann::json own = spec_of(file);
  own["channels"][0]["observables"][0]["expr"] = "x";
  EXPECT_EQ(fit(own).exit_code, 0);

  nlohmann::json unused = spec_of(file);
  unused["model"]["parameters"].push_back({{"name", "nuis"}, {"init", 0.0}, {"bounds", {-5.0, 5.0}}});
  const auto r = fit(unused);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("parameter 'nuis' is used by no process of the unbinned specification: no density, yield or "
                       "rate modifier of any channel names it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("parameter 'mu' is used by no process"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qx::cli::testing
