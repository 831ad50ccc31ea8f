// DefaultInitAllocator: an allocator whose value-less construct() leaves the
// element default-initialised (uninitialised for scalars), so that a vector
// can be resized and then overwritten by a decoder without being zeroed
// first.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace qx::core {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace qx::core
