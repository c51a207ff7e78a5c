// Attribute values and ordered attribute maps of the document model.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace udm {

class PropertyValue;

namespace detail {
// Three-way order of two keys by their bytes, unsigned (the order of std::string's comparison),
// eight bytes at a time: map keys are short and often share a long prefix, where a call to memcmp
// per comparison costs more than the comparison.
inline int key_order(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* p = a.data();
  const char* q = b.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x), y = std::byteswap(y);
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(p[i]), y = static_cast<unsigned char>(q[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
inline bool key_before(std::string_view a, std::string_view b) { return key_order(a, b) < 0; }
}  // namespace detail

// Ordered text-keyed map of values; keys ordered by their UTF-8 bytes. The entries are kept
// sorted in one array, so a lookup is a binary search and a map is built and copied in one
// allocation. Copies behave as deep copies but cost nothing up front: they share their entries
// until one of them is changed, which then takes a copy of its own (runs and paragraphs mostly
// hold their range's attributes unchanged).
//
// A shared map overlaid with a few entries keeps the shared array beneath as it is and holds only
// its own entries on top (a style and each of its descendants, a paragraph's overrides on its
// style): a lookup searches the top, then the array beneath, and iteration walks both in key
// order. A map holds at most these two layers; iterating it through the non-const begin() and
// end(), or removing a key of the lower layer, makes it one array again.
//
// A change to a map can leave pointers, views and iterators taken from it before the change on
// the entries it had, or on nothing: take them anew after changing a map, and do not copy a map
// while iterating it through its non-const begin() and end().
class PropertyMap {
 public:
  using Entry = std::pair<std::string, PropertyValue>;
  using Storage = std::vector<Entry>;
  class const_iterator;
  using iterator = Storage::iterator;

  PropertyMap() = default;
  // A map of the entries, in any order; of entries with equal keys the last one holds.
  static PropertyMap from_entries(Storage entries);
  // The same map, the entries moved out of `entries`, which is left empty with its buffer, to
  // gather the next map's entries in; the map holds an array of its own, no larger than it needs.
  static PropertyMap take_entries(Storage& entries);

  // Inserts or replaces; hands back the replaced value.
  std::optional<PropertyValue> insert(std::string key, PropertyValue value);
  std::optional<PropertyValue> remove(std::string_view key);
  const PropertyValue* get(std::string_view key) const;
  PropertyValue* get(std::string_view key);
  bool contains(std::string_view key) const;

  // Convenience lookups: a Number, or a String that parses as one.
  std::optional<double> number(std::string_view key) const;
  // A String value's text; none for other kinds.
  std::optional<std::string_view> text(std::string_view key) const;

  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  void clear();

  // Copies every entry of `other` over this map, in key order.
  void overlay(const PropertyMap& other);

  friend bool operator==(const PropertyMap&, const PropertyMap&);

 private:
  // The top entries, this map's own from here on: created when there are none, copied when shared.
  Storage& own();
  // Makes the map one array (its own).
  void flatten();
  // The entry of the key, or none.
  const Entry* find(std::string_view key) const;
  static const Entry* search(const Storage& s, std::string_view key);
  std::shared_ptr<Storage> entries_;  // the top layer; none while empty
  std::shared_ptr<Storage> base_;     // the shared layer beneath, never changed through this map; none or non-empty
};


// A tagged value: Bool, Number, String, List or Map (tags 0 to 4, in that order).
class PropertyValue {
 public:
  using List = std::vector<PropertyValue>;
  enum class Kind { Bool = 0, Number = 1, String = 2, List = 3, Map = 4 };

  PropertyValue() : v_(std::string()) {}
  PropertyValue(bool b) : v_(b) {}
  PropertyValue(double d) : v_(d) {}
  PropertyValue(int i) : v_(static_cast<double>(i)) {}
  PropertyValue(std::string s) : v_(std::move(s)) {}
  PropertyValue(const char* s) : v_(std::string(s)) {}
  PropertyValue(std::string_view s) : v_(std::string(s)) {}
  PropertyValue(List l) : v_(std::move(l)) {}
  PropertyValue(PropertyMap m) : v_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }

  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const double* as_number() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const List* as_list() const { return std::get_if<List>(&v_); }
  List* as_list() { return std::get_if<List>(&v_); }
  const PropertyMap* as_map() const { return std::get_if<PropertyMap>(&v_); }
  PropertyMap* as_map() { return std::get_if<PropertyMap>(&v_); }

  // The number the value stands for: a Number, or a String whose whole text is a decimal
  // number (also "inf", "infinity", "nan" in any case); none otherwise.
  std::optional<double> as_f64() const;

  // On when Bool true or the text "true".
  bool is_on() const;

  friend bool operator==(const PropertyValue& a, const PropertyValue& b) { return a.v_ == b.v_; }

 private:
  std::variant<bool, double, std::string, List, PropertyMap> v_;
};

// Walks a map's entries in key order; of a key in both layers, the top entry.
class PropertyMap::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  const_iterator() = default;
  reference operator*() const { return *cur_; }
  pointer operator->() const { return cur_; }
  const_iterator& operator++() {
    if (cur_ == top_) {
      if (low_ != low_end_ && low_->first == top_->first) ++low_;  // the top entry hides this one
      ++top_;
    } else {
      ++low_;
    }
    settle();
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) {
    return a.top_ == b.top_ && a.low_ == b.low_;
  }

