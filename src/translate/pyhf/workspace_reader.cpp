// Reading a workspace document. The reader proper lands with the JSON reader;
// until then the entry points report that they are not built.
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

core::CoreResult<Workspace> Workspace::deserialize(std::string_view) {
  return core::fail(core::CoreError::not_implemented("workspace reader"));
}

core::CoreResult<Workspace> Workspace::deserialize_bytes(std::span<const std::uint8_t>) {
  return core::fail(core::CoreError::not_implemented("workspace reader"));
}

}  // namespace qx::translate::pyhf
