// The column-wise evaluator. A run keeps a stack of operands, each a scalar
// (the same value in every row), a borrowed input column, or a buffer the run
// owns and may overwrite. Constant subexpressions stay scalar; input columns
// are never copied unless an instruction must produce a column from them; an
// instruction with an owned operand writes its result into that buffer.
#include "root/expr/vector_eval.hpp"

#include <algorithm>
#include <limits>

#include "root/expr/kernels.hpp"
#include "root/expr/ops.hpp"

namespace qx::root::expr {

namespace {

// Evaluates a program over whole columns, one instruction at a time. run_program checks the
// program and the column lengths, then gives each tile of rows to a fresh Run, whose execute works
// through the instructions and returns the top operand as a vector. The right side of And/Or goes
// back through run_program, directly or by way of eval_rows_subset, so the two call each other to
// the depth of the nesting. The checks must come before execute, which indexes columns and slices
// operand code without testing. Failures travel up as error texts.
constexpr double kVectorEvalNaN = std::numeric_limits<double>::quiet_NaN();

// Rows per tile of one run (32 KiB per buffer).
constexpr std::size_t kTileRows = 4096;

// Returns an empty string if the program can run here, else the reason. The scan is linear and so
// covers the code inside And/Or operands too. An inner operand is measured here against the whole
// program; once the outer operand itself runs through run_program, it is measured again against
// that operand's own length.
std::string check_program(std::span<const ExprInstr> program, std::size_t n_columns) {
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    const ExprInstr& in = program[pc];
    switch (in.op) {
      case Opcode::DynLoad:
      case Opcode::JumpIfFalse:
      case Opcode::Jump:
        return "internal error: control flow / DynLoad handled by row-wise path";
      case Opcode::Load:
        if (in.arg >= n_columns) {
          return "internal error: Load of column " + std::to_string(in.arg) + " outside " + std::to_string(n_columns) +
                 " columns";
        }
        break;
      case Opcode::And:
      case Opcode::Or:
        // pc is below the size, so the subtraction cannot wrap. At pc 2 of 5 instructions, `arg`
        // may be at most 2.
        if (in.arg > program.size() - pc - 1) {
          return "internal error: And/Or operand of " + std::to_string(in.arg) +
                 " instructions reaches past the end of the program";
        }
        break;
      default:
        // Codes above the last opcode must be refused here, because execute treats whatever it
        // does not list as a binary operator.
        if (static_cast<unsigned>(in.op) > static_cast<unsigned>(Opcode::Jump)) {
          return "internal error: unknown opcode " + std::to_string(static_cast<unsigned>(in.op));
        }
        break;
    }
  }
  return {};
}

// An entry of the run's stack, where `kind` tells which field counts. An owned buffer belongs to
// one live operand at a time, which is what permits overwriting it. It is held by position so that
// it can be handed back to the free list.
struct Operand {
  enum class Kind : std::uint8_t { Scalar, Borrowed, Owned };
  Kind kind = Kind::Scalar;
  double scalar = kVectorEvalNaN;
  const double* data = nullptr;  // Borrowed
  std::size_t buffer = 0;        // Owned: position in the run's buffer list

  static Operand of_scalar(double v) { return Operand{Kind::Scalar, v, nullptr, 0}; }
  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_owned() const { return kind == Kind::Owned; }
};

// One side of an element-wise loop: a column pointer, or a scalar when null.
struct Side {
  const double* p = nullptr;
  double s = 0.0;
  // Chooses between column and scalar for every element. select uses this; binary_loop makes the
  // choice once, outside its loops.
  double at(std::size_t i) const { return p ? p[i] : s; }
};

// The operation is a template argument, so the compiler can inline it into the loop. dst may be
// the same array as src, since each element is read before it is written.
template <double (*F)(double)>
void unary_loop(double* dst, const double* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = F(src[i]);
}

// At least one side must be a column: the last branch reads r.p without a test. Run::binary
// guarantees this by folding two scalars first. dst may be the array of either side, because
// element i depends on element i alone.
template <double (*F)(double, double)>
void binary_loop(double* dst, Side l, Side r, std::size_t n) {
  if (l.p && r.p) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = F(l.p[i], r.p[i]);
  } else if (l.p) {
    const double rs = r.s;
    for (std::size_t i = 0; i < n; ++i) dst[i] = F(l.p[i], rs);
  } else {
    const double ls = l.s;
    for (std::size_t i = 0; i < n; ++i) dst[i] = F(ls, r.p[i]);
  }
}