 private:
  friend class PropertyMap;
  const_iterator(const Entry* top, const Entry* top_end, const Entry* low, const Entry* low_end)
      : top_(top), top_end_(top_end), low_(low), low_end_(low_end) {
    settle();
  }
  void settle() {
    if (top_ == top_end_) cur_ = low_;
    else if (low_ == low_end_) cur_ = top_;
    else cur_ = detail::key_before(low_->first, top_->first) ? low_ : top_;
  }
  const Entry* top_ = nullptr;
  const Entry* top_end_ = nullptr;
  const Entry* low_ = nullptr;
  const Entry* low_end_ = nullptr;
  const Entry* cur_ = nullptr;
};

inline PropertyMap::Storage& PropertyMap::own() {
  if (!entries_) entries_ = std::make_shared<Storage>();
  else if (entries_.use_count() > 1) entries_ = std::make_shared<Storage>(*entries_);
  else std::atomic_thread_fence(std::memory_order_acquire);  // after the reads of owners gone since
  return *entries_;
}
inline const PropertyMap::Entry* PropertyMap::search(const Storage& s, std::string_view key) {
  size_t lo = 0, hi = s.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (detail::key_before(s[mid].first, key)) lo = mid + 1;
    else hi = mid;
  }
  return lo < s.size() && s[lo].first == key ? &s[lo] : nullptr;
}
inline const PropertyMap::Entry* PropertyMap::find(std::string_view key) const {
  if (entries_)
    if (const Entry* e = search(*entries_, key)) return e;
  return base_ ? search(*base_, key) : nullptr;
}
inline const PropertyValue* PropertyMap::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->second : nullptr;
}
inline bool PropertyMap::contains(std::string_view key) const { return find(key) != nullptr; }
inline bool PropertyMap::empty() const { return !base_ && (!entries_ || entries_->empty()); }
inline PropertyMap::const_iterator PropertyMap::begin() const {
  const Entry* top = entries_ ? entries_->data() : nullptr;
  const Entry* top_end = entries_ ? entries_->data() + entries_->size() : nullptr;
  const Entry* low = base_ ? base_->data() : nullptr;
  const Entry* low_end = base_ ? base_->data() + base_->size() : nullptr;
  return const_iterator(top, top_end, low, low_end);
}
inline PropertyMap::const_iterator PropertyMap::end() const {
  const Entry* top_end = entries_ ? entries_->data() + entries_->size() : nullptr;
  const Entry* low_end = base_ ? base_->data() + base_->size() : nullptr;
  return const_iterator(top_end, top_end, low_end, low_end);
}
inline PropertyMap::iterator PropertyMap::begin() {
  flatten();
  return own().begin();
}
inline PropertyMap::iterator PropertyMap::end() {
  flatten();
  return own().end();
}
inline void PropertyMap::clear() {
  entries_.reset();
  base_.reset();
}

// The value of one attribute text: "true"/"false" are Bool; a text of digits, signs, points
// and exponent letters that parses to a finite number is Number; anything else is String.
PropertyValue property_value_from_text(std::string_view text);

// A hash of a value's contents: values equal under == hash alike.
size_t hash_value(const PropertyValue& value);

// Combined tab list of a parent (style) list and an own list: stops within 0.005 pt replace
// earlier ones, the result sorted by Position (stable; stops without one last).
PropertyValue merge_by_position(const PropertyValue* parent, const PropertyValue& own);
// The position merge_by_position orders a stop by: its Position as a number, none for NaN.
std::optional<double> tab_stop_position(const PropertyValue& item);

}  // namespace udm
