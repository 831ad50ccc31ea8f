// Archive extraction with libarchive; see extract.hpp. libarchive is bound
// on the first extraction (core/shared_library.hpp), so that the program
// loads it and the libraries it brings only for an import.
//
// Each attempt enables exactly one format (and for the second one filter), so
// a reader never takes a file meant for a later attempt: ZIP (read from its
// central directory), then gzip-compressed tar, then plain tar. libarchive's
// own disk writer is not used: its guards refuse names such as "a/../b" that
// the ZIP rule accepts, and the link rules here are stricter than its own.
#include "hepdata/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/shared_library.hpp"
#include "core/text_utf8.hpp"
#include "hepdata/records.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtractTarget = "qx_hepdata::extract";
constexpr std::size_t kReadBlockBytes = 1 << 20;

// The libarchive functions the reader calls, typed by libarchive's own
// headers.
struct ArchiveApi {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable = nullptr;
  decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&::archive_read_open_filename) read_open_filename = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data_block) read_data_block = nullptr;
  decltype(&::archive_filter_code) filter_code = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
};

// Binds libarchive, once per process; the reason when the library or one of
// its functions is missing.
std::expected<const ArchiveApi*, std::string> archive_api() {
  static const std::expected<ArchiveApi, std::string> bound = []() -> std::expected<ArchiveApi, std::string> {
    core::LibraryBinder lib("libarchive.so.13");
    ArchiveApi api;
    lib.bind(api.read_new, "archive_read_new");
    lib.bind(api.read_free, "archive_read_free");
    lib.bind(api.read_support_format_zip_seekable, "archive_read_support_format_zip_seekable");
    lib.bind(api.read_support_format_tar, "archive_read_support_format_tar");
    lib.bind(api.read_support_filter_gzip, "archive_read_support_filter_gzip");
    lib.bind(api.read_open_filename, "archive_read_open_filename");
    lib.bind(api.read_next_header, "archive_read_next_header");
    lib.bind(api.read_data_block, "archive_read_data_block");
    lib.bind(api.filter_code, "archive_filter_code");
    lib.bind(api.error_string, "archive_error_string");
    lib.bind(api.entry_pathname, "archive_entry_pathname");
    lib.bind(api.entry_pathname_utf8, "archive_entry_pathname_utf8");
    lib.bind(api.entry_size_is_set, "archive_entry_size_is_set");
    lib.bind(api.entry_size, "archive_entry_size");
    lib.bind(api.entry_filetype, "archive_entry_filetype");
    lib.bind(api.entry_symlink, "archive_entry_symlink");
    lib.bind(api.entry_hardlink, "archive_entry_hardlink");
    if (lib.error()) return std::unexpected(*lib.error());
    return api;
  }();
  if (!bound) return std::unexpected(bound.error());
  return &*bound;
}

