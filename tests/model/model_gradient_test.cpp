// The tape gradient against central finite differences on every
// interpolation code and every modifier kind, and the agreement of the four
// NLL paths (direct, prepared, fused, tape value) on one function, including
// a channel outside the fit with ShapeSys auxiliary terms and a constrained
// Uniform parameter carrying a centre and a sigma.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "ad/tape.hpp"
#include "model/model.hpp"
#include "model/modifiers/modifiers.hpp"
#include "model/nll.hpp"
#include "model/reverse_pass.hpp"
#include "translate/pyhf/model_build.hpp"

namespace qx::model {
namespace {

// Two channels, every modifier kind, settings giving Gamma, LogNormal and a
// Uniform parameter (given a centre and width by build()).
const char* kAllKinds = R"({
 "channels": [
  {"name": "SR", "samples": [
    {"name": "sig", "data": [5.0, 8.0, 3.0, 0.5, 2.0],
     "modifiers": [{"name": "mu", "type": "normfactor", "data": null},
                   {"name": "lumi", "type": "lumi", "data": null},
                   {"name": "morph", "type": "template_morphing", "data": [[1.0, 2.0], [3.0, 1.0, 0.5], [2.0], [0.5, 0.1], [1.0, 1.0]]},
                   {"name": "stat", "type": "staterror", "data": [1.0, 1.5, 0.8, 0.3, 0.6]}]},
    {"name": "bkg", "data": [50.0, 40.0, 30.0, 20.0, 10.0],
     "modifiers": [{"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.85}},
                   {"name": "gnorm", "type": "normsys", "data": {"hi": 1.2, "lo": 0.9}},
                   {"name": "lnorm", "type": "normsys", "data": {"hi": 1.05, "lo": 0.97}},
                   {"name": "lin", "type": "normsys", "data": {"hi": 1.3, "lo": 0.0}},
                   {"name": "shape", "type": "histosys", "data": {"hi_data": [55.0, 41.0, 33.0, 19.0, 12.0], "lo_data": [46.0, 38.0, 28.0, 21.0, 9.0]}},
                   {"name": "stat", "type": "staterror", "data": [5.0, 4.0, 3.0, 2.0, 1.5]},
                   {"name": "ssys", "type": "shapesys", "data": [3.0, 2.0, 0.0, 1.0, 1.0]},
                   {"name": "free", "type": "normfactor", "data": null}]}]},
  {"name": "CR", "samples": [
    {"name": "bkg", "data": [100.0, 80.0, 60.0],
     "modifiers": [{"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.85}},
                   {"name": "sf", "type": "shapefactor", "data": null},
                   {"name": "crsys", "type": "shapesys", "data": [10.0, 8.0, 6.0]},
                   {"name": "shape", "type": "histosys", "data": {"hi_data": [104.0, 82.0, 63.0], "lo_data": [97.0, 77.0, 58.0]}}]}]}
 ],
 "observations": [{"name": "SR", "data": [60.0, 55.0, 0.0, 24.0, 13.0]}, {"name": "CR", "data": [98.0, 85.0, 61.0]}],
 "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": [
    {"name": "gnorm", "constraint": {"type": " Gamma ", "rel_uncertainty": 0.1}},
    {"name": "lnorm", "constraint": {"type": "lognormal", "rel_uncertainty": 0.2}},
    {"name": "free", "constraint": {"type": "uniform"}},
    {"name": "lumi", "auxdata": [1.0], "sigmas": [0.02]}
 ]}}],
 "version": "1.0.0"
})";

HistFactoryModel build(NormSysInterp ns, HistoSysInterp hs) {
  auto ws = translate::pyhf::testing::workspace_from_json(nlohmann::json::parse(kAllKinds));
  auto m = translate::pyhf::model_from_workspace(ws, ns, hs);
  EXPECT_TRUE(m) << m.error().to_string();
  // A workspace gives each parameter one setting: the centre and width of
  // the Uniform parameter are set here.
  for (auto& p : m->mutable_parameters()) {
    if (p.name != "free") continue;
    p.constraint_center = 1.0;
    p.constraint_sigma = 0.3;
    p.constrained = true;
  }
  return *m;
}

