// The streamer-information record of the TH1D writer. The class table holds
// what ROOT 6 writes for these classes (versions, checksums, element kinds,
// types, sizes and comments); the record is the TList of their
// TStreamerInfo objects, each with its elements in a TObjArray.
#include "root/streamer_info_writer.hpp"

#include <string_view>

#include "root/wbuffer.hpp"

namespace qx::root {

namespace {

// One member or base class of a streamed class.
struct Element {
  // The kind selects the streamer class name written as the tag, and also which extra fields
  // write_element() adds after the common part: a version for Base, a version and two names for
  // BasicPointer, nothing for the rest.
  enum class Kind { Base, Basic, Object, Any, String, Pointer, BasicPointer };
  Kind kind;
  std::string_view name;
  std::string_view title;
  std::int32_t type;  // ROOT's element type code
  // Size in bytes, such as 8 for a double or a pointer; the table gives 0 for every base class.
  std::int32_t size;
  std::string_view type_name;
  std::int32_t version = 0;    // a base's class version, a counter's class version
  // Where the base has its own entry in the table, this and the version must equal that entry's
  // values. TH1D, for example, names TH1 with version 8 and checksum 473383108, the same pair as
  // the TH1 entry. Change both places together.
  std::uint32_t checksum = 0;  // a base's checksum
  // The member that holds the array length and the class that declares it, written only for
  // BasicPointer. For fBuffer they are fBufferSize and TH1, and the version field beside them is
  // TH1's 8.
  std::string_view count_name = {};
  std::string_view count_class = {};

