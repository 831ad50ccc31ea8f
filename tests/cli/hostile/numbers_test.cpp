// Models and numbers through the built program: a model with nothing to fit
// or a parameter of interest that nothing uses, limits and tests whose
// numbers cannot be trusted (a bisection cut short, an overflowing
// likelihood), and counts that would exhaust memory or threads are refused
// with an error naming the rule, exit code 1 and nothing written; absurd but
// harmless values (a thread count, a zero tolerance) still give the result.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Swaps only the first occurrence of `from`, in a by-value copy, so the shared workspace constant
// is untouched. `from` must occur in the text: if it doesn't, find returns npos and
// std::string::replace throws std::out_of_range, which fails the test instead of letting it run on
// an unmodified workspace. The match is character by character, spaces included, so reformatting
// the constant means updating the callers.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// One channel of `bins` bins whose background carries a staterror: one
// parameter of interest and `bins` gammas.
std::string staterror_workspace(std::size_t bins) {
  nlohmann::json sig = nlohmann::json::array(), bkg = nlohmann::json::array(), err = nlohmann::json::array(),
                 obs = nlohmann::json::array();
  // Each bin observes 11 events, exactly the 1 of signal plus the 10 of background, so mu = 1 with
  // every gamma at 1 reproduces the data. The staterror of 1 on 10 is a 10% uncertainty per bin.
  for (std::size_t k = 0; k < bins; ++k) {
    sig.push_back(1.0);
    bkg.push_back(10.0);
    err.push_back(1.0);
    obs.push_back(11.0);
  }
  // nlohmann::json reads a braced list of string-and-value pairs as an object and other lists as
  // an array. The additional braces around a single channel, sample, modifier, observation or
  // measurement are therefore what make it a one-element array; dropping a pair changes the
  // document's shape.
  const nlohmann::json ws{
      {"channels",
       {{{"name", "SR"},
         {"samples",
          {{{"name", "sig"},
            {"data", sig},
            {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
           {{"name", "bkg"},
            {"data", bkg},
            {"modifiers", {{{"name", "stat"}, {"type", "staterror"}, {"data", err}}}}}}}}}},
      {"observations", {{{"name", "SR"}, {"data", obs}}}},
      {"measurements", {{{"name", "m"}, {"config", {{"poi", "mu"}, {"parameters", nlohmann::json::array()}}}}}},
      {"version", "1.0.0"}};
  return ws.dump();
}

// Every case shares one scratch directory and, where it names an output, the same r.json. That
// works because no run may create the file, so no case can see the leftovers of an earlier one.
TEST(HostileNumbers, UntrustworthyResultsAreRefusedAndNothingIsWritten) {
  ScratchDir dir("qx_hostile_num");
  dir.write("ws.json", kSmallWorkspace);
  dir.write("nopoi.json", replaced(kSmallWorkspace, "\"poi\": \"mu\"", "\"poi\": \"nope\""));
  dir.write("empty.json",
            R"({"channels": [], "observations": [], "measurements": [{"name": "m", "config": {"poi": "mu",
                "parameters": []}}], "version": "1.0.0"})");
  // 10000 gammas and mu make 10001 parameters. A dense Hessian of 8-byte doubles then takes 10001
  // * 10001 * 8 = 800160008 bytes, or 763.1 MiB, while 8192 parameters take exactly 512 MiB. Both
  // figures appear in the expected message, so changing the bin count means changing that text
  // too.
  dir.write("wide.json", staterror_workspace(10000));
  // The POI's bounds reaching into the overflow, so that tests there are
  // allowed (and fail by their statistics).
  dir.write("far.json", replaced(kSmallWorkspace, "\"parameters\": []",
                                 "\"parameters\": [{\"name\": \"mu\", \"bounds\": [[0.0, 1e308]]}]"));
  // Taken after the last input is written, so that any difference found at the end comes from the
  // runs themselves.
  const auto before = snapshot(dir.root());
  // Numbers in messages are written without an exponent.
  const std::string overflow = "Error: Computation error: the test at mu_test=1" + std::string(308, '0') +
                               " has non-finite statistics: NLL=inf NLL_A=inf q_mu=inf q_mu_A=inf CLs+b=NaN CLb=NaN\n";
  // Shared by the four commands that test a value of the POI; fit estimates it instead, so its
  // case spells out a different ending.
  const std::string poi_unused =
      "Error: Validation error: POI 'nope' is not referenced by any modifier: the likelihood does not depend on it, "
      "so there is nothing to test\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // the last line of standard error, with {dir}
  } cases[] = {
      {"no_channels_fit",
       {"fit", "-i", "{dir}/empty.json", "-o", "{dir}/r.json"},
       "    Validation error: the model has no channels: there are no bins to fit\n"},
      {"no_channels_hypotest",
       {"hypotest", "-i", "{dir}/empty.json", "--mu", "1", "-o", "{dir}/r.json"},
       "    Validation error: the model has no channels: there are no bins to fit\n"},
      {"poi_unused_fit",
       {"fit", "-i", "{dir}/nopoi.json", "-o", "{dir}/r.json"},
       "Error: Validation error: POI 'nope' is not referenced by any modifier: the likelihood does not depend on it, "
       "so a fit has no estimate of it; check that a normfactor of the workspace names the POI\n"},
      {"poi_unused_hypotest", {"hypotest", "-i", "{dir}/nopoi.json", "--mu", "1", "-o", "{dir}/r.json"}, poi_unused},
      {"poi_unused_upper_limit", {"upper-limit", "-i", "{dir}/nopoi.json", "-o", "{dir}/r.json"}, poi_unused},
      {"poi_unused_significance", {"significance", "-i", "{dir}/nopoi.json", "-o", "{dir}/r.json"}, poi_unused},
      {"poi_unused_toys",
       {"hypotest-toys", "-i", "{dir}/nopoi.json", "--mu", "1", "--n-toys", "10", "-o", "{dir}/r.json"},
       poi_unused},
      {"bisection_without_steps",
       {"upper-limit", "-i", "{dir}/ws.json", "--max-iter", "0", "-o", "{dir}/r.json"},
       "Error: Computation error: observed limit not found to rtol=0.0001 within max_iter=0 steps: the "
       "crossing lies between lo=0 and hi=10\n"},
      {"bisection_cut_short",
       {"upper-limit", "-i", "{dir}/ws.json", "--expected", "--max-iter", "3", "-o", "{dir}/r.json"},
       "Error: Computation error: observed limit not found to rtol=0.0001 within max_iter=3 steps: the "
       "crossing lies between lo=1.9179205179188241 and hi=4.44561243120965\n"},
      {"rtol_nan",
       {"upper-limit", "-i", "{dir}/ws.json", "--rtol", "NaN", "-o", "{dir}/r.json"},
       "Error: Validation error: rtol must be a finite number >= 0, got NaN\n"},
      {"rtol_negative",
       {"upper-limit", "-i", "{dir}/ws.json", "--rtol=-1", "-o", "{dir}/r.json"},
       "Error: Validation error: rtol must be a finite number >= 0, got -1\n"},
      {"bracket_into_overflow",
       {"upper-limit", "-i", "{dir}/far.json", "--hi", "1e308", "-o", "{dir}/r.json"},
       overflow},
      {"scan_into_overflow",
       {"upper-limit", "-i", "{dir}/far.json", "--scan-start", "0", "--scan-stop", "1e308", "--scan-points", "2", "-o",
        "{dir}/r.json"},
       "Error: Computation error: hypotest scan: fixed fit at mu_test=1" + std::string(308, '0') +
           " has a non-finite NLL=inf\n"},
      {"mu_into_overflow", {"hypotest", "-i", "{dir}/far.json", "--mu", "1e308", "-o", "{dir}/r.json"}, overflow},
      {"mu_beyond_the_bounds",
       {"hypotest", "-i", "{dir}/ws.json", "--mu", "1e308", "-o", "{dir}/r.json"},
       "Error: Validation error: mu_test=1" + std::string(308, '0') +
           " lies outside the bounds [0, 10] of the POI 'mu': the model allows no other values (widen the bounds in "
           "the workspace to test further)\n"},
      {"toys_beyond_the_cap",
       {"hypotest-toys", "-i", "{dir}/ws.json", "--mu", "1", "--n-toys", "18446744073709551615", "-o", "{dir}/r.json"},
       "Error: Validation error: --n-toys must be <= 10000000, got 18446744073709551615\n"},
      {"hessian_beyond_the_budget",
       {"fit", "-i", "{dir}/wide.json", "-o", "{dir}/r.json"},
       "Error: Validation error: the uncertainties of 10001 parameters need a dense 10001 x 10001 Hessian of 763.1 "
       "MiB, above the 512 MiB limit (at most 8192 parameters)\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_hostile({with_dir(c.args, dir.root())});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    // The search starts at size - 2 to step over the final newline and find the one before the
    // last line. For "a\nb\n" it starts at index 2, finds index 1, and the substring from 2 is
    // "b\n". With a single line nothing is found and the whole text is compared.
    const auto last = r.err.rfind('\n', r.err.size() - 2);
    // Only the last line is compared, but exactly, including its indentation and newline; earlier
    // lines of standard error are free to vary.
    EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1), with_dir(c.error, dir.root())) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  // One comparison covers all the runs, so a failure here doesn't say which case left the change
  // behind.
  EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "");
}

