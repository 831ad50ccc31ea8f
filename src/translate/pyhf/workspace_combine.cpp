// Combining workspaces; see workspace_combine.hpp.
#include "translate/pyhf/workspace_combine.hpp"

#include <map>
#include <set>
#include <string_view>

#include "core/json/writer.hpp"

namespace qx::translate::pyhf {

namespace {

using core::CoreError;

// The list text of the conflict message: ["a", "b"] with JSON string escapes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    core::json::append_json_string(out, names[i]);
  }
  return out + "]";
}

std::string prefix_of(std::size_t index) { return "ws" + std::to_string(index) + "_"; }

// Where a measurement's setting comes from, for the messages.
std::string origin(const std::vector<CombineInput>& inputs, std::size_t index, const Measurement& m) {
  return "input " + std::to_string(index) + " '" + inputs[index].label + "', measurement '" + m.name + "'";
}

// The per-bin statistical modifiers (staterror, shapesys): their parameters
// are the bins of their own channel, whatever they are called
// (staterror_SR, or a shapesys named after its sample), so each input keeps
// its own.
bool per_bin(const Modifier& m) { return m.is<Modifier::StatError>() || m.is<Modifier::ShapeSys>(); }

void rename_modifier(Modifier& m, const std::string& name) {
  if (auto* s = m.get_if<Modifier::StatError>()) s->name = name;
  if (auto* s = m.get_if<Modifier::ShapeSys>()) s->name = name;
}

// The setting's name with the prefix when it names a renamed modifier, by
// its own name or one of its bins ("staterror_SR[2]").
std::string setting_name(const std::string& name, const std::set<std::string, std::less<>>& renamed,
                         const std::string& prefix) {
  const std::string_view base = std::string_view(name).substr(0, name.find('['));
  return renamed.contains(base) ? prefix + name : name;
}

// The workspace of one input as it enters the combination: channel names
// and the per-bin modifiers prefixed, the settings of those modifiers
// renamed alike. Within the input they stay shared as they were.
Workspace prefixed(const Workspace& ws, std::size_t index) {
  const std::string prefix = prefix_of(index);
  std::set<std::string, std::less<>> renamed;
  for (const Channel& ch : ws.channels) {
    for (const Sample& s : ch.samples) {
      for (const Modifier& m : s.modifiers) {
        if (per_bin(m)) renamed.insert(std::string(m.name()));
      }
    }
  }
  Workspace out = ws;
  for (Channel& ch : out.channels) {
    for (Sample& s : ch.samples) {
      for (Modifier& m : s.modifiers) {
        if (per_bin(m)) rename_modifier(m, prefix + std::string(m.name()));
      }
    }
  }
  for (Measurement& m : out.measurements) {
    for (ParameterConfig& p : m.config.parameters) p.name = setting_name(p.name, renamed, prefix);
  }
  return out;
}

core::CoreResult<void> check_channel_names(const std::vector<CombineInput>& inputs) {
  std::map<std::string, std::size_t> counts;
  for (const CombineInput& input : inputs) {
    for (const Channel& ch : input.workspace.channels) ++counts[ch.name];
  }
  std::vector<std::string> conflicts;
  for (const auto& [name, n] : counts) {
    if (n > 1) conflicts.push_back(name);
  }
  if (conflicts.empty()) return {};
  return core::fail(CoreError::validation("channel name conflicts: " + quoted_list(conflicts) +
                                          ". Use --prefix-channels to auto-prefix, or rename channels in inputs."));
}

// Without the prefix, a shapesys or staterror name that channels of two
// inputs carry would join the statistical parameters of two channels, bin by
// bin, into one set (pyhf refuses the shapesys: "other paramsets exist with
// the same name"; it keeps a staterror's channels apart). Refused, naming
// the name and where each stands.
core::CoreResult<void> check_per_bin_names(const std::vector<CombineInput>& inputs) {
  struct Where {
    std::size_t input;
    const Channel* channel;
  };
  std::map<std::pair<std::string_view, std::string_view>, Where> first;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const Channel& ch : inputs[i].workspace.channels) {
      for (const Sample& s : ch.samples) {
        for (const Modifier& m : s.modifiers) {
          if (!per_bin(m)) continue;
          const auto [it, fresh] = first.try_emplace({m.type_text(), m.name()}, Where{i, &ch});
          if (fresh || it->second.input == i) continue;
          const Where& w = it->second;
          return core::fail(CoreError::validation(
              std::string(m.type_text()) + " '" + std::string(m.name()) + "' stands in channel '" + w.channel->name +
              "' of input " + std::to_string(w.input) + " '" + inputs[w.input].label + "' and in channel '" + ch.name +
              "' of input " + std::to_string(i) + " '" + inputs[i].label +
              "': its parameters are the bins "
              "of its own channel, and combined under one name the two channels would share them bin by bin. Use "
              "--prefix-channels, which gives each input's shapesys and staterror modifiers its prefix, or rename "
              "one of them"));
        }
      }
    }
  }
  return {};
}

