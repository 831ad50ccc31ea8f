// The temporaries of whole-file writes (files.hpp) that an interrupted
// process must not leave behind.
//
// A temporary is registered while it is being written. Once the handlers
// are installed, SIGINT, SIGTERM and SIGHUP first unlink every registered
// temporary and remove every registered staging directory being filled
// (async-signal-safe: a fixed table of paths, unlink(2), openat(2),
// getdents64(2), nothing else) and then end the process as the signal's
// default action would, so a shell still sees 128 + the signal number. A signal that was being ignored
// when the handlers were installed stays ignored.
//
// What a process killed outright (SIGKILL, a crash, a power cut) leaves is
// removed by a later write of the same target: the temporary's name carries
// the writing process's id ("." + name + ".tmp." + pid + "." + n), and a
// temporary of that exact form, of this user, whose process no longer
// exists is stale.
//
// Thread safety: registration and release may run on any thread; the table
// holds a fixed number of paths (a temporary beyond it, or with a longer
// path, is written but not registered).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qx::core {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (once per process;
// later calls do nothing). The program's entry calls it before any command.
void remove_temporaries_on_signals();

// The name of the `n`th temporary process `pid` writes for a target whose
// file name is `target_name` (cut to 200 bytes, so that the temporary's
// name stays within the usual 255-byte limit).
std::string temporary_name(const std::string& target_name, pid_t pid, std::uint64_t n);

// Removes from `dir` the stale temporaries of the target named
// `target_name`: regular files of exactly the form temporary_name gives,
// owned by this user, whose process is not alive (kill(pid, 0) fails with
// ESRCH) and is not this one. Anything else is left alone, and a failure to
// look or to remove is passed over.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& target_name);

// A temporary registered for removal on a signal for as long as this lives.
class LiveTemporary {
 public:
  explicit LiveTemporary(const std::filesystem::path& path);
  ~LiveTemporary();
  LiveTemporary(const LiveTemporary&) = delete;
  LiveTemporary& operator=(const LiveTemporary&) = delete;

 private:
  int slot_ = -1;  // -1: not registered
};

// A staging directory (staged_folder.hpp) registered for as long as this
// lives: a signal removes it and everything in it (each directory within
// opened without following links) while it is being filled; while its
// entries are being moved into place (`moving(true)`) it is left as it is,
// for the next writer to put back what the move had changed
// (StagedFolder::recover_abandoned).
class LiveStage {
 public:
  explicit LiveStage(const std::filesystem::path& dir);
  ~LiveStage();
  LiveStage(const LiveStage&) = delete;
  LiveStage& operator=(const LiveStage&) = delete;

  void moving(bool on);

 private:
  int slot_ = -1;  // -1: not registered
};

// Test seam for the built program: with QX_TEST_HOLD_TEMPORARY naming a
// file, a whole-file write creates that file once its temporary is written
// and waits (up to a minute) before putting the temporary in place, so a
// test can signal the process while the temporary exists. Does nothing
// when the variable is unset or empty.
void hold_temporary_for_testing();

}  // namespace qx::core
