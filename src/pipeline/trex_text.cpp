// The TREx text made from the YAML form; see trex_text.hpp.
#include "pipeline/trex_text.hpp"

#include <algorithm>
#include <vector>

#include "core/error.hpp"
#include "core/known_names.hpp"
#include "core/number_text.hpp"
#include "core/unicode_space.hpp"
#include "pipeline/paths.hpp"
#include "translate/trex/text.hpp"
#include "translate/trex/values.hpp"

namespace qx::pipeline {

namespace {

using config::TrexConfigYamlInputs;
using core::decode_utf8_char;
using core::leading_space_length;
using core::trim_unicode_lenient;

// Start of the dotted field paths used in error messages. These paths tell the user where to look
// and do not enter the TREx text.
constexpr std::string_view kField = "inputs.trex_config_yaml";

// Decides in quote_trex_value whether a value can stand bare. White space is tested at each byte
// position, so a space character of several bytes is found at its first byte.
bool has_space_or_hash(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' || leading_space_length(text.substr(i)) != 0) return true;
  }
  return false;
}

// C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
bool breaks_line(std::string_view text) {
  // The step is left out of the loop header because characters differ in length; each branch
  // advances by itself.
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, n] = decode_utf8_char(text.substr(i));
    // No character could be decoded here. Moving on by one byte keeps the loop from standing still
    // and lets the rest of the value be checked.
    if (n == 0) {
      ++i;
      continue;
    }
    // Tab (0x09) is below 0x20, so it is refused along with the line feed, although it does not
    // end a line.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
    i += n;
  }
  return false;
}

// Turns a"b into "a\"b" and doubles each backslash. Whether the reader undoes this for a given
// value is settled by reads_back, not assumed.
std::string escaped_in_double_quotes(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Whether the line "{key}: {written}" reads back as one entry whose value is
// `value`, by the TREx text reader itself.
bool reads_back(std::string_view key, std::string_view written, std::string_view value) {
  // Must form the line just as TextBuilder::line does. If the two drift apart, the test speaks
  // about a line other than the one written.
  std::string text(key);
  text += ": ";
  text.append(written);
  text += '\n';
  const auto doc = translate::trex::tokenize_trex_config(text);
  // Exactly one global entry and no block is required, so a value that the reader would cut, split
  // or take as something else fails the comparison.
  return doc && doc->blocks.empty() && doc->globals.size() == 1 && doc->globals[0].value == value;
}

// For example, "regions" and 2 give inputs.trex_config_yaml.regions[2]; the index counts from
// zero.
std::string field_index(std::string_view list, std::size_t i) {
  return std::string(kField) + "." + std::string(list) + "[" + std::to_string(i) + "]";
}

// Builds the text line by line; the first failure sticks.
class TextBuilder {
 public:
  bool ok() const { return !error_; }
  // Callable only on an expiring builder, since it moves the text or the error out. After a
  // failure the partly built text is dropped.
  Result<std::string> finish() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(out_);
  }

  // Appends even after a failure, which does no harm to the result because finish() then returns
  // the error and not the text.
  void empty_line() { out_ += '\n'; }
  // An End line ("EndRegion"), closing the block above it.
  void end_line(std::string_view word) {
    if (ok()) out_.append(word).append("\n");
  }
  // Writes without checking for control characters. It is for constants, type names, numbers and
  // parts the caller has already checked; free text from the specification goes through the other
  // methods.
  void fixed(std::string_view key, std::string_view value) { line(key, value); }

  // The early return matters: without it a quoting failure here would overwrite an earlier error,
  // and the first one is the one to report.
  void quoted(std::string_view key, std::string_view value, const std::string& field) {
    if (!ok()) return;
    auto q = quote_trex_value(value);
    if (!q) {
      error_ = std::move(q.error());
      return;
    }
    // Checked after quoting because trimming clears only the ends. A value with a line feed in its
    // middle is put in quotes by quote_trex_value and refused here.
    checked_line(key, *q, field);
  }
  // The path is written as the specification gives it, without resolving; the importer takes
  // relative ones against the input's base_dir.
  void quoted_path(std::string_view key, const std::filesystem::path& value, const std::string& field) {
    quoted(key, display(value), field);
  }
  // A value written as it stands when the reader gives it back unchanged,
  // else quoted with its backslashes and double quotes escaped: a "#", a
  // "//" or a "%" after white space would otherwise start a comment and cut
  // the value, and a value enclosed in quotes would lose them.
  void trimmed(std::string_view key, std::string_view value, const std::string& field) {
    const std::string_view t = trim_unicode_lenient(value);
    if (!check(t, field)) return;
    if (reads_back(key, t, t)) return line(key, t);
    const std::string quoted = escaped_in_double_quotes(t);
    if (reads_back(key, quoted, t)) return line(key, quoted);
    fail(field + " cannot be written to the TREx text without changing it: " + translate::trex::trex_quoted(t));
  }
  // Joins the items unquoted and as given: SR and CR under Regions become "Regions: SR, CR". An
  // empty span would write a key without a value, so the callers test for that first.
  void list(std::string_view key, std::span<const std::string> items, const std::string& field) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!check(items[i], field + "[" + std::to_string(i) + "]")) return;
      if (i > 0) joined += ", ";
      joined += items[i];
    }
    line(key, joined);
  }
  // A line whose value is already formed from checked parts.
  void checked_line(std::string_view key, std::string_view value, const std::string& field) {
    if (check(value, field)) line(key, value);
  }
  // Also false when an earlier failure is held, so a caller can stop on false without asking which
  // of the two it was.
  bool check(std::string_view value, const std::string& field) {
    if (!ok()) return false;
    if (breaks_line(value)) {
      error_ = core::ErrorChain(field + " must not contain line breaks or other control characters");
      return false;
    }
    return true;
  }
  // Keeps the first error; a later one is often only a consequence of it.
  void fail(std::string message) {
    if (ok()) error_ = core::ErrorChain(std::move(message));
  }

 private:
  // Does nothing once an error is held. This lets the block functions call one method after
  // another without testing each result.
  void line(std::string_view key, std::string_view value) {
    if (!ok()) return;
    out_.append(key);
    out_ += ": ";
    out_.append(value);
    out_ += '\n';
  }

  std::string out_;
  std::optional<core::ErrorChain> error_;
};

