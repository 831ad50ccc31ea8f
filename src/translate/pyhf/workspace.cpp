// Small helpers of the workspace records: modifier kind texts, the modifier
// sort order and lookups by name.
#include "translate/pyhf/workspace.hpp"

#include <array>

#include "translate/pyhf/identifiers.hpp"

namespace qx::translate::pyhf {

namespace {

// The type texts of the known kinds, then the sort key of Unknown, indexed
// by the kind.
constexpr std::array<std::string_view, Modifier::kKnownKinds + 1> kKindTexts = [] {
  std::array<std::string_view, Modifier::kKnownKinds + 1> texts{};
  for (std::size_t i = 0; i < kModifierTypeNames.size(); ++i) texts[i] = kModifierTypeNames[i];
  texts[Modifier::kKnownKinds] = "zzz_unknown";
  return texts;
}();

}  // namespace

std::string_view Modifier::kind_type_text(Kind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindTexts.size() ? kKindTexts[index] : kKindTexts[Modifier::kKnownKinds];
}

std::optional<Modifier::Kind> Modifier::kind_from_type_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kModifierTypeNames.size(); ++i) {
    if (kModifierTypeNames[i] == text) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

bool Modifier::kind_carries_data(Kind kind) noexcept {
  // Every kind is listed (no default): a new one does not build until it is
  // placed here.
  switch (kind) {
    case Kind::NormFactor:
    case Kind::ShapeFactor:
    case Kind::Lumi:
    case Kind::Unknown:
      return false;
    case Kind::NormSys:
    case Kind::HistoSys:
    case Kind::ShapeSys:
    case Kind::StatError:
    case Kind::TemplateMorphing:
      return true;
  }
  return false;
}

std::string_view Modifier::name() const noexcept {
  return std::visit(
      [](const auto& alt) -> std::string_view {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, Unknown>) {
          return {};
        } else {
          return alt.name;
        }
      },
      value);
}

bool modifier_order(const Modifier& a, const Modifier& b) noexcept {
  // std::string_view compares through char_traits<char>, which orders bytes
  // as unsigned values, with a proper prefix first.
  const int by_kind = a.type_text().compare(b.type_text());
  if (by_kind != 0) return by_kind < 0;
  return a.name() < b.name();
}

const Observation* Workspace::find_observation(std::string_view channel) const noexcept {
  for (const auto& observation : observations) {
    if (observation.name == channel) return &observation;
  }
  return nullptr;
}

const Measurement* Workspace::find_measurement(std::string_view name) const noexcept {
  for (const auto& measurement : measurements) {
    if (measurement.name == name) return &measurement;
  }
  return nullptr;
}

}  // namespace qx::translate::pyhf
