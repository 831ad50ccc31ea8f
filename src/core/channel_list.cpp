// Lists of channel names; see channel_list.hpp.
#include "core/channel_list.hpp"

#include "core/text_utf8.hpp"

namespace qx::core {

// An empty list passes and gives an empty result.
CoreResult<std::vector<std::string>> channel_list(std::span<const std::string> given, std::string_view what) {
  std::vector<std::string> names;
  names.reserve(given.size());
  // Trimming comes before the test, so an entry of blanks alone counts as empty.
  for (const std::string& text : given) names.emplace_back(trim_unicode(text));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) continue;
    std::string shown;
    std::string joined;
    // For `a`, ``, `b` the error names entry 2 of 3; shown keeps the empty entry, while joined
    // skips it and becomes the suggestion a,b.
    for (const std::string& name : names) {
      shown += (shown.empty() ? "`" : ", `") + name + "`";
      if (!name.empty()) joined += (joined.empty() ? "" : ",") + name;
    }
    // When every entry is empty, joined is too, and the suggestion is left out.
    return fail(CoreError::validation(std::string(what) + ": entry " + std::to_string(i + 1) + " of " +
                                      std::to_string(names.size()) + " is an empty channel name (given: " + shown +
                                      "); name the channels joined by commas, without empty entries" +
                                      (joined.empty() ? std::string() : " (`" + joined + "`)")));
  }
  return names;
}

}  // namespace qx::core