// A generic point and points that move the NormSys and HistoSys alphas to
// the regions of each code.
std::vector<double> point(const HistFactoryModel& m, double alpha, int jitter) {
  std::vector<double> x = m.parameter_init();
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto& p = m.parameters()[i];
    const double wobble = 0.013 * static_cast<double>((i * 7 + jitter) % 5);
    if (p.name == "shape" || p.name == "bkg_norm" || p.name == "lin")
      x[i] = alpha + wobble;
    else if (p.name == "gnorm")
      x[i] = 1.0 + 0.05 * alpha + wobble;
    else if (p.name == "lnorm")
      x[i] = 0.7 * alpha + wobble;
    else if (p.name == "morph")
      x[i] = 0.8 + wobble;
    else
      x[i] = x[i] + wobble + 0.01;
  }
  return x;
}

TEST(ModelGradient, TapeMatchesCentralDifferencesOnEveryCodeAndKind) {
  for (auto ns : {NormSysInterp::Code1, NormSysInterp::Code4}) {
    for (auto hs : {HistoSysInterp::Code0, HistoSysInterp::Code2, HistoSysInterp::Code4p}) {
      const HistFactoryModel m = build(ns, hs);
      for (double alpha : {-1.7, -0.6, 0.3, 1.4}) {
        const auto x = point(m, alpha, static_cast<int>(alpha * 10));
        auto g = m.grad_nll(x);
        ASSERT_TRUE(g) << g.error().to_string();
        for (std::size_t i = 0; i < x.size(); ++i) {
          const double h = 1e-6 * std::max(1.0, std::abs(x[i]));
          auto xp = x, xm = x;
          xp[i] += h;
          xm[i] -= h;
          const double fd = (*m.nll(xp) - *m.nll(xm)) / (2 * h);
          EXPECT_NEAR((*g)[i], fd, 1e-6 * std::max(1.0, std::abs(fd)))
              << m.parameters()[i].name << " ns " << int(ns) << " hs " << int(hs) << " alpha " << alpha;
        }
      }
    }
  }
}

TEST(ModelGradient, ReversePassEqualsTapeOnEveryCodeKindAndBranchPoint) {
  // Branch points: alpha exactly 0 and +-1, and a bin clamped to 1e-10.
  for (auto ns : {NormSysInterp::Code1, NormSysInterp::Code4}) {
    for (auto hs : {HistoSysInterp::Code0, HistoSysInterp::Code2, HistoSysInterp::Code4p}) {
      HistFactoryModel m = build(ns, hs);
      auto sel = select_fit_channels(m, std::vector<std::string>{"SR"}, std::nullopt);
      for (const HistFactoryModel* model : {&m, &*sel}) {
        ad::Tape tape;
        for (double alpha : {-2.5, -1.0, -0.4, 0.0, 0.7, 1.0, 3.0}) {
          auto x = point(*model, alpha, 0);
          for (std::size_t i = 0; i < x.size(); ++i) {
            const auto& name = model->parameters()[i].name;
            if (name == "shape" || name == "bkg_norm" || name == "lnorm") x[i] = alpha;
          }
          auto fast = model->nll_and_grad(x);
          auto taped = model->nll_and_grad_with_tape(x, tape);
          ASSERT_TRUE(fast && taped);
          EXPECT_NEAR(fast->first, taped->first, 1e-12 * std::abs(taped->first));
          EXPECT_EQ(fast->first, *model->nll(x));
          // The gradient alone, and from the prepared state, is the same
          // number for number: the fit takes it from there.
          EXPECT_EQ(*model->grad_nll(x), fast->second);
          EXPECT_EQ(*model->prepare_nll().grad_nll(x), fast->second);
          // Both from the prepared state in one pass, as a line search asks
          // for them: its value and gradient to the bit.
          const HistFactoryNll prepared = model->prepare_nll();
          std::vector<double> grad;
          auto both = prepared.nll_and_grad(x, grad);
          ASSERT_TRUE(both);
          EXPECT_EQ(std::bit_cast<std::uint64_t>(*both), std::bit_cast<std::uint64_t>(*prepared.nll(x)))
              << " ns " << int(ns) << " hs " << int(hs) << " alpha " << alpha;
          EXPECT_EQ(grad, fast->second);
          for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(fast->second[i], taped->second[i], 1e-10 * std::max(1.0, std::abs(taped->second[i])))
                << model->parameters()[i].name << " ns " << int(ns) << " hs " << int(hs) << " alpha " << alpha;
          }
        }
      }
    }
  }
}

