// The reverse-mode differentiation tape: a flat list of recorded operations
// (each node keeps its operands and the value computed when it was recorded)
// and one backward sweep that fills the adjoint of every node.
//
// Thread safety: a Tape is used by one thread at a time. Recording appends;
// nothing is changed or removed except by clear(), which keeps the reserved
// room so that a reused tape stops allocating after its first evaluations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::ad {

// The operations, in their fixed tag order.
enum class TapeOpKind : std::uint8_t {
  Input = 0,
  Const = 1,
  Add = 2,
  Sub = 3,
  Mul = 4,
  Div = 5,
  Neg = 6,
  Ln = 7,
  Exp = 8,
  Powf = 9,
  Powi = 10,
  Max = 11,
};

// One recorded operation, 24 bytes. `a` and `b` are positions of earlier
// nodes (unused operands are 0). Powi keeps its exponent k in `b`; Powf
// keeps its exponent p as the value of the Const node at `b`, recorded just
// before it (a Const has no backward rule, so it only carries the number).
struct TapeNode {
  double value = 0.0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  TapeOpKind kind = TapeOpKind::Const;

  std::int32_t int_exponent() const { return static_cast<std::int32_t>(b); }
};

class Tape {
 public:
  using Index = std::size_t;

  Tape() = default;
  // An empty tape with room for n nodes and n adjoints.
  static Tape with_capacity(std::size_t n);

  Index input(double value) { return push(TapeOpKind::Input, 0, 0, value); }
  Index constant(double value) { return push(TapeOpKind::Const, 0, 0, value); }

  // Each appends the node and returns its index. An operand that is not an
  // existing node is a programming error and aborts.
  Index add(Index a, Index b);
  Index sub(Index a, Index b);
  Index mul(Index a, Index b);
  Index div(Index a, Index b);
  Index max(Index a, Index b);  // a when va >= vb, else b (NaN picks b)
  Index neg(Index a);
  Index ln(Index a);
  Index exp(Index a);
  Index powf(Index a, double p);
  Index powi(Index a, std::int32_t k);

  // Empties nodes and adjoints, keeping their room.
  void clear() {
    nodes_.clear();
    adjoints_.clear();
  }

  // Backward sweep from `output`: afterwards adjoint(i) is d(output)/d(node i).
  // Nodes recorded after `output` keep adjoint 0. An output that is not a node
  // aborts.
  void backward(Index output);

  double value(Index i) const { return nodes_[i].value; }
  double adjoint(Index i) const { return i < adjoints_.size() ? adjoints_[i] : 0.0; }
  std::size_t size() const { return nodes_.size(); }
  std::size_t capacity() const { return nodes_.capacity(); }
  std::span<const TapeNode> nodes() const { return nodes_; }
  std::span<const double> adjoints() const { return adjoints_; }

 private:
  Index push(TapeOpKind kind, std::uint32_t a, std::uint32_t b, double value) {
    // Indices are held in 32 bits; a tape of 2^32 nodes (128 GiB) cannot be
    // built, so this limit is never reached in practice.
    if (nodes_.size() >= UINT32_MAX) overflow();
    nodes_.push_back(TapeNode{value, a, b, kind});
    return nodes_.size() - 1;
  }
  std::uint32_t operand(Index i) const {
    if (i >= nodes_.size()) bad_operand();
    return static_cast<std::uint32_t>(i);
  }
  [[noreturn]] static void bad_operand();
  [[noreturn]] static void overflow();

  std::vector<TapeNode> nodes_;
  std::vector<double> adjoints_;
};

// Value of x raised to k by repeated multiplication, as the Powi node
// computes it (k = 2: x*x; 3: x*x*x; 4: (x*x)*(x*x); 5: (x*x)*(x*x)*x;
// 6: (x*x)*(x*x)*(x*x)); other k use binary powering, 1/x^|k| for k < 0.
double powi_value(double x, std::int32_t k);

}  // namespace qx::ad
