// Grammar of the `import` group: its five subcommands in their order, with
// every option, value kind, default and help text.
#include "cli/commands/import.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/import_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Declares the subcommands of the import group as data. Each builder ties a record type to its
// handler through runs, and each add call pairs a pointer to a record field with the option that
// fills it. build_import_commands collects the results into the group it is handed. Where a help
// text names a fallback but the option has no def, the grammar supplies no value: the optional
// field stays empty and the fallback is left to the command. Options of one command are shown in
// help in the order they are added.
constexpr const char* kOutputHelp = "Output file for the workspace (pretty JSON). Defaults to stdout";

// Exactly one source is enforced by two rules working together. required_unless rejects a call
// with neither --xml nor --dir, and conflicts_with rejects one with both. Each rule is written on
// both options, so a change to one side needs the same change on the other. The usage line shows
// the pair as one choice, "<--xml <XML>|--dir <DIR>>", because each id appears in the other's
// required_unless list.
CommandSpec histfactory() {
  // basedir passes two texts to help, a summary for -h and a full description for --help. Having a
  // long text is also what makes the -h page mention --help.
  return Cmd<ImportHistfactory>("histfactory",
                                "HistFactory `combination.xml` (+ referenced ROOT histograms) → pyhf JSON workspace")
      .runs<&commands::cmd_import_histfactory>()
      .writes_bundle()
      .add(&ImportHistfactory::xml, opt("xml").path().required_unless({"dir"}).conflicts_with({"dir"}).help(
                                        "Path to HistFactory `combination.xml`"))
      .add(&ImportHistfactory::dir, opt("dir").path().required_unless({"xml"}).conflicts_with({"xml"}).help(
                                        "Directory to scan recursively for `combination.xml` (TREx export dirs)"))
      .add(&ImportHistfactory::basedir,
           opt("basedir").path().help(
               "Base directory for resolving relative paths in XML (ROOT files, sub-XMLs)",
               "Base directory for resolving relative paths in XML (ROOT files, sub-XMLs).\n\nDefaults to the parent "
               "directory of `--xml`. Needed for pyhf validation fixtures where paths are relative to the export "
               "root, not to the XML file."))
      .add(&ImportHistfactory::output, opt("output").short_name('o').path().help(kOutputHelp));
}

// Only --config is required, and it fills a plain path; the other fields are std::optional, so a
// command can tell an omitted option from a given one. Making an option required or optional
// therefore concerns the field type in the record too. The analysis YAML and the two coverage
// reports are independent of each other: each is requested by giving its path.
CommandSpec trex_config() {
  // base-dir has no def because its fallback, the directory of --config, depends on another
  // option's value and cannot be written as fixed text.
  return Cmd<ImportTrexConfig>("trex-config", "TRExFitter-style config (subset; ReadFrom=NTUP) → pyhf JSON workspace")
      .runs<&commands::cmd_import_trex_config>()
      .writes_bundle()
      .add(&ImportTrexConfig::config, opt("config").path().required().help("Path to TRExFitter config file (text)"))
      .add(&ImportTrexConfig::base_dir,
           opt("base-dir")
               .path()
               .help("Base directory for resolving relative ROOT file paths",
                     "Base directory for resolving relative ROOT file paths.\n\nDefaults to the "
                     "directory containing `--config`."))
      .add(&ImportTrexConfig::output, opt("output").short_name('o').path().help(kOutputHelp))
      .add(&ImportTrexConfig::analysis_yaml,
           opt("analysis-yaml").path().help("Also emit an analysis spec YAML (mode=trex_config_txt) to this path"))
      .add(&ImportTrexConfig::coverage_json,
           opt("coverage-json").path().help("Also emit a JSON coverage report (unknown keys/attrs) to this path"))
      .add(&ImportTrexConfig::expr_coverage_json,
           opt("expr-coverage-json")
               .path()
               .help("Also emit a JSON expression coverage report (selection/weight/variable + weight systematics)"));
}

// Both inputs are required, since the histograms are read ready-made rather than built. By the
// pattern in the help text, region SR and sample ttbar are looked up as SR_ttbar.json in the
// --histograms directory. This is the one command of the group without the writes_bundle mark.
CommandSpec cabinetry() {
  return Cmd<ImportCabinetry>("cabinetry",
                              "Cabinetry YAML config → pyhf JSON workspace (requires pre-built histograms)")
      .runs<&commands::cmd_import_cabinetry>()
      .add(&ImportCabinetry::config, opt("config").path().required().help("Path to cabinetry config YAML"))
      .add(&ImportCabinetry::histograms,
           opt("histograms")
               .path()
               .required()
               .help("Directory containing pre-built histograms (JSON files: {region}_{sample}.json with keys "
                     "\"nominal\", \"stat_uncertainties\", \"systematics\")"))
      .add(&ImportCabinetry::output, opt("output").short_name('o').path().help(kOutputHelp));
}