TEST(ModelGradient, GradientsAroundAPointReplayTheChannelsAParameterLeavesAlone) {
  // Every parameter moved in turn, as the Hessian moves them: the gradient
  // from the trail (one channel evaluated, the others replayed) is the
  // gradient, number for number; so is a point moved in two places.
  HistFactoryModel m = build(NormSysInterp::Code4, HistoSysInterp::Code4p);
  auto sel = select_fit_channels(m, std::vector<std::string>{"SR"}, std::nullopt);
  for (const HistFactoryModel* model : {&m, &*sel}) {
    const HistFactoryNll prepared = model->prepare_nll();
    const auto x = point(*model, 0.4, 1);
    HistFactoryNll::GradientTrail trail;
    EXPECT_EQ(*prepared.grad_nll_recorded(x, trail), *model->grad_nll(x));
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto xp = x;
      xp[i] += std::max(std::abs(x[i]), 1.0) * 1e-4;
      EXPECT_EQ(*prepared.grad_nll_moved(xp, i, trail), *model->grad_nll(xp)) << model->parameters()[i].name;
      xp[(i + 1) % x.size()] += 1e-3;
      EXPECT_EQ(*prepared.grad_nll_moved(xp, i, trail), *model->grad_nll(xp)) << model->parameters()[i].name;
    }
  }
}

core::CoreResult<double> detail_nll_and_grad(const HistFactoryModel& m, const std::vector<double>& x,
                                             std::vector<double>& grad, bool with_value, bool sums_wait) {
  return nll_and_grad_reverse(m, x, grad, with_value, nullptr, sums_wait);
}

// A long channel (its sums wait and run side by side) next to a short one:
// every sample shares Lumi and StatError, one has a ShapeSys with auxiliary
// data, one no per-bin factor at all, HistoSys and NormSys sit before the
// per-bin factors. With `late`, one sample applies Lumi again after its
// StatError, so an immediate addition to Lumi meets the waiting ones (added
// to the built model: a workspace gives a sample each modifier once).
HistFactoryModel long_channel_model(bool late) {
  using namespace translate::pyhf;
  Workspace ws;
  for (int bins : {150, 7}) {
    Channel ch{"c" + std::to_string(bins), {}};
    std::vector<double> obs(bins, 0.0);
    for (int s = 0; s < 5; ++s) {
      Sample sm{"s" + std::to_string(s), std::vector<double>(bins), {}};
      std::vector<double> stat(bins), sys(bins), hi(bins), lo(bins);
      for (int b = 0; b < bins; ++b) {
        sm.data[b] = 2.0 + 30.0 * std::exp(-0.01 * b) * (1 + 0.3 * s);
        stat[b] = 0.1 * std::sqrt(sm.data[b]);
        sys[b] = 0.07 * sm.data[b];
        hi[b] = sm.data[b] * (1.06 + 0.0003 * b);
        lo[b] = sm.data[b] * 0.95;
        obs[b] += sm.data[b];
      }
      if (s == 0) sm.modifiers.push_back(Modifier::NormFactor{"mu"});
      sm.modifiers.push_back(Modifier::Lumi{"lumi"});
      sm.modifiers.push_back(Modifier::NormSys{"n" + std::to_string(s), {1.1, 0.9}});
      sm.modifiers.push_back(Modifier::HistoSys{"h" + std::to_string(s), {hi, lo}});
      if (s != 4) sm.modifiers.push_back(Modifier::StatError{"stat" + std::to_string(bins), stat});
      if (s == 1) sm.modifiers.push_back(Modifier::ShapeSys{"sys" + std::to_string(bins), sys});
      if (s == 2) sm.modifiers.push_back(Modifier::NormFactor{"k2"});
      ch.samples.push_back(std::move(sm));
    }
    for (int b = 0; b < bins; ++b) obs[b] = b % 5 == 0 ? 0.0 : std::floor(obs[b] * 1.01);
    ws.observations.push_back({ch.name, obs});
    ws.channels.push_back(std::move(ch));
  }
  translate::pyhf::ParameterConfig lumi;
  lumi.name = "lumi";
  lumi.auxdata = {1.0};
  lumi.sigmas = {0.02};
  ws.measurements.push_back({"m", {"mu", {lumi}}});
  auto m = model_from_workspace(ws, NormSysInterp::Code4, HistoSysInterp::Code4p);
  EXPECT_TRUE(m) << m.error().to_string();
  if (late) {
    for (ModelChannel& ch : m->mutable_channels()) {
      for (ModelSample& sm : ch.samples) {
        if (sm.name != "s3") continue;
        const auto lumi = std::find_if(sm.modifiers.begin(), sm.modifiers.end(),
                                       [](const ModelModifier& mm) { return mm.get_if<ModelModifier::Lumi>(); });
        sm.modifiers.push_back(*lumi);
      }
    }
  }
  return *m;
}

