// Python's str() of a float, as pyhf's XML writer puts numbers into
// attributes.
#pragma once

#include <string>

namespace qx::translate::histfactory {

// Shortest round-trip digits, plain notation for decimal exponents -4..15
// with at least one fraction digit ("1.0", "0.0001"), otherwise "d.ddde+XX"
// with a signed exponent of at least two digits ("1e-05", "1e+16"); "nan",
// "inf", "-inf", "-0.0".
std::string python_float(double x);

}  // namespace qx::translate::histfactory
