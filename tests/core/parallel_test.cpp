// The process-wide pool settings (each case in a fresh child process, as the
// pool is built once per process) and the parallel loops over it.
#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace qx::core {
namespace {

// mu guards lines while the capture callback is installed, since a message may be logged from
// whichever thread is running at that moment.
struct Captured {
  std::mutex mu;
  std::vector<std::pair<log::Level, std::string>> lines;
};

// The message part of a captured line: after the timestamp and the level.
std::string message_of(const std::string& line) {
  // Despite its name, level_end is the index where the level word starts: the search begins after
  // the timestamp's space and skips padding. For "T  INFO x" the first space is at 1, level_end is
  // 3, the next space is at 7, and the message is "x".
  auto level_end = line.find_first_not_of(' ', line.find(' ') + 1);
  return line.substr(line.find(' ', level_end) + 1);
}

// want_lines is compared whole and in order, so an unexpected extra log line fails a case just as
// a missing one does.
struct PoolCase {
  const char* name;
  std::function<void()> setup;  // calls made before the check
  int want_size;                // 0: the default size
  std::vector<std::pair<log::Level, std::string>> want_lines;
};

// Runs one case in the child; returns the problems found.
std::string run_pool_case(const PoolCase& c) {
  // Read before setup, while nothing has been configured. This query must not build the pool, or
  // every count that setup asks for would come too late to take effect.
  const unsigned default_size = pool_size();
  Captured cap;
  log::set_capture([&](log::Level level, std::string_view, const std::string& line) {
    std::lock_guard<std::mutex> lock(cap.mu);
    cap.lines.emplace_back(level, message_of(line));
  });
  c.setup();
  // The callback holds cap by reference, so it is removed before cap goes out of scope and before
  // its lines are read without the lock.
  log::set_capture(nullptr);
  std::string problems;
  unsigned want = c.want_size > 0 ? static_cast<unsigned>(c.want_size) : default_size;
  if (pool_size() != want) {
    problems += "pool size " + std::to_string(pool_size()) + " want " + std::to_string(want) + "; ";
  }
  if (cap.lines != c.want_lines) {
    problems += "log lines:";
    for (const auto& [level, text] : cap.lines) problems += " [" + text + "]";
    problems += "; ";
  }
  // The loops run on the configured pool: never more distinct threads.
  std::mutex mu;
  std::set<std::thread::id> seen;
  // The body runs on several threads at once, so the set of thread ids is filled under its own
  // mutex.
  parallel_for(4000, [&](std::size_t) {
    std::lock_guard<std::mutex> lock(mu);
    seen.insert(std::this_thread::get_id());
  });
  // Only the upper bound is a rule. A thread may happen to get no piece, so seeing fewer ids than
  // the pool size is fine.
  if (seen.size() > pool_size()) problems += "loop used " + std::to_string(seen.size()) + " threads; ";
  return problems;
}

TEST(ParallelPool, ConfigurationPerProcess) {
  // The threadsafe style starts the test binary again for each child instead of continuing from a
  // bare fork, so each case begins with a pool that no earlier case has configured.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string parity_line = "parity mode: Kahan summation, Accelerate disabled, threads=1";
  const std::string deterministic_line = "deterministic mode: Accelerate disabled";
  // With nothing configured the pool size stands for the number of logical processors, which the
  // expected warning quotes.
  const unsigned hardware = pool_size();
  // With 8 logical processors and the factor 4 the cap is 32. The expected texts spell the factor
  // out as "4 x", so a change to kMaxThreadsPerProcessor needs a change in both of them.
  const unsigned cap = static_cast<unsigned>(kMaxThreadsPerProcessor) * hardware;
  const std::string clamp_line = "requested 10000000 threads; using " + std::to_string(cap) + " (4 x the " +
                                 std::to_string(hardware) + " logical processors)";
  const PoolCase cases[] = {
      {"an absurd count is lowered",
       [] { configure_thread_pool(10'000'000, false); },
       static_cast<int>(cap),
       {{log::Level::Warn, clamp_line}}},
      {"the largest count kept as asked", [cap] { configure_thread_pool(cap, false); }, static_cast<int>(cap), {}},
      {"a count beyond 32 bits is lowered too",
       [] { configure_thread_pool(std::uint64_t{1} << 40, false); },
       static_cast<int>(cap),
       {{log::Level::Warn, "requested 1099511627776 threads; using " + std::to_string(cap) + " (4 x the " +
                               std::to_string(hardware) + " logical processors)"}}},
      {"parity with 8 threads", [] { configure_thread_pool(8, true); }, 1, {{log::Level::Info, parity_line}}},
      {"0 threads", [] { configure_thread_pool(0, false); }, 0, {}},
      {"1 thread", [] { configure_thread_pool(1, false); }, 1, {{log::Level::Debug, deterministic_line}}},
      {"first setting wins",
       [] {
         // The second call must neither resize the pool nor log anything: the expected list of
         // lines is empty.
         configure_thread_pool(3, false);
         configure_thread_pool(5, false);
       },
       3,
       {}},
      {"0 then 2",
       [] {
         // A count of 0 asks for the default and does not use up the one setting, so the later 2
         // still takes effect.
         configure_thread_pool(0, false);
         configure_thread_pool(2, false);
       },
       2,
       {}},
      {"pool built on first use is kept",
       [] {
         // Running a loop builds the pool at the default size, after which the request for 2
         // threads has no effect.
         parallel_for(100, [](std::size_t) {});
         configure_thread_pool(2, false);
       },
       0,
       {}},
      {"parity after a sized pool keeps its size",
       [] {
         // Parity mode alone would give one thread, but the pool is already set to 2 and stays
         // there. The parity line is logged all the same.
         configure_thread_pool(2, false);
         configure_thread_pool(4, true);
       },
       2,
       {{log::Level::Info, parity_line}}},
  };
  for (const auto& c : cases) {
    // The child must exit with 0 and leave stderr empty. Problems are printed there so that the
    // parent's failure message shows them, and _Exit ends the child without running static
    // destructors or exit handlers.
    EXPECT_EXIT(
        {
          std::string problems = run_pool_case(c);
          std::fprintf(stderr, "%s", problems.c_str());
          std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$")
        << c.name;
  }
}

TEST(ParallelLoops, MapKeepsIndexOrder) {
  auto squares = parallel_map<std::uint64_t>(10000, [](std::size_t i) { return std::uint64_t{i} * i; });
  ASSERT_EQ(squares.size(), 10000u);
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i) << i;
  EXPECT_TRUE(parallel_map<int>(0, [](std::size_t) { return 1; }).empty());

  // A result type without a default constructor.
  struct Boxed {
    // The map cannot make a vector of default values and assign into it for this type; each
    // element has to be constructed from its result.
    explicit Boxed(std::size_t v) : value(v) {}
    std::size_t value;
  };
  auto boxed = parallel_map<Boxed>(100, [](std::size_t i) { return Boxed(i + 1); });
  EXPECT_EQ(boxed[99].value, 100u);
}

TEST(ParallelLoops, PiecesCoverTheRangeOnceWithTheMinimumLength) {
  struct Case {
    std::size_t n;
    std::size_t min_piece;
  } cases[] = {{0, 16}, {1, 16}, {31, 16}, {32, 16}, {1000, 16}, {100003, 16}, {50, 1}, {7, 0}};
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    parallel_for_pieces(c.n, c.min_piece, [&](std::size_t b, std::size_t e) {
      std::lock_guard<std::mutex> lock(mu);
      pieces.emplace_back(b, e);
    });
    // Pieces finish in any order, so they are sorted by start before the sweep below. Each must
    // begin where the previous one ended, which rules out gaps and overlaps alike.
    std::sort(pieces.begin(), pieces.end());
    std::size_t next = 0;
    for (const auto& [b, e] : pieces) {
      EXPECT_EQ(b, next) << "n=" << c.n;
      // A minimum of 0 counts as 1, and a range shorter than the minimum is allowed as one short
      // piece: n=1 with minimum 16 expects a length of at least 1, and n=7 with minimum 0 also
      // expects at least 1.
      EXPECT_GE(e - b, std::min(c.n, std::max<std::size_t>(c.min_piece, 1))) << "n=" << c.n;
      next = e;
    }
    EXPECT_EQ(next, c.n) << "n=" << c.n;
    // Below twice the minimum no split can leave both halves long enough: 31 would give 16 and 15.
    // At 32 a split into 16 and 16 becomes possible, but is not demanded.
    if (c.n > 0 && c.n < 2 * c.min_piece) {
      EXPECT_EQ(pieces.size(), 1u) << "n=" << c.n;
    }
  }
}

TEST(ParallelLoops, ErrorsReportTheLowestFailingIndex) {
  auto failing = [](std::size_t i) -> CoreResult<std::size_t> {
    // Three indices fail, far apart, so that different pieces are likely to report errors and the
    // lowest index has to be picked rather than the first to finish.
    if (i == 500 || i == 7000 || i == 9999) {
      return fail(CoreError::validation("toy " + std::to_string(i) + " failed"));
    }
    return i;
  };
  // Which failure finishes first can differ from run to run, so one pass could succeed by luck.
  for (int repeat = 0; repeat < 5; ++repeat) {
    auto mapped = try_parallel_map<std::size_t>(10000, failing);
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(mapped.error().payload_text(), "toy 500 failed");

    auto looped = try_parallel_for(10000, [&](std::size_t i) -> CoreResult<void> {
      auto r = failing(i);
      // The two result types differ, so the error is moved into a new failure for the void result.
      if (!r) return fail(std::move(r.error()));
      return {};
    });
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error().payload_text(), "toy 500 failed");
  }
  auto ok = try_parallel_map<std::size_t>(300, [](std::size_t i) -> CoreResult<std::size_t> { return i; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->back(), 299u);
}

TEST(ParallelLoops, ExceptionsAndNestingReachTheCaller) {
  EXPECT_THROW(parallel_for(1000,
                            [](std::size_t i) {
                              if (i == 3) throw std::runtime_error("boom");
                            }),
               std::runtime_error);

  // A task that itself runs a parallel loop (an ensemble over a likelihood
  // that spreads its events) finishes.
  auto sums = parallel_map<std::size_t>(64, [](std::size_t i) {
    // With 64 outer tasks each thread may already hold one when the inner loops start, so an inner
    // loop must be able to finish without waiting for an idle thread.
    auto inner = parallel_map<std::size_t>(200, [i](std::size_t j) { return i + j; });
    std::size_t s = 0;
    for (auto v : inner) s += v;
    return s;
  });
  // For i = 63 the inner values are 63 + j for j from 0 to 199: 63 * 200 = 12600 plus 19900, which
  // is 32500.
  EXPECT_EQ(sums[63], 63u * 200 + 199u * 200 / 2);
}

// Inside every piece, on whichever thread runs it (the caller takes pieces
// too), the worker flag is set; outside a section it is clear.
TEST(ParallelLoops, WorkerFlagInsideSections) {
  // This takes effect only if nothing in this process has set or built the pool before. The checks
  // below hold for any size.
  configure_thread_pool(4, false);
  EXPECT_FALSE(in_pool_worker());
  std::atomic<int> unmarked{0};
  parallel_for(1000, [&](std::size_t) {
    if (!in_pool_worker()) unmarked.fetch_add(1);
  });
  // A single index leaves nothing to share out, yet its body must still see the flag set.
  parallel_for(1, [&](std::size_t) {
    if (!in_pool_worker()) unmarked.fetch_add(1);
  });
  parallel_deterministic_reduce(
      5000, 7, [] { return 0; },
      [&](int&, std::size_t, std::size_t) {
        if (!in_pool_worker()) unmarked.fetch_add(1);
      },
      [](int&, const int&) {});
  EXPECT_EQ(unmarked.load(), 0);
  EXPECT_FALSE(in_pool_worker());
}

// The deterministic reduction covers every index once, in order within a
// piece, and gives the same bits on every run: a sum whose grouping changes
// the result (terms of very different sizes) repeats exactly.
TEST(ParallelLoops, DeterministicReduceRepeats) {
  configure_thread_pool(4, false);
  const std::size_t n = 100000;
  // Doubles near 1e16 are 2 apart, so adding 1.0 there can be lost: (1e16 + 1) - 1e16 gives 0,
  // while 1 + (1e16 - 1e16) gives 1. Any change in how the pieces are grouped is therefore likely
  // to show in the sum.
  auto term = [](std::size_t i) { return (i % 3 == 0 ? 1e16 : 1.0) * (i % 2 ? -1.0 : 1.0) + 0.1 * i; };
  auto run = [&] {
    return parallel_deterministic_reduce(
        n, 1024,
        [] {
          return std::pair<double, std::size_t>{0.0, 0};
        },
        [&](std::pair<double, std::size_t>& acc, std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) acc.first += term(i);
          // Adding up the piece lengths beside the sum lets the total be checked against n.
          acc.second += e - b;
        },
        [](std::pair<double, std::size_t>& l, const std::pair<double, std::size_t>& r) {
          l.first += r.first;
          l.second += r.second;
        });
  };
  const auto first = run();
  EXPECT_EQ(first.second, n);
  // Exact equality is intended; a tolerance would hide a change of grouping.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(run().first, first.first);
  // Short ranges fold on the calling thread in one piece.
  const auto small = parallel_deterministic_reduce(
      10, 1024, [] { return 0.0; },
      [&](double& acc, std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) acc += term(i);
      },
      [](double& l, const double& r) { l += r; });
  // Ten indices with a grain of 1024 are not split, so the result must equal this plain
  // left-to-right loop exactly.
  double seq = 0.0;
  for (std::size_t i = 0; i < 10; ++i) seq += term(i);
  EXPECT_EQ(small, seq);
}

