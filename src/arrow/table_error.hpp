// Result types of the table layer. Table operations (building, slicing,
// concatenating and filtering batches) fail with an ArrowError carrying the
// layer's own message; the Parquet reader and writer fail with an
// ArrowTableError, whose variant tells an operating-system failure (Io), a
// file or metadata the reader cannot take (Parquet) and a page that cannot be
// decoded (Arrow) apart. Writing a table fails with an ExportError and
// turning a yields table into a workspace with an IngestError; both, like
// ArrowTableError, keep their own variants and texts because they carry more
// structure than a message.
//
// Every type offers to_string() (the display text inside an error chain) and
// debug_form(); the three enums also offer:
//   debug()           the one-line structural form, e.g. MissingColumn("x");
//   debug_expanded()  the same with each payload or field on its own line;
//   cause()           the display text of the wrapped error that is the next
//                     link of a chain of causes, if the variant has one;
//   cause_chain()     every further link, outermost first.
// The variant order is fixed; kind() gives it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/debug_form.hpp"
#include "core/error.hpp"

namespace qx::arrow {

using core::DebugForm;
using core::IoError;

// An error of the columnar table layer; the text is that layer's own.
struct ArrowError {
  std::string message;
  std::string to_string() const { return message; }
  DebugForm debug_form() const;
};

// An error of the Parquet reader or writer; the text is that layer's own.
struct ParquetError {
  std::string message;
  std::string to_string() const { return message; }
  DebugForm debug_form() const;
};

// The error of writing a table. Cause: the wrapped value of both variants.
// Note "IO error", not "I/O error", on the table side.
class ExportError {
 public:
  enum class Kind : std::uint8_t { Arrow = 0, Io = 1 };

  static ExportError arrow(ArrowError e);
  static ExportError io(IoError e);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const ArrowError* as_arrow() const { return std::get_if<ArrowError>(&payload_); }
  const IoError* as_io() const { return std::get_if<IoError>(&payload_); }

  std::string to_string() const;
  std::string debug() const { return debug_form().one_line(); }
  std::string debug_expanded() const { return debug_form().expanded(); }
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  explicit ExportError(std::variant<ArrowError, IoError> payload) : payload_(std::move(payload)) {}

  std::variant<ArrowError, IoError> payload_;
};

// The error of turning a yields table into a workspace. Cause: the Arrow
// error of Ipc only.
class IngestError {
 public:
  enum class Kind : std::uint8_t {
    Ipc = 0,
    MissingColumn = 1,
    WrongType = 2,
    EmptyYields = 3,
    InconsistentBins = 4,
  };
  struct MissingColumn {
    std::string column;
  };
  struct WrongType {
    std::string col;
    std::string expected;
    std::string actual;
  };
  struct EmptyYields {
    std::uint64_t row = 0;
    std::string channel;
    std::string sample;
  };
  struct InconsistentBins {
    std::string channel;
    std::string sample;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };

  static IngestError ipc(ArrowError e);
  static IngestError missing_column(std::string column);
  static IngestError wrong_type(std::string col, std::string expected, std::string actual);
  static IngestError empty_yields(std::uint64_t row, std::string channel, std::string sample);
  static IngestError inconsistent_bins(std::string channel, std::string sample, std::uint64_t expected,
                                       std::uint64_t actual);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const ArrowError* as_ipc() const { return std::get_if<ArrowError>(&payload_); }
  const MissingColumn* as_missing_column() const { return std::get_if<MissingColumn>(&payload_); }
  const WrongType* as_wrong_type() const { return std::get_if<WrongType>(&payload_); }
  const EmptyYields* as_empty_yields() const { return std::get_if<EmptyYields>(&payload_); }
  const InconsistentBins* as_inconsistent_bins() const { return std::get_if<InconsistentBins>(&payload_); }

  std::string to_string() const;
  std::string debug() const { return debug_form().one_line(); }
  std::string debug_expanded() const { return debug_form().expanded(); }
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  using Payload = std::variant<ArrowError, MissingColumn, WrongType, EmptyYields, InconsistentBins>;
  explicit IngestError(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

// The error of the Arrow and Parquet table import and export. Cause: the
// wrapped value of every variant.
class ArrowTableError {
 public:
  enum class Kind : std::uint8_t { Parquet = 0, Arrow = 1, Io = 2, Ingest = 3, Export = 4 };

  static ArrowTableError parquet(ParquetError e);
  static ArrowTableError arrow(ArrowError e);
  static ArrowTableError io(IoError e);
  static ArrowTableError ingest(IngestError e);
  static ArrowTableError export_error(ExportError e);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const ParquetError* as_parquet() const { return std::get_if<ParquetError>(&payload_); }
  const ArrowError* as_arrow() const { return std::get_if<ArrowError>(&payload_); }
  const IoError* as_io() const { return std::get_if<IoError>(&payload_); }
  const IngestError* as_ingest() const { return std::get_if<IngestError>(&payload_); }
  const ExportError* as_export() const { return std::get_if<ExportError>(&payload_); }

  std::string to_string() const;
  std::string debug() const { return debug_form().one_line(); }
  std::string debug_expanded() const { return debug_form().expanded(); }
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  using Payload = std::variant<ParquetError, ArrowError, IoError, IngestError, ExportError>;
  explicit ArrowTableError(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

template <class T>
using TableResult = std::expected<T, ArrowError>;

template <class T>
using ParquetResult = std::expected<T, ArrowTableError>;

inline std::unexpected<ArrowError> table_fail(std::string message) {
  return std::unexpected<ArrowError>(ArrowError{std::move(message)});
}

}  // namespace qx::arrow