// Each extreme run is judged against an ordinary run on the same workspace, so no expected physics
// number is written here. Without -o the result is read from standard output.
TEST(HostileNumbers, AbsurdButHarmlessValuesStillGiveTheResult) {
  ScratchDir dir("qx_hostile_num");
  const auto ws = dir.write("ws.json", kSmallWorkspace).string();

  const auto one = run_hostile({{"fit", "-i", ws, "--threads", "1"}});
  // Fatal, because this output is the reference parsed below.
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const auto many = run_hostile({{"fit", "-i", ws, "--threads", "10000000"}});
  EXPECT_EQ(many.exit_code, 0) << many.err;
  // The match stops before the number of threads actually used, which the test leaves open.
  EXPECT_NE(many.err.find("WARN requested 10000000 threads; using "), std::string::npos) << many.err;
  // Exact equality, with no tolerance: the thread count must not alter the best fit in any printed
  // digit.
  EXPECT_EQ(nlohmann::json::parse(many.out)["bestfit"], nlohmann::json::parse(one.out)["bestfit"]);

  // rtol 0 with no practical step cap ends when the bracket holds two
  // neighbouring doubles, at the limit of the default search.
  const auto usual = run_hostile({{"upper-limit", "-i", ws}});
  ASSERT_EQ(usual.exit_code, 0) << usual.err;
  // The step cap is 2^64 - 1, the same number that the test above expects to be refused for
  // --n-toys.
  const auto exact = run_hostile({{"upper-limit", "-i", ws, "--rtol", "0", "--max-iter", "18446744073709551615"}});
  ASSERT_EQ(exact.exit_code, 0) << exact.err;
  const double want = nlohmann::json::parse(usual.out)["obs_limit"].get<double>();
  // The margin is relative, twice the default rtol of 0.0001 quoted in the bisection messages
  // above: a limit of 2 may differ by 0.0004.
  EXPECT_NEAR(nlohmann::json::parse(exact.out)["obs_limit"].get<double>(), want, 2e-4 * want);
}

}  // namespace
}  // namespace qx::cli::testing
