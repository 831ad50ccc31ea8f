// Value storage of the table layer: a vector whose resize leaves new elements
// uninitialised, so that decoders can size a buffer and overwrite it (a page
// is decompressed straight into the column it fills) without zeroing it first.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qx::arrow {

template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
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

template <class T>
using Values = std::vector<T, UninitAllocator<T>>;

}  // namespace qx::arrow
