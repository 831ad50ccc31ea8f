/*
 * Pins the text of log lines and the choice of which events get out. Some tests call format_line
 * with a fixed time and compare whole strings; others send events through warn, info, debug and
 * trace and look at what reaches a capture callback or standard error. The level, the colour
 * setting and the callback outlive a single call, so the fixture resets them after each test. The
 * rest covers reading a level from text and the colour choice from the environment.
 */
#include "core/log.hpp"

#include <cstdlib>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

namespace qx::core::log {
namespace {

// 2025-01-31T09:05:07.123456Z
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::microseconds(1738314307123456LL));

// Puts the logger back after each test. The callbacks hold references to a vector local to the
// test body, so one left installed would write to a dead object on the next event.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_capture(nullptr);
    install(Level::Warn, false);
  }
};

TEST_F(LogTest, LineLayout) {
  // Level names are padded on the left to five characters, hence the two blanks before WARN.
  // Fields follow as key=value in the order given, and a value with a blank gets no quotes.
  EXPECT_EQ(format_line(Level::Warn, kWhen, "fit failed", {}, false), "2025-01-31T09:05:07.123456Z  WARN fit failed");
  EXPECT_EQ(format_line(Level::Info, kWhen, "workspace loaded", {{"n_params", "12"}, {"path", "a b"}}, false),
            "2025-01-31T09:05:07.123456Z  INFO workspace loaded n_params=12 path=a b");
  const struct {
    Level level;
    const char* label;
  } labels[] = {{Level::Trace, "TRACE"},
                {Level::Debug, "DEBUG"},
                {Level::Info, " INFO"},
                {Level::Warn, " WARN"},
                {Level::Error, "ERROR"}};
  for (const auto& l : labels) {
    // The time stamp is 27 characters and a blank follows it, so position 28 is where the padded
    // level starts.
    EXPECT_EQ(format_line(l.level, kWhen, "m", {}, false).substr(28), std::string(l.label) + " m");
  }
  // Whole seconds still carry six fraction digits.
  const auto whole = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  EXPECT_EQ(format_line(Level::Error, whole, "x", {}, false), "1970-01-01T00:00:00.000000Z ERROR x");
}

TEST_F(LogTest, ColouredLine) {
  // The time and the equals sign are dim, the key is italic and the level is coloured together
  // with its padding. Message and value stay plain, and each code is closed by its own reset.
  EXPECT_EQ(format_line(Level::Warn, kWhen, "m", {{"k", "v"}}, true),
            "\x1b[2m2025-01-31T09:05:07.123456Z\x1b[0m \x1b[33m WARN\x1b[0m m "
            "\x1b[3mk\x1b[0m\x1b[2m=\x1b[0mv");
}

// A name from a crafted input must not reach the terminal as an escape
// sequence, nor break the event into two lines; colour codes of our own stay.
TEST_F(LogTest, ControlCharactersOfMessagesAndFieldsAreEscaped) {
  EXPECT_EQ(format_line(Level::Warn, kWhen, "Unknown modifier type '\x1b]0;pwned\x07' in sample 'a\nb'",
                        {{"path", "x\x1b[2Jy"}}, false),
            "2025-01-31T09:05:07.123456Z  WARN Unknown modifier type '\\x1b]0;pwned\\x07' in sample 'a\\nb' "
            "path=x\\x1b[2Jy");
  // The bytes c2 9b are U+009B, a single control character that terminals may take for ESC and
  // "[". The literal is split because "31" would otherwise be read as more hex digits of the
  // escape.
  EXPECT_EQ(format_line(Level::Warn, kWhen,
                        "\xc2\x9b"
                        "31m",
                        {}, true)
                .find("\xc2\x9b"),
            std::string::npos);
}

TEST_F(LogTest, CaptureSeesTargetAndRespectsLevelWhenAsked) {
  std::vector<std::pair<std::string, std::string>> seen;
  // The callback gets the target as a view, so it is copied into a string for use after the call.
  set_capture(
      [&](Level, std::string_view target, const std::string& line) { seen.emplace_back(std::string(target), line); },
      /*apply_level=*/true);
  install(Level::Warn, true);
  warn("qx_inference::mle", "Hessian inversion failed, using diagonal approximation");
  info("qx_inference::mle", "dropped at warn");
  // A second install changes the level and leaves the callback in place. Of three events two
  // arrive, as info fell below warn.
  install(Level::Trace, true);
  trace("qx_core::t", "kept at trace", {{"i", "3"}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "qx_inference::mle");
  // Captured lines carry no colour and no module target.
  EXPECT_TRUE(std::regex_match(
      seen[0].second,
      std::regex(
          R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  WARN Hessian inversion failed, using diagonal approximation)")))
      << seen[0].second;
  EXPECT_NE(seen[1].second.find("TRACE kept at trace i=3"), std::string::npos);

  seen.clear();
  // Without the second argument the callback sees events whatever the level, so a debug event
  // arrives although the level is error.
  set_capture([&](Level, std::string_view t, const std::string& line) { seen.emplace_back(std::string(t), line); });
  install(Level::Error, false);
  debug("x", "every event by default");
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LogTest, WritesWholeLinesToStandardError) {
  install(Level::Info, false);
  ::testing::internal::CaptureStderr();
  info("qx_cli", "loading workspace");
  debug("qx_cli", "not written");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The whole output has to match, so a second line, or a missing line break at the end, would
  // fail.
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\S+Z  INFO loading workspace\n)"))) << err;
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));
}

TEST_F(LogTest, ParseLevel) {
  // Names match in any case, and numbers run from 1 for error to 5 for trace, with a plus sign or
  // leading zeros allowed.
  const struct {
    const char* text;
    Level level;
  } ok[] = {{"WARN", Level::Warn},   {"warn", Level::Warn},   {"2", Level::Warn},
            {"+2", Level::Warn},     {"1", Level::Error},     {"5", Level::Trace},
            {"Trace", Level::Trace}, {"dEbUg", Level::Debug}, {"03", Level::Info}};
  for (const auto& c : ok) {
    auto r = parse_level(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.level) << c.text;
  }
  // Blanks aren't trimmed, longer words aren't cut to a known name, and a number too large for 64
  // bits is an error like any other, not wrapped into range.
  for (const char* bad : {"6", "0", "verbose", "", " 2", "warn ", "99999999999999999999999", "-1", "warning"}) {
    auto r = parse_level(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(),
              "error parsing level: expected one of \"error\", \"warn\", \"info\", \"debug\", \"trace\", or a "
              "number 1-5");
  }
  // The plain name is lower case and unpadded, unlike the label in a line.
  EXPECT_EQ(level_name(Level::Warn), "warn");
}

TEST_F(LogTest, ColourFollowsNoColor) {
  const char* saved = std::getenv("NO_COLOR");
  // The text is copied at once, because the pointer from getenv may not survive the changes below.
  // Later the pointer serves only to tell whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(colour_from_env());
  ::setenv("NO_COLOR", "", 1);
  // An empty NO_COLOR counts as not set, so colour stays on.
  EXPECT_TRUE(colour_from_env());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colour_from_env());
  if (saved) {
    ::setenv("NO_COLOR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
}

}  // namespace
}  // namespace qx::core::log
