// A copyable wrapper of a callable for tables built once and read many
// times, such as the field readers of a record declaration.
//
// std::function keeps the type information of every callable it is given
// (for target_type()): one object per lambda type, with two addresses that
// the program loader fixes up at every start of the program. The record
// declarations give it about a thousand lambdas. SharedCallable keeps none:
// the callable sits in a reference-counted block reached through plain
// function pointers, and copies share it. The callable is called as const.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace qx::core {

template <class Signature>
class SharedCallable;

template <class R, class... Args>
class SharedCallable<R(Args...)> {
 public:
  SharedCallable() noexcept = default;
  SharedCallable(std::nullptr_t) noexcept {}

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, SharedCallable> &&
           std::is_invocable_r_v<R, const std::remove_cvref_t<F>&, Args...>) SharedCallable(F&& f)
      : block_(new Held<std::remove_cvref_t<F>>(std::forward<F>(f))) {}

  SharedCallable(const SharedCallable& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedCallable(SharedCallable&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedCallable& operator=(SharedCallable other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedCallable() {
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) block_->destroy(block_);
  }

  explicit operator bool() const noexcept { return block_ != nullptr; }

  // Calls the callable; the wrapper must hold one.
  R operator()(Args... args) const { return block_->call(block_, std::forward<Args>(args)...); }

 private:
  struct Block {
    std::atomic<long> refs{1};
    R (*call)(const Block*, Args...);
    void (*destroy)(Block*) noexcept;
  };

  template <class F>
  struct Held : Block {
    explicit Held(F&& f) : Block{{1}, &invoke, &release}, fn(std::move(f)) {}
    explicit Held(const F& f) : Block{{1}, &invoke, &release}, fn(f) {}

    static R invoke(const Block* b, Args... args) {
      return std::invoke(static_cast<const Held*>(b)->fn, std::forward<Args>(args)...);
    }
    static void release(Block* b) noexcept { delete static_cast<Held*>(b); }

    F fn;
  };

  Block* block_ = nullptr;
};

}  // namespace qx::core
