// Texts, debug forms and causes of the table layer errors; see
// table_error.hpp.
#include "arrow/table_error.hpp"

namespace qx::arrow {

// Turns the errors of the table layer into display text, debug trees and lists of causes.
// Factories store a value in a variant, and the text methods then pick their wording by the
// alternative held. ArrowTableError sits outermost: it can hold an IngestError or an ExportError,
// which can in turn hold an ArrowError, so a display text is built by putting one prefix per layer
// before the inner text. The factories take their arguments by value and move them in, so a
// finished error owns its strings.
DebugForm ArrowError::debug_form() const { return DebugForm::wrap("ArrowError", DebugForm::text(message)); }
DebugForm ParquetError::debug_form() const { return DebugForm::wrap("ParquetError", DebugForm::text(message)); }

// ---------------------------------------------------------------- ExportError

ExportError ExportError::arrow(ArrowError e) { return ExportError(std::move(e)); }
// The argument's type alone selects the variant alternative, which works because ArrowError and
// IoError are distinct types.
ExportError ExportError::io(IoError e) { return ExportError(std::move(e)); }

std::string ExportError::to_string() const {
  if (const auto* a = as_arrow()) return "Arrow error: " + a->to_string();
  // With two alternatives, a null as_arrow() leaves only IoError, so std::get cannot pick the
  // wrong one here.
  return "IO error: " + std::get<IoError>(payload()).to_string();
}

DebugForm ExportError::debug_form() const {
  if (const auto* a = as_arrow()) return DebugForm::wrap("Arrow", a->debug_form());
  return DebugForm::wrap("Io", std::get<IoError>(payload()).debug_form());
}

// Both variants wrap an error, so a value is returned for either; it is the to_string() text
// without the "Arrow error: " or "IO error: " prefix.
std::optional<std::string> ExportError::cause() const {
  return std::visit([](const auto& e) { return e.to_string(); }, payload());
}

std::vector<std::string> ExportError::cause_chain() const {
  return std::visit([](const auto& e) { return core::error_chain_texts(e); }, payload());
}

// ---------------------------------------------------------------- IngestError

IngestError IngestError::ipc(ArrowError e) { return IngestError(std::move(e)); }
// The string is wrapped in its own struct because the payload has no plain string alternative; the
// struct type is what marks the variant.
IngestError IngestError::missing_column(std::string column) { return IngestError(MissingColumn{std::move(column)}); }
IngestError IngestError::wrong_type(std::string col, std::string expected, std::string actual) {
  return IngestError(WrongType{std::move(col), std::move(expected), std::move(actual)});
}
IngestError IngestError::empty_yields(std::uint64_t row, std::string channel, std::string sample) {
  return IngestError(EmptyYields{row, std::move(channel), std::move(sample)});
}
// The braces fill the struct by position. Channel and sample share a type, as do expected and
// actual, so swapping a pair would still compile and give a wrong message.
IngestError IngestError::inconsistent_bins(std::string channel, std::string sample, std::uint64_t expected,
                                           std::uint64_t actual) {
  return IngestError(InconsistentBins{std::move(channel), std::move(sample), expected, actual});
}

std::string IngestError::to_string() const {
  if (const auto* a = as_ipc()) return "Arrow IPC deserialization failed: " + a->to_string();
  if (const auto* m = as_missing_column()) return "missing required column: " + m->column;
  if (const auto* w = as_wrong_type()) {
    return "column '" + w->col + "' has wrong type: expected " + w->expected + ", got " + w->actual;
  }
  if (const auto* e = as_empty_yields()) {
    return "row " + std::to_string(e->row) + ": yields list is null or empty for channel=" + e->channel +
           ", sample=" + e->sample;
  }
  // Reached once the four tests above have failed. A new variant needs its own branch before this
  // line, or std::get throws std::bad_variant_access for it.
  const auto& b = std::get<InconsistentBins>(payload());
  // For channel SR, sample bkg, expected 4 and actual 3 the text is: inconsistent bin count in
  // channel 'SR': expected 4, got 3 (sample 'bkg').
  return "inconsistent bin count in channel '" + b.channel + "': expected " + std::to_string(b.expected) + ", got " +
         std::to_string(b.actual) + " (sample '" + b.sample + "')";
}

// Tests the variants in the same order as to_string(), with InconsistentBins again as the
// fallthrough. Names go in as text and the row and bin counts as numbers.
DebugForm IngestError::debug_form() const {
  if (const auto* a = as_ipc()) return DebugForm::wrap("Ipc", a->debug_form());
  if (const auto* m = as_missing_column()) return DebugForm::wrap("MissingColumn", DebugForm::text(m->column));
  if (const auto* w = as_wrong_type()) {
    return DebugForm::record("WrongType", DebugForm::Fields{{"col", DebugForm::text(w->col)},
                                                            {"expected", DebugForm::text(w->expected)},
                                                            {"actual", DebugForm::text(w->actual)}});
  }
  if (const auto* e = as_empty_yields()) {
    return DebugForm::record("EmptyYields", DebugForm::Fields{{"row", DebugForm::number(e->row)},
                                                              {"channel", DebugForm::text(e->channel)},
                                                              {"sample", DebugForm::text(e->sample)}});
  }
  const auto& b = std::get<InconsistentBins>(payload());
  return DebugForm::record("InconsistentBins", DebugForm::Fields{{"channel", DebugForm::text(b.channel)},
                                                                 {"sample", DebugForm::text(b.sample)},
                                                                 {"expected", DebugForm::number(b.expected)},
                                                                 {"actual", DebugForm::number(b.actual)}});
}

// The other four variants describe the problem in their own fields and wrap no error, so they end
// the chain here.
std::optional<std::string> IngestError::cause() const {
  if (const auto* a = as_ipc()) return a->to_string();
  return std::nullopt;
}

// Agrees with cause(): the list is empty exactly for the variants where cause() gives nullopt.
std::vector<std::string> IngestError::cause_chain() const {
  if (const auto* a = as_ipc()) return core::error_chain_texts(*a);
  return {};
}

// ---------------------------------------------------------------- ArrowTableError

ArrowTableError ArrowTableError::parquet(ParquetError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::arrow(ArrowError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::io(IoError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::ingest(IngestError e) { return ArrowTableError(std::move(e)); }
ArrowTableError ArrowTableError::export_error(ExportError e) { return ArrowTableError(std::move(e)); }

namespace {

// Indexed by payload().index(), so the entries must follow the order of the base class's type
// list. Index 3 is IngestError: a missing column x reads "Ingest error: missing required column:
// x".
constexpr const char* kTablePrefixes[] = {
    "Parquet read/write error: ", "Arrow error: ", "IO error: ", "Ingest error: ", "Export error: "};
// Parallel to kTablePrefixes and bound to the same order; a new alternative needs an entry in both
// arrays, or the lookup reads past the end.
constexpr const char* kTableVariants[] = {"Parquet", "Arrow", "Io", "Ingest", "Export"};

}  // namespace

std::string ArrowTableError::to_string() const {
  return kTablePrefixes[payload().index()] + std::visit([](const auto& e) { return e.to_string(); }, payload());
}

// The index gives the outer name and the visit gives the inner form, so an ingest error nests its
// own variant inside Ingest.
DebugForm ArrowTableError::debug_form() const {
  return DebugForm::wrap(kTableVariants[payload().index()],
                         std::visit([](const auto& e) { return e.debug_form(); }, payload()));
}

std::optional<std::string> ArrowTableError::cause() const {
  return std::visit([](const auto& e) { return e.to_string(); }, payload());
}

// The walk starts at the wrapped error, so this error's own prefixed text is not part of what is
// passed on.
std::vector<std::string> ArrowTableError::cause_chain() const {
  return std::visit([](const auto& e) { return core::error_chain_texts(e); }, payload());
}

}  // namespace qx::arrow
