// The errors of the HS3 import: a reference that does not resolve
// (Hs3ResolveError) and the import's own error (Hs3Error), each with its own
// variants and texts because they carry more structure than a message.
//
// Both offer (debug() and debug_expanded() from core::VariantError):
//   to_string()       the display text the user reads inside an error chain;
//   debug()           the one-line structural form, e.g. DataNotFound("x");
//   debug_expanded()  the same with each payload or field on its own line;
//   cause()           the display text of the wrapped error that is the next
//                     link of a chain of causes, if the variant has one;
//   cause_chain()     every further link, outermost first.
// The variant order is fixed; kind() gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/debug_form.hpp"
#include "core/error.hpp"
#include "core/variant_error.hpp"

namespace qx::translate::hs3 {

using core::DebugForm;
using core::JsonError;

struct Hs3BinCountMismatch {
  std::string channel;
  std::uint64_t obs_bins = 0;
  std::string sample;
  std::uint64_t sample_bins = 0;
};
struct Hs3DuplicateName {
  std::string section;
  std::string name;
};

// A reference inside an HS3 document that does not resolve. Has no cause.
class Hs3ResolveError : public core::VariantError<Hs3ResolveError, std::string, Hs3BinCountMismatch, Hs3DuplicateName> {
 public:
  enum class Kind : std::uint8_t {
    AnalysisNotFound = 0,
    LikelihoodNotFound = 1,
    DistributionNotFound = 2,
    DataNotFound = 3,
    DomainNotFound = 4,
    ParamPointSetNotFound = 5,
    NotHistFactoryDist = 6,
    BinCountMismatch = 7,
    DuplicateName = 8,
    // Content the model cannot be built over (a modifier of an unknown type,
    // an observed count that is negative or not finite); the payload is the
    // whole message.
    Refused = 9,
  };
  using BinCountMismatch = Hs3BinCountMismatch;
  using DuplicateName = Hs3DuplicateName;

  static Hs3ResolveError analysis_not_found(std::string name);
  static Hs3ResolveError likelihood_not_found(std::string name);
  static Hs3ResolveError distribution_not_found(std::string name);
  static Hs3ResolveError data_not_found(std::string name);
  static Hs3ResolveError domain_not_found(std::string name);
  static Hs3ResolveError param_point_set_not_found(std::string name);
  static Hs3ResolveError not_histfactory_dist(std::string name);
  static Hs3ResolveError bin_count_mismatch(std::string channel, std::uint64_t obs_bins, std::string sample,
                                            std::uint64_t sample_bins);
  static Hs3ResolveError duplicate_name(std::string section, std::string name);
  static Hs3ResolveError refused(std::string message);

  // The name of the seven name-only variants (the message of Refused),
  // nullptr otherwise.
  const std::string* name() const { return get_if<std::string>(); }
  const BinCountMismatch* as_bin_count_mismatch() const { return get_if<BinCountMismatch>(); }
  const DuplicateName* as_duplicate_name() const { return get_if<DuplicateName>(); }

  std::string to_string() const;
  DebugForm debug_form() const;
  std::optional<std::string> cause() const { return std::nullopt; }
  std::vector<std::string> cause_chain() const { return {}; }

 private:
  Hs3ResolveError(Kind kind, Payload payload) : VariantError(kind, std::move(payload)) {}
};

// The error of the HS3 import. Cause: the JSON error of Json, the resolve
// error of Resolve, none for Conversion.
class Hs3Error : public core::VariantError<Hs3Error, JsonError, Hs3ResolveError, std::string> {
 public:
  enum class Kind : std::uint8_t { Json = 0, Resolve = 1, Conversion = 2 };

  static Hs3Error json(JsonError e);
  static Hs3Error resolve(Hs3ResolveError e);
  static Hs3Error conversion(std::string message);

  const JsonError* as_json() const { return get_if<JsonError>(); }
  const Hs3ResolveError* as_resolve() const { return get_if<Hs3ResolveError>(); }

  std::string to_string() const;
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  explicit Hs3Error(Payload payload) : VariantError(std::move(payload)) {}
};

}  // namespace qx::translate::hs3
