// Output destinations through the built program: every place a command will
// write is checked before it starts, so a refused destination leaves the
// disk exactly as it was (no result, no metrics, no half bundle); accepted
// destinations that are not plain files (a FIFO, a symbolic link, a file
// with narrow permissions) stay what they were.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs one table of refusals, each in a scratch directory that starts with a workable ws.json. The
// setup shapes the disk, a snapshot is taken, the command runs, and then exit code, both streams
// and the tree are compared. Several cases name inputs that are never created, such as surv.json,
// c.parquet or analysis.yaml. Expecting only the destination's error there pins the order: a
// command that opened its input first would complain about that instead.
TEST(HostileDestinations, RefusedBeforeAnyWorkAndNothingChanges) {
  // The paths are templates because the scratch directory is only known inside the loop. A nullptr
  // setup becomes an empty std::function and means that ws.json alone is enough for the case.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> args;
    std::string error;  // the whole standard error, with {dir}
  };
  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // the text is on disk before the snapshot is taken. It creates no directories: the parent must
  // exist already.
  const auto file = [](const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };
  // The setups capture the file helper by reference, which holds because the table and the loop
  // that calls them share its scope.
  const Case cases[] = {
      {"bundle_not_empty",
       [&](const fs::path& d) {
         fs::create_directory(d / "full");
         // A file of zero bytes is enough: the rule counts directory entries, not their size.
         file(d / "full/x", "");
       },
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json", "--json-metrics", "{dir}/m.json", "--bundle",
        "{dir}/full"},
       "Error: bundle directory must be empty: {dir}/full\n"},
      {"bundle_is_a_file",
       [&](const fs::path& d) { file(d / "plain", "x"); },
       {"--bundle", "{dir}/plain", "hypotest", "-i", "{dir}/ws.json", "--mu", "1", "-o", "{dir}/res.json"},
       "Error: bundle path exists but is not a directory: {dir}/plain\n"},
      {"bundle_below_a_file",
       [&](const fs::path& d) { file(d / "plain", "x"); },
       {"--bundle", "{dir}/plain/b", "fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json"},
       "Error: bundle directory cannot be created: {dir}/plain/b ('{dir}/plain' is not a directory)\n"},
      {"output_directory_missing",
       nullptr,
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/no/res.json"},
       "Error: --output '{dir}/no/res.json': the directory '{dir}/no' does not exist\n"},
      {"metrics_directory_missing",
       nullptr,
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json", "--json-metrics", "{dir}/no/m.json"},
       "Error: --json-metrics '{dir}/no/m.json': the directory '{dir}/no' does not exist\n"},
      {"output_is_a_directory",
       [&](const fs::path& d) { fs::create_directory(d / "out"); },
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/out"},
       "Error: --output '{dir}/out': is a directory, not a file\n"},
      {"output_and_metrics_same_name",
       nullptr,
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json", "--json-metrics", "{dir}/./res.json"},
       "Error: --output '{dir}/res.json' and --json-metrics '{dir}/./res.json' name the same file; the metrics "
       "would replace the result\n"},
      {"output_and_metrics_same_file_through_a_link",
       [&](const fs::path& d) {
         // The file has to exist for this case, since both options must resolve to one real file.
         // Compared as text, link.json and res.json differ, so only following the link shows that
         // the metrics would land on the result.
         file(d / "res.json", "old");
         fs::create_symlink(d / "res.json", d / "link.json");
       },
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/link.json", "--json-metrics", "{dir}/res.json"},
       "Error: --output '{dir}/link.json' and --json-metrics '{dir}/res.json' name the same file; the metrics "
       "would replace the result\n"},
      {"output_inside_the_bundle",
       [&](const fs::path& d) { fs::create_directory(d / "b"); },
       {"--bundle", "{dir}/b", "fit", "-i", "{dir}/ws.json", "-o", "{dir}/b/res.json"},
       "Error: --output '{dir}/b/res.json' lies inside the bundle directory '{dir}/b', which must be empty when "
       "the bundle is written\n"},
      // A link as the bundle path, dangling or not, is refused before the
      // command's work: the result, the run's work files and the report
      // are never written, and a result already there is kept.
      {"bundle_dangling_link_fit",
       [&](const fs::path& d) {
         file(d / "res.json", "old");
         // The target is never created. A test that follows links, as fs::exists does, reports
         // this path as absent, and it would then pass for a bundle directory still to be made;
         // the link itself has to be looked at.
         fs::create_symlink(d / "nowhere", d / "blink");
       },
       {"--bundle", "{dir}/blink", "fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json"},
       "Error: bundle path is a symbolic link: {dir}/blink\n"},
      {"bundle_link_to_empty_directory",
       [&](const fs::path& d) {
         fs::create_directory(d / "empty");
         // Followed, this link leads to an empty directory, which would satisfy the emptiness
         // rule. The case pins that being a link is reason enough for refusal, whatever it points
         // to.
         fs::create_symlink(d / "empty", d / "blink");
       },
       {"--bundle", "{dir}/blink", "fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json"},
       "Error: bundle path is a symbolic link: {dir}/blink\n"},
      {"bundle_dangling_link_survival_km",
       [&](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "blink"); },
       {"--bundle", "{dir}/blink", "survival", "km", "--input", "{dir}/surv.json", "-o", "{dir}/res.json"},
       "Error: bundle path is a symbolic link: {dir}/blink\n"},
      {"bundle_dangling_link_churn_ingest",
       [&](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "blink"); },
       {"--bundle", "{dir}/blink", "churn", "ingest", "--input", "{dir}/c.parquet", "--mapping", "{dir}/m.yaml", "-o",
        "{dir}/res.json"},
       "Error: bundle path is a symbolic link: {dir}/blink\n"},
      {"bundle_dangling_link_unbinned_fit_toys",
       [&](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "blink"); },
       {"--bundle", "{dir}/blink", "unbinned-fit-toys", "--config", "{dir}/spec.json", "-o", "{dir}/res.json"},
       "Error: bundle path is a symbolic link: {dir}/blink\n"},
      {"bundle_dangling_link_run",
       [&](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "blink"); },
       {"--bundle", "{dir}/blink", "run", "--config", "{dir}/analysis.yaml"},
       "Error: bundle path is a symbolic link: {dir}/blink\n"},
      {"bundle_yaml_unbinned_spec",
       [&](const fs::path& d) {
         file(d / "res.json", "old");
         file(d / "spec.yaml", "schema_version: tarvelin_unbinned_spec_v0\n");
       },
       {"--bundle", "{dir}/b", "unbinned-fit", "--config", "{dir}/spec.yaml", "-o", "{dir}/res.json"},
       "Error: --bundle requires a JSON unbinned spec (got non-JSON at {dir}/spec.yaml): expected value at line 1 "
       "column 1\n"},
      {"churn_out_dir_is_a_file",
       [&](const fs::path& d) {
         file(d / "res.json", "old");
         // A plain file stands where the directory should be. The next case goes one level deeper,
         // to plain/sub, and there the message must name both the requested path and the ancestor
         // that blocks it.
         file(d / "plain", "x");
       },
       {"churn", "cohort-matrix", "--input", "{dir}/c.json", "-o", "{dir}/res.json", "--out-dir", "{dir}/plain"},
       "Error: --out-dir '{dir}/plain': exists but is not a directory\n"},
      {"churn_out_dir_below_a_file",
       [&](const fs::path& d) { file(d / "plain", "x"); },
       {"churn", "diagnostics", "--input", "{dir}/c.json", "-o", "{dir}/res.json", "--out-dir", "{dir}/plain/sub"},
       "Error: --out-dir '{dir}/plain/sub': cannot be created ('{dir}/plain' is not a directory)\n"},
      {"churn_out_dir_artifact_is_a_directory",
       [&](const fs::path& d) { fs::create_directories(d / "od/segment_comparison.json"); },
       {"churn", "compare", "--input", "{dir}/c.json", "-o", "{dir}/res.json", "--out-dir", "{dir}/od"},
       "Error: --out-dir '{dir}/od/segment_comparison.json': is a directory, not a file\n"},
      // A file the command may make folders for fails to be written once
      // the work is done when a folder stands at its path or a file on its
      // way: refused before (the workspace would be written without its
      // report).
      {"coverage_report_is_a_folder",
       [&](const fs::path& d) { fs::create_directory(d / "adir"); },
       {"import", "trex-config", "--config", "{dir}/ws.json", "-o", "{dir}/res.json", "--coverage-json", "{dir}/adir"},
       "Error: --coverage-json '{dir}/adir': is a directory, not a file\n"},
      {"coverage_report_through_a_new_folder_onto_a_folder",
       [&](const fs::path& d) { fs::create_directory(d / "adir"); },
       {"build-hists", "--config", "{dir}/ws.json", "--out-dir", "{dir}/bh", "--coverage-json", "{dir}/q/../adir"},
       "Error: --coverage-json '{dir}/q/../adir': is a directory, not a file\n"},
      {"coverage_report_below_a_file",
       nullptr,
       {"import", "trex-config", "--config", "{dir}/ws.json", "-o", "{dir}/res.json", "--expr-coverage-json",
        "{dir}/ws.json/e.json"},
       "Error: --expr-coverage-json '{dir}/ws.json/e.json': cannot be written ('{dir}/ws.json' is not a "
       "directory)\n"},
      // An output that is one of the command's inputs would replace it.
      {"fit_output_is_the_input",
       nullptr,
       {"fit", "-i", "{dir}/ws.json", "-o", "{dir}/ws.json"},
       "Error: --output '{dir}/ws.json' is the file --input '{dir}/ws.json' that the command reads; writing there "
       "would replace it\n"},
      {"hypotest_output_is_the_input_through_a_link",
       [&](const fs::path& d) { fs::create_symlink(d / "ws.json", d / "link.json"); },
       {"hypotest", "-i", "{dir}/ws.json", "--mu", "1", "-o", "{dir}/link.json"},
       "Error: --output '{dir}/link.json' is the file --input '{dir}/ws.json' that the command reads; writing "
       "there would replace it\n"},
      {"scan_output_is_the_input_by_another_name",
       nullptr,
       {"scan", "-i", "{dir}/ws.json", "-o", "{dir}/../{leaf}/ws.json"},
       "Error: --output '{dir}/../{leaf}/ws.json' is the file --input '{dir}/ws.json' that the command reads; "
       "writing there would replace it\n"},
      {"upper_limit_output_is_the_input",
       nullptr,
       {"upper-limit", "-i", "{dir}/ws.json", "-o", "{dir}/ws.json"},
       "Error: --output '{dir}/ws.json' is the file --input '{dir}/ws.json' that the command reads; writing there "
       "would replace it\n"},
      {"significance_metrics_are_the_input",
       nullptr,
       {"significance", "-i", "{dir}/ws.json", "-o", "{dir}/res.json", "--json-metrics", "{dir}/ws.json"},
       "Error: --json-metrics '{dir}/ws.json' is the file --input '{dir}/ws.json' that the command reads; writing "
       "there would replace it\n"},
      {"goodness_of_fit_output_is_the_input",
       nullptr,
       {"goodness-of-fit", "-i", "{dir}/ws.json", "-o", "{dir}/ws.json"},
       "Error: --output '{dir}/ws.json' is the file --input '{dir}/ws.json' that the command reads; writing there "
       "would replace it\n"},
      {"audit_output_is_the_input",
       nullptr,
       {"audit", "-i", "{dir}/ws.json", "-o", "{dir}/ws.json"},
       "Error: --output '{dir}/ws.json' is the file --input '{dir}/ws.json' that the command reads; writing there "
       "would replace it\n"},
      {"patchset_output_is_the_workspace",
       [&](const fs::path& d) { file(d / "patches.json", "{}"); },
       {"import", "patchset", "--workspace", "{dir}/ws.json", "--patchset", "{dir}/patches.json", "-o",
        "{dir}/ws.json"},
       "Error: --output '{dir}/ws.json' is the file --workspace '{dir}/ws.json' that the command reads; writing "
       "there would replace it\n"},
      {"viz_pulls_output_is_the_fit",
       [&](const fs::path& d) { file(d / "fit.json", "{}"); },
       {"viz", "pulls", "--input", "{dir}/ws.json", "--fit", "{dir}/fit.json", "-o", "{dir}/fit.json"},
       "Error: --output '{dir}/fit.json' is the file --fit '{dir}/fit.json' that the command reads; writing there "
       "would replace it\n"},
      {"combine_output_is_an_input",
       [&](const fs::path& d) { file(d / "other.json", "{}"); },
       {"combine", "{dir}/other.json", "{dir}/ws.json", "--prefix-channels", "-o", "{dir}/ws.json"},
       "Error: --output '{dir}/ws.json' is the file <INPUTS> '{dir}/ws.json' that the command reads; writing there "
       "would replace it\n"},
      // Standard output takes one document.
      {"metrics_and_result_both_on_standard_output",
       nullptr,
       {"fit", "-i", "{dir}/ws.json", "--json-metrics", "-"},
       "Error: the result and --json-metrics '-' would both go to standard output; name a file for one of them\n"},
      {"metrics_and_dash_output_both_on_standard_output",
       nullptr,
       {"fit", "-i", "{dir}/ws.json", "-o", "-", "--json-metrics", "-"},
       "Error: --output '-' and --json-metrics '-' would both go to standard output; name a file for one of them\n"},
      {"report_and_workspace_both_on_standard_output",
       nullptr,
       {"import", "trex-config", "--config", "{dir}/ws.json", "--coverage-json", "-"},
       "Error: the result and --coverage-json '-' would both go to standard output; name a file for one of them\n"},
      {"combine_writes_no_bundle",
       nullptr,
       {"--bundle", "{dir}/b", "combine", "{dir}/ws.json", "{dir}/ws.json", "--prefix-channels", "-o", "{dir}/c.json"},
       "Error: --bundle is not supported by `combine`: it writes no reproducibility bundle\n"},
      {"audit_writes_no_bundle",
       nullptr,
       {"audit", "-i", "{dir}/ws.json", "--bundle", "{dir}/b"},
       "Error: --bundle is not supported by `audit`: it writes no reproducibility bundle\n"},
  };
  // Every check in the loop is an EXPECT carrying the case name, so one failing case neither hides
  // its other mismatches nor stops the cases after it.
  for (const auto& c : cases) {
    ScratchDir dir("qx_hostile_out");
    // Written before the setup runs, because some setups link to it. The content is a workspace
    // that fit accepts, so a command that slipped past the destination check would go on to do
    // real work and show up in the comparisons below.
    dir.write("ws.json", kSmallWorkspace);
    // Calling an empty std::function throws std::bad_function_call, so cases without a setup have
    // to be skipped here.
    if (c.setup) c.setup(dir.root());
    // Taken after the setup, so that the files and links it made belong to the baseline and only
    // the command's own effects count as changes.
    const auto before = snapshot(dir.root());
    // Expands {leaf} to the last component of the scratch directory, which lets a case spell a
    // known file in a roundabout way. With a root of /tmp/abc, {dir}/../{leaf}/ws.json becomes
    // /tmp/abc/../abc/ws.json, the same file as /tmp/abc/ws.json under a different text.
    const auto leaf = [&](std::string text) {
      // The search starts again from the front after each replacement, and 6 is the length of the
      // placeholder. It ends because the inserted directory name does not itself contain {leaf}.
      for (auto at = text.find("{leaf}"); at != std::string::npos; at = text.find("{leaf}"))
        text.replace(at, 6, dir.root().filename().string());
      return text;
    };
    // The table is const, so the placeholders are expanded in a copy.
    std::vector<std::string> args = c.args;
    for (auto& a : args) a = leaf(a);
    const auto r = run_hostile({with_dir(args, dir.root())});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // Equality with the whole stream also rejects an extra warning or a second error. The messages
    // must repeat paths as they were typed: {dir}/./res.json is expected with its dot, not in a
    // tidied form.
    EXPECT_EQ(r.err, with_dir(leaf(c.error), dir.root())) << c.name;
    // Nothing may reach standard output either. This matters most for the cases where two
    // documents compete for it: neither may be started before the refusal.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "") << c.name;
  }
}

