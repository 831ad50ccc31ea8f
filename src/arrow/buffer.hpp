// Value storage of the table layer: a vector whose resize leaves new elements
// uninitialised, so that decoders can size a buffer and overwrite it (a page
// is decompressed straight into the column it fills) without zeroing it first.
#pragma once

#include <vector>

#include "core/default_init_allocator.hpp"

namespace qx::arrow {

template <class T>
using Values = std::vector<T, core::DefaultInitAllocator<T>>;

}  // namespace qx::arrow
