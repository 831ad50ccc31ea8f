// The one way into Boost.Math's special functions (erf, erfc, their
// inverses, the gamma family): every file that calls them, or a Boost.Math
// distribution built on them, includes this header; tests and benchmarks too.
//
// Each of these functions names an "initializer": a static member of a class
// template whose constructor calls the function a few times before main
// runs, so that the constant tables inside the function are built early.
// That dates from compilers without thread-safe local statics; since C++11
// those tables are built safely on first use, with the same values. The
// early calls (long double lgamma, erfc_inv down to 1e-900, ...) ran at
// every start of the program, for commands that never use these functions,
// and took a large share of its start-up time. The initializer templates
// are therefore specialised below, for the two floating types the program
// uses, to do nothing. No function result changes.
//
// The specialisations must be seen before the first call in every file that
// calls these functions (otherwise two files would define the same
// initializer differently), hence one header for all of them.
//
// The same holds for the standard streams. The root finders under the gamma
// family include <iostream> for tracing that is compiled only with
// BOOST_MATH_INSTRUMENT, and with libstdc++ before GCC 13 every file that
// includes <iostream> carries a static object whose constructor sets up
// std::cout, std::cerr and the classic C++ locale (some thirty facets)
// before main, for every command. The program writes through the C streams
// and its own writers; the locale is still built on the first use of a
// C++ stream, with the same facets. So while the Boost.Math headers are read
// here, <iostream> is taken as already seen (its declarations of the stream
// classes come from <istream> and <ostream>); a file that uses std::cout or
// std::cerr includes <iostream> itself and keeps the object, and without the
// declarations it would not compile.
#pragma once

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM) && !defined(BOOST_MATH_INSTRUMENT)
#define _GLIBCXX_IOSTREAM 1
#define QX_BOOST_MATH_SKIPS_IOSTREAM 1
#endif

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/expm1.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/lanczos.hpp>
#include <boost/math/special_functions/log1p.hpp>

#ifdef QX_BOOST_MATH_SKIPS_IOSTREAM
#undef _GLIBCXX_IOSTREAM
#undef QX_BOOST_MATH_SKIPS_IOSTREAM
#endif

namespace qx::core::boost_math_detail {
// Stands in for an initializer: the functions only ever call this member.
struct NoEagerInit {
  static void force_instantiate() {}
};
}  // namespace qx::core::boost_math_detail

namespace boost::math {
namespace detail {
template <class Policy, class Tag>
struct erf_initializer<double, Policy, Tag> : qx::core::boost_math_detail::NoEagerInit {};
template <class Policy, class Tag>
struct erf_initializer<long double, Policy, Tag> : qx::core::boost_math_detail::NoEagerInit {};

template <class Policy>
struct erf_inv_initializer<double, Policy> : qx::core::boost_math_detail::NoEagerInit {};
template <class Policy>
struct erf_inv_initializer<long double, Policy> : qx::core::boost_math_detail::NoEagerInit {};

template <class Policy, class Tag>
struct expm1_initializer<double, Policy, Tag> : qx::core::boost_math_detail::NoEagerInit {};
template <class Policy, class Tag>
struct expm1_initializer<long double, Policy, Tag> : qx::core::boost_math_detail::NoEagerInit {};

template <class Policy, class Tag>
struct log1p_initializer<double, Policy, Tag> : qx::core::boost_math_detail::NoEagerInit {};
template <class Policy, class Tag>
struct log1p_initializer<long double, Policy, Tag> : qx::core::boost_math_detail::NoEagerInit {};

template <class Policy>
struct igamma_initializer<double, Policy> : qx::core::boost_math_detail::NoEagerInit {};
template <class Policy>
struct igamma_initializer<long double, Policy> : qx::core::boost_math_detail::NoEagerInit {};

template <class Policy>
struct lgamma_initializer<double, Policy> : qx::core::boost_math_detail::NoEagerInit {};
template <class Policy>
struct lgamma_initializer<long double, Policy> : qx::core::boost_math_detail::NoEagerInit {};
}  // namespace detail

namespace lanczos {
template <class Lanczos>
struct lanczos_initializer<Lanczos, double> : qx::core::boost_math_detail::NoEagerInit {};
template <class Lanczos>
struct lanczos_initializer<Lanczos, long double> : qx::core::boost_math_detail::NoEagerInit {};
}  // namespace lanczos
}  // namespace boost::math
