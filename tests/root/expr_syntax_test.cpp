// The expression language's syntax: what parses, and every syntax error with
// its message and position.
#include <gtest/gtest.h>

#include <string>

#include "root/expr/compiled_expr.hpp"

namespace qx::root::expr {
namespace {

// Gives the message of a failed compile, without the kind prefix that to_string() adds. Text that
// compiles yields "<compiled>", so a case that should have failed shows up as a plain string
// mismatch. The kind check is an EXPECT because gtest's ASSERT macros need a function returning
// void.
std::string error_text(const std::string& text) {
  auto r = CompiledExpr::compile(text);
  if (r) return "<compiled>";
  EXPECT_EQ(r.error().kind(), root::RootError::Kind::Expression) << text;
  return r.error().message();
}

TEST(ExprSyntax, ErrorsCarryMessageAndPosition) {
  // `expected` is compared with the whole message, so a change of wording, token name or position
  // breaks the row.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Lines and columns count from 1, and end of input sits one past the last character: three
  // spaces give col 4. A wrong token is reported where it stands, but an unclosed '(' or '[' that
  // runs into the end is reported at the opening bracket, so "(a" gives col 1 and "x[i" col 2. An
  // unclosed call differs: "sqrt(x" points at the end, col 7. A number takes a following 'e' as
  // its exponent, which is why "3eta" fails on '3e' while "3 eta" reads as two tokens.
  const Case cases[] = {
      {"", "line 1, col 1: expected expression, got end of input"},
      {"   ", "line 1, col 4: expected expression, got end of input"},
      {"a +", "line 1, col 4: expected expression, got end of input"},
      {"a\n+ )", "line 2, col 3: expected number, identifier, or '(', got RParen"},
      {"x = 1", "line 1, col 3: unexpected character: '='"},
      {"a & b", "line 1, col 3: unexpected character: '&'"},
      {"a | b", "line 1, col 3: unexpected character: '|'"},
      {"a\vb", "line 1, col 2: unexpected character: '\v'"},
      {"a < b < c", "line 1, col 7: unexpected token after expression: Lt"},
      {"1 2", "line 1, col 3: unexpected token after expression: Num(2.0)"},
      {"2(3)", "line 1, col 2: unexpected token after expression: LParen"},
      {"3 eta", "line 1, col 3: unexpected token after expression: Ident(\"eta\")"},
      {"3eta", "line 1, col 1: invalid number: '3e'"},
      {".", "line 1, col 1: invalid number: '.'"},
      {"1..2", "line 1, col 1: invalid number: '1..2'"},
      {"x + 1e+", "line 1, col 5: invalid number: '1e+'"},
      {"1e5e3", "line 1, col 1: invalid number: '1e5e3'"},
      {"foo(x)", "line 1, col 1: unknown function: 'foo'"},
      {"1 + util::foo(x)", "line 1, col 5: unknown function: 'util::foo'"},
      {"min(a b)", "line 1, col 7: expected RParen, got Ident(\"b\")"},
      {"sqrt(x", "line 1, col 7: expected RParen, got end of input"},
      {"(a b)", "line 1, col 4: expected ')', got Ident(\"b\")"},
      {"(a", "line 1, col 1: expected ')'"},
      {"c ? a", "line 1, col 6: expected Colon, got end of input"},
      {"c ? a , b", "line 1, col 7: expected Colon, got Comma"},
      {"(a+b)[i]", "line 1, col 6: dynamic indexing is only supported on branch names (e.g. jet_pt[njet-1])"},
      {"x[0][i]", "line 1, col 5: dynamic indexing is only supported on branch names (e.g. jet_pt[njet-1])"},
      {"x[i", "line 1, col 2: expected ']'"},
      {"x[i)", "line 1, col 4: expected ']', got RParen"},
      {"x + \xc3\xa9", "line 1, col 5: expression must be ASCII (non-ASCII input is not supported yet)"},
      // The ASCII check runs before anything else.
      {") \n \xc3\xa9", "line 2, col 2: expression must be ASCII (non-ASCII input is not supported yet)"},
      {"a +\n\n  * b", "line 3, col 3: expected number, identifier, or '(', got Star"},
      {"1 1e16 ", "line 1, col 3: unexpected token after expression: Num(1e16)"},
      {"1 0.00002", "line 1, col 3: unexpected token after expression: Num(2e-5)"},
      {"1 0.5", "line 1, col 3: unexpected token after expression: Num(0.5)"},
      // Constant indexes are only for branch names (a compile-time check).
      {"(a+b)[0]", "line 1, col 6: indexing is only supported on branch names (e.g. jet_pt[0])"},
      {"sqrt(x)[0]", "line 1, col 8: indexing is only supported on branch names (e.g. jet_pt[0])"},
      {"2[1]", "line 1, col 2: indexing is only supported on branch names (e.g. jet_pt[0])"},
  };
  // The input is streamed as well, since several rows share nearly the same message and the table
  // has no case names.
  for (const Case& c : cases) EXPECT_EQ(error_text(c.text), c.expected) << c.text;
}

TEST(ExprSyntax, DisplayHasTheExpressionPrefix) {
  auto r = CompiledExpr::compile("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "expression error: line 1, col 1: expected expression, got end of input");
}

// Only compilation is checked here, not evaluation: a call with no arguments, a function name
// without a call, a fractional index and a literal beyond the range of a double all get through.
// "(x)[i]" passes because brackets around a bare name still leave a branch name, unlike "(a+b)[i]"
// in the error table.
TEST(ExprSyntax, AcceptedForms) {
  const char* ok[] = {
      "x == 1",
      "(a < b) < c",
      "1.e5",
      ".5",
      "Sqrt(x)",
      "TMath::Sqrt(x)",
      "sqrt (x)",
      "sqrt",
      "(x)[i]",
      "jet_pt[0.5]",
      "a.b.c + ns::x",
      "min()",
      "max(a, b, c)",
      "!!x",
      "- -x",
      "a ? b : c ? d : e",
      "a || b ? c : d || e",
      "1E-3",
      "2e+3",
      "x\t\r\n\f+1",
      "jet[1e400]",
  };
  for (const char* text : ok) EXPECT_TRUE(CompiledExpr::compile(text).has_value()) << text;
}

// The first two inputs nest one construct 100000 deep, brackets and then unary minus, which would
// exhaust the stack of a recursive parser without a limit. The last line keeps the limit from
// being too tight: 100 brackets must still compile.
TEST(ExprSyntax, DeepNestingIsRefusedNotOverflowed) {
  const std::string parens = std::string(100000, '(') + "x" + std::string(100000, ')');
  EXPECT_NE(error_text(parens).find("expression nested too deeply"), std::string::npos);
  EXPECT_NE(error_text(std::string(100000, '-') + "x").find("expression nested too deeply"), std::string::npos);
  std::string nested_sums = "x";
  // Each turn wraps the former text in one more bracket and adds two operators: "x" becomes
  // "(x+x)*x", then "((x+x)*x+x)*x". This checks the limit when brackets alternate with sums and
  // products, not only in a pure run of '('.
  for (int i = 0; i < 600; ++i) nested_sums = "(" + nested_sums + "+x)*x";
  EXPECT_NE(error_text(nested_sums).find("expression nested too deeply"), std::string::npos);
  EXPECT_TRUE(CompiledExpr::compile(std::string(100, '(') + "x" + std::string(100, ')')).has_value());
}

// A long run of operators of one level is flat, not nested: it compiles, to
// the very program of the same run written with every step in brackets.
TEST(ExprSyntax, LongFlatRunsAreNotNesting) {
  for (const char* op : {"+", "-", "*", "/", "&&", "||"}) {
    std::string flat = "x0";
    // i % 7 reuses the names x0 to x6, so the text has 100000 operators but only seven distinct
    // names. Counting each operator as a level of depth would hit the nesting limit tested above.
    for (int i = 1; i <= 100000; ++i) flat += std::string(op) + "x" + std::to_string(i % 7);
    EXPECT_TRUE(CompiledExpr::compile(flat).has_value()) << op;
  }
  // A failed compile is recorded here and gives an empty list, so two failing texts compare equal
  // below but the test still fails.
  const auto program = [](const std::string& text) {
    auto c = CompiledExpr::compile(text);
    EXPECT_TRUE(c.has_value()) << text;
    return c ? c->instructions() : std::vector<ExprInstr>{};
  };
  // The bracketed column spells out the grouping: operators of one level group from the left, '&&'
  // binds tighter than '||', and sums bind tighter than '<', which binds tighter than '?:'. Equal
  // programs also mean that brackets leave no instruction behind.
  const struct {
    const char* flat;
    const char* bracketed;
  } same[] = {
      {"a - b + c * d / e - f", "((a - b) + ((c * d) / e)) - f"},
      {"a && b && c || d || e && f && g", "(((a && b) && c) || d) || ((e && f) && g)"},
      {"a[n-1] && b || c && d && e", "(a[n-1] && b) || ((c && d) && e)"},
      {"a < b + c + d ? e * f * g : h - i - j", "(a < ((b + c) + d)) ? ((e * f) * g) : ((h - i) - j)"},
  };
  for (const auto& c : same) EXPECT_EQ(program(c.flat), program(c.bracketed)) << c.flat;
}

}  // namespace
}  // namespace qx::root::expr
