// Exports the import must refuse because what it would write no reader takes
// back (non-finite numbers, broken character references, duplicate names),
// or because they are not what they claim (no POI, a FIFO for a channel
// document, an unbounded list of inputs), or because a slip of the hand
// would otherwise give another model (a misspelt element or attribute, a
// value that does not read whole or cannot be). Each row damages one valid
// export.
#include <gtest/gtest.h>

#include "hostile_export.hpp"
#include "temp_dir.hpp"
#include "translate/histfactory/import.hpp"

namespace qx::translate::histfactory {
namespace {

TEST(HistFactoryRefusals, TheUndamagedExportImports) {
  testing::TempDir dir;
  const auto ws = histfactory_xml_to_workspace(hostile::Export{}.write(dir.path()), std::nullopt);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  ASSERT_EQ(ws->channels.size(), 1u);
  EXPECT_EQ(ws->measurements.at(0).config.poi, "mu");
}

TEST(HistFactoryRefusals, EachDamageIsRefusedNamingElementAndFile) {
  for (const auto& c : hostile::every_refused_export()) {
    testing::TempDir dir;
    hostile::Export e;
    c.damage(e);
    const auto ws = histfactory_xml_to_workspace(e.write(dir.path()), std::nullopt);
    ASSERT_FALSE(ws.has_value()) << c.name;
    const std::string text = ws.error().to_string();
    for (const auto& piece : c.message) {
      EXPECT_NE(text.find(hostile::expand(piece, dir.path())), std::string::npos)
          << c.name << ": " << text << "\n  wanted: " << hostile::expand(piece, dir.path());
    }
  }
}

}  // namespace
}  // namespace qx::translate::histfactory