// Folds an operation on a constant into another constant, so no buffer is needed. It includes Neg,
// which unary_columns leaves out because Run::unary negates columns itself.
double scalar_unary(Opcode op, double x) {
  switch (op) {
    case Opcode::Neg:
      return op_neg(x);
    case Opcode::Not:
      return op_not(x);
    case Opcode::Abs:
      return op_abs(x);
    case Opcode::Sqrt:
      return op_sqrt(x);
    case Opcode::Log:
      return op_log(x);
    case Opcode::Log10:
      return op_log10(x);
    case Opcode::Exp:
      return op_exp(x);
    case Opcode::Sin:
      return op_sin(x);
    case Opcode::Cos:
      return op_cos(x);
    default:
      return kVectorEvalNaN;
  }
}

// Covers the arithmetic operators as well as the others, since Run::binary tests for two scalars
// before it chooses between kernel and loop.
double scalar_binary(Opcode op, double a, double b) {
  switch (op) {
    case Opcode::Add:
      return op_add(a, b);
    case Opcode::Sub:
      return op_sub(a, b);
    case Opcode::Mul:
      return op_mul(a, b);
    case Opcode::Div:
      return op_div(a, b);
    case Opcode::Eq:
      return op_eq(a, b);
    case Opcode::Ne:
      return op_ne(a, b);
    case Opcode::Lt:
      return op_lt(a, b);
    case Opcode::Le:
      return op_le(a, b);
    case Opcode::Gt:
      return op_gt(a, b);
    case Opcode::Ge:
      return op_ge(a, b);
    case Opcode::Pow:
      return op_pow(a, b);
    case Opcode::Atan2:
      return op_atan2(a, b);
    case Opcode::Min:
      return op_min(a, b);
    case Opcode::Max:
      return op_max(a, b);
    default:
      return kVectorEvalNaN;
  }
}

void unary_columns(Opcode op, double* dst, const double* src, std::size_t n) {
  switch (op) {
    case Opcode::Not:
      unary_loop<op_not>(dst, src, n);
      return;
    case Opcode::Abs:
      unary_loop<op_abs>(dst, src, n);
      return;
    case Opcode::Sqrt:
      unary_loop<op_sqrt>(dst, src, n);
      return;
    case Opcode::Log:
      unary_loop<op_log>(dst, src, n);
      return;
    case Opcode::Log10:
      unary_loop<op_log10>(dst, src, n);
      return;
    case Opcode::Exp:
      unary_loop<op_exp>(dst, src, n);
      return;
    case Opcode::Sin:
      unary_loop<op_sin>(dst, src, n);
      return;
    case Opcode::Cos:
      unary_loop<op_cos>(dst, src, n);
      return;
    // Leaves dst unwritten. Neg must not get here; Run::unary handles it with a multiplication.
    default:
      return;
  }
}

// Serves the binary operators that uses_kernel rejects. One in neither group would leave dst with
// its former contents.
void binary_columns(Opcode op, double* dst, Side l, Side r, std::size_t n) {
  switch (op) {
    case Opcode::Eq:
      binary_loop<op_eq>(dst, l, r, n);
      return;
    case Opcode::Ne:
      binary_loop<op_ne>(dst, l, r, n);
      return;
    case Opcode::Lt:
      binary_loop<op_lt>(dst, l, r, n);
      return;
    case Opcode::Le:
      binary_loop<op_le>(dst, l, r, n);
      return;
    case Opcode::Gt:
      binary_loop<op_gt>(dst, l, r, n);
      return;
    case Opcode::Ge:
      binary_loop<op_ge>(dst, l, r, n);
      return;
    case Opcode::Pow:
      binary_loop<op_pow>(dst, l, r, n);
      return;
    case Opcode::Atan2:
      binary_loop<op_atan2>(dst, l, r, n);
      return;
    default:
      return;
  }
}

// dst = op(dst, src) when dst_left, else op(src, dst).
void column_kernel(Opcode op, bool dst_left, std::span<double> dst, std::span<const double> src) {
  switch (op) {
    // Add and Mul give the same result either way round, so they ignore dst_left. The other
    // operators need a reversed form for when the buffer being overwritten is the right operand.
    case Opcode::Add:
      add_in_place(dst, src);
      return;
    case Opcode::Sub:
      dst_left ? sub_in_place(dst, src) : rsub_in_place(dst, src);
      return;
    case Opcode::Mul:
      mul_in_place(dst, src);
      return;
    case Opcode::Div:
      dst_left ? div_in_place(dst, src) : rdiv_in_place(dst, src);
      return;
    case Opcode::Min:
      dst_left ? min_in_place(dst, src) : rmin_in_place(dst, src);
      return;
    case Opcode::Max:
      dst_left ? max_in_place(dst, src) : rmax_in_place(dst, src);
      return;
    default:
      return;
  }
}