TEST(ModelGradient, LongChannelsGiveTheSameNumbersWhetherTheirSumsWaitOrNot) {
  // Sums that wait for the end of their channel keep every addition in its
  // order: value and gradient equal number for number to the pass that forms
  // each sum at once, on every route, with and without the late Lumi.
  for (bool late : {false, true}) {
    const HistFactoryModel m = long_channel_model(late);
    const HistFactoryNll prepared = m.prepare_nll();
    ad::Tape tape;
    // Points spread over the NormSys and HistoSys regions; a few dozen, as a
    // change of order shows in the last bit only at some points.
    for (int point = 0; point < 40; ++point) {
      const double alpha = -2.0 + 0.1 * point;
      std::vector<double> x = m.parameter_init();
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += 0.02 * static_cast<double>((i * 7 + static_cast<std::size_t>(point)) % 5) + 0.1 * alpha;
      std::vector<double> waiting, at_once, grad_waiting, grad_at_once;
      const auto v_waiting = detail_nll_and_grad(m, x, waiting, true, true);
      const auto v_at_once = detail_nll_and_grad(m, x, at_once, true, false);
      ASSERT_TRUE(v_waiting && v_at_once);
      EXPECT_EQ(*v_waiting, *v_at_once) << "late " << late << " alpha " << alpha;
      EXPECT_EQ(*v_waiting, *m.nll(x));
      EXPECT_EQ(waiting, at_once) << "late " << late << " alpha " << alpha;
      ASSERT_TRUE(detail_nll_and_grad(m, x, grad_waiting, false, true));
      ASSERT_TRUE(detail_nll_and_grad(m, x, grad_at_once, false, false));
      EXPECT_EQ(grad_waiting, waiting);
      EXPECT_EQ(grad_at_once, waiting);
      EXPECT_EQ(*prepared.grad_nll(x), waiting);
      auto taped = m.nll_and_grad_with_tape(x, tape);
      ASSERT_TRUE(taped);
      EXPECT_NEAR(*v_waiting, taped->first, 1e-12 * std::abs(taped->first));
      for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(waiting[i], taped->second[i], 1e-10 * std::max(1.0, std::abs(taped->second[i])))
            << m.parameters()[i].name << " late " << late << " alpha " << alpha;
      }
      HistFactoryNll::GradientTrail trail;
      EXPECT_EQ(*prepared.grad_nll_recorded(x, trail), waiting);
      for (std::size_t i = 0; i < x.size(); i += 23) {
        auto xp = x;
        xp[i] += 1e-3;
        EXPECT_EQ(*prepared.grad_nll_moved(xp, i, trail), *m.grad_nll(xp)) << m.parameters()[i].name;
      }
    }
  }
}

TEST(ModelGradient, ClampedBinPassesNoDerivativeOnBothRoutes) {
  // mu = 0 empties the only sample: the count is clamped and mu gets only
  // what the clamp lets through (nothing).
  ModelSample s{"s", {4.0, 2.0}, {ModelModifier{ModelModifier::NormFactor{0}}}};
  ModelChannel ch;
  ch.name = "c";
  ch.samples.push_back(s);
  ch.observed = {3.0, 0.0};
  ModelParameter mu;
  mu.name = "mu";
  HistFactoryModel m(0, {mu}, {ch});
  ad::Tape tape;
  for (double x : {0.0, 2.5e-11, 1.0}) {
    auto fast = m.grad_nll(std::vector<double>{x});
    auto taped = m.grad_nll_with_tape(std::vector<double>{x}, tape);
    ASSERT_TRUE(fast && taped);
    EXPECT_NEAR((*fast)[0], (*taped)[0], 1e-12 * std::max(1.0, std::abs((*taped)[0]))) << x;
  }
  EXPECT_EQ((*m.grad_nll(std::vector<double>{0.0}))[0], 0.0);
  // 4 * 2.5e-11 = 1e-10 exactly at the floor: the derivative passes.
  EXPECT_NE((*m.grad_nll(std::vector<double>{2.5e-11}))[0], 0.0);
}

