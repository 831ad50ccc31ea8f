// The YAML loader: libyaml events folded into the value tree; see loader.hpp.
#include "core/yaml/loader.hpp"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/yaml/core_schema.hpp"

namespace qx::core::yaml {

namespace {

std::string at(Position p) { return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column); }

// libyaml counts lines and columns from 0, positions here from 1.
Position position_of(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

CoreError error_at(std::string message, Position p) { return CoreError::validation(std::move(message) + at(p)); }

// libyaml gives a null pointer for an absent tag or anchor, which becomes an empty view. The view
// points into the event and ends with it, so whatever must last is copied.
std::string_view as_text(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Values and scalar bytes of a subtree, and how deep its collections nest:
// what copying it through an alias costs.
struct Cost {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
  std::size_t depth = 0;
  // Adds a child of the collection this cost belongs to.
  void add_child(const Cost& o) {
    nodes += o.nodes;
    bytes += o.bytes;
    // A scalar has depth 0 and a collection at least 1. For `[a, [b]]` the inner list costs 2
    // nodes at depth 1, the outer one 1 + 1 + 2 = 4 nodes at depth 2.
    depth = std::max(depth, o.depth + 1);
  }
};

// A finished node kept under its anchor name, with its cost stored so that an alias can be checked
// against the limits before anything is copied.
struct Anchored {
  Value value;
  Cost cost;
};

// A sequence or mapping whose end event has not come yet. Its children
// gather in the loader's scratch list of its depth.
struct Frame {
  bool mapping = false;
  Position position;
  std::optional<std::string> tag;
  std::optional<Value> key;  // a mapping's key still waiting for its value
  std::string anchor;
  // The collection itself counts as one value and one level, even when empty.
  Cost cost{1, 0, 1};
};

// Frees the event on every way out of a loop pass, including the early error returns. Views of its
// texts hold until then.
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
  Loader(std::string_view text, const LoadOptions& options) : text_(text), options_(options) {
    yaml_parser_initialize(&parser_);
    // libyaml reads from the caller's buffer without copying it, so the text must outlive the
    // loader.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Loader() { yaml_parser_delete(&parser_); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  CoreResult<Document> run();

 private:
  CoreResult<Document> finish(bool more_documents);
  CoreError parse_error() const;
  CoreError too_deep(Position p) const;
  CoreError too_many_aliases(std::string detail, Position p) const;
  CoreError too_many_per_event() const;
  Position offset_position(std::size_t offset) const;
  std::optional<CoreError> scalar(const yaml_event_t& e, Value& out) const;
  std::optional<CoreError> open(const yaml_event_t& e, bool mapping);
  std::optional<CoreError> alias(const yaml_event_t& e);
  void add(Value&& v, Cost cost, std::string_view anchor);

  std::string_view text_;
  // Held by reference, so the options must outlive the loader.
  const LoadOptions& options_;
  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  // Children of the open collections, one list per depth, reused from one
  // collection to the next so that a closed collection is one exact move.
  std::vector<Sequence> items_;
  std::vector<Mapping> entries_;
  std::unordered_map<std::string, Anchored> anchors_;
  // Anchors of collections still being read. They are kept apart from anchors_ because their value
  // does not exist yet, and an alias to one is an error.
  std::unordered_set<std::string> open_anchors_;
  // Running total of what aliases have copied; only its nodes and bytes are used.
  Cost aliased_;
  int documents_ = 0;
  std::uint64_t events_ = 0;
  std::optional<Value> root_;
};

CoreResult<Document> Loader::run() {
  for (;;) {
    yaml_event_t e;
    if (!yaml_parser_parse(&parser_, &e)) return fail(parse_error());
    EventGuard guard(e);
    // Document events count too: `a: 1` makes six, namely document start, mapping start, two
    // scalars, mapping end and document end.
    if (e.type != YAML_STREAM_START_EVENT && e.type != YAML_STREAM_END_EVENT) ++events_;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return finish(false);
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1) {
          if (options_.stop_at_second_document) {
            --events_;  // the event belongs to the next document
            // The first document is complete at this point, so root_ can be handed over without
            // parsing the second.
            return finish(true);
          }
          return fail(error_at("more than one YAML document", position_of(e.start_mark)));
        }
        break;
      case YAML_SCALAR_EVENT: {
        Value v;
        if (auto err = scalar(e, v)) return fail(std::move(*err));
        add(std::move(v), Cost{1, e.data.scalar.length, 0}, as_text(e.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (auto err = open(e, e.type == YAML_MAPPING_START_EVENT)) return fail(std::move(*err));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // The frame leaves the stack before add() runs, so that add() sees the parent on top, or
        // an empty stack for the root.
        Frame f = std::move(stack_.back());
        // Index of the closing collection's scratch list, 0 for the outermost; it must be taken
        // before the pop.
        const std::size_t depth = stack_.size() - 1;
        stack_.pop_back();
        // From here on the anchor is no longer a cycle; add() below registers the finished value
        // under it.
        if (!f.anchor.empty()) open_anchors_.erase(f.anchor);
        Value node;
        if (f.mapping) {
          Mapping& gathered = entries_[depth];
          // Building from the iterator range sizes the new list to its contents, while clear()
          // leaves the scratch list ready for the next collection at this depth.
          node = Value::mapping(
              Mapping(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end())));
          gathered.clear();
        } else {
          Sequence& gathered = items_[depth];
          node = Value::sequence(
              Sequence(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end())));
          gathered.clear();
        }
        node.set_position(f.position);
        node.set_tag(std::move(f.tag));
        add(std::move(node), f.cost, f.anchor);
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

CoreResult<Document> Loader::finish(bool more_documents) {
  // The exact form of the check that alias() makes with an estimate, now that the number of events
  // is known. A budget of 10 with 50 events allows 500 copied values; 0 turns the check off.
  if (options_.alias_nodes_per_event != 0 && aliased_.nodes > options_.alias_nodes_per_event * events_) {
    return fail(too_many_per_event());
  }
  Document doc;
  // Stays false for a text without any node, such as one of comments only. A lone `---` yields an
  // empty scalar, so it has a document whose root is null.
  doc.has_document = root_.has_value();
  doc.root = root_ ? std::move(*root_) : Value::null();
  doc.events = events_;
  doc.more_documents = more_documents;
  return doc;
}

CoreError Loader::parse_error() const {
  std::string message = parser_.problem != nullptr ? parser_.problem : "cannot parse the YAML text";
  // A reader (encoding) error has no mark, only a byte offset.
  Position p =
      parser_.error == YAML_READER_ERROR ? offset_position(parser_.problem_offset) : position_of(parser_.problem_mark);
  message += at(p);
  if (parser_.context != nullptr) {
    message += std::string(", ") + parser_.context;
    const Position c = position_of(parser_.context_mark);
    // The context position is left out when it equals the problem's, unless the options ask for it
    // to be repeated.
    if (options_.repeat_context_position || !(c == p)) message += at(c);
  }
  return CoreError::validation(std::move(message));
}

CoreError Loader::too_deep(Position p) const {
  // A message from the options replaces only the wording here and keeps the position; the alias
  // limit messages from the options are used without one.
  if (!options_.too_deep_message.empty()) return error_at(options_.too_deep_message, p);
  return error_at("nesting deeper than " + std::to_string(options_.max_depth) + " levels", p);
}

CoreError Loader::too_many_per_event() const {
  if (!options_.too_many_aliases_message.empty()) return CoreError::validation(options_.too_many_aliases_message);
  return CoreError::validation("alias expansion exceeds " + std::to_string(options_.alias_nodes_per_event) +
                               " copied values per parse event");
}

CoreError Loader::too_many_aliases(std::string detail, Position p) const {
  if (!options_.too_many_aliases_message.empty()) return CoreError::validation(options_.too_many_aliases_message);
  return error_at("alias expansion exceeds the limit of " + detail, p);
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

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      // Plain also covers the "any" style, so only the four styles named above count as not plain.
      return ScalarStyle::Plain;
  }
}

std::optional<CoreError> Loader::scalar(const yaml_event_t& e, Value& v) const {
  // The length is used rather than the terminator because a double-quoted scalar may contain a NUL
  // through an escape.
  const std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  const ScalarStyle style = style_of(e.data.scalar.style);
  const Position pos = position_of(e.start_mark);
  const std::string_view tag = as_text(e.data.scalar.tag);

  // In this mode nothing is resolved or checked against its tag: `12` stays the text `12`, and
  // even a standard tag is kept as written.
  if (options_.scalars_as_written) {
    v = Value::string(std::string(text));
    if (!tag.empty()) v.set_tag(std::string(tag));
  } else {
    auto resolved = resolve_scalar(text, style == ScalarStyle::Plain, tag);
    if (!resolved) return error_at(std::move(resolved.error()), pos);
    v = std::move(*resolved);
    // The spelling is lost once a text resolves to another kind: `0x1F` becomes 31. A string
    // already holds its text.
    if (!v.as_string()) v.set_scalar_text(std::string(text));
  }
  // Position and style are set last because both branches above replace the whole value.
  v.set_position(pos);
  v.set_style(style);
  return std::nullopt;
}

std::optional<CoreError> Loader::open(const yaml_event_t& e, bool mapping) {
  const Position pos = position_of(e.start_mark);
  // Checked before the push, so max_depth collections may be open at once and the next one is
  // refused.
  if (stack_.size() >= options_.max_depth) return too_deep(pos);
  const yaml_char_t* raw_tag = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
  const yaml_char_t* raw_anchor = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
  const std::string_view tag = as_text(raw_tag);

  Frame f;
  f.mapping = mapping;
  f.position = pos;
  if (options_.scalars_as_written) {
    if (!tag.empty()) f.tag = std::string(tag);
  } else if (tag.starts_with(kStandardTagPrefix)) {
    const std::string_view standard = tag.substr(kStandardTagPrefix.size());
    // A standard tag must name the kind of collection it stands on and is then dropped, since it
    // adds nothing; `!!seq` on a mapping is an error.
    if (standard != (mapping ? "map" : "seq"))
      return error_at("the tag !!" + std::string(standard) + " does not fit a " + (mapping ? "mapping" : "sequence"),
                      pos);
  } else if (!tag.empty() && tag != "!") {
    f.tag = std::string(tag);
  }
  f.anchor = std::string(as_text(raw_anchor));
  if (!f.anchor.empty()) {
    // The name now belongs to this node; an alias inside it would be a cycle.
    anchors_.erase(f.anchor);
    // With `&a [*a]`, the alias arrives while `a` is in this set and is reported as recursive
    // instead of unknown.
    open_anchors_.insert(f.anchor);
  }
  stack_.push_back(std::move(f));
  // The scratch lists only grow, and both grow together because a given depth may hold a sequence
  // at one time and a mapping at another.
  if (items_.size() < stack_.size()) {
    items_.resize(stack_.size());
    entries_.resize(stack_.size());
  }
  return std::nullopt;
}

std::optional<CoreError> Loader::alias(const yaml_event_t& e) {
  const Position pos = position_of(e.start_mark);
  const std::string name(as_text(e.data.alias.anchor));
  const bool open = open_anchors_.contains(name);
  auto it = open ? anchors_.end() : anchors_.find(name);
  if (open || it == anchors_.end()) {
    // The message from the options serves both cases, the recursive alias and the unknown anchor.
    if (!options_.unknown_anchor_message.empty()) return error_at(options_.unknown_anchor_message, pos);
    if (open) return error_at("recursive alias `*" + name + "`", pos);
    return error_at("unknown anchor `" + name + "`", pos);
  }
  // Every value the expansion copies counts, so that aliases of aliases cannot
  // multiply the tree unnoticed.
  const Cost& cost = it->second.cost;
  // Checked before copying. If `a` is a list of 10 scalars it costs 11, and a list `b` of 10
  // aliases to it costs 1 + 110 = 111, so an alias to `b` adds 111 here, not 1.
  if (aliased_.nodes + cost.nodes > options_.max_alias_nodes)
    return too_many_aliases(std::to_string(options_.max_alias_nodes) + " values", pos);
  if (aliased_.bytes + cost.bytes > options_.max_alias_bytes)
    return too_many_aliases(std::to_string(options_.max_alias_bytes) + " bytes", pos);
  // The copy is placed inside the open collections, so their number and its own depth add up: 3
  // open with a copy of depth 2 needs 5 levels. A scalar adds none.
  if (stack_.size() + cost.depth > options_.max_depth) return too_deep(pos);
  if (options_.alias_nodes_per_event != 0) {
    // The rest of the text cannot hold more than about four events per byte,
    // so an expansion beyond the budget of that many events fails at once
    // instead of after copying all it asks for.
    const std::uint64_t consumed = std::min<std::uint64_t>(e.end_mark.index, text_.size());
    // With 20 events so far and 100 bytes left this gives 20 + 400 + 16 = 436.
    const std::uint64_t most_events = events_ + 4 * (text_.size() - consumed) + 16;
    if (aliased_.nodes + cost.nodes > options_.alias_nodes_per_event * most_events) return too_many_per_event();
  }
  aliased_.nodes += cost.nodes;
  aliased_.bytes += cost.bytes;
  // The stored value is copied because later aliases may need it again. Passing its full cost on
  // makes an enclosing anchored collection carry it too. An alias has no anchor of its own, hence
  // the empty name.
  add(Value(it->second.value), cost, "");
  return std::nullopt;
}

void Loader::add(Value&& v, Cost cost, std::string_view anchor) {
  // The copy must be stored before v is moved into its parent below. A later node with the same
  // anchor replaces the earlier one, so aliases refer to the latest definition.
  if (!anchor.empty()) anchors_[std::string(anchor)] = Anchored{v, cost};
  if (stack_.empty()) {
    // With no collection open, the node is the document's root.
    root_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  const std::size_t depth = stack_.size() - 1;
  top.cost.add_child(cost);
  if (!top.mapping) {
    items_[depth].push_back(std::move(v));
  } else if (!top.key) {
    // Nodes in a mapping arrive as key, value, key, value. The first is parked in the frame and
    // the next completes the pair, so a key may be a collection as well as a scalar.
    top.key = std::move(v);
  } else {
    entries_[depth].emplace_back(std::move(*top.key), std::move(v));
    // An optional that was moved from still counts as filled; without the reset, the next key
    // would be taken for a value.
    top.key.reset();
  }
}

}  // namespace

CoreResult<Value> load_yaml(std::string_view text) {
  // Static, so the reference held by the loader stays valid throughout the run.
  static const LoadOptions kDefaults;
  auto doc = Loader(text, kDefaults).run();
  if (!doc) return fail(std::move(doc.error()));
  return std::move(doc->root);
}

CoreResult<Document> load_yaml_document(std::string_view text, const LoadOptions& options) {
  return Loader(text, options).run();
}

}  // namespace qx::core::yaml
