// The covariance of a fit as rows of number texts.
#include "cli/documents/covariance_rows.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/json/writer.hpp"
#include "core/number_text.hpp"
#include "core/parallel.hpp"

namespace qx::cli::documents {

namespace {

// From this many rows on, the covariance's numbers are formatted on the pool
// when it has more than one worker: below it, starting the pool costs about
// what the formatting takes.
constexpr std::size_t kParallelRowsFrom = 512;

// The covariance (kept column by column) equals its transpose to the bit, as
// the fit's inverse of the Hessian makes it: its row i is then its column i,
// side by side in memory. Compared in squares of kSide x kSide entries and
// their mirrors, so that both stay in the cache; the columns of squares side
// by side on the pool from core::kMatrixPassOnPoolFrom rows on.
bool bit_symmetric(const std::vector<double>& cov, std::size_t n) {
  constexpr std::size_t kSide = 32;
  const std::size_t blocks = (n + kSide - 1) / kSide;
  std::vector<char> symmetric(blocks, 1);
  auto check = [&](std::size_t block) {
    const std::size_t c0 = block * kSide;
    const std::size_t c1 = std::min(n, c0 + kSide);
    for (std::size_t r0 = c0; r0 < n; r0 += kSide) {
      const std::size_t r1 = std::min(n, r0 + kSide);
      bool all = true;
      for (std::size_t c = c0; c < c1; ++c) {
        for (std::size_t r = std::max(r0, c + 1); r < r1; ++r) {
          all &= std::bit_cast<std::uint64_t>(cov[c * n + r]) == std::bit_cast<std::uint64_t>(cov[r * n + c]);
        }
      }
      if (!all) {
        symmetric[block] = 0;
        return;
      }
    }
  };
  if (core::in_pool_worker() || n < core::kMatrixPassOnPoolFrom) {
    for (std::size_t b = 0; b < blocks; ++b) check(b);
  } else {
    core::parallel_for(blocks, check);
  }
  return std::all_of(symmetric.begin(), symmetric.end(), [](char c) { return c != 0; });
}

// The rows of a covariance that is not symmetric to the bit, a block of
// kRows at a time, gathered from each column's run of the block's rows:
// reading a row straight from the columns would take one entry from each of
// n columns, each a cache and a page miss of its own.
class RowBlock {
 public:
  static constexpr std::size_t kRows = 64;
  explicit RowBlock(std::size_t n) : n_(n), rows_(std::min(kRows, n) * n) {}

  // Row i, for rows asked in ascending order.
  const double* row(const std::vector<double>& cov, std::size_t i) {
    const std::size_t first = i - i % kRows;
    if (!filled_ || first != first_) {
      // In squares of kRows columns, so that reads and writes both stay
      // within a few pages at a time.
      const std::size_t count = std::min(kRows, n_ - first);
      for (std::size_t j0 = 0; j0 < n_; j0 += kRows) {
        const std::size_t j1 = std::min(n_, j0 + kRows);
        for (std::size_t j = j0; j < j1; ++j) {
          const double* column = cov.data() + j * n_ + first;
          for (std::size_t q = 0; q < count; ++q) rows_[q * n_ + j] = column[q];
        }
      }
      first_ = first;
      filled_ = true;
    }
    return rows_.data() + (i - first_) * n_;
  }

 private:
  std::size_t n_;
  std::vector<double> rows_;
  std::size_t first_ = 0;
  bool filled_ = false;
};

// The covariance's rows: row i of a symmetric one is its column i, another's
// is gathered in blocks.
class Rows {
 public:
  Rows(const std::vector<double>& cov, std::size_t n, bool symmetric)
      : cov_(cov), n_(n), block_(symmetric ? std::nullopt : std::optional<RowBlock>(std::in_place, n)) {}
  const double* row(std::size_t i) { return block_ ? block_->row(cov_, i) : cov_.data() + i * n_; }