// A folder named through one that does not exist yet ("q/..") is the folder
// it lands in once the command has made "q": the rules of an existing folder
// hold for it, so a command never makes "q" and then fills, replaces or
// (an export that fails) clears the folder the user's files are in.
TEST(HostileDestinations, FolderThroughANewFolderIsJudgedWhereItLands) {
  // While q does not exist, the system cannot resolve {dir}/q/.., so a plain existence test calls
  // the path absent and free to use. Once q is made, the same text means {dir}, which holds the
  // user's files. The expected text is only a part of standard error here, since a message such as
  // the exporter's, which ends in a colon, can be followed by more.
  const struct {
    std::vector<std::string> args;
    std::string error;  // a line of standard error, with {dir}
  } cases[] = {
      {{"report", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/none.xml", "--out-dir", "{dir}/q/.."},
       "Error: out dir must be empty (or use --overwrite): {dir}/q/..\n"},
      {{"report", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/none.xml", "--out-dir", "{dir}/new", "--render",
        "--svg-dir", "{dir}/q/.."},
       "Error: svg dir must be empty (or use --overwrite): {dir}/q/..\n"},
      {{"build-hists", "--config", "{dir}/none.config", "--out-dir", "{dir}/q/.."},
       "Error: out dir must be empty (or use --overwrite): {dir}/q/..\n"},
      {{"export", "histfactory", "-i", "{dir}/ws.json", "--out-dir", "{dir}/q/.."},
       "Error: out_dir is not empty (pass --overwrite to allow): {dir}/q/..\n"},
      {{"export", "histfactory", "-i", "{dir}/ws.json", "--out-dir", "{dir}/q/..", "--python", "/bin/false"},
       "Error: out_dir is not empty (pass --overwrite to allow): {dir}/q/..\n"},
      // Allowed to write there, a helper that fails takes back only the
      // folder it made, never what the folder held.
      {{"export", "histfactory", "-i", "{dir}/ws.json", "--out-dir", "{dir}/q/..", "--overwrite", "--python",
        "/bin/true"},
       "Error: python exporter (/bin/true) exited with 0 but wrote no combination.xml in {dir}/q/..:\n"},
      {{"--bundle", "{dir}/q/..", "fit", "-i", "{dir}/ws.json", "-o", "{dir}/res.json"},
       "Error: bundle directory must be empty: {dir}/q/..\n"},
  };
  // These cases have no name, so the expanded error text serves as the label of a failure.
  for (const auto& c : cases) {
    ScratchDir dir("qx_hostile_out");
    dir.write("ws.json", kSmallWorkspace);
    // A file that no command is told about. Together with ws.json it makes the landing folder
    // non-empty, and its loss would show that a command had cleared the folder.
    dir.write("figs.svg", "<svg/>");
    // The folder q is not there yet, so a q left behind by a refused or failed command counts as a
    // change just as a lost file does.
    const auto before = snapshot(dir.root());
    const auto r = run_hostile({with_dir(c.args, dir.root())});
    const std::string error = with_dir(c.error, dir.root());
    EXPECT_EQ(r.exit_code, 1) << error;
    // On a mismatch the whole of standard error is printed, because the expected line alone would
    // not show what was said instead.
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "") << error;
  }
}

