// Listed names against known ones; see known_names.hpp.
#include "core/known_names.hpp"

#include <algorithm>
#include <vector>

#include "core/nearest_name.hpp"

namespace qx::core {

// Expects a name already found to be unknown, since nothing here checks it. `names` holds views
// into `known.names`, so no string is copied for the search.
std::string unknown_name_among(std::string_view name, const KnownNames& known, std::string_view where) {
  const std::vector<std::string_view> names(known.names.begin(), known.names.end());
  std::string message = where.empty() ? std::string() : std::string(where) + ": ";
  message += unknown_name_message(known.what, name, {});
  if (const auto near = nearest_name(name, names)) message += " (did you mean `" + *near + "`?)";
  message += "; " + std::string(known.whose) + " " + std::string(known.what) + "s are ";
  if (names.empty()) return message + "none";
  // Only the first name goes without a leading comma: a and b give "`a`", then ", `b`".
  for (std::size_t i = 0; i < names.size(); ++i) message += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
  return message;
}

std::optional<std::string> unknown_listed_name(std::span<const std::string> listed, const KnownNames& known,
                                               std::string_view where) {
  for (const std::string& name : listed) {
    // Compared byte for byte, so letter case counts. The search ends at the first unknown name;
    // later ones go unreported.
    if (std::find(known.names.begin(), known.names.end(), name) == known.names.end()) {
      return unknown_name_among(name, known, where);
    }
  }
  return std::nullopt;
}

}  // namespace qx::core
