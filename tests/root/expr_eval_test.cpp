// The two expression evaluators: hand-computed values of every instruction's
// edge cases, and the column-wise evaluator (both kernel builds, whole and
// chunked) against the row-wise one, bit for bit, on a table of expressions
// and on random expressions over columns full of special values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "root/expr/compiled_expr.hpp"
#include "root/expr/kernels.hpp"
#include "root/expr/row_eval.hpp"
#include "root/expr/vector_eval.hpp"

namespace qx::root::expr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

CompiledExpr compiled_expr(const std::string& text) {
  auto r = CompiledExpr::compile(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : CompiledExpr();
}

// Same bits, or both NaN (the sign and payload of a NaN are not part of the
// contract: negation may flip or keep the sign bit).
bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string show(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += std::to_string(x) + (std::signbit(x) ? "(-) " : " ");
  return s;
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same_value(got[i], want[i])) << what << " row " << i << ": got " << show(got) << " want " << show(want);
  }
}

class KernelBuildGuard {
 public:
  explicit KernelBuildGuard(KernelBuild b) { set_kernel_build(b); }
  ~KernelBuildGuard() { set_kernel_build(KernelBuild::Auto); }
};

// Evaluates with every path the library has and checks they agree; returns
// the row-wise values.
std::vector<double> eval_all_paths(const CompiledExpr& e, const std::vector<std::vector<double>>& data,
                                   const std::string& what) {
  std::vector<Column> cols(data.begin(), data.end());
  const std::vector<double> rows = eval_expr_rows(e.instructions(), cols, {});
  {
    KernelBuildGuard g(KernelBuild::Portable);
    expect_same(e.eval_columns(cols), rows, what + " [portable]");
    expect_same(e.eval_columns_chunked(cols, 3), rows, what + " [portable, chunks of 3]");
  }
  {
    KernelBuildGuard g(KernelBuild::Avx);
    expect_same(e.eval_columns(cols), rows, what + " [avx]");
    expect_same(e.eval_columns_chunked(cols, 5), rows, what + " [avx, chunks of 5]");
  }
  if (!e.is_row_wise()) {
    auto v = eval_expr_vectorized(e.instructions(), cols);
    EXPECT_TRUE(v.has_value()) << what;
  }
  std::vector<double> row_values(cols.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < cols.size(); ++c) row_values[c] = cols[c][r];
    EXPECT_TRUE(same_value(interpret_expr_row(e.instructions(), row_values), rows[r])) << what << " row " << r;
  }
  return rows;
}

// Columns x, y, a in that order: the expression may use any subset, so each
// case names the branches it expects.
struct HandCase {
  const char* text;
  std::vector<std::vector<double>> columns;  // in required_branches order
  std::vector<double> expected;
};