 private:
  const std::vector<double>& cov_;
  std::size_t n_;
  std::optional<RowBlock> block_;
};

// The covariance rows (opened array, numbers, closed array) with the texts of
// a block of rows formatted side by side on the pool and then written in
// order: the same bytes as one thread writes.
bool write_covariance_rows_on_pool(const std::vector<double>& cov, std::size_t n, bool symmetric,
                                   core::json::PrettyWriter& w, const std::function<bool()>& after_row) {
  constexpr std::size_t kBlockRows = RowBlock::kRows;
  constexpr std::size_t kWidth = core::kJsonF64MaxChars;
  std::vector<char> texts(kBlockRows * n * kWidth);
  std::vector<std::uint8_t> lengths(kBlockRows * n);
  Rows rows_of(cov, n, symmetric);
  w.begin_array();
  for (std::size_t i0 = 0; i0 < n; i0 += kBlockRows) {
    const std::size_t rows = std::min(kBlockRows, n - i0);
    rows_of.row(i0);  // a gathered block is filled before the workers read it
    core::parallel_for(rows, [&](std::size_t q) {
      const double* row = rows_of.row(i0 + q);
      char* at = texts.data() + q * n * kWidth;
      for (std::size_t j = 0; j < n; ++j) {
        lengths[q * n + j] = static_cast<std::uint8_t>(core::format_json_f64_into(at + j * kWidth, row[j]));
      }
    });
    for (std::size_t q = 0; q < rows; ++q) {
      const char* row = texts.data() + q * n * kWidth;
      const std::uint8_t* row_lengths = lengths.data() + q * n;
      w.value_number_texts(n, kWidth, [&](std::size_t j, char* at) -> std::size_t {
        std::memcpy(at, row + j * kWidth, kWidth);
        return row_lengths[j];
      });
      if (!after_row()) return false;
    }
  }
  w.end_array();
  return true;
}

// The texts of the covariance's entries right of the diagonal, kept for
// their mirrors below it, in slots of kSlot characters with the text's
// length in the slot's last byte. They lie in tiles of kRows rows by kCols
// columns, each tile column by column. A row writes its texts across the
// tiles of its block of rows, a few slots apart in each: those tiles, few
// rows high, stay in the cache while the block's rows fill them. A row
// reads the texts of its mirrors from one column of each tile of its block
// of columns, kRows side by side in each, the tiles of a block of columns
// listed side by side. A tile is reused once its last reader is done, so at
// most about half of the texts are kept at once.
class MirrorTexts {
 public:
  static constexpr std::size_t kSlot = core::kJsonF64MaxChars;
  // A tile's rows and columns: a row reads kRows texts side by side.
  static constexpr std::size_t kRows = 8;
  static constexpr std::size_t kCols = 64;
  static_assert(kSlot > 24, "the longest text and its length share a slot");

  explicit MirrorTexts(std::size_t n)
      : n_(n), row_blocks_((n + kRows - 1) / kRows), tiles_(row_blocks_ * ((n + kCols - 1) / kCols), nullptr) {}
  MirrorTexts(const MirrorTexts&) = delete;
  MirrorTexts& operator=(const MirrorTexts&) = delete;

  // Keeps the text of entry (row, col), row < col: its first `len` of the
  // kSlot characters at `text` (all of which must be readable).
  void keep(std::size_t row, std::size_t col, const char* text, std::size_t len) {
    char* slot = tile(row / kRows, col / kCols) + ((col % kCols) * kRows + row % kRows) * kSlot;
    // A whole slot, a copy of fixed size, where one of the text's own length
    // (a call and a string move per number) costs more than the number's
    // formatting.
    std::memcpy(slot, text, kSlot);
    slot[kSlot - 1] = static_cast<char>(len);
  }
  // Writes the kept text of entry (col, row), col < row, at `at` (room for
  // kSlot characters, of which those after the text are left undefined);
  // its length.
  std::size_t copy_mirror(std::size_t row, std::size_t col, char* at) const {
    const char* slot =
        tiles_[(row / kCols) * row_blocks_ + col / kRows] + ((row % kCols) * kRows + col % kRows) * kSlot;
    std::memcpy(at, slot, kSlot);
    return static_cast<unsigned char>(slot[kSlot - 1]);
  }
  // Asks the cache for the kept texts of entries (col..col + kRows, row),
  // col a multiple of kRows below row: the run of one tile that the row
  // reads a few runs later. The runs lie a tile apart, too far for the
  // processor's own look-ahead to find them in time.
  void prefetch_mirrors(std::size_t row, std::size_t col) const {
    const char* run = tiles_[(row / kCols) * row_blocks_ + col / kRows] + (row % kCols) * kRows * kSlot;
    for (std::size_t b = 0; b < kRows * kSlot; b += 64) __builtin_prefetch(run + b, 0, 0);
  }
  // After the last row of a block of columns, the tiles of those columns
  // have been read out: they are kept for reuse (a fresh tile each time
  // would be a fresh mapping of its pages).
  void row_done(std::size_t row) {
    if ((row + 1) % kCols != 0 && row + 1 != n_) return;
    const std::size_t b = row / kCols;
    for (std::size_t a = 0; a < row_blocks_; ++a) {
      char*& t = tiles_[b * row_blocks_ + a];
      if (t != nullptr) spare_.push_back(t);
      t = nullptr;
    }
  }

 private:
  static constexpr std::size_t kTileBytes = kRows * kCols * kSlot;

