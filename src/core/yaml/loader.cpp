// The YAML loader: libyaml events folded into the value tree; see loader.hpp.
#include "core/yaml/loader.hpp"

#include <yaml.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/yaml/core_schema.hpp"

namespace qx::core::yaml {

namespace {

constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";

std::string at(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Position position_of(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

CoreError error_at(std::string message, Position p) { return CoreError::validation(std::move(message) + at(p)); }

std::string_view as_text(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Values and scalar bytes of a subtree: what copying it through an alias costs.
struct Cost {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
  Cost& operator+=(const Cost& o) {
    nodes += o.nodes;
    bytes += o.bytes;
    return *this;
  }
};

struct Anchored {
  Value value;
  Cost cost;
};

// A sequence or mapping whose end event has not come yet.
struct Frame {
  Value node;
  std::optional<Value> key;  // a mapping's key still waiting for its value
  std::string anchor;
  Cost cost{1, 0};
};

class EventGuard {
 public:
  explicit EventGuard(yaml_event_t& e) : e_(e) {}
  ~EventGuard() { yaml_event_delete(&e_); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

 private:
  yaml_event_t& e_;
};

class Loader {
 public:
  explicit Loader(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Loader() { yaml_parser_delete(&parser_); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  CoreResult<Value> run();

 private:
  CoreError parse_error() const;
  Position offset_position(std::size_t offset) const;
  CoreResult<Value> scalar(const yaml_event_t& e) const;
  std::optional<CoreError> open(const yaml_event_t& e, bool mapping);
  std::optional<CoreError> alias(const yaml_event_t& e);
  void add(Value v, Cost cost, std::string anchor);

  std::string_view text_;
  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::unordered_set<std::string> open_anchors_;
  Cost aliased_;
  int documents_ = 0;
  std::optional<Value> root_;
};

CoreResult<Value> Loader::run() {
  for (;;) {
    yaml_event_t e;
    if (!yaml_parser_parse(&parser_, &e)) return fail(parse_error());
    EventGuard guard(e);
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return root_ ? std::move(*root_) : Value::null();
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1) return fail(error_at("more than one YAML document", position_of(e.start_mark)));
        break;
      case YAML_SCALAR_EVENT: {
        auto v = scalar(e);
        if (!v) return fail(std::move(v.error()));
        Cost cost{1, e.data.scalar.length};
        add(std::move(*v), cost, std::string(as_text(e.data.scalar.anchor)));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (auto err = open(e, e.type == YAML_MAPPING_START_EVENT)) return fail(std::move(*err));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.anchor.empty()) open_anchors_.erase(f.anchor);
        add(std::move(f.node), f.cost, std::move(f.anchor));
        break;
      }
      case YAML_ALIAS_EVENT:
        if (auto err = alias(e)) return fail(std::move(*err));
        break;
      default:
        break;
    }
  }
}

CoreError Loader::parse_error() const {
  std::string message = parser_.problem != nullptr ? parser_.problem : "cannot parse the YAML text";
  // A reader (encoding) error has no mark, only a byte offset.
  Position p = parser_.error == YAML_READER_ERROR ? offset_position(parser_.problem_offset)
                                                  : position_of(parser_.problem_mark);
  message += at(p);
  if (parser_.context != nullptr) message += std::string(", ") + parser_.context + at(position_of(parser_.context_mark));
  return CoreError::validation(std::move(message));
}

Position Loader::offset_position(std::size_t offset) const {
  Position p{1, 1};
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // count characters, not continuation bytes
      ++p.column;
    }
  }
  return p;
}

CoreResult<Value> Loader::scalar(const yaml_event_t& e) const {
  const std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  const Position pos = position_of(e.start_mark);
  const std::string_view tag = as_text(e.data.scalar.tag);

  Value v;
  std::string_view standard = tag.starts_with(kStandardPrefix) ? tag.substr(kStandardPrefix.size()) : "";
  if (tag == "!" || standard == "str") {
    v = Value::string(std::string(text));
  } else if (standard == "null" || standard == "bool" || standard == "int" || standard == "float") {
    std::optional<Value> r = resolve_non_string(text);
    const bool fits = r && ((standard == "null" && r->is_null()) || (standard == "bool" && r->as_bool()) ||
                            (standard == "int" && r->is_integer()) ||
                            (standard == "float" && (r->is_integer() || r->as_float())));
    if (!fits) return fail(error_at("the value `" + std::string(text) + "` does not fit the tag !!" + std::string(standard), pos));
    v = std::move(*r);
    if (standard == "float") {
      if (const auto* i = v.as_int()) v = Value::floating(static_cast<double>(*i));
      if (const auto* u = v.as_uint()) v = Value::floating(static_cast<double>(*u));
    }
  } else if (standard == "seq" || standard == "map") {
    return fail(error_at("the tag !!" + std::string(standard) + " does not fit a scalar", pos));
  } else {
    v = plain ? resolve_plain_scalar(text) : Value::string(std::string(text));
    if (!tag.empty()) v.set_tag(std::string(tag));
  }
  if (!v.as_string()) v.set_scalar_text(std::string(text));
  v.set_position(pos);
  return v;
}

std::optional<CoreError> Loader::open(const yaml_event_t& e, bool mapping) {
  const Position pos = position_of(e.start_mark);
  if (stack_.size() >= kMaxYamlDepth)
    return error_at("nesting deeper than " + std::to_string(kMaxYamlDepth) + " levels", pos);
  const yaml_char_t* raw_tag = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
  const yaml_char_t* raw_anchor = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
  const std::string_view tag = as_text(raw_tag);

  Frame f;
  f.node = mapping ? Value::mapping({}) : Value::sequence({});
  f.node.set_position(pos);
  if (tag.starts_with(kStandardPrefix)) {
    const std::string_view standard = tag.substr(kStandardPrefix.size());
    if (standard != (mapping ? "map" : "seq"))
      return error_at("the tag !!" + std::string(standard) + " does not fit a " + (mapping ? "mapping" : "sequence"), pos);
  } else if (!tag.empty() && tag != "!") {
    f.node.set_tag(std::string(tag));
  }
  f.anchor = std::string(as_text(raw_anchor));
  if (!f.anchor.empty()) {
    // The name now belongs to this node; an alias inside it would be a cycle.
    anchors_.erase(f.anchor);
    open_anchors_.insert(f.anchor);
  }
  stack_.push_back(std::move(f));
  return std::nullopt;
}

std::optional<CoreError> Loader::alias(const yaml_event_t& e) {
  const Position pos = position_of(e.start_mark);
  const std::string name(as_text(e.data.alias.anchor));
  if (open_anchors_.contains(name)) return error_at("recursive alias `*" + name + "`", pos);
  auto it = anchors_.find(name);
  if (it == anchors_.end()) return error_at("unknown anchor `" + name + "`", pos);
  const Cost& cost = it->second.cost;
  if (aliased_.nodes + cost.nodes > kMaxAliasNodes)
    return error_at("alias expansion exceeds the limit of " + std::to_string(kMaxAliasNodes) + " values", pos);
  if (aliased_.bytes + cost.bytes > kMaxAliasBytes)
    return error_at("alias expansion exceeds the limit of " + std::to_string(kMaxAliasBytes) + " bytes", pos);
  aliased_ += cost;
  add(it->second.value, cost, "");
  return std::nullopt;
}

void Loader::add(Value v, Cost cost, std::string anchor) {
  if (!anchor.empty()) anchors_[std::move(anchor)] = Anchored{v, cost};
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  top.cost += cost;
  if (Sequence* seq = top.node.as_sequence()) {
    seq->push_back(std::move(v));
  } else if (!top.key) {
    top.key = std::move(v);
  } else {
    top.node.as_mapping()->push_back(MappingEntry{std::move(*top.key), std::move(v)});
    top.key.reset();
  }
}

}  // namespace

CoreResult<Value> load_yaml(std::string_view text) { return Loader(text).run(); }

}  // namespace qx::core::yaml
