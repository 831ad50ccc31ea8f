// The generated workspace of bench_workspace.hpp written to a scratch
// directory with a HistFactory export whose data histograms carry its
// observations (the report reads the bin edges there), shared by the
// whole-process benchmarks of the binned commands.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_workspace.hpp"
#include "translate/trex/hist_fixture.hpp"

namespace bench_workspace {

struct ExportInputs {
  std::filesystem::path dir;
  std::string workspace;
  std::string combination;

  ~ExportInputs() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Written once per process into a directory named after `tag`, removed at exit.
inline const ExportInputs& export_inputs(const std::string& tag) {
  static const ExportInputs in = [&] {
    namespace fs = std::filesystem;
    ExportInputs i;
    i.dir = fs::temp_directory_path() / ("tarvelin_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(i.dir);
    const nlohmann::json ws = make_workspace();
    i.workspace = (i.dir / "ws.json").string();
    std::ofstream(i.workspace) << ws.dump();
    std::vector<std::pair<std::string, std::vector<double>>> histograms;
    std::vector<qx::translate::trex::testing::ExportChannel> channels;
    for (const auto& o : ws["observations"]) {
      const std::string name = o["name"];
      histograms.emplace_back("data_" + name, o["data"].get<std::vector<double>>());
      channels.push_back({name, i.dir / "data.root", "", "data_" + name, {}});
    }
    qx::translate::trex::testing::write_histograms(i.dir / "data.root", histograms);
    i.combination = qx::translate::trex::testing::write_export(i.dir / "export", channels).string();
    return i;
  }();
  return in;
}

}  // namespace bench_workspace
