// The HistFactory export: documents built as small element trees, indented
// and serialised the way pyhf's writer (ElementTree) does, and the
// histograms collected in writing order for the ROOT file.
#include "translate/histfactory/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "core/number_text.hpp"
#include "root/th1_writer.hpp"
#include "translate/histfactory/schema_dtd.hpp"
#include "translate/histfactory/xml_values.hpp"
#include "translate/pyhf/workspace_reader.hpp"

namespace qx::translate::histfactory {

namespace {

namespace fs = std::filesystem;
using json = core::json::Value;

constexpr std::string_view kDataFile = "data.root";
constexpr std::string_view kChannelsDir = "channels";

// ------------------------------------------------------------ number text

// Python's str() of a float: shortest round-trip digits, plain notation for
// decimal exponents -4..15 with at least one fraction digit, otherwise
// "d.ddde+XX" with a signed exponent of at least two digits.
std::string python_float(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  const core::ShortestDigits sd = core::shortest_digits(x);
  const std::string& d = sd.digits;
  const int decpt = sd.exponent + 1;
  const auto n = static_cast<int>(d.size());
  std::string out = x < 0 ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + d;
    } else if (decpt >= n) {
      out += d + std::string(static_cast<std::size_t>(decpt - n), '0') + ".0";
    } else {
      out += d.substr(0, static_cast<std::size_t>(decpt)) + "." + d.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += d.substr(0, 1);
  if (n > 1) out += "." + d.substr(1);
  const int e = sd.exponent;
  out += e < 0 ? "e-" : "e+";
  const std::string digits = std::to_string(e < 0 ? -e : e);
  if (digits.size() < 2) out += "0";
  return out + digits;
}

// Python's str() of a JSON scalar as pyhf reads it: integers stay integers.
std::string python_str(const json& v) {
  switch (v.kind()) {
    case json::Kind::integer: return std::to_string(v.as_i64());
    case json::Kind::unsigned_integer: return std::to_string(v.as_u64());
    case json::Kind::floating: return python_float(v.as_f64());
    case json::Kind::boolean: return v.as_bool() ? "True" : "False";
    case json::Kind::string: return v.as_string();
    default: return "None";
  }
}

// ----------------------------------------------------------- element tree

struct Element {
  std::string tag{};
  std::vector<std::pair<std::string, std::string>> attributes{};  // in insertion order
  std::optional<std::string> text{};
  std::optional<std::string> tail{};
  std::vector<Element> children{};

  void set(const std::string& key, std::string value) {
    for (auto& [k, v] : attributes) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    attributes.emplace_back(key, std::move(value));
  }
};

bool blank(const std::optional<std::string>& s) {
  if (!s) return true;
  for (char c : *s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// The indentation pyhf applies before writing: children one level (two
// blanks) deeper, each element's tail leading to the next sibling's level.
void indent(Element& e, int level = 0) {
  const std::string i = "\n" + std::string(static_cast<std::size_t>(level) * 2, ' ');
  if (!e.children.empty()) {
    if (blank(e.text)) e.text = i + "  ";
    if (blank(e.tail)) e.tail = i;
    for (Element& child : e.children) indent(child, level + 1);
    if (blank(e.tail)) e.tail = i;
  } else if (level > 0 && blank(e.tail)) {
    e.tail = i;
  }
}

// ElementTree's escaping: &, < and > everywhere; in attribute values also
// the double quote and the white-space characters a parser would normalise.
std::string escape(std::string_view s, bool attribute) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#09;" : "\t"; break;
      default: out += c;
    }
  }
  return out;
}

void serialize(const Element& e, std::string& out) {
  out += "<" + e.tag;
  for (const auto& [k, v] : e.attributes) out += " " + k + "=\"" + escape(v, true) + "\"";
  const bool has_text = e.text && !e.text->empty();
  if (!has_text && e.children.empty()) {
    out += " />";
  } else {
    out += ">";
    if (e.text) out += escape(*e.text, false);
    for (const Element& child : e.children) serialize(child, out);
    out += "</" + e.tag + ">";
  }
  if (e.tail) out += escape(*e.tail, false);
}

// ------------------------------------------------------------- the export

std::string hist_name(const std::string& channel, const std::string& sample, const std::string& modifier = "",
                      const std::string& suffix = "") {
  std::string middle;
  for (const std::string* part : {&channel, &sample, &modifier}) {
    if (part->empty()) continue;
    if (!middle.empty()) middle += "_";
    middle += *part;
  }
  return "hist" + middle + suffix;
}

std::vector<double> numbers(const json& v) {
  std::vector<double> out;
  if (!v.is_array()) return out;
  for (const json& x : v) out.push_back(x.is_number() ? x.get<double>() : 0.0);
  return out;
}

// `part` over `whole`, bin by bin, 0 where the whole is 0.
std::vector<double> relative(const std::vector<double>& part, const std::vector<double>& whole) {
  std::vector<double> out(part.size(), 0.0);
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i < whole.size() && whole[i] != 0) out[i] = part[i] / whole[i];
  }
  return out;
}

