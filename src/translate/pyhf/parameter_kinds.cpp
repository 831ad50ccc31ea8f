// Names on modifiers of two kinds; see parameter_kinds.hpp.
#include "translate/pyhf/parameter_kinds.hpp"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/format_message.hpp"
#include "core/overloaded.hpp"

namespace qx::translate::pyhf {

namespace {

// What a modifier makes of its name. Kinds of one role share a parameter.
enum class Role { Free, UnitGaussian, Luminosity, ShapeFactor, StatError, ShapeSys };

// Gives the phrase that describe() puts after "which makes". Each enumerator returns from the
// switch; the empty text at the end is reached only by a value outside the enum.
std::string_view role_text(Role role) {
  switch (role) {
    case Role::Free:
      return "a free parameter";
    case Role::UnitGaussian:
      return "a parameter constrained by a unit Gaussian";
    case Role::Luminosity:
      return "the luminosity parameter, constrained by the measurement's width";
    case Role::ShapeFactor:
      return "free parameters, one per bin";
    case Role::StatError:
      return "parameters, one per bin, constrained by the bins' statistical uncertainties";
    case Role::ShapeSys:
      return "parameters, one per bin, constrained by Poisson terms";
  }
  return "";
}

// What one modifier contributes: the role its name takes and how many per-bin parameters it makes.
// KindCheck::add turns the count into names.
struct Made {
  Role role;
  std::size_t bins;  // 0: one parameter of the modifier's own name
};

// Every kind is named: a new kind without an overload does not compile.
std::optional<Made> made_by(const Modifier& m, const Sample& s) {
  using R = std::optional<Made>;
  // The bin count comes from the modifier's own data for shapesys and staterror. Normsys and
  // histosys give the same role, which is what lets them share a name.
  return std::visit(core::Overloaded{
                        [](const Modifier::NormFactor&) -> R {
                          return Made{Role::Free, 0};
                        },
                        [](const Modifier::NormSys&) -> R {
                          return Made{Role::UnitGaussian, 0};
                        },
                        [](const Modifier::HistoSys&) -> R {
                          return Made{Role::UnitGaussian, 0};
                        },
                        [](const Modifier::ShapeSys& v) -> R {
                          return Made{Role::ShapeSys, v.data.size()};
                        },
                        [&](const Modifier::ShapeFactor&) -> R {
                          // A shapefactor is counted by its sample's histogram, the reason this
                          // overload captures `s`.
                          return Made{Role::ShapeFactor, s.data.size()};
                        },
                        [](const Modifier::StatError& v) -> R {
                          return Made{Role::StatError, v.data.size()};
                        },
                        [](const Modifier::Lumi&) -> R {
                          return Made{Role::Luminosity, 0};
                        },
                        [](const Modifier::TemplateMorphing&) -> R {
                          return Made{Role::Free, 0};
                        },
                        [](const Modifier::Unknown&) -> R { return std::nullopt; },
                    },
                    m.value);
}

// One use of a name: a modifier (with its bin, for a per-bin kind), or the
// parameter of interest when `modifier` is null.
struct Use {
  Role role;
  // A view into the workspace or the caller's `poi`, like the pointers below: a Use must not
  // outlive either of them.
  std::string_view name;  // the modifier's name
  const Modifier* modifier = nullptr;
  const Channel* channel = nullptr;
  const Sample* sample = nullptr;
  // Set only while add() walks the bins of a per-bin kind; describe() then opens with the bin
  // number.
  std::optional<std::size_t> bin;
};

// Remembers the first use of each name and compares later uses with it. Two maps are needed. A
// normfactor `a` and a shapesys `a` make parameters `a` and `a[0]`, which differ, so only the
// modifier names show the clash. A normfactor named `a[0]` and a shapesys `a` have different
// modifier names, and only the parameter names show it.
class KindCheck {
 public:
  explicit KindCheck(KindWord word) : word_(word) {}

  // Entered under its parameter name with no modifier, channel or sample; describe() recognises it
  // by the null modifier.
  void add_poi(std::string_view poi) { by_parameter_.emplace(std::string(poi), Use{Role::Free, poi}); }

  core::CoreResult<void> add(const Channel& ch, const Sample& s, const Modifier& m) {
    const auto made = made_by(m, s);
    // An unknown modifier makes no parameter, so its name takes part in no comparison.
    if (!made) return {};
    Use use{made->role, m.name(), &m, &ch, &s, std::nullopt};
    // `use` has no bin yet, so a clash found here speaks of the whole modifier rather than of one
    // bin.
    const auto [it, fresh] = by_modifier_.try_emplace(std::string(m.name()), use);
    if (!fresh && it->second.role != use.role) return clash(it->first, it->second, use);
    if (made->bins == 0) return add_parameter(std::string(m.name()), use);
    // A shapefactor `f` on a sample of 3 bins registers `f[0]`, `f[1]` and `f[2]`. The same
    // shapefactor on another sample finds them with equal role and name and passes.
    for (std::size_t i = 0; i < made->bins; ++i) {
      use.bin = i;
      if (auto ok = add_parameter(core::format_message("{}[{}]", m.name(), i), use); !ok) return ok;
    }
    return {};
  }