// dst = op(dst, x) when dst_left, else op(x, dst).
void scalar_kernel(Opcode op, bool dst_left, std::span<double> dst, double x) {
  switch (op) {
    case Opcode::Add:
      add_scalar_in_place(dst, x);
      return;
    case Opcode::Sub:
      // For 2 - x with x in the buffer, dst_left is false and x here is 2, so each element becomes
      // 2 - dst[i].
      dst_left ? sub_scalar_in_place(dst, x) : scalar_sub_in_place(dst, x);
      return;
    case Opcode::Mul:
      mul_scalar_in_place(dst, x);
      return;
    case Opcode::Div:
      dst_left ? div_scalar_in_place(dst, x) : scalar_div_in_place(dst, x);
      return;
    case Opcode::Min:
      dst_left ? min_scalar_in_place(dst, x) : scalar_min_in_place(dst, x);
      return;
    case Opcode::Max:
      dst_left ? max_scalar_in_place(dst, x) : scalar_max_in_place(dst, x);
      return;
    default:
      return;
  }
}

// Must list the same operators as column_kernel and scalar_kernel. One listed here but absent
// there would pass its first operand through as the result.
bool uses_kernel(Opcode op) {
  return op == Opcode::Add || op == Opcode::Sub || op == Opcode::Mul || op == Opcode::Div || op == Opcode::Min ||
         op == Opcode::Max;
}

// Declared ahead because Run calls it for And/Or operands while it creates Run objects itself.
std::expected<std::vector<double>, std::string> run_program(std::span<const ExprInstr> program,
                                                            std::span<const Column> columns);

// The state of one run over n rows.
class Run {
 public:
  // `columns` is borrowed and has to outlive the run, and each column needs at least n rows. A Run
  // serves one program, since finish moves a buffer out of it.
  Run(std::span<const Column> columns, std::size_t n) : columns_(columns), n_(n) { stack_.reserve(16); }

