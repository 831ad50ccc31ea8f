// The digest of a model's inputs; see inputs_digest.hpp.
#include "unbinned/spec/inputs_digest.hpp"

#include <vector>

#include "core/sha256.hpp"

namespace qx::unbinned::spec {

namespace {

// The files a density names, its components' included.
void add_pdf_files(const PdfSpec& pdf, std::vector<std::string>& files) {
  // Empty names are skipped, since a density that uses neither field leaves both empty. A
  // density's own files come before those of its components, depth first, and the digest depends
  // on this order.
  if (!pdf.source.file.empty()) files.push_back(pdf.source.file);
  if (!pdf.manifest.empty()) files.push_back(pdf.manifest);
  for (const PdfSpec& c : pdf.components) add_pdf_files(c, files);
}

}  // namespace

CompileResult<std::string> spec_inputs_sha256(std::string_view spec_text, const UnbinnedSpecV0& spec,
                                              const std::filesystem::path& spec_path) {
  std::vector<std::string> files;
  for (const ChannelSpec& ch : spec.channels) {
    files.push_back(ch.data.file);
    for (const ProcessSpec& p : ch.processes) add_pdf_files(p.pdf, files);
  }
  // The specification's line comes first, so a changed text changes the result even when the data
  // files are the same.
  std::string text = "spec " + core::sha256_hex(spec_text) + "\n";
  const std::filesystem::path base = base_directory(spec_path);
  for (const std::string& file : files) {
    const std::filesystem::path path = resolve_data_path(base, file);
    auto digest = core::sha256_file_hex(path);
    if (!digest) return compile_fail("failed to read " + path.string(), core::ErrorChain(digest.error().payload_text()));
    // Each mention adds a line, so a file named by two densities is read and counted twice. The
    // name itself stays out of the text.
    text += "data " + *digest + "\n";
  }
  return core::sha256_hex(text);
}

}  // namespace qx::unbinned::spec
