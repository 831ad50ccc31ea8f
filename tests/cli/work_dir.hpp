// A fresh temporary directory that is also the test's working directory
// (and so that of the programs it runs) for its lifetime.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qx::cli::testing {

class WorkDir {
 public:
  WorkDir() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("tarvelin_wd_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~WorkDir() {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }

  // Writes `text` to the relative path, making its directories.
  void write(const std::filesystem::path& rel, const std::string& text) const {
    if (rel.has_parent_path()) std::filesystem::create_directories(dir_ / rel.parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

}  // namespace qx::cli::testing
