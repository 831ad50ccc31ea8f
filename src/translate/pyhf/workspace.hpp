// The pyhf-style workspace document in memory: channels with samples and
// their modifiers, observations, measurements with parameter settings, and
// the version text. Plain data owned by value; lists keep document order.
//
// Reading lives in translate/pyhf/workspace_reader.hpp (Workspace::deserialize
// is defined there); writing the document back and patching it belong to
// their own modules. Nothing here checks relations between values (names,
// lengths, signs): the model builder does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::translate::pyhf {

// A free-form JSON value. Objects keep their keys in ascending byte order,
// one member per key; numbers keep their unsigned / signed / double form.
using JsonValue = core::json::Value;

// ---------------------------------------------------------------- modifiers

// Data of a normsys modifier: the factors at +1 and -1 standard deviation.
struct NormSysData {
  double hi = 0.0;
  double lo = 0.0;

  bool operator==(const NormSysData&) const = default;
};

// Data of a histosys modifier: the per-bin templates at +1 and -1 standard
// deviation.
struct HistoSysData {
  std::vector<double> hi_data{};
  std::vector<double> lo_data{};

  bool operator==(const HistoSysData&) const = default;
};

// Data of a template_morphing modifier: one coefficient list per bin.
struct TemplateMorphingData {
  std::vector<std::vector<double>> coefficients{};

  bool operator==(const TemplateMorphingData&) const = default;
};

// One element of a sample's "modifiers" list: one of eight known kinds,
// tagged by "type" in the document, or Unknown, which holds an element of any
// other form whole, exactly as read, so that it can be written back.
//
// The kinds are a closed set: each known kind carries its "type" text as
// kType, and the list of type texts (identifiers.hpp) is read off the
// variant, so a kind has one name in one place. Code that branches on the
// kind visits the variant with one overload per kind (core::Overloaded) or
// switches over Kind without a default; either fails to build when a kind
// is added and not handled. The build check that proves it defines
// QX_CHECK_EXTRA_MODIFIER_KIND, which adds one more kind here and in the
// model's modifier variant; nothing else may define it.
struct Modifier {
  // The kind index; it equals the variant index, and for the known kinds the
  // integer a document may give as "type". Unknown is last.
  enum class Kind : std::uint8_t {
    NormFactor = 0,
    NormSys = 1,
    HistoSys = 2,
    ShapeSys = 3,
    ShapeFactor = 4,
    StatError = 5,
    Lumi = 6,
    TemplateMorphing = 7,
#ifdef QX_CHECK_EXTRA_MODIFIER_KIND
    Extra,
#endif
    Unknown,
  };

  struct NormFactor {
    static constexpr std::string_view kType = "normfactor";
    std::string name{};
    std::optional<JsonValue> data{};  // held unchanged; empty when absent or null
    bool operator==(const NormFactor&) const = default;
  };
  struct NormSys {
    static constexpr std::string_view kType = "normsys";
    std::string name{};
    NormSysData data{};
    bool operator==(const NormSys&) const = default;
  };
  struct HistoSys {
    static constexpr std::string_view kType = "histosys";
    std::string name{};
    HistoSysData data{};
    bool operator==(const HistoSys&) const = default;
  };
  struct ShapeSys {
    static constexpr std::string_view kType = "shapesys";
    std::string name{};
    std::vector<double> data{};  // per-bin absolute uncertainties
    bool operator==(const ShapeSys&) const = default;
  };
  struct ShapeFactor {
    static constexpr std::string_view kType = "shapefactor";
    std::string name{};
    std::optional<JsonValue> data{};
    bool operator==(const ShapeFactor&) const = default;
  };
  struct StatError {
    static constexpr std::string_view kType = "staterror";
    std::string name{};
    std::vector<double> data{};  // per-bin absolute uncertainties
    bool operator==(const StatError&) const = default;
  };
  struct Lumi {
    static constexpr std::string_view kType = "lumi";
    std::string name{};
    std::optional<JsonValue> data{};
    bool operator==(const Lumi&) const = default;
  };
  struct TemplateMorphing {
    static constexpr std::string_view kType = "template_morphing";
    std::string name{};
    TemplateMorphingData data{};
    bool operator==(const TemplateMorphing&) const = default;
  };
#ifdef QX_CHECK_EXTRA_MODIFIER_KIND
  struct Extra {
    static constexpr std::string_view kType = "extra_kind";
    std::string name{};
    bool operator==(const Extra&) const = default;
  };
#define QX_WORKSPACE_EXTRA_KIND , Extra
#else
#define QX_WORKSPACE_EXTRA_KIND
#endif
  struct Unknown {
    JsonValue value{};  // the whole element as read
    bool operator==(const Unknown&) const = default;
  };

  using Variant = std::variant<NormFactor, NormSys, HistoSys, ShapeSys, ShapeFactor, StatError, Lumi,
                               TemplateMorphing QX_WORKSPACE_EXTRA_KIND, Unknown>;
  // The number of known kinds (every alternative but Unknown).
  static constexpr std::size_t kKnownKinds = std::variant_size_v<Variant> - 1;

