// The built-in root certificates; the bytes are generated at build time from
// the bundle named by TARVELIN_CA_BUNDLE (src/hepdata/CMakeLists.txt).
#include "hepdata/root_certificates.hpp"

#include <cstddef>

namespace qx::hepdata {

namespace embedded {
extern const unsigned char root_certificates_pem[];
extern const std::size_t root_certificates_pem_size;
}  // namespace embedded

std::string_view builtin_root_certificates() {
  return std::string_view(reinterpret_cast<const char*>(embedded::root_certificates_pem),
                          embedded::root_certificates_pem_size);
}

}  // namespace qx::hepdata
