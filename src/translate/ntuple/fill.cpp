// One ntuple histogram; see fill.hpp.
#include "translate/ntuple/fill.hpp"

#include <algorithm>

#include "root/expr/compiled_expr.hpp"
#include "root/fill/column_source.hpp"
#include "root/fill/tree_fill.hpp"

namespace qx::translate::ntuple {

namespace {

// Keeps the order in which names are first seen. Called once per expression, it merges their
// branch lists, so a branch that both the variable and the selection use is read once in a fill.
void add_unique(std::vector<std::string>& names, const std::vector<std::string>& more) {
  for (const std::string& n : more) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
}

core::CoreError root_file_error(const std::string& message) { return core::CoreError::root_file(message); }

}  // namespace

// The pointer returned points into the cache's map. Inserting into a std::map doesn't move its
// elements, so the pointer stays good while later files are opened, as long as the cache lives and
// the entry isn't erased. A failed open stores nothing, so a later call for the same path tries
// again.
core::CoreResult<const root::RootFile*> ensure_root_file_open(const std::filesystem::path& path, RootFileCache& cache) {
  // The key is the path as given, without normalisation: "a.root" and "./a.root" are two entries
  // and open the file twice.
  if (auto it = cache.files.find(path); it != cache.files.end()) return &it->second;
  auto file = root::RootFile::open(path.string());
  if (!file) return core::fail(root_file_error("opening " + path.string() + ": " + file.error().to_string()));
  auto [it, inserted] = cache.files.emplace(path, std::move(*file));
  return &it->second;
}

core::CoreError root_error_to_fill_error(const root::RootError& e) {
  return root_file_error("filling histogram: " + e.to_string());
}

core::CoreResult<root::fill::FilledHistogram> fill_ntuple_histogram(
    const std::filesystem::path& path, const std::string& tree_name, const std::string& variable,
    const std::vector<double>& edges, const std::optional<std::string>& selection,
    const std::optional<std::string>& weight, RootFileCache& cache) {
  auto opened = ensure_root_file_open(path, cache);
  if (!opened) return std::unexpected(opened.error());
  const root::RootFile& file = **opened;
  // The tree record is read once per file and name; its branches are read
  // again by every fill.
  auto cached = cache.trees.find({path, tree_name});
  // Only a tree that was read successfully is stored. The key pairs path with tree name, as one
  // file can hold several trees and the same tree name can occur in many files.
  if (cached == cache.trees.end()) {
    auto read = file.get_tree(tree_name);
    if (!read) {
      return core::fail(
          root_file_error("reading tree '" + tree_name + "' from " + path.string() + ": " + read.error().to_string()));
    }
    cached = cache.trees.emplace(std::pair{path, tree_name}, std::move(*read)).first;
  }
  const root::RootTree* tree = &cached->second;

  root::fill::HistogramFillSpec spec;
  // Every fill gets this name, also one made for a variation, so the name can't tell histograms
  // apart.
  spec.name = "nominal";
  spec.bin_edges = edges;
  // All expressions are compiled before any branch is read, so a malformed one fails without the
  // cost of reading columns.
  auto compiled_variable = root::expr::CompiledExpr::compile(variable);
  if (!compiled_variable) {
    return core::fail(
        root_file_error("compiling variable '" + variable + "': " + compiled_variable.error().to_string()));
  }
  spec.variable = std::move(*compiled_variable);
  if (weight) {
    auto w = root::expr::CompiledExpr::compile(*weight);
    if (!w) return core::fail(root_file_error("compiling weight: " + w.error().to_string()));
    spec.weight = std::move(*w);
  }
  if (selection) {
    auto s = root::expr::CompiledExpr::compile(*selection);
    if (!s) return core::fail(root_file_error("compiling selection: " + s.error().to_string()));
    spec.selection = std::move(*s);
  }

  std::vector<std::string> flat;
  std::vector<std::string> jagged;
  // The pointers refer into `spec`, so this loop has to run before `spec` is moved into the list
  // below. An absent weight or selection gives a null pointer and adds no branches.
  for (const root::expr::CompiledExpr* e :
       {&spec.variable, spec.weight ? &*spec.weight : nullptr, spec.selection ? &*spec.selection : nullptr}) {
    if (e == nullptr) continue;
    add_unique(flat, e->required_branches());
    add_unique(jagged, e->jagged_branches());
  }

  root::fill::ColumnMap columns;
  for (const std::string& name : flat) {
    auto values = file.read_branch_values(*tree, name);
    if (!values) {
      return core::fail(
          root_file_error("reading branch '" + name + "' from " + path.string() + ": " + values.error().to_string()));
    }
    columns.emplace(name, std::move(*values));
  }
  root::fill::JaggedColumnMap jagged_columns;
  for (const std::string& name : jagged) {
    auto col = file.read_jagged_branch(*tree, name);
    if (!col) {
      return core::fail(root_file_error("reading jagged branch '" + name + "' from " + path.string() + ": " +
                                        col.error().to_string()));
    }
    jagged_columns.emplace(name, std::move(*col));
  }

  // Built only once every jagged column has been read, since each view is made from the values and
  // offsets held in `jagged_columns`; that map has to stay unchanged until the fill is done.
  root::fill::JaggedViewMap views;
  for (const auto& [name, col] : jagged_columns) views.emplace(name, root::expr::JaggedView{col.values, col.offsets});
  // The tree's entry count bounds the rows, and gives them when no branch is
  // read: an expression without branches (a counting region's constant
  // variable) still counts every entry.
  const std::size_t entries = tree->entries > 0 ? static_cast<std::size_t>(tree->entries) : 0;
  // The source is given the addresses of `columns` and `views`, so both must outlive the fill. A
  // negative entry count has become 0 above, because casting -1 to an unsigned size would give a
  // huge row count.
  const root::fill::MapColumnSource source(&columns, jagged_columns.empty() ? nullptr : &views, entries);
  std::vector<root::fill::HistogramFillSpec> specs;
  specs.push_back(std::move(spec));
  auto filled = root::fill::fill_histograms_from(specs, source);
  if (!filled) return core::fail(root_error_to_fill_error(filled.error()));
  // One specification went in, so the front element is its histogram; it is moved out rather than
  // copied.
  return std::move(filled->front());
}

}  // namespace qx::translate::ntuple
