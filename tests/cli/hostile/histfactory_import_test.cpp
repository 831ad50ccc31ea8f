// `import histfactory` through the built program on damaged exports: each is
// refused with exit code 1 and a message naming element and file, and no
// workspace is written. The undamaged export imports, and `fit` reads back
// what the import wrote.
#include <filesystem>

#include <gtest/gtest.h>

#include "../../translate/histfactory/hostile_export.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
namespace hostile = translate::histfactory::hostile;

TEST(HostileHistFactoryImport, TheUndamagedExportImportsAndFits) {
  ScratchDir dir("qx_hostile_hf");
  const auto combination = hostile::Export{}.write(dir.path("export"));
  const auto out = dir.path("ws.json");
  const auto imported = run_hostile({{"import", "histfactory", "--xml", combination.string(), "-o", out.string()}});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const auto fit = run_hostile({{"fit", "-i", out.string()}});
  EXPECT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_NE(fit.out.find("\"converged\": true"), std::string::npos);
}

TEST(HostileHistFactoryImport, DamagedExportsAreRefusedAndNothingIsWritten) {
  for (const auto& c : hostile::every_refused_export()) {
    ScratchDir dir("qx_hostile_hf");
    hostile::Export e;
    c.damage(e);
    const fs::path export_dir = dir.path("export");
    const auto combination = e.write(export_dir);
    const auto before = snapshot(dir.root());
    const auto r =
        run_hostile({{"import", "histfactory", "--xml", combination.string(), "-o", dir.path("ws.json").string()}});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_TRUE(r.err.starts_with("Error: XML error: ")) << c.name << ": " << r.err;
    for (const auto& piece : c.message) {
      EXPECT_NE(r.err.find(hostile::expand(piece, export_dir)), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "") << c.name;
  }
}

}  // namespace
}  // namespace qx::cli::testing