TEST(ExprEval, HandComputedValues) {
  const HandCase cases[] = {
      {"!x", {{0.0, kNaN, -0.0, 3.0}}, {1, 0, 1, 0}},
      {"x ? 1 : 2", {{0.0, kNaN, -0.0, 3.0}}, {2, 1, 2, 1}},
      {"a == 1", {{kNaN, 1.0}}, {0, 1}},
      {"a != 1", {{kNaN, 1.0}}, {0, 0}},
      {"0.1 + 0.2 == 0.3 + x", {{0.0}}, {1}},
      {"1e20 == 1e20 + 1e5 + x", {{0.0}}, {0}},
      {"x == 1e-17", {{0.0}}, {1}},
      {"x == x", {{kInf, kNaN, -kInf, 2.0}}, {0, 0, 0, 1}},
      {"x != x", {{kInf, kNaN, -kInf, 2.0}}, {0, 0, 0, 0}},
      {"x - x", {{kInf, 1.0}}, {kNaN, 0.0}},
      {"min(a, 2)", {{kNaN, 1.0, 5.0}}, {2, 1, 2}},
      {"min(2, a)", {{kNaN, 1.0, 5.0}}, {2, 1, 2}},
      {"max(a, 2)", {{kNaN, 1.0, 5.0}}, {2, 2, 5}},
      {"max(2, a)", {{kNaN, 1.0, 5.0}}, {2, 2, 5}},
      {"min(x, y)", {{kNaN, 1.0, 4.0}, {3.0, kNaN, 2.0}}, {3, 1, 2}},
      {"sqrt(x - 1)", {{0.0, 5.0}}, {kNaN, 2.0}},
      {"log(x) + 0 * log(-1)", {{1.0}}, {kNaN}},
      {"log(x)", {{0.0, 1.0}}, {-kInf, 0.0}},
      // A division by zero gives 0, as ROOT's tree formulas give it; enough
      // rows for the four-wide kernels, a column and a constant divisor.
      {"1 / x", {{0.0, -0.0, 4.0}}, {0.0, 0.0, 0.25}},
      {"x / x", {{0.0}}, {0.0}},
      {"x / y", {{1, 0, -2, kNaN, 3, 4, 5, 6, 0}, {0, 0, -0.0, 0, 2, kNaN, 1, 0, 0}}, {0, 0, 0, 0, 1.5, kNaN, 5, 0, 0}},
      {"x / 0 + 2 / x", {{0, 4, 0, 0, 1, -0.0}}, {0, 0.5, 0, 0, 2, 0}},
      {"x && y", {{0.0, 0.0, 1.0, 1.0, kNaN}, {kNaN, 1.0, kNaN, 0.0, 1.0}}, {0, 0, 1, 0, 1}},
      {"x || y", {{0.0, 0.0, 1.0, kNaN}, {0.0, kNaN, 0.0, 0.0}}, {0, 1, 1, 1}},
      {"c ? a : b", {{kNaN, 0.0, -0.0}, {1.0, 1.0, 1.0}, {2.0, 2.0, 2.0}}, {1, 2, 2}},
      {"-x * 2", {{3.0, -0.0}}, {-6.0, 0.0}},
      {"abs(x)", {{-0.0, -2.5}}, {0.0, 2.5}},
      {"pow(x, 0.5) + atan2(x, -1) * 0", {{4.0}}, {2.0}},
      {"atan2(x, y)", {{1.0, 0.0}, {0.0, -1.0}}, {std::atan2(1.0, 0.0), std::atan2(0.0, -1.0)}},
      {"2*3 + 0*x", {{1.0, 2.0, 3.0}}, {6, 6, 6}},
      {"exp(x) + sin(x) + cos(x) + log10(x)", {{1.0}}, {std::exp(1.0) + std::sin(1.0) + std::cos(1.0)}},
      {"x < y", {{1.0, kNaN, 2.0}, {2.0, 1.0, 2.0}}, {1, 0, 0}},
      {"x <= y", {{1.0, kNaN, 2.0}, {2.0, 1.0, 2.0}}, {1, 0, 1}},
      {"x >= y", {{1.0, kNaN, 2.0}, {2.0, 1.0, 2.0}}, {0, 0, 1}},
      {"x > y", {{1.0, kNaN, 2.0}, {2.0, 1.0, 2.0}}, {0, 0, 0}},
  };
  for (const HandCase& c : cases) {
    const CompiledExpr e = compiled_expr(c.text);
    ASSERT_EQ(e.required_branches().size(), c.columns.size()) << c.text;
    const std::vector<double> rows = eval_all_paths(e, c.columns, c.text);
    ASSERT_EQ(rows.size(), c.expected.size()) << c.text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan(rows[i])) << c.text << " row " << i;
      } else {
        EXPECT_EQ(rows[i], c.expected[i]) << c.text << " row " << i;
        EXPECT_EQ(std::signbit(rows[i]), std::signbit(c.expected[i])) << c.text << " row " << i;
      }
    }
  }
}

TEST(ExprEval, ConstantProgramGivesOneValueWithoutColumns) {
  EXPECT_EQ(compiled_expr("1").eval_columns({}), (std::vector<double>{1.0}));
  EXPECT_EQ(compiled_expr("2*0.5").eval_columns({}), (std::vector<double>{1.0}));
  EXPECT_EQ(compiled_expr("2*0.5").eval_columns_with_jagged({}, {}), (std::vector<double>{1.0}));
  const std::vector<double> x(7, 1.0);
  const Column cols[] = {x};
  EXPECT_EQ(compiled_expr("2*3").eval_columns(cols), std::vector<double>(7, 6.0));
}

TEST(ExprEval, InputColumnsAreNotWritten) {
  std::vector<double> x = {1.0, -2.0, 3.0, kNaN, 0.0};
  const std::vector<double> before = x;
  const Column cols[] = {x};
  for (const char* text : {"x*x", "-x", "abs(x) + x", "x > 0 && x", "x ? x : -x", "min(x, x)"}) {
    compiled_expr(text).eval_columns(cols);
    expect_same(x, before, text);
  }
}

