// Writing a folder's content out of sight and moving it into place only when
// it is complete: the folder counterpart of write_file_atomic (files.hpp).
//
// A StagedFolder is a fresh hidden directory (mkdtemp) in the directory
// where its content will end up, so every move is a rename within one file
// system. The writer fills it, then either renames the whole directory to
// its final name (rename_to) or moves chosen entries into an existing
// directory (move_into). Until then, and whenever a move fails, the
// destination is as it was; the staging directory and everything in it is
// removed when the object goes away, on every path.
//
// move_into replaces what is at a destination path in two steps: the old
// entry is first set aside inside the staging directory, then the staged
// one is renamed to its place. When any step fails (or the caller cancels),
// every entry moved so far goes back into the staging directory and every
// entry set aside goes back to its place, so the destination holds its
// earlier content again, byte for byte. Nothing is written through a
// symbolic link: a link at a destination path, or in place of a directory on
// the way to one, is set aside like any other entry and a real directory is
// made where a directory is needed.
//
// A signal that ends the process (SIGINT, SIGTERM, SIGHUP; see
// live_temporaries.hpp) removes the staging directory while it is being
// filled; one that comes while move_into moves entries leaves it for the
// next writer, as a writer killed outright (SIGKILL) does, which cannot
// clean up: its staging directory stays, and a move_into may stand half done. The stage is locked (flock)
// for as long as its writer lives and move_into writes down each change
// before it makes it, so the next writer into the same place can find such a
// stage (recover_abandoned), put back what it had replaced, and remove it.
//
// Not thread-safe; one writer per object.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/live_temporaries.hpp"

namespace qx::core {

// Asked between the steps of a long file operation; true gives the
// operation up (it then fails with the system's EINTR text after putting
// back what it had changed). An empty function never cancels.
using Cancelled = std::function<bool()>;

// A staging directory whose writer had died, as recover_abandoned left it.
struct AbandonedStage {
  std::filesystem::path dir;  // removed now
  std::size_t put_back = 0;   // changes to the destination undone
  bool committed = false;     // its move_into had finished: nothing undone
};

// Whether `name` is that of a stage made with `prefix`: the prefix and six
// characters, or, while it is being made, the prefix, kNewStageTag and six
// characters.
inline constexpr std::string_view kNewStageTag = "new.";
bool is_stage_name(std::string_view name, std::string_view prefix);

// What to tell the user about a stage recover_abandoned cleared, `writer`
// naming what left it ("export", "run bundle"): "an interrupted export left
// {dir}: put the earlier files back in place and removed it".
std::string recovery_message(std::string_view writer, const AbandonedStage& stage);

// The next writer's start: when `parent` is a directory (links not
// followed), StagedFolder::recover_abandoned(parent, prefix, target), each
// stage it cleared told in a warning under `log_target` by its
// recovery_message. Nothing happens for a missing parent.
CoreResult<void> recover_abandoned_stages(const std::filesystem::path& parent, std::string_view prefix,
                                          const std::filesystem::path& target, std::string_view writer,
                                          std::string_view log_target);

class StagedFolder {
 public:
  // A new empty directory inside `parent` (which must exist), named
  // `prefix` followed by six random characters ("-XXXXXX" style, as
  // mkdtemp makes them). An I/O error naming `parent` on failure.
  static CoreResult<StagedFolder> create(const std::filesystem::path& parent, std::string_view prefix);

  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  // Removes the staging directory and everything in it (links are removed,
  // never followed), unless it was renamed into place.
  ~StagedFolder();

  // The directory the content is written into.
  const std::filesystem::path& dir() const { return dir_; }

  // Renames the staging directory itself to `target`, which must be missing
  // (or an empty directory, as rename(2) allows). The I/O error of the
  // rename on failure, the staging directory left as it was.
  CoreResult<void> rename_to(const std::filesystem::path& target);

  // Moves the staged entries `names` (paths relative to the staging
  // directory, moved in the order given) to the same relative paths under
  // `target`, an existing directory, by the rules at the top. Directories
  // on the way to a destination are made as needed (and removed again on
  // failure). A directory at a destination path is refused ("cannot write
  // {path}: it is a directory"), and so is anything but a directory or a
  // link on the way to one ("cannot write {path}: {dir} exists and is not a
  // directory"); the system's failures are I/O errors naming the path.
  // `cancelled` is asked before every step.
  CoreResult<void> move_into(const std::filesystem::path& target, std::span<const std::filesystem::path> names,
                             const Cancelled& cancelled = {});

  // Finds the staging directories in `parent` named `prefix` and six
  // characters whose writers are gone (no process holds their lock; a stage
  // in use is left alone, and so is every stage on a file system without
  // locks), undoes what each one's unfinished move_into had done to
  // `target` (the earlier entries back in their places, the new ones back
  // out, the directories it made removed), and removes them. A commit that
  // had finished is kept. Fails naming the paths that could not be put back.
  static CoreResult<std::vector<AbandonedStage>> recover_abandoned(const std::filesystem::path& parent,
                                                                   std::string_view prefix,
                                                                   const std::filesystem::path& target);

  // Removes the staging directory now (what move_into set aside with it)
  // and reports a failure; afterwards the destructor has nothing to do.
  CoreResult<void> remove();

 private:
  explicit StagedFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
  std::optional<std::filesystem::path> aside_;  // where move_into sets old entries aside
  int aside_count_ = 0;
  bool gone_ = false;  // renamed into place or removed
  int lock_fd_ = -1;     // the stage opened and locked for this writer's life
  int journal_fd_ = -1;  // move_into's journal in the stage
  std::unique_ptr<LiveStage> live_;  // removed on a signal while it is filled
};

namespace staged_folder_testing {

// Test seam: replaces every rename a StagedFolder makes (same contract as
// ::rename). nullptr restores ::rename.
void set_rename_for_testing(files_testing::RenameFn fn);

}  // namespace staged_folder_testing

}  // namespace qx::core
