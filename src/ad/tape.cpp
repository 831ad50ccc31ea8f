// Recording and the backward sweep of the reverse-mode tape.
#include "ad/tape.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qx::ad {

// Both vectors get the room because backward() needs one adjoint per node; up to n nodes, neither
// recording nor the sweep allocates.
Tape Tape::with_capacity(std::size_t n) {
  Tape t;
  t.nodes_.reserve(n);
  t.adjoints_.reserve(n);
  return t;
}

void Tape::bad_operand() {
  std::fputs("qx::ad::Tape: operand is not a recorded node\n", stderr);
  std::abort();
}

void Tape::overflow() {
  std::fputs("qx::ad::Tape: node count exceeds the 32-bit index range\n", stderr);
  std::abort();
}

// The grouping of the products is part of the result: x^4 as a squared square can differ in the
// last bits from x*x*x*x.
double powi_value(double x, std::int32_t k) {
  switch (k) {
    case 0:
      return 1.0;
    case 1:
      return x;
    case 2:
      return x * x;
    case 3:
      return x * x * x;
    case 4: {
      double s = x * x;
      return s * s;
    }
    case 5: {
      double s = x * x;
      return s * s * x;
    }
    case 6: {
      double s = x * x;
      return s * s * s;
    }
    default:
      break;
  }
  // Binary powering for the exponents the model never uses.
  std::int64_t e = k < 0 ? -static_cast<std::int64_t>(k) : k;
  double base = x, r = 1.0;
  // For k = 10 (binary 1010) `base` runs through x, x^2, x^4 and x^8, and `r` takes x^2 and x^8.
  // `e` has 64 bits because negating the smallest 32-bit k would overflow.
  while (e > 0) {
    if (e & 1) r *= base;
    base *= base;
    e >>= 1;
  }
  return k < 0 ? 1.0 / r : r;
}

// The operands are checked before their values are read, and the new value is computed before
// push() can move the nodes. The other operations follow the same pattern.
Tape::Index Tape::add(Index a, Index b) {
  auto ia = operand(a), ib = operand(b);
  return push(TapeOpKind::Add, ia, ib, nodes_[ia].value + nodes_[ib].value);
}
Tape::Index Tape::sub(Index a, Index b) {
  auto ia = operand(a), ib = operand(b);
  return push(TapeOpKind::Sub, ia, ib, nodes_[ia].value - nodes_[ib].value);
}
Tape::Index Tape::mul(Index a, Index b) {
  auto ia = operand(a), ib = operand(b);
  return push(TapeOpKind::Mul, ia, ib, nodes_[ia].value * nodes_[ib].value);
}
Tape::Index Tape::div(Index a, Index b) {
  auto ia = operand(a), ib = operand(b);
  return push(TapeOpKind::Div, ia, ib, nodes_[ia].value / nodes_[ib].value);
}
Tape::Index Tape::max(Index a, Index b) {
  auto ia = operand(a), ib = operand(b);
  double va = nodes_[ia].value, vb = nodes_[ib].value;
  return push(TapeOpKind::Max, ia, ib, va >= vb ? va : vb);
}
Tape::Index Tape::neg(Index a) {
  auto ia = operand(a);
  return push(TapeOpKind::Neg, ia, 0, -nodes_[ia].value);
}
Tape::Index Tape::ln(Index a) {
  auto ia = operand(a);
  return push(TapeOpKind::Ln, ia, 0, std::log(nodes_[ia].value));
}
Tape::Index Tape::exp(Index a) {
  auto ia = operand(a);
  return push(TapeOpKind::Exp, ia, 0, std::exp(nodes_[ia].value));
}
// Appends two nodes, the constant and then the power. The first append may move the storage, so
// the operand is read again by index afterwards.
Tape::Index Tape::powf(Index a, double p) {
  auto ia = operand(a);
  const auto ip = static_cast<std::uint32_t>(constant(p));
  return push(TapeOpKind::Powf, ia, ip, std::pow(nodes_[ia].value, p));
}
// The bits of k are stored unsigned: -2 becomes 4294967294, and int_exponent() turns it back. For
// this kind `b` is never a node position.
Tape::Index Tape::powi(Index a, std::int32_t k) {
  auto ia = operand(a);
  return push(TapeOpKind::Powi, ia, static_cast<std::uint32_t>(k), powi_value(nodes_[ia].value, k));
}

// Operands come before the nodes that use them, so walking down from `output` reaches a node only
// after all its users have added their share, and its adjoint is then final.
void Tape::backward(Index output) {
  const std::size_t n = nodes_.size();
  if (output >= n) bad_operand();
  adjoints_.assign(n, 0.0);
  double* adj = adjoints_.data();
  const TapeNode* nodes = nodes_.data();
  adj[output] = 1.0;
  // The test comes before the decrement, so the body sees `output` down to 0 without the unsigned
  // index wrapping.
  for (std::size_t i = output + 1; i-- > 0;) {
    const double g = adj[i];
    // Besides saving work, this keeps a node without influence from adding 0 / 0 or 0 * infinity,
    // which would be NaN.
    if (g == 0.0) continue;  // NaN adjoints are not skipped
    const TapeNode& node = nodes[i];
    const std::uint32_t a = node.a, b = node.b;
    switch (node.kind) {
      case TapeOpKind::Input:
      case TapeOpKind::Const:
        break;
      case TapeOpKind::Add:
        // Both operands may be the same node, so the updates must run one after the other: add(x,
        // x) gives x 2g.
        adj[a] = adj[a] + g;
        adj[b] = g + adj[b];
        break;
      case TapeOpKind::Sub:
        adj[a] = adj[a] + g;
        adj[b] = adj[b] - g;
        break;
      case TapeOpKind::Mul: {
        const double va = nodes[a].value, vb = nodes[b].value;
        // For mul(x, x) with x = 3 and g = 1 the adjoint goes to 3 and then to 6, the derivative
        // of x * x.
        adj[a] = vb * g + adj[a];
        adj[b] = g * va + adj[b];
        break;
      }
      case TapeOpKind::Div: {
        const double va = nodes[a].value, vb = nodes[b].value;
        adj[a] = g / vb + adj[a];
        adj[b] = adj[b] - (g * va) / (vb * vb);
        break;
      }
      case TapeOpKind::Neg:
        adj[a] = adj[a] - g;
        break;
      case TapeOpKind::Ln:
        adj[a] = g / nodes[a].value + adj[a];
        break;
      case TapeOpKind::Exp:
        // The derivative of exp is its own value, already stored in this node.
        adj[a] = g * node.value + adj[a];
        break;
      case TapeOpKind::Powf: {
        const double p = nodes[b].value;
        adj[a] = (g * p) * std::pow(nodes[a].value, p + (-1.0)) + adj[a];
        break;
      }
      case TapeOpKind::Powi: {
        const std::int32_t k = node.int_exponent();
        const double km1 = static_cast<double>(static_cast<std::int64_t>(k) - 1);
        // The rule is k * x^(k-1): x = 2, k = 3 and g = 1 add 4 * 3 = 12.
        adj[a] = std::pow(nodes[a].value, km1) * (g * static_cast<double>(k)) + adj[a];
        break;
      }
      case TapeOpKind::Max:
        // The same comparison as in max(), so the gradient goes to the operand whose value was
        // taken; on a tie all of it goes to `a`.
        if (nodes[a].value >= nodes[b].value) {
          adj[a] = adj[a] + g;
        } else {
          adj[b] = g + adj[b];
        }
        break;
    }
  }
}

}  // namespace qx::ad
