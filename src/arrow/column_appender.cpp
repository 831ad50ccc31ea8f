// Building arrays from row ranges; see column_appender.hpp.
#include "arrow/column_appender.hpp"

namespace qx::arrow {

// Selects the storage that append() later fetches by type; std::get there would throw if the
// variant held another alternative. Texts begin with offset 0, so that offsets stay one longer
// than the rows.
ColumnAppender::ColumnAppender(const DataType& type) : d_(std::make_shared<ArrayData>()) {
  d_->type = type;
  switch (type.kind()) {
    case TypeKind::Int32:
    case TypeKind::Dictionary:
      d_->fixed = Values<std::int32_t>();
      break;
    case TypeKind::Int64:
      d_->fixed = Values<std::int64_t>();
      break;
    case TypeKind::UInt8:
      d_->fixed = Values<std::uint8_t>();
      break;
    case TypeKind::Float32:
      d_->fixed = Values<float>();
      break;
    case TypeKind::Float64:
      d_->fixed = Values<double>();
      break;
    case TypeKind::Utf8:
    case TypeKind::LargeUtf8:
      d_->offsets.push_back(0);
      break;
    default:
      break;
  }
}

void ColumnAppender::append(const Array& src, std::size_t start, std::size_t count) {
  if (count == 0) return;
  // Taken before the length grows, as it decides below whether shared texts can be adopted.
  const bool first_rows = d_->length == 0;
  const ArrayData& s = src.data();
  // `from` indexes the raw storage, while `start` indexes what the accessors of `src` return,
  // which already include its offset. Mixing them up would shift the rows of a sliced array.
  const std::size_t from = src.offset() + start;
  // Validity is kept for every row while building; finish() drops it when no
  // row is null.
  if (s.validity.empty()) {
    d_->validity.append_value(true, count);
  } else {
    d_->validity.append(s.validity, from, count);
  }
  d_->length += count;

  switch (d_->type.kind()) {
    case TypeKind::Boolean:
      d_->bits.append(s.bits, from, count);
      break;
    case TypeKind::Int32:
    case TypeKind::Int64:
    case TypeKind::UInt8:
    case TypeKind::Float32:
    case TypeKind::Float64:
      std::visit(
          [&](auto& out) {
            using V = std::decay_t<decltype(out)>;
            if constexpr (!std::is_same_v<V, std::monostate>) {
              const auto& in = std::get<V>(s.fixed);
              out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                         in.begin() + static_cast<std::ptrdiff_t>(from + count));
            }
          },
          d_->fixed);
      break;
    case TypeKind::Utf8:
    case TypeKind::LargeUtf8: {
      // Sharing lasts while all rows come from the same dictionary object, compared by pointer and
      // not by content.
      if (s.dictionary && (first_rows || shared_texts_ == s.dictionary)) {
        // Rows of the same shared texts keep them: their keys are copied.
        if (!shared_texts_) {
          shared_texts_ = s.dictionary;
          d_->fixed = Values<std::int32_t>();
          d_->offsets = Values<std::int64_t>();
        }
        const auto& in = std::get<Values<std::int32_t>>(s.fixed);
        auto& keys = std::get<Values<std::int32_t>>(d_->fixed);
        keys.insert(keys.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                    in.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
      }
      // The length already includes the new rows, whose keys are not stored yet. With 5 rows held
      // and 3 arriving, only 5 are converted.
      if (shared_texts_) own_texts(d_->length - count);
      if (s.dictionary) {
        const auto texts = *src.strings();
        for (std::size_t i = start; i < start + count; ++i) {
          d_->chars.insert(d_->chars.end(), texts[i].begin(), texts[i].end());
          d_->offsets.push_back(static_cast<std::int64_t>(d_->chars.size()));
        }
        break;
      }
      const std::int64_t first = s.offsets[from];
      // Shifts source offsets to where the bytes will land. With 10 bytes held and source offsets
      // 4, 7, 9, base is 6, the new offsets are 13 and 15, and 5 bytes are copied.
      const std::int64_t base = static_cast<std::int64_t>(d_->chars.size()) - first;
      for (std::size_t i = 1; i <= count; ++i) d_->offsets.push_back(base + s.offsets[from + i]);
      d_->chars.insert(d_->chars.end(), s.chars.begin() + first, s.chars.begin() + s.offsets[from + count]);
      break;
    }
    case TypeKind::Dictionary:
      append_dictionary_keys(src, start, count);
      break;
    case TypeKind::Opaque:
      break;
  }
}

// Copies keys as they are while every source shares one dictionary object; from the first
// different one on, it translates each key into a merged list of values.
void ColumnAppender::append_dictionary_keys(const Array& src, std::size_t start, std::size_t count) {
  auto& keys = std::get<Values<std::int32_t>>(d_->fixed);
  const auto in = *src.dictionary_keys();
  const auto& src_dict = src.data().dictionary;
  if (!dictionary_) dictionary_ = src_dict;
  if (!merged_ && src_dict == dictionary_) {
    keys.insert(keys.end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                in.begin() + static_cast<std::ptrdiff_t>(start + count));
    return;
  }
  if (!merged_) {
    // A second dictionary: index the first one's values, then remap.
    merged_ = true;
    // The first dictionary's values keep their positions, so keys already appended stay valid.
    // Merging [a, b] with [b, c] gives [a, b, c], and the second array's keys 0 and 1 become 1 and
    // 2.
    const auto first = *dictionary_->strings();
    for (std::size_t i = 0; i < first.size(); ++i) {
      merged_values_.emplace_back(first[i]);
      merged_index_.emplace(merged_values_.back(), static_cast<std::int32_t>(i));
    }
  }
  const auto values = *src_dict->strings();
  for (std::size_t i = start; i < start + count; ++i) {
    // The key of a null row is only a filler, so it is not used for a lookup.
    if (src.is_null(i)) {
      keys.push_back(0);
      continue;
    }
    std::string text(values[static_cast<std::size_t>(in[i])]);
    auto [it, inserted] = merged_index_.emplace(text, static_cast<std::int32_t>(merged_values_.size()));
    if (inserted) merged_values_.push_back(std::move(text));
    keys.push_back(it->second);
  }
}

// Leaves shared texts for good: writes out the text of each of the first `rows` keys. The keys are
// moved out before the variant is reset, and clearing `shared_texts_` makes later appends copy
// bytes.
void ColumnAppender::own_texts(std::size_t rows) {
  const auto keys = std::get<Values<std::int32_t>>(std::move(d_->fixed));
  const auto texts = *shared_texts_->strings();
  d_->fixed = std::monostate{};
  d_->offsets = Values<std::int64_t>{0};
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string_view t = texts[static_cast<std::size_t>(keys[i])];
    d_->chars.insert(d_->chars.end(), t.begin(), t.end());
    d_->offsets.push_back(static_cast<std::int64_t>(d_->chars.size()));
  }
  shared_texts_ = nullptr;
}