TEST(ModelGradient, AllFourPathsDescribeOneFunction) {
  // CR outside the fit: its ShapeSys auxiliary terms stay in every path.
  auto base = build(NormSysInterp::Code4, HistoSysInterp::Code4p);
  auto sel = select_fit_channels(base, std::vector<std::string>{"SR"}, std::nullopt);
  ASSERT_TRUE(sel);
  for (const HistFactoryModel* m : {&base, &*sel}) {
    HistFactoryNll prepared(*m);
    NllScratch scratch = m->scratch_buffers();
    ad::Tape tape;
    for (double alpha : {-1.2, 0.4}) {
      const auto x = point(*m, alpha, 3);
      const double direct = *m->nll(x);
      EXPECT_NEAR(*prepared.nll(x), direct, 1e-10 * std::abs(direct));
      EXPECT_NEAR(*m->nll_fused(prepared, x, scratch), direct, 1e-10 * std::abs(direct));
      auto vg = m->nll_and_grad_with_tape(x, tape);
      ASSERT_TRUE(vg);
      EXPECT_NEAR(vg->first, direct, 1e-10 * std::abs(direct));
      // The gradient of the prepared value (central differences).
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double h = 1e-6 * std::max(1.0, std::abs(x[i]));
        auto xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        const double fd = (*prepared.nll(xp) - *prepared.nll(xm)) / (2 * h);
        EXPECT_NEAR(vg->second[i], fd, 1e-6 * std::max(1.0, std::abs(fd))) << m->parameters()[i].name;
      }
    }
  }
  // The CR gamma parameters are constrained by their auxiliary terms even
  // outside the fit: moving one changes the NLL on every path.
  const auto x = point(*sel, 0.4, 3);
  auto moved = x;
  for (std::size_t i = 0; i < moved.size(); ++i)
    if (sel->parameters()[i].name == "crsys[0]") moved[i] += 0.1;
  EXPECT_NE(*sel->nll(moved), *sel->nll(x));
  EXPECT_NE(*HistFactoryNll(*sel).nll(moved), *HistFactoryNll(*sel).nll(x));
}

// A toy or an Asimov dataset moves the auxiliary count of a Gamma
// constraint (tau times its centre): every path reads the moved count, and
// the per-thread memo of the normalisation does not serve the old one.
TEST(ModelGradient, GammaTermReadsItsAuxiliaryCountOnEveryPath) {
  const HistFactoryModel m = build(NormSysInterp::Code4, HistoSysInterp::Code4p);
  std::size_t g = m.dim();
  for (std::size_t i = 0; i < m.dim(); ++i)
    if (m.parameters()[i].name == "gnorm") g = i;
  ASSERT_LT(g, m.dim());
  const double tau = 100.0;  // 1 / r^2 with r = 0.1
  const auto x = point(m, 0.4, 3);
  for (double centre : {1.3, 0.0, 0.87}) {
    HistFactoryModel toy = m;
    toy.mutable_parameters()[g].constraint_center = centre;
    // -ln Gamma(x; n + 1, 1 / tau) with n = tau c, against n = tau.
    auto term = [&](double n) {
      return tau * x[g] - n * std::log(x[g]) + std::lgamma(n + 1.0) - (n + 1.0) * std::log(tau);
    };
    const double direct = *toy.nll(x);
    EXPECT_NEAR(direct - *m.nll(x), term(tau * centre) - term(tau), 1e-9 * std::abs(direct)) << centre;
    EXPECT_NEAR(*HistFactoryNll(toy).nll(x), direct, 1e-10 * std::abs(direct)) << centre;
    // The fused pass after the same pass over the model: no stale memo.
    const auto before = m.nll_and_grad(x);
    const auto fused = toy.nll_and_grad(x);
    ASSERT_TRUE(before && fused);
    EXPECT_EQ(fused->first, direct) << centre;
    EXPECT_EQ(m.nll_and_grad(x)->first, before->first);
    ad::Tape tape;
    const auto taped = toy.nll_and_grad_with_tape(x, tape);
    ASSERT_TRUE(taped);
    EXPECT_NEAR(taped->first, direct, 1e-10 * std::abs(direct)) << centre;
    const double slope = tau - tau * centre / x[g];
    const double dm = before->second[g] - (tau - tau / x[g]);  // the rest of the derivative
    EXPECT_NEAR(fused->second[g], dm + slope, 1e-9 * std::max(1.0, std::abs(slope))) << centre;
    EXPECT_NEAR(taped->second[g], fused->second[g], 1e-9 * std::max(1.0, std::abs(slope))) << centre;
  }
}