struct ArchiveFree {
  const ArchiveApi* lib;
  void operator()(archive* a) const { lib->read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// How an attempt ended. `NotThisFormat`: the reader did not take the file;
// `Failed`: it took it and failed; `Final`: a limit was passed.
struct Attempt {
  enum class Kind { Ok, NotThisFormat, Failed, Final };
  Kind kind = Kind::Ok;
  core::ErrorChain error{""};

  static Attempt ok() { return {}; }
  static Attempt not_this_format() { return {Kind::NotThisFormat, core::ErrorChain("")}; }
  static Attempt failed(core::ErrorChain e) { return {Kind::Failed, std::move(e)}; }
};

Attempt failure_of(core::ErrorChain e, const ExtractBudget& budget) {
  return {budget.exceeded() ? Attempt::Kind::Final : Attempt::Kind::Failed, std::move(e)};
}

std::string archive_error(const ArchiveApi& lib, archive* a) {
  const char* text = lib.error_string(a);
  return text != nullptr ? text : "archive read error";
}

std::string entry_path(const ArchiveApi& lib, archive_entry* entry) {
  const char* p = lib.entry_pathname(entry);
  if (p == nullptr) p = lib.entry_pathname_utf8(entry);
  return p != nullptr ? p : "";
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A gzip-compressed or plain tar archive inside the bundle: a packed
// workspace ("BkgOnly.json.tgz") or a packed folder of likelihoods
// ("Likelihoods.tar.gz").
bool is_nested_candidate(std::string_view name) {
  return name.ends_with(".tgz") || name.ends_with(".tar.gz") || name.ends_with(".tar");
}

// A file name of an archive or compressed file of any kind.
bool looks_like_archive(std::string_view name) {
  static constexpr std::string_view kEndings[] = {".zip", ".gz", ".bz2", ".xz", ".zst", ".7z", ".tbz2", ".txz"};
  return is_nested_candidate(name) ||
         std::any_of(std::begin(kEndings), std::end(kEndings), [&](std::string_view e) { return name.ends_with(e); });
}

std::string joined(std::span<const std::string> rel) {
  std::string out;
  for (const auto& c : rel) out += (out.empty() ? "" : "/") + c;
  return out;
}

// A failed write or creation below the destination, naming the file: final,
// since the next reader would meet the same disk.
Attempt write_failure(const SafeTree& tree, std::span<const std::string> rel, core::ErrorChain cause,
                      ExtractBudget& budget);
Attempt create_failure(const SafeTree& tree, std::span<const std::string> rel, core::ErrorChain cause,
                       ExtractBudget& budget);

// Whether a regular-file member at `rel` is written; one passed over in the
// outer archive is noted.
bool take_file(const RelPath& rel, bool outer, ExtractBudget& budget) {
  const std::string_view leaf = rel.empty() ? std::string_view() : std::string_view(rel.back());
  if (budget.wants_file(leaf, outer)) return true;
  if (outer) budget.note_skipped(joined(rel));
  if (looks_like_archive(leaf)) budget.note_left_packed((outer ? "" : budget.nested_prefix()) + joined(rel));
  return false;
}

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::vector<std::string_view> split_member(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      if (i > start) out.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_special_type(mode_t type) {
  return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK;
}

void warn_skipped(std::string_view member) {
  core::log::warn(kExtractTarget, "skipping archive member that is not a file, directory or link",
                  {{"member", core::utf8_lossy(member)}});
}

Result<void> write_all_at(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(os_error_text(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

// Copies the current member's data into `fd`, holes of sparse members
// included.
Attempt copy_member_data(const ArchiveApi& lib, archive* a, archive_entry* entry, const std::string& name, int fd,
                         const SafeTree& tree, const RelPath& rel, ExtractBudget& budget) {
  if (lib.entry_size_is_set(entry)) {
    if (auto ok = budget.check_member_size(name, static_cast<std::uint64_t>(lib.entry_size(entry))); !ok) {
      return failure_of(ok.error(), budget);
    }
  }
  const void* buffer = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  std::uint64_t written = 0;
  std::int64_t end = 0;
  for (;;) {
    const int r = lib.read_data_block(a, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Attempt::failed(core::ErrorChain(archive_error(lib, a)));
    written += size;
    if (auto ok = budget.add_bytes(name, written, size); !ok) return failure_of(ok.error(), budget);
    if (auto ok = write_all_at(fd, buffer, size, offset); !ok) return write_failure(tree, rel, ok.error(), budget);
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
  }
  if (lib.entry_size_is_set(entry) && lib.entry_size(entry) > end) {
    if (::ftruncate(fd, lib.entry_size(entry)) != 0) {
      return write_failure(tree, rel, core::ErrorChain(os_error_text(errno)), budget);
    }
  }
  return Attempt::ok();
}

Attempt write_failure(const SafeTree& tree, std::span<const std::string> rel, core::ErrorChain cause,
                      ExtractBudget& budget) {
  budget.stop();
  fs::path target = tree.root_path();
  for (const auto& c : rel) target /= c;
  return {Attempt::Kind::Final, with_cause("failed to write " + path_text(target), std::move(cause))};
}

// A file or directory that could not be made: final, naming the path, when
// the disk is full; otherwise (an entry in the way, say) a failure of this
// reader only, as before.
Attempt create_failure(const SafeTree& tree, std::span<const std::string> rel, core::ErrorChain cause,
                       ExtractBudget& budget) {
  const std::string text = cause.message();
  for (const int full : {ENOSPC, EDQUOT}) {
    if (text.find(os_error_text(full)) != std::string::npos) return write_failure(tree, rel, std::move(cause), budget);
  }
  return Attempt::failed(std::move(cause));
}

Attempt write_text_file(SafeTree& tree, const RelPath& rel, std::string_view text, const std::string& name,
                        ExtractBudget& budget) {
  if (auto ok = budget.add_bytes(name, text.size(), text.size()); !ok) return failure_of(ok.error(), budget);
  auto file = tree.create_file(rel);
  if (!file) return create_failure(tree, rel, file.error(), budget);
  if (auto ok = write_all_at(file->get(), text.data(), text.size(), 0); !ok) {
    return write_failure(tree, rel, ok.error(), budget);
  }
  return Attempt::ok();
}

ArchivePtr new_reader(const ArchiveApi& lib) {
  ArchivePtr a(lib.read_new(), ArchiveFree{&lib});
  if (!a) std::abort();
  return a;
}

Attempt zip_attempt(const ArchiveApi& lib, const fs::path& archive_path, SafeTree& tree, bool outer,
                    ExtractBudget& budget) {
  ArchivePtr a = new_reader(lib);
  lib.read_support_format_zip_seekable(a.get());
  if (lib.read_open_filename(a.get(), archive_path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
    return Attempt::not_this_format();
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = lib.read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return Attempt::ok();
    if (r < ARCHIVE_WARN) return Attempt::failed(core::ErrorChain(archive_error(lib, a.get())));
    if (auto ok = budget.add_member(); !ok) return failure_of(ok.error(), budget);
    if (auto ok = budget.check_cancelled(); !ok) return failure_of(ok.error(), budget);
    const std::string name = entry_path(lib, entry);
    auto rel = zip_member_path(name);
    if (!rel) return Attempt::failed(core::ErrorChain("refusing to extract zip member outside destination: " + name));
    const mode_t type = lib.entry_filetype(entry);
    if (!name.empty() && is_separator(name.back())) {
      if (!budget.makes_directories()) continue;
      if (auto ok = tree.make_dirs(*rel); !ok) return create_failure(tree, *rel, ok.error(), budget);
      continue;
    }
    if (is_special_type(type)) {
      warn_skipped(name);
      continue;
    }
    if (!take_file(*rel, outer, budget)) continue;
    if (type == AE_IFLNK) {
      // A ZIP member is written as a file with its stored bytes; for a link
      // those bytes are the link's text.
      const char* target = lib.entry_symlink(entry);
      Attempt w = write_text_file(tree, *rel, target != nullptr ? target : "", name, budget);
      if (w.kind != Attempt::Kind::Ok) return w;
      continue;
    }
    auto file = tree.create_file(*rel);
    if (!file) return create_failure(tree, *rel, file.error(), budget);
    Attempt copied = copy_member_data(lib, a.get(), entry, name, file->get(), tree, *rel, budget);
    if (copied.kind != Attempt::Kind::Ok) return copied;
  }
}

Attempt refused_tar_path(const std::string& path) {
  return Attempt::failed(core::ErrorChain("refusing to extract path outside destination: " + path));
}

Attempt tar_attempt(const ArchiveApi& lib, const fs::path& archive_path, bool gzip, SafeTree& tree, bool outer,
                    ExtractBudget& budget) {
  ArchivePtr a = new_reader(lib);
  lib.read_support_format_tar(a.get());
  if (gzip) lib.read_support_filter_gzip(a.get());
  if (lib.read_open_filename(a.get(), archive_path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
    return Attempt::failed(core::ErrorChain(archive_error(lib, a.get())));
  }
  // Without a filter enabled libarchive reads the bytes as they are; with
  // gzip enabled it would still take a plain tar, which is the next
  // attempt's file.
  if (gzip && lib.filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return Attempt::failed(core::ErrorChain("not a gzip stream"));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = lib.read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return Attempt::ok();
    if (r < ARCHIVE_WARN) return Attempt::failed(core::ErrorChain(archive_error(lib, a.get())));
    if (auto ok = budget.add_member(); !ok) return failure_of(ok.error(), budget);
    if (auto ok = budget.check_cancelled(); !ok) return failure_of(ok.error(), budget);
    const std::string path = entry_path(lib, entry);
    auto rel = sanitize_tar_member_path(path);
    if (!rel) return Attempt::failed(rel.error());
    const mode_t type = lib.entry_filetype(entry);
    if (const char* hardlink = lib.entry_hardlink(entry); hardlink != nullptr) {
      auto existing = sanitize_tar_member_path(hardlink);
      if (!existing) return refused_tar_path(path);
      // A link to a file that was passed over is passed over with it.
      if (budget.was_skipped(joined(*existing)) || !take_file(*rel, outer, budget)) {
        if (outer) budget.note_skipped(joined(*rel));
        continue;
      }
      auto made = tree.make_hardlink(*rel, *existing);
      if (!made) return Attempt::failed(made.error());
      if (!*made) return refused_tar_path(path);
      continue;
    }
    if (type == AE_IFDIR) {
      if (!budget.makes_directories()) continue;
      if (auto ok = tree.make_dirs(*rel); !ok) return create_failure(tree, *rel, ok.error(), budget);
    } else if (type == AE_IFREG) {
      if (!take_file(*rel, outer, budget)) continue;
      auto file = tree.create_file(*rel);
      if (!file) return create_failure(tree, *rel, file.error(), budget);
      Attempt copied = copy_member_data(lib, a.get(), entry, path, file->get(), tree, *rel, budget);
      if (copied.kind != Attempt::Kind::Ok) return copied;
    } else if (type == AE_IFLNK) {
      const char* target = lib.entry_symlink(entry);
      auto made = tree.make_symlink(*rel, target != nullptr ? target : "");
      if (!made) return Attempt::failed(made.error());
      if (!*made) return refused_tar_path(path);
    } else {
      warn_skipped(path);
    }
  }
}

// "x.json" for "x.json.tgz": the name without its last extension.
std::string without_last_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::unexpected<core::ErrorChain> ExtractBudget::exceed(std::string message) {
  exceeded_ = true;
  return std::unexpected(core::ErrorChain(std::move(message)));
}

bool ExtractBudget::wants_file(std::string_view leaf, bool outer) const {
  if (!wanted_) return true;
  if (wanted_->contains(std::string(leaf))) return true;
  return outer && is_nested_candidate(leaf);
}

Result<void> ExtractBudget::check_cancelled() {
  if (cancelled_ && cancelled_()) return exceed("interrupted");
  return {};
}

Result<void> ExtractBudget::add_member() {
  if (++members_ > limits_.max_members) {
    return exceed("archive holds more than " + std::to_string(limits_.max_members) +
                  " members, the limit for one dataset");
  }
  return {};
}

Result<void> ExtractBudget::check_member_size(std::string_view member, std::uint64_t announced) {
  if (announced > limits_.max_member_bytes) {
    return exceed("archive member " + core::utf8_lossy(member) + " is larger than the " +
                  core::describe_byte_limit(limits_.max_member_bytes) + " limit for one member");
  }
  return {};
}

Result<void> ExtractBudget::add_bytes(std::string_view member, std::uint64_t member_total, std::uint64_t bytes) {
  if (auto ok = check_member_size(member, member_total); !ok) return ok;
  bytes_ += bytes;
  if (bytes_ > limits_.max_total_bytes) {
    return exceed("archive contents exceed the " + core::describe_byte_limit(limits_.max_total_bytes) +
                  " limit for one dataset");
  }
  return {};
}

std::optional<RelPath> zip_member_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  if (has_drive_prefix(name)) return std::nullopt;
  RelPath out;
  for (std::string_view c : split_member(name)) {
    if (c == ".") continue;
    if (c == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.emplace_back(c);
  }
  return out;
}

Result<RelPath> sanitize_tar_member_path(std::string_view member) {
  const auto refuse = [&] { return fail_with("refusing to extract path outside destination: " + std::string(member)); };
  if (member.find('\0') != std::string_view::npos) return refuse();
  if (!member.empty() && is_separator(member.front())) return refuse();
  if (has_drive_prefix(member)) return refuse();
  RelPath out;
  for (std::string_view c : split_member(member)) {
    if (c == "..") return refuse();
    if (c == ".") continue;
    out.emplace_back(c);
  }
  return out;
}

namespace {

// Drops the links of `links` that resolve outside the tree's root by now,
// each with a warning like a skipped member.
Result<void> drop_escaping_links(SafeTree& tree, std::vector<RelPath> links) {
  if (links.empty()) return {};
  auto removed = tree.remove_escaping_links(std::move(links));
  if (!removed) return std::unexpected(removed.error());
  for (const auto& rel : *removed) {
    std::string member;
    for (const auto& c : rel) member += (member.empty() ? "" : "/") + c;
    core::log::warn(kExtractTarget, "removed symbolic link that leads outside the destination",
                    {{"member", core::utf8_lossy(member)}});
  }
  return {};
}

Result<void> unpack(const ArchiveApi& lib, const fs::path& archive_path, SafeTree& tree, bool outer,
                    ExtractBudget& budget) {
  Attempt zip = zip_attempt(lib, archive_path, tree, outer, budget);
  if (zip.kind == Attempt::Kind::Ok) return {};
  if (zip.kind != Attempt::Kind::NotThisFormat) return std::unexpected(std::move(zip.error));

  // A refused member makes the whole archive unreadable as tar; its reason,
  // not "unknown archive format", is what the user needs to read.
  std::optional<core::ErrorChain> refused;
  for (const bool gzip : {true, false}) {
    Attempt tar = tar_attempt(lib, archive_path, gzip, tree, outer, budget);
    if (tar.kind == Attempt::Kind::Ok) return {};
    if (tar.kind == Attempt::Kind::Final) return std::unexpected(std::move(tar.error));
    if (tar.error.message().starts_with("refusing to")) {
      if (!refused) refused = std::move(tar.error);
    } else {
      core::log::debug(kExtractTarget, gzip ? "not a gzip-compressed tar archive" : "not a tar archive",
                       {{"archive", path_text(archive_path)}, {"reason", tar.error.message()}});
    }
  }
  if (refused) {
    return fail_with(refused->message() + " (in the tar archive " + path_text(archive_path) + ")");
  }
  return fail_with("unknown archive format: " + path_text(archive_path));
}

// Every symbolic link below `dir`, links not followed.
Result<std::vector<RelPath>> collect_links(const fs::path& dir) {
  std::vector<RelPath> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_symlink(st)) continue;
    RelPath rel;
    for (const auto& c : it->path().lexically_relative(dir)) rel.push_back(c.native());
    out.push_back(std::move(rel));
  }
  if (ec) return fail_with(os_error_text(ec.value()));
  return out;
}

}  // namespace

namespace {

Result<void> extract_into(const fs::path& archive_path, const fs::path& dest, bool outer, ExtractBudget& budget) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail_with(os_error_text(ec.value()));
  {
    const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_with(os_error_text(errno));
    ::close(fd);
  }
  auto lib = archive_api();
  if (!lib) return fail_with(lib.error());
  auto tree = SafeTree::open(dest);
  if (!tree) return std::unexpected(tree.error());
  auto unpacked = unpack(**lib, archive_path, *tree, outer, budget);
  // Links made by an attempt stay with the rest of its output, so they are
  // checked whatever the outcome.
  if (auto ok = drop_escaping_links(*tree, tree->made_links()); !ok) return ok;
  return unpacked;
}

}  // namespace

Result<void> extract_archive(const fs::path& archive_path, const fs::path& dest, ExtractBudget& budget) {
  return extract_into(archive_path, dest, true, budget);
}

Result<void> collect_files_recursive(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail_with(os_error_text(ec.value()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return fail_with(os_error_text(ec.value()));
    if (fs::is_directory(st)) {
      if (auto ok = collect_files_recursive(it->path(), out); !ok) return ok;
    } else if (fs::is_regular_file(st)) {
      out.push_back(it->path());
    }
  }
  if (ec) return fail_with(os_error_text(ec.value()));
  return {};
}

Result<void> extract_nested_archives(const fs::path& dir, ExtractBudget& budget) {
  std::vector<fs::path> files;
  if (auto ok = collect_files_recursive(dir, files); !ok) return ok;
  const auto inside = [&](const fs::path& file) { return file.lexically_relative(dir).generic_string(); };
  for (const auto& file : files) {
    const std::string name = file.filename().native();
    if (name.empty() || !core::is_well_formed_utf8(name)) continue;
    if (!is_nested_candidate(name)) {
      if (looks_like_archive(name)) budget.note_left_packed(inside(file));
      continue;
    }
    std::error_code ec;
    const fs::path unpacked = file.parent_path() / without_last_extension(name);
    if (fs::symlink_status(unpacked, ec).type() != fs::file_type::not_found) continue;
    if (budget.was_skipped(unpacked.lexically_relative(dir).generic_string())) continue;
    const fs::path dest = file.has_parent_path() ? file.parent_path() : dir;
    const std::string prefix = dest.lexically_relative(dir).generic_string();
    budget.set_nested_prefix(prefix.empty() || prefix == "." ? "" : prefix + "/");
    if (auto ok = extract_into(file, dest, false, budget); !ok) {
      if (budget.exceeded()) return ok;
      // A member that would land outside the bundle (or a link leading out)
      // is refused as in the outer archive: its other members may already
      // be unpacked beside it, and would be taken as if it were whole.
      if (ok.error().message().starts_with("refusing to")) return ok;
      core::log::debug(kExtractTarget, "nested archive left packed",
                       {{"archive", path_text(file)}, {"reason", ok.error().message()}});
      budget.note_left_packed(inside(file));
    }
  }
  // The archives the nested ones held are not looked into.
  const std::set<fs::path> before(files.begin(), files.end());
  std::vector<fs::path> after;
  if (auto ok = collect_files_recursive(dir, after); !ok) return ok;
  for (const auto& file : after) {
    if (looks_like_archive(file.filename().native()) && !before.contains(file)) budget.note_left_packed(inside(file));
  }
  // A nested archive may have replaced what a link of the outer one passes
  // through: check every link of the tree again.
  auto links = collect_links(dir);
  if (!links) return std::unexpected(links.error());
  if (links->empty()) return {};
  auto tree = SafeTree::open(dir);
  if (!tree) return std::unexpected(tree.error());
  return drop_escaping_links(*tree, std::move(*links));
}

}  // namespace qx::hepdata
