// The expected event count of one process: a fixed number, a parameter, a
// base yield scaled by a parameter, or any of these multiplied by rate
// modifiers (NormSys: exponential interpolation of the down and up factors;
// WeightSys: histosys_interpolate of them around 1). Evaluation appends the
// derivative terms (parameter position, d nu / d p[position]) to a
// caller-owned list; one position may appear more than once and the caller
// sums them.
//
// Values are checked when a yield is evaluated, indices when the model is
// built (check_yield_indices). Yields are immutable values; a Modified yield
// shares its inner expression, so copies are cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "unbinned/histosys_interpolate.hpp"

namespace qx::unbinned {

struct RateModifier {
  enum class Kind : std::uint8_t { NormSys, WeightSys };
  Kind kind = Kind::NormSys;
  std::uint64_t alpha_index = 0;               // the driving nuisance parameter
  double lo = 1.0;                             // factor at alpha = -1
  double hi = 1.0;                             // factor at alpha = +1
  InterpCode interp_code = InterpCode::Code0;  // WeightSys only

  static RateModifier norm_sys(std::uint64_t alpha_index, double lo, double hi);
  static RateModifier weight_sys(std::uint64_t alpha_index, double lo, double hi, InterpCode code);
};

// (parameter position, derivative of the yield in that parameter)
using DerivativeTerm = std::pair<std::uint64_t, double>;

class YieldExpr {
 public:
  struct Fixed {
    double value = 0.0;
  };
  struct Parameter {
    std::uint64_t index = 0;
  };
  struct Scaled {
    double base_yield = 0.0;
    std::uint64_t scale_index = 0;
  };
  struct Modified {
    std::shared_ptr<const YieldExpr> inner;
    std::vector<RateModifier> modifiers;
  };

  static YieldExpr fixed(double value) { return YieldExpr(Fixed{value}); }
  static YieldExpr parameter(std::uint64_t index) { return YieldExpr(Parameter{index}); }
  static YieldExpr scaled(double base_yield, std::uint64_t scale_index) {
    return YieldExpr(Scaled{base_yield, scale_index});
  }
  static YieldExpr modified(YieldExpr inner, std::vector<RateModifier> modifiers);

  const std::variant<Fixed, Parameter, Scaled, Modified>& variant() const noexcept { return v_; }

  // nu at the full parameter vector p; on success the expression's terms are
  // appended to `terms` (inner terms times the modifier product first, then
  // one term per modifier with a non-zero log-derivative). A failure leaves
  // `terms` untouched.
  core::CoreResult<double> eval(std::span<const double> p, std::vector<DerivativeTerm>& terms) const;

 private:
  explicit YieldExpr(std::variant<Fixed, Parameter, Scaled, Modified> v) : v_(std::move(v)) {}
  std::variant<Fixed, Parameter, Scaled, Modified> v_;
};

// Every parameter index of the yield below n: the inner expression first,
// then each modifier's alpha_index in order.
core::CoreResult<void> check_yield_indices(const YieldExpr& yield, std::uint64_t n);

}  // namespace qx::unbinned