  Variant value;

  Modifier() : value(Unknown{}) {}
  // Implicit from any alternative: `Modifier m = Modifier::NormSys{"x", {1.1, 0.9}};`
  template <class Alt>
  requires std::is_constructible_v<Variant, Alt&&> &&
      (!std::is_same_v<std::remove_cvref_t<Alt>, Modifier>)Modifier(Alt&& alt)
      : value(std::forward<Alt>(alt)) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }

  // The "type" text of the kind (the alternative's kType); "zzz_unknown"
  // for Unknown, which is also its sort key.
  std::string_view type_text() const noexcept { return kind_type_text(kind()); }

  // The modifier's `name`; the empty text for Unknown.
  std::string_view name() const noexcept;

  template <class Alt>
  bool is() const noexcept {
    return std::holds_alternative<Alt>(value);
  }
  template <class Alt>
  const Alt* get_if() const noexcept {
    return std::get_if<Alt>(&value);
  }
  template <class Alt>
  Alt* get_if() noexcept {
    return std::get_if<Alt>(&value);
  }

  // Text of a kind, as above.
  static std::string_view kind_type_text(Kind kind) noexcept;
  // The kind named by an exact "type" text of the known kinds.
  static std::optional<Kind> kind_from_type_text(std::string_view text) noexcept;
  // Whether a modifier of the kind must carry numbers under "data"; the
  // others (normfactor, shapefactor, lumi) may leave it out or hold any value.
  static bool kind_carries_data(Kind kind) noexcept;

  bool operator==(const Modifier&) const = default;
};

static_assert(std::is_same_v<std::variant_alternative_t<Modifier::kKnownKinds, Modifier::Variant>, Modifier::Unknown> &&
                  static_cast<std::size_t>(Modifier::Kind::Unknown) == Modifier::kKnownKinds,
              "Unknown is the last kind, and the kind enumeration follows the variant");

// Strict weak order for a stable sort of a sample's modifiers: by the kind's
// type text, then by name, both compared as unsigned byte strings; Unknown
// sorts last under the key "zzz_unknown" with an empty name.
bool modifier_order(const Modifier& a, const Modifier& b) noexcept;

// ----------------------------------------------------------------- channels

// One process in a channel.
struct Sample {
  std::string name{};
  std::vector<double> data{};  // nominal yield per bin
  std::vector<Modifier> modifiers{};

  bool operator==(const Sample&) const = default;
};

// One region of bins.
struct Channel {
  std::string name{};
  std::vector<Sample> samples{};

  bool operator==(const Channel&) const = default;
};

// The observed counts of the channel of the same name.
struct Observation {
  std::string name{};
  std::vector<double> data{};

  bool operator==(const Observation&) const = default;
};

// ------------------------------------------------------------- measurements

// An explicit constraint of a parameter; `type` is any text, held as written.
struct ConstraintSpec {
  std::string type{};
  std::optional<double> rel_uncertainty{};

  bool operator==(const ConstraintSpec&) const = default;
};

// Settings of one named parameter. The lists are independent and may have
// any lengths; bounds are (low, high) pairs in stored order, not compared.
struct ParameterConfig {
  std::string name{};
  std::vector<double> inits{};
  std::vector<std::pair<double, double>> bounds{};
  bool fixed = false;
  std::vector<double> auxdata{};
  std::vector<double> sigmas{};
  std::optional<ConstraintSpec> constraint{};

  bool operator==(const ParameterConfig&) const = default;
};

struct MeasurementConfig {
  std::string poi{};  // name of the parameter of interest
  std::vector<ParameterConfig> parameters{};

  bool operator==(const MeasurementConfig&) const = default;
};

struct Measurement {
  std::string name{};
  MeasurementConfig config{};

  bool operator==(const Measurement&) const = default;
};

// ---------------------------------------------------------------- workspace

struct Workspace {
  std::vector<Channel> channels{};
  std::vector<Observation> observations{};
  std::vector<Measurement> measurements{};
  std::optional<std::string> version{};

  // Reads a whole workspace document from UTF-8 text, or fails with the
  // JSON reader's error (message and position). A pyhf model specification
  // (`channels` without `observations` and `measurements`) is refused with
  // that error and what the document is. Keeps no state; any thread.
  static core::CoreResult<Workspace> deserialize(std::string_view text);
  // The same over raw bytes: every string read (keys included) must be valid
  // UTF-8, else "invalid unicode code point".
  static core::CoreResult<Workspace> deserialize_bytes(std::span<const std::uint8_t> bytes);

  // The document tree of the workspace (translate/pyhf/workspace_writer.cpp):
  // every object with its keys in ascending byte order, non-finite numbers as
  // null. The workspace's content never makes it fail.
  core::CoreResult<JsonValue> to_value() const;

  // The first observation whose name is `channel`, or null.
  const Observation* find_observation(std::string_view channel) const noexcept;
  // The first measurement named `name`, or null.
  const Measurement* find_measurement(std::string_view name) const noexcept;

  bool operator==(const Workspace&) const = default;
};

}  // namespace qx::translate::pyhf
