// Output destinations checked before a command starts; see destinations.hpp.
#include "cli/support/destinations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "core/landing_path.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string os_text(int err) { return std::generic_category().message(err); }

// The directory a path's file lives in ("." for a bare name).
fs::path directory_of(const fs::path& p) {
  const fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool writable_directory(const fs::path& dir) { return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

// What a symbolic link finally names, even when that does not exist yet (the
// writer creates a missing target through the link). Gives up after a few
// dozen links, as the system does, and returns the last path reached.
fs::path final_target(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : directory_of(p) / next;
  }
  return p;
}

// The path made absolute with its links and "." / ".." resolved as far as it
// exists, for comparing two destinations.
fs::path comparable(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : out;
}

bool same_regular_or_absent(const fs::path& a_written, const fs::path& b_written) {
  const fs::path a = core::landing_path(a_written);
  const fs::path b = core::landing_path(b_written);
  struct stat sa {};
  struct stat sb {};
  const bool has_a = ::stat(a.c_str(), &sa) == 0;
  const bool has_b = ::stat(b.c_str(), &sb) == 0;
  if (has_a && has_b) {
    // Two writes into one device or FIFO are two streams, not a lost file.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  }
  return has_a == has_b && comparable(a) == comparable(b);
}

// Why an absent directory could not be created with its missing parents:
// its nearest existing ancestor is not a directory or not writable; none
// when it can.
std::optional<std::string> why_not_creatable(const fs::path& dir) {
  std::error_code ec;
  fs::path ancestor = comparable(dir).parent_path();
  while (!ancestor.empty()) {
    const fs::file_status a = fs::status(ancestor, ec);
    if (fs::exists(a)) {
      if (!fs::is_directory(a)) return quoted(ancestor) + " is not a directory";
      if (!writable_directory(ancestor)) return quoted(ancestor) + " is not writable";
      return std::nullopt;
    }
    if (ancestor == ancestor.parent_path()) break;
    ancestor = ancestor.parent_path();
  }
  return std::nullopt;
}

}  // namespace

CmdResult<void> check_file_place(const WrittenFile& f) {
  if (replaces_only_a_link(f)) return {};
  const fs::path where = core::landing_path(f.path);
  std::error_code ec;
  const fs::file_status st = fs::status(where, ec);
  if (fs::is_directory(st)) return cmd_fail(f.label + ": is a directory, not a file");
  if (fs::exists(st)) return {};
  if (auto why = why_not_creatable(where)) return cmd_fail(f.label + ": cannot be written (" + *why + ")");
  return {};
}

CmdResult<void> check_file_destination(std::string_view option, const fs::path& path) {
  const std::string what = std::string(option) + " " + quoted(path);
  struct stat st {};
  // A stream already open there (a terminal, a pipe behind /dev/stdout, a
  // FIFO, /dev/null) is written into, whatever links lead to it.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {};
  const fs::path target = final_target(path);
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return cmd_fail(what + ": is a directory, not a file");
    if (!S_ISREG(st.st_mode)) return {};
    // Replaced whole: the file must be ours to write, as for a shell
    // redirect, and its directory must take the temporary.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return cmd_fail(what + ": the file is not writable");
    }
    if (!writable_directory(directory_of(target))) {
      return cmd_fail(what + ": its directory " + quoted(directory_of(target)) +
                      " is not writable, so the file cannot be replaced whole");
    }
    return {};
  }
  if (errno != ENOENT) return cmd_fail(what + ": " + os_text(errno));
  const fs::path dir = directory_of(target);
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return cmd_fail(what + ": the directory " + quoted(dir) + " does not exist");
    return cmd_fail(what + ": the directory " + quoted(dir) + ": " + os_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return cmd_fail(what + ": " + quoted(dir) + " is not a directory");
  if (!writable_directory(dir)) return cmd_fail(what + ": the directory " + quoted(dir) + " is not writable");
  return {};
}

CmdResult<void> check_bundle_destination(const fs::path& dir) {
  std::error_code ec;
  // Judged where it lands: "q/.." is the working folder once q is made.
  const fs::path where = core::landing_path(dir);
  // A link, dangling or not, is refused: the bundle would be created or
  // filled wherever the link points, or its creation would fail on the link
  // itself after the command's work is done.
  if (fs::is_symlink(fs::symlink_status(where, ec))) {
    return cmd_fail("bundle path is a symbolic link: " + dir.string());
  }
  const fs::file_status st = fs::status(where, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) return cmd_fail("bundle path exists but is not a directory: " + dir.string());
    fs::directory_iterator it(where, ec);
    if (ec) return cmd_fail("bundle directory " + quoted(dir) + ": " + ec.message());
    if (it != fs::directory_iterator()) return cmd_fail("bundle directory must be empty: " + dir.string());
    if (!writable_directory(where)) return cmd_fail("bundle directory is not writable: " + dir.string());
    return {};
  }
  // Absent: the directories up to the nearest existing one will be created.
  if (auto why = why_not_creatable(dir)) {
    return cmd_fail("bundle directory cannot be created: " + dir.string() + " (" + *why + ")");
  }
  return {};
}

