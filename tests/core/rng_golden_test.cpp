// The random streams against the independent golden vectors of
// reference/rng/rng_vectors.json (ChaCha12 key stream, seed expansion,
// uniform conversions, ziggurat samplers, Poisson multiplication method).
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/rng/chacha.hpp"
#include "core/rng/chacha_block.hpp"
#include "core/rng/poisson.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"
#include "test_paths.hpp"

namespace qx::core::rng {
namespace {

using nlohmann::json;

// Parses the vectors once and shares them among the tests. A file that cannot be opened leaves a
// null document, which becomes a null pointer here; malformed JSON throws from the parse instead.
const json* golden() {
  static const json doc = [] {
    std::ifstream in(std::string(TARVELIN_REFERENCE_DIR) + "/rng/rng_vectors.json");
    if (!in) return json();
    return json::parse(in);
  }();
  return doc.is_null() ? nullptr : &doc;
}

// A macro and not a function, because it declares doc in the calling test and FAIL() has to return
// from that test. It therefore fits only functions returning void, ahead of the first use of doc.
#define REQUIRE_GOLDEN()      \
  const json* doc = golden(); \
  if (doc == nullptr) FAIL() << "reference/rng/rng_vectors.json not found under " << TARVELIN_REFERENCE_DIR

// Base 0 lets the prefix decide: "0x10" gives 16 and "10" gives 10. The JSON value must be a
// string; a bare number makes get throw.
std::uint64_t u64_of(const json& v) { return std::stoull(v.get<std::string>(), nullptr, 0); }
std::uint64_t seed_of(const json& entry) { return u64_of(entry.at("seed")); }

// Reads two digits per byte, so "0aff" gives 10 and 255. A single digit left at the end is
// ignored.
std::vector<std::uint8_t> bytes_of_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The key always has 32 bytes: shorter input is padded with zeros and longer input is cut.
std::array<std::uint8_t, 32> key_of_hex(const std::string& hex) {
  auto bytes = bytes_of_hex(hex);
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size() && i < bytes.size(); ++i) key[i] = bytes[i];
  return key;
}

// Compares doubles by their bit patterns, the exact form of the reference.
void expect_bits(const json& list, const std::vector<double>& got, const std::string& what) {
  const json& bits = list.at("bits");
  // The sizes must agree before the loop indexes both lists. A mismatch returns from this helper
  // only, and the calling test goes on.
  ASSERT_EQ(bits.size(), got.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), u64_of(bits[i]))
        << what << " [" << i << "] got " << got[i] << " want " << list.at("values")[i];
  }
}

// Each call starts a new generator, so a list never depends on the draws made for another one. The
// optional positions record the stream position after each draw, which exposes a sampler that
// gives the right value but consumes a different number of words.
template <class Draw>
std::vector<double> draw_n(std::uint64_t seed, std::size_t n, Draw draw,
                           std::vector<std::uint64_t>* positions = nullptr) {
  ChaCha12 rng(seed);
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(draw(rng));
    if (positions) positions->push_back(rng.word_pos());
  }
  return out;
}

TEST(RngGolden, KeyStreamPerSeed) {
  REQUIRE_GOLDEN();
  for (const json& entry : doc->at("seeds")) {
    const std::uint64_t seed = seed_of(entry);
    const std::string label = entry.at("label").get<std::string>();

    auto key = expand_seed(seed);
    EXPECT_EQ(std::vector<std::uint32_t>(key.begin(), key.end()),
              entry.at("key_words_u32").get<std::vector<std::uint32_t>>())
        << label;
    // The key bytes in little-endian order give the same generator.
    ChaCha12 from_bytes = ChaCha12::from_key_bytes(key_of_hex(entry.at("seed_bytes_hex")));
    EXPECT_EQ(from_bytes.key(), key) << label;

    // The generator restarts for each list. A ChaCha block holds 16 words, so 130 words run
    // through eight blocks and two words into the ninth, which also checks the step of the block
    // counter.
    for (const char* list : {"next_u32", "next_u32_first_130"}) {
      ChaCha12 rng(seed);
      std::vector<std::uint32_t> got;
      for (std::size_t i = 0; i < entry.at(list).size(); ++i) got.push_back(rng.next_u32());
      EXPECT_EQ(got, entry.at(list).get<std::vector<std::uint32_t>>()) << label << " " << list;
    }

    ChaCha12 rng(seed);
    for (std::size_t i = 0; i < entry.at("next_u64").size(); ++i) {
      EXPECT_EQ(rng.next_u64(), u64_of(entry.at("next_u64")[i])) << label << " next_u64 " << i;
    }

    // One word first, so that value 32 straddles two buffers.
    const json& straddle = entry.at("one_next_u32_then_next_u64");
    // Before the 32nd 64-bit value, 1 + 31 * 2 = 63 words are used up, so that value joins words
    // 63 and 64, counted from zero.
    ChaCha12 odd(seed);
    EXPECT_EQ(odd.next_u32(), straddle.at("first_u32").get<std::uint32_t>()) << label;
    for (std::size_t i = 0; i < straddle.at("next_u64").size(); ++i) {
      EXPECT_EQ(odd.next_u64(), u64_of(straddle.at("next_u64")[i])) << label << " straddle " << i;
    }
    EXPECT_EQ(odd.word_pos(), straddle.at("word_pos_after").get<std::uint64_t>()) << label;
  }
}