TEST(ModelGradient, UniformParameterWithCentreAddsNoConstantAnywhere) {
  const HistFactoryModel m = build(NormSysInterp::Code1, HistoSysInterp::Code0);
  std::size_t free_idx = m.dim();
  for (std::size_t i = 0; i < m.dim(); ++i)
    if (m.parameters()[i].name == "free") free_idx = i;
  ASSERT_LT(free_idx, m.dim());
  const auto& p = m.parameters()[free_idx];
  EXPECT_EQ(p.constraint_kind.tag, ConstraintKind::Tag::Uniform);
  EXPECT_TRUE(p.constrained);
  ASSERT_TRUE(p.constraint_sigma);
  // The prepared constant has no ln(0.3) + ln sqrt(2 pi) for it.
  HistFactoryModel without = m;
  without.mutable_parameters()[free_idx].constrained = false;
  EXPECT_EQ(HistFactoryNll(m).constant(), HistFactoryNll(without).constant());
  const auto x = point(m, 0.2, 1);
  EXPECT_EQ(*m.nll(x), *without.nll(x));
}

TEST(ModelGradient, ReusedTapeGivesIdenticalResultsWithoutGrowing) {
  const HistFactoryModel m = build(NormSysInterp::Code4, HistoSysInterp::Code2);
  ad::Tape tape = ad::Tape::with_capacity(20 * m.dim());
  const auto x = point(m, 0.5, 2);
  auto first = m.grad_nll_with_tape(x, tape);
  const std::size_t cap = tape.capacity();
  auto second = m.grad_nll_with_tape(x, tape);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(tape.capacity(), cap);
  ad::Tape fresh;
  EXPECT_EQ(*first, *m.grad_nll_with_tape(x, fresh));
}

TEST(ModelGradient, UniformPerBinAdjointsFormedInPlaceEqualTheStoredOnes) {
  // The form that multiplies g_i bd_i inside its loop gives the additions and
  // the carried sum of the form over stored adjoints, bit for bit: signed
  // zeros, a repeated parameter, tiny and huge products.
  const std::vector<double> g = {0.5, -0.0, 1e-300, -3.25, 7.0, 0.0, 1e300, -1e-5};
  const std::vector<double> bd = {4.0, 2.0, 1e-20, 0.1, -0.0, -6.0, 1e10, 3.0};
  const std::vector<std::size_t> indices = {0, 1, 2, 1, 3, 4, 5, 0};
  const std::vector<double> params = {1.1, -0.0, 0.9, 2.5, 1e-3, 0.7};
  for (double u : {1.0, -0.0, 0.37}) {
    std::vector<double> adj(g.size()), grad_stored(params.size(), 0.25), grad_formed = grad_stored;
    for (std::size_t i = 0; i < g.size(); ++i) adj[i] = g[i] * bd[i];
    const double stored = detail::per_bin_adjoint_uniform(indices, u, params, grad_stored, adj);
    const double formed = detail::per_bin_adjoint_uniform_from(indices, u, params, grad_formed, g.data(), bd.data());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(formed), std::bit_cast<std::uint64_t>(stored)) << "u " << u;
    for (std::size_t k = 0; k < params.size(); ++k)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(grad_formed[k]), std::bit_cast<std::uint64_t>(grad_stored[k])) << k;
  }
}

TEST(ModelGradient, ParameterCountAndEmptyModel) {
  const HistFactoryModel m = build(NormSysInterp::Code1, HistoSysInterp::Code0);
  std::vector<double> short_x(m.dim() - 1, 1.0);
  for (auto err : {m.grad_nll(short_x).error().to_string(), m.nll(short_x).error().to_string(),
                   m.expected_data(short_x).error().to_string()}) {
    EXPECT_EQ(err, "Validation error: Parameter length mismatch: expected " + std::to_string(m.dim()) + ", got " +
                       std::to_string(m.dim() - 1));
  }
  HistFactoryModel empty;
  auto g = empty.grad_nll({});
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->empty());
}

}  // namespace
}  // namespace qx::model
