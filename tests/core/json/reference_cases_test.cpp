// The JSON reader against the json-errors reference
// (reference/json-errors/serde_json_messages.json): every input read as a
// free-form value, as the record Rec and as the internally tagged enum
// Tagged, in text and byte form, plus conversions of parsed values and the
// number-parsing table. Cases where this program's rules deliberately differ
// from the reference library are listed in kDifferences with the reason.
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "core/json/value_reader.hpp"
#include "nlohmann_bridge.hpp"
#include "test_paths.hpp"

namespace qx::core::json::testing {

struct Rec {
  std::string name;
  std::vector<double> data;
  std::optional<std::uint64_t> count;
};

struct TaggedA {
  double x = 0;
};
struct TaggedB {
  std::string y;
};
struct Tagged {
  std::variant<TaggedA, TaggedB> v;
  Tagged() = default;
  Tagged(TaggedA a) : v(std::move(a)) {}  // NOLINT
  Tagged(TaggedB b) : v(std::move(b)) {}  // NOLINT
};

// The reference library's records pass over the keys they do not declare;
// these do the same (the program's own records refuse them, which the rule
// tests check), so that the reading rules can be compared case by case.
constexpr std::string_view kAsTheReference = "the reference's records skip undeclared keys";

const Record<Rec>& json_describe(Tag<Rec>) {
  static const auto r = record<Rec>("struct Rec")
                            .field("name", &Rec::name)
                            .field("data", &Rec::data)
                            .field("count", &Rec::count)
                            .rest_read_elsewhere(kAsTheReference);
  return r;
}

const TaggedEnum<Tagged>& json_describe(Tag<Tagged>) {
  static const auto a =
      record<TaggedA>("struct variant Tagged::A").field("x", &TaggedA::x).rest_read_elsewhere(kAsTheReference);
  static const auto b =
      record<TaggedB>("struct variant Tagged::B").field("y", &TaggedB::y).rest_read_elsewhere(kAsTheReference);
  static const auto e = TaggedEnum<Tagged>("Tagged", "type").variant("A", a).variant("B", b);
  return e;
}

namespace {

// Why a reference result is not this program's result, per case and target.
const std::map<std::string, std::string>& differences() {
  static const std::map<std::string, std::string> m = {
      // Floats inside messages are written in the document number form
      // ("1.0", "1e+300"), not the library's plain Display form.
      {"tiny_exponent/rec", "float text in message"},
      {"tiny_exponent/enum", "float text in message"},
      {"minus_zero/rec", "float text in message"},
      {"minus_zero/enum", "float text in message"},
      {"u64_max_plus_one/rec", "float text in message"},
      {"u64_max_plus_one/enum", "float text in message"},
      {"i64_min_minus_one/rec", "float text in message"},
      {"i64_min_minus_one/enum", "float text in message"},
      {"count_u64_overflow/rec", "float text in message"},
      {"count_one_point_zero/rec", "float text in message"},
      {"count_exponent/rec", "float text in message"},
      {"count_minus_zero/rec", "float text in message"},
      {"name_float_exponent/rec", "float text in message"},
      // The library misreads an over-long integer part followed by a fraction;
      // the number grammar accepts it.
      {"long_integer_with_fraction/value", "library number bug"},
      {"long_integer_with_fraction/rec", "library number bug"},
      {"long_integer_with_fraction/enum", "library number bug"},
      {"long_integer_with_fraction_in_rec/value", "library number bug"},
      {"long_integer_with_fraction_in_rec/rec", "library number bug"},
      {"long_integer_with_fraction_in_rec/enum", "library number bug"},
      // Values skipped under undeclared keys take nesting budget here.
      {"nested_objects_128/rec", "skipped values count towards the nesting budget"},
      {"rec_unknown_key_deep_200/rec", "skipped values count towards the nesting budget"},
      {"rec_unknown_key_deep_127/rec", "skipped values count towards the nesting budget"},
      {"enum_extra_deep_127/rec", "skipped values count towards the nesting budget"},
      // In the byte form a string under an undeclared key is tested for UTF-8
      // like every other string (the library lets it pass unchecked): the
      // record fails as the free-form value does, checked below.
      {"bytes_invalid_utf8_unknown_key/rec", "skipped strings are tested for UTF-8"},
      // Non-ASCII characters in a string named in a message are not escaped.
      {"bom_inside_string_ok/rec", "U+FEFF shown as is"},
      {"bom_inside_string_ok/enum", "U+FEFF shown as is"},
  };
  return m;
}

std::string reference_dir() { return TARVELIN_REFERENCE_DIR; }

const nlohmann::json* load_reference() {
  static const nlohmann::json* doc = [] {
    std::ifstream in(reference_dir() + "/json-errors/serde_json_messages.json");
    if (!in) return static_cast<nlohmann::json*>(nullptr);
    return new nlohmann::json(nlohmann::json::parse(in));
  }();
  return doc;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Exact equality: same kinds (unsigned, signed, double) and bit-equal doubles.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case nlohmann::json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        if (!b.contains(it.key()) || !same_value(it.value(), b.at(it.key()))) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::string error_text(const CoreError& e) { return e.as_json() ? e.as_json()->to_string() : e.to_string(); }

// Text of what we read, in the reference's terms: the error text, or "ok".
template <class T>
std::string outcome(const CoreResult<T>& r) {
  return r ? std::string("ok") : error_text(r.error());
}

nlohmann::json rec_as_json(const Rec& r) {
  nlohmann::json j;
  j["name"] = r.name;
  j["data"] = r.data;
  j["count"] = r.count ? nlohmann::json(*r.count) : nlohmann::json(nullptr);
  return j;
}

nlohmann::json tagged_as_json(const Tagged& t) {
  nlohmann::json j;
  if (const auto* a = std::get_if<TaggedA>(&t.v)) {
    j["type"] = "A";
    j["x"] = a->x;
  } else {
    j["type"] = "B";
    j["y"] = std::get<TaggedB>(t.v).y;
  }
  return j;
}

template <class T, class ToJson>
void check_target(const std::string& id, const std::string& target, const nlohmann::json& expected,
                  const CoreResult<T>& got, ToJson to_json) {
  const std::string key = id + "/" + target;
  if (differences().count(key)) return;
  if (expected.at("ok").get<bool>()) {
    ASSERT_TRUE(got.has_value()) << key << ": " << outcome(got);
    const auto want = nlohmann::json::parse(expected.at("output_compact").get<std::string>());
    EXPECT_TRUE(same_value(to_json(*got), want)) << key << ": got " << to_json(*got).dump() << " want " << want.dump();
  } else {
    EXPECT_EQ(outcome(got), expected.at("error").get<std::string>()) << key;
    if (!got) {
      ASSERT_NE(got.error().as_json(), nullptr) << key;
      EXPECT_EQ(got.error().as_json()->line, expected.at("line").get<std::uint64_t>()) << key;
      EXPECT_EQ(got.error().as_json()->column, expected.at("column").get<std::uint64_t>()) << key;
    }
  }
}

class JsonReference : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = load_reference();
    if (!doc_) FAIL() << "json-errors reference not found under " << reference_dir();
  }
  const nlohmann::json* doc_ = nullptr;
};

// Values read by the program, in the test parser's terms.
auto identity = [](const Value& v) { return to_nlohmann(v); };

TEST_F(JsonReference, TextCasesAsValueRecordAndTaggedEnum) {
  for (const auto& c : doc_->at("cases")) {
    const std::string id = c.at("id");
    const std::string input =
        c.contains("input_utf8_hex") ? from_hex(c.at("input_utf8_hex")) : std::string(c.at("input"));
    const auto& results = c.at("results");
    check_target(id, "value", results.at("value"), parse_value(input), identity);
    check_target(id, "rec", results.at("rec"), from_json_text<Rec>(input), rec_as_json);
    check_target(id, "enum", results.at("enum"), from_json_text<Tagged>(input), tagged_as_json);
  }
}

TEST_F(JsonReference, ByteCasesCheckUtf8InStrings) {
  for (const auto& c : doc_->at("byte_cases")) {
    const std::string id = c.at("id");
    const std::string input = from_hex(c.at("input_hex"));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    const auto& results = c.at("results");
    check_target(id, "value", results.at("value"), parse_value_bytes(bytes), identity);
    check_target(id, "rec", results.at("rec"), from_json_bytes<Rec>(bytes), rec_as_json);
    check_target(id, "enum", results.at("enum"), from_json_bytes<Tagged>(bytes), tagged_as_json);
    if (differences().count(id + "/rec") && !results.at("value").at("ok").get<bool>()) {
      EXPECT_EQ(outcome(from_json_bytes<Rec>(bytes)), results.at("value").at("error").get<std::string>()) << id;
    }
  }
}

TEST_F(JsonReference, ParsedValuesConvertWithoutPosition) {
  for (const auto& c : doc_->at("value_cases")) {
    const std::string id = c.at("id");
    const Value value = from_nlohmann(nlohmann::json::parse(c.at("input_value").get<std::string>()));
    const auto& results = c.at("results");
    check_target(id, "rec", results.at("rec"), from_json_value<Rec>(value), rec_as_json);
    check_target(id, "enum", results.at("enum"), from_json_value<Tagged>(value), tagged_as_json);
    check_target(id, "u64", results.at("u64"), from_json_value<std::uint64_t>(value),
                 [](std::uint64_t u) { return nlohmann::json(u); });
  }
}

TEST_F(JsonReference, NumberParsingTable) {
  for (const auto& c : doc_->at("number_parsing")) {
    const std::string text = c.at("text");
    const auto as_f64 = from_json_text<double>(text);
    // The library misreads an over-long integer part with a fraction (see
    // the case list above); the number grammar accepts these texts.
    const bool library_bug =
        text == "18446744073709551616.0" || text == "18446744073709551616.5" || text == "18446744073709551616.0e0";
    if (library_bug) {
      EXPECT_TRUE(as_f64.has_value()) << text;
      continue;
    }
    // The reference's library computes significand x 10^exp in double
    // arithmetic; this reader rounds correctly, so its doubles are the
    // reference's correctly rounded ones. The largest double written with
    // one more digit is out of range only to the library's arithmetic.
    if (text == "1.7976931348623158e308") {
      ASSERT_TRUE(as_f64.has_value()) << text << ": " << outcome(as_f64);
      EXPECT_EQ(*as_f64, std::numeric_limits<double>::max());
      continue;
    }
    if (c.at("as_f64_ok").get<bool>()) {
      ASSERT_TRUE(as_f64.has_value()) << text << ": " << outcome(as_f64);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &*as_f64, sizeof bits);
      EXPECT_EQ(bits, std::stoull(c.at("correctly_rounded_bits").get<std::string>(), nullptr, 16)) << text;
      const auto value = parse_value(text);
      ASSERT_TRUE(value.has_value()) << text;
      const std::string kind = c.at("as_value_kind");
      const auto want_type = kind == "u64"   ? nlohmann::json::value_t::number_unsigned
                             : kind == "i64" ? nlohmann::json::value_t::number_integer
                                             : nlohmann::json::value_t::number_float;
      EXPECT_EQ(to_nlohmann(*value).type(), want_type) << text;
    } else {
      EXPECT_EQ(outcome(as_f64), c.at("as_f64_error").get<std::string>()) << text;
    }
    // Integer targets: only texts whose messages hold no float (the float
    // text in messages follows the document number form).
    for (const char* target : {"as_u64", "as_i64"}) {
      const std::string want = c.at(target);
      if (want.find("floating point") != std::string::npos) continue;
      const std::string got = std::string(target) == "as_u64"
                                  ? [&] {
                                      auto r = from_json_text<std::uint64_t>(text);
                                      return r ? "ok " + std::to_string(*r) : outcome(r);
                                    }()
                                  : [&] {
                                      auto r = from_json_text<std::int64_t>(text);
                                      return r ? "ok " + std::to_string(*r) : outcome(r);
                                    }();
      EXPECT_EQ(got, want) << target << " " << text;
    }
  }
}

}  // namespace
}  // namespace qx::core::json::testing
