// Densities whose content stands in the document: the parametric shapes,
// the histogram, kernel and spline densities, and products of them. The
// neural kinds are read but have no density in this program.
#include <cmath>
#include <memory>
#include <unordered_set>

#include "core/format_message.hpp"
#include "unbinned/pdf/argus.hpp"
#include "unbinned/pdf/chebyshev.hpp"
#include "unbinned/pdf/crystal_ball.hpp"
#include "unbinned/pdf/exponential.hpp"
#include "unbinned/pdf/gaussian.hpp"
#include "unbinned/pdf/histogram.hpp"
#include "unbinned/pdf/kde.hpp"
#include "unbinned/pdf/product.hpp"
#include "unbinned/pdf/spline.hpp"
#include "unbinned/pdf/voigtian.hpp"
#include "unbinned/spec/compile_steps.hpp"

namespace qx::unbinned::spec::detail {

using core::format_message;

namespace {

// An absolute tolerance, not scaled to the bounds. Neighbouring doubles above 8192 are further
// apart than this, so there only exact equality passes.
constexpr double kSupportTolerance = 1e-12;

// The parameter counts of the parametric kinds and the names the count
// message lists (0: one or more, chebyshev).
struct ParametricRule {
  // Compared exactly with the length of the params list, except for chebyshev, whose zero is never
  // compared.
  std::size_t count;
  const char* names;
};

// The order inside each name list is the order in which the document must give the parameters, and
// the limit tables below index by it.
ParametricRule parametric_rule(PdfKind kind) {
  switch (kind) {
    case PdfKind::Gaussian:
      return {2, "mu,sigma"};
    case PdfKind::CrystalBall:
      return {4, "mu,sigma,alpha,n"};
    case PdfKind::DoubleCrystalBall:
      return {6, "mu,sigma,alpha_l,n_l,alpha_r,n_r"};
    case PdfKind::Exponential:
      return {1, "lambda"};
    case PdfKind::Argus:
      return {2, "c,p"};
    case PdfKind::Voigtian:
      return {3, "mu,sigma,gamma"};
    default:
      return {0, "c_1..c_order"};
  }
}

// Rests on the declaration order of PdfKind: the parametric kinds must stand up to and including
// Chebyshev, and no other kind before it. A kind inserted earlier would be sent to parametric()
// and land in its Chebyshev default branch.
bool is_parametric(PdfKind k) { return static_cast<int>(k) <= static_cast<int>(PdfKind::Chebyshev); }

struct LimitRow {
  // Index into the params list of the process; read only after the count check, which keeps it in
  // range.
  std::size_t position;
  double limit;
  const char* requirement;
};
// Positions follow "mu,sigma,alpha,n", so 2 is alpha and 3 is n.
constexpr LimitRow kCrystalBallLimits[] = {{2, 0.0, "CrystalBall requires alpha > 0 (strictly)"},
                                           {3, 1.0, "CrystalBall requires n > 1 (strictly, e.g. lower bound 1.01)"}};
// Positions follow "mu,sigma,alpha_l,n_l,alpha_r,n_r". Rows are tested in this order and the first
// violation ends the check, so it also decides which message appears.
constexpr LimitRow kDoubleCrystalBallLimits[] = {
    {2, 0.0, "DoubleCrystalBall requires alpha_l > 0 (strictly)"},
    {3, 1.0, "DoubleCrystalBall requires n_l > 1 (strictly, e.g. lower bound 1.01)"},
    {4, 0.0, "DoubleCrystalBall requires alpha_r > 0 (strictly)"},
    {5, 1.0, "DoubleCrystalBall requires n_r > 1 (strictly, e.g. lower bound 1.01)"}};

// Where a density stands: at the top level of a process, or as component i
// of a product, which changes some message texts and skips the limit checks.
struct Place {
  // The views borrow the caller's strings, so a Place must not outlive the compile call it was
  // made for.
  std::string_view process;
  std::string_view channel;
  // Zero-based component index; empty at the top level.
  std::optional<std::size_t> component;

