// A visitor built from one callable per alternative, for std::visit over the
// closed variants of the program (modifier kinds and the like):
//
//   std::visit(core::Overloaded{
//                  [](const A& a) { ... },
//                  [](const B& b) { ... },
//              },
//              value);
//
// Written without a generic `auto` overload, the visit does not compile when
// the variant gains an alternative that no callable takes, so a new kind
// cannot be silently skipped.
#pragma once

namespace qx::core {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace qx::core
