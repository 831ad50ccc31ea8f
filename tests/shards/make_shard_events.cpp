// Writes a Parquet event file of one observable x in [100, 160]: a Gaussian
// peak (mean 125, width 2.5) over an exponential background (slope -0.03),
// one event in six from the peak, from a fixed ChaCha12 stream.
//
//   make_shard_events OUTPUT N_EVENTS
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/event_store.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_shard_events OUTPUT N_EVENTS\n");
    return 2;
  }
  const std::size_t n = std::stoul(argv[2]);
  constexpr double lo = 100.0, hi = 160.0, slope = -0.03;
  qx::core::rng::ChaCha12 rng(20240607);
  std::vector<double> x;
  x.reserve(n);
  while (x.size() < n) {
    if (x.size() % 6 == 0) {
      const double v = 125.0 + 2.5 * qx::core::rng::standard_normal(rng);
      if (v >= lo && v <= hi) x.push_back(v);
      continue;
    }
    const double u = qx::core::rng::uniform01(rng);
    const double v = std::log(std::exp(slope * lo) + u * (std::exp(slope * hi) - std::exp(slope * lo))) / slope;
    x.push_back(std::min(std::max(v, lo), hi));
  }
  auto store =
      qx::unbinned::EventStore::create({qx::unbinned::ObservableSpec::make("x", lo, hi)}, {{"x", x}}, std::nullopt);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  if (auto ok = qx::unbinned::write_events_parquet(*store, argv[1]); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().to_string().c_str());
    return 1;
  }
  return 0;
}
