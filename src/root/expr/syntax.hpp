// The expression language's tokens and parse tree: the values the lexer and
// the parser produce and the compiler consumes. Plain values, freely copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::root::expr {

// Token kinds, in their fixed order.
enum class TokenKind : std::uint8_t {
  Num,
  Ident,
  Plus,
  Minus,
  Star,
  Slash,
  LParen,
  RParen,
  Comma,
  Question,
  Colon,
  LBracket,
  RBracket,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Or,
  Not,
};

// One token. `number` is the payload of Num, `text` that of Ident.
struct ExprToken {
  TokenKind kind = TokenKind::Num;
  double number = 0.0;
  std::string text;

  static ExprToken of(TokenKind kind) { return ExprToken{kind, 0.0, {}}; }
  friend bool operator==(const ExprToken& a, const ExprToken& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == TokenKind::Num) return a.number == b.number;
    if (a.kind == TokenKind::Ident) return a.text == b.text;
    return true;
  }
};

// The token's text form inside messages: `RParen`, `Num(2.0)`, `Ident("b")`.
std::string token_text(const ExprToken& token);

// A token with its byte offsets in the expression text (end exclusive).
struct SpannedToken {
  ExprToken token;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Binary operators in their fixed order; the opcode of Add..Ge is 4 + position.
enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Eq, Ne, Lt, Le, Gt, Ge, And, Or };

// Builtin functions, codes 0..10; the opcode is 14 + code.
enum class BuiltinFn : std::uint8_t { Abs, Sqrt, Log, Log10, Exp, Sin, Cos, Pow, Atan2, Min, Max };

// The parse tree. Each node owns its children; which fields are meaningful
// depends on `kind`:
//   Number    `number`
//   Var       `index` into the name table (after compilation: into
//             `required_branches`)
//   Neg, Not  children[0]
//   Binary    `op`, children[0] (left), children[1] (right)
//   Chain     a run of one precedence level's operators, left to right:
//             children[0] ops[0] children[1] ops[1] ... children[n-1],
//             evaluated as the nested Binary nodes ((c0 op0 c1) op1 c2) ...
//             would be; at least three children. A long flat sum is one
//             node, so the height of the tree counts nesting, not terms.
//   Ternary   children[0] (condition), children[1] (then), children[2] (else)
//   Call      `fn`, children = the arguments
//   Index     children[0] (the indexed node), `index` (element), `bracket`
//   DynIndex  `name` (the branch), children[0] (the index), `bracket`
struct ExprNode {
  enum class Kind : std::uint8_t { Number, Var, Neg, Not, Binary, Chain, Ternary, Call, Index, DynIndex };

  Kind kind = Kind::Number;
  BinaryOp op = BinaryOp::Add;
  BuiltinFn fn = BuiltinFn::Abs;
  double number = 0.0;
  std::uint64_t index = 0;
  std::size_t bracket = 0;  // byte offset of the opening "[" of an index
  std::string name;
  std::vector<ExprNode> children;
  std::vector<BinaryOp> ops;  // Chain: the operators between the children
  // Height of the subtree (a leaf is 1); bounds the recursion of every walk.
  std::uint32_t height = 1;
};

}  // namespace qx::root::expr