const json& member(const json& object, const char* key) {
  static const json kNull;
  const json* found = object.find(key);
  return found == nullptr ? kNull : *found;
}

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

class Exporter {
 public:
  explicit Exporter(const json& spec) : spec_(spec) {}

  core::CoreResult<Element> channel(const json& channel_spec) {
    const std::string name = text_of(member(channel_spec, "name"));
    Element channel{.tag = "Channel"};
    channel.set("Name", name);
    channel.set("InputFile", std::string(kDataFile));
    const json& observations = member(spec_, "observations");
    if (observations.is_array() && !observations.empty()) {
      const json* observation = nullptr;
      for (const json& o : observations) {
        if (text_of(member(o, "name")) == name) {
          observation = &o;
          break;
        }
      }
      if (!observation) {
        return std::unexpected(core::CoreError::validation("channel `" + name + "` has no observation to export"));
      }
      Element data{.tag = "Data"};
      const std::string histo = hist_name(name, "data");
      data.set("HistoName", histo);
      data.set("InputFile", std::string(kDataFile));
      if (auto ok = histogram(histo, numbers(member(*observation, "data"))); !ok) return std::unexpected(ok.error());
      channel.children.push_back(std::move(data));
    }
    // pyhf's staterror is a Gaussian constraint on every bin it names; the
    // importer's defaults (Poisson constraints, bins under 5 % pruned) would
    // give back another model, so a channel with one says so.
    if (has_staterror(channel_spec)) {
      Element config{.tag = "StatErrorConfig"};
      config.set("RelErrorThreshold", "0.0");
      config.set("ConstraintType", "Gaussian");
      channel.children.push_back(std::move(config));
    }
    for (const json& sample_spec : member(channel_spec, "samples")) {
      auto sample = this->sample(sample_spec, name);
      if (!sample) return std::unexpected(sample.error());
      channel.children.push_back(std::move(*sample));
    }
    return channel;
  }

  Element measurement(const json& measurement_spec) const {
    static const std::map<std::string, std::string> kPrefixes = {
        {"normsys", "alpha_"}, {"histosys", "alpha_"}, {"shapesys", "gamma_"}, {"staterror", "gamma_"}};
    const json& config = member(measurement_spec, "config");
    std::string fixed;
    std::string lumi = "1.0";
    std::string lumi_err = "0.0";
    for (const json& p : member(config, "parameters")) {
      const std::string name = text_of(member(p, "name"));
      const json& is_fixed = member(p, "fixed");
      if (is_fixed.is_boolean() && is_fixed.get<bool>()) {
        std::string setting = name;
        if (name == lumi_name_) {
          setting = "Lumi";
        } else if (auto type = modifier_types_.find(name); type != modifier_types_.end()) {
          if (auto prefix = kPrefixes.find(type->second); prefix != kPrefixes.end()) setting = prefix->second + name;
        }
        if (!fixed.empty()) fixed += " ";
        fixed += setting;
      }
      if (name == lumi_name_) {
        const json& aux = member(p, "auxdata");
        const json& sigmas = member(p, "sigmas");
        if (aux.is_array() && !aux.empty()) lumi = python_str(aux[0]);
        if (sigmas.is_array() && !sigmas.empty()) lumi_err = python_str(sigmas[0]);
      }
    }
    Element m{.tag = "Measurement"};
    m.set("Name", text_of(member(measurement_spec, "name")));
    m.set("Lumi", lumi);
    m.set("LumiRelErr", lumi_err);
    m.children.push_back(Element{.tag = "POI", .text = text_of(member(config, "poi"))});
    // HistFactory calls the luminosity "Lumi". A workspace's own spelling of
    // that name ("lumi") is kept by listing it in a setting that changes
    // nothing, ahead of any other, where the importer looks for it.
    if (lumi_name_ != "Lumi" && spells_lumi(lumi_name_)) {
      Element naming{.tag = "ParamSetting", .text = lumi_name_};
      naming.set("Const", "False");
      m.children.push_back(std::move(naming));
    }
    if (!fixed.empty()) {
      Element setting{.tag = "ParamSetting", .text = fixed};
      setting.set("Const", "True");
      m.children.push_back(std::move(setting));
    }
    return m;
  }