  // Expects a program that check_program has accepted for these columns.
  std::expected<std::vector<double>, std::string> execute(std::span<const ExprInstr> program) {
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
      const ExprInstr& in = program[pc];
      switch (in.op) {
        case Opcode::Const:
          stack_.push_back(Operand::of_scalar(in.value));
          break;
        case Opcode::Load:
          // Pushes a pointer without copying. Borrowed data is input, so later steps write their
          // results to a buffer instead.
          stack_.push_back(Operand{Operand::Kind::Borrowed, 0.0, columns_[in.arg].data(), 0});
          break;
        case Opcode::Neg:
        case Opcode::Not:
        case Opcode::Abs:
        case Opcode::Sqrt:
        case Opcode::Log:
        case Opcode::Log10:
        case Opcode::Exp:
        case Opcode::Sin:
        case Opcode::Cos:
          unary(in.op);
          break;
        case Opcode::And:
        case Opcode::Or: {
          auto r = logical(in.op == Opcode::And, program.subspan(pc + 1, in.arg));
          if (!r) return std::unexpected(r.error());
          // Together with the loop's own increment this lands just past the operand. For an And at
          // 2 with `arg` 3, the operand is 3 to 5, pc becomes 5 and the next instruction is 6.
          pc += in.arg;
          break;
        }
        case Opcode::Select:
          select();
          break;
        default:
          // Just the binary operators remain here, as check_program has turned away jumps, DynLoad
          // and unknown codes.
          binary(in.op);
          break;
      }
    }
    return finish();
  }

 private:
  // Underflow gives a NaN scalar, as in the row-wise evaluator. Popping an owned operand hands its
  // buffer to the caller, who must reuse it for the result or release it.
  Operand pop() {
    if (stack_.empty()) return Operand::of_scalar(kVectorEvalNaN);
    Operand o = stack_.back();
    stack_.pop_back();
    return o;
  }

  // Returns the position of a buffer of n_ values. A recycled one still holds old results, so the
  // caller has to write every element.
  std::size_t acquire() {
    if (!free_.empty()) {
      const std::size_t b = free_.back();
      free_.pop_back();
      return b;
    }
    buffers_.emplace_back(n_);
    return buffers_.size() - 1;
  }
  // Does nothing for scalars and borrowed columns. Releasing one owned operand twice would list
  // its buffer twice, and two later results would overwrite each other.
  void release(const Operand& o) {
    if (o.is_owned()) free_.push_back(o.buffer);
  }
  std::span<double> buffer(std::size_t b) { return std::span<double>(buffers_[b].data(), n_); }
  // For columns only; a scalar operand would give a null pointer.
  const double* column_of(const Operand& o) { return o.is_owned() ? buffers_[o.buffer].data() : o.data; }
  Side side_of(const Operand& o) { return o.is_scalar() ? Side{nullptr, o.scalar} : Side{column_of(o), 0.0}; }
  void push_owned(std::size_t b) { stack_.push_back(Operand{Operand::Kind::Owned, 0.0, nullptr, b}); }

  void unary(Opcode op) {
    const Operand x = pop();
    if (x.is_scalar()) {
      stack_.push_back(Operand::of_scalar(scalar_unary(op, x.scalar)));
      return;
    }
    // An owned operand is overwritten in place, so dst and src are then the same array.
    const std::size_t b = x.is_owned() ? x.buffer : acquire();
    auto dst = buffer(b);
    const double* src = column_of(x);
    if (op == Opcode::Neg) {
      // The kernel works in place, so a borrowed column is copied first; an owned one is already
      // there. Multiplying by -1.0 also flips the sign of a zero, as negation does.
      if (src != dst.data()) std::copy_n(src, n_, dst.data());
      mul_scalar_in_place(dst, -1.0);
    } else {
      unary_columns(op, dst.data(), src, n_);
    }
    push_owned(b);
  }

  void binary(Opcode op) {
    const Operand r = pop();
    const Operand l = pop();
    // Constant folding, which also ensures that the kernels and loops below see at least one
    // column.
    if (l.is_scalar() && r.is_scalar()) {
      stack_.push_back(Operand::of_scalar(scalar_binary(op, l.scalar, r.scalar)));
      return;
    }
    if (uses_kernel(op)) {
      kernel_binary(op, l, r);
      return;
    }
    std::size_t b;
    if (l.is_owned()) {
      b = l.buffer;
      // Releasing before the loop reads r is fine: the values stay in the buffer, and nothing
      // acquires one until the loop is done.
      release(r);
    } else if (r.is_owned()) {
      b = r.buffer;
    } else {
      b = acquire();
    }
    binary_columns(op, buffer(b).data(), side_of(l), side_of(r), n_);
    push_owned(b);
  }

  // Picks the buffer to overwrite: the left operand's, else the right's, else a copy of a borrowed
  // column. dst_left records which side that buffer stands on, so Sub and Div keep their order.
  void kernel_binary(Opcode op, const Operand& l, const Operand& r) {
    if (l.is_owned()) {
      apply_into(op, l.buffer, r, /*dst_left=*/true);
      release(r);
      push_owned(l.buffer);
    } else if (r.is_owned()) {
      apply_into(op, r.buffer, l, /*dst_left=*/false);
      // The left operand is a scalar or borrowed here, so there is nothing to release.
      push_owned(r.buffer);
    } else if (!l.is_scalar()) {
      const std::size_t b = acquire();
      std::copy_n(l.data, n_, buffer(b).data());
      apply_into(op, b, r, /*dst_left=*/true);
      push_owned(b);
    } else {
      // The left side is a scalar, so the right one must be a borrowed column, as two scalars were
      // folded earlier. For 1 - x this copies x and then applies the reversed subtraction.
      const std::size_t b = acquire();
      std::copy_n(r.data, n_, buffer(b).data());
      apply_into(op, b, l, /*dst_left=*/false);
      push_owned(b);
    }
  }

  // buffer b = op(b, other) when dst_left, else op(other, b).
  void apply_into(Opcode op, std::size_t b, const Operand& other, bool dst_left) {
    if (other.is_scalar()) {
      scalar_kernel(op, dst_left, buffer(b), other.scalar);
    } else {
      column_kernel(op, dst_left, buffer(b), std::span<const double>(column_of(other), n_));
    }
  }

  void select() {
    const Operand e = pop();
    const Operand t = pop();
    const Operand c = pop();
    // Three scalars fold to one; a mix with at least one column takes the loop below, even if the
    // condition is constant.
    if (c.is_scalar() && t.is_scalar() && e.is_scalar()) {
      stack_.push_back(Operand::of_scalar(op_select(c.scalar, t.scalar, e.scalar)));
      return;
    }
    // The result goes into the first owned operand's buffer, else a new one.
    std::size_t b;
    if (c.is_owned()) {
      b = c.buffer;
      release(t);
      release(e);
    } else if (t.is_owned()) {
      b = t.buffer;
      release(e);
    } else if (e.is_owned()) {
      b = e.buffer;
    } else {
      b = acquire();
    }
    const Side cs = side_of(c), ts = side_of(t), es = side_of(e);
    double* dst = buffer(b).data();
    // The result buffer may also be one of the inputs. That works because row i of all three is
    // read before dst[i] is written.
    for (std::size_t i = 0; i < n_; ++i) dst[i] = op_select(cs.at(i), ts.at(i), es.at(i));
    push_owned(b);
  }

  // And/Or: the right operand runs only on the rows whose result it decides.
  std::expected<void, std::string> logical(bool is_and, std::span<const ExprInstr> right) {
    const Operand l = pop();
    const double decided = is_and ? 0.0 : 1.0;
    if (l.is_scalar()) {
      // A constant left side that settles the result makes it constant for all rows, and the right
      // operand is not run at all.
      if (truthy(l.scalar) != is_and) {
        stack_.push_back(Operand::of_scalar(decided));
        return {};
      }
      return run_right_on_all(right);
    }
    const double* lv = column_of(l);
    // Branch-free listing: data-dependent branches mispredict on real selections.
    std::vector<std::size_t> rows(n_);
    std::size_t m = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      // Writes each row number but moves on only for rows still undecided, so a decided row's
      // entry is overwritten by the next. For And with left values true, false, true, the list
      // ends as {0, 2} with m = 2. m never exceeds i, so the write stays in bounds.
      rows[m] = i;
      m += static_cast<std::size_t>(truthy(lv[i]) == is_and);
    }
    rows.resize(m);
    // The left values are no longer needed. The acquire below may return this same buffer, which
    // is then filled completely.
    release(l);
    if (rows.empty()) {
      // Each row was settled by the left side, so a scalar is enough and later instructions can
      // still fold it.
      stack_.push_back(Operand::of_scalar(decided));
      return {};
    }
    // With every row undecided, gathering would just copy the columns.
    if (rows.size() == n_) return run_right_on_all(right);
    auto values = eval_rows_subset(right, columns_, rows);
    if (!values) return std::unexpected(values.error());
    const std::size_t b = acquire();
    double* dst = buffer(b).data();
    // Fills in the settled result, then overwrites the undecided rows. For And with rows {0, 2},
    // row 1 keeps 0.0 while rows 0 and 2 take the right operand's truth values.
    std::fill_n(dst, n_, decided);
    for (std::size_t j = 0; j < rows.size(); ++j) dst[rows[j]] = truth(truthy((*values)[j]));
    push_owned(b);
    return {};
  }

  // Runs the operand as a separate program with its own stack, so it cannot pop operands of this
  // run. Its result has n_ values, because columns_[0] has n_ rows, and is adopted as a buffer
  // that can be recycled like the others.
  std::expected<void, std::string> run_right_on_all(std::span<const ExprInstr> right) {
    auto values = run_program(right, columns_);
    if (!values) return std::unexpected(values.error());
    for (double& v : *values) v = truth(truthy(v));
    buffers_.push_back(std::move(*values));
    push_owned(buffers_.size() - 1);
    return {};
  }

  std::vector<double> finish() {
    // An empty program, or one that left nothing on the stack, gives NaN in every row.
    if (stack_.empty()) return std::vector<double>(n_, kVectorEvalNaN);
    const Operand top = stack_.back();
    switch (top.kind) {
      case Operand::Kind::Scalar:
        return std::vector<double>(n_, top.scalar);
      case Operand::Kind::Borrowed:
        // The caller receives a vector of its own, so input data has to be copied here; an owned
        // buffer is moved out below instead.
        return std::vector<double>(top.data, top.data + n_);
      case Operand::Kind::Owned:
        break;
    }
    std::vector<double> out = std::move(buffers_[top.buffer]);
    out.resize(n_);
    return out;
  }

  std::span<const Column> columns_;
  std::size_t n_;
  std::vector<Operand> stack_;
  // Buffers stay in this list for the whole run, so the positions held by operands remain valid as
  // it grows.
  std::vector<std::vector<double>> buffers_;
  // Positions in buffers_ that no live operand holds.
  std::vector<std::size_t> free_;
};

