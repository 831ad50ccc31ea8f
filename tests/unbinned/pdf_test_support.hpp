// Shared pieces of the density tests: reading the golden files written by
// make_pdf_golden.py, building one-observable stores, scripted generators and
// the Kolmogorov-Smirnov distance to a tabulated reference CDF.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "unbinned/event_store.hpp"
#include "unbinned/pdf/random_generator.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"
#include "test_paths.hpp"

namespace qx::unbinned::pdf::testing {

using nlohmann::json;

inline json golden(const std::string& name) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/unbinned/golden/" + name + ".json");
  if (!in) throw std::runtime_error("missing golden file " + name);
  return json::parse(in);
}

// A golden number: JSON numbers, or "inf", "-inf", "nan".
inline double num(const json& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
  }
  return v.get<double>();
}

inline std::vector<double> nums(const json& v) {
  std::vector<double> out;
  for (const json& x : v) out.push_back(num(x));
  return out;
}

inline EventStore store(const std::string& name, double low, double high, std::vector<double> x) {
  std::vector<ObservableSpec> specs{ObservableSpec::make(name, low, high)};
  std::vector<NamedColumn> cols;
  cols.emplace_back(name, std::move(x));
  auto s = EventStore::create(std::move(specs), std::move(cols), std::nullopt);
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// A generator that hands out fixed 64-bit words, then repeats the last one.
class ScriptedGenerator final : public RandomGenerator {
 public:
  explicit ScriptedGenerator(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
  std::uint32_t next_u32() override { return static_cast<std::uint32_t>(next_u64()); }
  std::uint64_t next_u64() override {
    ++draws_;
    if (next_ < words_.size()) return words_[next_++];
    return words_.back();
  }
  void fill_bytes(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(next_u64());
  }
  std::uint64_t draws() const { return draws_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t next_ = 0;
  std::uint64_t draws_ = 0;
};

// sup |F_n - F| over the sorted sample, F linear between the reference
// table's equally spaced points on [low, high].
inline double ks_distance(std::vector<double> sample, const std::vector<double>& cdf, double low, double high) {
  std::sort(sample.begin(), sample.end());
  const double n = static_cast<double>(sample.size());
  const double step = (high - low) / static_cast<double>(cdf.size() - 1);
  double d = 0.0;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const double pos = (sample[i] - low) / step;
    double f;
    if (pos <= 0.0) {
      f = 0.0;
    } else if (pos >= static_cast<double>(cdf.size() - 1)) {
      f = 1.0;
    } else {
      const auto k = static_cast<std::size_t>(pos);
      f = cdf[k] + (cdf[k + 1] - cdf[k]) * (pos - static_cast<double>(k));
    }
    d = std::max({d, std::fabs(static_cast<double>(i + 1) / n - f), std::fabs(f - static_cast<double>(i) / n)});
  }
  return d;
}

// Runs both batch operations and returns (logp, grad); fails the test on error.
struct Evaluated {
  std::vector<double> logp;
  std::vector<double> logp_from_grad;
  std::vector<double> grad;
};
inline Evaluated evaluate(const UnbinnedPdf& pdf, const EventStore& events, std::span<const double> params) {
  Evaluated e;
  const std::size_t n = events.n_events();
  e.logp.assign(n, 0.0);
  e.logp_from_grad.assign(n, 0.0);
  e.grad.assign(n * pdf.n_params(), 0.0);
  auto a = pdf.log_prob_batch(events, params, e.logp);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().to_string());
  auto b = pdf.log_prob_grad_batch(events, params, e.logp_from_grad, e.grad);
  EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().to_string());
  return e;
}

// The message of a failed result, or a note that it succeeded.
template <class R>
std::string error_text(const R& r) {
  return r ? std::string("<no error>") : r.error().to_string();
}

}  // namespace qx::unbinned::pdf::testing