  void note_modifier_types() {
    for (const json& c : member(spec_, "channels")) {
      for (const json& s : member(c, "samples")) {
        for (const json& m : member(s, "modifiers")) {
          const std::string name = text_of(member(m, "name"));
          const std::string type = text_of(member(m, "type"));
          modifier_types_[name] = type;
          if (type == "lumi" && lumi_name_.empty()) lumi_name_ = name;
        }
      }
    }
  }

  std::vector<root::HistogramToWrite>& histograms() { return histograms_; }

 private:
  static bool has_staterror(const json& channel_spec) {
    for (const json& s : member(channel_spec, "samples")) {
      for (const json& m : member(s, "modifiers")) {
        if (text_of(member(m, "type")) == "staterror") return true;
      }
    }
    return false;
  }

  core::CoreResult<void> histogram(const std::string& name, std::vector<double> contents) {
    if (!names_.insert(name).second) {
      return std::unexpected(core::CoreError::validation("Duplicate key " + name + " being written."));
    }
    histograms_.push_back({name, "", std::move(contents)});
    return {};
  }

  core::CoreResult<Element> sample(const json& sample_spec, const std::string& channel) {
    const std::string name = text_of(member(sample_spec, "name"));
    const std::vector<double> nominal = numbers(member(sample_spec, "data"));
    const std::string histo = hist_name(channel, name);
    Element sample{.tag = "Sample"};
    sample.set("Name", name);
    sample.set("HistoName", histo);
    sample.set("InputFile", std::string(kDataFile));
    sample.set("NormalizeByTheory", "False");
    for (const json& modifier_spec : member(sample_spec, "modifiers")) {
      if (text_of(member(modifier_spec, "type")) == "lumi") sample.set("NormalizeByTheory", "True");
      auto modifier = this->modifier(modifier_spec, channel, name, nominal);
      if (!modifier) return std::unexpected(modifier.error());
      if (*modifier) sample.children.push_back(std::move(**modifier));
    }
    if (auto ok = histogram(histo, nominal); !ok) return std::unexpected(ok.error());
    return sample;
  }

