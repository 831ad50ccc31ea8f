// The built-in catalog, manifest reading and staging; see catalog.hpp.
#include "hepdata/catalog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/files.hpp"
#include "core/json/document.hpp"
#include "core/json/writer.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

// Kept as one literal with explicit line ends: its bytes are part of what a
// bundle records, so no editor or checkout setting may change them.
constexpr std::string_view kCatalog =
    "{\r\n"
    "  \"datasets\": [\r\n"
    "    {\r\n"
    "      \"id\": \"hepdata.90607.v3.r3\",\r\n"
    "      \"name\": \"ATLAS 1Lbb (HEPData 90607 v3 r3)\",\r\n"
    "      \"doi\": \"https://doi.org/10.17182/hepdata.90607.v3/r3\",\r\n"
    "      \"materialize\": {\r\n"
    "        \"bkgonly\": true,\r\n"
    "        \"patches\": [\r\n"
    "          {\r\n"
    "            \"id\": \"first_patch\",\r\n"
    "            \"patch_name\": null\r\n"
    "          }\r\n"
    "        ]\r\n"
    "      }\r\n"
    "    },\r\n"
    "    {\r\n"
    "      \"id\": \"hepdata.116034.v1.r34\",\r\n"
    "      \"name\": \"ATLAS 2L2J (HEPData 116034 v1 r34)\",\r\n"
    "      \"doi\": \"https://doi.org/10.17182/hepdata.116034.v1/r34\",\r\n"
    "      \"materialize\": {\r\n"
    "        \"bkgonly_filename\": \"ewk_discovery_bkgonly.json\",\r\n"
    "        \"patchset_filename\": \"ewk_discovery_patchset.json\",\r\n"
    "        \"bkgonly\": true,\r\n"
    "        \"patches\": [\r\n"
    "          {\r\n"
    "            \"id\": \"DR_Int_EWK\",\r\n"
    "            \"patch_name\": \"DR_Int_EWK\"\r\n"
    "          }\r\n"
    "        ]\r\n"
    "      }\r\n"
    "    }\r\n"
    "  ]\r\n"
    "}\r\n";

// The key order here is the order in the output, because the writer emits members as they are
// called. Each of the four optional strings is written even when absent, so every patch object has
// the same keys.
void write_patch(const PatchMaterialization& p, core::json::PrettyWriter& w) {
  w.begin_object();
  w.key("id").value_optional_string(p.id);
  w.key("patch_name").value_optional_string(p.patch_name);
  w.key("bkgonly_filename").value_optional_string(p.bkgonly_filename);
  w.key("patchset_filename").value_optional_string(p.patchset_filename);
  w.end_object();
}

// Nests one object inside another: the two end_object calls close "materialize" first and then the
// dataset. The two file names at this level belong to "materialize" and are separate from the ones
// write_patch emits for each patch.
void write_dataset(const ManifestDataset& d, core::json::PrettyWriter& w) {
  w.begin_object();
  w.key("id").value_string(d.id);
  w.key("name").value_optional_string(d.name);
  w.key("doi").value_string(d.doi);
  w.key("materialize").begin_object();
  w.key("bkgonly").value_bool(d.materialize.bkgonly);
  w.key("patches").begin_array();
  for (const auto& p : d.materialize.patches) write_patch(p, w);
  w.end_array();
  w.key("bkgonly_filename").value_optional_string(d.materialize.bkgonly_filename);
  w.key("patchset_filename").value_optional_string(d.materialize.patchset_filename);
  w.end_object();
  w.end_object();
}

}  // namespace

// The view points at a constant with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::string_view embedded_catalog_text() { return kCatalog; }

namespace {

// The manifest of `bytes`; a refusal is `heading` over the reader's message.
Result<ManifestFile> parse_manifest_under(std::string_view bytes, std::string heading) {
  auto file = core::json::from_json_bytes<ManifestFile>(bytes);
  // The reader's own error becomes the cause beneath the heading, so the message keeps both what
  // was being read and why it failed.
  if (!file) return std::unexpected(with_cause(std::move(heading), chain_of(file.error())));
  return std::move(*file);
}

}  // namespace

