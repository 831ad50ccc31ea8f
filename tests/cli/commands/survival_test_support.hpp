// Shared pieces of the survival and churn command tests: a scratch
// directory, JSON documents written into it, runs of the built program whose
// standard output is read back as JSON, and the committed reference fixtures
// of the survival analyses (tests/survival/reference, written by
// tools/survival_reference.R and tools/survival_reference.py).
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {

class CommandScratch {
 public:
  CommandScratch() {
    char tmpl[] = "/tmp/tarvelin_survcmd_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~CommandScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  CommandScratch(const CommandScratch&) = delete;
  CommandScratch& operator=(const CommandScratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes `text` as the file `name` and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
  }
  std::string write_json(const std::string& name, const nlohmann::json& doc) const { return write(name, doc.dump()); }

 private:
  std::filesystem::path path_;
};

// Runs the program; on success parses standard output as JSON.
struct JsonRun {
  RunResult run;
  nlohmann::json doc;
};
inline JsonRun run_json(const std::vector<std::string>& args) {
  JsonRun r{run_tarvelin(args), nullptr};
  if (r.run.exit_code == 0 && !r.run.out.empty()) r.doc = nlohmann::json::parse(r.run.out);
  return r;
}

// Runs the program restricted to the first `cpus` processors: the default
// pool size of the child follows its affinity mask.
inline RunResult run_on_cpus(int cpus, const std::vector<std::string>& args) {
  cpu_set_t old_set;
  sched_getaffinity(0, sizeof(old_set), &old_set);
  cpu_set_t set;
  CPU_ZERO(&set);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
    if (CPU_ISSET(c, &old_set)) {
      CPU_SET(c, &set);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof(set), &set);
  RunResult r = run_tarvelin(args);
  sched_setaffinity(0, sizeof(old_set), &old_set);
  return r;
}

inline nlohmann::json load_reference(const std::string& name) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/survival/reference/" + name);
  return nlohmann::json::parse(in);
}

// The numbers of a peer script under tools/reference/<topic>/, written as
// <topic>_reference.json beside it (or as `file`).
inline nlohmann::json load_peer_reference(const std::string& topic, const std::string& file = "") {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/" + topic + "/" +
                   (file.empty() ? topic + "_reference.json" : file));
  return nlohmann::json::parse(in);
}

// 0/1 numbers of a fixture as JSON booleans.
inline nlohmann::json as_bools(const nlohmann::json& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : values) out.push_back(v.get<double>() != 0.0);
  return out;
}

inline nlohmann::json as_ints(const nlohmann::json& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : values) out.push_back(static_cast<std::int64_t>(v.get<double>()));
  return out;
}

inline void expect_rel(double got, double want, double rel, const std::string& what) {
  EXPECT_NEAR(got, want, rel * std::abs(want)) << what;
}

}  // namespace qx::cli::testing