// Absent and white space only count as the same, and the callers then leave the line out.
bool blank(const std::optional<std::string>& text) { return !text || trim_unicode_lenient(*text).empty(); }

// At least one of the two paths is needed, and when both are given both are written. A blank
// measurement or poi is left out, with no default put in its place.
Result<std::string> hist_text(const TrexConfigYamlInputs& in) {
  if (!in.histo_path && !in.combination_xml) {
    return fail(std::string(kField) + ".read_from=HIST requires histo_path or combination_xml");
  }
  const std::string f(kField);
  TextBuilder t;
  t.fixed("ReadFrom", "HIST");
  if (in.histo_path) t.quoted_path("HistoPath", *in.histo_path, f + ".histo_path");
  if (in.combination_xml) t.quoted_path("CombinationXml", *in.combination_xml, f + ".combination_xml");
  if (!blank(in.measurement)) t.quoted("Measurement", *in.measurement, f + ".measurement");
  if (!blank(in.poi)) t.quoted("POI", *in.poi, f + ".poi");
  t.empty_line();
  return std::move(t).finish();
}

std::vector<std::string> names_of(const auto& items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

void region_block(TextBuilder& t, const config::TrexYamlRegion& region, std::size_t i) {
  const std::string f = field_index("regions", i);
  t.quoted("Region", region.name, f + ".name");
  t.trimmed("Variable", region.variable, f + ".variable");
  std::string edges;
  // Edges keep the order given. There are at least two, as ntup_text has checked before any block
  // is written.
  for (std::size_t k = 0; k < region.binning_edges.size(); ++k) {
    if (k > 0) edges += ", ";
    edges += trex_number_text(region.binning_edges[k]);
  }
  t.fixed("Binning", edges);
  if (!blank(region.selection)) t.trimmed("Selection", *region.selection, f + ".selection");
  // The tree name is written only together with a data file; without one, data_tree_name is passed
  // over.
  if (region.data_file) {
    t.quoted_path("DataFile", *region.data_file, f + ".data_file");
    if (region.data_tree_name) t.quoted("DataTreeName", *region.data_tree_name, f + ".data_tree_name");
  }
  // Closed, so that the Sample and Systematic blocks after the regions are
  // not read as blocks of the last region (which would confine them to it).
  t.end_line("EndRegion");
  t.empty_line();
}

void sample_block(TextBuilder& t, const config::TrexYamlSample& sample, std::size_t i) {
  const std::string f = field_index("samples", i);
  t.quoted("Sample", sample.name, f + ".name");
  t.fixed("Type", config::variant_name(sample.kind));
  t.quoted_path("File", sample.file, f + ".file");
  if (sample.tree_name) t.quoted("TreeName", *sample.tree_name, f + ".tree_name");
  if (!blank(sample.weight)) t.trimmed("Weight", *sample.weight, f + ".weight");
  // An absent list and an empty one are treated alike: no Regions line is written.
  if (sample.regions && !sample.regions->empty()) t.list("Regions", *sample.regions, f + ".regions");
  for (std::size_t k = 0; k < sample.norm_factors.size(); ++k) {
    const std::string_view factor = trim_unicode_lenient(sample.norm_factors[k]);
    // A blank factor is skipped, but k still counts it, so the index in a message matches the
    // position in the YAML list.
    if (!factor.empty()) t.checked_line("NormFactor", factor, f + ".norm_factors[" + std::to_string(k) + "]");
  }
  for (std::size_t k = 0; k < sample.norm_sys.size(); ++k) {
    const config::TrexYamlNormSys& sys = sample.norm_sys[k];
    const std::string name(trim_unicode_lenient(sys.name));
    // The name is checked here because fixed() below does not check. On failure the builder holds
    // the error and the rest of the block is given up.
    if (!t.check(name, f + ".norm_sys[" + std::to_string(k) + "].name")) return;
    // One line per entry, with name, low and high value separated by spaces: lumi with 0.98 and
    // 1.02 gives "NormSys: lumi 0.98 1.02".
    t.fixed("NormSys", name + " " + trex_number_text(sys.lo) + " " + trex_number_text(sys.hi));
  }
  // An MC sample takes part in the MC statistical uncertainty unless the
  // text says otherwise; the YAML form names the ones that do.
  if (sample.kind != config::TrexYamlSampleKind::Data) t.fixed("StatError", sample.stat_error ? "true" : "false");
  t.empty_line();
}

void systematic_block(TextBuilder& t, const config::TrexYamlSystematic& sys, std::size_t i) {
  const std::string f = field_index("systematics", i);
  const std::string named = "systematic '" + sys.name + "'";
  // The builder keeps this error, which also ends the loop over the systematics in ntup_text.
  if (sys.samples.empty()) return t.fail(named + " samples must be non-empty");
  t.quoted("Systematic", sys.name, f + ".name");
  t.fixed("Type", config::variant_name(sys.type));
  t.list("Samples", sys.samples, f + ".samples");
  if (sys.regions && !sys.regions->empty()) t.list("Regions", *sys.regions, f + ".regions");
  // Each type needs its complete pair. A missing half is found after the block's first lines are
  // written, but those are dropped with the rest of the text by finish().
  switch (sys.type) {
    case config::TrexYamlSystematicType::Norm:
      if (!sys.lo || !sys.hi) return t.fail(named + " type=norm requires lo and hi");
      t.fixed("Lo", trex_number_text(*sys.lo));
      t.fixed("Hi", trex_number_text(*sys.hi));
      break;
    case config::TrexYamlSystematicType::Weight:
      if (!sys.weight_up || !sys.weight_down) return t.fail(named + " type=weight requires weight_up and weight_down");
      t.trimmed("WeightUp", *sys.weight_up, f + ".weight_up");
      t.trimmed("WeightDown", *sys.weight_down, f + ".weight_down");
      break;
    case config::TrexYamlSystematicType::Tree:
      if (!sys.file_up || !sys.file_down) return t.fail(named + " type=tree requires file_up and file_down");
      t.quoted_path("FileUp", *sys.file_up, f + ".file_up");
      t.quoted_path("FileDown", *sys.file_down, f + ".file_down");
      if (sys.tree_name) t.quoted("TreeName", *sys.tree_name, f + ".tree_name");
      break;
  }
  t.empty_line();
}

// Each name of `listed` (trimmed; blank entries passed over) must name one
// of `known`: a misspelt region would leave the sample out of the region it
// meant.
Result<void> check_names(const std::vector<std::string>& listed, const std::vector<std::string>& known,
                         std::string_view what, const std::string& field) {
  const core::KnownNames names{known, what, "the configuration's"};
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const std::string_view name = trim_unicode_lenient(listed[k]);
    // The listed name is trimmed before the comparison, so the known names must come in trimmed
    // too, as trimmed_names_of supplies them.
    if (name.empty() || std::find(known.begin(), known.end(), name) != known.end()) continue;
    return fail(core::unknown_name_among(name, names, field + "[" + std::to_string(k) + "]"));
  }
  return {};
}

