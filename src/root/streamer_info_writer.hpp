// The streamer-information record a written ROOT file carries so that other
// readers can decode its TH1D objects: the TList named "StreamerInfo" with
// one TStreamerInfo per class a TH1D streams (TH1D, TH1, TNamed, TObject,
// the attribute classes, TAxis, TAttAxis, TString and the collection classes
// behind fFunctions and the axis labels), each with its version, checksum
// and element list as ROOT 6 writes them.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::root {

// The object data of the "StreamerInfo" key whose header is `key_len` bytes
// long (class references inside the record count from the key's start).
std::vector<std::uint8_t> th1d_streamer_info_record(std::uint32_t key_len);

}  // namespace qx::root
