/*
 * Asks the schema check for the entries of a workspace that pyhf would refuse and logs each as a
 * warning, changing nothing.
 */
#include "cli/support/pyhf_schema_warnings.hpp"

#include "core/log.hpp"
#include "translate/pyhf/schema_conformance.hpp"

namespace qx::cli::support {

void warn_pyhf_schema_refusals(const translate::pyhf::Workspace& workspace, std::string_view target) {
  for (const auto& refusal : translate::pyhf::pyhf_schema_refusals(workspace)) {
    core::log::warn(target, "pyhf's workspace schema refuses " + refusal.text());
  }
}

}  // namespace qx::cli::support