// Serves two modes through one record: the curated catalog, chosen by --manifest and --dataset,
// and a direct download chosen by --doi. The table sets no required or conflicting options between
// them, so the mode rules stand only in the help texts here, and dataset_id can be empty even when
// doi is set. Repeatable options fill vectors; an empty dataset vector means all curated datasets.
// A --patch value is taken as text: `sig` stands for output patched__sig.json, while `sig=name`
// picks the PatchSet entry called name.
CommandSpec hepdata() {
  // out-dir has a def, so its field is a plain path although the option may be omitted. cache-dir
  // and lock follow from it and so have none: with the default out-dir their documented fallbacks
  // are hepdata-workspaces/_cache and hepdata-workspaces/workspaces.lock.json. The lock is marked
  // updates, unlike the other paths.
  return Cmd<ImportHepdata>("hepdata",
                            "Download and materialize curated open HEPData likelihood bundles into pyhf workspaces")
      .runs<&commands::cmd_import_hepdata>()
      .writes_bundle()
      .writes_files<&commands::import_hepdata_written_files>()
      .add(&ImportHepdata::manifest,
           opt("manifest").path().help("Optional manifest JSON overriding the built-in curated catalog"))
      .add(&ImportHepdata::list, opt("list").flag().def("false").help(
                                     "Print the curated HEPData catalog as JSON and exit without downloading anything"))
      .add(&ImportHepdata::list_patches,
           opt("list-patches")
               .flag()
               .def("false")
               .help("Direct DOI mode only. Download the archive, inspect the PatchSet, and print a discovered patch "
                     "catalog without materializing workspaces"))
      .add(&ImportHepdata::dataset,
           opt("dataset").text().repeatable().help(
               "Dataset id from the manifest (repeatable). If omitted, imports all curated datasets"))
      .add(&ImportHepdata::doi, opt("doi").text().help("Direct DOI import mode: download a specific HEPData bundle "
                                                       "URL/DOI without using the curated manifest catalog"))
      .add(&ImportHepdata::dataset_id,
           opt("dataset-id")
               .text()
               .help("Required in direct DOI mode. Becomes the stable dataset id, cache slug, and output dir"))
      .add(&ImportHepdata::display_name,
           opt("display-name")
               .text()
               .help("Optional human-readable dataset name for direct DOI mode. Defaults to `--dataset-id`"))
      .add(&ImportHepdata::bkgonly_filename,
           opt("bkgonly-filename")
               .text()
               .help("Optional background-only workspace filename override for direct DOI mode"))
      .add(&ImportHepdata::patchset_filename,
           opt("patchset-filename").text().help("Optional patchset filename override for direct DOI mode"))
      .add(&ImportHepdata::patch,
           opt("patch").text().repeatable().help(
               "Direct DOI mode only. Repeat to materialize patches",
               "Direct DOI mode only. Repeat to materialize patches.\n\nUse either `<id>` to materialize the first "
               "PatchSet entry as `patched__<id>.json`, or `<id>=<patch_name>` to map an explicit PatchSet patch "
               "name to a stable output id."))
      .add(&ImportHepdata::out_dir,
           opt("out-dir").path().def("hepdata-workspaces").help("Output directory for materialized workspaces"))
      .add(&ImportHepdata::cache_dir,
           opt("cache-dir")
               .path()
               .help("Cache directory for downloaded archives and extracted bundles",
                     "Cache directory for downloaded archives and extracted bundles.\n\nDefaults "
                     "to `<out-dir>/_cache`."))
      .add(&ImportHepdata::lock,
           opt("lock").path().updates().help("Lockfile path recording provenance and output hashes",
                                   "Lockfile path recording provenance and output hashes.\n\nDefaults to "
                                   "`<out-dir>/workspaces.lock.json`."))
      .add(&ImportHepdata::clean,
           opt("clean").flag().def("false").help(
               "Remove this import's earlier outputs, cache entries and lock file before importing",
               "Remove this import's earlier outputs, cache entries and lock file before importing.\n\nRemoved: "
               "in the output directory, the files the lock file records (`BkgOnly.json`, `patched__<id>.json`) "
               "while they still hold what it recorded, those of the selected datasets, dataset directories left "
               "empty and staged manifests; in the cache directory, each selected dataset's downloaded archive "
               "(kept with `--offline`), unpacked bundle and unfinished downloads; and the lock file. Everything "
               "else stays, other datasets' cached archives included."))
      .add(&ImportHepdata::offline, opt("offline").flag().def("false").help(
                                        "Refuse network download and require cached archives to already exist"));
}

// Whether --patch-name is needed depends on how many patches the PatchSet file holds, which is not
// known while arguments are parsed. It is therefore declared optional, and an empty field has to
// be read as "not named".
CommandSpec patchset() {
  // The output help is written out rather than taken from kOutputHelp because it speaks of the
  // patched workspace, so edits to the shared text do not reach it.
  return Cmd<ImportPatchset>("patchset",
                             "Apply a pyhf PatchSet (HEPData) to a base workspace JSON (typically background-only)")
      .runs<&commands::cmd_import_patchset>()
      .writes_bundle()
      .add(&ImportPatchset::workspace,
           opt("workspace").path().required().help("Base workspace JSON (e.g., `BkgOnly.json`)"))
      .add(&ImportPatchset::patchset,
           opt("patchset").path().required().help("PatchSet JSON (RFC 6902 patch container)"))
      .add(&ImportPatchset::patch_name,
           opt("patch-name").text().help("Patch name to apply (required when the PatchSet holds more than one patch)"))
      .add(&ImportPatchset::output, opt("output").short_name('o').path().help(
                                        "Output file for the patched workspace (pretty JSON). Defaults to stdout"));
}

}  // namespace

// Appends to the group passed by value and hands it back, keeping whatever name, about and
// subcommands it came with. The order of these calls is the order of the Commands list in the
// help. Calling it again on its own result would add each subcommand twice.
CommandSpec build_import_commands(CommandSpec group) {
  group.subcommands.push_back(histfactory());
  group.subcommands.push_back(trex_config());
  group.subcommands.push_back(cabinetry());
  group.subcommands.push_back(hepdata());
  group.subcommands.push_back(patchset());
  return group;
}

}  // namespace qx::cli::grammar
