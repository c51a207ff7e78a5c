#include "udm/property.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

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

std::optional<double> tab_stop_position(const PropertyValue& item) {
  const PropertyMap* m = item.as_map();
  if (!m) return std::nullopt;
  const PropertyValue* p = m->get("Position");
  if (!p) return std::nullopt;
  auto d = p->as_f64();
  if (d && std::isnan(*d)) return std::nullopt;  // a NaN position cannot be ordered
  return d;
}

size_t hash_value(const PropertyValue& value) {
  size_t h = static_cast<size_t>(value.kind());
  auto mix = [&h](size_t x) { h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  switch (value.kind()) {
    case PropertyValue::Kind::Bool: mix(*value.as_bool()); break;
    case PropertyValue::Kind::Number: mix(std::hash<double>{}(*value.as_number())); break;  // 0 and -0 alike
    case PropertyValue::Kind::String: mix(std::hash<std::string>{}(*value.as_string())); break;
    case PropertyValue::Kind::List:
      for (const PropertyValue& item : *value.as_list()) mix(hash_value(item));
      break;
    case PropertyValue::Kind::Map:
      for (const auto& [key, item] : *value.as_map()) {
        mix(std::hash<std::string>{}(key));
        mix(hash_value(item));
      }
      break;
  }
  return h;
}

PropertyValue merge_by_position(const PropertyValue* parent, const PropertyValue& own) {
  const PropertyValue::List* own_list = own.as_list();
  if (!own_list) return parent ? *parent : own;
  const PropertyValue::List* parent_list = parent ? parent->as_list() : nullptr;
  // Each stop in turn replaces the first stop taken so far within 0.005 pt of it, or is taken
  // after them. The stops taken are found by position: a tree over the positions that occur
  // gives the first stop taken within any range of them.
  std::vector<const PropertyValue*> items;
  const size_t parent_count = parent_list ? parent_list->size() : 0;
  items.reserve(parent_count + own_list->size());
  if (parent_list)
    for (const PropertyValue& item : *parent_list) items.push_back(&item);
  for (const PropertyValue& item : *own_list) items.push_back(&item);
  std::vector<std::optional<double>> positions;
  positions.reserve(items.size());
  for (const PropertyValue* item : items) positions.push_back(tab_stop_position(*item));
  // An infinite position is never within 0.005 pt of any.
  auto finite = [&positions](size_t i) { return positions[i] && std::isfinite(*positions[i]); };
  auto before = [&positions](size_t a, size_t b) {  // the order of the result: by position, stops without one last
    const std::optional<double>& pa = positions[a];
    const std::optional<double>& pb = positions[b];
    if (pa && pb) return *pa < *pb;
    return pa.has_value() && !pb.has_value();
  };
  // The first of `order` for which `after` holds; `order` is in order of position, and so is `after`.
  auto first_where = [&positions](const std::vector<size_t>& order, auto after) {
    return static_cast<size_t>(std::partition_point(order.begin(), order.end(),
                                                    [&](size_t i) { return !after(*positions[i]); }) -
                               order.begin());
  };
  // The positions within 0.005 pt of q are a range of them: a difference grows with the position.
  auto near = [&](const std::vector<size_t>& order, double q) {
    return std::pair{first_where(order, [q](double p) { return p - q >= -0.005; }),
                     first_where(order, [q](double p) { return p - q > 0.005; })};
  };

  // A parent whose stops come in order of position, each more than 0.005 pt after the last (a
  // merged list mostly), is taken whole: only its stops near an own stop can be replaced, and
  // only those need the tree.
  bool parent_apart = true;
  std::vector<size_t> parent_finite;  // in order of position when apart
  for (size_t i = 0; i < parent_count && parent_apart; ++i) {
    if (!finite(i)) continue;
    if (!parent_finite.empty() && *positions[i] - *positions[parent_finite.back()] <= 0.005) parent_apart = false;
    parent_finite.push_back(i);
  }
  std::vector<char> in_tree(items.size());
  for (size_t i = parent_apart ? parent_count : 0; i < items.size(); ++i) in_tree[i] = finite(i);
  if (parent_apart)
    for (size_t i = parent_count; i < items.size(); ++i)
      if (finite(i))
        for (auto [lo, hi] = near(parent_finite, *positions[i]); lo < hi; ++lo) in_tree[parent_finite[lo]] = 1;
  std::vector<size_t> leaves_order;  // one item per position in the tree, in order of position
  for (size_t i = 0; i < items.size(); ++i)
    if (in_tree[i]) leaves_order.push_back(i);
  std::sort(leaves_order.begin(), leaves_order.end(), [&](size_t a, size_t b) { return *positions[a] < *positions[b]; });
  leaves_order.erase(std::unique(leaves_order.begin(), leaves_order.end(),
                                 [&](size_t a, size_t b) { return *positions[a] == *positions[b]; }),
                     leaves_order.end());

  constexpr size_t kNone = SIZE_MAX;
  struct Taken {
    size_t item;
    size_t below = kNone;  // the later stop taken at the same position, beneath this one
  };
  std::vector<Taken> taken;
  taken.reserve(items.size());
  // Per position, the first stop taken there. A stop replaced moves to its replacement's
  // position, where every stop is later than it (or it would have been replaced instead): each
  // position's stops make a stack, first on top. The tops are the leaves of the tree.
  const size_t leaves = leaves_order.size();
  std::vector<size_t> first(2 * leaves, kNone);  // first[leaves + p]: position p's top; above, the least of two
  auto set_top = [&](size_t leaf, size_t stop) {
    size_t n = leaves + leaf;
    first[n] = stop;
    for (; n > 1; n /= 2) first[n / 2] = std::min(first[n], first[n ^ 1]);
  };
  auto leaf_of = [&](double q) { return first_where(leaves_order, [q](double p) { return p >= q; }); };
  for (size_t i = 0; i < items.size(); ++i) {
    if (!in_tree[i]) {
      taken.push_back({i});
      continue;
    }
    const double q = *positions[i];
    auto [lo, hi] = near(leaves_order, q);
    size_t found = kNone;
    for (lo += leaves, hi += leaves; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) found = std::min(found, first[lo++]);
      if (hi & 1) found = std::min(found, first[--hi]);
    }
    const size_t leaf = leaf_of(q);
    if (found == kNone) {
      found = taken.size();
      taken.push_back({i});
    } else {
      set_top(leaf_of(*positions[taken[found].item]), taken[found].below);
      taken[found].item = i;
    }
    taken[found].below = first[leaves + leaf];
    set_top(leaf, found);
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [&before](const Taken& a, const Taken& b) { return before(a.item, b.item); });
  PropertyValue::List out;
  out.reserve(taken.size());
  for (const Taken& t : taken) out.push_back(*items[t.item]);
  return PropertyValue(std::move(out));
}

}  // namespace udm
