// The expression compiler: branch lists, constant-index names, pruning, and
// the jump-free and jump forms of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "root/expr/compiled_expr.hpp"

namespace qx::root::expr {
namespace {

using Names = std::vector<std::string>;

// A compile error is recorded as a test failure and an empty expression is returned, so the caller
// carries on. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
CompiledExpr compiled(const std::string& text) {
  auto r = CompiledExpr::compile(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : CompiledExpr();
}

ExprInstr C(double v) { return ExprInstr::constant(v); }
// The argument is a position in required_branches(), so expected programs depend on the order in
// which branches are listed.
ExprInstr L(std::uint64_t i) { return ExprInstr::with_arg(Opcode::Load, i); }
ExprInstr A(Opcode op, std::uint64_t a) { return ExprInstr::with_arg(op, a); }
ExprInstr P(Opcode op) { return ExprInstr::plain(op); }

TEST(ExprCompile, ConstantProgram) {
  const CompiledExpr e = compiled("2.5");
  EXPECT_TRUE(e.required_branches().empty());
  EXPECT_TRUE(e.jagged_branches().empty());
  EXPECT_EQ(e.instructions(), (std::vector<ExprInstr>{C(2.5)}));
  // Constants are not folded: the program keeps both operands and the multiplication.
  EXPECT_EQ(compiled("2*3").instructions(), (std::vector<ExprInstr>{C(2), C(3), P(Opcode::Mul)}));
}

TEST(ExprCompile, JumpFreeSelection) {
  const CompiledExpr e = compiled("njet >= 2 && pt > 20");
  EXPECT_EQ(e.required_branches(), (Names{"njet", "pt"}));
  // The argument of And is the length of the right operand's program. Here 3 covers L(1), C(20)
  // and Gt, which directly follow it, and the evaluator needs that length to know where the
  // operand ends.
  EXPECT_EQ(e.instructions(),
            (std::vector<ExprInstr>{L(0), C(2), P(Opcode::Ge), A(Opcode::And, 3), L(1), C(20), P(Opcode::Gt)}));
  EXPECT_FALSE(e.is_row_wise());
  EXPECT_EQ(compiled("a || b").instructions(), (std::vector<ExprInstr>{L(0), A(Opcode::Or, 1), L(1)}));
  // All three operands are computed before Select picks one, so this form needs no jump.
  EXPECT_EQ(compiled("c ? a : b").instructions(), (std::vector<ExprInstr>{L(0), L(1), L(2), P(Opcode::Select)}));
}

TEST(ExprCompile, OperatorPrecedenceShowsInTheProgram) {
  struct Case {
    const char* text;
    std::vector<ExprInstr> code;
  };
  // Programs are in postfix order, so precedence and grouping show as the position of each
  // operator. In a - b - c the first Sub comes before L(2), which makes it (a - b) - c. The last
  // case shows that a function name without parentheses is read as a branch.
  const Case cases[] = {
      // Unary minus binds tighter than multiplication.
      {"-a*b", {L(0), P(Opcode::Neg), L(1), P(Opcode::Mul)}},
      {"a - b - c", {L(0), L(1), P(Opcode::Sub), L(2), P(Opcode::Sub)}},
      {"a + b * c", {L(0), L(1), L(2), P(Opcode::Mul), P(Opcode::Add)}},
      // An || chain before ? is the whole condition; after : it is the else branch.
      {"a || b ? c : d || e", {L(0), A(Opcode::Or, 1), L(1), L(2), L(3), A(Opcode::Or, 1), L(4), P(Opcode::Select)}},
      // Nested conditional without parentheses nests in the else branch.
      {"a ? b : c ? d : e", {L(0), L(1), L(2), L(3), L(4), P(Opcode::Select), P(Opcode::Select)}},
      {"!a == b", {L(0), P(Opcode::Not), L(1), P(Opcode::Eq)}},
      {"TMath::Power(x, 2)", {L(0), C(2), P(Opcode::Pow)}},
      {"ATAN2(y, x) + FABS(y) + log10(x)",
       {L(0), L(1), P(Opcode::Atan2), L(0), P(Opcode::Abs), P(Opcode::Add), L(1), P(Opcode::Log10), P(Opcode::Add)}},
      // Calls compile whatever their argument count.
      {"max(a, b, c)", {L(0), L(1), L(2), P(Opcode::Max)}},
      {"sqrt", {L(0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(compiled(c.text).instructions(), c.code) << c.text;
}

TEST(ExprCompile, ConstantIndexesBecomeColumns) {
  EXPECT_EQ(compiled("jet_pt[0] + jet_pt[1]").required_branches(), (Names{"jet_pt[0]", "jet_pt[1]"}));
  // The plain branch is listed before the indexed names although it appears last in the text.
  EXPECT_EQ(compiled("jet_pt[0] + jet_pt[1] + jet_pt").required_branches(),
            (Names{"jet_pt", "jet_pt[0]", "jet_pt[1]"}));
  // Both spellings of the index must give one name, or the same column would be listed twice.
  EXPECT_EQ(compiled("jet_pt[2.0] - jet_pt[2]").required_branches(), (Names{"jet_pt[2]"}));
  EXPECT_EQ(compiled("m[1][2] * (x)[3]").required_branches(), (Names{"m[1][2]", "x[3]"}));
  // An index too large for 64 bits is held at the largest unsigned value, 2^64 - 1.
  EXPECT_EQ(compiled("v[1e30]").required_branches(), (Names{"v[18446744073709551615]"}));
}

// Jump arguments are absolute instruction positions, counted from 0, and a target equal to the
// program's length ends it. In the second program a false a jumps from 1 to 6, which pushes 0, and
// JumpIfFalse at 7 then goes on to 10 for v[i]. The paired Not instructions turn any value into 0
// or 1.
TEST(ExprCompile, ComputedIndexUsesTheJumpForm) {
  const CompiledExpr e = compiled("njet > 0 ? jet_pt[njet-1] : -1");
  EXPECT_EQ(e.required_branches(), (Names{"njet"}));
  EXPECT_EQ(e.jagged_branches(), (Names{"jet_pt"}));
  EXPECT_TRUE(e.is_row_wise());
  // The condition takes positions 0 to 2. If it is false, control goes to 9, where -1 is built
  // from 1 and Neg; if true, 4 to 7 load the element and 8 jumps to 11, the end. The argument of
  // DynLoad is a position in jagged_branches().
  EXPECT_EQ(e.instructions(),
            (std::vector<ExprInstr>{L(0), C(0), P(Opcode::Gt), A(Opcode::JumpIfFalse, 9), L(0), C(1), P(Opcode::Sub),
                                    A(Opcode::DynLoad, 0), A(Opcode::Jump, 11), C(1), P(Opcode::Neg)}));
  // One computed index switches every && and || of the expression.
  EXPECT_EQ(compiled("a && b || v[i]").instructions(),
            (std::vector<ExprInstr>{L(0), A(Opcode::JumpIfFalse, 6), L(1), P(Opcode::Not), P(Opcode::Not),
                                    A(Opcode::Jump, 7), C(0), A(Opcode::JumpIfFalse, 10), C(1), A(Opcode::Jump, 14),
                                    L(2), A(Opcode::DynLoad, 0), P(Opcode::Not), P(Opcode::Not)}));
  // An inner computed index's branch is listed before the outer one's.
  EXPECT_EQ(compiled("a[b[i]]").jagged_branches(), (Names{"b", "a"}));
  // Only the innermost index is a flat column; a and b are read as jagged ones.
  EXPECT_EQ(compiled("a[b[i]]").required_branches(), (Names{"i"}));
}

}  // namespace
}  // namespace qx::root::expr