  // "process 'p'" or "process 'p' product component i".
  std::string subject() const {
    std::string s = format_message("process '{}'", process);
    if (component) s += format_message(" product component {}", *component);
    return s;
  }
  // "" or " (channel 'c')" after component messages.
  std::string channel_suffix() const { return component ? format_message(" (channel '{}')", channel) : ""; }
};

// Checks the count, then the limits, then builds the density. Apart from the limited ones,
// parameter names are not looked up here; they are handed back as written in param_names.
CompileResult<CompiledPdf> parametric(const CompileContext& ctx, const Place& at, const PdfSpec& spec) {
  const ParametricRule rule = parametric_rule(spec.kind);
  const std::size_t n = spec.params.size();
  if (spec.kind == PdfKind::Chebyshev) {
    if (n == 0) {
      return compile_fail(format_message("{} chebyshev params must be non-empty (c_1..c_order), got 0{}", at.subject(),
                                         at.channel_suffix()));
    }
  } else if (n != rule.count) {
    return compile_fail(format_message("{} {} params must have length {} ({}), got {}{}", at.subject(),
                                       pdf_tag(spec.kind), rule.count, rule.names, n, at.channel_suffix()));
  }
  // Other kinds leave the span empty, so the loop does nothing for them. For a top-level
  // CrystalBall, n with init 2 and bounds (1.01, 10) passes, while init 1 fails.
  if (!at.component) {
    std::span<const LimitRow> limits;
    if (spec.kind == PdfKind::CrystalBall) limits = kCrystalBallLimits;
    if (spec.kind == PdfKind::DoubleCrystalBall) limits = kDoubleCrystalBallLimits;
    for (const LimitRow& row : limits) {
      auto ok =
          check_param_lower_limit(ctx, at.process, at.channel, spec.params[row.position], row.limit, row.requirement);
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
  }
  CompiledPdf out;
  out.observable = spec.observable;
  // Document order is kept because the density takes its parameters by position, not by name.
  out.param_names = spec.params;
  switch (spec.kind) {
    case PdfKind::Gaussian:
      out.pdf = std::make_shared<pdf::GaussianPdf>(spec.observable);
      break;
    case PdfKind::CrystalBall:
      out.pdf = std::make_shared<pdf::CrystalBallPdf>(spec.observable);
      break;
    case PdfKind::DoubleCrystalBall:
      out.pdf = std::make_shared<pdf::DoubleCrystalBallPdf>(spec.observable);
      break;
    case PdfKind::Exponential:
      out.pdf = std::make_shared<pdf::ExponentialPdf>(spec.observable);
      break;
    case PdfKind::Argus:
      out.pdf = std::make_shared<pdf::ArgusPdf>(spec.observable);
      break;
    case PdfKind::Voigtian:
      out.pdf = std::make_shared<pdf::VoigtianPdf>(spec.observable);
      break;
    // Only Chebyshev gets here. The order equals the number of coefficients, so three params
    // c_1..c_3 give order 3. Unlike the constructors above, create can fail, and its error is
    // passed on unchanged.
    default: {
      auto c = pdf::ChebyshevPdf::create(spec.observable, n);
      if (!c) return compile_fail(c.error());
      out.pdf = std::make_shared<pdf::ChebyshevPdf>(std::move(*c));
    }
  }
  return out;
}

// A success never holds null, because a missing name becomes the error; callers may dereference
// the result at once. The pointer goes into the channel's table.
CompileResult<const ObservableSpec*> channel_observable(const ChannelObservables& channel, const Place& at,
                                                        const std::string& name) {
  if (const ObservableSpec* obs = channel.find(name)) return obs;
  return compile_fail(
      format_message("{} references unknown observable '{}' (channel '{}')", at.subject(), name, at.channel));
}

// |a - b| not above the tolerance; a NaN end (an empty list) passes.
bool within_tolerance(double a, double b) { return !(std::fabs(a - b) > kSupportTolerance); }

// These densities take their shape from the document's numbers, so param_names stays empty.
// compile_at sends only Histogram, Kde and Spline here, which is why the code after the Kde branch
// can assume a spline.
CompileResult<CompiledPdf> fixed_shape(const ChannelObservables& channel, const Place& at, const PdfSpec& spec) {
  CompiledPdf out;
  out.observable = spec.observable;
  // The histogram carries its own edges, so it returns before the observable lookup that the other
  // two need for their bounds. For a product component, product() tests the name afterwards.
  if (spec.kind == PdfKind::Histogram) {
    auto h =
        pdf::HistogramPdf::create(spec.observable, spec.bin_edges, spec.bin_content, spec.pseudo_count.value_or(0.0));
    if (!h) return compile_fail(h.error());
    out.pdf = std::make_shared<pdf::HistogramPdf>(std::move(*h));
    return out;
  }
  auto obs = channel_observable(channel, at, spec.observable);
  if (!obs) return std::unexpected(std::move(obs.error()));
  if (spec.kind == PdfKind::Kde) {
    auto k =
        pdf::KdePdf::create(spec.observable, (*obs)->low, (*obs)->high, spec.centers, spec.weights, spec.bandwidth);
    if (!k) return compile_fail(k.error());
    out.pdf = std::make_shared<pdf::KdePdf>(std::move(*k));
    return out;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double first = spec.knots_x.empty() ? nan : spec.knots_x.front();
  const double last = spec.knots_x.empty() ? nan : spec.knots_x.back();
  // Both ends must agree: for an observable on (0, 10), knots from 0 to 10 pass, while a last knot
  // at 9.999 is off by 1e-3 and fails.
  if (!within_tolerance(first, (*obs)->low) || !within_tolerance(last, (*obs)->high)) {
    return compile_fail(format_message("{} spline support [{}, {}] must match observable '{}' bounds {} (channel '{}')",
                                       at.subject(), plain_number(first), plain_number(last), spec.observable,
                                       pair_text((*obs)->low, (*obs)->high), at.channel));
  }
  auto s = pdf::SplinePdf::create(spec.observable, spec.knots_x, spec.knots_y);
  if (!s) return compile_fail(s.error());
  out.pdf = std::make_shared<pdf::SplinePdf>(std::move(*s));
  return out;
}

// Declared ahead because product() and compile_at() call each other.
CompileResult<CompiledPdf> compile_at(const CompileContext& ctx, const ChannelObservables& channel, const Place& at,
                                      const PdfSpec& spec);

// Builds each component through compile_at, then joins the densities and their parameter names in
// document order. The first component that fails ends the whole product.
CompileResult<CompiledPdf> product(const CompileContext& ctx, const ChannelObservables& channel, const Place& at,
                                   const PdfSpec& spec) {
  if (spec.components.empty()) {
    return compile_fail(format_message("process '{}' product requires a non-empty components list (channel '{}')",
                                       at.process, at.channel));
  }
  std::vector<pdf::PdfHandle> components;
  // Observables taken by earlier components; a product is accepted only if each component has its
  // own.
  std::unordered_set<std::string> used;
  CompiledPdf out;
  for (std::size_t i = 0; i < spec.components.size(); ++i) {
    const PdfSpec& c = spec.components[i];
    // Refused before compile_at is called, which would itself accept a Product. This keeps the
    // recursion to one level and gives messages that name the component.
    switch (c.kind) {
      case PdfKind::HistogramFromTree:
      case PdfKind::KdeFromTree:
      case PdfKind::Flow:
      case PdfKind::ConditionalFlow:
      case PdfKind::DcrSurrogate:
        return compile_fail(format_message(
            "process '{}' product component {}: unsupported pdf {}. Product components must be inline PDFs (no "
            "*_from_tree and no neural PDFs) (channel '{}')",
            at.process, i, debug_text(c), at.channel));
      case PdfKind::Product:
        return compile_fail(
            format_message("process '{}' product component {}: nested product is not supported "
                           "(channel '{}')",
                           at.process, i, at.channel));
      default:
        break;
    }
    // Setting the index makes parametric() skip the limit checks and add the component number and
    // channel to its messages.
    const Place component{at.process, at.channel, i};
    auto built = compile_at(ctx, channel, component, c);
    if (!built) return built;
    // Kde and spline components have already failed on an unknown name by now; this catches the
    // parametric shapes and histograms, which are built without a lookup.
    if (channel.find(built->observable) == nullptr) {
      return compile_fail(
          format_message("process '{}' product component {} references unknown observable '{}' "
                         "(channel '{}')",
                         at.process, i, built->observable, at.channel));
    }
    // insert reports false for a name already present, so two Gaussians on the same observable
    // fail at the second one.
    if (!used.insert(built->observable).second) {
      return compile_fail(
          format_message("process '{}' product requires disjoint observables, but '{}' is used more "
                         "than once (channel '{}')",
                         at.process, built->observable, at.channel));
    }
    // CompiledPdf has room for one observable, so the first component's stands for the whole
    // product.
    if (i == 0) out.observable = built->observable;
    components.push_back(built->pdf);
    // Must follow the order of `components`: a Gaussian with (m, s) followed by an exponential
    // with (l) gives m, s, l. A name shared by two components is listed twice, once for each
    // place. Components built here have no extra_modifiers, so there are none to carry over.
    out.param_names.insert(out.param_names.end(), built->param_names.begin(), built->param_names.end());
  }
  auto p = pdf::ProductPdf::create(std::move(components));
  if (!p) return compile_fail(p.error());
  out.pdf = std::make_shared<pdf::ProductPdf>(std::move(*p));
  return out;
}

// The parametric test comes first, so the switch handles only the kinds after Chebyshev. Both the
// top level and product components enter here, told apart by `at.component`.
CompileResult<CompiledPdf> compile_at(const CompileContext& ctx, const ChannelObservables& channel, const Place& at,
                                      const PdfSpec& spec) {
  if (is_parametric(spec.kind)) return parametric(ctx, at, spec);
  switch (spec.kind) {
    case PdfKind::Histogram:
    case PdfKind::Kde:
    case PdfKind::Spline:
      return fixed_shape(channel, at, spec);
    case PdfKind::Product:
      return product(ctx, channel, at, spec);
    default:
      return compile_fail(
          format_message("process '{}': flow/conditional_flow/dcr_surrogate PDFs require the 'neural' "
                         "feature (this build has no neural densities; they need a build with the "
                         "neural feature enabled)",
                         at.process));
  }
}

}  // namespace

// The empty component index marks the top level, which turns on the CrystalBall limit checks and
// the shorter message forms. The channel name for messages comes from the observable table itself,
// so the two cannot disagree.
CompileResult<CompiledPdf> compile_inline_pdf(const CompileContext& ctx, const ChannelObservables& channel,
                                              std::string_view process, const PdfSpec& pdf) {
  return compile_at(ctx, channel, Place{process, channel.channel, std::nullopt}, pdf);
}

}  // namespace qx::unbinned::spec::detail