  // The modifier's element, or none for the luminosity and for types the
  // format has no element for.
  core::CoreResult<std::optional<Element>> modifier(const json& spec, const std::string& channel,
                                                    const std::string& sample, const std::vector<double>& nominal) {
    const std::string name = text_of(member(spec, "name"));
    const std::string type = text_of(member(spec, "type"));
    const json& data = member(spec, "data");
    Element e;
    e.set("Name", name);
    if (type == "histosys") {
      e.tag = "HistoSys";
      const std::string low = hist_name(channel, sample, name, "Low");
      const std::string high = hist_name(channel, sample, name, "High");
      e.set("HistoNameLow", low);
      e.set("HistoNameHigh", high);
      if (auto ok = histogram(low, numbers(member(data, "lo_data"))); !ok) return std::unexpected(ok.error());
      if (auto ok = histogram(high, numbers(member(data, "hi_data"))); !ok) return std::unexpected(ok.error());
    } else if (type == "normsys") {
      e.tag = "OverallSys";
      e.set("High", python_str(member(data, "hi")));
      e.set("Low", python_str(member(data, "lo")));
    } else if (type == "normfactor") {
      // The range of a normalisation factor is an attribute of its element,
      // so it comes from the first measurement only.
      e.tag = "NormFactor";
      json val = 1, low = 0, high = 10;
      const json& measurements = member(spec_, "measurements");
      if (measurements.is_array() && !measurements.empty()) {
        for (const json& p : member(member(measurements[0], "config"), "parameters")) {
          if (text_of(member(p, "name")) != name) continue;
          const json& inits = member(p, "inits");
          if (inits.is_array() && !inits.empty()) val = inits[0];
          const json& bounds = member(p, "bounds");
          if (bounds.is_array() && !bounds.empty() && bounds[0].is_array() && bounds[0].size() == 2) {
            low = bounds[0][0];
            high = bounds[0][1];
          }
        }
      }
      e.set("Val", python_str(val));
      e.set("Low", python_str(low));
      e.set("High", python_str(high));
    } else if (type == "staterror" || type == "shapesys") {
      const std::string histo = hist_name(channel, sample, name);
      if (type == "staterror") {
        e.tag = "StatError";
        e.attributes.clear();
        e.set("Activate", "True");
      } else {
        e.tag = "ShapeSys";
        e.set("ConstraintType", "Poisson");
      }
      e.set("HistoName", histo);
      if (auto ok = histogram(histo, relative(numbers(data), nominal)); !ok) return std::unexpected(ok.error());
    } else if (type == "shapefactor") {
      e.tag = "ShapeFactor";
    } else {
      return std::optional<Element>{};
    }
    return std::optional<Element>{std::move(e)};
  }

  const json& spec_;
  std::string lumi_name_;  // the first lumi modifier's name
  std::map<std::string, std::string> modifier_types_;
  std::vector<root::HistogramToWrite> histograms_;
  std::set<std::string> names_;
};

core::CoreError bad_name(std::string_view what, std::string_view name) {
  return core::CoreError::validation(std::string(what) + " `" + std::string(name) +
                                     "` cannot be part of a file name (it holds '/' or NUL)");
}

bool file_name_safe(std::string_view s) { return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos; }

}  // namespace

core::CoreResult<HistfactoryExport> build_histfactory_export(std::string_view text, std::string_view prefix) {
  if (auto checked = pyhf::Workspace::deserialize(text); !checked) return std::unexpected(checked.error());
  const auto parsed = core::json::parse_value(text);
  if (!parsed) return std::unexpected(core::CoreError::validation("workspace is not valid JSON"));
  const json& spec = *parsed;
  if (!file_name_safe(prefix)) return std::unexpected(bad_name("--prefix", prefix));

  Exporter exporter(spec);
  exporter.note_modifier_types();
  HistfactoryExport out;
  const std::string output_prefix = std::string(kChannelsDir) + "/" + std::string(prefix);
  Element combination{.tag = "Combination"};
  combination.set("OutputFilePrefix", output_prefix);
  for (const json& channel_spec : member(spec, "channels")) {
    const std::string name = text_of(member(channel_spec, "name"));
    if (!file_name_safe(name)) return std::unexpected(bad_name("channel", name));
    auto channel = exporter.channel(channel_spec);
    if (!channel) return std::unexpected(channel.error());
    indent(*channel);
    std::string doc = "<!DOCTYPE Channel SYSTEM '../HistFactorySchema.dtd'>\n\n";
    serialize(*channel, doc);
    const std::string file = output_prefix + "_" + name + ".xml";
    out.files[file] = std::move(doc);
    combination.children.push_back(Element{.tag = "Input", .text = file});
  }
  for (const json& measurement : member(spec, "measurements")) {
    combination.children.push_back(exporter.measurement(measurement));
  }
  indent(combination);
  std::string doc = "<!DOCTYPE Combination  SYSTEM 'HistFactorySchema.dtd'>\n\n";
  serialize(combination, doc);
  out.files["combination.xml"] = std::move(doc);
  out.files["HistFactorySchema.dtd"] = std::string(kHistFactorySchemaDtd);

  auto root_bytes = root::th1d_file_bytes(kDataFile, exporter.histograms());
  if (!root_bytes) return std::unexpected(root_bytes.error());
  out.files[std::string(kDataFile)] = std::string(root_bytes->begin(), root_bytes->end());
  return out;
}

