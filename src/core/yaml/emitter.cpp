// JSON values as YAML text through libyaml's emitter; see emitter.hpp.
#include "core/yaml/emitter.hpp"

#include <yaml.h>

#include <cmath>
#include <string_view>

#include "core/json/value.hpp"
#include "core/number_text.hpp"
#include "core/yaml/core_schema.hpp"

namespace qx::core::yaml {

namespace {

// A real in a form the core schema reads back as a float.
std::string real_text(double x) {
  // Non-finite values leave before the search for a point, in spellings that resolve_non_string
  // recognises.
  if (std::isnan(x)) return ".nan";
  if (std::isinf(x)) return x > 0 ? ".inf" : "-.inf";
  std::string text = format_json_f64(x);
  const std::size_t e = text.find('e');
  // Without a fraction, `21` would read back as an integer. The addition goes before the exponent
  // when there is one, so `1e-06` becomes `1.0e-06`, and at the end otherwise.
  if (text.find('.') == std::string::npos) {
    if (e == std::string::npos) {
      text += ".0";
    } else {
      text.insert(e, ".0");
    }
  }
  return text;
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    // libyaml keeps the address of out_ and hands it back to write() as `data`.
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    // A negative width means no limit, so long texts are not folded.
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  // A copy would still write into the first object's out_, and both destructors would free the
  // same libyaml buffers.
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // Feeds libyaml the event order it requires: stream start, document start, one node, document
  // end, stream end. It can be called once per Emitter, because the stream is closed and out_ is
  // moved out at the end.
  CoreResult<std::string> run(const json::Value& value) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return failure();
    // The last argument makes the document start implicit, so no `---` line is asked for; the
    // document end below is implicit in the same way.
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (!emit(event)) return failure();
    if (!node(value)) return failure();
    yaml_document_end_event_initialize(&event, 1);
    if (!emit(event)) return failure();
    yaml_stream_end_event_initialize(&event);
    if (!emit(event)) return failure();
    if (!yaml_emitter_flush(&emitter_)) return failure();
    if (out_.empty() || out_.back() != '\n') out_ += '\n';
    return std::move(out_);
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    // libyaml takes 1 as success and 0 as a write error.
    return 1;
  }

  // yaml_emitter_emit takes over the event whether or not it succeeds, so no caller deletes it.
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  // `quoted`: the text must not be written plain (it would read back as
  // another kind).
  bool scalar(std::string_view text, bool quoted) {
    yaml_event_t event;
    const auto* bytes = reinterpret_cast<const yaml_char_t*>(text.data());
    const int length = static_cast<int>(text.size());
    // The two flags say whether the tag may be left out in plain and in quoted style. With the
    // first at 0 and no tag given, libyaml cannot choose the plain style and quotes the text. The
    // initializer copies the bytes, so the const_cast leads to no write.
    yaml_scalar_event_initialize(&event, nullptr, nullptr, const_cast<yaml_char_t*>(bytes), length, quoted ? 0 : 1, 1,
                                 YAML_ANY_SCALAR_STYLE);
    return emit(event);
  }

  // Asks the loader's own resolver, so the quoting follows the reading rules: `21` and the empty
  // text are quoted, `abc` need not be.
  bool string(const std::string& text) { return scalar(text, resolve_non_string(text).has_value()); }

  bool node(const json::Value& v) {
    using K = json::Value::Kind;
    yaml_event_t event;
    switch (v.kind()) {
      case K::null:
        return scalar("null", false);
      case K::boolean:
        return scalar(v.as_bool() ? "true" : "false", false);
      case K::integer:
        return scalar(std::to_string(v.as_i64()), false);
      case K::unsigned_integer:
        return scalar(std::to_string(v.as_u64()), false);
      case K::floating:
        return scalar(real_text(v.as_f64()), false);
      case K::string:
        return string(v.as_string());
      case K::array: {
        const auto style = v.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, style);
        if (!emit(event)) return false;
        for (const json::Value& item : v.as_array()) {
          if (!node(item)) return false;
        }
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      }
      case K::object: {
        const auto style = v.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, style);
        if (!emit(event)) return false;
        for (const auto& [key, member] : v.as_object()) {  // keys in byte order
          // Keys take the same path as string values, so a key `true` is quoted and stays a text.
          // libyaml pairs the nodes of a mapping by order, so the key must go first.
          if (!string(key) || !node(member)) return false;
        }
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      }
    }
    return scalar("null", false);
  }

  std::unexpected<CoreError> failure() const {
    // The problem text is copied into the error, which therefore outlives the emitter.
    const char* problem = emitter_.problem != nullptr ? emitter_.problem : "YAML emitter failed";
    return fail(CoreError::validation(std::string("YAML emitter error: ") + problem));
  }

  yaml_emitter_t emitter_{};
  std::string out_;
};

}  // namespace

CoreResult<std::string> emit_yaml(const json::Value& value) {
  Emitter emitter;
  return emitter.run(value);
}

}  // namespace qx::core::yaml