TEST(RngGolden, UniformConversionsPerSeed) {
  REQUIRE_GOLDEN();
  // Pairs the name of a list in the vectors with the function that must reproduce it. A new
  // conversion needs only a row here and its list in the file.
  struct Conversion {
    const char* key;
    double (*draw)(ChaCha12&);
  } conversions[] = {
      {"gen_f64", uniform01},
      {"open01", uniform_open01},
      {"open_closed01", uniform_open_closed01},
  };
  for (const json& entry : doc->at("seeds")) {
    for (const auto& c : conversions) {
      const json& list = entry.at(c.key);
      // The number of draws comes from the reference list, so the size check in expect_bits holds
      // by construction.
      auto got = draw_n(seed_of(entry), list.at("bits").size(), c.draw);
      expect_bits(list, got, entry.at("label").get<std::string>() + " " + c.key);
    }
  }
}

TEST(RngGolden, ZigguratSamplersPerSeed) {
  REQUIRE_GOLDEN();
  struct Sampler {
    const char* key;
    // The noexcept is part of the pointer type, so a sampler that loses its noexcept no longer
    // compiles here.
    double (*draw)(ChaCha12&) noexcept;
  } samplers[] = {
      {"standard_normal", standard_normal},
      {"exp1", standard_exponential},
  };
  for (const json& entry : doc->at("seeds")) {
    for (const auto& s : samplers) {
      const json& list = entry.at(s.key);
      const std::string what = entry.at("label").get<std::string>() + " " + s.key;
      std::vector<std::uint64_t> positions;
      auto got = draw_n(seed_of(entry), list.at("bits").size(), s.draw, &positions);
      expect_bits(list, got, what);
      // Ziggurat sampling may reject a candidate and draw again, so the words used vary from draw
      // to draw and every position is compared, not just the last.
      EXPECT_EQ(positions, list.at("word_pos_after_each").get<std::vector<std::uint64_t>>()) << what;
    }
  }
}

TEST(RngGolden, PoissonSamples) {
  REQUIRE_GOLDEN();
  for (const json& c : doc->at("poisson").at("cases")) {
    const double mean = c.at("lambda").get<double>();
    if (mean >= 12.0) {
      // Case "lambda >= 12" (12.0, 30.0, 1000.0): the reference draws these
      // by a Cauchy-comparison rejection method; this sampler uses algorithm
      // PD there, checked statistically in rng_test.cpp.
      continue;
    }
    auto dist = Poisson::create(mean);
    ASSERT_TRUE(dist.has_value());
    std::vector<std::uint64_t> positions;
    // Every case restarts from seed 42, so the cases do not depend on their order or on the ones
    // skipped above.
    auto got = draw_n(
        42, c.at("samples").size(), [&](ChaCha12& r) { return dist->sample(r); }, &positions);
    // Counts are whole numbers held in doubles, so exact equality is the right comparison.
    EXPECT_EQ(got, c.at("samples").get<std::vector<double>>()) << "lambda " << mean;
    EXPECT_EQ(positions, c.at("word_pos_after_each").get<std::vector<std::uint64_t>>()) << "lambda " << mean;
  }
}