  // The tile of block of rows a, block of columns b; its slots are written
  // before they are read, and left uninitialised until then.
  char* tile(std::size_t a, std::size_t b) {
    char*& t = tiles_[b * row_blocks_ + a];
    if (t == nullptr) {
      if (!spare_.empty()) {
        t = spare_.back();
        spare_.pop_back();
      } else {
        t = fresh_tile();
      }
    }
    return t;
  }

  // Tiles are carved from chunks of kChunkBytes, each asked of the system
  // in huge pages where it grants them: a row reads from hundreds of tiles,
  // and in small pages each would take an address translation of its own.
  static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
  static_assert(kChunkBytes % kTileBytes == 0);
  char* fresh_tile() {
    if (chunks_.empty() || chunk_used_ == kChunkBytes) {
      void* chunk = std::aligned_alloc(kChunkBytes, kChunkBytes);
      if (chunk == nullptr) throw std::bad_alloc();
      ::madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
      chunks_.emplace_back(static_cast<char*>(chunk));
      chunk_used_ = 0;
    }
    char* t = chunks_.back().get() + chunk_used_;
    chunk_used_ += kTileBytes;
    return t;
  }
  struct FreeChunk {
    void operator()(char* p) const { std::free(p); }
  };

  std::size_t n_;
  std::size_t row_blocks_;
  std::vector<char*> tiles_;  // block of columns by block of rows; null until kept
  std::vector<char*> spare_;
  std::vector<std::unique_ptr<char, FreeChunk>> chunks_;
  std::size_t chunk_used_ = 0;
};

// Texts just formatted into the output, kept for their mirrors kLag entries
// later: read back at once, they would still be on their way to the cache
// and the copy would wait for them.
class PendingKeeps {
 public:
  static constexpr std::size_t kLag = 16;
  void add(MirrorTexts& m, std::size_t row, std::size_t col, const char* at, std::size_t len) {
    Entry& e = ring_[count_ % kLag];
    if (count_ >= kLag) m.keep(row, e.col, e.at, e.len);
    e = Entry{at, col, len};
    ++count_;
  }
  // Keeps the rest of the row's texts; call before the output moves.
  void flush(MirrorTexts& m, std::size_t row) {
    for (std::size_t k = count_ > kLag ? count_ - kLag : 0; k < count_; ++k) {
      const Entry& e = ring_[k % kLag];
      m.keep(row, e.col, e.at, e.len);
    }
    count_ = 0;
  }

 private:
  struct Entry {
    const char* at;
    std::size_t col;
    std::size_t len;
  };
  Entry ring_[kLag] = {};
  std::size_t count_ = 0;
};

}  // namespace

// How many entries ahead of the one it copies a row asks for its kept texts.
constexpr std::size_t kPrefetchAhead = 4 * MirrorTexts::kRows;

bool write_fit_covariance(const inference::FitResult& fit, core::json::PrettyWriter& w,
                          const std::function<bool()>& after_row) {
  const std::size_t n = fit.parameters.size();
  w.key("covariance");
  if (!fit.covariance || fit.covariance->size() != n * n) {
    w.value_null();
    return true;
  }
  const std::vector<double>& cov = *fit.covariance;
  const bool symmetric = bit_symmetric(cov, n);
  if (n >= kParallelRowsFrom && core::pool_size() > 1 && !core::in_pool_worker()) {
    return write_covariance_rows_on_pool(cov, n, symmetric, w, after_row);
  }
  // An entry below the diagonal that equals its mirror above it to the bit
  // (every one of a symmetric covariance) takes the text formatted for the
  // mirror; any other is formatted anew.
  MirrorTexts mirrors(n);
  PendingKeeps pending;
  Rows rows(cov, n, symmetric);
  w.begin_array();
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = rows.row(i);
    // Column i, the mirrors of the row's entries, lies side by side.
    const double* mirror = cov.data() + i * n;
    w.value_number_texts(n, core::kJsonF64MaxChars, [&](std::size_t j, char* at) -> std::size_t {
      std::size_t len;
      if (j < i && (symmetric || std::bit_cast<std::uint64_t>(row[j]) == std::bit_cast<std::uint64_t>(mirror[j]))) {
        if (j % MirrorTexts::kRows == 0 && j + kPrefetchAhead < i) mirrors.prefetch_mirrors(i, j + kPrefetchAhead);
        len = mirrors.copy_mirror(i, j, at);
      } else {
        len = core::format_json_f64_into(at, row[j]);
        if (j > i) pending.add(mirrors, i, j, at, len);
      }
      if (j + 1 == n) pending.flush(mirrors, i);
      return len;
    });
    mirrors.row_done(i);
    if (!after_row()) return false;
  }
  w.end_array();
  return true;
}

}  // namespace qx::cli::documents
