// The render entry: errors and their texts, the format taken from the
// output path, the artifact reading rules, and files written whole or not
// at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/files.hpp"
#include "render_test_support.hpp"
#include "viz_render/dispatch.hpp"
#include "viz_render/render.hpp"

namespace qx::viz_render {
namespace {

// Feeds small artifact texts to the renderer, in memory and through files in temporary
// directories, and checks error kinds, messages and written bytes. The tests of rendering share
// this minimal yields document, whose empty channel list is enough for a successful render, so a
// failure comes from the kind, format, path or extra text a case adds. The checks build on each
// other: error texts and format names are tested alone first, then the file entry that combines
// them. The document spans two lines, and the expected position of a trailing value depends on
// that.
const std::string kYields = R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1,
  "parity_mode": {"threads": 1, "stable_ordering": true}}, "channels": []})";

TEST(RenderError, DisplayTexts) {
  const struct {
    RenderError error;
    const char* text;
  } cases[] = {
      {RenderError::unknown_kind("Pie"), "unknown artifact kind: Pie"},
      {RenderError::deserialization(core::JsonError{"trailing characters", 1, 5}),
       "deserialization error: trailing characters at line 1 column 5"},
      {RenderError::config("duplicate field `figure`"), "config error: duplicate field `figure`"},
      {RenderError::font("InvalidFont"), "font error: InvalidFont"},
      {RenderError::layout("x"), "layout error: x"},
      {RenderError::io(core::IoError{"Permission denied (os error 13)", 13}),
       "io error: Permission denied (os error 13)"},
      {RenderError::png_encoding("failed to create pixmap"), "PNG encoding error: failed to create pixmap"},
      {RenderError::pdf_conversion("x"), "PDF conversion error: x"},
      {RenderError::unknown_format("jpg"),
       "unknown output format 'jpg': the output file's extension names the format, one of svg, png, pdf"},
  };
  // The rows stand in the order of the Kind enumerators, so the running index is also the expected
  // numeric value: unknown_kind is 0, io is 5, unknown_format is 8. A new kind needs its row at
  // the matching place, or every later row fails.
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(static_cast<int>(c.error.kind()), index++);
  }
}

TEST(RenderEntry, FormatFromOutputPath) {
  // The format is the text after the last dot of the final path component, with its case kept. A
  // name without an extension falls back to svg, and so does ".svg", where the leading dot begins
  // the name. "plot." does have an extension, an empty one, so it gives "" and not the fallback.
  // An extension that is not valid UTF-8 also falls back to svg.
  const struct {
    const char* path;
    const char* format;
  } cases[] = {
      {"plot.svg", "svg"},
      {"plot", "svg"},
      {".svg", "svg"},
      {"out.v2/plot", "svg"},
      {"plot.v2.png", "png"},
      {"a/b/plot.pdf", "pdf"},
      {"plot.PNG", "PNG"},
      {"plot.SVG", "SVG"},
      {"plot.", ""},
      {"..", "svg"},
      {"dir/", "svg"},
      {"", "svg"},
      {"plot.\xff\xfe", "svg"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_format_from_path(c.path), c.format) << c.path;
}

TEST(Dispatcher, KindsAndReadingRules) {
  const viz::VizConfig config = testing::defaults();
  // Near misses of real kinds: the match is exact, with no case folding, no trimming and no
  // exchange of hyphen for underscore. The message repeats the name as given, trailing space
  // included.
  for (const char* kind : {"Pie", "PIE", "pie ", "", "unfolded", "cls-curve"}) {
    const auto r = render_artifact_svg(kYields, kind, config);
    ASSERT_FALSE(r.has_value()) << kind;
    EXPECT_EQ(r.error().to_string(), std::string("unknown artifact kind: ") + kind);
  }
  // Surrounding blank lines are fine; a second value and an empty text are not.
  EXPECT_TRUE(render_artifact_svg("\n\n " + kYields + "\r\n\t", "yields", config).has_value());
  // The appended object lands on the second line because the document holds one line break. The
  // column is left open, since it moves with the length of that line.
  const auto trailing = render_artifact_svg(kYields + " {}", "yields", config);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind(), RenderError::Kind::Deserialization);
  EXPECT_NE(trailing.error().to_string().find("trailing characters at line 2 column"), std::string::npos)
      << trailing.error().to_string();
  // Getting a parse error also proves that each name is dispatched, since an unlisted name would
  // fail as an unknown kind instead.
  for (const char* kind : {"pie",
                           "corr",
                           "pulls",
                           "gammas",
                           "yields",
                           "ranking",
                           "profile",
                           "summary",
                           "contour",
                           "morphing",
                           "cls",
                           "cls_curve",
                           "injection",
                           "separation",
                           "uncertainty",
                           "significance",
                           "distributions",
                           "response_matrix",
                           "unfolded_spectrum",
                           "unfolding"}) {
    // Empty and blank texts end at different positions, so the expected message stops before the
    // line number.
    for (const char* text : {"", "  \n"}) {
      const auto r = render_artifact_svg(text, kind, config);
      ASSERT_FALSE(r.has_value()) << kind;
      EXPECT_EQ(r.error().kind(), RenderError::Kind::Deserialization) << kind;
      EXPECT_NE(r.error().to_string().find("deserialization error: EOF while parsing a value at line "),
                std::string::npos)
          << kind << ": " << r.error().to_string();
    }
  }
  // A record in its array form; a record missing a key.
  EXPECT_TRUE(render_artifact_svg(R"([["a"], [0.1], [0.1], [0.0], [1.0]])", "ranking", config).has_value());
  // An absent list is an error and is not read as an empty one, and the message names the absent
  // key.
  const auto missing = render_artifact_svg(R"({"names": [], "delta_mu_up": []})", "ranking", config);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("missing field `delta_mu_down`"), std::string::npos)
      << missing.error().to_string();
}