// The one-worker path folds on the calling thread with the pool's grouping:
// a floating-point sum, whose result depends on the grouping, gives the same
// bits as the pool's reduction for every length and grain.
TEST(ParallelLoops, CallingThreadReduceEqualsThePool) {
  configure_thread_pool(4, false);
  // With a single worker the pooled call would itself fold on the calling thread, and the
  // comparison would no longer involve the pool.
  ASSERT_GE(pool_size(), 2u);
  auto term = [](std::size_t i) { return (i % 7 == 0 ? 3e15 : 0.3) * (i % 2 ? -1.0 : 1.0) + 1e-3 * i; };
  // The callbacks below are plain functions without captures, so what they need travels through
  // this struct as a void pointer. live counts accumulators made but not yet freed, and is atomic
  // because workers make and free them too.
  struct Context {
    double (*summand)(std::size_t);
    std::atomic<int> live{0};
  } context{+term};
  // The callbacks are, in order: make an accumulator, fold a range into it, join the right one
  // into the left, and free it. Accumulators are untyped here, so each callback must cast to the
  // same double.
  const parallel_detail::ReduceOps ops{
      &context,
      [](void* c) -> void* {
        ++static_cast<Context*>(c)->live;
        return new double(0.0);
      },
      [](void* c, void* acc, std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) *static_cast<double*>(acc) += static_cast<Context*>(c)->summand(i);
      },
      [](void*, void* left, const void* right) { *static_cast<double*>(left) += *static_cast<const double*>(right); },
      [](void* c, void* acc) {
        --static_cast<Context*>(c)->live;
        delete static_cast<double*>(acc);
      },
  };
  const std::pair<std::size_t, std::size_t> cases[] = {{2, 1},     {3, 1},       {1000, 1},     {1000, 7},
                                                       {4097, 64}, {100003, 10}, {65536, 1024}, {999, 998}};
  for (const auto& [n, grain] : cases) {
    double sequential = 0.0;
    for (std::size_t i = 0; i < n; ++i) sequential += term(i);
    // The result accumulators are doubles on the test's stack, starting at 0.0. They do not come
    // from the make callback and must never reach the one that deletes.
    double pooled = 0.0;
    parallel_detail::run_deterministic_reduce(n, grain, &pooled, ops);
    double serial = 0.0;
    parallel_detail::reduce_on_calling_thread(n, grain, &serial, ops);
    // Comparing bit patterns is stricter than ==, which would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(serial), std::bit_cast<std::uint64_t>(pooled)) << n << "/" << grain;
    // The condition leaves out {2, 1}, {3, 1} and {999, 998}, where so few pieces are joined that
    // regrouping need not change the result.
    if (n > 2 * grain && n > 10) {
      // The grouping matters for these sums: a plain loop differs.
      EXPECT_NE(serial, sequential) << n << "/" << grain;
    }
  }
  // Equal makes and frees over both paths show that no accumulator leaked.
  EXPECT_EQ(context.live.load(), 0);
}

