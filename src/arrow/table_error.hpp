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
// debug_form(); the three enums (over core::VariantError) also offer:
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
#include "core/variant_error.hpp"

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
class ExportError : public core::VariantError<ExportError, ArrowError, IoError> {
 public:
  enum class Kind : std::uint8_t { Arrow = 0, Io = 1 };

  static ExportError arrow(ArrowError e);
  static ExportError io(IoError e);

  const ArrowError* as_arrow() const { return get_if<ArrowError>(); }
  const IoError* as_io() const { return get_if<IoError>(); }

  std::string to_string() const;
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  explicit ExportError(Payload payload) : VariantError(std::move(payload)) {}
};

struct IngestMissingColumn {
  std::string column;
};
struct IngestWrongType {
  std::string col;
  std::string expected;
  std::string actual;
};
struct IngestEmptyYields {
  std::uint64_t row = 0;
  std::string channel;
  std::string sample;
};
struct IngestInconsistentBins {
  std::string channel;
  std::string sample;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};

// The error of turning a yields table into a workspace. Cause: the Arrow
// error of Ipc only.
class IngestError : public core::VariantError<IngestError, ArrowError, IngestMissingColumn, IngestWrongType,
                                              IngestEmptyYields, IngestInconsistentBins> {
 public:
  enum class Kind : std::uint8_t {
    Ipc = 0,
    MissingColumn = 1,
    WrongType = 2,
    EmptyYields = 3,
    InconsistentBins = 4,
  };
  using MissingColumn = IngestMissingColumn;
  using WrongType = IngestWrongType;
  using EmptyYields = IngestEmptyYields;
  using InconsistentBins = IngestInconsistentBins;

  static IngestError ipc(ArrowError e);
  static IngestError missing_column(std::string column);
  static IngestError wrong_type(std::string col, std::string expected, std::string actual);
  static IngestError empty_yields(std::uint64_t row, std::string channel, std::string sample);
  static IngestError inconsistent_bins(std::string channel, std::string sample, std::uint64_t expected,
                                       std::uint64_t actual);

  const ArrowError* as_ipc() const { return get_if<ArrowError>(); }
  const MissingColumn* as_missing_column() const { return get_if<MissingColumn>(); }
  const WrongType* as_wrong_type() const { return get_if<WrongType>(); }
  const EmptyYields* as_empty_yields() const { return get_if<EmptyYields>(); }
  const InconsistentBins* as_inconsistent_bins() const { return get_if<InconsistentBins>(); }

  std::string to_string() const;
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  explicit IngestError(Payload payload) : VariantError(std::move(payload)) {}
};

// The error of the Arrow and Parquet table import and export. Cause: the
// wrapped value of every variant.
class ArrowTableError
    : public core::VariantError<ArrowTableError, ParquetError, ArrowError, IoError, IngestError, ExportError> {
 public:
  enum class Kind : std::uint8_t { Parquet = 0, Arrow = 1, Io = 2, Ingest = 3, Export = 4 };

  static ArrowTableError parquet(ParquetError e);
  static ArrowTableError arrow(ArrowError e);
  static ArrowTableError io(IoError e);
  static ArrowTableError ingest(IngestError e);
  static ArrowTableError export_error(ExportError e);

  const ParquetError* as_parquet() const { return get_if<ParquetError>(); }
  const ArrowError* as_arrow() const { return get_if<ArrowError>(); }
  const IoError* as_io() const { return get_if<IoError>(); }
  const IngestError* as_ingest() const { return get_if<IngestError>(); }
  const ExportError* as_export() const { return get_if<ExportError>(); }

  std::string to_string() const;
  DebugForm debug_form() const;
  std::optional<std::string> cause() const;
  std::vector<std::string> cause_chain() const;

 private:
  explicit ArrowTableError(Payload payload) : VariantError(std::move(payload)) {}
};

template <class T>
using TableResult = std::expected<T, ArrowError>;

template <class T>
using ParquetResult = std::expected<T, ArrowTableError>;

inline std::unexpected<ArrowError> table_fail(std::string message) {
  return std::unexpected<ArrowError>(ArrowError{std::move(message)});
}

}  // namespace qx::arrow