// One parameter of interest for all measurements of all inputs ("mu" when
// none has a measurement).
core::CoreResult<std::string> common_poi(const std::vector<CombineInput>& inputs) {
  const Measurement* first = nullptr;
  std::size_t first_index = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const Measurement& m : inputs[i].workspace.measurements) {
      if (first == nullptr) {
        first = &m;
        first_index = i;
      } else if (m.config.poi != first->config.poi) {
        return core::fail(CoreError::validation(
            "the inputs name different parameters of interest: '" + first->config.poi + "' (" +
            origin(inputs, first_index, *first) + ") and '" + m.config.poi + "' (" + origin(inputs, i, m) +
            "); a combined measurement has one: give them one name before combining"));
      }
    }
  }
  return first != nullptr ? first->config.poi : std::string("mu");
}

// Every setting once, in walk order; one parameter set differently in two
// places is refused, whichever inputs or measurements they are.
core::CoreResult<std::vector<ParameterConfig>> merged_settings(const std::vector<CombineInput>& inputs,
                                                               const std::vector<Workspace>& prepared) {
  struct Seen {
    const ParameterConfig* setting;
    std::size_t index;
    const Measurement* measurement;
  };
  std::map<std::string, Seen, std::less<>> seen;
  std::vector<ParameterConfig> out;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    for (const Measurement& m : prepared[i].measurements) {
      for (const ParameterConfig& p : m.config.parameters) {
        auto [it, fresh] = seen.try_emplace(p.name, Seen{&p, i, &m});
        if (fresh) {
          out.push_back(p);
          continue;
        }
        if (*it->second.setting == p) continue;
        return core::fail(CoreError::validation(
            "parameter '" + p.name + "' is set differently by " + origin(inputs, it->second.index, *it->second.measurement) +
            " and by " + origin(inputs, i, m) +
            "; a combined measurement holds one setting per parameter: make them agree before combining"));
      }
    }
  }
  return out;
}

}  // namespace

core::CoreResult<Workspace> combine_workspaces(const std::vector<CombineInput>& inputs, bool prefix_channels) {
  if (!prefix_channels) {
    if (auto ok = check_channel_names(inputs); !ok) return core::fail(ok.error());
    if (auto ok = check_per_bin_names(inputs); !ok) return core::fail(ok.error());
  }
  std::vector<Workspace> prepared;
  prepared.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    prepared.push_back(prefix_channels ? prefixed(inputs[i].workspace, i) : inputs[i].workspace);
  }
  auto poi = common_poi(inputs);
  if (!poi) return core::fail(poi.error());
  auto settings = merged_settings(inputs, prepared);
  if (!settings) return core::fail(settings.error());

  Workspace out;
  std::set<std::string> used;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const Workspace& ws = prepared[i];
    for (const Channel& ch : ws.channels) {
      const std::string name = prefix_channels ? prefix_of(i) + ch.name : ch.name;
      if (!used.insert(name).second) {
        return core::fail(CoreError::validation("duplicate channel name '" + name + "' after prefixing (workspace " +
                                                std::to_string(i) + ")"));
      }
      Channel copy = ch;
      copy.name = name;
      out.channels.push_back(std::move(copy));
      if (const Observation* obs = ws.find_observation(ch.name)) out.observations.push_back(Observation{name, obs->data});
    }
  }
  Measurement combined;
  combined.name = "combined";
  combined.config.poi = std::move(*poi);
  combined.config.parameters = std::move(*settings);
  out.measurements.push_back(std::move(combined));
  out.version = "1.0.0";
  return out;
}

}  // namespace qx::translate::pyhf