// Feeds the eight bytes of the value into the running hash, lowest byte first, whatever the byte
// order of the host. For 0x0102 the bytes are 0x02, 0x01 and then six zeros. The caller passes the
// previous result back in, so the final hash depends on the order of the values as well.
std::uint64_t fnv1a64(std::uint64_t hash, std::uint64_t value) {
  for (int b = 0; b < 8; ++b) {
    hash ^= (value >> (8 * b)) & 0xff;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Checks runs too long to list in full: a hash over all values, the last value and the final
// stream position stand in for the single samples.
TEST(RngGolden, LongRuns) {
  REQUIRE_GOLDEN();
  for (const json& run : doc->at("long_runs").at("runs")) {
    const std::string what = run.at("what").get<std::string>();
    // Stays empty for "next_u64()", which has its own integer loop below, and for a name no branch
    // knows, which the assertion before the floating-point loop reports.
    std::function<double(ChaCha12&)> draw;
    if (what == "rng.gen::<f64>()") {
      draw = uniform01;
    } else if (what == "StandardNormal") {
      draw = standard_normal;
    } else if (what == "Exp1") {
      draw = standard_exponential;
    } else if (what.starts_with("Poisson(")) {
      // Skips the eight characters of "Poisson("; stod then stops at the closing parenthesis, so
      // "Poisson(30.0)" gives 30.
      double mean = std::stod(what.substr(8));
      if (mean >= 12.0) {
        // Case "Poisson(30.0)": reference method differs above 12 (see
        // PoissonSamples).
        continue;
      }
      auto dist = Poisson::create(mean);
      ASSERT_TRUE(dist.has_value()) << what;
      // Captures a copy of the distribution, since dist ends with this branch while draw is called
      // after it.
      draw = [d = *dist](ChaCha12& r) { return d.sample(r); };
    }

    ChaCha12 rng(seed_of(run));
    const auto count = run.at("count").get<std::uint64_t>();
    std::uint64_t hash = 0xcbf29ce484222325ull;
    if (what == "next_u64()") {
      std::uint64_t last = 0;
      // The assignment inside the argument feeds the value to the hash and keeps it for the check
      // of the last one.
      for (std::uint64_t i = 0; i < count; ++i) hash = fnv1a64(hash, last = rng.next_u64());
      EXPECT_EQ(hash, u64_of(run.at("fnv1a64_of_values"))) << what;
      EXPECT_EQ(last, u64_of(run.at("last_value"))) << what;
    } else {
      ASSERT_TRUE(draw) << "unknown run " << what;
      double sum = 0.0;
      double last = 0.0;
      std::vector<std::pair<std::uint64_t, double>> tail;
      // Every run other than Exp1 gets the normal edge, but the edge matters only for runs that
      // list tail samples.
      const double edge = what == "Exp1" ? kExponentialZigguratR : kNormalZigguratR;
      for (std::uint64_t i = 0; i < count; ++i) {
        last = draw(rng);
        sum += last;
        hash = fnv1a64(hash, std::bit_cast<std::uint64_t>(last));
        // The absolute value catches both tails of the normal distribution. The index i is stored
        // too, so a tail value that appears at the wrong draw is noticed.
        if (run.contains("first_tail_samples") && std::fabs(last) > edge) tail.emplace_back(i, last);
      }
      EXPECT_EQ(hash, u64_of(run.at("fnv1a64_of_bits"))) << what;
      // Floating-point addition depends on its order, so the bits of the sum match only if the
      // values are added one by one as drawn.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(sum), u64_of(run.at("sum_in_order_bits"))) << what;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(last), u64_of(run.at("last_value_bits"))) << what;
      if (run.contains("first_tail_samples")) {
        EXPECT_EQ(tail.size(), run.at("tail_count").get<std::size_t>()) << what;
        const json& want = run.at("first_tail_samples");
        // The reference may list fewer samples than the run collected; tail_count covers the
        // total. The second bound keeps the loop inside tail when that count check has already
        // failed, because EXPECT does not stop the test.
        for (std::size_t k = 0; k < want.size() && k < tail.size(); ++k) {
          EXPECT_EQ(tail[k].first, want[k].at("index").get<std::uint64_t>()) << what;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(tail[k].second), u64_of(want[k].at("bits"))) << what << " tail " << k;
        }
      }
    }
    EXPECT_EQ(rng.word_pos(), run.at("word_pos_at_end").get<std::uint64_t>()) << what;
  }
}

TEST(RngGolden, FromKeyBytesAndRoundCounts) {
  REQUIRE_GOLDEN();
  for (const json& c : doc->at("from_seed").at("cases")) {
    const std::string name = c.at("generator").get<std::string>();
    const auto key_bytes = key_of_hex(c.at("seed_bytes_hex"));
    const auto want_u32 = c.at("next_u32_first_32").get<std::vector<std::uint32_t>>();
    const auto want_bytes = bytes_of_hex(c.at("fill_bytes_first_64_hex"));

    // The block function at the generator's round count: two blocks.
    const int double_rounds = name == "ChaCha20Rng" ? 10 : name == "ChaCha8Rng" ? 4 : 6;
    // For all three generators this object supplies the key words made from the bytes; the round
    // count does not enter into that.
    ChaCha12 keyed = ChaCha12::from_key_bytes(key_bytes);
    std::uint32_t blocks[32];
    // Blocks 0 and 1 fill the two halves of the array, 16 words each, to cover the 32 reference
    // words.
    chacha_block(keyed.key(), 0, 0, double_rounds, blocks);
    chacha_block(keyed.key(), 1, 0, double_rounds, blocks + 16);
    EXPECT_EQ(std::vector<std::uint32_t>(blocks, blocks + 32), want_u32) << name;
    for (std::size_t i = 0; i < want_bytes.size(); ++i) {
      // Takes the bytes of each word lowest first: byte 5 is bits 8 to 15 of blocks[1].
      EXPECT_EQ(static_cast<std::uint8_t>(blocks[i / 4] >> (8 * (i % 4))), want_bytes[i]) << name << " byte " << i;
    }

    // The class is compared only under this name, because its stream has twelve rounds; the others
    // are covered by the block function alone.
    if (name == "ChaCha12Rng") {
      std::vector<std::uint32_t> got;
      for (std::size_t i = 0; i < want_u32.size(); ++i) got.push_back(keyed.next_u32());
      EXPECT_EQ(got, want_u32) << name;
      // A new generator is needed, since keyed has already moved past the words read above.
      ChaCha12 wide = ChaCha12::from_key_bytes(key_bytes);
      for (std::size_t i = 0; i < c.at("next_u64_first_16").size(); ++i) {
        EXPECT_EQ(wide.next_u64(), u64_of(c.at("next_u64_first_16")[i])) << name << " u64 " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qx::core::rng