// The names of blocks as the text writes them: trimmed.
std::vector<std::string> trimmed_names_of(const auto& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.emplace_back(trim_unicode_lenient(item.name));
  return names;
}

// Samples may name regions, and systematics may name samples and regions. The known names are
// collected from the whole configuration first, so the order of the blocks does not matter.
Result<void> check_listed_names(const TrexConfigYamlInputs& in) {
  const std::vector<std::string> regions = trimmed_names_of(in.regions);
  const std::vector<std::string> samples = trimmed_names_of(in.samples);
  for (std::size_t i = 0; i < in.samples.size(); ++i) {
    if (!in.samples[i].regions) continue;
    if (auto ok = check_names(*in.samples[i].regions, regions, "region", field_index("samples", i) + ".regions"); !ok) {
      return ok;
    }
  }
  for (std::size_t i = 0; i < in.systematics.size(); ++i) {
    const config::TrexYamlSystematic& sys = in.systematics[i];
    const std::string f = field_index("systematics", i);
    if (auto ok = check_names(sys.samples, samples, "sample", f + ".samples"); !ok) return ok;
    if (!sys.regions) continue;
    if (auto ok = check_names(*sys.regions, regions, "region", f + ".regions"); !ok) return ok;
  }
  return {};
}

// Works in three stages: checks on the lists as a whole, then the text block by block, then the
// names that blocks use for each other. An earlier stage's failure hides those of the later ones.
Result<std::string> ntup_text(const TrexConfigYamlInputs& in) {
  const std::string f(kField);
  if (in.regions.empty()) return fail(f + ".regions must be non-empty");
  if (in.samples.empty()) return fail(f + ".samples must be non-empty");
  if (auto name = find_duplicate_name(names_of(in.regions))) return fail("duplicate region name: " + *name);
  if (auto name = find_duplicate_name(names_of(in.samples))) return fail("duplicate sample name: " + *name);
  for (const config::TrexYamlRegion& region : in.regions) {
    // Two edges bound one bin, the least a region can have.
    if (region.binning_edges.size() < 2) return fail("region '" + region.name + "' binning_edges must have >= 2 edges");
  }

  TextBuilder t;
  t.fixed("ReadFrom", "NTUP");
  // The defaults here and below apply only when the key is absent. A value that is present but
  // blank goes to quoted() and fails as empty, unlike in hist_text, where a blank measurement or
  // poi is left out.
  if (in.tree_name)
    t.quoted("TreeName", *in.tree_name, f + ".tree_name");
  else
    t.fixed("TreeName", "events");
  if (in.measurement)
    t.quoted("Measurement", *in.measurement, f + ".measurement");
  else
    t.fixed("Measurement", "meas");
  if (in.poi)
    t.quoted("POI", *in.poi, f + ".poi");
  else
    t.fixed("POI", "mu");
  // The YAML form's staterror: every bin, Gaussian (not the TREx defaults of
  // a 5 % threshold and Poisson terms).
  t.fixed("MCstatThreshold", "NONE");
  t.fixed("MCstatConstraint", "GAUSSIAN");
  t.empty_line();
  // Testing ok() in the three loops stops the work at the first block that fails; once an error is
  // held, the later loops do not start.
  for (std::size_t i = 0; i < in.regions.size() && t.ok(); ++i) region_block(t, in.regions[i], i);
  for (std::size_t i = 0; i < in.samples.size() && t.ok(); ++i) sample_block(t, in.samples[i], i);
  for (std::size_t i = 0; i < in.systematics.size() && t.ok(); ++i) systematic_block(t, in.systematics[i], i);
  auto text = std::move(t).finish();
  if (!text) return text;
  // Runs after the text is complete, so a value that cannot be written is reported before a name
  // that matches nothing.
  if (auto ok = check_listed_names(in); !ok) return std::unexpected(std::move(ok.error()));
  return text;
}

}  // namespace

