//! Golden reference texts of the JSON reader and writer.
//!
//! Prints one JSON document (serde_json_messages.json) on standard output:
//! for each input text and each of three target types, the exact
//! `err.to_string()` of `serde_json::from_str` (with line, column and
//! category), or the value written back with `serde_json::to_string_pretty`;
//! plus byte-form (`from_slice`) and value-form (`from_value`) cases, the f64
//! values that number texts read to, and the texts that f64 values are
//! written as.
//!
//! The program only writes generated texts; it copies nothing of the crates'
//! sources.

use serde::de::DeserializeOwned;
use serde::{Deserialize, Serialize};
use serde_json::{json, Value};

/// Target (b): a derived record, no deny_unknown_fields.
#[derive(Debug, Serialize, Deserialize)]
struct Rec {
    name: String,
    data: Vec<f64>,
    count: Option<u64>,
}

/// Target (c): an internally tagged enumeration.
#[derive(Debug, Serialize, Deserialize)]
#[serde(tag = "type")]
enum Tagged {
    A { x: f64 },
    B { y: String },
}

const REC_DECL: &str = "#[derive(Serialize, Deserialize)] struct Rec { name: String, data: Vec<f64>, count: Option<u64> }";
const ENUM_DECL: &str = "#[derive(Serialize, Deserialize)] #[serde(tag = \"type\")] enum Tagged { A { x: f64 }, B { y: String } }";

// ---------------------------------------------------------------------------
// Output helpers (ordered keys; strings escaped by serde_json itself).

fn jstr(s: &str) -> String {
    serde_json::to_string(s).expect("string escaping")
}

fn obj(indent: usize, members: &[(&str, String)]) -> String {
    let pad = " ".repeat(indent + 2);
    let end = " ".repeat(indent);
    let body: Vec<String> = members
        .iter()
        .map(|(k, v)| format!("{}{}: {}", pad, jstr(k), v))
        .collect();
    format!("{{\n{}\n{}}}", body.join(",\n"), end)
}

fn list(indent: usize, items: &[String]) -> String {
    if items.is_empty() {
        return "[]".to_string();
    }
    let pad = " ".repeat(indent + 2);
    let end = " ".repeat(indent);
    let body: Vec<String> = items.iter().map(|s| format!("{}{}", pad, s)).collect();
    format!("[\n{}\n{}]", body.join(",\n"), end)
}

fn hex(b: &[u8]) -> String {
    b.iter().map(|x| format!("{:02x}", x)).collect()
}

fn needs_hex(b: &[u8]) -> bool {
    b.iter().any(|&c| !(0x20..0x7f).contains(&c))
}

// ---------------------------------------------------------------------------
// Running one target.

fn err_members(e: &serde_json::Error) -> Vec<(&'static str, String)> {
    vec![
        ("ok", "false".to_string()),
        ("error", jstr(&e.to_string())),
        ("line", e.line().to_string()),
        ("column", e.column().to_string()),
        ("category", jstr(&format!("{:?}", e.classify()))),
    ]
}

fn ok_members<T: Serialize>(v: &T) -> Vec<(&'static str, String)> {
    vec![
        ("ok", "true".to_string()),
        ("output_pretty", jstr(&serde_json::to_string_pretty(v).expect("serialise"))),
        ("output_compact", jstr(&serde_json::to_string(v).expect("serialise"))),
    ]
}

fn run_str<T: DeserializeOwned + Serialize>(input: &str, indent: usize) -> String {
    let m = match serde_json::from_str::<T>(input) {
        Ok(v) => ok_members(&v),
        Err(e) => err_members(&e),
    };
    obj(indent, &m)
}

fn run_slice<T: DeserializeOwned + Serialize>(input: &[u8], indent: usize) -> String {
    let m = match serde_json::from_slice::<T>(input) {
        Ok(v) => ok_members(&v),
        Err(e) => err_members(&e),
    };
    obj(indent, &m)
}

fn run_value<T: DeserializeOwned + Serialize>(input: Value, indent: usize) -> String {
    let m = match serde_json::from_value::<T>(input) {
        Ok(v) => ok_members(&v),
        Err(e) => err_members(&e),
    };
    obj(indent, &m)
}

// ---------------------------------------------------------------------------
// Inputs.

fn nested_arrays(depth: usize) -> String {
    format!("{}{}", "[".repeat(depth), "]".repeat(depth))
}

fn nested_objects(depth: usize) -> String {
    // depth objects: {"a":{"a":...{}...}}
    let mut s = String::new();
    for _ in 0..depth - 1 {
        s.push_str("{\"a\":");
    }
    s.push_str("{}");
    for _ in 0..depth - 1 {
        s.push('}');
    }
    s
}

