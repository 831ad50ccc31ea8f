// One name on modifiers of two kinds. A parameter has one kind: a
// normfactor's is free, a normsys's (and a histosys's, which may share it)
// is held by a unit Gaussian, a lumi's by the luminosity's width, and the
// per-bin kinds (shapesys, shapefactor, staterror) make one parameter per
// bin, `name[i]`, each with a constraint of its own kind. Read as one
// parameter, two such modifiers would give a model that neither describes,
// so the name is refused, naming it and both kinds. The same kind under one
// name in several samples or channels is the ordinary shared parameter.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// The word a message uses for a kind; an importer names the kinds as its
// own input does (a HistFactory OverallSys for a normsys).
using KindWord = std::string_view (*)(Modifier::Kind);

// Success when every name means one kind of parameter; otherwise a
// Validation error naming the name, the two modifiers (kind, channel,
// sample; a bin where it is one) and what each makes of it. The parameter
// of interest `poi` is a free parameter: a normfactor (or a
// template_morphing) of that name is it, a modifier of another kind naming
// it is refused like any other pair.
core::CoreResult<void> check_parameter_kinds(const Workspace& ws, std::string_view poi, KindWord word = nullptr);

// Where a per-bin modifier of one name may stand. A staterror's parameters
// are the bins of its channel, shared by the samples of that channel that
// carry it; a shapesys's are the bins of the one sample it stands on. Under
// one name in two channels (either kind), or on two samples (a shapesys),
// they would be one set shared bin by bin, a shapesys's with a Poisson term
// from each occurrence: pyhf keeps a staterror's channels apart and builds
// no such shapesys, ROOT keeps one term. Success when every staterror name
// stands in one channel and every shapesys name on one sample; otherwise a
// Validation error naming the name and both places.
core::CoreResult<void> check_per_bin_places(const Workspace& ws, KindWord word = nullptr);

}  // namespace qx::translate::pyhf