 private:
  core::CoreResult<void> add_parameter(std::string parameter, const Use& use) {
    // When the name is already there, try_emplace does not consume `parameter` and keeps the
    // earlier use, so the message takes the name from the map's key.
    const auto [it, fresh] = by_parameter_.try_emplace(std::move(parameter), use);
    if (fresh || (it->second.role == use.role && it->second.name == use.name)) return {};
    return clash(it->first, it->second, use);
  }

  std::string describe(const Use& u) const {
    if (u.modifier == nullptr) return "the parameter of interest, " + std::string(role_text(u.role));
    // Without a KindWord the kind is named by the modifier's own type text.
    const std::string_view kind = word_ ? word_(u.modifier->kind()) : u.modifier->type_text();
    const std::string where = core::format_message("(channel '{}', sample '{}')", u.channel->name, u.sample->name);
    const std::string what =
        core::format_message("the {} '{}' {}, which makes {}", kind, u.name, where, role_text(u.role));
    // For bin 2 of a shapesys `x` this reads "bin 2 of the shapesys 'x' (channel 'A', sample 'b'),
    // which makes ...", provided no other word is supplied for the kind.
    return u.bin ? core::format_message("bin {} of {}", *u.bin, what) : what;
  }

  core::CoreResult<void> clash(const std::string& name, const Use& first, const Use& second) const {
    return core::fail(core::CoreError::validation(
        core::format_message("'{}' names {}, and {}: one name cannot stand for parameters of two kinds; give one of "
                             "them another name",
                             name, describe(first), describe(second))));
  }

  KindWord word_;
  std::unordered_map<std::string, Use> by_modifier_;
  std::unordered_map<std::string, Use> by_parameter_;
};

// The first place of a staterror or shapesys name.
struct Place {
  const Channel* channel;
  const Sample* sample;
};

// Chooses the message by whether the two places share a channel. The second message speaks of
// Poisson terms and fits a shapesys only; the caller keeps to that, since it lets a staterror
// repeat within its channel.
core::CoreResult<void> misplaced(std::string_view kind, bool staterror, std::string_view name, const Place& first,
                                 const Place& second) {
  if (first.channel != second.channel) {
    return core::fail(core::CoreError::validation(core::format_message(
        "{} '{}' stands in channel '{}' (sample '{}') and in channel '{}' (sample '{}'): its parameters are the bins "
        "of {}, and under one name the two channels would share them bin by bin ({}); give each channel's {} its own "
        "name",
        kind, name, first.channel->name, first.sample->name, second.channel->name, second.sample->name,
        staterror ? "one channel" : "the one sample it stands on",
        staterror ? "pyhf keeps them apart, one parameter per bin of each channel" : "pyhf builds no such model",
        kind)));
  }
  return core::fail(core::CoreError::validation(core::format_message(
      "{} '{}' stands on sample '{}' and on sample '{}' of channel '{}': the two would share its parameters, one per "
      "bin, each adding a Poisson term of its own on them (pyhf and ROOT keep one); give each sample's {} its own name",
      kind, name, first.sample->name, second.sample->name, first.channel->name, kind)));
}

}  // namespace

core::CoreResult<void> check_per_bin_places(const Workspace& ws, KindWord word) {
  // The kind is part of the key, so a staterror and a shapesys of one name do not meet here;
  // check_parameter_kinds refuses that pair.
  std::map<std::pair<Modifier::Kind, std::string_view>, Place> first;
  for (const Channel& ch : ws.channels) {
    for (const Sample& s : ch.samples) {
      for (const Modifier& m : s.modifiers) {
        const bool shapesys = m.is<Modifier::ShapeSys>();
        if (!shapesys && !m.is<Modifier::StatError>()) continue;
        const auto [it, fresh] = first.try_emplace({m.kind(), m.name()}, Place{&ch, &s});
        if (fresh) continue;
        const Place& at = it->second;
        // A staterror passes anywhere in its first channel, a shapesys only on its first sample.
        // Staterror `e` on samples b and c of channel A passes, and on a sample of channel B it is
        // refused; shapesys `e` is refused at c already.
        if (at.channel == &ch && (!shapesys || at.sample == &s)) continue;
        return misplaced(word ? word(m.kind()) : m.type_text(), !shapesys, m.name(), at, Place{&ch, &s});
      }
    }
  }
  return {};
}

core::CoreResult<void> check_parameter_kinds(const Workspace& ws, std::string_view poi, KindWord word) {
  KindCheck check(word);
  // The parameter of interest goes in before the modifiers, so in a clash over its name it is the
  // first use and the modifier the second.
  check.add_poi(poi);
  for (const Channel& ch : ws.channels) {
    for (const Sample& s : ch.samples) {
      for (const Modifier& m : s.modifiers) {
        // Stops at the first clash in document order.
        if (auto ok = check.add(ch, s, m); !ok) return ok;
      }
    }
  }
  return {};
}

}  // namespace qx::translate::pyhf
