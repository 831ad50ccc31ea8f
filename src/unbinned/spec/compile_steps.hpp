// The steps of specification compilation that compile.cpp calls per
// process: the densities written out in the document, the densities trained
// on ROOT trees, and the yields. Internal to spec/.
#pragma once

#include <string_view>
#include <vector>

#include "unbinned/spec/compile_context.hpp"

namespace qx::unbinned::spec::detail {

// gaussian .. chebyshev, histogram, kde, spline, product and the refused
// neural kinds.
CompileResult<CompiledPdf> compile_inline_pdf(const CompileContext& ctx, const ChannelObservables& channel,
                                              std::string_view process, const PdfSpec& pdf);

// histogram_from_tree and kde_from_tree.
CompileResult<CompiledPdf> compile_tree_pdf(const CompileContext& ctx, const ChannelObservables& channel,
                                            std::string_view process, const PdfSpec& pdf);

// The base yield, then the document's modifiers, then the density's extra
// modifiers after them.
CompileResult<YieldExpr> compile_yield(const CompileContext& ctx, std::string_view process, const YieldSpec& yield,
                                       const std::vector<RateModifier>& extra);

// `base` unchanged for an empty list, else Modified {base, modifiers}.
CompileResult<YieldExpr> compile_rate_modifiers(const CompileContext& ctx, std::string_view process, YieldExpr base,
                                                const std::vector<RateModifierSpec>& modifiers);

}  // namespace qx::unbinned::spec::detail
