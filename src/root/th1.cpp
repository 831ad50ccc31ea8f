// Streamed TH1, TAxis, TH1D and TH1F layouts.
#include "root/th1.hpp"

#include "core/try.hpp"

namespace qx::root {

namespace {

// Skips `count` values of 8 bytes; a block too large for the data fails at
// its start with need = count * 8.
RootResult<void> skip_f64_block(RBuffer& b, std::uint64_t count) {
  if (count == 0) return {};
  std::uint64_t need = count * 8;
  // Dividing the remaining bytes keeps the test free of overflow. With 20 bytes left, 20 / 8 = 2,
  // so a count of 2 passes and a count of 3 fails with need = 24.
  if (b.remaining() / 8 < count) return fail(b.underflow(need));
  b.set_pos(b.pos() + need);
  return {};
}

// Moves forward to a remembered end position (clamped); never backwards.
void move_to_end(RBuffer& b, const std::optional<std::uint64_t>& end) {
  // Without a recorded end the position stays where the last read left it.
  if (end && b.pos() < *end) b.seek_clamped(*end);
}

}  // namespace

// Reads fields strictly in stream order up to fXbins, then jumps to the recorded end, which passes
// over the display range, time format and labels.
RootResult<TAxisData> read_taxis(RBuffer& b) {
  QX_TRY_ASSIGN(hdr, b.read_version());
  QX_TRY_ASSIGN(named, b.read_tnamed());
  QX_TRY(b.skip_object());  // TAttAxis
  TAxisData a;
  // Only the title is kept; the axis's own name is dropped.
  a.title = std::move(named.second);
  QX_TRY_ASSIGN(n, b.read_i32());
  a.n_bins = n;
  QX_TRY_ASSIGN(lo, b.read_f64());
  QX_TRY_ASSIGN(hi, b.read_f64());
  a.x_min = lo;
  a.x_max = hi;
  // A count of 0 leaves x_bins empty, which read_th1() takes as the sign of uniform bins.
  QX_TRY_ASSIGN(k, b.read_u32());
  QX_TRY_ASSIGN(bins, b.read_f64_array(k));
  a.x_bins = std::move(bins);
  move_to_end(b, hdr.end);
  return a;
}

// Each read or skip starts where the previous one stopped, so the order and the version tests must
// follow the streamed layout. On return the buffer should stand at the cell array, which
// decode_th1_payload() reads next.
RootResult<TH1Base> read_th1_base(RBuffer& b) {
  QX_TRY_ASSIGN(hdr, b.read_version());
  const unsigned v = hdr.version;
  TH1Base h;
  QX_TRY_ASSIGN(named, b.read_tnamed());
  h.name = std::move(named.first);
  h.title = std::move(named.second);
  for (int i = 0; i < 3; ++i) QX_TRY(b.skip_object());  // TAttLine, TAttFill, TAttMarker
  QX_TRY_ASSIGN(n_cells, b.read_i32());
  h.n_cells = n_cells;
  QX_TRY_ASSIGN(axis, read_taxis(b));
  h.x_axis = std::move(axis);
  QX_TRY(b.skip_object());         // fYaxis
  QX_TRY(b.skip_object());         // fZaxis
  QX_TRY(b.skip(4));               // fBarOffset, fBarWidth
  QX_TRY(b.skip(40));              // fEntries, fTsumw, fTsumw2, fTsumwx, fTsumwx2
  if (v >= 2) QX_TRY(b.skip(16));  // fMaximum, fMinimum
  if (v >= 3) QX_TRY(b.skip(8));   // fNormFactor
  QX_TRY_ASSIGN(n_contour, b.read_u32());
  QX_TRY(skip_f64_block(b, n_contour));
  QX_TRY_ASSIGN(n_sumw2, b.read_u32());
  QX_TRY_ASSIGN(sumw2, b.read_f64_array(n_sumw2));
  h.sumw2 = std::move(sumw2);
  QX_TRY(b.read_tstring());  // fOption
  QX_TRY(b.skip_object());   // fFunctions
  if (v >= 4) {
    QX_TRY_ASSIGN(buffer_size, b.read_i32());
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // count. A size of 10 skips 80 bytes.
    if (buffer_size > 0) QX_TRY(skip_f64_block(b, static_cast<std::uint64_t>(buffer_size)));
  }
  if (v >= 7) QX_TRY(b.skip(4));  // fBinStatErrOpt
  if (v >= 8) QX_TRY(b.skip(4));  // fStatOverflows
  move_to_end(b, hdr.end);
  return h;
}

RootResult<RootHistogram> read_th1(TH1Base base, std::vector<double> cells) {
  // Widened to 64 bits so that n + 2 cannot overflow for the largest fNbins.
  const std::int64_t n = base.x_axis.n_bins;
  if (static_cast<std::int64_t>(base.n_cells) != n + 2) {
    return fail(RootError::deserialization("unexpected fNcells for TH1: n_cells=" + std::to_string(base.n_cells) +
                                           " n_bins=" + std::to_string(n) + " (expected n_bins+2)"));
  }
  // A negative fNbins with fNcells = fNbins + 2 leaves fewer than two cells:
  // no bin can be described.
  if (n < 0) {
    return fail(RootError::deserialization("negative fNbins for TH1: n_bins=" + std::to_string(n)));
  }
  const std::size_t nb = static_cast<std::size_t>(n);
  // Guarantees at least two cells, which the indexing of cells[0] and cells[nb + 1] below depends
  // on.
  if (cells.size() != nb + 2) {
    return fail(RootError::deserialization("TH1 cell count " + std::to_string(cells.size()) + " != fNcells " +
                                           std::to_string(base.n_cells)));
  }
  RootHistogram h;
  h.name = std::move(base.name);
  h.title = std::move(base.title);
  h.x_title = base.x_axis.title;
  h.n_bins = nb;
  h.x_min = base.x_axis.x_min;
  h.x_max = base.x_axis.x_max;
  // Cell 0 is the underflow and cell nb + 1 the overflow. With 3 bins, cells 1 to 3 are the
  // contents and cell 4 the overflow.
  h.underflow = cells[0];
  h.overflow = cells[nb + 1];
  h.bin_contents.assign(cells.begin() + 1, cells.begin() + 1 + nb);
  if (!base.x_axis.x_bins.empty()) {
    h.bin_edges = std::move(base.x_axis.x_bins);
  } else if (nb == 0) {
    h.bin_edges = {h.x_min};  // no bin width to take
  } else {
    h.bin_edges.resize(nb + 1);
    const double width = (h.x_max - h.x_min) / static_cast<double>(n);
    // Computing each edge from its index avoids accumulating rounding errors. Four bins from 0 to
    // 2 have width 0.5 and edges 0, 0.5, 1, 1.5, 2.
    for (std::size_t i = 0; i <= nb; ++i) h.bin_edges[i] = static_cast<double>(i) * width + h.x_min;
  }
  if (!base.sumw2.empty()) {
    // Equal sizes mean the same layout as the cells, so the flow entries are split off in the same
    // way.
    if (base.sumw2.size() == cells.size()) {
      h.sumw2_underflow = base.sumw2[0];
      h.sumw2_overflow = base.sumw2[nb + 1];
      h.sumw2 = std::vector<double>(base.sumw2.begin() + 1, base.sumw2.begin() + 1 + nb);
    } else {
      h.sumw2 = std::move(base.sumw2);
    }
  }
  // Negative zero is the exact neutral element of addition: a sum of only -0.0 values keeps its
  // sign, which a start of +0.0 would lose.
  double sum = -0.0;
  for (double c : h.bin_contents) sum += c;
  h.sum_of_contents = sum;
  return h;
}

RootResult<RootHistogram> decode_th1_payload(std::span<const std::uint8_t> data, std::string_view class_name) {
  const bool is_d = class_name == "TH1D";
  if (!is_d && class_name != "TH1F") return fail(RootError::unsupported_class(std::string(class_name)));
  const std::string cls(class_name);
  RBuffer b(data);
  QX_TRY_ASSIGN(hdr, b.read_version());
  if (hdr.version == 0) return fail(RootError::deserialization("unsupported " + cls + " version: 0"));
  QX_TRY_ASSIGN(base, read_th1_base(b));
  QX_TRY_ASSIGN(n, b.read_u32());
  // Both sides are widened to signed 64 bits, so an fNcells of -1 does not match an array size of
  // 4294967295. The test comes before the array is read.
  if (static_cast<std::int64_t>(n) != static_cast<std::int64_t>(base.n_cells)) {
    return fail(RootError::deserialization(cls + " array size " + std::to_string(n) + " != fNcells " +
                                           std::to_string(base.n_cells)));
  }
  std::vector<double> cells;
  if (is_d) {
    QX_TRY_ASSIGN(values, b.read_f64_array(n));
    cells = std::move(values);
  } else {
    // TH1F stores its cells as floats; each converts to double without loss.
    QX_TRY_ASSIGN(values, b.read_f32_array(n));
    cells.assign(values.begin(), values.end());
  }
  return read_th1(std::move(base), std::move(cells));
}

}  // namespace qx::root
