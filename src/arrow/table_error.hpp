// Result types of the table layer. Table operations (building, slicing,
// concatenating and filtering batches) fail with an ArrowError carrying the
// layer's own message; the Parquet reader and writer fail with an
// ArrowTableError, whose variant tells an operating-system failure (Io), a
// file or metadata the reader cannot take (Parquet) and a page that cannot be
// decoded (Arrow) apart.
#pragma once

#include <expected>
#include <string>

#include "core/area_errors.hpp"

namespace qx::arrow {

using core::ArrowError;
using core::ArrowTableError;
using core::ParquetError;

template <class T>
using TableResult = std::expected<T, ArrowError>;

template <class T>
using ParquetResult = std::expected<T, ArrowTableError>;

inline std::unexpected<ArrowError> table_fail(std::string message) {
  return std::unexpected<ArrowError>(ArrowError{std::move(message)});
}

}  // namespace qx::arrow
