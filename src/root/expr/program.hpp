// The instruction set of compiled expressions: a stack machine over 64-bit
// floats. Opcodes keep their fixed codes 0..30.
#pragma once

#include <cstdint>
#include <span>

namespace qx::root::expr {

// a is the value below the top of the stack, b the top.
enum class Opcode : std::uint8_t {
  Const = 0,  // push `value`
  Load = 1,   // push column `arg`'s value for the current row
  Neg = 2,    // -x
  Not = 3,    // 1 if x == 0 else 0 (NaN gives 0)
  Add = 4,
  Sub = 5,
  Mul = 6,
  Div = 7,
  Eq = 8,  // |a - b| < 2^-52
  Ne = 9,  // |a - b| >= 2^-52
  Lt = 10,
  Le = 11,
  Gt = 12,
  Ge = 13,
  Abs = 14,
  Sqrt = 15,
  Log = 16,
  Log10 = 17,
  Exp = 18,
  Sin = 19,
  Cos = 20,
  Pow = 21,    // a to the power b
  Atan2 = 22,  // atan2(a, b)
  Min = 23,
  Max = 24,
  And = 25,          // `arg` = length of the right operand's code, which follows
  Or = 26,           // likewise
  Select = 27,       // pop else, then, condition
  DynLoad = 28,      // pop an element index; read jagged branch `arg`
  JumpIfFalse = 29,  // pop x; if x is false continue at `arg`
  Jump = 30,         // continue at `arg`
};

// One instruction: the opcode and its 8-byte operand, a float for Const and
// an unsigned integer (index, count or absolute target) for the others.
struct ExprInstr {
  Opcode op = Opcode::Const;
  double value = 0.0;
  std::uint64_t arg = 0;

  static ExprInstr constant(double v) { return ExprInstr{Opcode::Const, v, 0}; }
  static ExprInstr with_arg(Opcode op, std::uint64_t a) { return ExprInstr{op, 0.0, a}; }
  static ExprInstr plain(Opcode op) { return ExprInstr{op, 0.0, 0}; }

  friend bool operator==(const ExprInstr& x, const ExprInstr& y) {
    if (x.op != y.op) return false;
    if (x.op == Opcode::Const) return x.value == y.value || (x.value != x.value && y.value != y.value);
    return x.arg == y.arg;
  }
};

// Whether the program holds DynLoad, JumpIfFalse or Jump, which only the
// row-wise evaluator runs.
bool needs_row_evaluation(std::span<const ExprInstr> program);

}  // namespace qx::root::expr