Result<ManifestFile> parse_manifest(std::string_view bytes) {
  return parse_manifest_under(bytes, "failed to parse HEPData manifest JSON");
}

Result<ManifestFile> read_manifest_file(const fs::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes)
    return std::unexpected(with_cause("failed to read HEPData manifest: " + path_text(path), chain_of(bytes.error())));
  // A manifest read from a file names it, as its read failure does.
  return parse_manifest_under(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                              "failed to parse HEPData manifest JSON " + path_text(path));
}

Result<std::vector<ManifestDataset>> select_datasets(std::span<const ManifestDataset> all,
                                                     std::span<const std::string> requested) {
  // An empty request means no filter, so the whole manifest is copied as it stands, including
  // entries that share an id.
  if (requested.empty()) return std::vector<ManifestDataset>(all.begin(), all.end());
  std::vector<ManifestDataset> selected;
  // The outer loop runs over the manifest, which fixes the result order, and the break stops a
  // repeated request from adding an entry twice. With manifest A, B and request B, A, B the result
  // is A, B.
  for (const auto& d : all) {
    for (const auto& id : requested) {
      if (d.id == id) {
        selected.push_back(d);
        break;
      }
    }
  }
  // A second pass in request order finds the ids that matched nothing. One such id fails the whole
  // call, even if others were selected. An unknown id requested twice is listed twice.
  std::string unknown;
  for (const auto& id : requested) {
    bool known = false;
    for (const auto& d : all) known = known || d.id == id;
    if (known) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += id;
  }
  if (!unknown.empty()) return fail_with("unknown HEPData dataset id(s): " + unknown);
  return selected;
}

std::string manifest_file_text(std::span<const ManifestDataset> datasets) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("datasets").begin_array();
  for (const auto& d : datasets) write_dataset(d, w);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<fs::path> stage_bundle_manifest(const std::optional<fs::path>& manifest, bool direct, const fs::path& dir,
                                       std::span<const ManifestDataset> datasets) {
  // A given manifest wins over direct mode, and its path is returned without writing or checking
  // anything.
  if (manifest) return *manifest;
  if (direct) {
    const fs::path path = dir / kDirectManifestName;
    if (auto ok = write_hepdata_json_text(path, manifest_file_text(datasets)); !ok) return std::unexpected(ok.error());
    return path;
  }
  const fs::path path = dir / kEmbeddedManifestName;
  // The literal is written directly rather than through manifest_file_text, which would write
  // absent members as null and drop the final line end, so the recorded bytes would differ.
  if (auto ok = core::write_file_atomic(path, kCatalog); !ok) return std::unexpected(chain_of(ok.error()));
  return path;
}

Result<fs::path> stage_catalog_in_temp_dir() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail_with(os_error_text(ec.value()));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
  // unsigned number.
  const std::uint64_t stamp = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  const fs::path path =
      temp / ("tarvelin_hepdata_manifest_" + std::to_string(::getpid()) + "_" + std::to_string(stamp) + ".json");
  // The temporary directory is shared: the name must be new, and a link
  // planted under it must not redirect the write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // A taken name ends the call here; no second name is tried.
  if (fd < 0) return fail_with(os_error_text(errno));
  std::string_view rest = kCatalog;
  // A write may accept only part of the data, so the loop goes on with what is left: if 600 of
  // 1000 bytes are taken, the next call offers the last 400.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are offered again.
      if (errno == EINTR) continue;
      // Saved first because close and unlink can overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail_with(os_error_text(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so a failure here also removes the file
  // and fails the call. The descriptor is not closed a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail_with(os_error_text(err));
  }
  // On success the file stays in place, and removing it is left to the caller.
  return path;
}

}  // namespace qx::hepdata
