// FlatColumn: the values of one branch read as 64-bit floats, in entry
// order. Its vector leaves new elements uninitialised on resize: the
// decoders size a column once and write every element straight away, so
// zeroing it first would be a second pass over the whole column. Everything
// else (size, iteration, spans over it, push_back, assign) is std::vector's.
#pragma once

#include <vector>

#include "core/default_init_allocator.hpp"

namespace qx::root {

using FlatColumn = std::vector<double, core::DefaultInitAllocator<double>>;

}  // namespace qx::root
