// The errors of the HS3 import: a reference that does not resolve
// (Hs3ResolveError) and the import's own error (Hs3Error), each with its own
// variants and texts because they carry more structure than a message.
//
// Both offer:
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

namespace qx::translate::hs3 {

using core::DebugForm;
using core::JsonError;

// A reference inside an HS3 document that does not resolve. Has no cause.
class Hs3ResolveError {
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
  };
  struct BinCountMismatch {
    std::string channel;
    std::uint64_t obs_bins = 0;
    std::string sample;
    std::uint64_t sample_bins = 0;
  };
  struct DuplicateName {
    std::string section;
    std::string name;
  };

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

  Kind kind() const { return kind_; }
  // The name of the seven name-only variants, nullptr otherwise.
  const std::string* name() const { return std::get_if<std::string>(&payload_); }
  const BinCountMismatch* as_bin_count_mismatch() const { return std::get_if<BinCountMismatch>(&payload_); }
  const DuplicateName* as_duplicate_name() const { return std::get_if<DuplicateName>(&payload_); }

  std::string to_string() const;
  std::string debug() const { return debug_form().one_line(); }
  std::string debug_expanded() const { return debug_form().expanded(); }
  DebugForm debug_form() const;
  std::optional<std::string> cause() const { return std::nullopt; }
  std::vector<std::string> cause_chain() const { return {}; }

 private:
  Hs3ResolveError(Kind kind, std::variant<std::string, BinCountMismatch, DuplicateName> payload)
      : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::variant<std::string, BinCountMismatch, DuplicateName> payload_;
};

// The error of the HS3 import. Cause: the JSON error of Json, the resolve
// error of Resolve, none for Conversion.
class Hs3Error {
 public:
  enum class Kind : std::uint8_t { Json = 0, Resolve = 1, Conversion = 2 };

  static Hs3Error json(JsonError e);
  static Hs3Error resolve(Hs3ResolveError e);
  static Hs3Error conversion(std::string message);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const JsonError* as_json() const { return std::get_if<JsonError>(&payload_); }
  const Hs3ResolveError* as_resolve() const { return std::get_if<Hs3ResolveError>(&payload_); }

  std::string to_string() const;
  std::string debug() const { return debug_form().one_line(); }
  std::string debug_expanded() const { return debug_form().expanded(); }
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  explicit Hs3Error(std::variant<JsonError, Hs3ResolveError, std::string> payload) : payload_(std::move(payload)) {}

  std::variant<JsonError, Hs3ResolveError, std::string> payload_;
};

}  // namespace qx::translate::hs3
