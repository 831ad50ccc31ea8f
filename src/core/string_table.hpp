// A constant list of strings kept as one block of characters and the offsets
// of its entries.
//
// An array of std::string_view (or of const char*) holds an address per
// entry, and in a position-independent program every such address is fixed
// up by the program loader at every start, on pages that are then private to
// the process. A StringTable holds no address: it lives in read-only data
// and costs nothing until it is read.
//
//   constexpr StringTable kKeys{"Type", "Samples", "Regions"};
//   for (std::string_view k : kKeys) ...
//   kKeys[1] == "Samples"; kKeys.size() == 3
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace qx::core {

template <std::size_t N, std::size_t Chars>
class StringTable {
 public:
  // From string literals (each array holds its text and a terminating NUL,
  // which the table drops).
  template <std::size_t... Lengths>
  consteval StringTable(const char (&... items)[Lengths]) {
    std::size_t at = 0;
    std::size_t index = 0;
    const auto add = [&](const char* text, std::size_t length) {
      for (std::size_t k = 0; k < length; ++k) chars_[at++] = text[k];
      ends_[index++] = static_cast<std::uint32_t>(at);
    };
    (add(items, Lengths - 1), ...);
  }

  static constexpr std::size_t size() noexcept { return N; }

  constexpr std::string_view operator[](std::size_t i) const noexcept {
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_ + begin, ends_[i] - begin);
  }

  // Walks the entries in order (a forward iterator over std::string_view).
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    constexpr iterator() = default;
    constexpr iterator(const char* chars, const std::uint32_t* end, std::uint32_t begin)
        : chars_(chars), end_(end), begin_(begin) {}
    constexpr std::string_view operator*() const noexcept { return std::string_view(chars_ + begin_, *end_ - begin_); }
    constexpr iterator& operator++() noexcept {
      begin_ = *end_++;
      return *this;
    }
    constexpr iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    constexpr bool operator==(const iterator& other) const noexcept { return end_ == other.end_; }

   private:
    const char* chars_ = nullptr;
    const std::uint32_t* end_ = nullptr;  // the end offset of the current entry
    std::uint32_t begin_ = 0;
  };

  constexpr iterator begin() const noexcept { return iterator(chars_, ends_, 0); }
  constexpr iterator end() const noexcept { return iterator(chars_, ends_ + N, 0); }

 private:
  // One byte more than the texts need, so that an empty table is valid too.
  char chars_[Chars + 1] = {};
  std::uint32_t ends_[N == 0 ? 1 : N] = {};
};

template <std::size_t... Lengths>
StringTable(const char (&... items)[Lengths])
    -> StringTable<sizeof...(Lengths), (std::size_t{0} + ... + (Lengths - 1))>;

}  // namespace qx::core