  // The result becomes the class tag in front of the element, so the spelling must match ROOT's
  // class names exactly.
  std::string_view class_name() const {
    switch (kind) {
      case Kind::Base: return "TStreamerBase";
      case Kind::Basic: return "TStreamerBasicType";
      case Kind::Object: return "TStreamerObject";
      case Kind::Any: return "TStreamerObjectAny";
      case Kind::String: return "TStreamerString";
      case Kind::Pointer: return "TStreamerObjectPointer";
      case Kind::BasicPointer: return "TStreamerBasicPointer";
    }
    // Reached only for a value outside the enumeration.
    return "";
  }
};

// One entry becomes one TStreamerInfo. The elements stand in the order in which the class streams
// them, bases before members, and a reader relies on that order to decode the data.
struct ClassInfo {
  std::string_view name;
  std::int32_t version;
  std::uint32_t checksum;
  std::vector<Element> elements;
};

using E = Element::Kind;

// The table is built on the first call and shared afterwards. Its string views point at string
// literals, so they stay valid for the whole run.
const std::vector<ClassInfo>& classes() {
  static const std::vector<ClassInfo> table = {
    {"TNamed", 1, 3753331260u, {
         {E::Base, "TObject", "Basic ROOT object", 66, 0, "BASE", 1, 2417737773u},
         {E::String, "fName", "object identifier", 65, 24, "TString"},
         {E::String, "fTitle", "object title", 65, 24, "TString"},
     }},
    {"TObject", 1, 2417737773u, {
         {E::Basic, "fUniqueID", "object unique identifier", 13, 4, "unsigned int"},
         {E::Basic, "fBits", "bit field status word", 15, 4, "unsigned int"},
     }},
    {"THashList", 0, 3430828481u, {
         {E::Base, "TList", "Doubly linked list", 0, 0, "BASE", 5, 1774568379u},
     }},
    {"TList", 5, 1774568379u, {
         {E::Base, "TSeqCollection", "Sequenceable collection ABC", 0, 0, "BASE", 0, 4234951622u},
     }},
    {"TSeqCollection", 0, 4234951622u, {
         {E::Base, "TCollection", "Collection abstract base class", 0, 0, "BASE", 3, 1474546588u},
     }},
    {"TCollection", 3, 1474546588u, {
         {E::Base, "TObject", "Basic ROOT object", 66, 0, "BASE", 1, 2417737773u},
         {E::String, "fName", "name of the collection", 65, 24, "TString"},
         {E::Basic, "fSize", "number of elements in collection", 3, 4, "int"},
     }},
    {"TString", 2, 95257u, {
     }},
    {"TAttLine", 2, 2483504457u, {
         {E::Basic, "fLineColor", "Line color", 2, 2, "short"},
         {E::Basic, "fLineStyle", "Line style", 2, 2, "short"},
         {E::Basic, "fLineWidth", "Line width", 2, 2, "short"},
     }},
    {"TAttFill", 2, 4292422290u, {
         {E::Basic, "fFillColor", "Fill area color", 2, 2, "short"},
         {E::Basic, "fFillStyle", "Fill area style", 2, 2, "short"},
     }},
    {"TAttMarker", 2, 689802220u, {
         {E::Basic, "fMarkerColor", "Marker color index", 2, 2, "short"},
         {E::Basic, "fMarkerStyle", "Marker style", 2, 2, "short"},
         {E::Basic, "fMarkerSize", "Marker size", 5, 4, "float"},
     }},
    {"TH1", 8, 473383108u, {
         {E::Base, "TNamed", "The basis for a named object (name, title)", 67, 0, "BASE", 1, 3753331260u},
         {E::Base, "TAttLine", "Line attributes", 0, 0, "BASE", 2, 2483504457u},
         {E::Base, "TAttFill", "Fill area attributes", 0, 0, "BASE", 2, 4292422290u},
         {E::Base, "TAttMarker", "Marker attributes", 0, 0, "BASE", 2, 689802220u},
         {E::Basic, "fNcells", "number of bins(1D), cells (2D) +U/Overflows", 3, 4, "int"},
         {E::Object, "fXaxis", "X axis descriptor", 61, 216, "TAxis"},
         {E::Object, "fYaxis", "Y axis descriptor", 61, 216, "TAxis"},
         {E::Object, "fZaxis", "Z axis descriptor", 61, 216, "TAxis"},
         {E::Basic, "fBarOffset", "(1000*offset) for bar charts or legos", 2, 2, "short"},
         {E::Basic, "fBarWidth", "(1000*width) for bar charts or legos", 2, 2, "short"},
         {E::Basic, "fEntries", "Number of entries", 8, 8, "double"},
         {E::Basic, "fTsumw", "Total Sum of weights", 8, 8, "double"},
         {E::Basic, "fTsumw2", "Total Sum of squares of weights", 8, 8, "double"},
         {E::Basic, "fTsumwx", "Total Sum of weight*X", 8, 8, "double"},
         {E::Basic, "fTsumwx2", "Total Sum of weight*X*X", 8, 8, "double"},
         {E::Basic, "fMaximum", "Maximum value for plotting", 8, 8, "double"},
         {E::Basic, "fMinimum", "Minimum value for plotting", 8, 8, "double"},
         {E::Basic, "fNormFactor", "Normalization factor", 8, 8, "double"},
         {E::Any, "fContour", "Array to display contour levels", 62, 24, "TArrayD"},
         {E::Any, "fSumw2", "Array of sum of squares of weights", 62, 24, "TArrayD"},
         {E::String, "fOption", "histogram options", 65, 24, "TString"},
         {E::Pointer, "fFunctions", "->Pointer to list of functions (fits and user)", 63, 8, "TList*"},
         {E::Basic, "fBufferSize", "fBuffer size", 6, 4, "int"},
         {E::BasicPointer, "fBuffer", "[fBufferSize] entry buffer", 48, 8, "double*", 8, 0u, "fBufferSize", "TH1"},
         {E::Basic, "fBinStatErrOpt", "option for bin statistical errors", 3, 4, "TH1::EBinErrorOpt"},
         {E::Basic, "fStatOverflows", "per object flag to use under/overflows in statistics", 3, 4, "TH1::EStatOverflows"},
     }},
    {"TAxis", 10, 1514761840u, {
         {E::Base, "TNamed", "The basis for a named object (name, title)", 67, 0, "BASE", 1, 3753331260u},
         {E::Base, "TAttAxis", "Axis attributes", 0, 0, "BASE", 4, 1550843710u},
         {E::Basic, "fNbins", "Number of bins", 3, 4, "int"},
         {E::Basic, "fXmin", "low edge of first bin", 8, 8, "double"},
         {E::Basic, "fXmax", "upper edge of last bin", 8, 8, "double"},
         {E::Any, "fXbins", "Bin edges array in X", 62, 24, "TArrayD"},
         {E::Basic, "fFirst", "first bin to display", 3, 4, "int"},
         {E::Basic, "fLast", "last bin to display", 3, 4, "int"},
         {E::Basic, "fBits2", "second bit status word", 12, 2, "unsigned short"},
         {E::Basic, "fTimeDisplay", "on/off displaying time values instead of numerics", 18, 1, "bool"},
         {E::String, "fTimeFormat", "Date&time format, ex: 09/12/99 12:34:00", 65, 24, "TString"},
         {E::Pointer, "fLabels", "List of labels", 64, 8, "THashList*"},
         {E::Pointer, "fModLabs", "List of modified labels", 64, 8, "TList*"},
     }},
    {"TAttAxis", 4, 1550843710u, {
         {E::Basic, "fNdivisions", "Number of divisions(10000*n3 + 100*n2 + n1)", 3, 4, "int"},
         {E::Basic, "fAxisColor", "Color of the line axis", 2, 2, "short"},
         {E::Basic, "fLabelColor", "Color of labels", 2, 2, "short"},
         {E::Basic, "fLabelFont", "Font for labels", 2, 2, "short"},
         {E::Basic, "fLabelOffset", "Offset of labels", 5, 4, "float"},
         {E::Basic, "fLabelSize", "Size of labels", 5, 4, "float"},
         {E::Basic, "fTickLength", "Length of tick marks", 5, 4, "float"},
         {E::Basic, "fTitleOffset", "Offset of axis title", 5, 4, "float"},
         {E::Basic, "fTitleSize", "Size of axis title", 5, 4, "float"},
         {E::Basic, "fTitleColor", "Color of axis title", 2, 2, "short"},
         {E::Basic, "fTitleFont", "Font for axis title", 2, 2, "short"},
     }},
    {"TH1D", 3, 4189148831u, {
         {E::Base, "TH1", "1-Dim histogram base class", 0, 0, "BASE", 8, 473383108u},
         {E::Base, "TArrayD", "Array of doubles", 0, 0, "BASE", 1, 1899622196u},
     }},
  };
  return table;
}

// TObject bits as ROOT writes them for these records.
constexpr std::uint32_t kInfoBits = 0x03010000u;
// The value of kInfoBits without 0x00010000.
constexpr std::uint32_t kElementBits = 0x03000000u;
// Shared by the outer list and by the element array inside each TStreamerInfo.
constexpr std::uint32_t kCollectionBits = 0x02000000u;

// Writes three nested blocks: the class tag, the concrete streamer class, and the TStreamerElement
// part common to all kinds. Each open returns a value that its matching close must get back, and
// the blocks close from the inside out.
void write_element(WBuffer& b, const Element& e) {
  const std::size_t tagged = b.open_tagged(std::string(e.class_name()));
  // The argument is the class version: TStreamerBase is streamed at version 3, the other element
  // classes used here at 2.
  const std::size_t outer = b.open(e.kind == E::Base ? 3 : 2);
  // TStreamerElement's own version, the same for every kind.
  const std::size_t element = b.open(4);
  b.tnamed(e.name, e.title, kElementBits);
  b.i32(e.type);
  b.i32(e.size);
  // No member in the table is a fixed-size array, so the length, the dimension count and the index
  // slots stay 0, apart from the slot that carries a base's checksum.
  b.i32(0);  // fArrayLength
  b.i32(0);  // fArrayDim
  // fMaxIndex[5]; a base class keeps its checksum in the second slot.
  for (int i = 0; i < 5; ++i) b.u32(e.kind == E::Base && i == 1 ? e.checksum : 0);
  b.tstring(e.type_name);
  // The common part has to end here. The fields below belong to the derived streamer class and
  // must lie outside this block but inside the outer one.
  b.close(element);
  // The version of the base class being described, for example 5 where THashList names TList; it
  // is unrelated to the 3 passed to open above.
  if (e.kind == E::Base) b.i32(e.version);
  // Tells a reader where to find the number of values behind the pointer. For fBuffer this writes
  // 8, "fBufferSize" and "TH1".
  if (e.kind == E::BasicPointer) {
    b.i32(e.version);
    b.tstring(e.count_name);
    b.tstring(e.count_class);
  }
  b.close(outer);
  b.close(tagged);
}

// Writes one class description: its name, checksum and version, then the array of its elements.
// The nesting is tag, TStreamerInfo, array tag, TObjArray, and the four closes run in the reverse
// order.
void write_info(WBuffer& b, const ClassInfo& c) {
  const std::size_t tagged = b.open_tagged("TStreamerInfo");
  // 9 is the version of TStreamerInfo itself; the version of the class being described follows
  // further down.
  const std::size_t info = b.open(9);
  b.tnamed(c.name, "", kInfoBits);
  // The checksum goes out before the version, the opposite of the field order in ClassInfo. Both
  // take four bytes, so a swap would keep the layout intact and yield wrong values.
  b.u32(c.checksum);
  b.i32(c.version);
  // The array is an object of its own within the TStreamerInfo, so it needs a class tag as well as
  // a version block.
  const std::size_t array_tag = b.open_tagged("TObjArray");
  const std::size_t array = b.open(3);
  b.tobject(kCollectionBits);
  // The collection's name, left empty; the string must still be written because the count follows
  // it.
  b.tstring("");
  // Taken from the same vector as the loop below, so count and content agree. TString has no
  // elements and yields a count of 0 followed by nothing.
  b.i32(static_cast<std::int32_t>(c.elements.size()));
  b.i32(0);  // fLowerBound
  for (const Element& e : c.elements) write_element(b, e);
  b.close(array);
  b.close(array_tag);
  b.close(info);
  b.close(tagged);
}

}  // namespace

// Builds the list in a single pass: header, entry count, then each class description with its
// option string. The key length must be known beforehand, since it sets the origin for the class
// references.
std::vector<std::uint8_t> th1d_streamer_info_record(std::uint32_t key_len) {
  WBuffer b(key_len);
  // The outermost list gets a version block but no class tag, because a ROOT key names the class
  // of its object in the key header.
  const std::size_t list = b.open(5);
  b.tobject(kCollectionBits);
  b.tstring("");
  // The count comes from the table, 14 at present, so adding a class there needs no change here.
  b.i32(static_cast<std::int32_t>(classes().size()));
  for (const ClassInfo& c : classes()) {
    write_info(b, c);
    // Every entry is followed by this string, the last one included. Without it a reader would
    // take the start of the next object for the option.
    b.tstring("");  // the link's option
  }
  // The list block has to be closed before the bytes are taken out of the buffer.
  b.close(list);
  return b.take();
}

}  // namespace qx::root