TEST(RenderEntry, ErrorsComeInOrderAndWriteNothing) {
  const viz::VizConfig config = testing::defaults();
  testing::TempDir dir;
  // A bad artifact is reported before a bad format.
  const auto bad_both = render_artifact("{", "yields", "tiff", config);
  ASSERT_FALSE(bad_both.has_value());
  EXPECT_EQ(bad_both.error().kind(), RenderError::Kind::Deserialization);
  // The artifact is valid here, so the format is the only thing left to fail.
  const auto tiff = render_artifact(kYields, "yields", "tiff", config);
  ASSERT_FALSE(tiff.has_value());
  EXPECT_EQ(tiff.error().to_string(),
            "unknown output format 'tiff': the output file's extension names the format, one of svg, png, pdf");

  const struct {
    std::string json;
    const char* kind;
    const char* file;
    const char* message;
  } cases[] = {
      {kYields, "yields", "plot.PNG",
       "unknown output format 'PNG': the output file's extension names the format, one of svg, png, pdf"},
      {kYields, "yields", "plot.",
       "unknown output format '': the output file's extension names the format, one of svg, png, pdf"},
      {kYields, "nope", "plot.svg", "unknown artifact kind: nope"},
      {"[", "yields", "plot.svg", "deserialization error: "},
  };
  // Each row runs twice, over an existing file and at a new path, because a failure must neither
  // truncate the one nor create the other. The temporary stream closes at the end of its
  // statement, so "old" is on disk before the render starts.
  for (const auto& c : cases) {
    const auto target = dir / c.file;
    std::ofstream(target) << "old";
    const auto r = render_artifact_to_file(c.json, c.kind, target, config);
    ASSERT_FALSE(r.has_value()) << c.file;
    // rfind with position 0 tests for a prefix. The "[" row gives only the start of its message,
    // leaving the parser's own wording open.
    EXPECT_EQ(r.error().to_string().rfind(c.message, 0), 0u) << r.error().to_string();
    EXPECT_EQ(testing::read_file(target), "old") << "an existing file is left as it was";
    const auto fresh = dir / (std::string("fresh_") + c.file);
    EXPECT_FALSE(render_artifact_to_file(c.json, c.kind, fresh, config).has_value());
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "nothing is created";
  }
  // An unwritable path.
  const auto io = render_artifact_to_file(kYields, "yields", dir / "missing_dir" / "plot.svg", config);
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind(), RenderError::Kind::Io);
  EXPECT_EQ(io.error().to_string().rfind("io error: ", 0), 0u);
  // The four rows leave three files, plot.PNG, "plot." and plot.svg, as two rows share the last
  // name. A leftover temporary, a fresh_ file or a created missing_dir would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "no temporary left behind";
}

TEST(RenderEntry, WritesEachFormat) {
  const viz::VizConfig config = testing::defaults();
  testing::TempDir dir;
  const std::string svg = *render_artifact_svg(kYields, "yields", config);
  // Each format is recognised by its opening bytes; "p" has no extension and must come out as SVG.
  for (const auto& [file, magic] :
       {std::pair{"p.svg", std::string("<svg ")}, std::pair{"p", std::string("<svg ")},
        std::pair{"p.png", std::string("\x89PNG\r\n\x1a\n")}, std::pair{"p.pdf", std::string("%PDF-")}}) {
    ASSERT_TRUE(render_artifact_to_file(kYields, "yields", dir / file, config).has_value()) << file;
    EXPECT_EQ(testing::read_file(dir / file).rfind(magic, 0), 0u) << file;
  }
  // The file holds the in-memory text byte for byte, which also needs two renders of the same
  // input to agree.
  EXPECT_EQ(testing::read_file(dir / "p.svg"), svg);
  // Writing again replaces the file whole.
  ASSERT_TRUE(render_artifact_to_file(kYields, "yields", dir / "p.svg", config).has_value());
  // A writer that appended would leave the document twice.
  EXPECT_EQ(testing::read_file(dir / "p.svg"), svg);
}

TEST(RenderEntry, ConfigurationLoading) {
  // No configuration text at all is valid and gives the defaults.
  const auto none = load_viz_config(std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, viz::VizConfig::defaults());
  const auto set = load_viz_config(R"({"colors": {"signal": "#00ff00"}, "output": {"dpi": 300}})");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->output.dpi, 300u);
  // The colour is compared as SVG text, so this check also relies on the formatter writing
  // lower-case hex.
  EXPECT_EQ(format_svg_color(set->colors.signal), "#00ff00");
  // A repeated key must be refused; letting the last one win would silently drop the first
  // section.
  const auto bad = load_viz_config("figure: {}\nfigure: {}\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), RenderError::Kind::Config);
  EXPECT_NE(bad.error().to_string().find("config error: "), std::string::npos);
  EXPECT_NE(bad.error().to_string().find("duplicate field `figure`"), std::string::npos) << bad.error().to_string();
}

}  // namespace
}  // namespace qx::viz_render
