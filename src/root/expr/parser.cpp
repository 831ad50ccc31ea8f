// Parsing of the token list into an ExprNode tree with a name table. Every
// error carries the byte offset it refers to.
#include "root/expr/parser.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "root/expr/lexer.hpp"

namespace qx::root::expr {

namespace {

// Builds the expression tree by recursive descent: each precedence level calls the next tighter
// one, and parse_primary returns to parse_expr for parentheses and arguments. parse_expression
// drives it, from ASCII check and lexing through one parse_expr to a test for left-over tokens,
// then hands out tree and names together. The methods share the read position, the name table and
// the recursion counter. Every composite node passes through make, which sets its height and
// enforces the limit. The first error travels unchanged through all callers, so no level tries to
// recover.
std::optional<BuiltinFn> builtin_by_name(std::string_view ident) {
  // Only the part after the last "::" counts, and case does not, so "TMath::Sqrt", "std::sqrt" and
  // "SQRT" all reach the entry "sqrt".
  const std::size_t sep = ident.rfind("::");
  std::string last(sep == std::string_view::npos ? ident : ident.substr(sep + 2));
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Entry {
    const char* name;
    BuiltinFn fn;
  };
  static constexpr Entry kTable[] = {
      {"abs", BuiltinFn::Abs},     {"fabs", BuiltinFn::Abs},  {"sqrt", BuiltinFn::Sqrt},   {"log", BuiltinFn::Log},
      {"log10", BuiltinFn::Log10}, {"exp", BuiltinFn::Exp},   {"sin", BuiltinFn::Sin},     {"cos", BuiltinFn::Cos},
      {"pow", BuiltinFn::Pow},     {"power", BuiltinFn::Pow}, {"atan2", BuiltinFn::Atan2}, {"min", BuiltinFn::Min},
      {"max", BuiltinFn::Max},
  };
  for (const auto& e : kTable) {
    if (last == e.name) return e.fn;
  }
  return std::nullopt;
}

// Gives 1 for no children, otherwise one more than the tallest child. Only direct children are
// read, so their heights must already be set, which building the tree bottom up ensures.
std::uint32_t height_of(const std::vector<ExprNode>& children) {
  std::uint32_t h = 0;
  for (const auto& c : children) h = std::max(h, c.height);
  return h + 1;
}

// The parser state: tokens, read position, name table and the text (for the
// end-of-input offset).
class ExprParser {
 public:
  ExprParser(std::vector<SpannedToken> tokens, std::string_view text) : tokens_(std::move(tokens)), text_(text) {}

  SyntaxResult<ExprNode> parse_expr();
  bool at_end() const { return pos_ >= tokens_.size(); }
  // Needs at_end() to be false.
  const SpannedToken& peek() const { return tokens_[pos_]; }
  // Empties the table, so it must come after the parse: parse_postfix still looks names up in it.
  std::vector<std::string> take_names() { return std::move(names_); }

 private:
  SyntaxResult<ExprNode> parse_and();
  SyntaxResult<ExprNode> parse_comparison();
  SyntaxResult<ExprNode> parse_additive();
  SyntaxResult<ExprNode> parse_multiplicative();
  SyntaxResult<ExprNode> parse_unary();
  SyntaxResult<ExprNode> parse_primary();
  SyntaxResult<ExprNode> parse_postfix(ExprNode node);
  // One precedence level: operands from `operand` joined by the operators
  // `op_of` knows; two operands make a Binary node, more a Chain.
  SyntaxResult<ExprNode> parse_chain(SyntaxResult<ExprNode> (ExprParser::*operand)(),
                                     std::optional<BinaryOp> (*op_of)(TokenKind));
  SyntaxResult<void> expect_token(TokenKind wanted);

  bool next_is(TokenKind kind) const { return !at_end() && tokens_[pos_].token.kind == kind; }
  std::size_t end_offset() const { return text_.size(); }
  std::size_t here() const { return at_end() ? end_offset() : tokens_[pos_].start; }

  // Makes a node from its children, refusing trees that grow too tall.
  SyntaxResult<ExprNode> make(ExprNode node, std::size_t offset) {
    // Var and Number nodes skip this step and keep the default height of ExprNode.
    node.height = height_of(node.children);
    if (node.height > kMaxExprDepth) return too_deep(offset);
    return node;
  }
  std::unexpected<SyntaxError> too_deep(std::size_t offset) const {
    return syntax_error(offset,
                        "expression nested too deeply (more than " + std::to_string(kMaxExprDepth) + " levels)");
  }

