#include "udm/property.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/numbers.h"

namespace udm {

namespace {

// The first entry whose key is not below `key`.
PropertyMap::Storage::iterator lower_bound_of(PropertyMap::Storage& s, std::string_view key) {
  return std::lower_bound(s.begin(), s.end(), key,
                          [](const PropertyMap::Entry& e, std::string_view k) { return detail::key_before(e.first, k); });
}

// Whether the entries are in key order with no key twice: then they make a map as they are.
bool in_map_order(const PropertyMap::Storage& entries) {
  for (size_t i = 1; i < entries.size(); ++i)
    if (detail::key_order(entries[i - 1].first, entries[i].first) >= 0) return false;
  return true;
}

// The entries moved into a new array in key order, of equal keys the last one only.
PropertyMap::Storage sorted_unique(PropertyMap::Storage& entries) {
  // Small (key, position) pairs are sorted rather than the entries themselves. The first eight
  // bytes of a key, zero-padded and read as a big-endian number, order most pairs in one
  // comparison; equal heads (a shared prefix, or a short key that is another's prefix up to
  // zero bytes) are told apart by the whole keys.
  struct Slot {
    uint64_t head;
    std::string_view key;
    size_t index;
  };
  std::vector<Slot> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].first;
    uint64_t head = 0;
    if (key.size() >= 8) {
      std::memcpy(&head, key.data(), 8);
      if constexpr (std::endian::native == std::endian::little) head = std::byteswap(head);
    } else {
      for (size_t k = 0; k < key.size(); ++k) head |= uint64_t{static_cast<unsigned char>(key[k])} << (56 - 8 * k);
    }
    order.push_back({head, key, i});
  }
  std::sort(order.begin(), order.end(), [](const Slot& a, const Slot& b) {
    if (a.head != b.head) return a.head < b.head;
    const int c = a.key.size() >= 8 && b.key.size() >= 8 ? detail::key_order(a.key.substr(8), b.key.substr(8))
                                                          : detail::key_order(a.key, b.key);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  auto repeated = [&order](size_t i) {
    return i + 1 < order.size() && order[i + 1].head == order[i].head && order[i + 1].key == order[i].key;
  };
  size_t unique = 0;
  for (size_t i = 0; i < order.size(); ++i) unique += repeated(i) ? 0 : 1;
  PropertyMap::Storage sorted;
  sorted.reserve(unique);
  for (size_t i = 0; i < order.size(); ++i)
    if (!repeated(i)) sorted.push_back(std::move(entries[order[i].index]));
  return sorted;
}

}  // namespace

PropertyMap PropertyMap::from_entries(Storage entries) {
  PropertyMap m;
  if (entries.empty()) return m;
  if (!in_map_order(entries)) entries = sorted_unique(entries);
  m.entries_ = std::make_shared<Storage>(std::move(entries));
  return m;
}

PropertyMap PropertyMap::take_entries(Storage& entries) {
  PropertyMap m;
  if (entries.empty()) return m;
  if (in_map_order(entries))
    m.entries_ = std::make_shared<Storage>(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  else
    m.entries_ = std::make_shared<Storage>(sorted_unique(entries));
  entries.clear();
  return m;
}

std::optional<PropertyValue> PropertyMap::insert(std::string key, PropertyValue value) {
  // The value a key of the layer beneath had: the top's new entry hides it.
  std::optional<PropertyValue> hidden;
  if (base_)
    if (const Entry* e = search(*base_, key)) hidden = e->second;
  Storage& entries = own();
  // Keys often come in order: appending needs no search.
  if (entries.empty() || detail::key_before(entries.back().first, key)) {
    entries.emplace_back(std::move(key), std::move(value));
    return hidden;
  }
  auto it = lower_bound_of(entries, key);
  if (it != entries.end() && it->first == key) {
    std::optional<PropertyValue> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }
  entries.emplace(it, std::move(key), std::move(value));
  return hidden;
}

std::optional<PropertyValue> PropertyMap::remove(std::string_view key) {
  if (!contains(key)) return std::nullopt;  // nothing to change: stay shared
  if (base_ && search(*base_, key)) flatten();
  Storage& entries = own();
  auto it = lower_bound_of(entries, key);
  std::optional<PropertyValue> old(std::move(it->second));
  entries.erase(it);
  return old;
}

PropertyValue* PropertyMap::get(std::string_view key) {
  const Entry* found = find(key);
  if (!found) return nullptr;  // a miss changes nothing: stay shared
  Storage& entries = own();
  auto it = lower_bound_of(entries, key);
  if (it != entries.end() && it->first == key) return &it->second;
  // Only in the layer beneath (which `found` points into): the top takes a copy of the entry.
  return &entries.emplace(it, found->first, found->second)->second;
}

size_t PropertyMap::size() const {
  if (!base_) return entries_ ? entries_->size() : 0;
  return static_cast<size_t>(std::distance(begin(), end()));
}

void PropertyMap::flatten() {
  if (!base_) return;
  Storage merged;
  merged.reserve((entries_ ? entries_->size() : 0) + base_->size());
  for (const_iterator it = std::as_const(*this).begin(), e = std::as_const(*this).end(); it != e; ++it)
    merged.push_back(*it);
  entries_ = std::make_shared<Storage>(std::move(merged));
  base_.reset();
}

std::optional<double> PropertyMap::number(std::string_view key) const {
  const PropertyValue* v = get(key);
  return v ? v->as_f64() : std::nullopt;
}

std::optional<std::string_view> PropertyMap::text(std::string_view key) const {
  const PropertyValue* v = get(key);
  if (!v) return std::nullopt;
  const std::string* s = v->as_string();
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

void PropertyMap::overlay(const PropertyMap& other) {
  if (other.empty()) return;
  if (empty()) {
    entries_ = other.entries_;
    base_ = other.base_;
    return;
  }
  const size_t theirs = other.size();
  if (!base_) {
    // A shared array overlaid with a few entries stays beneath them as it is.
    if (entries_.use_count() > 1 && theirs * 2 <= entries_->size()) {
      base_ = std::move(entries_);
      if (!other.base_) {
        entries_ = other.entries_;
      } else {
        entries_ = std::make_shared<Storage>(std::as_const(other).begin(), std::as_const(other).end());
      }
      return;
    }
  } else if ((!entries_ || entries_->empty()) && !other.base_) {
    entries_ = other.entries_;
    return;
  }
  // One merge of this map's top (or only) array with the other's entries; entries of this map
  // are moved when it owns them.
  if (!entries_) entries_ = std::make_shared<Storage>();
  const bool owned = entries_.use_count() == 1;
  if (owned) std::atomic_thread_fence(std::memory_order_acquire);
  Storage& mine = *entries_;
  Storage merged;
  merged.reserve(mine.size() + theirs);
  auto a = mine.begin();
  auto b = std::as_const(other).begin();
  const auto b_end = std::as_const(other).end();
  while (a != mine.end() || b != b_end) {
    int c = b == b_end ? -1 : a == mine.end() ? 1 : detail::key_order(a->first, b->first);
    if (c < 0) {
      if (owned) merged.push_back(std::move(*a));
      else merged.push_back(*a);
      ++a;
    } else {
      if (c == 0) ++a;
      merged.push_back(*b);
      ++b;
    }
  }
  entries_ = std::make_shared<Storage>(std::move(merged));
  // A top as large as the layer beneath saves nothing: one array is quicker to search.
  if (base_ && entries_->size() >= base_->size()) flatten();
}

bool operator==(const PropertyMap& a, const PropertyMap& b) {
  if (a.entries_ == b.entries_ && a.base_ == b.base_) return true;
  return std::equal(std::as_const(a).begin(), std::as_const(a).end(), std::as_const(b).begin(), std::as_const(b).end());
}

std::optional<double> PropertyValue::as_f64() const {
  if (const double* d = as_number()) return *d;
  if (const std::string* s = as_string()) return support::parse_decimal(*s, /*allow_special=*/true);
  return std::nullopt;
}

bool PropertyValue::is_on() const {
  if (const bool* b = as_bool()) return *b;
  if (const std::string* s = as_string()) return *s == "true";
  return false;
}

PropertyValue property_value_from_text(std::string_view text) {
  if (text == "false") return PropertyValue(false);
  if (text == "true") return PropertyValue(true);
  bool has_digit = false, only_number_chars = !text.empty();
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      has_digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      only_number_chars = false;
      break;
    }
  }
  if (has_digit && only_number_chars) {
    if (auto d = support::parse_decimal(text); d && std::isfinite(*d)) return PropertyValue(*d);
  }
  return PropertyValue(std::string(text));
}

namespace {
std::optional<double> stop_position(const PropertyValue& item) {
  const PropertyMap* m = item.as_map();
  if (!m) return std::nullopt;
  const PropertyValue* p = m->get("Position");
  if (!p) return std::nullopt;
  auto d = p->as_f64();
  if (d && std::isnan(*d)) return std::nullopt;  // a NaN position cannot be ordered
  return d;
}
}  // namespace

PropertyValue merge_by_position(const PropertyValue* parent, const PropertyValue& own) {
  const PropertyValue::List* own_list = own.as_list();
  if (!own_list) return parent ? *parent : own;
  PropertyValue::List out;
  auto add = [&out](const PropertyValue& item) {
    if (auto pos = stop_position(item)) {
      for (auto& existing : out) {
        auto ep = stop_position(existing);
        if (ep && std::fabs(*ep - *pos) <= 0.005) {
          existing = item;
          return;
        }
      }
    }
    out.push_back(item);
  };
  if (parent) {
    if (const PropertyValue::List* pl = parent->as_list())
      for (const auto& item : *pl) add(item);
  }
  for (const auto& item : *own_list) add(item);
  std::stable_sort(out.begin(), out.end(), [](const PropertyValue& a, const PropertyValue& b) {
    auto pa = stop_position(a), pb = stop_position(b);
    if (pa && pb) return *pa < *pb;
    return pa.has_value() && !pb.has_value();
  });
  return PropertyValue(std::move(out));
}

}  // namespace udm
