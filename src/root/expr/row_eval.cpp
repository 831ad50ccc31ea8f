// The row-wise interpreter. One value stack serves a whole evaluation: the
// right operand of And/Or runs as a program of its own on the part of the
// stack above the current top, which reads exactly like a fresh stack.
#include "root/expr/row_eval.hpp"

#include <cmath>
#include <limits>

#include "root/expr/ops.hpp"

namespace qx::root::expr {

namespace {

// Interprets a program one row at a time over scalar columns and jagged views. The public
// functions bundle the inputs in a RowContext, let run execute the instructions on a Stack, and
// take the result from the top with finish. The batch version reuses one context and one stack for
// all rows and changes just the row number between them. Nothing here reports an error: stack
// underflow and absent columns read as NaN, and lengths or jump targets beyond the program are cut
// to its end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Borrowed views of the inputs plus the current row. The data behind the spans must outlive the
// evaluation.
struct RowContext {
  std::span<const Column> columns;
  std::span<const JaggedView> jagged;
  std::size_t row = 0;

  double load(std::uint64_t c) const {
    // Columns may differ in length, so the row is tested against this column's own size.
    if (c >= columns.size() || row >= columns[c].size()) return kNaN;
    return columns[c][row];
  }

  double dyn_load(std::uint64_t j, double k) const {
    if (j >= jagged.size()) return kNaN;
    // Tested before the conversion below, because casting NaN or a negative value such as -3.0 to
    // an unsigned integer is undefined. The whole negative range reads 0.0, so -0.5 does not
    // truncate to element 0.
    if (std::isnan(k) || std::isinf(k) || k < 0.0) return 0.0;
    const JaggedView& col = jagged[j];
    // Row r spans offsets[r] up to offsets[r + 1], so a row exists only if both offsets do.
    if (row + 1 >= col.offsets.size()) return kNaN;
    const std::uint64_t start = col.offsets[row];
    std::uint64_t end = col.offsets[row + 1];
    if (end > col.values.size()) end = col.values.size();
    // An empty row reads 0.0. Leaving here also keeps end - start below from wrapping around.
    if (start >= end) return 0.0;
    // The fraction is dropped. From 2^64 upwards the cast would be undefined, so the index becomes
    // the largest integer, which fails the next test. With offsets {0, 3, 5} and row 1, k = 1.9
    // reads values[4], while k = 2 is past the two elements and gives 0.0.
    const std::uint64_t idx = k >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(k);
    return idx < end - start ? col.values[start + idx] : 0.0;
  }
};

// A value stack whose part below `base` belongs to an enclosing program.
class Stack {
 public:
  Stack() { values_.reserve(16); }
  std::size_t size() const { return values_.size(); }
  void push(double v) { values_.push_back(v); }
  // Stops at `base`, so a program that pops too much gets NaN instead of consuming values of the
  // enclosing program. The stack therefore stays at least `base` high while that program runs.
  double pop(std::size_t base) {
    if (values_.size() <= base) return kNaN;
    const double v = values_.back();
    values_.pop_back();
    return v;
  }
  // The program's result (top of its part, NaN when empty); drops its part.
  double finish(std::size_t base) {
    const double v = values_.size() > base ? values_.back() : kNaN;
    // Also discards surplus values the program left under its result, so the enclosing program
    // finds its own top again.
    values_.resize(base);
    return v;
  }
  void clear() { values_.clear(); }

