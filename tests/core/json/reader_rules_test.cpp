// Reading rules of the typed readers beyond the reference table: positions of
// the documented edge cases, field presence in both forms, enumerations,
// nesting budget, float texts in messages, custom field readers.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "core/json/value_reader.hpp"

namespace qx::core::json::rules {

// Reads small JSON texts into typed targets and compares the resulting values, or the exact error
// text with its line and column. The structs are the targets; a json_describe overload chosen by
// Tag returns a description, built once as a function-local static, that says how the reader fills
// the type. Most failures pass through error_of, which turns a read into "ok" or a message, so
// tables can mix accepted and refused inputs. Columns count from 1 on the last character consumed
// or looked at, and column 0 means that nothing on the line was read yet.
struct Named {
  std::string name;
};
// Both fields are required, so this type shows how the array form fails when it is one element
// short or one too long.
struct Pair2 {
  std::string a;
  std::string b;
};
// Read on its own and also used as a payload, in Shape's Boxed and in Holder's inner variant.
struct Num {
  double a = 0;
};
struct Count {
  std::uint64_t n = 0;
};
struct Settings {
  std::string name;
  std::vector<double> inits;
  bool fixed = false;
  int scale = 0;  // set by a custom reader
  std::optional<std::string> note;
  std::vector<std::pair<double, double>> bounds;
  std::map<std::string, double> extra;
};
struct Open {
  std::string name;
  std::vector<double> values;
};
struct Part {
  std::string name;
};
// The initialisers matter: reading [] must give 7 and "x", so a defaulted field that is absent
// keeps what is set here.
struct AllDefaulted {
  std::uint64_t a = 7;
  std::string b = "x";
};
enum class Color { Red, Green, Blue };
// std::monostate comes first, so a default-built Shape{} is the Point value; a double stands for
// Circle and a Num for Boxed.
struct Shape {
  std::variant<std::monostate, double, Num> v;
};
struct Holder {
  std::string id;
  struct Inner {
    std::variant<Num, Named> v;
    Inner() = default;
    // The variants of Inner are described by records of Num and Named, not of Inner, so these
    // constructors stay implicit to let either one become an Inner.
    Inner(Num n) : v(std::move(n)) {}    // NOLINT
    Inner(Named n) : v(std::move(n)) {}  // NOLINT
  } inner;
};
struct Either {
  std::variant<double, std::string> v;
};

// "x" stands for a key the format allows and the reader does not use.
const Record<Named>& json_describe(Tag<Named>) {
  // The ignored key still appears in the list of expected keys and may not be repeated, but it
  // takes no place in the array form: ["a", 1] fails at the 1.
  static const auto r = record<Named>("struct Named").field("name", &Named::name).ignored("x", "not used");
  return r;
}
const Record<Pair2>& json_describe(Tag<Pair2>) {
  static const auto r = record<Pair2>("struct Pair2").field("a", &Pair2::a).field("b", &Pair2::b);
  return r;
}
const Record<Num>& json_describe(Tag<Num>) {
  static const auto r = record<Num>("struct Num").field("a", &Num::a);
  return r;
}
const Record<Count>& json_describe(Tag<Count>) {
  static const auto r = record<Count>("struct Count").field("n", &Count::n);
  return r;
}
const Record<Settings>& json_describe(Tag<Settings>) {
  // The order of these calls is the order of the array form, so moving a field changes which
  // element fills it. The custom field counts as one of the 7 elements named in the length
  // message.
  static const auto r = record<Settings>("struct Settings")
                            .field("name", &Settings::name)
                            .field("inits", &Settings::inits, defaulted)
                            .field("fixed", &Settings::fixed, defaulted)
                            .custom(
                                "scale", Presence::Defaulted,
                                [](Reader& reader, Settings& s) {
                                  // On failure the reader already holds the error, so returning
                                  // false is enough to pass it on.
                                  std::uint64_t v = 0;
                                  if (!reader.read_u64(v)) return false;
                                  // The factor of ten shows that this function did the reading: an
                                  // input of 3 must arrive as 30. The second function stores -1
                                  // for an absent key, which differs from the member's own initial
                                  // 0 and so shows that it ran.
                                  s.scale = static_cast<int>(v) * 10;
                                  return true;
                                },
                                [](Settings& s) { s.scale = -1; })
                            .field("note", &Settings::note, default_to(std::optional<std::string>("none")))
                            .field("bounds", &Settings::bounds, defaulted)
                            .field("extra", &Settings::extra, defaulted);
  return r;
}
// A record whose format lets it carry members of the writer's choosing.
const Record<Open>& json_describe(Tag<Open>) {
  static const auto r = record<Open>("struct Open")
                            .field("name", &Open::name)
                            .field("values", &Open::values, defaulted)
                            .other_keys_pass("the format allows further members");
  return r;
}
// A record over some members of an object whose own record reads the rest.
const Record<Part>& json_describe(Tag<Part>) {
  // Unlike Open, this record does not even refuse a near miss of its own key: `nmae` passes here,
  // since another record may own it.
  static const auto r = record<Part>("struct Part").field("name", &Part::name).rest_read_elsewhere("test");
  return r;
}
const Record<AllDefaulted>& json_describe(Tag<AllDefaulted>) {
  static const auto r = record<AllDefaulted>("struct AllDefaulted")
                            .field("a", &AllDefaulted::a, defaulted)
                            .field("b", &AllDefaulted::b, defaulted);
  return r;
}
const Enum<Color>& json_describe(Tag<Color>) {
  static const auto e =
      Enum<Color>("Color").unit("red", Color::Red).unit("green", Color::Green).unit("blue", Color::Blue);
  return e;
}
const Enum<Shape>& json_describe(Tag<Shape>) {
  // A variant function reads only the payload; the variant's name has been consumed by then. Point
  // has no payload, so its value is given directly.
  static const auto e = Enum<Shape>("Shape")
                            .unit("Point", Shape{})
                            .variant("Circle",
                                     [](Reader& r, Shape& s) {
                                       double radius = 0;
                                       if (!r.read_f64(radius)) return false;
                                       s.v = radius;
                                       return true;
                                     })
                            .variant("Boxed", [](Reader& r, Shape& s) {
                              Num n;
                              // Going through read_value applies Num's own description, so the
                              // payload may take the array form too: {"Boxed": [4]} gives a = 4.
                              if (!read_value(r, n)) return false;
                              s.v = n;
                              return true;
                            });
  return e;
}
const TaggedEnum<Holder::Inner>& json_describe(Tag<Holder::Inner>) {
  // These records are separate from the stand-alone ones for Num and Named, so messages can name
  // the variant. This one for Named has no ignored `x`.
  static const auto num = record<Num>("struct variant Inner::Num").field("a", &Num::a);
  static const auto named = record<Named>("struct variant Inner::Named").field("name", &Named::name);
  static const auto e = TaggedEnum<Holder::Inner>("Inner", "kind").variant("num", num).variant("named", named);
  return e;
}
const Record<Holder>& json_describe(Tag<Holder>) {
  static const auto r = record<Holder>("struct Holder").field("id", &Holder::id).field("inner", &Holder::inner);
  return r;
}
const UntaggedEnum<Either>& json_describe(Tag<Either>) {
  // Alternatives run in the order they are added, on a buffered copy of the value, so one that
  // fails does not use up input the next one needs.
  static const auto e = UntaggedEnum<Either>("Either")
                            .alternative([](Reader& r, Either& out) {
                              // Reading into a local first leaves `out` untouched when this
                              // alternative does not match.
                              double x = 0;
                              if (!r.read_f64(x)) return false;
                              out.v = x;
                              return true;
                            })
                            .alternative([](Reader& r, Either& out) {
                              std::string s;
                              if (!r.read_text(s)) return false;
                              out.v = std::move(s);
                              return true;
                            });
  return e;
}

namespace {

template <class T>
std::string error_of(std::string_view text) {
  // The failure must carry a JSON error, because as_json() is dereferenced directly; its
  // to_string() adds the position to the message when there is one.
  const auto r = from_json_text<T>(text);
  if (r) return "ok";
  return r.error().as_json()->to_string();
}

struct Case {
  const char* input;
  const char* error;
};

TEST(JsonRules, SyntaxPositions) {
  // A malformed number is reported at the character that breaks it: in {"a": 01} the 0 is at
  // column 7 and the 1 at 8. A number that is well-formed but too large is reported at its last
  // digit, column 11 for 1e400. A trailing comma is reported at the closing bracket, not at the
  // comma.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1e400}", "number out of range at line 1 column 11"},
      {"{\"a\": 01}", "invalid number at line 1 column 8"},
      {"{\"a\": -}", "invalid number at line 1 column 8"},
      {"{\"a\": 1.}", "invalid number at line 1 column 9"},
      {"{\"a\": 1e}", "invalid number at line 1 column 9"},
      {"{\"a\": .5}", "expected value at line 1 column 7"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto r = parse_value(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().as_json()->to_string(), c.error) << c.input;
  }
  // Underflow is not an error: 1e-400 rounds to zero, while 1e400 in the table above is refused.
  const auto tiny = parse_value("{\"a\": 1e-400}");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->at("a").get<double>(), 0.0);
  // Whitespace after the document is accepted. Repeated keys are tolerated only in this free-form
  // read; records and maps refuse them.
  const auto fine = parse_value("{\"b\": 1, \"a\": 2, \"b\": 3}\n  ");
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(value_to_reader_text(*fine), "{\"a\":2,\"b\":3}");  // keys sorted, last repeated key wins
}

TEST(JsonRules, RecordFieldMessagesAndPositions) {
  const Case named[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {"{\"name\": \"a\", \"name\": \"b\"}", "duplicate field `name` at line 1 column 20"},
      {"{\"Name\": \"a\"}", "unknown key `Name` (did you mean `name`?) at line 1 column 7"},
      {"{\"na\\u006de\": \"a\"}", "ok"},
      {"{\"name\": \"a\", \"extra\": 1}", "unknown key `extra` (expected one of `name`, `x`) at line 1 column 21"},
      {"{\"name\": \"a\", \"x\": [{\"deep\": 1}]}", "ok"},
      {"{\"name\": \"a\", \"x\": tru}", "expected ident at line 1 column 23"},
      {"{\"name\": \"a\", \"x\": 1, \"x\": 2}", "duplicate field `x` at line 1 column 25"},
      {"[\"a\", 1]", "trailing characters at line 1 column 7"},
      {"{\"name\": null}", "invalid type: null, expected a string at line 1 column 13"},
  };
  for (const auto& c : named) EXPECT_EQ(error_of<Named>(c.input), c.error) << c.input;
  // A short array fails at its closing bracket, a long one at the first element too many.
  EXPECT_EQ(error_of<Pair2>("[\"a\"]"), "invalid length 1, expected struct Pair2 with 2 elements at line 1 column 5");
  EXPECT_EQ(error_of<Pair2>("[\"a\",\"b\",\"c\"]"), "trailing characters at line 1 column 10");
  // A scalar of the wrong kind is consumed first, so the error sits on its last character: `true`
  // covers columns 7 to 10. An array or object is refused before it is entered, which leaves the
  // position at column 6, just in front of the bracket.
  const Case num[] = {
      {"{\"a\": true}", "invalid type: boolean `true`, expected f64 at line 1 column 10"},
      {"{\"a\": [1]}", "invalid type: sequence, expected f64 at line 1 column 6"},
      {"{\"a\": null}", "invalid type: null, expected f64 at line 1 column 10"},
      {"{\"a\": {}}", "invalid type: map, expected f64 at line 1 column 6"},
      {"{\"a\": \"1\\\"\"}", "invalid type: string \"1\\\"\", expected f64 at line 1 column 11"},
      {"7", "invalid type: integer `7`, expected struct Num at line 1 column 1"},
  };
  for (const auto& c : num) EXPECT_EQ(error_of<Num>(c.input), c.error) << c.input;
  // A negative integer is the right kind outside the range, hence "invalid value"; a number with a
  // fraction or exponent is the wrong kind, even 1.0. -0 counts as floating point, since an
  // integer cannot keep its sign.
  const Case count[] = {
      {"{\"n\": -1}", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {"{\"n\": 2.5}", "invalid type: floating point `2.5`, expected u64 at line 1 column 9"},
      {"{\"n\": 1.0}", "invalid type: floating point `1.0`, expected u64 at line 1 column 9"},
      {"{\"n\": 1e300}", "invalid type: floating point `1e+300`, expected u64 at line 1 column 11"},
      {"{\"n\": -0}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 8"},
  };
  for (const auto& c : count) EXPECT_EQ(error_of<Count>(c.input), c.error) << c.input;
}

// Records that let other keys pass: a record open by its format still
// refuses a slip of one of its own keys; a record over part of an object
// takes whatever else the object holds.
TEST(JsonRules, RecordsThatLetOtherKeysPass) {
  // The near misses fail on the key itself, before the value is looked at: "vaules" ends at column
  // 22.
  const Case open[] = {
      {R"({"name": "a", "description": "free", "labels": ["x"]})", "ok"},
      {R"({"name": "a", "vaules": [1]})", "unknown key `vaules` (did you mean `values`?) at line 1 column 22"},
      {R"({"name": "a", "nmae": "b"})", "unknown key `nmae` (did you mean `name`?) at line 1 column 20"},
      {R"({"name": "a", "values": [1], "values": [2]})", "duplicate field `values` at line 1 column 37"},
  };
  for (const auto& c : open) EXPECT_EQ(error_of<Open>(c.input), c.error) << c.input;
  EXPECT_EQ(error_of<Part>(R"({"nmae": 1, "name": "a", "values": [1]})"), "ok");
}

TEST(JsonRules, DefaultsOptionalsAndCustomFields) {
  // With only the required field present, the rest comes from three sources: plain defaults, the
  // custom field's fallback (-1) and the given default for `note` ("none").
  auto s = from_json_text<Settings>(R"({"name": "mu"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->inits.empty());
  EXPECT_FALSE(s->fixed);
  EXPECT_EQ(s->scale, -1);
  EXPECT_EQ(s->note, "none");
  s = from_json_text<Settings>(
      R"({"scale": 3, "note": null, "name": "mu", "bounds": [[10, 0]], "extra": {"b": 1, "a": 2}})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->scale, 30);
  // An explicit null clears the optional; the default "none" applies only when the key is absent.
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(s->bounds, (std::vector<std::pair<double, double>>{{10.0, 0.0}}));
  EXPECT_EQ(s->extra, (std::map<std::string, double>{{"a", 2.0}, {"b", 1.0}}));
  // A map refuses a repeated key: which value would count is not said.
  EXPECT_EQ(error_of<Settings>(R"({"name":"mu","extra":{"b":1,"a":2,"b":3}})"),
            "duplicate key `b` at line 1 column 37");
  // Array form: trailing defaulted fields may be left off; inner fields may not be skipped.
  s = from_json_text<Settings>(R"(["mu", [1], true])");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->inits, std::vector<double>{1.0});
  EXPECT_TRUE(s->fixed);
  EXPECT_EQ(s->scale, -1);
  // `name` has no default, so even an empty array is too short.
  EXPECT_EQ(error_of<Settings>("[]"), "invalid length 0, expected struct Settings with 7 elements at line 1 column 2");
  // null does not stand for an absent element: a defaulted field that is present must still have
  // the right type.
  EXPECT_EQ(error_of<Settings>(R"(["mu", null])"), "invalid type: null, expected a sequence at line 1 column 11");
  // Pairs.
  const Case pairs[] = {
      {R"({"name":"p","bounds":[0,10]})",
       "invalid type: integer `0`, expected an array of length 2 at line 1 column 23"},
      {R"({"name":"p","bounds":[[0]]})", "invalid length 1, expected an array of length 2 at line 1 column 25"},
      {R"({"name":"p","bounds":[[0,1,2]]})", "trailing characters at line 1 column 28"},
      {R"({"name":"p","fixed":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
  };
  for (const auto& c : pairs) EXPECT_EQ(error_of<Settings>(c.input), c.error) << c.input;
  // A record whose every field is defaulted takes any shorter array.
  const auto all = from_json_text<AllDefaulted>("[]");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->a, 7u);
  EXPECT_EQ(all->b, "x");
  EXPECT_EQ(error_of<AllDefaulted>("[1,\"y\",2]"), "trailing characters at line 1 column 8");
}

TEST(JsonRules, NestingBudget) {
  // The budget is used up when the 128th level opens, so 127 nested arrays pass and 128 fail at
  // the 128th bracket.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(ok).has_value());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_value(deep).error().as_json()->to_string(), "recursion limit exceeded at line 1 column 128");
  // Skipped values count unless the reader is told otherwise.
  const std::string skipped = "{\"name\":\"a\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // The text before the brackets is 16 characters long and its object already takes one level, so
  // the 127th bracket is the 128th level: 16 + 127 = column 143.
  EXPECT_EQ(error_of<Named>(skipped), "recursion limit exceeded at line 1 column 143");
  ReaderOptions unlimited;
  unlimited.skip_counts_depth = false;
  EXPECT_TRUE(from_json_text<Named>(skipped, unlimited).has_value());
  // A skipped value must still be well-formed at any depth.
  const std::string broken = "{\"name\":\"a\",\"x\":" + std::string(200, '[') + "}";
  // After 16 characters and 200 brackets, the brace at column 217 stands where a value must begin.
  EXPECT_EQ(from_json_text<Named>(broken, unlimited).error().as_json()->to_string(),
            "expected value at line 1 column 217");
}

TEST(JsonRules, NamedAndExternallyTaggedEnums) {
  // A unit variant may be written as its bare name or as an object whose single member is null.
  EXPECT_EQ(from_json_text<Color>("\"green\"").value(), Color::Green);
  EXPECT_EQ(from_json_text<Color>("{\"blue\": null}").value(), Color::Blue);
  EXPECT_EQ(error_of<Color>("\"x\""), "unknown variant `x`, expected one of `red`, `green`, `blue` at line 1 column 3");
  EXPECT_EQ(error_of<Color>("{\"red\": 1}"), "invalid type: integer `1`, expected unit at line 1 column 9");
  EXPECT_EQ(error_of<Color>("3"), "expected value at line 1 column 1");
  // The object form holds exactly one member, so the comma after the first null, at column 13, is
  // already the error.
  EXPECT_EQ(error_of<Color>("{\"red\": null, \"blue\": null}"), "expected value at line 1 column 13");
  const auto circle = from_json_text<Shape>("{\"Circle\": 2.5}");
  ASSERT_TRUE(circle.has_value());
  EXPECT_EQ(std::get<double>(circle->v), 2.5);
  const auto boxed = from_json_text<Shape>("{\"Boxed\": [4]}");
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ(std::get<Num>(boxed->v).a, 4.0);
  // A bare name cannot supply a payload, so Circle is refused in this form although the name is
  // known.
  EXPECT_EQ(error_of<Shape>("\"Circle\""), "invalid type: unit variant, expected newtype variant at line 1 column 8");
  EXPECT_EQ(error_of<Shape>("\"Line\""),
            "unknown variant `Line`, expected one of `Point`, `Circle`, `Boxed` at line 1 column 6");
  EXPECT_EQ(error_of<Shape>("{\"Circle\": 1"), "EOF while parsing an object at line 1 column 12");
}

TEST(JsonRules, TaggedEnumNestedInRecordAndUntaggedEnum) {
  // The tag follows the field it decides about, so the members must be buffered until `kind` is
  // known.
  const auto ok = from_json_text<Holder>(R"({"id":"h","inner":{"a":1.5,"kind":"num"}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::get<Num>(ok->inner.v).a, 1.5);
  // In the array form the tag is the first element and the variant's fields follow in the order of
  // its record.
  const auto arr = from_json_text<Holder>(R"({"id":"h","inner":["named","n"]})");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(std::get<Named>(arr->inner.v).name, "n");
  // Errors inside the buffered variant take the position where the enclosing
  // record stops: after the variant's value and, when it is the last member,
  // after the record's closing brace.
  EXPECT_EQ(error_of<Holder>(R"({"id":"h","inner":{"kind":"num"}})"), "missing field `a` at line 1 column 33");
  // The variant's object ends at column 23; the blank after it is consumed but the comma is not,
  // which gives 24.
  EXPECT_EQ(error_of<Holder>(R"({"inner":{"kind":"num"} ,"id":"h"})"), "missing field `a` at line 1 column 24");
  EXPECT_EQ(error_of<Holder>(R"({"id":"h","inner":{"kind":"num","a":"s"}})"),
            "invalid type: string \"s\", expected f64 at line 1 column 41");
  // The length leaves out the tag: 1 and 2 remain after "num", where Num has one field.
  EXPECT_EQ(error_of<Holder>(R"({"id":"h","inner":["num",1,2]})"),
            "invalid length 2, expected 1 element in sequence at line 1 column 30");
  EXPECT_EQ(error_of<std::vector<Holder::Inner>>(R"([{"kind":"num"}])"), "missing field `a` at line 1 column 16");
  // An unknown tag is found while the text is still being read, so it keeps its exact place, the
  // closing quote of "other" at column 33.
  EXPECT_EQ(error_of<Holder>(R"({"id":"h","inner":{"kind":"other"}})"),
            "unknown variant `other`, expected `num` or `named` at line 1 column 33");
  // Untagged: each alternative on the buffered value.
  EXPECT_EQ(std::get<double>(from_json_text<Either>("2").value().v), 2.0);
  EXPECT_EQ(std::get<std::string>(from_json_text<Either>("\"s\"").value().v), "s");
  // The value is well-formed but fits neither alternative, so one general message replaces their
  // separate errors and carries no position. In the next line the text itself breaks while being
  // buffered, and that syntax error keeps its position.
  EXPECT_EQ(error_of<Either>("[1]"), "data did not match any variant of untagged enum Either");
  EXPECT_EQ(error_of<Either>("[1"), "EOF while parsing a list at line 1 column 2");
}

TEST(JsonRules, ParsedValueConversions) {
  // The same descriptions read an already parsed Value; the integer 3 is accepted where a double
  // is wanted.
  Value v = Value::object({{"name", "mu"}, {"inits", Value::array({0.1, 3})}, {"extra", Value::object({{"k", 1e-320}})}});
  const auto s = from_json_value<Settings>(v);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->inits, (std::vector<double>{0.1, 3.0}));
  EXPECT_EQ(s->extra.at("k"), 1e-320);  // doubles come back exactly
  v["fixed"] = "yes";
  const auto bad = from_json_value<Settings>(v);
  ASSERT_FALSE(bad.has_value());
  // There is no text to point into, so the message ends without a position and the error's line is
  // 0.
  EXPECT_EQ(bad.error().as_json()->to_string(), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(bad.error().as_json()->line, 0u);
}

TEST(JsonRules, PathsAndCounts) {
  EXPECT_EQ(from_json_text<std::filesystem::path>("\"a/b.json\"").value(), std::filesystem::path("a/b.json"));
  EXPECT_EQ(error_of<std::filesystem::path>("1"), "invalid type: integer `1`, expected path string at line 1 column 1");
  // read_count fills a std::size_t and names `usize` in its message, where a plain unsigned 64-bit
  // read says `u64`.
  Reader r("-3");
  std::size_t n = 0;
  EXPECT_FALSE(read_count(r, n));
  EXPECT_EQ(r.error().to_string(), "invalid value: integer `-3`, expected usize at line 1 column 2");
}

TEST(JsonRules, ByteFormChecksStringsOnly) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The string is tested
  // once complete, so the error sits on its closing quote: the value opens at column 9 and its two
  // bytes take 10 and 11, which gives 12.
  const std::string bad_name = "{\"name\":\"\xC3\x28\"}";
  // The span only views bad_name's bytes, so the string must outlive it.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bad_name.data()), bad_name.size());
  EXPECT_EQ(from_json_bytes<Named>(bytes).error().as_json()->to_string(),
            "invalid unicode code point at line 1 column 12");
  EXPECT_EQ(from_json_bytes<Named>(std::string_view(bad_name)).error().as_json()->column, 12u);
  EXPECT_TRUE(from_json_text<Named>(bad_name).has_value());  // the text form tests nothing more
}

}  // namespace
}  // namespace qx::core::json::rules