namespace {

core::CoreError export_io_error(int err, std::string_view what, const fs::path& path) {
  return core::CoreError::validation(std::string(what) + " " + path.string() + ": " +
                                     core::IoError::from_errno(err).message);
}

// What the export placed in `out_dir` before a failure, taken back: files
// that were not there before, and a "channels" directory it made.
struct Placed {
  std::vector<fs::path> new_files;
  std::optional<fs::path> new_channels;

  void take_back() const {
    for (const fs::path& f : new_files) ::unlink(f.c_str());
    if (new_channels) ::rmdir(new_channels->c_str());
  }
};

// `out_dir`/channels as a real directory of the export's own. A symbolic
// link there (to a directory anywhere) is replaced by a directory, so that
// no channel document is written through it; the link's target is left
// alone.
core::CoreResult<void> channels_directory(const fs::path& dir, Placed& placed) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (!S_ISLNK(st.st_mode)) {
      return std::unexpected(core::CoreError::validation("cannot write the channel documents: " + dir.string() +
                                                         " exists and is not a directory"));
    }
    if (::unlink(dir.c_str()) != 0) return std::unexpected(export_io_error(errno, "cannot replace the link", dir));
  } else if (errno != ENOENT) {
    return std::unexpected(export_io_error(errno, "cannot inspect", dir));
  }
  if (::mkdir(dir.c_str(), 0777) != 0) return std::unexpected(export_io_error(errno, "cannot create", dir));
  placed.new_channels = dir;
  return {};
}

// Moves one staged file to its place. rename() replaces what is there,
// a symbolic link included, and never writes through it.
core::CoreResult<void> place(const fs::path& staged, const fs::path& target, Placed& placed) {
  struct stat st {};
  const bool existed = ::lstat(target.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    return std::unexpected(core::CoreError::validation("cannot write " + target.string() + ": it is a directory"));
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    return std::unexpected(export_io_error(errno, "cannot write", target));
  }
  if (!existed) placed.new_files.push_back(target);
  return {};
}

// The staged export moved into `out_dir`, the documents last so that a
// combination.xml only appears beside the files it names.
core::CoreResult<void> commit(const HistfactoryExport& export_files, const fs::path& staging, const fs::path& out_dir) {
  Placed placed;
  auto ok = channels_directory(out_dir / kChannelsDir, placed);
  std::vector<std::string> order = {"HistFactorySchema.dtd", "data.root"};
  for (const auto& [name, bytes] : export_files.files) {
    if (name != "HistFactorySchema.dtd" && name != "data.root" && name != "combination.xml") order.push_back(name);
  }
  order.emplace_back("combination.xml");
  for (const std::string& name : order) {
    if (!ok) break;
    ok = place(staging / name, out_dir / name, placed);
  }
  if (!ok) placed.take_back();
  return ok;
}

}  // namespace

core::CoreResult<void> write_histfactory_export(const HistfactoryExport& export_files, const fs::path& out_dir) {
  // Every file is first written whole into a fresh directory inside
  // `out_dir`, so that a failure while writing (a full disk) leaves the
  // directory as it was; only then are the files moved into place.
  std::string pattern = (out_dir / ".export.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(export_io_error(errno, "cannot create a staging directory in", out_dir));
  }
  const fs::path staging(pattern);
  core::CoreResult<void> ok;
  if (::mkdir((staging / kChannelsDir).c_str(), 0777) != 0) {
    ok = std::unexpected(export_io_error(errno, "cannot create", staging / kChannelsDir));
  }
  for (const auto& [name, bytes] : export_files.files) {
    if (!ok) break;
    ok = core::write_file_atomic(staging / name, bytes);
  }
  if (ok) ok = commit(export_files, staging, out_dir);
  std::error_code ec;
  fs::remove_all(staging, ec);
  return ok;
}

}  // namespace qx::translate::histfactory
