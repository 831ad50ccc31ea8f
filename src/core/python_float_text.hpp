// Python's text of a float (repr and str agree since Python 3.2), which
// documents made by Python tools hash or embed: the shortest digits that read
// back to the same double, in plain notation while the decimal point falls
// within -4 < decpt <= 16 ("1.0", "0.0001", "1234.5", "1e+16" is the first
// exponent form), otherwise "d.ddde+XX" / "d.ddde-XX" with a signed exponent
// of at least two digits ("1e-05", "1.5e+300", "5e-324"). Zero is "0.0",
// negative zero "-0.0"; non-finite values are "nan", "inf" and "-inf".
#pragma once

#include <string>

namespace qx::core {

std::string python_float_text(double x);
// The same text appended to `out`.
void append_python_float_text(std::string& out, double x);

}  // namespace qx::core
