// The compiler's passes over the parse tree. Every walk recurses at most as
// deep as the tree is tall, which the parser bounds.
#include "root/expr/compiler.hpp"

#include <algorithm>

#include "root/expr/parser.hpp"

namespace qx::root::expr {

namespace {

// Parsing, name bookkeeping and code emission meet in compile_parts, which turns text into a
// program plus the lists of columns it reads. Constant element accesses first become plain
// references to columns of their own, then names no longer referenced are dropped and the
// remaining references renumbered, and only then does the Emitter walk the tree. Both name lists
// are built without duplicates, so a position in a list serves as the operand of the instructions
// that load that column. The order matters: renumbering before lowering would miss the element
// names that lowering appends.
std::uint64_t intern(std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) return static_cast<std::uint64_t>(it - names.begin());
  names.push_back(name);
  return names.size() - 1;
}

// Rewrites each constant index of a branch reference into a reference to the
// column named "branch[k]".
SyntaxResult<void> lower_static_indexes(ExprNode& node, std::vector<std::string>& names) {
  // Children go first, so a nested access such as b[1][2] has its inner part already turned into
  // the reference "b[1]" when the outer index is handled, giving "b[1][2]".
  for (auto& child : node.children) {
    if (auto r = lower_static_indexes(child, names); !r) return r;
  }
  if (node.kind != ExprNode::Kind::Index) return {};
  const ExprNode& operand = node.children[0];
  if (operand.kind != ExprNode::Kind::Var) {
    return syntax_error(node.bracket, "indexing is only supported on branch names (e.g. jet_pt[0])");
  }
  // The name is built as a separate string before the node is overwritten, because operand refers
  // to a child that the assignment below destroys. The bare branch name stays in names and is
  // dropped later unless something else refers to it.
  const std::string element = names[operand.index] + "[" + std::to_string(node.index) + "]";
  ExprNode var;
  var.kind = ExprNode::Kind::Var;
  var.index = intern(names, element);
  node = std::move(var);
  return {};
}

// Only Var nodes count. A computed access keeps its branch in node.name, so a branch read solely
// that way does not become a scalar column, while the variables inside its index expression do.
void mark_used_branches(const ExprNode& node, std::vector<bool>& used) {
  if (node.kind == ExprNode::Kind::Var) used[node.index] = true;
  for (const auto& child : node.children) mark_used_branches(child, used);
}

// Must run with the table built from the same tree's used flags: entries of unused names hold a
// placeholder 0, which no Var node looks up.
void remap_branch_indices(ExprNode& node, const std::vector<std::uint64_t>& new_index) {
  if (node.kind == ExprNode::Kind::Var) node.index = new_index[node.index];
  for (auto& child : node.children) remap_branch_indices(child, new_index);
}

bool has_dynamic_index(const ExprNode& node) {
  if (node.kind == ExprNode::Kind::DynIndex) return true;
  return std::any_of(node.children.begin(), node.children.end(), has_dynamic_index);
}

// Emits postfix code: operands come before the instruction that consumes them, and each subtree
// leaves one value. The flag fixed at construction selects the form of &&, || and ?: for the whole
// program, so the two forms are not mixed.
class Emitter {
 public:
  explicit Emitter(bool jump_form) : jump_form_(jump_form) {}

  void emit(const ExprNode& node) {
    switch (node.kind) {
      case ExprNode::Kind::Number:
        push(ExprInstr::constant(node.number));
        return;
      case ExprNode::Kind::Var:
        push(ExprInstr::with_arg(Opcode::Load, node.index));
        return;
      case ExprNode::Kind::Neg:
        emit(node.children[0]);
        push(ExprInstr::plain(Opcode::Neg));
        return;
      case ExprNode::Kind::Not:
        emit(node.children[0]);
        push(ExprInstr::plain(Opcode::Not));
        return;
      case ExprNode::Kind::Binary:
        emit(node.children[0]);
        emit_join(node.op, node.children[1]);
        return;
      case ExprNode::Kind::Chain:
        // As the nested Binary nodes of the same run would be emitted.
        emit(node.children[0]);
        // ops[i - 1] joins the result so far with child i, so a - b + c becomes a, b, minus, c,
        // plus. Looping here keeps a long run from deepening the recursion.
        for (std::size_t i = 1; i < node.children.size(); ++i) emit_join(node.ops[i - 1], node.children[i]);
        return;
      case ExprNode::Kind::Ternary:
        emit_ternary(node);
        return;
      case ExprNode::Kind::Call:
        for (const auto& arg : node.children) emit(arg);
        // The cast needs the function opcodes to start at 14 and follow the order of the node's fn
        // enumeration; reordering either one silently emits the wrong function.
        push(ExprInstr::plain(static_cast<Opcode>(14 + static_cast<unsigned>(node.fn))));
        return;
      case ExprNode::Kind::DynIndex:
        emit(node.children[0]);
        // The index value is computed first and the branch is numbered afterwards, so in a[b[n]]
        // branch b gets jagged number 0 and a gets 1. Repeated reads of one branch share a number.
        push(ExprInstr::with_arg(Opcode::DynLoad, intern(jagged_, node.name)));
        return;
      case ExprNode::Kind::Index:
        // Lowered before emission; an Index never reaches here.
        return;
    }
  }

