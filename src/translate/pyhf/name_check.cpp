// Names that mean two things; see name_check.hpp.
#include "translate/pyhf/name_check.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/format_message.hpp"

namespace qx::translate::pyhf {

namespace {

// Wraps a finished message as a Validation error, so that each refusal of check_unique_names
// reaches the caller as the same kind of failure.
core::CoreResult<void> refuse_name(std::string message) {
  return core::fail(core::CoreError::validation(std::move(message)));
}

// The first name of `items` that is given twice, or none.
template <class Items>
const std::string* repeated_name(const Items& items) {
  // Holds views of the names, not copies, so `items` must stay unchanged while the loop runs.
  std::set<std::string_view> seen;
  for (const auto& item : items) {
    // The insert fails at the second occurrence, so for a, b, b, a the result is b. The pointer
    // leads into `items` and lives only as long as they do.
    if (!seen.insert(item.name).second) return &item.name;
  }
  return nullptr;
}

// The bin count and channel of the first sample that carries a shapefactor; later samples are
// measured against it.
struct ShapeFactorBins {
  std::size_t bins;
  std::string channel;
};

}  // namespace

core::CoreResult<void> check_unique_names(const Workspace& ws) {
  if (const std::string* name = repeated_name(ws.channels)) {
    return refuse_name(core::format_message(
        "channel '{}' is given twice in \"channels\"; each channel needs a name of its own", *name));
  }
  // Declared outside the channel loop because a shapefactor may be shared across channels, not
  // only within one.
  std::map<std::string, ShapeFactorBins> shapefactors;
  for (const Channel& ch : ws.channels) {
    if (const std::string* name = repeated_name(ch.samples)) {
      return refuse_name(core::format_message(
          "channel '{}': sample '{}' is given twice in \"samples\"; each sample of a channel needs a name of its own",
          ch.name, *name));
    }
    for (const Sample& s : ch.samples) {
      // Keyed by type and name together: a normsys and a histosys of one name may stand on the
      // same sample, two normsys of that name may not.
      std::set<std::pair<std::string_view, std::string_view>> seen;
      for (const Modifier& m : s.modifiers) {
        if (m.kind() == Modifier::Kind::Unknown) continue;
        if (!seen.insert({m.type_text(), m.name()}).second) {
          return refuse_name(core::format_message(
              "channel '{}', sample '{}': modifier '{}' of type '{}' is given twice; a sample takes each modifier "
              "once",
              ch.name, s.name, m.name(), m.type_text()));
        }
        if (m.kind() != Modifier::Kind::ShapeFactor) continue;
        // try_emplace leaves an existing entry alone, so the first sample stays the reference.
        // With 4 bins in channel A and 3 in channel B, the refusal comes at B and reports 3 here
        // and 4 in A.
        const auto [it, fresh] =
            shapefactors.try_emplace(std::string(m.name()), ShapeFactorBins{s.data.size(), ch.name});
        if (!fresh && it->second.bins != s.data.size()) {
          return refuse_name(core::format_message(
              "channel '{}', sample '{}': shapefactor '{}' has {} bins here and {} in channel '{}'; a shapefactor "
              "shared by samples has one parameter per bin, so their binnings must agree",
              ch.name, s.name, m.name(), s.data.size(), it->second.bins, it->second.channel));
        }
      }
    }
  }
  if (const std::string* name = repeated_name(ws.observations)) {
    return refuse_name(core::format_message(
        "observation '{}' is given twice in \"observations\"; each channel has one observation", *name));
  }
  if (const std::string* name = repeated_name(ws.measurements)) {
    return refuse_name(core::format_message(
        "measurement '{}' is given twice in \"measurements\"; each measurement needs a name of its own", *name));
  }
  return {};
}

}  // namespace qx::translate::pyhf
