// Reader of the fault-tree specification and writer of the Monte Carlo result.
#include "cli/documents/fault_tree.hpp"

#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace json = core::json;
using survival::Bernoulli;
using survival::BernoulliUncertain;
using survival::ComponentNode;
using survival::FailureMode;
using survival::FaultTreeNode;
using survival::FaultTreeSpec;
using survival::Gate;
using survival::GateAnd;
using survival::GateInhibit;
using survival::GateNode;
using survival::GateOr;
using survival::GateVoting;
using survival::WeibullMission;

namespace {

// A non-negative integer count ("usize" in messages).
bool read_index(json::Reader& r, std::uint64_t& out) { return r.read_u64(out, "usize"); }

// An array of elements, each read by `read_one`.
template <class E, class Fn>
bool read_list(json::Reader& r, std::vector<E>& out, Fn read_one) {
  // The kind is peeked before anything is consumed, so a value that is not an array is reported as
  // a type error and leaves `out` as it was.
  json::Token kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Token::Array) return r.invalid_type("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  bool more = false;
  while (r.next_element(more) && more) {
    // The element is appended first and filled in place. When its read fails, `out` keeps the
    // earlier elements and a possibly half-read last one, so callers must discard the list on
    // false.
    out.emplace_back();
    if (!read_one(r, out.back())) {
      r.fix_position(']');
      return false;
    }
  }
  // The loop ends both at the last element and on a reader error; failed() tells the two apart,
  // and the array is closed only in the first case.
  return !r.failed() && r.end_array();
}

// The tables are built on the first call and then shared. The enum is declared last because it is
// made from the three records: they exist before it and, as statics are destroyed in reverse
// order, outlive it.
const json::Enum<FailureMode>& failure_mode_enum() {
  static const auto bernoulli =
      json::record<Bernoulli>("struct variant FailureMode::Bernoulli").field("p", &Bernoulli::p);
  static const auto uncertain = json::record<BernoulliUncertain>("struct variant FailureMode::BernoulliUncertain")
                                    .field("mu", &BernoulliUncertain::mu)
                                    .field("sigma", &BernoulliUncertain::sigma);
  static const auto weibull = json::record<WeibullMission>("struct variant FailureMode::WeibullMission")
                                  .field("k", &WeibullMission::k)
                                  .field("lambda", &WeibullMission::lambda)
                                  .field("mission_time", &WeibullMission::mission_time);
  static const auto e = json::Enum<FailureMode>("FailureMode")
                            .variant("Bernoulli", bernoulli)
                            .variant("BernoulliUncertain", uncertain)
                            .variant("WeibullMission", weibull);
  return e;
}

const json::Enum<Gate>& gate_enum() {
  // Only Voting carries data, as in {"Voting": {"k": 2}}; the other gates are plain names such as
  // "And". `k` is not compared with the number of children here.
  static const auto voting =
      json::record<GateVoting>("struct variant Gate::Voting")
          .custom("k", json::Presence::Required, [](json::Reader& r, GateVoting& v) { return read_index(r, v.k); });
  static const auto e = json::Enum<Gate>("Gate")
                            .unit("And", Gate{GateAnd{}})
                            .unit("Or", Gate{GateOr{}})
                            .variant("Voting", voting)
                            .unit("Inhibit", Gate{GateInhibit{}});
  return e;
}

const json::Enum<FaultTreeNode>& node_enum() {
  // Children are read as integers and not as nested nodes, for example {"Gate": {"gate": "Or",
  // "children": [0, 1]}}, so the reading depth does not grow with the depth of the tree. The two
  // readers called here are defined further down and declared in the header.
  static const auto gate_node =
      json::record<GateNode>("struct variant FaultTreeNode::Gate")
          .custom("gate", json::Presence::Required, [](json::Reader& r, GateNode& g) { return read_gate(r, g.gate); })
          .custom("children", json::Presence::Required,
                  [](json::Reader& r, GateNode& g) { return read_gate_children(r, g.children); });
  static const auto e = json::Enum<FaultTreeNode>("FaultTreeNode")
                            .variant("Component",
                                     [](json::Reader& r, FaultTreeNode& out) {
                                       // The payload is a bare integer, as in {"Component": 3}. It
                                       // goes through a local, so `out` becomes a component only
                                       // once the number has been read.
                                       ComponentNode c;
                                       if (!read_index(r, c.component)) return false;
                                       out = c;
                                       return true;
                                     })
                            .variant("Gate", gate_node);
  return e;
}

const json::Record<FaultTreeSpec>& spec_record() {
  // All three members must be present. `top_event` is taken as any count that fits, without
  // comparing it with the length of `nodes`, which may not have been read yet.
  static const auto rec =
      json::record<FaultTreeSpec>("struct FaultTreeSpec")
          .custom("components", json::Presence::Required,
                  [](json::Reader& r, FaultTreeSpec& s) { return read_failure_mode(r, s.components); })
          .custom("nodes", json::Presence::Required,
                  [](json::Reader& r, FaultTreeSpec& s) { return read_fault_tree_node(r, s.nodes); })
          .custom("top_event", json::Presence::Required,
                  [](json::Reader& r, FaultTreeSpec& s) { return read_index(r, s.top_event); });
  return rec;
}

}  // namespace

bool read_failure_mode(json::Reader& r, std::vector<FailureMode>& out) {
  return read_list(r, out, [](json::Reader& rr, FailureMode& m) { return failure_mode_enum().read(rr, m); });
}

bool read_fault_tree_node(json::Reader& r, std::vector<FaultTreeNode>& out) {
  return read_list(r, out, [](json::Reader& rr, FaultTreeNode& n) { return node_enum().read(rr, n); });
}

bool read_gate(json::Reader& r, Gate& out) { return gate_enum().read(r, out); }

bool read_gate_children(json::Reader& r, std::vector<std::uint64_t>& out) {
  return read_list(r, out, [](json::Reader& rr, std::uint64_t& v) { return read_index(rr, v); });
}

core::CoreResult<FaultTreeSpec> fault_tree_spec_from_json(std::string_view text) {
  json::Reader reader(text);
  FaultTreeSpec spec;
  // The end of the document is checked only after the record was read, so the error reported is
  // the one from the step that failed first. A complete specification followed by more text is
  // rejected too.
  if (!spec_record().read(reader, spec) || !reader.end_document()) {
    return core::fail(core::CoreError::json(reader.error()));
  }
  return spec;
}

std::string fault_tree_mc_result_to_json_pretty(const survival::FaultTreeMcResult& result) {
  json::PrettyWriter w;
  w.begin_object();
  // The two counts are written as integers, so large ones keep all their digits; the rest goes out
  // as floating point.
  w.key("n_scenarios").value_u64(result.n_scenarios);
  w.key("n_top_failures").value_u64(result.n_top_failures);
  w.key("p_failure").value_f64(result.p_failure);
  w.key("se").value_f64(result.se);
  w.key("ci_lower").value_f64(result.ci_lower);
  w.key("ci_upper").value_f64(result.ci_upper);
  w.key("wall_time_s").value_f64(result.wall_time_s);
  w.key("scenarios_per_sec").value_f64(result.scenarios_per_sec);
  w.key("component_importance");
  json::write_f64_array_pretty(result.component_importance, w);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