// SR stays bare, my file.root gets double quotes, and a value with a space and a double quote gets
// single quotes. Nothing is escaped, so a value that needs quoting and holds both kinds of quote
// is refused.
Result<std::string> quote_trex_value(std::string_view value) {
  const std::string_view v = trim_unicode_lenient(value);
  if (v.empty()) return fail("value cannot be empty");
  // Only white space or "#" calls for quoting. A quote character alone does not, so a"b is
  // returned as it stands.
  if (!has_space_or_hash(v)) return std::string(v);
  if (v.find('"') == std::string_view::npos) return "\"" + std::string(v) + "\"";
  if (v.find('\'') == std::string_view::npos) return "'" + std::string(v) + "'";
  return fail("cannot safely quote value containing both single and double quotes: " + core::debug_quote(v));
}

// Sorting a copy brings equal names together, so comparing neighbours is enough. The result is the
// first duplicate in sorted order, not in list order: b, a, b, a gives a.
std::optional<std::string> find_duplicate_name(std::span<const std::string> names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    if (sorted[i] == sorted[i + 1]) return sorted[i];
  }
  return std::nullopt;
}

std::string trex_number_text(double x) { return core::format_shortest(x); }

Result<std::string> trex_yaml_to_config_text(const TrexConfigYamlInputs& inputs) {
  // Trimmed and raised to upper case, so " ntup " selects NTUP. Only ASCII letters change.
  std::string mode(trim_unicode_lenient(inputs.read_from));
  for (char& c : mode) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (mode == "NTUP") return ntup_text(inputs);
  if (mode == "HIST") return hist_text(inputs);
  // The message shows the mode after trimming and upper-casing: csv is reported as CSV.
  return fail(std::string(kField) + ".read_from must be NTUP or HIST in v0, got=" + mode);
}

}  // namespace qx::pipeline
