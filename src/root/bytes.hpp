// Byte buffers of the ROOT reader: `Bytes`, a vector of bytes whose resize
// leaves new bytes uninitialised (decoders overwrite them at once), and
// `Payload`, an immutable reference-counted buffer shared between the basket
// cache and the readers that fetched it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/default_init_allocator.hpp"

namespace qx::root {

using Bytes = std::vector<std::uint8_t, core::DefaultInitAllocator<std::uint8_t>>;
using Payload = std::shared_ptr<const Bytes>;

}  // namespace qx::root