TEST(ExprEval, RightOperandRunsOnlyWhereItDecides) {
  // The right operand's program is a division whose row values show which rows
  // it ran on: it must not matter, the result is 1/0 per row.
  const std::vector<double> x = {-1.0, 2.0, -3.0, 4.0};
  const std::vector<double> y = {0.0, 5.0, 0.0, 0.0};
  const Column cols[] = {x, y};
  EXPECT_EQ(compiled_expr("x > 0 && y").eval_columns(cols), (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(compiled_expr("x > 0 || y").eval_columns(cols), (std::vector<double>{0, 1, 0, 1}));
  const std::vector<double> neg = {-1.0, -2.0};
  const std::vector<double> any = {1.0, 1.0};
  const Column none_true[] = {neg, any};
  EXPECT_EQ(compiled_expr("x > 0 && y").eval_columns(none_true), (std::vector<double>{0, 0}));
  // The subset evaluation itself: rows 1 and 3 of y / x.
  const std::vector<std::size_t> rows = {1, 3};
  const Column y_then_x[] = {y, x};
  auto sub = eval_rows_subset(compiled_expr("y / x").instructions(), y_then_x, rows);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(*sub, (std::vector<double>{2.5, 0.0}));
}

TEST(ExprEval, ComputedIndexReadsJaggedEntries) {
  // Entry 0 holds {10, 20, 30}; entry 1 is empty; entry 2 holds {7}.
  const std::vector<double> values = {10, 20, 30, 7};
  const std::vector<std::uint64_t> offsets = {0, 3, 3, 4};
  const JaggedView jagged[] = {JaggedView{values, offsets}};
  const CompiledExpr e = compiled_expr("v[k]");
  ASSERT_EQ(e.required_branches(), (std::vector<std::string>{"k"}));
  struct Case {
    double k;
    double entry0;
  };
  const Case cases[] = {{2, 30}, {3, 0}, {10, 0}, {-1, 0}, {1.9, 20}, {kNaN, 0}, {-0.0, 10}, {kInf, 0}, {1e300, 0}};
  for (const Case& c : cases) {
    const std::vector<double> k = {c.k, c.k, 0.0};
    const Column cols[] = {k};
    const std::vector<double> got = e.eval_columns_with_jagged(cols, jagged);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], c.entry0) << "k=" << c.k;
    EXPECT_EQ(got[1], 0.0) << "empty entry, k=" << c.k;
  }
  const std::vector<double> k = {0, 0, 0};
  const Column cols[] = {k};
  EXPECT_EQ(e.eval_columns_with_jagged(cols, jagged), (std::vector<double>{10, 0, 7}));
  // Without jagged columns a computed index reads NaN.
  for (double v : e.eval_columns(cols)) EXPECT_TRUE(std::isnan(v));
  // The untaken branch of a conditional is never read.
  const CompiledExpr guarded = compiled_expr("n > 0 ? v[n-1] : -1");
  const std::vector<double> n = {3, 0, 1};
  const Column ncols[] = {n};
  EXPECT_EQ(guarded.eval_columns_with_jagged(ncols, jagged), (std::vector<double>{30, -1, 7}));
  // Rows the jagged column does not have read NaN instead of past its end.
  const std::vector<double> long_k = {0, 0, 0, 0, 0};
  const Column long_cols[] = {long_k};
  const std::vector<double> got = e.eval_columns_with_jagged(long_cols, jagged);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(std::isnan(got[3]));
  // Only jagged columns: the row count is the first one's entry count.
  EXPECT_EQ(compiled_expr("v[1-1]").eval_columns_with_jagged({}, jagged), (std::vector<double>{10, 0, 7}));
}

TEST(ExprEval, ChunkedEqualsWhole) {
  std::vector<double> x(10);
  for (int i = 0; i < 10; ++i) x[i] = i * 1.5 - 4;
  const Column cols[] = {x};
  const CompiledExpr e = compiled_expr("x > 0 ? sqrt(x) : x * x");
  EXPECT_EQ(e.eval_columns_chunked(cols, 4), e.eval_columns(cols));
  EXPECT_EQ(e.eval_columns_chunked(cols, 0), e.eval_columns(cols));
  EXPECT_EQ(e.eval_columns_chunked(cols, 1), e.eval_columns(cols));
}

TEST(ExprEval, MalformedProgramsNeverReadOutside) {
  const std::vector<double> x = {1.0, 2.0};
  const Column cols[] = {x};
  // Popping more than was pushed reads NaN; a Load beyond the columns is refused
  // by the column-wise evaluator and reads NaN row-wise.
  const std::vector<ExprInstr> pops = {ExprInstr::plain(Opcode::Add)};
  auto v = eval_expr_vectorized(pops, cols);
  ASSERT_TRUE(v.has_value());
  for (double d : *v) EXPECT_TRUE(std::isnan(d));
  const std::vector<ExprInstr> bad_load = {ExprInstr::with_arg(Opcode::Load, 5)};
  EXPECT_FALSE(eval_expr_vectorized(bad_load, cols).has_value());
  for (double d : eval_expr_rows(bad_load, cols, {})) EXPECT_TRUE(std::isnan(d));
  const std::vector<ExprInstr> jump = {ExprInstr::with_arg(Opcode::Jump, 1)};
  auto refused = eval_expr_vectorized(jump, cols);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().ends_with("control flow / DynLoad handled by row-wise path"));
  const std::vector<ExprInstr> long_and = {ExprInstr::constant(1), ExprInstr::with_arg(Opcode::And, 99)};
  EXPECT_FALSE(eval_expr_vectorized(long_and, cols).has_value());
  EXPECT_EQ(eval_expr_rows(long_and, cols, {}).size(), 2u);
  EXPECT_TRUE(eval_expr_vectorized({}, cols).has_value());
  // Columns of different lengths are cut to the shortest.
  const std::vector<double> shorter = {5.0};
  const Column mixed[] = {x, shorter};
  EXPECT_EQ(compiled_expr("a + b").eval_columns(mixed), (std::vector<double>{6.0}));
}