std::expected<std::vector<double>, std::string> run_program(std::span<const ExprInstr> program,
                                                            std::span<const Column> columns) {
  // The first column sets the row count, so without columns or rows the result is empty. This
  // comes before the check: even an unsuitable program gives no error here.
  if (columns.empty() || columns[0].empty()) return std::vector<double>{};
  if (std::string problem = check_program(program, columns.size()); !problem.empty()) {
    return std::unexpected(std::move(problem));
  }
  const std::size_t n = columns[0].size();
  for (const Column& c : columns) {
    // Load passes on a bare pointer without a length, so a shorter column would be read past its
    // end. Longer columns are accepted, and their extra rows are ignored.
    if (c.size() < n) return std::unexpected(std::string("internal error: column shorter than the first"));
  }
  if (n <= kTileRows) {
    Run run(columns, n);
    return run.execute(program);
  }
  // Longer columns go tile by tile: every value is computed row by row from
  // the same row's inputs, so tiles change no value, and their buffers stay
  // small, cache-resident and recycled by the allocator instead of being
  // mapped and faulted in afresh for every call.
  std::vector<double> out;
  out.reserve(n);
  std::vector<Column> tile(columns.size());
  // 10000 rows make tiles of 4096, 4096 and 1808.
  for (std::size_t start = 0; start < n; start += kTileRows) {
    const std::size_t len = std::min(kTileRows, n - start);
    for (std::size_t c = 0; c < columns.size(); ++c) tile[c] = columns[c].subspan(start, len);
    // Each tile gets its own Run, because finish gives away a buffer and the last tile may be
    // shorter.
    Run run(tile, len);
    auto part = run.execute(program);
    // An error in one tile discards the results of the earlier ones.
    if (!part) return part;
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

}  // namespace

// Programs for which needs_row_evaluation holds come back as an error, so callers should send
// those to the row-wise evaluator. A Load of a missing column is an error here too, where that
// evaluator reads NaN.
std::expected<std::vector<double>, std::string> eval_expr_vectorized(std::span<const ExprInstr> program,
                                                                     std::span<const Column> columns) {
  return run_program(program, columns);
}

// Value j of the result belongs to row rows[j]. The rows must be ascending and distinct, as
// Run::logical lists them.
std::expected<std::vector<double>, std::string> eval_rows_subset(std::span<const ExprInstr> program,
                                                                 std::span<const Column> columns,
                                                                 std::span<const std::size_t> rows) {
  if (columns.empty()) return std::vector<double>{};
  // A list as long as the first column is taken to be all rows in order, so the columns are used
  // directly.
  if (rows.size() == columns[0].size()) return run_program(program, columns);
  for (const std::size_t r : rows) {
    if (r >= columns[0].size()) return std::unexpected(std::string("internal error: row outside the columns"));
  }
  // Only the columns the program loads are gathered; the others are never
  // read and stand in as prefixes of the originals.
  std::vector<bool> loaded(columns.size(), false);
  for (const ExprInstr& in : program) {
    // And/Or operands are part of the same instruction list, so their loads are found as well. An
    // index out of range is skipped here and left for check_program to report.
    if (in.op == Opcode::Load && in.arg < columns.size()) loaded[in.arg] = true;
  }
  const std::size_t m = rows.size();
  std::vector<std::vector<double>> gathered;
  gathered.reserve(columns.size());
  std::vector<Column> views;
  views.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!loaded[c] || columns[c].size() < columns[0].size()) {
      // The prefix costs no copy and keeps column numbers unchanged. It has m rows where the
      // column is long enough, which satisfies run_program's length check; column 0 needs this
      // even if unused, as it sets the row count there.
      views.push_back(columns[c].first(std::min(m, columns[c].size())));
      continue;
    }
    std::vector<double>& g = gathered.emplace_back(m);
    // Row rows[j] moves to position j: rows {0, 2} of {7, 8, 9} become {7, 9}.
    for (std::size_t j = 0; j < m; ++j) g[j] = columns[c][rows[j]];
    views.push_back(g);
  }
  // The views point into `gathered`, which therefore has to live until this call returns.
  return run_program(program, views);
}

}  // namespace qx::root::expr