std::atomic<int> g_live_accumulators{0};
// Declaring the copy constructor suppresses the implicit move constructor, so moves are counted as
// copies and the count returns to zero once every object is destroyed.
struct LiveAccumulator {
  LiveAccumulator() { ++g_live_accumulators; }
  LiveAccumulator(const LiveAccumulator&) { ++g_live_accumulators; }
  ~LiveAccumulator() { --g_live_accumulators; }
};

// An exception in any callback of a pooled section (a piece, a fold, a
// fresh accumulator, a join) reaches the caller as itself, its type and
// text kept, and leaves no accumulator behind.
TEST(ParallelLoops, ExceptionsOfEveryCallbackReachTheCaller) {
  configure_thread_pool(4, false);
  ASSERT_GE(pool_size(), 2u);
  // A type of its own shows that the original exception arrives: one rethrown as a plain
  // std::runtime_error would not match the handler below.
  struct Failing : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // The order matters, as the values index the table of expected texts in the handler.
  enum class Where { Piece, Make, Fold, Join };
  for (Where where : {Where::Piece, Where::Make, Where::Fold, Where::Join}) {
    std::atomic<int> makes{0};
    try {
      if (where == Where::Piece) {
        parallel_for_pieces(100000, 10, [](std::size_t b, std::size_t e) {
          // The pieces cover each index once, so exactly one of them holds 77777 and throws,
          // wherever the cuts fall.
          if (b <= 77777 && 77777 < e) throw Failing("piece 77777");
        });
      } else {
        parallel_deterministic_reduce(
            100000, 100,
            [&] {
              // fetch_add returns the count before adding, so the 41st accumulator fails, by which
              // time others exist that have to be cleaned up.
              if (where == Where::Make && makes.fetch_add(1) == 40) throw Failing("make");
              return LiveAccumulator{};
            },
            [&](LiveAccumulator&, std::size_t b, std::size_t e) {
              if (where == Where::Fold && b <= 5555 && 5555 < e) throw Failing("fold 5555");
            },
            [&](LiveAccumulator&, const LiveAccumulator&) {
              // Several joins may throw on different threads; they carry the same text, so it does
              // not matter which one is delivered.
              if (where == Where::Join) throw Failing("join");
            });
      }
      ADD_FAILURE() << "no exception, case " << static_cast<int>(where);
    } catch (const Failing& e) {
      const char* want[] = {"piece 77777", "make", "fold 5555", "join"};
      EXPECT_STREQ(e.what(), want[static_cast<int>(where)]);
    }
    // Checked right after the handler: the section must have destroyed its accumulators before the
    // exception reached its caller.
    EXPECT_EQ(g_live_accumulators.load(), 0) << static_cast<int>(where);
    EXPECT_FALSE(in_pool_worker());
  }
  // The pool still runs sections after the failures.
  EXPECT_EQ(parallel_map<std::size_t>(5000, [](std::size_t i) { return i; })[4999], 4999u);
}

