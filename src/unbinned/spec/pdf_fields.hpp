// The kind table of density records: for each kind its tag, its record name
// and its fields in declared order with their presence. The reader, the
// sequence form and the debug text all walk this one table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "unbinned/spec/records.hpp"

namespace qx::unbinned::spec::detail {

enum class PdfField : std::uint8_t {
  Observable,
  Params,
  BinEdges,
  BinContent,
  PseudoCount,
  Source,
  MaxEvents,
  WeightSystematics,
  HorizontalSystematics,
  Bandwidth,
  Centers,
  Weights,
  KnotsX,
  KnotsY,
  Components,
  Manifest,
  ContextParams,
  Systematics,
};

enum class FieldPresence : std::uint8_t {
  Required,
  Optional,   // absent or null: none
  Defaulted,  // absent: empty list
};

// The key of a field in the document.
const char* pdf_field_key(PdfField f);
FieldPresence pdf_field_presence(PdfField f);

struct PdfKindInfo {
  const char* tag;
  const char* name;
  std::span<const PdfField> fields;
};

const PdfKindInfo& pdf_kind_info(PdfKind kind);

}  // namespace qx::unbinned::spec::detail
