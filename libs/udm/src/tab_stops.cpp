#include "udm/tab_stops.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace udm {

// A node of a treap in order of position (stops without one last), each subtree shared by every
// list that holds it. Nodes are made once and never changed: an insert or removal copies the
// nodes on its path only.
struct TabStopList::Node {
  std::shared_ptr<const PropertyValue> item;
  bool positioned = false;  // a position to order by (finite or not); the others come last
  double position = 0;
  uint64_t priority = 0;
  size_t size = 1;
  std::shared_ptr<const Node> left, right;
};

namespace {

using Node = TabStopList::Node;
using Ptr = std::shared_ptr<const Node>;

size_t size_of(const Node* t) { return t ? t->size : 0; }
size_t size_of(const Ptr& t) { return size_of(t.get()); }

uint64_t next_priority() {
  // Priorities only shape the tree; any spread sequence does.
  static std::atomic<uint64_t> counter{0};
  uint64_t z = counter.fetch_add(1, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Ptr with_children(const Node& n, Ptr left, Ptr right) {
  auto copy = std::make_shared<Node>();
  copy->item = n.item;
  copy->positioned = n.positioned;
  copy->position = n.position;
  copy->priority = n.priority;
  copy->size = 1 + size_of(left) + size_of(right);
  copy->left = std::move(left);
  copy->right = std::move(right);
  return copy;
}

Ptr leaf(PropertyValue item) {
  auto n = std::make_shared<Node>();
  if (std::optional<double> p = tab_stop_position(item)) {
    n->positioned = true;
    n->position = *p;
  }
  n->item = std::make_shared<const PropertyValue>(std::move(item));
  n->priority = next_priority();
  return n;
}

Ptr join(const Ptr& a, const Ptr& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->priority > b->priority) return with_children(*a, a->left, join(a->right, b));
  return with_children(*b, join(a, b->left), b->right);
}

// The nodes for which `before` holds (a prefix of the order) and the rest.
template <class Before>
std::pair<Ptr, Ptr> split_where(const Ptr& t, const Before& before) {
  if (!t) return {};
  if (before(*t)) {
    auto [l, r] = split_where(t->right, before);
    return {with_children(*t, t->left, std::move(l)), std::move(r)};
  }
  auto [l, r] = split_where(t->left, before);
  return {std::move(l), with_children(*t, std::move(r), t->right)};
}

std::pair<Ptr, Ptr> split_at(const Ptr& t, size_t rank) {
  if (!t) return {};
  const size_t left = size_of(t->left);
  if (rank <= left) {
    auto [l, r] = split_at(t->left, rank);
    return {std::move(l), with_children(*t, std::move(r), t->right)};
  }
  auto [l, r] = split_at(t->right, rank - left - 1);
  return {with_children(*t, t->left, std::move(l)), std::move(r)};
}

// How many nodes `before` holds for: it holds for a prefix of the order.
template <class Before>
size_t count_where(const Node* t, const Before& before) {
  size_t n = 0;
  while (t) {
    if (before(*t)) {
      n += size_of(t->left) + 1;
      t = t->right.get();
    } else {
      t = t->left.get();
    }
  }
  return n;
}

const Node& at(const Node* t, size_t rank) {
  for (;;) {
    const size_t left = size_of(t->left);
    if (rank == left) return *t;
    if (rank < left) {
      t = t->left.get();
    } else {
      rank -= left + 1;
      t = t->right.get();
    }
  }
}

// Puts `n` after every node that does not come after it: stops at one position keep the order
// they are put in.
Ptr insert(const Ptr& t, Ptr n) {
  auto not_after = [&n](const Node& m) {
    if (!n->positioned) return true;
    return m.positioned && m.position <= n->position;
  };
  auto [l, r] = split_where(t, not_after);
  return join(join(l, n), r);
}

Ptr erase_range(const Ptr& t, size_t from, size_t count) {
  auto [l, rest] = split_at(t, from);
  auto [gone, r] = split_at(rest, count);
  return join(l, r);
}

// merge_by_position takes a stop as near one taken earlier when the earlier one's position minus
// its is within [-0.005, 0.005]; an infinite difference never is.
bool near_before(const Node& taken, double q) { return taken.positioned && taken.position - q < -0.005; }
bool near_up_to(const Node& taken, double q) { return taken.positioned && taken.position - q <= 0.005; }

// A list in order of position read again by merge_by_position keeps every stop but those within
// 0.005 pt of the stop before them: each such run of stops becomes its last one. `around` holds
// every position such a run can be at.
Ptr collapse_runs(Ptr t, const std::vector<double>& around) {
  for (double r : around) {
    size_t a = count_where(t.get(), [r](const Node& m) { return m.positioned && m.position < r; });
    if (a >= size_of(t) || !at(t.get(), a).positioned || at(t.get(), a).position != r) continue;
    auto joined = [&t](size_t i) {  // the stop at i is within 0.005 pt of the one before it
      const Node& prev = at(t.get(), i - 1);
      const Node& here = at(t.get(), i);
      return prev.positioned && here.positioned && prev.position - here.position >= -0.005;
    };
    size_t b = a;
    while (a > 0 && joined(a)) --a;
    while (b + 1 < size_of(t) && joined(b + 1)) ++b;
    if (b > a) t = erase_range(t, a, b - a);
  }
  return t;
}

std::vector<const Node*> nodes_in_order(const Node* t) {
  std::vector<const Node*> out, path;
  out.reserve(size_of(t));
  while (t || !path.empty()) {
    if (t) {
      path.push_back(t);
      t = t->left.get();
      continue;
    }
    const Node* n = path.back();
    path.pop_back();
    out.push_back(n);
    t = n->right.get();
  }
  return out;
}

}  // namespace

TabStopList TabStopList::in_order(const PropertyValue& value) {
  TabStopList out;
  const PropertyValue::List* list = value.as_list();
  if (!list) {
    out.kind_ = Kind::Value;
    out.value_ = std::make_shared<const PropertyValue>(value);
    return out;
  }
  out.kind_ = Kind::List;
  for (const PropertyValue& item : *list) out.root_ = insert(out.root_, leaf(item));
  return out;  // read again only when a merge goes over it
}

TabStopList TabStopList::merged(const PropertyValue& own) const {
  const PropertyValue::List* own_list = own.as_list();
  if (!own_list) {
    if (present()) return *this;
    return in_order(own);
  }
  Ptr base;
  if (kind_ == Kind::List && read_again_) {
    base = read_again_;
  } else if (kind_ == Kind::List) {
    std::vector<double> positions;
    for (const Node* n : nodes_in_order(root_.get()))
      if (n->positioned && std::isfinite(n->position)) positions.push_back(n->position);
    base = collapse_runs(root_, positions);
  }

  // Only the stops within 0.005 pt of an own stop can be replaced; they and the own stops are
  // merged as a list of their own, the rest of the list is kept as it is.
  std::vector<size_t> near;
  for (const PropertyValue& item : *own_list) {
    std::optional<double> q = tab_stop_position(item);
    if (!q || !std::isfinite(*q)) continue;
    size_t lo = count_where(base.get(), [q](const Node& m) { return near_before(m, *q); });
    size_t hi = count_where(base.get(), [q](const Node& m) { return near_up_to(m, *q); });
    for (size_t i = lo; i < hi; ++i) near.push_back(i);
  }
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  PropertyValue::List replaced;
  replaced.reserve(near.size());
  for (size_t i : near) replaced.push_back(*at(base.get(), i).item);
  for (size_t k = near.size(); k-- > 0;) base = erase_range(base, near[k], 1);
  const PropertyValue parent(std::move(replaced));
  const PropertyValue local = merge_by_position(&parent, own);

  TabStopList out;
  out.kind_ = Kind::List;
  std::vector<double> positions;
  for (const PropertyValue& item : *local.as_list()) {
    Ptr n = leaf(item);
    if (n->positioned && std::isfinite(n->position)) positions.push_back(n->position);
    base = insert(base, std::move(n));
  }
  out.root_ = base;
  out.read_again_ = collapse_runs(std::move(base), positions);
  return out;
}

TabStopList TabStopList::without(const PropertyValue& own) const {
  TabStopList out = *this;
  if (kind_ != Kind::List) return out;
  Ptr t = root_;
  if (const PropertyValue::List* list = own.as_list())
    for (const PropertyValue& item : *list) {
      const double q = tab_stop_position(item).value_or(0);
      const size_t rank = count_where(t.get(), [q](const Node& m) { return m.positioned && m.position < q; });
      if (rank < size_of(t) && at(t.get(), rank).positioned && at(t.get(), rank).position == q) t = erase_range(t, rank, 1);
    }
  out.root_ = t;
  out.read_again_ = std::move(t);  // no runs to collapse: no two stops are that near
  return out;
}

size_t TabStopList::size() const { return size_of(root_); }

void TabStopList::for_each(const std::function<void(const PropertyValue&)>& f) const {
  for (const Node* n : nodes_in_order(root_.get())) f(*n->item);
}

std::optional<PropertyValue> TabStopList::value() const {
  if (kind_ == Kind::Absent) return std::nullopt;
  if (kind_ == Kind::Value) return *value_;
  PropertyValue::List items;
  items.reserve(size());
  for_each([&items](const PropertyValue& item) { items.push_back(item); });
  return PropertyValue(std::move(items));
}

const PropertyValue* TabStopList::first_where(const std::function<bool(double)>& from) const {
  const size_t n = count_where(root_.get(), [&from](const Node& m) { return m.positioned && !from(m.position); });
  if (n >= size()) return nullptr;
  const Node& found = at(root_.get(), n);
  return found.positioned ? found.item.get() : nullptr;
}

}  // namespace udm
