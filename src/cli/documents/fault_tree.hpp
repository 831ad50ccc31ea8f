// The documents of `fault-tree-mc`: the fault-tree specification it reads
// (components, nodes and the top event, with the externally tagged forms of
// FailureMode, FaultTreeNode and Gate) and the Monte Carlo result it writes.
// Ranges and tree structure are checked later, by the Monte Carlo's own
// validation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "survival/fault_tree_mc.hpp"

namespace qx::cli::documents {

// One whole specification document (object or array form), then only
// whitespace. Errors are JSON errors with line and column.
core::CoreResult<survival::FaultTreeSpec> fault_tree_spec_from_json(std::string_view text);

// The record readers, each at the reader's current position: the whole
// "components" list, the whole "nodes" list, one gate and one children list.
bool read_failure_mode(core::json::Reader& r, std::vector<survival::FailureMode>& out);
bool read_fault_tree_node(core::json::Reader& r, std::vector<survival::FaultTreeNode>& out);
bool read_gate(core::json::Reader& r, survival::Gate& out);
bool read_gate_children(core::json::Reader& r, std::vector<std::uint64_t>& out);

// The result in the pretty layout, keys in declared order, non-finite
// numbers as null; no line feed at the end.
std::string fault_tree_mc_result_to_json_pretty(const survival::FaultTreeMcResult& result);

}  // namespace qx::cli::documents
