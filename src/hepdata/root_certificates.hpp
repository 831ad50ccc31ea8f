// The root certificates the HEPData download client trusts: a PEM bundle
// built into the program from the system's certificate bundle when it was
// configured.
#pragma once

#include <string_view>

namespace qx::hepdata {

std::string_view builtin_root_certificates();

}  // namespace qx::hepdata
