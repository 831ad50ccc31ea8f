// Our configuration readers against an independent YAML library: the
// document table tests/config/golden/reference_documents.txt was read by
// serde_yaml 0.8.26 (tools/yaml-crosscheck) and its outcomes committed as
// tests/config/golden/serde_yaml_0_8_26.txt. Values and messages must agree,
// except in the cases listed below, where that older library predates our
// reading rules and our rules hold.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/churn_mapping.hpp"
#include "config/run_config.hpp"
#include "config/trex_yaml.hpp"
#include "core/number_text.hpp"
#include "test_paths.hpp"

namespace qx::config {
namespace {

std::string golden(const char* name) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/config/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  std::string name;
  std::string record;
  std::string text;
};

std::vector<Case> document_table() {
  std::vector<Case> cases;
  std::istringstream in(golden("reference_documents.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("=== ")) {
      std::istringstream header(line.substr(4));
      Case c;
      header >> c.name >> c.record;
      cases.push_back(c);
    } else if (!cases.empty()) {
      cases.back().text += line + "\n";
    }
  }
  return cases;
}

// The dump of tools/yaml-crosscheck: texts bare, numbers in the debug form,
// none as "-", lists in brackets.
std::string text(const std::string& s) { return s; }
std::string text(const std::filesystem::path& p) { return p.string(); }
std::string text(double x) { return core::format_debug(x); }
template <class T>
std::string opt(const std::optional<T>& v) {
  return v ? text(*v) : "-";
}
template <class T>
std::string list(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + text(v[i]);
  return out + "]";
}
std::string flag(bool b) { return b ? "true" : "false"; }

std::string dump(const RunConfig& c) {
  return "histfactory_xml=" + text(c.histfactory_xml) + ";out_dir=" + text(c.out_dir) +
         ";overwrite=" + flag(c.overwrite) + ";threads=" + std::to_string(c.threads) +
         ";deterministic=" + flag(c.deterministic) + ";include_covariance=" + flag(c.include_covariance) +
         ";skip_uncertainty=" + flag(c.skip_uncertainty) + ";uncertainty_grouping=" + c.uncertainty_grouping +
         ";render=" + flag(c.render) + ";pdf=" + opt(c.pdf) + ";svg_dir=" + opt(c.svg_dir) +
         ";python=" + opt(c.python) + ";label_status=" + c.label_status + ";sqrt_s_tev=" + opt(c.sqrt_s_tev) +
         ";show_mc_band=" + flag(c.show_mc_band) + ";show_stat_band=" + flag(c.show_stat_band) +
         ";band_hatch=" + c.band_hatch + ";palette=" + c.palette;
}

std::string dump(const ChurnMappingConfig& m) {
  return "time_col=" + opt(m.time_col) + ";event_col=" + m.event_col + ";group_col=" + opt(m.group_col) +
         ";treated_col=" + opt(m.treated_col) + ";covariate_cols=" + list(m.covariate_cols) +
         ";user_id_col=" + opt(m.user_id_col) + ";signup_ts_col=" + opt(m.signup_ts_col) +
         ";churn_ts_col=" + opt(m.churn_ts_col) + ";observation_end=" + opt(m.observation_end) +
         ";time_unit=" + m.time_unit;
}

std::string dump(const TrexConfigYamlInputs& t) {
  std::string out = "read_from=" + t.read_from + ";base_dir=" + opt(t.base_dir) + ";histo_path=" + opt(t.histo_path) +
                    ";combination_xml=" + opt(t.combination_xml) + ";tree_name=" + opt(t.tree_name) +
                    ";measurement=" + opt(t.measurement) + ";poi=" + opt(t.poi);
  for (const auto& r : t.regions) {
    out += ";region=" + r.name + ":" + r.variable + ":" + list(r.binning_edges) + ":" + opt(r.selection) + ":" +
           opt(r.data_file) + ":" + opt(r.data_tree_name);
  }
  for (const auto& s : t.samples) {
    std::string norm_sys;
    for (std::size_t i = 0; i < s.norm_sys.size(); ++i) {
      norm_sys += (i ? "," : "") + s.norm_sys[i].name + "/" + text(s.norm_sys[i].lo) + "/" + text(s.norm_sys[i].hi);
    }
    out += ";sample=" + s.name + ":" + std::string(variant_name(s.kind)) + ":" + text(s.file) + ":" + opt(s.tree_name) +
           ":" + opt(s.weight) + ":" + (s.regions ? list(*s.regions) : "-") + ":" + list(s.norm_factors) + ":[" +
           norm_sys + "]:" + flag(s.stat_error);
  }
  for (const auto& s : t.systematics) {
    out += ";systematic=" + s.name + ":" + std::string(variant_name(s.type)) + ":" + list(s.samples) + ":" +
           (s.regions ? list(*s.regions) : "-") + ":" + opt(s.lo) + ":" + opt(s.hi) + ":" + opt(s.weight_up) + ":" +
           opt(s.weight_down) + ":" + opt(s.file_up) + ":" + opt(s.file_down) + ":" + opt(s.tree_name);
  }
  return out;
}

template <class T>
std::string outcome(const std::string& text) {
  auto r = core::yaml::read_document<T>(text);
  return r ? "ok\t" + dump(*r) : "err\t" + r.error().to_string();
}

std::string ours(const Case& c) {
  if (c.record == "RunConfig") return outcome<RunConfig>(c.text);
  if (c.record == "ChurnMappingConfig") return outcome<ChurnMappingConfig>(c.text);
  if (c.record == "TrexConfigYamlInputs") return outcome<TrexConfigYamlInputs>(c.text);
  return "unknown record " + c.record;
}

std::string without_position(const std::string& outcome) {
  const std::size_t at = outcome.rfind(" at line ");
  return at == std::string::npos ? outcome : outcome.substr(0, at);
}

TEST(ConfigCrosscheck, AgreesWithAnIndependentYamlLibrary) {
  std::map<std::string, std::string> reference;
  {
    std::istringstream in(golden("serde_yaml_0_8_26.txt"));
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t tab = line.find('\t');
      reference[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }

  // The older library places a block mapping at its first value indicator
  // (the colon), ours at its first key, and it writes the position of the
  // first character too: messages and paths agree, positions do not.
  const std::set<std::string> mapping_position = {
      "rc_missing_histfactory_xml", "rc_missing_out_dir", "rc_duplicate_out_dir",   "rc_null_root",
      "cm_missing_event",           "tx_empty_mapping",   "tx_sample_missing_kind", "tx_poi_twice",
  };

  // Where our reading rules differ from the older library; our outcome is
  // given in full.
  const std::map<std::string, std::string> differs = {
      // A float's description ends in ".0" when it is integral.
      {"rc_threads_integral_float",
       "err\tthreads: invalid type: floating point `4.0`, expected usize at line 3 column 10"},
      // A negative number is the wrong type for a count, not a wrong value.
      {"rc_threads_negative", "err\tthreads: invalid type: integer `-1`, expected usize at line 3 column 10"},
      // Six boolean spellings, four null spellings.
      {"rc_render_capital_true",
       "ok\thistfactory_xml=x;out_dir=y;overwrite=false;threads=1;deterministic=false;include_covariance=false;"
       "skip_uncertainty=false;uncertainty_grouping=prefix_1;render=true;pdf=-;svg_dir=-;python=-;label_status="
       "Internal;sqrt_s_tev=-;show_mc_band=true;show_stat_band=true;band_hatch=////;palette=hep2026"},
      {"rc_pdf_capital_null",
       "ok\thistfactory_xml=x;out_dir=y;overwrite=false;threads=1;deterministic=false;include_covariance=false;"
       "skip_uncertainty=false;uncertainty_grouping=prefix_1;render=false;pdf=-;svg_dir=-;python=-;label_status="
       "Internal;sqrt_s_tev=-;show_mc_band=true;show_stat_band=true;band_hatch=////;palette=hep2026"},
      // Every value failure names the path and position of its own node.
      {"rc_pdf_null_tag", "err\tpdf: invalid value: string \"x\", expected null at line 3 column 6"},
      // A record in YAML has no array form.
      {"rc_sequence_root", "err\tinvalid type: sequence, expected struct RunConfig"},
      {"cm_sequence_root", "err\tinvalid type: sequence, expected struct ChurnMappingConfig"},
      // A text without a document reads as an empty mapping.
      {"rc_empty_text", "err\tmissing field `histfactory_xml`"},
      // The nesting limit holds for skipped values too.
      {"rc_deep_nesting", "err\trecursion limit exceeded at line 3 column 134"},
      // An empty value is an empty list, and an empty record.
      {"cm_covariates_empty",
       "ok\ttime_col=-;event_col=e;group_col=-;treated_col=-;covariate_cols=[];user_id_col=-;signup_ts_col=-;"
       "churn_ts_col=-;observation_end=-;time_unit=months"},
      {"tx_sample_bare_dash", "err\tsamples[0]: missing field `name` at line 3 column 4"},
      // Enumerations: a local tag on a null node selects its variant; a
      // collection without one asks for such a tag.
      {"tx_kind_local_tag",
       "ok\tread_from=NTUP;base_dir=-;histo_path=-;combination_xml=-;tree_name=-;measurement=-;"
       "poi=-;sample=s:mc:f:-:-:-:[]:[]:false"},
      {"tx_kind_sequence",
       "err\tsamples[0].kind: invalid type: sequence, expected a YAML tag starting with '!' at line 2 column 27"},
      // A key no record has is refused, not skipped: a misspelt key would
      // read as an absent one. Without those keys the documents read as the
      // older library read them (below).
      {"rc_alias",
       "err\tbase: unknown key `base` (expected one of `histfactory_xml`, `out_dir`, `overwrite`, `threads`, "
       "`deterministic`, `include_covariance`, `skip_uncertainty`, `uncertainty_grouping`, `render`, `pdf`, "
       "`svg_dir`, `python`, `label_status`, `sqrt_s_tev`, `show_mc_band`, `show_stat_band`, `band_hatch`, "
       "`palette`)"},
      {"rc_unknown_keys",
       "err\tschema_version: unknown key `schema_version` (expected one of `histfactory_xml`, `out_dir`, "
       "`overwrite`, `threads`, `deterministic`, `include_covariance`, `skip_uncertainty`, `uncertainty_grouping`, "
       "`render`, `pdf`, `svg_dir`, `python`, `label_status`, `sqrt_s_tev`, `show_mc_band`, `show_stat_band`, "
       "`band_hatch`, `palette`) at line 3 column 1"},
      {"cm_event_only",
       "err\tsource: unknown key `source` (expected one of `time_col`, `event_col`, `group_col`, `treated_col`, "
       "`covariate_cols`, `user_id_col`, `signup_ts_col`, `churn_ts_col`, `observation_end`, `time_unit`) at line "
       "2 column 1"},
      {"tx_full",
       "err\tsamples[1].colour: unknown key `colour` (expected one of `name`, `kind`, `file`, `tree_name`, "
       "`weight`, `regions`, `norm_factors`, `norm_sys`, `stat_error`) at line 20 column 5"},
  };
  // The lines of unknown keys in those documents.
  const std::map<std::string, std::vector<std::string>> unknown_lines = {
      {"rc_unknown_keys", {"schema_version: v9", "Threads: 8", "extra: [1, {a: b}]"}},
      {"cm_event_only", {"source: ignored.csv"}},
      {"tx_full", {"    colour: red"}},
  };

  const auto cases = document_table();
  ASSERT_EQ(cases.size(), reference.size());
  for (const Case& c : cases) {
    ASSERT_TRUE(reference.contains(c.name)) << c.name;
    const std::string mine = ours(c);
    if (auto it = differs.find(c.name); it != differs.end()) {
      EXPECT_NE(mine, reference[c.name]) << c.name << ": now agrees with the reference; drop it from the list";
      EXPECT_EQ(mine, it->second) << c.name;
      if (auto lines = unknown_lines.find(c.name); lines != unknown_lines.end()) {
        Case known = c;
        for (const std::string& line : lines->second) {
          const std::size_t at = known.text.find(line + "\n");
          ASSERT_NE(at, std::string::npos) << c.name << ": " << line;
          known.text.erase(at, line.size() + 1);
        }
        EXPECT_EQ(ours(known), reference[c.name]) << c.name << " without its unknown keys";
      }
    } else if (mapping_position.contains(c.name)) {
      EXPECT_EQ(without_position(mine), without_position(reference[c.name])) << c.name;
    } else {
      EXPECT_EQ(mine, reference[c.name]) << c.name;
    }
  }
}

}  // namespace
}  // namespace qx::config
