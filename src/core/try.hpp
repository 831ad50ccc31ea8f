// Passing a failure up: the one error-propagation helper of the program.
// Each macro evaluates an expression that yields a std::expected<T, E> once
// and, when it holds an error, returns that error from the enclosing function
// (whose result type must accept std::unexpected<E>).
//
//   QX_TRY(b.skip(8));                     // expected<void, E> or any T
//   QX_TRY_ASSIGN(n, b.read_i32());        // declares `auto n` = the value
//   QX_TRY_SET(key.cycle, b.read_u16());   // assigns the value to an lvalue
//
// QX_TRY_ASSIGN expands to several statements: use it only where a
// declaration may stand (not as the body of an unbraced if or loop).
#pragma once

#include <expected>
#include <utility>

#define QX_TRY(expr)                                                                \
  do {                                                                              \
    auto qx_try_result_ = (expr);                                                   \
    if (!qx_try_result_) return std::unexpected(std::move(qx_try_result_.error())); \
  } while (0)

#define QX_TRY_ASSIGN(var, expr)                                                      \
  auto var##_qx_result_ = (expr);                                                     \
  if (!var##_qx_result_) return std::unexpected(std::move(var##_qx_result_.error())); \
  auto var = std::move(*var##_qx_result_)

#define QX_TRY_SET(lvalue, expr)                                                    \
  do {                                                                              \
    auto qx_try_result_ = (expr);                                                   \
    if (!qx_try_result_) return std::unexpected(std::move(qx_try_result_.error())); \
    (lvalue) = std::move(*qx_try_result_);                                          \
  } while (0)