fn cases() -> Vec<(&'static str, &'static str, String)> {
    let mut c: Vec<(&'static str, &'static str, String)> = Vec::new();
    let mut add = |id: &'static str, note: &'static str, input: &str| c.push((id, note, input.to_string()));

    // Empty and blank input
    add("empty", "empty input", "");
    add("whitespace_only", "only JSON whitespace (space, LF, tab, CR)", " \n\t \r\n ");
    add("formfeed_before_value", "form feed is not JSON whitespace", "\u{c}[1]");
    add("nbsp_before_value", "U+00A0 is not JSON whitespace", "\u{a0}[1]");

    // Trailing commas
    add("array_trailing_comma", "trailing comma in an array", "[1,2,]");
    add("object_trailing_comma", "trailing comma in an object", r#"{"a":1,}"#);
    add("rec_trailing_comma", "trailing comma after the last member of a record", r#"{"name":"a","data":[],}"#);
    add("nested_array_trailing_comma", "trailing comma inside the data list", r#"{"name":"a","data":[1,2,]}"#);

    // Colons, commas, brackets
    add("missing_colon", "no colon after a key", r#"{"name" "a"}"#);
    add("missing_colon_eof", "input ends after a key", r#"{"name""#);
    add("key_not_string", "object key that is a number", r#"{1:2}"#);
    add("key_single_quoted", "object key in single quotes", r#"{'name':"a"}"#);
    add("missing_comma_object", "two members without a comma", r#"{"a":1 "b":2}"#);
    add("missing_comma_array", "two elements without a comma", "[1 2]");
    add("mismatched_close_array", "array closed by a brace", "[1}");
    add("mismatched_close_object", "object closed by a bracket", r#"{"a":1]"#);
    add("lone_close_bracket", "a closing bracket alone", "]");
    add("eof_after_open_bracket", "input ends after [", "[");
    add("eof_after_open_brace", "input ends after {", "{");
    add("eof_in_array", "input ends inside an array", "[1,2");
    add("eof_after_array_comma", "input ends after a comma in an array", "[1,");
    add("eof_in_object", "input ends inside an object after a member", r#"{"a":1"#);
    add("eof_after_colon", "input ends after a colon", r#"{"a":"#);
    add("eof_after_object_comma", "input ends after a comma in an object", r#"{"a":1,"#);

    // Strings
    add("unterminated_string", "string without closing quote", r#""abc"#);
    add("unterminated_string_in_object", "string value without closing quote", r#"{"name":"abc"#);
    add("unterminated_key", "key without closing quote", r#"{"nam"#);
    add("single_quoted_string", "single-quoted string", "'a'");
    add("escape_x", "invalid escape \\x", r#""\x41""#);
    add("escape_single_quote", "invalid escape \\'", r#""\'""#);
    add("escape_u_short", "\\u with two hex digits before the quote", r#""\u12""#);
    add("escape_u_bad_hex", "\\u with a non-hex digit", r#""\u12G4""#);
    add("escape_u_eof", "input ends inside a \\u escape", r#""\u12"#);
    add("lone_high_surrogate", "\\ud800 followed by the closing quote", r#""\ud800""#);
    add("high_surrogate_then_char", "\\ud800 followed by a plain character", r#""\ud800x""#);
    add("high_surrogate_then_non_low_escape", "\\ud800 followed by \\u0041", r#""\ud800\u0041""#);
    add("high_surrogate_then_other_escape", "\\ud800 followed by \\n", r#""\ud800\n""#);
    add("high_surrogate_then_high", "\\ud800 followed by \\ud800", r#""\ud800\ud800""#);
    add("lone_low_surrogate", "\\udc00 alone", r#""\udc00""#);
    add("surrogate_pair_ok", "valid pair \\ud83d\\ude00", r#""\ud83d\ude00""#);
    add("surrogate_in_rec_name", "lone surrogate inside a record field", r#"{"name":"\ud800","data":[]}"#);
    add("escapes_ok", "every valid escape, including \\u0000", r#""a\"b\\c\/d\b\f\n\r\t\u00e9\u0000""#);
    add("control_char_u0001", "raw U+0001 inside a string", "\"a\u{1}b\"");
    add("control_char_tab", "raw tab inside a string", "\"a\tb\"");
    add("control_char_newline", "raw line feed inside a string", "\"a\nb\"");
    add("control_char_in_key", "raw U+001F inside an object key", "{\"na\u{1f}me\":\"a\",\"data\":[]}");
    add("del_char_ok", "raw U+007F inside a string is allowed", "\"a\u{7f}b\"");
    add("unicode_ok", "non-ASCII text", "\"ünïcödé ✓ 😀\"");

    // Literals
    add("literal_tru", "truncated true", "tru");
    add("literal_True", "capitalised True", "True");
    add("literal_nul", "truncated null", "nul");
    add("literal_nulll", "null followed by l", "nulll");
    add("literal_falsy", "falsy", "falsy");
    add("literal_true_ok", "true", "true");
    add("literal_null_ok", "null", "null");
    add("nan", "NaN literal", "NaN");
    add("infinity", "Infinity literal", "Infinity");
    add("minus_infinity", "-Infinity literal", "-Infinity");

    // Number grammar
    add("leading_zero", "01", "01");
    add("leading_zero_in_array", "[01]", "[01]");
    add("minus_leading_zero", "-01", "-01");
    add("minus_only", "lone minus", "-");
    add("minus_space_digit", "minus, blank, digit", "- 1");
    add("trailing_dot", "1.", "1.");
    add("trailing_dot_in_array", "[1.]", "[1.]");
    add("exponent_without_digits", "1e", "1e");
    add("exponent_sign_without_digits", "1e+", "1e+");
    add("leading_dot", ".5", ".5");
    add("leading_plus", "+1", "+1");
    add("hex_number", "0x10", "0x10");
    add("huge_exponent", "1e400", "1e400");
    add("huge_negative", "-1e400", "-1e400");
    add("tiny_exponent", "1e-400 reads as 0", "1e-400");
    add("huge_integer_400_digits", "1 followed by 400 zeros", &format!("1{}", "0".repeat(400)));
    add("minus_zero", "-0 (an integer text that reads as float -0.0)", "-0");
    add("u64_max", "2^64 - 1", "18446744073709551615");
    add("u64_max_plus_one", "2^64 reads as a float", "18446744073709551616");
    add("i64_min", "-2^63", "-9223372036854775808");
    add("i64_min_minus_one", "-2^63 - 1 reads as a float", "-9223372036854775809");
    add("long_integer_with_fraction", "20-digit integer part and one fraction digit", "18446744073709551616.0");
    add("long_integer_with_fraction_in_rec", "the same number inside data", r#"{"name":"a","data":[18446744073709551616.0]}"#);
    add("numbers_ok", "an array of valid numbers of every kind",
        "[0,-0,1.0,-0.0,1e2,1E-2,1e+2,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.7976931348623157e308,5e-324,0.1,123456789012345678901234567890,2.5]");

    // Record fields: wrong values
    add("count_u64_overflow", "count 2^64 (a float) into u64", r#"{"name":"a","data":[],"count":18446744073709551616}"#);
    add("count_u64_max_ok", "count 2^64 - 1", r#"{"name":"a","data":[],"count":18446744073709551615}"#);
    add("count_negative", "count -1 into u64", r#"{"name":"a","data":[],"count":-1}"#);
    add("count_fraction", "count 1.5 into u64", r#"{"name":"a","data":[],"count":1.5}"#);
    add("count_one_point_zero", "count 1.0 into u64", r#"{"name":"a","data":[],"count":1.0}"#);
    add("count_exponent", "count 1e2 into u64", r#"{"name":"a","data":[],"count":1e2}"#);
    add("count_minus_zero", "count -0 into u64", r#"{"name":"a","data":[],"count":-0}"#);
    add("count_string", "count \"3\" into u64", r#"{"name":"a","data":[],"count":"3"}"#);
    add("count_bool", "count true into u64", r#"{"name":"a","data":[],"count":true}"#);
    add("count_null_ok", "count null is none", r#"{"name":"a","data":[],"count":null}"#);
    add("count_huge_exponent", "count 1e400", r#"{"name":"a","data":[],"count":1e400}"#);
    add("data_huge_exponent", "data element 1e400", r#"{"name":"a","data":[1e400]}"#);
    add("data_big_integers_ok", "integers beyond u64/i64 into f64", r#"{"name":"a","data":[18446744073709551616,-9223372036854775809,12345678901234567890123]}"#);
    add("data_string_element", "a string inside data", r#"{"name":"a","data":[1,"2"]}"#);
    add("data_null_element", "null inside data", r#"{"name":"a","data":[null]}"#);
    add("data_nested_array", "an array inside data", r#"{"name":"a","data":[[1]]}"#);
    add("data_string", "data is a string", r#"{"name":"a","data":"x"}"#);
    add("data_string_with_escapes", "data is a string with quote, backslash, tab, LF", r#"{"name":"a","data":"q\"\\\t\n\r/é"}"#);
    add("data_null", "data is null", r#"{"name":"a","data":null}"#);
    add("data_object", "data is an object", r#"{"name":"a","data":{}}"#);
    add("data_number", "data is a number", r#"{"name":"a","data":3}"#);
    add("name_number", "name is an integer", r#"{"name":1,"data":[]}"#);
    add("name_negative", "name is a negative integer", r#"{"name":-7,"data":[]}"#);
    add("name_float", "name is a float", r#"{"name":1.5,"data":[]}"#);
    add("name_float_exponent", "name is 1e300", r#"{"name":1e300,"data":[]}"#);
    add("name_null", "name is null", r#"{"name":null,"data":[]}"#);
    add("name_bool", "name is false", r#"{"name":false,"data":[]}"#);
    add("name_array", "name is an array", r#"{"name":[],"data":[]}"#);
    add("name_object", "name is an object", r#"{"name":{},"data":[]}"#);

    // Record fields: presence
    add("duplicate_name", "field name given twice", r#"{"name":"a","name":"b","data":[]}"#);
    add("duplicate_unknown_key", "an undeclared key given twice", r#"{"name":"a","data":[],"x":1,"x":2}"#);
    add("duplicate_key_value", "a repeated key (free-form value keeps the last)", r#"{"a":1,"b":0,"a":2}"#);
    add("missing_data", "data missing", r#"{"name":"a"}"#);
    add("missing_name", "name missing", r#"{"data":[]}"#);
    add("missing_both", "both missing, count given", r#"{"count":1}"#);
    add("empty_object", "{}", "{}");
    add("missing_count_ok", "count absent", r#"{"name":"a","data":[1,2]}"#);
    add("unknown_keys_ok", "undeclared keys of every kind are skipped", r#"{"z":{"q":[1,{"r":null}]},"name":"a","data":[0.5],"extra":"s","count":2}"#);
    add("escaped_key_ok", "a key written with an escape matches the field", r#"{"n\u0061me":"a","data":[]}"#);
    add("case_mismatch_key", "Name is not name", r#"{"Name":"a","data":[]}"#);
    add("empty_key_value", "an empty key", r#"{"":1}"#);

    // Record, array form
    add("array_form_ok", "record as [name, data, count]", r#"["a",[1,2],3]"#);
    add("array_form_null_count", "array form with null count", r#"["a",[1,2],null]"#);
    add("array_form_too_short_1", "array form with one element", r#"["a"]"#);
    add("array_form_too_short_2", "array form with two elements (count not defaulted)", r#"["a",[1]]"#);
    add("array_form_empty", "empty array", "[]");
    add("array_form_too_long", "array form with four elements", r#"["a",[1],3,4]"#);
    add("array_form_trailing_comma", "array form with a trailing comma", r#"["a",[1],3,]"#);
    add("array_form_eof", "array form without closing bracket", r#"["a",[1],3"#);
    add("array_form_wrong_type", "array form with a number for name", r#"[1,[1],3]"#);

    // Internally tagged enum
    add("enum_a_ok", "variant A", r#"{"type":"A","x":1.5}"#);
    add("enum_a_tag_last_ok", "tag after the fields", r#"{"x":2,"type":"A"}"#);
    add("enum_b_ok", "variant B", r#"{"type":"B","y":"hi"}"#);
    add("enum_extra_field_ok", "undeclared field beside the variant's fields", r#"{"type":"B","y":"s","z":1}"#);
    add("enum_unknown_variant", "tag C", r#"{"type":"C","x":1}"#);
    add("enum_lowercase_variant", "tag a", r#"{"type":"a","x":1}"#);
    add("enum_missing_tag", "no type key", r#"{"x":1}"#);
    add("enum_tag_not_string", "type is a number", r#"{"type":1,"x":1}"#);
    add("enum_tag_null", "type is null", r#"{"type":null}"#);
    add("enum_duplicate_tag", "type given twice", r#"{"type":"A","type":"A","x":1}"#);
    add("enum_missing_field", "variant A without x", r#"{"type":"A"}"#);
    add("enum_wrong_field_type", "variant A with a string x", r#"{"type":"A","x":"s"}"#);
    add("enum_duplicate_field", "variant A with x twice", r#"{"type":"A","x":1,"x":2}"#);
    add("enum_array_form_ok", "enum as [tag, fields...]", r#"["A",1.5]"#);
    add("enum_array_form_short", "enum array form without fields", r#"["A"]"#);
    add("enum_array_form_unknown", "enum array form with tag C", r#"["C",1]"#);
    add("enum_string", "a bare string", r#""A""#);
    add("enum_number", "a bare number", "7");

    // Nesting depth
    add("nested_arrays_127", "127 nested arrays", &nested_arrays(127));
    add("nested_arrays_128", "128 nested arrays", &nested_arrays(128));
    add("nested_arrays_200", "200 nested arrays", &nested_arrays(200));
    add("nested_objects_128", "128 nested objects", &nested_objects(128));
    add("rec_unknown_key_deep_200", "record with 200 nested arrays under an undeclared key", &format!(r#"{{"name":"a","data":[],"extra":{}}}"#, nested_arrays(200)));
    add("rec_unknown_key_deep_127", "record with 127 nested arrays under an undeclared key (128 levels in all)", &format!(r#"{{"name":"a","data":[],"extra":{}}}"#, nested_arrays(127)));
    add("enum_extra_deep_126", "enum object with 126 nested arrays under an undeclared key (127 levels in all)", &format!(r#"{{"type":"A","x":1,"z":{}}}"#, nested_arrays(126)));
    add("enum_extra_deep_127", "enum object with 127 nested arrays under an undeclared key (128 levels in all)", &format!(r#"{{"type":"A","x":1,"z":{}}}"#, nested_arrays(127)));

    // After the value
    add("trailing_characters", "text after a complete value", "[1] x");
    add("trailing_second_value", "two documents", "{} {}");
    add("trailing_second_number", "two numbers", "1 2");
    add("trailing_nul", "a NUL byte after the value", "[1]\u{0}");
    add("trailing_comment", "a comment after the value", "[1] // c");
    add("trailing_whitespace_ok", "whitespace after the value", "[1]  \n\t\r ");
    add("comment_line", "a line comment before the value", "// c\n1");
    add("comment_block", "a block comment before the value", "/* c */ 1");

    // Positions over several lines
    add("multiline_trailing_comma_line3", "trailing comma on line 3", "{\n  \"name\": \"a\",\n  \"data\": [1, 2,]\n}");
    add("multiline_bad_token_line3", "bad token on line 3", "{\n  \"name\": \"a\",\n  \"data\": [1, x]\n}");
    add("multiline_crlf_bad_token_line3", "CRLF line ends, bad token on line 3", "{\r\n  \"name\": \"a\",\r\n  \"data\": [1, x]\r\n}");
    add("multiline_utf8_columns", "columns count bytes: wrong type after non-ASCII text on line 3", "{\n  \"name\": \"ééé\",\n  \"ß\": 0, \"data\": [\"é\"]\n}");
    add("multiline_missing_field_line4", "missing field reported at the closing brace on line 4", "{\n  \"name\": \"a\"\n\n}");
    add("multiline_eof_line3", "input ends at the start of line 3", "{\n  \"name\": \"a\",\n");
    add("multiline_tabs", "tabs count as one column each", "{\t\"name\":\t1,\n\t\"data\": []}");
    add("multiline_count_negative_line3", "invalid value on line 3", "{\n  \"name\": \"a\", \"data\": [],\n  \"count\": -5\n}");

    // Byte-order mark
    add("bom_object", "UTF-8 BOM before an object", "\u{feff}{}");
    add("bom_record", "UTF-8 BOM before a record", "\u{feff}{\"name\":\"a\",\"data\":[]}");
    add("bom_inside_string_ok", "U+FEFF inside a string is text", "\"\u{feff}\"");

    // Valid documents
    add("valid_record_full", "a complete record", r#"{"name":"x","data":[1,2.5,-3e2,0.1],"count":7}"#);
    add("valid_value_mixed", "objects, arrays, literals, escapes", r#"{"b":1,"a":[true,false,null],"c":{"d":"e\u00e9\n"}}"#);
    add("valid_nested", "nested empty containers", r#"{"a":{"b":{"c":[1,{"d":[]}]}},"e":[],"f":{}}"#);
    add("valid_whitespace", "whitespace everywhere it is allowed", " \t\r\n{ \"name\" : \"a\" , \"data\" : [ 1 , 2 ] , \"count\" : null } \n");
    add("valid_string", "a plain string", r#""hello""#);

    c
}

fn byte_cases() -> Vec<(&'static str, &'static str, Vec<u8>)> {
    vec![
        ("bytes_invalid_utf8_string", "0xFF inside a string", b"\"\xff\"".to_vec()),
        ("bytes_invalid_utf8_key", "0xFF inside an object key", b"{\"\xff\":1}".to_vec()),
        ("bytes_invalid_utf8_rec_name", "C3 28 (bad continuation) in the name field", b"{\"name\":\"\xc3\x28\",\"data\":[]}".to_vec()),
        ("bytes_overlong_nul", "overlong encoding C0 80", b"\"\xc0\x80\"".to_vec()),
        ("bytes_encoded_surrogate", "ED A0 80 (a UTF-16 surrogate encoded in UTF-8)", b"\"\xed\xa0\x80\"".to_vec()),
        ("bytes_truncated_utf8", "C3 at the end of a string's bytes", b"\"\xc3\"".to_vec()),
        ("bytes_truncated_utf8_eof", "input ends after C3 inside a string", b"\"\xc3".to_vec()),
        ("bytes_invalid_outside_string", "0xFF where a value must begin", b"\xff".to_vec()),
        ("bytes_invalid_after_value", "0xFF after a complete value", b"[1]\xff".to_vec()),
        ("bytes_bom", "EF BB BF before an object", b"\xef\xbb\xbf{}".to_vec()),
        ("bytes_valid_utf8", "C3 A9 (e acute)", b"\"\xc3\xa9\"".to_vec()),
        ("bytes_invalid_utf8_unknown_key", "0xFF inside an undeclared key's string value", b"{\"name\":\"a\",\"data\":[],\"z\":\"\xff\"}".to_vec()),
    ]
}

fn value_cases() -> Vec<(&'static str, &'static str, Value)> {
    vec![
        ("value_rec_name_number", "from_value: name is a number", json!({"name": 1, "data": []})),
        ("value_rec_missing_data", "from_value: data missing", json!({"name": "a"})),
        ("value_rec_array_short", "from_value: array form with one element", json!(["a"])),
        ("value_rec_array_long", "from_value: array form with four elements", json!(["a", [1], 3, 4])),
        ("value_rec_count_negative", "from_value: count -1", json!({"name": "a", "data": [], "count": -1})),
        ("value_rec_count_fraction", "from_value: count 1.5", json!({"name": "a", "data": [], "count": 1.5})),
        ("value_rec_ok", "from_value: complete record", json!({"name": "a", "data": [1, 2.5], "count": 3})),
        ("value_enum_unknown", "from_value: tag C", json!({"type": "C"})),
        ("value_enum_missing_tag", "from_value: no tag", json!({"x": 1.0})),
        ("value_enum_ok", "from_value: variant B", json!({"type": "B", "y": "s"})),
    ]
}

fn number_texts() -> Vec<String> {
    let mut v: Vec<String> = [
        "0", "-0", "0.0", "-0.0", "1", "-1", "1.0", "0.1", "0.2", "0.3", "0.30000000000000004",
        "1e2", "1E2", "1e+2", "1e-2", "1.5e300", "1e308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "2.2250738585072014e-308",
        "2.2250738585072011e-308", "4.9406564584124654e-324", "5e-324", "2.4703282292062328e-324",
        "2e-324", "1e-320", "1e-400", "-1e-400", "123e-20", "1e22", "1e23", "1e-7", "0.000001",
        "3.141592653589793", "2.718281828459045", "0.9999999999999999", "0.99999999999999994",
        "1.0000000000000002", "1.00000000000000011102230246251565404236316680908203125",
        "0.1000000000000000055511151231257827021181583404541015625",
        "9007199254740993", "9007199254740993.0", "18446744073709551615", "18446744073709551616",
        "18446744073709551616.0", "-9223372036854775808", "-9223372036854775809",
        "123456789012345678901234567890", "12345678901234567890.123", "8.98846567431158e307",
        "7.2057594037927933e16", "10000000000000000000000e-22", "0.00000000000000000000000000000001e31",
        "1e-308", "2.225073858507201e-308", "4.4501477170144023e-308", "6.02214076e23",
        "1.602176634e-19", "299792458", "0.5", "-2.5e-3",
        "18446744073709551616.5", "18446744073709551616.00", "184467440737095516160.00",
        "18446744073709551616.0e0", "184467440737095516160000", "1844674407370955161500",
    ]
    .iter()
    .map(|s| s.to_string())
    .collect();
    v.push(format!("0.{}1", "0".repeat(340)));
    v.push(format!("1{}e-400", "0".repeat(100)));
    v
}

fn number_parse_entry(text: &str) -> String {
    let mut m: Vec<(&str, String)> = vec![("text", jstr(text))];
    match serde_json::from_str::<f64>(text) {
        Ok(f) => {
            m.push(("as_f64_ok", "true".into()));
            m.push(("as_f64_debug", jstr(&format!("{:?}", f))));
            m.push(("as_f64_bits", jstr(&format!("0x{:016x}", f.to_bits()))));
            let correctly_rounded: Option<f64> = text.parse::<f64>().ok();
            if let Some(cr) = correctly_rounded {
                m.push(("equals_correctly_rounded", (cr.to_bits() == f.to_bits()).to_string()));
                m.push(("correctly_rounded_bits", jstr(&format!("0x{:016x}", cr.to_bits()))));
            }
        }
        Err(e) => {
            m.push(("as_f64_ok", "false".into()));
            m.push(("as_f64_error", jstr(&e.to_string())));
        }
    }
    match serde_json::from_str::<Value>(text) {
        Ok(Value::Number(n)) => {
            let kind = if n.is_u64() {
                "u64"
            } else if n.is_i64() {
                "i64"
            } else {
                "f64"
            };
            m.push(("as_value_kind", jstr(kind)));
            m.push(("as_value_text", jstr(&n.to_string())));
        }
        Ok(other) => {
            m.push(("as_value_kind", jstr("not a number")));
            m.push(("as_value_text", jstr(&other.to_string())));
        }
        Err(e) => {
            m.push(("as_value_kind", jstr("error")));
            m.push(("as_value_error", jstr(&e.to_string())));
        }
    }
    match serde_json::from_str::<u64>(text) {
        Ok(u) => m.push(("as_u64", jstr(&format!("ok {}", u)))),
        Err(e) => m.push(("as_u64", jstr(&e.to_string()))),
    }
    match serde_json::from_str::<i64>(text) {
        Ok(i) => m.push(("as_i64", jstr(&format!("ok {}", i)))),
        Err(e) => m.push(("as_i64", jstr(&e.to_string()))),
    }
    obj(4, &m)
}

// splitmix64, only to pick some arbitrary doubles for the formatting table.
struct SplitMix64(u64);
impl SplitMix64 {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_add(0x9e37_79b9_7f4a_7c15);
        let mut z = self.0;
        z = (z ^ (z >> 30)).wrapping_mul(0xbf58_476d_1ce4_e5b9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94d0_49bb_1331_11eb);
        z ^ (z >> 31)
    }
    fn unit(&mut self) -> f64 {
        (self.next() >> 11) as f64 * (1.0 / (1u64 << 53) as f64)
    }
}

fn format_values() -> Vec<(String, f64)> {
    let mut v: Vec<(String, f64)> = vec![
        ("0.0".into(), 0.0),
        ("-0.0".into(), -0.0),
        ("1.0".into(), 1.0),
        ("-1.0".into(), -1.0),
        ("0.1".into(), 0.1),
        ("0.2".into(), 0.2),
        ("0.5".into(), 0.5),
        ("2.5".into(), 2.5),
        ("42.0".into(), 42.0),
        ("100.0".into(), 100.0),
        ("-123.456".into(), -123.456),
        ("12345.6789".into(), 12345.6789),
        ("1e-5".into(), 1e-5),
        ("1e-6".into(), 1e-6),
        ("1e-7".into(), 1e-7),
        ("1.5e-7".into(), 1.5e-7),
        ("5e-5".into(), 5e-5),
        ("0.000001234".into(), 0.000001234),
        ("3e-10".into(), 3e-10),
        ("123456789.0".into(), 123456789.0),
        ("299792458.0".into(), 299792458.0),
        ("65535.0".into(), 65535.0),
        ("4294967296.0 (2^32)".into(), 4294967296.0),
        ("1e15".into(), 1e15),
        ("1e16".into(), 1e16),
        ("1e17".into(), 1e17),
        ("2^53".into(), 9007199254740992.0),
        ("2^53 + 2".into(), 9007199254740994.0),
        ("2^63".into(), 9223372036854775808.0),
        ("2^64".into(), 18446744073709551616.0),
        ("1234567890123456789.0".into(), 1234567890123456789.0),
        ("1e21".into(), 1e21),
        ("1e22".into(), 1e22),
        ("1e23".into(), 1e23),
        ("9.999999999999999e22".into(), 9.999999999999999e22),
        ("6.02214076e23".into(), 6.02214076e23),
        ("1e100".into(), 1e100),
        ("1.5e300".into(), 1.5e300),
        ("123e-20".into(), 123e-20),
        ("1.602176634e-19".into(), 1.602176634e-19),
        ("1e-300".into(), 1e-300),
        ("4.35e-310 (subnormal)".into(), 4.35e-310),
        ("1e-323 (subnormal)".into(), 1e-323),
        ("5e-324 (smallest subnormal)".into(), 5e-324),
        ("-5e-324".into(), -5e-324),
        ("f64::MAX".into(), f64::MAX),
        ("f64::MIN".into(), f64::MIN),
        ("f64::MIN_POSITIVE".into(), f64::MIN_POSITIVE),
        ("f64::EPSILON".into(), f64::EPSILON),
        ("0.30000000000000004".into(), 0.30000000000000004),
        ("0.1 + 0.2".into(), 0.1 + 0.2),
        ("1/3".into(), 1.0 / 3.0),
        ("2/3".into(), 2.0 / 3.0),
        ("pi".into(), std::f64::consts::PI),
        ("e".into(), std::f64::consts::E),
        ("sqrt(2)".into(), std::f64::consts::SQRT_2),
        ("NaN".into(), f64::NAN),
        ("+inf".into(), f64::INFINITY),
        ("-inf".into(), f64::NEG_INFINITY),
    ];
    let mut r = SplitMix64(20240607);
    for k in [-12i32, -8, -5, -3, -1, 0, 1, 3, 5, 8, 12, 16, 20] {
        let x = (r.unit() - 0.5) * 10f64.powi(k);
        v.push((format!("splitmix64 uniform(-0.5,0.5) * 10^{}", k), x));
    }
    let mut n = 0;
    while n < 8 {
        let x = f64::from_bits(r.next());
        if x.is_finite() {
            v.push(("splitmix64 random bit pattern".into(), x));
            n += 1;
        }
    }
    v
}

fn format_entry(label: &str, v: f64) -> String {
    let sj = serde_json::to_string(&v).expect("to_string of f64");
    let sj_value = serde_json::to_string(&json!(v)).expect("to_string of Value");
    obj(
        4,
        &[
            ("label", jstr(label)),
            ("bits", jstr(&format!("0x{:016x}", v.to_bits()))),
            ("serde_json_to_string", jstr(&sj)),
            ("serde_json_value_to_string", jstr(&sj_value)),
            ("rust_display", jstr(&format!("{}", v))),
            ("rust_debug", jstr(&format!("{:?}", v))),
        ],
    )
}

fn main() {
    let targets: [(&str, fn(&str, usize) -> String); 3] = [
        ("value", run_str::<Value>),
        ("rec", run_str::<Rec>),
        ("enum", run_str::<Tagged>),
    ];

    let mut case_texts = Vec::new();
    for (id, note, input) in cases() {
        let mut m: Vec<(&str, String)> = vec![
            ("id", jstr(id)),
            ("note", jstr(note)),
            ("input", jstr(&input)),
        ];
        if needs_hex(input.as_bytes()) {
            m.push(("input_utf8_hex", jstr(&hex(input.as_bytes()))));
        }
        let results: Vec<(&str, String)> = targets.iter().map(|(name, f)| (*name, f(&input, 6))).collect();
        m.push(("results", obj(4, &results)));
        case_texts.push(obj(2, &m));
    }

    let slice_targets: [(&str, fn(&[u8], usize) -> String); 3] = [
        ("value", run_slice::<Value>),
        ("rec", run_slice::<Rec>),
        ("enum", run_slice::<Tagged>),
    ];
    let mut byte_texts = Vec::new();
    for (id, note, input) in byte_cases() {
        let results: Vec<(&str, String)> = slice_targets.iter().map(|(name, f)| (*name, f(&input, 6))).collect();
        byte_texts.push(obj(
            2,
            &[
                ("id", jstr(id)),
                ("note", jstr(note)),
                ("input_hex", jstr(&hex(&input))),
                ("input_lossy", jstr(&String::from_utf8_lossy(&input))),
                ("results", obj(4, &results)),
            ],
        ));
    }

    let mut value_texts = Vec::new();
    for (id, note, input) in value_cases() {
        let results = vec![
            ("rec", run_value::<Rec>(input.clone(), 6)),
            ("enum", run_value::<Tagged>(input.clone(), 6)),
            ("u64", run_value::<u64>(input.clone(), 6)),
        ];
        value_texts.push(obj(
            2,
            &[
                ("id", jstr(id)),
                ("note", jstr(note)),
                ("input_value", jstr(&input.to_string())),
                ("results", obj(4, &results)),
            ],
        ));
    }

    let number_parse: Vec<String> = number_texts().iter().map(|t| number_parse_entry(t)).collect();
    let number_format: Vec<String> = format_values().iter().map(|(l, v)| format_entry(l, *v)).collect();

    let generator = obj(
        2,
        &[
            ("program", jstr("generator/src/main.rs in this folder (cargo package json-golden-messages)")),
            ("rustc", jstr(env!("GOLDEN_RUSTC_VERSION"))),
            (
                "crates",
                obj(
                    4,
                    &[
                        ("serde_json", jstr("1.0.87 (default features: std only; no float_roundtrip, preserve_order, arbitrary_precision, unbounded_depth)")),
                        ("serde", jstr("1.0.152")),
                        ("serde_derive", jstr("1.0.152")),
                        ("ryu", jstr("1.0.2 (f64 writing inside serde_json)")),
                        ("itoa", jstr("1.0.1 (integer writing inside serde_json)")),
                    ],
                ),
            ),
            ("crate_source", jstr("Debian 12 (bookworm) packages librust-serde-json-dev 1.0.87-1, librust-serde-dev 1.0.152-2, librust-serde-derive-dev 1.0.152-1 (with librust-ryu-dev, librust-itoa-dev), used offline as a cargo directory registry")),
        ],
    );

    let conventions = obj(
        2,
        &[
            ("targets", obj(4, &[
                ("value", jstr("serde_json::Value (objects are BTreeMaps: keys sorted, a repeated key keeps its last value)")),
                ("rec", jstr(REC_DECL)),
                ("enum", jstr(ENUM_DECL)),
            ])),
            ("api", jstr("cases: serde_json::from_str::<T>(input); byte_cases: serde_json::from_slice::<T>(bytes); value_cases: serde_json::from_value::<T>(value)")),
            ("error", jstr("err.to_string(), exactly; line = err.line(), column = err.column() (1-based line, byte column; 0/0 for errors without a position), category = format!(\"{:?}\", err.classify())")),
            ("ok", jstr("the parsed value written back: output_pretty = serde_json::to_string_pretty(&v), output_compact = serde_json::to_string(&v)")),
            ("input", jstr("the input text as a JSON string; input_utf8_hex gives its exact bytes when it holds bytes outside printable ASCII")),
            ("number_parsing", jstr("for each text: from_str::<f64> (bits, and whether it equals the correctly rounded value of Rust's str::parse::<f64>), from_str::<Value> (number kind and text), from_str::<u64>, from_str::<i64>")),
            ("number_formatting", jstr("for each double: serde_json::to_string(&v), serde_json::to_string(&json!(v)), format!(\"{}\", v), format!(\"{:?}\", v)")),
            ("caution", jstr("These are outputs of the library versions named in 'generator'. Where this program differs from them, this program holds.")),
        ],
    );

    let doc = obj(
        0,
        &[
            ("format", jstr("serde-json-golden-messages/1")),
            ("generator", generator),
            ("conventions", conventions),
            ("cases", list(2, &case_texts)),
            ("byte_cases", list(2, &byte_texts)),
            ("value_cases", list(2, &value_texts)),
            ("number_parsing", list(2, &number_parse)),
            ("number_formatting", list(2, &number_format)),
        ],
    );
    println!("{}", doc);
}
