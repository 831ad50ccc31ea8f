// Whole-file reading and writing.
//
// Every file the program writes goes through write_file_atomic. When the
// target is absent or a regular file, a temporary file in the target's
// directory is written, flushed to disk and renamed over the target, so a
// reader sees the old file or the new one, never a part; a failed write (a
// full disk) leaves the old file (or nothing) and no temporary behind. A
// replaced file keeps its permission bits (and owner, where the process may
// set it). A symbolic link is followed and its final target is written as
// above. Anything that is not a regular file (a terminal, a pipe behind
// /dev/stdout, a FIFO, /dev/null) is never replaced: it is opened and the
// bytes are streamed into it. A regular file the process may not write
// (judged as open(2) would) is refused, and so is one in a directory where
// no temporary can be created: it is never truncated in place. Every failure
// names the path it concerns ("cannot write {path}: {system's text}").
//
// Every document read whole is bounded: only regular files and streams (a
// FIFO, a pipe or socket behind /dev/stdin) are read, and a read stops with an
// error once it passes the size limit instead of growing without bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/input_open.hpp"

namespace qx::core {

// The default bound of a document read whole: 2 GiB.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{2} << 30;

// The whole file as text, opened by open_for_reading (input_open.hpp: the
// look before the open, "-" for standard input, the refusal of a file the
// command writes). Fails with CoreError::io carrying the system's message
// after the path ("cannot read {path}: No such file or directory (os error
// 2)"), "cannot read {path}: stream did not contain valid UTF-8" for text
// that is not, "'<path>' is not a regular file" for a device (and for a
// stream unless `source` allows it), and "'<path>' is larger than the <limit> limit for a document
// read whole" when the content passes `max_bytes`.
CoreResult<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxDocumentBytes,
                                       ReadSource source = ReadSource::FileOrStream);

// The whole file as bytes, with the same rules as read_file_text.
CoreResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes = kMaxDocumentBytes,
                                                      ReadSource source = ReadSource::FileOrStream);

// "2 GiB", "512 MiB", "100 KiB" or "37 bytes": the limit as error texts name it.
std::string describe_byte_limit(std::uint64_t bytes);

// Writes exactly `bytes` to `path` by the rules above. The directory must
// exist. A new file gets the usual permissions of a created file (0666 less
// the umask).
CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view text);

// A document handed over piece by piece: calls `emit` with each piece in
// order and returns false as soon as an emit returns false.
using TextProducer = std::function<bool(const std::function<bool(std::string_view)>& emit)>;
// write_file_atomic of the pieces' concatenation, without the whole document
// in memory at once. The producer is called at most once, on the calling
// thread; the pieces of a large document (tens of megabytes on) are written
// to the temporary and made durable there by threads of their own while the
// producer goes on, and a failure of theirs ends the producer's next piece.
CoreResult<void> write_file_atomic_pieces(const std::filesystem::path& path, const TextProducer& produce);

// Called with the path and the bytes of every successful whole-document read
// (read_file_text, read_file_bytes) while set, on the reading thread, one
// call at a time. A run that must copy its inputs elsewhere later (the
// reproducibility bundle) keeps them this way instead of reading them again:
// a stream cannot be read twice, and a file may change in between. Pass
// nullptr to stop.
using ReadObserver = std::function<void(const std::filesystem::path& path, std::string_view bytes)>;
void set_read_observer(ReadObserver observer);

namespace files_testing {

// Test seam: replaces the rename step of write_file_atomic (same contract as
// ::rename: 0 on success, -1 with errno set). nullptr restores ::rename.
using RenameFn = int (*)(const char* from, const char* to);
void set_rename_for_testing(RenameFn fn);

// Test seam: replaces the check whether an existing file may be written
// (true when it may). nullptr restores the check of the process's rights.
using WritableFn = bool (*)(const char* path);
void set_writable_for_testing(WritableFn fn);

}  // namespace files_testing

}  // namespace qx::core