// One fit result on standard output serves as the reference, and the same fit is then sent to
// three kinds of existing destination. Each part checks both that the bytes arrived and that the
// destination kept its kind or mode. The comparisons rely on fit giving identical output for
// identical input.
TEST(HostileDestinations, FifoLinkAndNarrowFileStayWhatTheyWere) {
  ScratchDir dir("qx_hostile_out");
  const auto ws = dir.write("ws.json", kSmallWorkspace);
  const auto reference = run_hostile({{"fit", "-i", ws.string()}});
  // Fatal on failure, since every comparison below is made against this output.
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  // A FIFO is written into, not replaced.
  const fs::path fifo = dir.path("out.fifo");
  // Checked before the thread starts: a failing ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the whole process.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Filled by the reader thread and looked at here only after the join, which is what orders the
  // two accesses; no lock is needed.
  std::string streamed;
  // Opening a FIFO blocks until the other end is opened too, and this thread is busy waiting for
  // the command. The reading end therefore needs a thread of its own, started before the command.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    // Reads until end of file, which a FIFO reports once its last writer has closed it. The empty
    // braces make the end iterator.
    streamed.assign(std::istreambuf_iterator<char>(in), {});
  });
  const auto to_fifo = run_hostile({{"fit", "-i", ws.string(), "-o", fifo.string()}});
  reader.join();
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.err;
  // Standard output carries one newline after the document and a destination file does not, so the
  // newline is added before comparing. The checks of the link's target and the narrow file do the
  // same.
  EXPECT_EQ(streamed + "\n", reference.out);
  // A program that writes a temporary file and renames it over the destination would deliver the
  // right bytes but leave a regular file here.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A link is followed: its target gets the result, the link stays a link.
  const auto target = dir.write("target.json", "old");
  fs::create_symlink(target, dir.path("link.json"));
  const auto via_link = run_hostile({{"fit", "-i", ws.string(), "-o", dir.path("link.json").string()}});
  EXPECT_EQ(via_link.exit_code, 0) << via_link.err;
  // symlink_status looks at the link itself. fs::status would follow it and report the regular
  // file behind it, so the check could not succeed.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path("link.json"))));
  EXPECT_EQ(slurp(target.string()) + "\n", reference.out);

  // A result file of mode 0600 keeps its mode when replaced.
  const auto narrow = dir.write("narrow.json", "old");
  fs::permissions(narrow, fs::perms::owner_read | fs::perms::owner_write);
  // Sending the metrics to standard output is accepted here because the result goes to a file;
  // only both together on standard output are refused.
  const auto kept = run_hostile({{"fit", "-i", ws.string(), "-o", narrow.string(), "--json-metrics", "-"}});
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  struct stat st {};
  ASSERT_EQ(::stat(narrow.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file of this mode has st_mode 0100600, and
  // 0100600 & 0777 is 0600. A newly created replacement would typically get 0644 under a umask of
  // 022, which this comparison catches.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(narrow.string()) + "\n", reference.out);
  EXPECT_NE(kept.out.find("\"schema_version\": \"tarvelin_metrics_v0\""), std::string::npos);
}

}  // namespace
}  // namespace qx::cli::testing