// Hands the storage to the returned array. `d_` is null afterwards, so neither append() nor
// finish() may be called again.
Array ColumnAppender::finish() {
  d_->null_count = d_->length - d_->validity.count_set(0, d_->length);
  if (d_->null_count == 0) d_->validity = Bitmap();
  if (d_->type.kind() == TypeKind::Dictionary) {
    // Keys of null rows are 0, so a non-empty column needs a dictionary value.
    if ((merged_ || !dictionary_ || dictionary_->length() == 0) && merged_values_.empty() && d_->length > 0) {
      // With three null rows over an empty dictionary, for example, one empty text is added for
      // key 0 to point at.
      merged_values_.emplace_back();
      merged_ = true;
    }
    if (merged_) {
      dictionary_ = std::make_shared<const Array>(Array::from_strings(merged_values_, {}, d_->type.value_type()));
    } else if (!dictionary_) {
      // No rows were appended, so an empty values array of the right type stands in and the
      // dictionary pointer is set even then.
      dictionary_ = std::make_shared<const Array>(Array::from_strings({}, {}, d_->type.value_type()));
    }
    d_->dictionary = dictionary_;
  }
  if (shared_texts_) d_->dictionary = shared_texts_;
  Array out(std::move(d_));
  d_ = nullptr;
  return out;
}

}  // namespace qx::arrow
