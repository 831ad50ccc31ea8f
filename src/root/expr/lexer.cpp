// Lexing of expression text: whitespace, operators, number literals and
// identifiers, each error positioned at the offending character or lexeme.
#include "root/expr/lexer.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "core/number_text.hpp"

namespace qx::root::expr {

namespace {

// Turns expression text into a list of tokens, each carrying its half-open byte range so that
// later errors can point into the text. The lexer makes one forward pass: at each position it
// skips whitespace, then tries two-character operators, single-character ones, numbers and
// identifiers in that order, and a character that fits none of them ends the pass with an error. A
// number is first collected greedily, then checked as a whole and only then converted. The ASCII
// check is a separate pass that lex does not run itself, and token_text renders tokens for
// messages.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Vertical tab is not in the set, so lex reports it as an unexpected character.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether the lexeme is a decimal literal: digits with at most one point and
// at least one digit, then optionally e|E, an optional sign and digits.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Rejects a lone "." and text such as ".e5", where a point was seen but no digit.
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t exp_digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) ++exp_digits;
  // Both conditions matter: "2e" and "2e+" have no exponent digits, and "1e5.2" stops at the point
  // before the end.
  return exp_digits > 0 && i == s.size();
}

// Correctly rounded conversion of a checked literal; out-of-range literals
// become infinity or (a rounded) zero as strtod gives them.
double parse_literal(std::string_view s) {
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // An out-of-range literal such as 1e999 makes from_chars report an error and leave value alone,
  // so strtod decides it; the copy supplies the terminating null that a string_view lacks.
  if (ec == std::errc() && ptr == s.data() + s.size()) return value;
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

struct TwoCharOp {
  const char* text;
  TokenKind kind;
};
constexpr TwoCharOp kTwoCharOps[] = {
    {"&&", TokenKind::And}, {"||", TokenKind::Or}, {"==", TokenKind::Eq},
    {"!=", TokenKind::Ne},  {"<=", TokenKind::Le}, {">=", TokenKind::Ge},
};

// Writes *kind only when it returns true. There is no case for '=', '&' or '|', which form tokens
// only as part of a pair.
bool single_char_token(char c, TokenKind* kind) {
  switch (c) {
    case '!':
      *kind = TokenKind::Not;
      return true;
    case '(':
      *kind = TokenKind::LParen;
      return true;
    case ')':
      *kind = TokenKind::RParen;
      return true;
    case '*':
      *kind = TokenKind::Star;
      return true;
    case '+':
      *kind = TokenKind::Plus;
      return true;
    case ',':
      *kind = TokenKind::Comma;
      return true;
    case '-':
      *kind = TokenKind::Minus;
      return true;
    case '/':
      *kind = TokenKind::Slash;
      return true;
    case ':':
      *kind = TokenKind::Colon;
      return true;
    case '<':
      *kind = TokenKind::Lt;
      return true;
    case '>':
      *kind = TokenKind::Gt;
      return true;
    case '?':
      *kind = TokenKind::Question;
      return true;
    case '[':
      *kind = TokenKind::LBracket;
      return true;
    case ']':
      *kind = TokenKind::RBracket;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string token_text(const ExprToken& token) {
  switch (token.kind) {
    case TokenKind::Num:
      return "Num(" + core::format_debug(token.number) + ")";
    case TokenKind::Ident:
      return "Ident(" + core::debug_quote(token.text) + ")";
    case TokenKind::Plus:
      return "Plus";
    case TokenKind::Minus:
      return "Minus";
    case TokenKind::Star:
      return "Star";
    case TokenKind::Slash:
      return "Slash";
    case TokenKind::LParen:
      return "LParen";
    case TokenKind::RParen:
      return "RParen";
    case TokenKind::Comma:
      return "Comma";
    case TokenKind::Question:
      return "Question";
    case TokenKind::Colon:
      return "Colon";
    case TokenKind::LBracket:
      return "LBracket";
    case TokenKind::RBracket:
      return "RBracket";
    case TokenKind::Eq:
      return "Eq";
    case TokenKind::Ne:
      return "Ne";
    case TokenKind::Lt:
      return "Lt";
    case TokenKind::Le:
      return "Le";
    case TokenKind::Gt:
      return "Gt";
    case TokenKind::Ge:
      return "Ge";
    case TokenKind::And:
      return "And";
    case TokenKind::Or:
      return "Or";
    case TokenKind::Not:
      return "Not";
  }
  // Reached only by a kind outside the listed enumerators; having no default lets compilers warn
  // when a new kind lacks a case.
  return "?";
}

SyntaxResult<void> check_ascii(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 128 up are negative, and without the cast the comparison
    // would miss them.
    if (static_cast<unsigned char>(text[i]) >= 128) {
      return syntax_error(i, "expression must be ASCII (non-ASCII input is not supported yet)");
    }
  }
  return {};
}

SyntaxResult<std::vector<SpannedToken>> lex(std::string_view text) {
  std::vector<SpannedToken> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    // Pairs go first, otherwise "<=" would give Lt and then fail on "=". The length test keeps
    // text[i + 1] in range.
    if (n - i >= 2) {
      bool matched = false;
      for (const auto& op : kTwoCharOps) {
        if (text[i] == op.text[0] && text[i + 1] == op.text[1]) {
          tokens.push_back({ExprToken::of(op.kind), i, i + 2});
          i += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    TokenKind kind;
    if (single_char_token(c, &kind)) {
      tokens.push_back({ExprToken::of(kind), i, i + 1});
      ++i;
      continue;
    }
    if (is_digit(c) || c == '.') {
      const std::size_t start = i;
      while (i < n) {
        const char d = text[i];
        // A sign belongs to the lexeme only straight after e or E: "1e-3" is one number, while
        // "1-3" gives three tokens. The first character is a digit or a point, so text[i - 1] is
        // read only past start.
        const bool sign_after_e = (d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E');
        if (is_digit(d) || d == '.' || d == 'e' || d == 'E' || sign_after_e) {
          ++i;
        } else {
          break;
        }
      }
      const std::string_view lexeme = text.substr(start, i - start);
      // The collected run is judged whole, so "1.2.3" is one invalid number reported at its start,
      // not two numbers side by side.
      if (!is_decimal_literal(lexeme)) {
        return syntax_error(start, "invalid number: '" + std::string(lexeme) + "'");
      }
      tokens.push_back({ExprToken{TokenKind::Num, parse_literal(lexeme), {}}, start, i});
      continue;
    }
    if (is_alpha(c) || c == '_') {
      const std::size_t start = i;
      while (i < n) {
        const char d = text[i];
        if (is_alpha(d) || is_digit(d) || d == '_' || d == '.') {
          // A pair of colons continues the name, as in "a::b", while a single one ends it, so
          // "c?a:b" still yields a Colon token.
          ++i;
        } else if (d == ':' && i + 1 < n && text[i + 1] == ':') {
          i += 2;
        } else {
          break;
        }
      }
      tokens.push_back({ExprToken{TokenKind::Ident, 0.0, std::string(text.substr(start, i - start))}, start, i});
      continue;
    }
    return syntax_error(i, std::string("unexpected character: '") + c + "'");
  }
  return tokens;
}

}  // namespace qx::root::expr