// Without the scheduler's module the sections run on the calling thread,
// after one warning naming the file and the loader's reason, with the
// results of the pool.
TEST(ParallelPool, MissingModuleRunsOnTheCallingThread) {
  // The replaced module path stays inside the child, so the other tests in this process keep their
  // pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // stderr may hold only the printed sum. The pattern admits digits, signs, a point and e, so a
  // problem text, inf or nan fails the test even if the exit code is 0.
  EXPECT_EXIT(
      {
        parallel_detail::use_pool_module_for_testing("/nonexistent/tarvelin-pool.so");
        Captured cap;
        log::set_capture([&](log::Level level, std::string_view, const std::string& line) {
          std::lock_guard<std::mutex> lock(cap.mu);
          cap.lines.emplace_back(level, message_of(line));
        });
        configure_thread_pool(4, false);
        std::set<std::thread::id> seen;
        std::mutex mu;
        auto squares = parallel_map<std::size_t>(10000, [&](std::size_t i) {
          // The lock is kept although one thread is expected: if the loop did spread over several,
          // the set must still be filled correctly to report it.
          std::lock_guard<std::mutex> lock(mu);
          seen.insert(std::this_thread::get_id());
          return i * i;
        });
        const double sum = parallel_deterministic_reduce(
            100000, 64, [] { return 0.0; },
            [](double& acc, std::size_t b, std::size_t e) {
              for (std::size_t i = b; i < e; ++i) acc += (i % 3 ? 1e16 : 1.0) * (i % 2 ? -1.0 : 1.0);
            },
            [](double& l, const double& r) { l += r; });
        bool thrown = false;
        try {
          parallel_for(1000, [](std::size_t i) {
            if (i == 500) throw std::runtime_error("boom");
          });
        } catch (const std::runtime_error&) {
          // Recorded rather than asserted, so that a lost exception is listed with the other
          // problems in the child's output.
          thrown = true;
        }
        log::set_capture(nullptr);
        std::string problems;
        if (seen.size() != 1 || *seen.begin() != std::this_thread::get_id()) problems += "ran on other threads; ";
        if (squares[9999] != 9999u * 9999u) problems += "wrong map; ";
        if (!thrown) problems += "exception lost; ";
        if (pool_size() != 1) problems += "pool size " + std::to_string(pool_size()) + "; ";
        if (cap.lines.size() != 1 || cap.lines[0].first != log::Level::Warn ||
            cap.lines[0].second.find("cannot load /nonexistent/tarvelin-pool.so: ") != 0 ||
            cap.lines[0].second.find("No such file or directory") == std::string::npos ||
            !cap.lines[0].second.ends_with("; parallel sections run on the calling thread")) {
          problems += "log lines:";
          for (const auto& [level, text] : cap.lines) problems += " [" + text + "]";
        }
        std::fprintf(stderr, "%s%.17g", problems.c_str(), sum);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^[-0-9.e+]+$");
}

}  // namespace
}  // namespace qx::core