 private:
  std::vector<double> values_;
};

// Runs `program` on the stack above `base`; jump targets are positions within
// `program`, and a target at or past its end ends it.
double run(std::span<const ExprInstr> program, const RowContext& ctx, Stack& st, std::size_t base) {
  const std::size_t size = program.size();
  std::size_t pc = 0;
  while (pc < size) {
    const ExprInstr& in = program[pc];
    // The default successor; And, Or and the jumps replace it.
    std::size_t next = pc + 1;
    switch (in.op) {
      case Opcode::Const:
        st.push(in.value);
        break;
      case Opcode::Load:
        st.push(ctx.load(in.arg));
        break;
      case Opcode::Neg:
        st.push(op_neg(st.pop(base)));
        break;
      case Opcode::Not:
        st.push(op_not(st.pop(base)));
        break;
      case Opcode::Abs:
        st.push(op_abs(st.pop(base)));
        break;
      case Opcode::Sqrt:
        st.push(op_sqrt(st.pop(base)));
        break;
      case Opcode::Log:
        st.push(op_log(st.pop(base)));
        break;
      case Opcode::Log10:
        st.push(op_log10(st.pop(base)));
        break;
      case Opcode::Exp:
        st.push(op_exp(st.pop(base)));
        break;
      case Opcode::Sin:
        st.push(op_sin(st.pop(base)));
        break;
      case Opcode::Cos:
        st.push(op_cos(st.pop(base)));
        break;
      case Opcode::Add:
      case Opcode::Sub:
      case Opcode::Mul:
      case Opcode::Div:
      case Opcode::Eq:
      case Opcode::Ne:
      case Opcode::Lt:
      case Opcode::Le:
      case Opcode::Gt:
      case Opcode::Ge:
      case Opcode::Pow:
      case Opcode::Atan2:
      case Opcode::Min:
      case Opcode::Max: {
        // The right operand was pushed last, so it comes off first. Swapping these two pops would
        // reverse Sub, Div, the orderings, Pow and Atan2.
        const double b = st.pop(base);
        const double a = st.pop(base);
        double v = kNaN;
        switch (in.op) {
          case Opcode::Add:
            v = op_add(a, b);
            break;
          case Opcode::Sub:
            v = op_sub(a, b);
            break;
          case Opcode::Mul:
            v = op_mul(a, b);
            break;
          case Opcode::Div:
            v = op_div(a, b);
            break;
          case Opcode::Eq:
            v = op_eq(a, b);
            break;
          case Opcode::Ne:
            v = op_ne(a, b);
            break;
          case Opcode::Lt:
            v = op_lt(a, b);
            break;
          case Opcode::Le:
            v = op_le(a, b);
            break;
          case Opcode::Gt:
            v = op_gt(a, b);
            break;
          case Opcode::Ge:
            v = op_ge(a, b);
            break;
          case Opcode::Pow:
            v = op_pow(a, b);
            break;
          case Opcode::Atan2:
            v = op_atan2(a, b);
            break;
          case Opcode::Min:
            v = op_min(a, b);
            break;
          case Opcode::Max:
            v = op_max(a, b);
            break;
          default:
            break;
        }
        st.push(v);
        break;
      }
      case Opcode::And:
      case Opcode::Or: {
        const bool is_and = in.op == Opcode::And;
        // Limits the operand to the instructions that remain. At pc 3 of a 6-instruction program,
        // an `arg` of 9 gives n = 2 and next = 6, which ends the loop.
        const std::size_t n = in.arg < size - pc - 1 ? static_cast<std::size_t>(in.arg) : size - pc - 1;
        // Set before the short circuit, so the operand's code is stepped over whether or not it
        // runs.
        next = pc + 1 + n;
        const double left = st.pop(base);
        // True when the left side settles the result: a false one for And, a true one for Or.
        if (truthy(left) != is_and) {
          st.push(is_and ? 0.0 : 1.0);
          break;
        }
        const std::size_t inner_base = st.size();
        // The subspan makes jump targets inside the operand count from the operand's first
        // instruction, and a jump past its end ends just the operand.
        run(program.subspan(pc + 1, n), ctx, st, inner_base);
        st.push(truth(truthy(st.finish(inner_base))));
        break;
      }
      case Opcode::Select: {
        // All three values were computed beforehand, so Select skips no work; branches that must
        // not run need the jump opcodes.
        const double e = st.pop(base);
        const double t = st.pop(base);
        const double c = st.pop(base);
        st.push(op_select(c, t, e));
        break;
      }
      case Opcode::DynLoad: {
        const double k = st.pop(base);
        st.push(ctx.dyn_load(in.arg, k));
        break;
      }
      case Opcode::JumpIfFalse:
        // Compared as a 64-bit number before narrowing. A target past the end becomes `size`,
        // which stops the loop.
        if (!truthy(st.pop(base))) next = in.arg < size ? static_cast<std::size_t>(in.arg) : size;
        break;
      case Opcode::Jump:
        next = in.arg < size ? static_cast<std::size_t>(in.arg) : size;
        break;
      default:
        break;
    }
    pc = next;
  }
  return kNaN;  // the caller reads the result off the stack
}

}  // namespace

double interpret_expr_row(std::span<const ExprInstr> program, std::span<const double> row_values) {
  std::vector<Column> columns;
  columns.reserve(row_values.size());
  // Each value becomes a one-row column that points into row_values. The loop variable has to be a
  // reference, since the address of a copy would dangle after its iteration.
  for (const double& v : row_values) columns.emplace_back(&v, 1);
  const RowContext ctx{columns, {}, 0};
  Stack st;
  run(program, ctx, st, 0);
  return st.finish(0);
}

std::vector<double> eval_expr_rows_n(std::span<const ExprInstr> program, std::span<const Column> columns,
                                     std::span<const JaggedView> jagged, std::size_t n_rows) {
  std::vector<double> out;
  out.reserve(n_rows);
  RowContext ctx{columns, jagged, 0};
  Stack st;
  for (std::size_t r = 0; r < n_rows; ++r) {
    ctx.row = r;
    st.clear();
    run(program, ctx, st, 0);
    out.push_back(st.finish(0));
  }
  return out;
}

std::vector<double> eval_expr_rows(std::span<const ExprInstr> program, std::span<const Column> columns,
                                   std::span<const JaggedView> jagged) {
  std::size_t n = 0;
  // The first column alone sets the row count, even if later ones are longer. With neither kind of
  // column the count is 0, so even a constant program yields an empty result; eval_expr_rows_n
  // takes the count explicitly.
  if (!columns.empty()) {
    n = columns[0].size();
  } else if (!jagged.empty()) {
    n = jagged[0].entries();
  }
  return eval_expr_rows_n(program, columns, jagged, n);
}

}  // namespace qx::root::expr