CmdResult<void> check_directory_destination(std::string_view option, const fs::path& dir,
                                            std::span<const std::string_view> files) {
  const std::string what = std::string(option) + " " + quoted(dir);
  std::error_code ec;
  const fs::path where = core::landing_path(dir);
  const fs::file_status link = fs::symlink_status(where, ec);
  const fs::file_status st = fs::status(where, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) return cmd_fail(what + ": exists but is not a directory");
    if (!writable_directory(where)) return cmd_fail(what + ": the directory is not writable");
    for (const std::string_view name : files) {
      if (auto ok = check_file_destination(option, where / name); !ok) return ok;
    }
    return {};
  }
  if (fs::is_symlink(link)) return cmd_fail(what + ": is a symbolic link whose target does not exist");
  if (auto why = why_not_creatable(dir)) return cmd_fail(what + ": cannot be created (" + *why + ")");
  return {};
}

bool same_file(const fs::path& output_written, const fs::path& input_written) {
  const fs::path output = core::landing_path(output_written);
  const fs::path input = core::landing_path(input_written);
  struct stat so {};
  struct stat si {};
  const bool has_out = ::stat(output.c_str(), &so) == 0;
  const bool has_in = ::stat(input.c_str(), &si) == 0;
  if (has_out && has_in) return so.st_dev == si.st_dev && so.st_ino == si.st_ino && S_ISREG(so.st_mode);
  return has_out == has_in && comparable(output) == comparable(input);
}

bool lies_inside(const fs::path& file, const fs::path& dir) {
  const fs::path f = comparable(file);
  const fs::path d = comparable(dir);
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // a trailing separator
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

namespace {

// What an input path is compared as: standard input for "-".
fs::path read_as(const fs::path& input) { return input.native() == "-" ? fs::path("/dev/stdin") : input; }

std::string same_file_text(const WrittenFile& a, const WrittenFile& b) {
  if (a.option == "--output" && b.option == "--json-metrics" && a.check_destination && b.check_destination) {
    return a.label + " and " + b.label + " name the same file; the metrics would replace the result";
  }
  return a.label + " and " + b.label + " name the same file; one would replace the other";
}

}  // namespace

WrittenFile file_written_into(std::string_view option, const fs::path& dir, std::string_view name,
                              bool replaces_links) {
  WrittenFile f{"the " + std::string(name) + " of " + std::string(option) + " " + quoted(dir), dir / name,
                std::string(option), false, replaces_links};
  f.into_directory = true;
  return f;
}

bool replaces_only_a_link(const WrittenFile& f) {
  std::error_code ec;
  return f.replaces_links && fs::is_symlink(fs::symlink_status(f.path, ec));
}

CmdResult<void> check_not_inputs(std::span<const WrittenFile> files, std::span<const ReadFile> inputs) {
  for (const WrittenFile& f : files) {
    if (replaces_only_a_link(f)) continue;
    for (const ReadFile& input : inputs) {
      if (same_file(f.path, read_as(input.path))) {
        return cmd_fail(f.label + " is the file " + input.option + " " + quoted(input.path) +
                        " that the command reads; writing there would replace it");
      }
    }
  }
  return {};
}

CmdResult<void> check_output_destinations(const OutputDestinations& d) {
  if (d.to_standard_output.size() > 1) {
    return cmd_fail(d.to_standard_output[0] + " and " + d.to_standard_output[1] +
                    " would both go to standard output; name a file for one of them");
  }
  const ReadFile* from_stdin = nullptr;
  for (const ReadFile& input : d.inputs) {
    if (input.path.native() != "-") continue;
    if (from_stdin != nullptr) {
      return cmd_fail(from_stdin->option + " '-' and " + input.option +
                      " '-' would both read standard input; name a file for one of them");
    }
    from_stdin = &input;
  }
  for (const WrittenFile& f : d.files) {
    if (f.check_destination) {
      if (auto ok = check_file_destination(f.option, f.path); !ok) return ok;
    } else if (!f.into_directory) {
      if (auto ok = check_file_place(f); !ok) return ok;
    }
  }
  if (d.bundle) {
    if (auto ok = check_bundle_destination(*d.bundle); !ok) return ok;
  }
  if (auto ok = check_not_inputs(d.files, d.inputs); !ok) return ok;
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    for (std::size_t j = i + 1; j < d.files.size(); ++j) {
      if (replaces_only_a_link(d.files[i]) || replaces_only_a_link(d.files[j])) continue;
      if (same_regular_or_absent(d.files[i].path, d.files[j].path)) {
        return cmd_fail(same_file_text(d.files[i], d.files[j]));
      }
    }
  }
  if (d.bundle) {
    for (const WrittenFile& f : d.files) {
      if (lies_inside(f.path, *d.bundle)) {
        return cmd_fail(f.label + " lies inside the bundle directory " + quoted(*d.bundle) +
                        ", which must be empty when the bundle is written");
      }
    }
  }
  return {};
}

}  // namespace qx::cli::support