  std::vector<ExprInstr> take_code() { return std::move(code_); }
  std::vector<std::string> take_jagged() { return std::move(jagged_); }

 private:
  void push(ExprInstr instr) { code_.push_back(instr); }
  std::size_t here() const { return code_.size(); }

  // `a op b` once the code of `a` has been emitted.
  void emit_join(BinaryOp op, const ExprNode& b) {
    if (op != BinaryOp::And && op != BinaryOp::Or) {
      emit(b);
      // Relies on the operators other than && and || having opcodes from 4 upwards in BinaryOp
      // order.
      push(ExprInstr::plain(static_cast<Opcode>(4 + static_cast<unsigned>(op))));
      return;
    }
    const bool is_and = op == BinaryOp::And;
    if (!jump_form_) {
      const std::size_t at = here();
      push(ExprInstr::with_arg(is_and ? Opcode::And : Opcode::Or, 0));
      emit(b);
      // The operand is the length of b's code, not a position: with single loads for a and b, the
      // And sits at 1, here() is 3 and the operand is 3 - 1 - 1 = 1. It is patched through an
      // index because emitting b may reallocate code_.
      code_[at].arg = here() - at - 1;
      return;
    }
    const std::size_t jif = here();
    push(ExprInstr::with_arg(Opcode::JumpIfFalse, 0));
    if (is_and) {
      // a; JumpIfFalse F; b; Not; Not; Jump E; F: Const 0; E:
      emit(b);
      // The double Not reduces b to a truth value, matching the constant left by the other path.
      push(ExprInstr::plain(Opcode::Not));
      push(ExprInstr::plain(Opcode::Not));
      const std::size_t jump = here();
      push(ExprInstr::with_arg(Opcode::Jump, 0));
      // Jump operands are absolute instruction positions, unlike the lengths used by And and Or.
      // With single loads for a and b, the false branch starts at 6 and the end is 7.
      code_[jif].arg = here();
      push(ExprInstr::constant(0.0));
      code_[jump].arg = here();
    } else {
      // a; JumpIfFalse R; Const 1; Jump E; R: b; Not; Not; E:
      push(ExprInstr::constant(1.0));
      const std::size_t jump = here();
      push(ExprInstr::with_arg(Opcode::Jump, 0));
      code_[jif].arg = here();
      emit(b);
      push(ExprInstr::plain(Opcode::Not));
      push(ExprInstr::plain(Opcode::Not));
      code_[jump].arg = here();
    }
  }

  void emit_ternary(const ExprNode& node) {
    emit(node.children[0]);
    if (!jump_form_) {
      emit(node.children[1]);
      emit(node.children[2]);
      // Both alternatives are computed and Select picks one; the jump form below runs only the
      // chosen one.
      push(ExprInstr::plain(Opcode::Select));
      return;
    }
    // c; JumpIfFalse L; t; Jump E; L: e; E:
    const std::size_t jif = here();
    push(ExprInstr::with_arg(Opcode::JumpIfFalse, 0));
    emit(node.children[1]);
    const std::size_t jump = here();
    push(ExprInstr::with_arg(Opcode::Jump, 0));
    code_[jif].arg = here();
    emit(node.children[2]);
    code_[jump].arg = here();
  }

  bool jump_form_;
  std::vector<ExprInstr> code_;
  std::vector<std::string> jagged_;
};

}  // namespace

// Jumps are tested as well as DynLoad, since either one rules out running the program column by
// column.
bool needs_row_evaluation(std::span<const ExprInstr> program) {
  return std::any_of(program.begin(), program.end(), [](const ExprInstr& i) {
    return i.op == Opcode::DynLoad || i.op == Opcode::JumpIfFalse || i.op == Opcode::Jump;
  });
}

SyntaxResult<CompiledParts> compile_parts(std::string_view text) {
  auto parsed = parse_expression(text);
  if (!parsed) return std::unexpected(parsed.error());
  ExprNode tree = std::move(parsed->tree);
  std::vector<std::string> names = std::move(parsed->names);

  if (auto r = lower_static_indexes(tree, names); !r) return std::unexpected(r.error());

  // Sized after lowering, which may have appended names. For names {jet_pt, x, jet_pt[0]} with
  // only the last two used, the required list is {x, jet_pt[0]} and new_index is {0, 0, 1}.
  std::vector<bool> used(names.size(), false);
  mark_used_branches(tree, used);
  CompiledParts out;
  std::vector<std::uint64_t> new_index(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!used[i]) continue;
    new_index[i] = out.required_branches.size();
    out.required_branches.push_back(names[i]);
  }
  remap_branch_indices(tree, new_index);

  // A single computed index anywhere puts the whole program in jump form.
  Emitter emitter(has_dynamic_index(tree));
  emitter.emit(tree);
  out.instructions = emitter.take_code();
  out.jagged_branches = emitter.take_jagged();
  out.tree = std::move(tree);
  return out;
}

}  // namespace qx::root::expr