  // Counts the recursion of parse_expr and of prefix operators.
  struct DepthGuard {
    explicit DepthGuard(std::uint32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    std::uint32_t& depth;
  };

  // Returns the position of the name, appending it on first use: in "pt > 20 && pt < 50" both uses
  // of pt get index 0. Entries are not removed or reordered during the parse, so indexes already
  // stored in nodes stay valid.
  std::uint64_t intern(const std::string& name) {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it != names_.end()) return static_cast<std::uint64_t>(it - names_.begin());
    names_.push_back(name);
    return names_.size() - 1;
  }

  std::vector<SpannedToken> tokens_;
  std::size_t pos_ = 0;
  std::vector<std::string> names_;
  // A view, so the caller's text must outlive the parser; only its size is used, as the offset of
  // errors at the end of input.
  std::string_view text_;
  std::uint32_t depth_ = 0;
};

// Does not compute the height, so the result must go through make. children[0] is the left
// operand, children[1] the right.
ExprNode binary(BinaryOp op, ExprNode left, ExprNode right) {
  ExprNode node;
  node.kind = ExprNode::Kind::Binary;
  node.op = op;
  node.children.push_back(std::move(left));
  node.children.push_back(std::move(right));
  return node;
}

// Both branches are parsed by parse_expr itself, so the conditional groups to the right: "a ? b :
// c ? d : e" becomes a ? b : (c ? d : e).
SyntaxResult<ExprNode> ExprParser::parse_expr() {
  DepthGuard guard(depth_);
  // Parentheses leave no node behind, so the tree height alone would not notice them; this count
  // bounds the call stack. The outermost call counts as 1, so 511 pairs of parentheses around x
  // pass and 512 fail.
  if (depth_ > kMaxExprDepth) return too_deep(here());
  auto chained = parse_chain(&ExprParser::parse_and, [](TokenKind k) -> std::optional<BinaryOp> {
    if (k == TokenKind::Or) return BinaryOp::Or;
    return std::nullopt;
  });
  if (!chained) return chained;
  ExprNode node = std::move(*chained);
  if (next_is(TokenKind::Question)) {
    const std::size_t at = tokens_[pos_].start;
    ++pos_;
    auto then_branch = parse_expr();
    if (!then_branch) return then_branch;
    if (auto colon = expect_token(TokenKind::Colon); !colon) return std::unexpected(colon.error());
    auto else_branch = parse_expr();
    if (!else_branch) return else_branch;
    ExprNode cond;
    cond.kind = ExprNode::Kind::Ternary;
    cond.children.push_back(std::move(node));
    cond.children.push_back(std::move(*then_branch));
    cond.children.push_back(std::move(*else_branch));
    return make(std::move(cond), at);
  }
  return node;
}

SyntaxResult<ExprNode> ExprParser::parse_and() {
  return parse_chain(&ExprParser::parse_comparison, [](TokenKind k) -> std::optional<BinaryOp> {
    if (k == TokenKind::And) return BinaryOp::And;
    return std::nullopt;
  });
}

// Takes at most one comparison. In "a < b < c" the second operator stays unread, no looser level
// accepts it, and parse_expression reports it as left over; "(a < b) < c" parses.
SyntaxResult<ExprNode> ExprParser::parse_comparison() {
  auto left = parse_additive();
  if (!left || at_end()) return left;
  BinaryOp op;
  switch (tokens_[pos_].token.kind) {
    case TokenKind::Eq:
      op = BinaryOp::Eq;
      break;
    case TokenKind::Ne:
      op = BinaryOp::Ne;
      break;
    case TokenKind::Lt:
      op = BinaryOp::Lt;
      break;
    case TokenKind::Le:
      op = BinaryOp::Le;
      break;
    case TokenKind::Gt:
      op = BinaryOp::Gt;
      break;
    case TokenKind::Ge:
      op = BinaryOp::Ge;
      break;
    default:
      return left;
  }
  const std::size_t at = tokens_[pos_].start;
  ++pos_;
  auto right = parse_additive();
  if (!right) return right;
  return make(binary(op, std::move(*left), std::move(*right)), at);
}

SyntaxResult<ExprNode> ExprParser::parse_additive() {
  return parse_chain(&ExprParser::parse_multiplicative, [](TokenKind k) -> std::optional<BinaryOp> {
    if (k == TokenKind::Plus) return BinaryOp::Add;
    if (k == TokenKind::Minus) return BinaryOp::Sub;
    return std::nullopt;
  });
}

SyntaxResult<ExprNode> ExprParser::parse_multiplicative() {
  return parse_chain(&ExprParser::parse_unary, [](TokenKind k) -> std::optional<BinaryOp> {
    if (k == TokenKind::Star) return BinaryOp::Mul;
    if (k == TokenKind::Slash) return BinaryOp::Div;
    return std::nullopt;
  });
}

// Loops over the operators, so a long flat run uses no extra recursion. ops[k] stands between
// children[k] and children[k + 1]: "a - b + c" gives children a, b, c and ops Sub, Add, in written
// order.
SyntaxResult<ExprNode> ExprParser::parse_chain(SyntaxResult<ExprNode> (ExprParser::*operand)(),
                                               std::optional<BinaryOp> (*op_of)(TokenKind)) {
  auto first = (this->*operand)();
  if (!first) return first;
  ExprNode chain;
  chain.children.push_back(std::move(*first));
  std::size_t first_at = 0;
  while (!at_end()) {
    const auto op = op_of(tokens_[pos_].token.kind);
    if (!op) break;
    // A height error for the whole run points at its first operator.
    if (chain.ops.empty()) first_at = tokens_[pos_].start;
    ++pos_;
    auto next = (this->*operand)();
    if (!next) return next;
    chain.ops.push_back(*op);
    chain.children.push_back(std::move(*next));
  }
  // A single operand is passed up unwrapped, so a plain "x" gains no height from the levels it
  // goes through.
  if (chain.ops.empty()) return std::move(chain.children.front());
  if (chain.ops.size() == 1) {
    return make(binary(chain.ops.front(), std::move(chain.children[0]), std::move(chain.children[1])), first_at);
  }
  chain.kind = ExprNode::Kind::Chain;
  return make(std::move(chain), first_at);
}

SyntaxResult<ExprNode> ExprParser::parse_unary() {
  // Prefix operators bind tighter than binary ones but looser than indexing: "-a * b" is (-a) * b,
  // and "-x[0]" negates the element. They recurse without passing through parse_expr, so they need
  // a guard of their own.
  if (next_is(TokenKind::Minus) || next_is(TokenKind::Not)) {
    DepthGuard guard(depth_);
    const std::size_t at = tokens_[pos_].start;
    if (depth_ > kMaxExprDepth) return too_deep(at);
    ExprNode node;
    node.kind = tokens_[pos_].token.kind == TokenKind::Minus ? ExprNode::Kind::Neg : ExprNode::Kind::Not;
    ++pos_;
    auto operand = parse_unary();
    if (!operand) return operand;
    node.children.push_back(std::move(*operand));
    return make(std::move(node), at);
  }
  return parse_primary();
}

SyntaxResult<ExprNode> ExprParser::parse_primary() {
  if (at_end()) return syntax_error(end_offset(), "expected expression, got end of input");
  const SpannedToken tok = tokens_[pos_];
  ++pos_;
  ExprNode node;
  switch (tok.token.kind) {
    case TokenKind::Num:
      node.kind = ExprNode::Kind::Number;
      node.number = tok.token.number;
      break;
    case TokenKind::Ident:
      // Only a following "(" makes an identifier a function; without it even "sin" is a branch
      // name and enters the name table.
      if (next_is(TokenKind::LParen)) {
        ++pos_;
        const auto fn = builtin_by_name(tok.token.text);
        if (!fn) return syntax_error(tok.start, "unknown function: '" + tok.token.text + "'");
        node.kind = ExprNode::Kind::Call;
        node.fn = *fn;
        // Without this test "f()" would fail in parse_expr on the closing parenthesis. The number
        // of arguments is not compared with fn here.
        if (!next_is(TokenKind::RParen)) {
          auto arg = parse_expr();
          if (!arg) return arg;
          node.children.push_back(std::move(*arg));
          while (next_is(TokenKind::Comma)) {
            ++pos_;
            auto more = parse_expr();
            if (!more) return more;
            node.children.push_back(std::move(*more));
          }
        }
        if (auto close = expect_token(TokenKind::RParen); !close) return std::unexpected(close.error());
        auto made = make(std::move(node), tok.start);
        if (!made) return made;
        node = std::move(*made);
      } else {
        node.kind = ExprNode::Kind::Var;
        node.index = intern(tok.token.text);
      }
      break;
    // Parentheses make no node but keep their grouping: "a + (b + c)" is a Binary inside a Binary,
    // where "a + b + c" is one Chain. If the text ends before ")", the error points at the opening
    // parenthesis; a wrong token is reported at its own offset.
    case TokenKind::LParen: {
      auto inner = parse_expr();
      if (!inner) return inner;
      if (at_end()) return syntax_error(tok.start, "expected ')'");
      if (!next_is(TokenKind::RParen)) {
        return syntax_error(tokens_[pos_].start, "expected ')', got " + token_text(tokens_[pos_].token));
      }
      ++pos_;
      node = std::move(*inner);
      break;
    }
    default:
      return syntax_error(tok.start, "expected number, identifier, or '(', got " + token_text(tok.token));
  }
  return parse_postfix(std::move(node));
}

// Applies brackets left to right, each wrapping the node so far: "x[2][1]" is Index 1 over Index 2
// over x.
SyntaxResult<ExprNode> ExprParser::parse_postfix(ExprNode node) {
  while (next_is(TokenKind::LBracket)) {
    const std::size_t bracket = tokens_[pos_].start;
    ++pos_;
    // The literal must fill the brackets alone, hence the look at the token after it. "x[1 + i]"
    // and, since Minus is a token of its own, "x[-1]" take the computed path. Nothing is consumed
    // before the choice is made.
    if (next_is(TokenKind::Num) && pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].token.kind == TokenKind::RBracket) {
      const double v = tokens_[pos_].token.number;
      // Only whole, non-negative literals are constant indexes (an infinite
      // literal has no whole value and counts as computed).
      if (v >= 0.0 && std::isfinite(v) && std::trunc(v) == v) {
        pos_ += 2;
        ExprNode idx;
        idx.kind = ExprNode::Kind::Index;
        // Converting a double of 2^64 or more to uint64_t is undefined, so an index such as 1e30
        // becomes UINT64_MAX instead.
        idx.index = v >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(v);
        idx.bracket = bracket;
        idx.children.push_back(std::move(node));
        auto made = make(std::move(idx), bracket);
        if (!made) return made;
        node = std::move(*made);
        continue;
      }
    }
    // Tests the node built so far: "x[i]" and "(x)[i]" pass, "x[0][i]" and "x[i][j]" do not, while
    // the second bracket of "x[i][0]" is taken by the constant path above.
    if (node.kind != ExprNode::Kind::Var) {
      return syntax_error(bracket, "dynamic indexing is only supported on branch names (e.g. jet_pt[njet-1])");
    }
    auto index = parse_expr();
    if (!index) return index;
    if (at_end()) return syntax_error(bracket, "expected ']'");
    if (!next_is(TokenKind::RBracket)) {
      return syntax_error(tokens_[pos_].start, "expected ']', got " + token_text(tokens_[pos_].token));
    }
    ++pos_;
    ExprNode dyn;
    dyn.kind = ExprNode::Kind::DynIndex;
    // The base is stored by name and its Var node dropped, leaving the index expression as the
    // only child. The name was interned when the Var was parsed, so it stays in the table.
    dyn.name = names_[node.index];
    dyn.bracket = bracket;
    dyn.children.push_back(std::move(*index));
    auto made = make(std::move(dyn), bracket);
    if (!made) return made;
    node = std::move(*made);
  }
  return node;
}

// Moves past the token even when it is the wrong one; callers return the error at once, so the
// position no longer matters then.
SyntaxResult<void> ExprParser::expect_token(TokenKind wanted) {
  const std::string wanted_text = token_text(ExprToken::of(wanted));
  if (at_end()) return syntax_error(end_offset(), "expected " + wanted_text + ", got end of input");
  const SpannedToken& tok = tokens_[pos_];
  ++pos_;
  if (tok.token.kind != wanted) {
    return syntax_error(tok.start, "expected " + wanted_text + ", got " + token_text(tok.token));
  }
  return {};
}

}  // namespace

SyntaxResult<ParsedExpr> parse_expression(std::string_view text) {
  if (auto ascii = check_ascii(text); !ascii) return std::unexpected(ascii.error());
  auto tokens = lex(text);
  if (!tokens) return std::unexpected(tokens.error());
  ExprParser parser(std::move(*tokens), text);
  auto tree = parser.parse_expr();
  if (!tree) return std::unexpected(tree.error());
  // parse_expr stops at the first token it cannot use, so "a b" and "a)" get this far with a
  // complete tree for a.
  if (!parser.at_end()) {
    return syntax_error(parser.peek().start, "unexpected token after expression: " + token_text(parser.peek().token));
  }
  return ParsedExpr{std::move(*tree), parser.take_names()};
}

}  // namespace qx::root::expr
