// What pyhf's workspace schema (version 1.0.0) would refuse in a workspace
// as the workspace writer writes it. The program keeps such entries where
// they carry meaning its own model uses (a "constraint" on a parameter
// setting, a kind pyhf does not know) or where they came from the input as
// they are; a command that writes a workspace names each of them on
// standard error, so that a user who takes the file on to pyhf knows what
// pyhf will refuse and why it is there.
#pragma once

#include <string>
#include <vector>

#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// One refused entry: where it is and why pyhf refuses it, then why the
// program kept it.
struct SchemaRefusal {
  std::string entry;   // "measurement 'm' parameter 'x'", "channel 'SR' sample 'sig' modifier 'lumi2' (lumi)"
  std::string reason;  // what pyhf's schema asks for
  std::string kept;    // why the program wrote it anyway

  std::string text() const { return entry + ": " + reason + "; kept: " + kept; }
};

// Every entry of the written document that pyhf's schema, or pyhf's check
// that each sample has its channel's bin count, refuses, in document order.
// Parameter settings that carry a constraint of the same type in one
// measurement are one refusal naming them all. Empty when pyhf reads the
// document as written.
std::vector<SchemaRefusal> pyhf_schema_refusals(const Workspace& workspace);

}  // namespace qx::translate::pyhf
