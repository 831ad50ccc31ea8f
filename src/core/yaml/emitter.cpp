// JSON values as YAML text through libyaml's emitter; see emitter.hpp.
#include "core/yaml/emitter.hpp"

#include <yaml.h>

#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/nlohmann_bridge.hpp"
#include "core/json/value.hpp"

#include "core/number_text.hpp"
#include "core/yaml/core_schema.hpp"

namespace qx::core::yaml {

namespace {

// A real in a form the core schema reads back as a float.
std::string real_text(double x) {
  if (std::isnan(x)) return ".nan";
  if (std::isinf(x)) return x > 0 ? ".inf" : "-.inf";
  std::string text = format_json_f64(x);
  const std::size_t e = text.find('e');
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
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  CoreResult<std::string> run(const nlohmann::json& value) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return failure();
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
    return 1;
  }

  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  // `quoted`: the text must not be written plain (it would read back as
  // another kind).
  bool scalar(std::string_view text, bool quoted) {
    yaml_event_t event;
    const auto* bytes = reinterpret_cast<const yaml_char_t*>(text.data());
    const int length = static_cast<int>(text.size());
    yaml_scalar_event_initialize(&event, nullptr, nullptr, const_cast<yaml_char_t*>(bytes), length, quoted ? 0 : 1, 1,
                                 YAML_ANY_SCALAR_STYLE);
    return emit(event);
  }

  bool string(const std::string& text) { return scalar(text, resolve_non_string(text).has_value()); }

  bool node(const nlohmann::json& v) {
    yaml_event_t event;
    switch (v.type()) {
      case nlohmann::json::value_t::null:
        return scalar("null", false);
      case nlohmann::json::value_t::boolean:
        return scalar(v.get<bool>() ? "true" : "false", false);
      case nlohmann::json::value_t::number_integer:
        return scalar(std::to_string(v.get<std::int64_t>()), false);
      case nlohmann::json::value_t::number_unsigned:
        return scalar(std::to_string(v.get<std::uint64_t>()), false);
      case nlohmann::json::value_t::number_float:
        return scalar(real_text(v.get<double>()), false);
      case nlohmann::json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case nlohmann::json::value_t::array: {
        const auto style = v.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, style);
        if (!emit(event)) return false;
        for (const auto& item : v) {
          if (!node(item)) return false;
        }
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      }
      case nlohmann::json::value_t::object: {
        const auto style = v.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, style);
        if (!emit(event)) return false;
        for (auto it = v.begin(); it != v.end(); ++it) {  // keys in byte order
          if (!string(it.key()) || !node(it.value())) return false;
        }
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      }
      case nlohmann::json::value_t::binary:
      case nlohmann::json::value_t::discarded:
        break;
    }
    return scalar("null", false);
  }

  std::unexpected<CoreError> failure() const {
    const char* problem = emitter_.problem != nullptr ? emitter_.problem : "YAML emitter failed";
    return fail(CoreError::validation(std::string("YAML emitter error: ") + problem));
  }

  yaml_emitter_t emitter_{};
  std::string out_;
};

}  // namespace

CoreResult<std::string> emit_yaml(const nlohmann::json& value) {
  Emitter emitter;
  return emitter.run(value);
}

CoreResult<std::string> emit_yaml(const json::Value& value) { return emit_yaml(json::to_nlohmann(value)); }

}  // namespace qx::core::yaml