// Random expressions over columns holding special values, in every operand
// shape (constant, column, computed), through every path.
class RandomExpr {
 public:
  explicit RandomExpr(std::uint32_t seed) : rng_(seed) {}

  std::string make(int depth) {
    const int pick = depth <= 0 ? static_cast<int>(rng_() % 2) : static_cast<int>(rng_() % 12);
    switch (pick) {
      case 0:
        return leaf_number();
      case 1:
        return kNames[rng_() % 4];
      case 2:
        return std::string(kUnary[rng_() % 2]) + "(" + make(depth - 1) + ")";
      case 3:
        return std::string(kFunctions[rng_() % 7]) + "(" + make(depth - 1) + ")";
      case 4:
        return std::string(kBinaryFns[rng_() % 4]) + "(" + make(depth - 1) + ", " + make(depth - 1) + ")";
      case 5:
        return "(" + make(depth - 1) + " ? " + make(depth - 1) + " : " + make(depth - 1) + ")";
      case 6:
        return "(" + make(depth - 1) + " && " + make(depth - 1) + ")";
      case 7:
        return "(" + make(depth - 1) + " || " + make(depth - 1) + ")";
      default:
        return "(" + make(depth - 1) + " " + kBinaryOps[rng_() % 10] + " " + make(depth - 1) + ")";
    }
  }

 private:
  std::string leaf_number() {
    static const char* kNumbers[] = {"0", "1", "2.5", "0.5", "1e300", "1e-310", "3", "0.1"};
    return kNumbers[rng_() % 8];
  }
  static constexpr const char* kNames[] = {"a", "b", "c", "d"};
  static constexpr const char* kUnary[] = {"-", "!"};
  static constexpr const char* kFunctions[] = {"abs", "sqrt", "log", "log10", "exp", "sin", "cos"};
  static constexpr const char* kBinaryFns[] = {"pow", "atan2", "min", "max"};
  static constexpr const char* kBinaryOps[] = {"+", "-", "*", "/", "==", "!=", "<", "<=", ">", ">="};
  std::mt19937 rng_;
};

TEST(ExprEval, RandomExpressionsAgreeBitForBit) {
  const double specials[] = {0.0,   -0.0,  1.0,     -1.0,     2.5, -3.75, kNaN, kInf,
                             -kInf, 1e300, -1e-310, 4.9e-324, 0.1, 1e-17, 7.0,  1e16};
  std::mt19937 rng(12345);
  std::vector<std::vector<double>> data(4, std::vector<double>(37));
  for (auto& col : data) {
    for (double& v : col) v = specials[rng() % std::size(specials)];
  }
  RandomExpr gen(777);
  for (int i = 0; i < 400; ++i) {
    const std::string text = gen.make(4);
    const CompiledExpr e = compiled_expr(text);
    std::vector<std::vector<double>> cols;
    for (const std::string& name : e.required_branches()) cols.push_back(data[name[0] - 'a']);
    if (cols.empty()) cols.push_back(data[0]);  // a constant program over n rows
    std::vector<Column> views(cols.begin(), cols.end());
    if (e.required_branches().empty()) {
      auto v = eval_expr_vectorized(e.instructions(), views);
      ASSERT_TRUE(v.has_value()) << text;
      const double once = interpret_expr_row(e.instructions(), {});
      for (double d : *v) EXPECT_TRUE(same_value(d, once)) << text;
      continue;
    }
    eval_all_paths(e, cols, text);
  }
}

TEST(ExprEval, LongColumnsAgreeAcrossTiles) {
  // Longer than one tile of the column-wise run and not a multiple of it.
  const std::size_t n = 9001;
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<std::vector<double>> data(4, std::vector<double>(n));
  for (auto& col : data) {
    for (double& v : col) v = u(rng);
  }
  data[3][5000] = kNaN;
  RandomExpr gen(31337);
  for (int i = 0; i < 40; ++i) {
    const std::string text = gen.make(3) + " + a * 0";
    const CompiledExpr e = compiled_expr(text);
    std::vector<std::vector<double>> cols;
    for (const std::string& name : e.required_branches()) cols.push_back(data[name[0] - 'a']);
    eval_all_paths(e, cols, text);
  }
}

}  // namespace
}  // namespace qx::root::expr
