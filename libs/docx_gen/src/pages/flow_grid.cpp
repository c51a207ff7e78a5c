// Side-by-side text frames laid out on a grid and written as a borderless table.
#include "docx/pages/flow_grid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <queue>
#include <set>
#include <tuple>

#include "docx/context/order_key.h"
#include "docx/context/text_writer.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx {

namespace {

constexpr double kTolerance = 1.0;
// A page of this many runs or fewer is searched run by run: there the pairs cost less than the
// sets and trees that spare a page of many from trying them.
constexpr size_t kFewRuns = 32;

struct FrameRun {
  std::string frame;
  uint64_t page = 0;
  udm::Box bbox{};  // x, y, width, height
  size_t first = 0, end = 0;
  bool eligible = true;
  size_t at = 0;  // its place among the runs of its page
  double left() const { return bbox[0]; }
  double right() const { return bbox[0] + bbox[2]; }
  double top() const { return bbox[1]; }
  double bottom() const { return bbox[1] + bbox[3]; }
};

double overlap(double a0, double a1, double b0, double b1) { return std::fmin(a1, b1) - std::fmax(a0, b0); }
double h_overlap(const FrameRun& a, const FrameRun& b) { return overlap(a.left(), a.right(), b.left(), b.right()); }
double v_overlap(const FrameRun& a, const FrameRun& b) { return overlap(a.top(), a.bottom(), b.top(), b.bottom()); }
bool overlap_both_ways(const FrameRun& a, const FrameRun& b) {
  return h_overlap(a, b) > kTolerance && v_overlap(a, b) > kTolerance;
}
bool side_by_side(const FrameRun& a, const FrameRun& b) {
  return v_overlap(a, b) > kTolerance && h_overlap(a, b) <= kTolerance;
}

bool finite_edges(const FrameRun& r) {
  return std::isfinite(r.left()) && std::isfinite(r.right()) && std::isfinite(r.top()) && std::isfinite(r.bottom());
}
bool nan_edge(const FrameRun& r) {
  return std::isnan(r.left()) || std::isnan(r.right()) || std::isnan(r.top()) || std::isnan(r.bottom());
}
// fmin and fmax pass over a NaN operand: a NaN edge reaches as far as any edge could.
double low_edge(double v) { return std::isnan(v) ? -INFINITY : v; }
double high_edge(double v) { return std::isnan(v) ? INFINITY : v; }

// Sorted values, each kept only when it lies more than the tolerance beyond the last kept one.
std::vector<double> thinned(std::vector<double> values) {
  sort_f64_values(values);
  std::vector<double> out;
  for (double v : values)
    if (out.empty() || v > out.back() + kTolerance) out.push_back(v);
  return out;
}

std::vector<double> edge_list(const std::vector<const FrameRun*>& runs) {
  std::vector<double> edges;
  for (const FrameRun* r : runs) {
    edges.push_back(r->left());
    edges.push_back(r->right());
  }
  return thinned(std::move(edges));
}

double top_of(const std::vector<const FrameRun*>& runs) {
  std::vector<double> tops;
  for (const FrameRun* r : runs) tops.push_back(r->top());
  return group_top(tops);
}

double bottom_of(const std::vector<const FrameRun*>& runs) {
  double b = -INFINITY;
  for (const FrameRun* r : runs) b = std::fmax(b, r->bottom());
  return b;
}

// The union box of a group, folded member by member.
struct Extent {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void add(const FrameRun& r) {
    x0 = std::fmin(x0, r.left()), y0 = std::fmin(y0, r.top());
    x1 = std::fmax(x1, r.right()), y1 = std::fmax(y1, r.bottom());
  }
  FrameRun box() const {
    FrameRun b;
    b.bbox = {x0, y0, x1 - x0, y1 - y0};
    return b;
  }
};

// Whether two members overlap by more than the tolerance both ways. overlap() is the least of
// the four differences of the edges, so two members overlap when each difference is more than
// the tolerance. A sweep in order of left edge keeps the members it met that still reach past
// the next one's left edge; of those, the lowest bottom among the members whose top is above the
// next one's bottom tells whether any overlaps it down the page.
bool members_overlap(const std::vector<const FrameRun*>& group) {
  std::vector<const FrameRun*> runs;  // those that can overlap anything
  for (size_t i = 0; i < group.size(); ++i) {
    const FrameRun* r = group[i];
    if (nan_edge(*r)) {  // fmin and fmax pass over a NaN: such a member is tried against each other as it is
      for (size_t j = 0; j < group.size(); ++j)
        if (j != i && overlap_both_ways(*r, *group[j])) return true;
    } else if (r->right() - r->left() > kTolerance && r->bottom() - r->top() > kTolerance) {
      runs.push_back(r);
    }
  }
  const size_t n = runs.size();
  std::vector<size_t> by_left(n), by_top(n), place(n);
  for (size_t i = 0; i < n; ++i) by_left[i] = by_top[i] = i;
  std::sort(by_left.begin(), by_left.end(), [&](size_t a, size_t b) { return runs[a]->left() < runs[b]->left(); });
  std::sort(by_top.begin(), by_top.end(), [&](size_t a, size_t b) { return runs[a]->top() < runs[b]->top(); });
  std::vector<double> tops(n);
  for (size_t k = 0; k < n; ++k) tops[k] = runs[by_top[k]]->top(), place[by_top[k]] = k;
  // The bottoms of the members kept, at their places in order of top; a tree of maxima.
  std::vector<double> lowest(2 * n, -INFINITY);
  auto set = [&](size_t k, double v) {
    for (lowest[k += n] = v; k > 1; k /= 2) lowest[k / 2] = std::fmax(lowest[k], lowest[k ^ 1]);
  };
  auto lowest_before = [&](size_t end) {
    double m = -INFINITY;
    for (size_t lo = n, hi = end + n; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) m = std::fmax(m, lowest[lo++]);
      if (hi & 1) m = std::fmax(m, lowest[--hi]);
    }
    return m;
  };
  auto later_right = [&](size_t a, size_t b) { return runs[a]->right() > runs[b]->right(); };
  std::vector<size_t> kept;  // a heap, the least right edge on top
  for (size_t j : by_left) {
    const FrameRun& r = *runs[j];
    while (!kept.empty() && !(runs[kept.front()]->right() - r.left() > kTolerance)) {
      set(place[kept.front()], -INFINITY);
      std::pop_heap(kept.begin(), kept.end(), later_right);
      kept.pop_back();
    }
    const double bottom = r.bottom(), top = r.top();
    const size_t above = static_cast<size_t>(
        std::partition_point(tops.begin(), tops.end(), [&](double t) { return bottom - t > kTolerance; }) - tops.begin());
    if (lowest_before(above) - top > kTolerance) return true;
    set(place[j], bottom);
    kept.push_back(j);
    std::push_heap(kept.begin(), kept.end(), later_right);
  }
  return false;
}

// The runs of a page, for the vetting's question whether a run outside a group overlaps the
// group's box: a tree of the runs split in turn by each of their four edges, each node holding
// the farthest edges of the runs below it that are not set aside (the group's own), so that a
// question passes over the parts of the page the box cannot reach. A page of few runs is
// searched run by run.
class PageRuns {
 public:
  explicit PageRuns(const std::vector<const FrameRun*>& runs) : runs_(runs) {
    if (runs.size() <= kFewRuns) {
      aside_.assign(runs.size(), false);
      return;
    }
    leaf_.resize(runs.size());
    nodes_.resize(4 * runs.size());
    run_at_.assign(nodes_.size(), kNone);
    std::vector<size_t> order(runs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    build(1, order, 0, order.size(), 0);
  }

  void set_aside(const FrameRun& r, bool aside) {
    if (nodes_.empty()) {
      aside_[r.at] = aside;
      return;
    }
    size_t node = leaf_[r.at];
    nodes_[node] = aside ? Reach{} : reach_of(r);
    for (node /= 2; node >= 1; node /= 2) nodes_[node] = joined(nodes_[2 * node], nodes_[2 * node + 1]);
  }

  // Whether a run not set aside overlaps the box by more than the tolerance both ways.
  bool any_overlap(const FrameRun& box) const {
    if (nodes_.empty()) {
      for (size_t i = 0; i < runs_.size(); ++i)
        if (!aside_[i] && overlap_both_ways(*runs_[i], box)) return true;
      return false;
    }
    const Reach b = reach_of(box);
    return reaches(1, box, b);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct Reach {
    double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
    bool any = false;
  };
  static Reach reach_of(const FrameRun& r) {
    return {low_edge(r.left()), high_edge(r.right()), low_edge(r.top()), high_edge(r.bottom()), true};
  }
  static Reach joined(const Reach& a, const Reach& b) {
    return {std::min(a.left, b.left), std::max(a.right, b.right), std::min(a.top, b.top), std::max(a.bottom, b.bottom),
            a.any || b.any};
  }
  static double edge(const Reach& r, int axis) { return axis == 0 ? r.left : axis == 1 ? r.right : axis == 2 ? r.top : r.bottom; }

  void build(size_t node, std::vector<size_t>& order, size_t lo, size_t hi, int axis) {
    if (hi - lo == 1) {
      leaf_[order[lo]] = node;
      run_at_[node] = order[lo];
      nodes_[node] = reach_of(*runs_[order[lo]]);
      return;
    }
    const size_t mid = lo + (hi - lo) / 2;
    std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(lo), order.begin() + static_cast<std::ptrdiff_t>(mid),
                     order.begin() + static_cast<std::ptrdiff_t>(hi), [&](size_t a, size_t b) {
                       return edge(reach_of(*runs_[a]), axis) < edge(reach_of(*runs_[b]), axis);
                     });
    build(2 * node, order, lo, mid, (axis + 1) % 4);
    build(2 * node + 1, order, mid, hi, (axis + 1) % 4);
    nodes_[node] = joined(nodes_[2 * node], nodes_[2 * node + 1]);
  }

  // No run below a node overlaps the box when the node's farthest edges do not reach into it:
  // each difference the overlap takes is at most the one of those edges.
  bool reaches(size_t node, const FrameRun& box, const Reach& b) const {
    const Reach& n = nodes_[node];
    if (!n.any || !(n.right - b.left > kTolerance) || !(b.right - n.left > kTolerance) || !(n.bottom - b.top > kTolerance) ||
        !(b.bottom - n.top > kTolerance))
      return false;
    if (run_at_[node] != kNone) return overlap_both_ways(*runs_[run_at_[node]], box);
    return reaches(2 * node, box, b) || reaches(2 * node + 1, box, b);
  }

  const std::vector<const FrameRun*>& runs_;
  std::vector<bool> aside_;  // of a page of few runs
  std::vector<size_t> leaf_;
  std::vector<Reach> nodes_;
  std::vector<size_t> run_at_;
};

// group_is_clear: no run of the page outside the group overlaps its union box, and no two of its
// members overlap each other. The group's runs are eligible, so each frame id is one run's and
// the runs outside the group are those not set aside.
bool group_is_clear(const std::vector<const FrameRun*>& group, PageRuns& page) {
  Extent extent;
  for (const FrameRun* r : group) {
    extent.add(*r);
    page.set_aside(*r, true);
  }
  const bool clear = !page.any_overlap(extent.box());
  for (const FrameRun* r : group) page.set_aside(*r, false);
  return clear && !members_overlap(group);
}

// Disjoint sets of a page's runs.
class Components {
 public:
  explicit Components(size_t n) : parent_(n), size_(n, 1) { std::iota(parent_.begin(), parent_.end(), size_t{0}); }
  size_t find(size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  bool same(size_t a, size_t b) { return find(a) == find(b); }
  void unite(size_t a, size_t b) {
    a = find(a), b = find(b);
    if (a == b) return;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
  }

 private:
  std::vector<size_t> parent_, size_;
};

// Runs in the order of a key (an edge). A run placed beside every run of a prefix of that order
// joins their groups; neighbours in the order already known to share a group are linked, so that
// uniting a prefix crosses only the neighbours not yet linked, each once after it was made.
class KeyedRuns {
 public:
  using Entry = std::pair<double, size_t>;  // key, run

  void insert(Entry e, Components& sets) {
    auto it = order_.insert(e).first;
    relink(it, sets);
    if (it != order_.begin()) relink(std::prev(it), sets);
  }
  void erase(Entry e, Components& sets) {
    auto it = order_.find(e);
    if (it == order_.end()) return;
    unlinked_.erase(e);
    const bool first = it == order_.begin();
    auto before = first ? order_.end() : std::prev(it);
    order_.erase(it);
    if (!first) relink(before, sets);
  }
  // Unites the run with every run whose key passes `in_prefix` (true for a prefix of the order).
  template <typename InPrefix>
  void unite_prefix(size_t run, InPrefix in_prefix, Components& sets) {
    if (order_.empty() || !in_prefix(order_.begin()->first)) return;
    for (auto u = unlinked_.begin(); u != unlinked_.end();) {
      auto at = order_.find(*u);
      auto next = std::next(at);
      if (next == order_.end() || !in_prefix(next->first)) break;
      sets.unite(at->second, next->second);
      u = unlinked_.erase(u);
    }
    sets.unite(run, order_.begin()->second);
  }

 private:
  void relink(std::set<Entry>::iterator it, Components& sets) {
    auto next = std::next(it);
    if (next != order_.end() && !sets.same(it->second, next->second)) unlinked_.insert(*it);
    else unlinked_.erase(*it);
  }
  std::set<Entry> order_, unlinked_;
};

// Unites the runs of a page that stand side by side, without trying every pair. Runs taken in
// order of top stay active while their bottom reaches more than the tolerance below the next top:
// exactly the runs that overlap the next vertically (when it is taller than the tolerance). Of
// those, the next stands beside the ones that end by its left edge (a prefix in order of right
// edge), begin by its right edge (a prefix in order of left edge, negated) or are no wider than
// the tolerance (their key below every other), and beside every one when it is that narrow
// itself. A run with an edge that is not a finite number is tried against every run as it is,
// and so is every run of a page of few.
void unite_side_by_side(const std::vector<const FrameRun*>& runs, Components& sets) {
  if (runs.size() <= kFewRuns) {
    for (size_t i = 0; i < runs.size(); ++i)
      for (size_t j = i + 1; j < runs.size(); ++j)
        if (side_by_side(*runs[i], *runs[j])) sets.unite(i, j);
    return;
  }
  std::vector<size_t> finite;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (finite_edges(*runs[i])) {
      finite.push_back(i);
      continue;
    }
    for (size_t j = 0; j < runs.size(); ++j)
      if (j != i && side_by_side(*runs[i], *runs[j])) sets.unite(i, j);
  }
  std::stable_sort(finite.begin(), finite.end(), [&](size_t a, size_t b) { return runs[a]->top() < runs[b]->top(); });
  auto narrow = [](const FrameRun& r) { return !(r.right() - r.left() > kTolerance); };
  auto right_key = [&](size_t i) { return KeyedRuns::Entry{narrow(*runs[i]) ? -INFINITY : runs[i]->right(), i}; };
  KeyedRuns by_right, by_left;
  using End = std::pair<double, size_t>;
  std::priority_queue<End, std::vector<End>, std::greater<End>> ends;  // active runs, the highest bottom on top
  for (size_t j : finite) {
    const FrameRun& r = *runs[j];
    while (!ends.empty() && !(ends.top().first - r.top() > kTolerance)) {
      const size_t k = ends.top().second;
      ends.pop();
      by_right.erase(right_key(k), sets);
      if (!narrow(*runs[k])) by_left.erase({-runs[k]->left(), k}, sets);
    }
    if (!(r.bottom() - r.top() > kTolerance)) continue;  // it overlaps nothing vertically
    if (narrow(r)) {
      by_right.unite_prefix(j, [](double) { return true; }, sets);
    } else {
      const double left = r.left(), right = r.right();
      by_right.unite_prefix(j, [&](double key) { return !(key - left > kTolerance); }, sets);
      by_left.unite_prefix(j, [&](double key) { return !(right + key > kTolerance); }, sets);
      by_left.insert({-left, j}, sets);
    }
    by_right.insert(right_key(j), sets);
    ends.push({r.bottom(), j});
  }
}

// The edges of a growing group, kept in IEEE total order: its edge list, thinned as edge_list
// thins, is read from them value by value.
class EdgeSet {
 public:
  void add(const FrameRun& r) {
    values_.insert(r.left());
    values_.insert(r.right());
  }
  // Whether the group's edge list has as many values as `edges` and each lies within the tolerance.
  bool matches(const std::vector<double>& edges) const {
    if (values_.empty()) return edges.empty();
    size_t k = 0;
    for (auto it = values_.begin();;) {
      const double kept = *it;
      if (k >= edges.size() || !(std::fabs(kept - edges[k]) <= kTolerance)) return false;
      ++k;
      if (std::isnan(kept)) break;  // no value exceeds a NaN
      it = values_.upper_bound(kept + kTolerance);
      if (it == values_.end() || std::isnan(*it)) break;
    }
    return k == edges.size();
  }

 private:
  struct TotalOrder {
    bool operator()(double a, double b) const { return total_order_key(a) < total_order_key(b); }
  };
  std::set<double, TotalOrder> values_;
};

// A group growing by the groups stacked below it on the same columns, with what the test of the
// next group asks of it kept as it grows.
struct Stack {
  std::vector<const FrameRun*> runs;
  bool eligible = true;
  double bottom = -INFINITY;
  Extent extent;
  bool merged = false;  // a merge vetted it whole
  bool aside = false;   // its runs are set aside in the page's runs
  std::optional<bool> overlapping;
  // Once a group is tested below it: its edges, and its runs by their lowest reach.
  std::optional<EdgeSet> edges;
  std::multimap<double, const FrameRun*> by_bottom;

  explicit Stack(std::vector<const FrameRun*> group) : runs(std::move(group)) {
    for (const FrameRun* r : runs) note(*r);
  }
  void note(const FrameRun& r) {
    eligible = eligible && r.eligible;
    bottom = std::fmax(bottom, r.bottom());
    extent.add(r);
    if (edges) {
      edges->add(r);
      by_bottom.emplace(high_edge(r.bottom()), &r);
    }
  }
  void prepare() {
    if (edges) return;
    edges.emplace();
    for (const FrameRun* r : runs) {
      edges->add(*r);
      by_bottom.emplace(high_edge(r->bottom()), r);
    }
  }
  bool members_overlap_once() {
    if (merged) return false;
    if (!overlapping) overlapping = members_overlap(runs);
    return *overlapping;
  }
};

// The group with the runs of the stack that may overlap one of its members: a member of the
// stack that overlaps a member of the group reaches into the group's farthest edges.
std::vector<const FrameRun*> with_reaching(const Stack& stack, const std::vector<const FrameRun*>& group) {
  double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
  for (const FrameRun* g : group) {
    left = std::min(left, low_edge(g->left())), right = std::max(right, high_edge(g->right()));
    top = std::min(top, low_edge(g->top())), bottom = std::max(bottom, high_edge(g->bottom()));
  }
  std::vector<const FrameRun*> out = group;
  for (auto it = stack.by_bottom.rbegin(); it != stack.by_bottom.rend() && it->first - top > kTolerance; ++it) {
    const FrameRun& m = *it->second;
    if (high_edge(m.right()) - left > kTolerance && right - low_edge(m.left()) > kTolerance &&
        bottom - low_edge(m.top()) > kTolerance)
      out.push_back(&m);
  }
  return out;
}

// The test of the next group against the stack, and the merge when it passes. The stack is
// vetted whole (its runs followed by the group's): the runs outside it are those not set aside,
// and its members overlap when the stack's own do, the group's do, or one of the group's overlaps
// one of the stack's that reaches into it.
bool merges_into(Stack& stack, const std::vector<const FrameRun*>& group, PageRuns& page) {
  if (!stack.eligible || !std::all_of(group.begin(), group.end(), [](const FrameRun* r) { return r->eligible; }))
    return false;
  if (!(top_of(group) >= stack.bottom - kTolerance)) return false;
  stack.prepare();
  if (!stack.edges->matches(edge_list(group))) return false;
  if (!stack.aside) {
    for (const FrameRun* r : stack.runs) page.set_aside(*r, true);
    stack.aside = true;
  }
  Extent extent = stack.extent;
  for (const FrameRun* r : group) {
    extent.add(*r);
    page.set_aside(*r, true);
  }
  const bool clear =
      !page.any_overlap(extent.box()) && !stack.members_overlap_once() && !members_overlap(with_reaching(stack, group));
  if (!clear) {
    for (const FrameRun* r : group) page.set_aside(*r, false);
    return false;
  }
  for (const FrameRun* r : group) {
    stack.runs.push_back(r);
    stack.note(*r);
  }
  stack.merged = true;
  return true;
}

void restore(Stack& stack, PageRuns& page) {
  if (!stack.aside) return;
  for (const FrameRun* r : stack.runs) page.set_aside(*r, false);
  stack.aside = false;
}

// The last k with v >= marks[k] - tolerance, 0 when none: marks ascend, so those k are a prefix
// (a thinned list holding a NaN holds nothing else).
size_t last_at_or_below(const std::vector<double>& marks, double v) {
  const size_t n = static_cast<size_t>(
      std::partition_point(marks.begin(), marks.end(), [&](double m) { return v >= m - kTolerance; }) - marks.begin());
  return n ? n - 1 : 0;
}

// The grid of one vetted group, or nothing when its frames do not tile a grid.
std::optional<FlowGrid> lay_out(const std::vector<const FrameRun*>& group) {
  const std::vector<double> edges = edge_list(group);
  std::vector<double> tops;
  for (const FrameRun* r : group) tops.push_back(r->top());
  const std::vector<double> row_tops = thinned(std::move(tops));
  FlowGrid grid;
  for (size_t k = 1; k < edges.size(); ++k) grid.column_widths.push_back(edges[k] - edges[k - 1]);
  for (size_t k = 0; k < row_tops.size(); ++k)
    grid.row_heights.push_back(k + 1 < row_tops.size() ? row_tops[k + 1] - row_tops[k] : bottom_of(group) - row_tops[k]);
  const size_t columns = std::max<size_t>(edges.size() > 0 ? edges.size() - 1 : 0, 1);
  std::vector<std::vector<bool>> taken(row_tops.size(), std::vector<bool>(columns, false));
  for (const FrameRun* r : group) {
    size_t first_col = last_at_or_below(edges, r->left()), end_col = last_at_or_below(edges, r->right());
    if (end_col <= first_col) return std::nullopt;
    size_t first_row = last_at_or_below(row_tops, r->top());
    const double bottom = r->bottom() - kTolerance;
    const size_t below = static_cast<size_t>(
        std::partition_point(row_tops.begin(), row_tops.end(), [&](double t) { return t < bottom; }) - row_tops.begin());
    size_t end_row = std::max(below, first_row + 1);
    for (size_t row = first_row; row < end_row; ++row)
      for (size_t col = first_col; col < end_col; ++col) {
        if (row >= taken.size() || col >= columns || taken[row][col]) return std::nullopt;
        taken[row][col] = true;
      }
    grid.cells.push_back({r->frame, r->first, r->end, first_row, first_col, end_row - first_row, end_col - first_col});
  }
  sort_grid_frames(grid.cells, [](const GridCell& c) { return std::pair<uint64_t, uint64_t>(c.row, c.column); });
  grid.page_index = group.front()->page;
  return grid;
}

}  // namespace

FlowGrids build_flow_grid(const std::vector<udm::Block>& blocks) {
  FlowGrids out;
  // 1. Runs of consecutive blocks of one frame.
  std::vector<FrameRun> runs;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const udm::PropertyMap& ext = blocks[i].meta().ext;
    auto frame = ext.text("frame");
    if (!frame) continue;
    bool eligible = !ext.contains("frame_chain") && !ext.contains("columns") && !body::is_vertical_story(blocks[i]);
    if (!runs.empty() && runs.back().frame == *frame && runs.back().end == i) {
      runs.back().end = i + 1;
      runs.back().eligible = runs.back().eligible && eligible;
      continue;
    }
    auto page = ext_page_index(ext);
    auto box = ext_bbox(ext);
    if (!page || !box) continue;
    runs.push_back({std::string(*frame), *page, *box, i, i + 1, eligible});
  }
  // 2. A frame met in two stretches of the list is split in the flow.
  std::unordered_map<std::string, size_t> counts;
  for (const FrameRun& r : runs) ++counts[r.frame];
  for (FrameRun& r : runs)
    if (counts[r.frame] > 1) r.eligible = false;
  // 3. Pages, ascending.
  std::map<uint64_t, std::vector<size_t>> pages;
  for (size_t i = 0; i < runs.size(); ++i) pages[runs[i].page].push_back(i);
  for (const auto& [page, members] : pages) {
    std::vector<const FrameRun*> page_runs;
    for (size_t i : members) {
      runs[i].at = page_runs.size();
      page_runs.push_back(&runs[i]);
    }
    // 4. Frames side by side: their extents overlap vertically, not horizontally.
    Components sets(page_runs.size());
    unite_side_by_side(page_runs, sets);
    std::vector<std::vector<size_t>> by_root;
    std::unordered_map<size_t, size_t> slot;
    for (size_t i = 0; i < members.size(); ++i) {
      auto [it, fresh] = slot.try_emplace(sets.find(i), by_root.size());
      if (fresh) by_root.emplace_back();
      by_root[it->second].push_back(i);
    }
    std::vector<std::vector<size_t>> groups;
    for (std::vector<size_t>& g : by_root)
      if (g.size() > 1) groups.push_back(std::move(g));
    if (groups.empty()) continue;
    // 5. By first run, then by topmost edge.
    sort_frame_groups_by_first(groups);
    auto refs = [&](const std::vector<size_t>& g) {
      std::vector<const FrameRun*> out;
      for (size_t i : g) out.push_back(page_runs[i]);
      return out;
    };
    sort_frame_groups_by_top(groups, [&](const std::vector<size_t>& g) {
      std::vector<double> tops;
      for (size_t i : g) tops.push_back(page_runs[i]->top());
      return tops;
    });
    // 6. Groups stacked on the same columns merge into one.
    PageRuns page_tree(page_runs);
    std::vector<Stack> accepted;
    for (const std::vector<size_t>& g : groups) {
      std::vector<const FrameRun*> group = refs(g);
      if (!accepted.empty() && merges_into(accepted.back(), group, page_tree)) continue;
      if (!accepted.empty()) restore(accepted.back(), page_tree);
      accepted.emplace_back(std::move(group));
    }
    if (!accepted.empty()) restore(accepted.back(), page_tree);
    // 7 to 9. Vetting, the grid, the record. A merged group was vetted whole by its last merge.
    for (Stack& stack : accepted) {
      const std::vector<const FrameRun*>& group = stack.runs;
      if (!stack.eligible) {
        ++out.ineligible;
        out.ineligible_frames += group.size();
        continue;
      }
      std::optional<FlowGrid> grid = stack.merged || group_is_clear(group, page_tree) ? lay_out(group) : std::nullopt;
      if (!grid) {
        ++out.off_grid;
        out.off_grid_frames += group.size();
        continue;
      }
      size_t start = grid->cells.front().first;
      for (const GridCell& c : grid->cells) {
        start = std::min(start, c.first);
        for (size_t i = c.first; i < c.end; ++i) out.covered.insert(i);
      }
      out.starts.emplace(start, out.grids.size());
      out.grids.push_back(std::move(*grid));
    }
  }
  return out;
}

namespace {

struct CellLook {
  std::optional<std::string> fill, border;
  long long border_size = 2;
  std::array<double, 4> insets{};  // top, left, bottom, right
  std::optional<std::string_view> valign;
};

long long border_eighths(double weight) { return std::clamp<long long>(support::round_half_away<long long>(weight * 8), 2, 96); }

CellLook cell_look(body::Ctx& ctx, const std::string& frame) {
  CellLook look;
  const udm::TextFramePrefs* prefs = nullptr;
  for (const udm::Section& s : ctx.doc.sections)
    if (auto it = s.text_frames.find(frame); it != s.text_frames.end()) {
      prefs = &it->second;
      break;
    }
  if (prefs) {
    if (prefs->fill_color && !prefs->fill_color->starts_with("Gradient/"))
      look.fill = body::swatch_hex(ctx, *prefs->fill_color, prefs->fill_tint);
    if (prefs->stroke_weight > 0 && prefs->stroke_color && !prefs->stroke_color->starts_with("Gradient/")) {
      look.border = body::swatch_hex(ctx, *prefs->stroke_color, prefs->stroke_tint);
      if (look.border) look.border_size = border_eighths(prefs->stroke_weight);
    }
    look.insets = prefs->inset;
    if (prefs->vertical_justification == "CenterAlign") look.valign = "center";
    else if (prefs->vertical_justification == "BottomAlign") look.valign = "bottom";
  }
  if (auto it = ctx.frame_table.find(frame); it != ctx.frame_table.end()) {
    const body::BackingShape& backdrop = it->second;
    if (!look.fill && backdrop.fill) look.fill = body::swatch_hex(ctx, backdrop.fill->swatch, backdrop.fill->tint);
    if (!look.border && backdrop.stroke) {
      look.border = body::swatch_hex(ctx, backdrop.stroke->swatch, backdrop.stroke->tint);
      if (look.border) look.border_size = border_eighths(backdrop.stroke->weight);
    }
    if (ctx.backdrops_counted.insert(frame).second) {
      ++ctx.flow_counters.frames_kept;
      if (backdrop.approximated) ++ctx.flow_counters.frames_approximated;
    }
  }
  return look;
}

}  // namespace

void write_flow_grid(Xml& xml, body::Ctx& ctx, const std::vector<udm::Block>& blocks, const FlowGrid& grid) {
  // 1. The text area of the grid's page.
  const auto [text_w, text_h] = ctx.page_text_area(grid.page_index);
  // 2. Column widths, scaled down to the text area.
  double sum = 0;
  for (double w : grid.column_widths) sum += w;
  const double scale = sum > 0 && sum > text_w ? text_w / sum : 1.0;
  std::vector<long long> widths;
  for (double w : grid.column_widths) widths.push_back(std::max<long long>(column_twips(w * scale), 1));
  const long long total = width_sum(widths);
  // 3. Tally.
  ++ctx.flow_counters.grids;
  ctx.flow_counters.grid_frames += grid.cells.size();
  if (scale < 1.0) ++ctx.flow_counters.grids_scaled;
  // 4. The table.
  xml.open("w:tbl").open("w:tblPr").empty("w:tblW", {{"w:w", num(total)}, {"w:type", "dxa"}}).open("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) xml.empty(side, {{"w:val", "nil"}});
  xml.close("w:tblBorders").empty("w:tblLayout", {{"w:type", "fixed"}}).open("w:tblCellMar");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right"}) xml.empty(side, {{"w:w", "0"}, {"w:type", "dxa"}});
  xml.close("w:tblCellMar").close("w:tblPr").open("w:tblGrid");
  for (long long w : widths) xml.empty("w:gridCol", {{"w:w", num(w)}});
  xml.close("w:tblGrid");
  // 5. Cell looks.
  std::vector<CellLook> looks;
  for (const GridCell& c : grid.cells) looks.push_back(cell_look(ctx, c.frame));
  // 6. Rows. Each row keeps the cells that cover it, by column and then in cell order, so that the
  // walks over its columns meet its cells and gaps without searching the whole grid.
  const size_t columns = widths.size(), rows = grid.row_heights.size();
  struct Covering {
    size_t row, column, cell;
  };
  std::vector<Covering> covers;
  for (size_t i = 0; i < grid.cells.size(); ++i) {
    const GridCell& g = grid.cells[i];
    for (size_t r = g.row; r < rows && r < g.row + g.row_span; ++r) covers.push_back({r, g.column, i});
  }
  std::sort(covers.begin(), covers.end(),
            [](const Covering& a, const Covering& b) { return std::tie(a.row, a.column, a.cell) < std::tie(b.row, b.column, b.cell); });
  // For each entry, the farthest end of the spans of its row's entries up to it, and the first
  // entry from it on whose span covers any column.
  std::vector<size_t> farthest(covers.size()), next_covering(covers.size());
  for (size_t from = 0, to = 0; from < covers.size(); from = to) {
    for (to = from; to < covers.size() && covers[to].row == covers[from].row; ++to) {
      const GridCell& g = grid.cells[covers[to].cell];
      farthest[to] = std::max(to > from ? farthest[to - 1] : 0, g.column + g.column_span);
    }
    for (size_t k = to, next = to; k-- > from;) {
      const GridCell& g = grid.cells[covers[k].cell];
      next_covering[k] = next = g.column < g.column + g.column_span ? k : next;
    }
  }
  std::vector<long long> before(columns + 1, 0);  // the widths summed up to each column
  for (size_t k = 0; k < columns; ++k) before[k + 1] = before[k] + std::clamp<long long>(widths[k], 0, INT32_MAX);
  auto span_width = [&](size_t from, size_t span) {  // width_sum's value
    from = std::min(from, columns);
    const size_t to = from + std::min(span, columns - from);
    return std::min<long long>(before[to] - before[from], INT32_MAX);
  };
  for (size_t r = 0, first = 0; r < rows; ++r) {
    while (first < covers.size() && covers[first].row < r) ++first;
    size_t end = first;
    while (end < covers.size() && covers[end].row == r) ++end;
    // The first cell of the row that starts at column c, looked for from `at` on (c grows).
    auto starting = [&](size_t& at, size_t c) -> std::optional<size_t> {
      while (at < end && covers[at].column < c) ++at;
      if (at < end && covers[at].column == c) return covers[at].cell;
      return std::nullopt;
    };
    // The first column from x on that a cell of the row covers: the farthest end of the cells
    // starting by x, else the first cell after x that covers any column.
    auto covered_from = [&](size_t x) {
      const size_t k = static_cast<size_t>(
          std::partition_point(covers.begin() + static_cast<std::ptrdiff_t>(first), covers.begin() + static_cast<std::ptrdiff_t>(end),
                               [&](const Covering& c) { return c.column <= x; }) -
          covers.begin());
      if (k > first && farthest[k - 1] > x) return x;
      return k < end && next_covering[k] < end ? covers[next_covering[k]].column : SIZE_MAX;
    };
    const double h = grid.row_heights[r];
    std::optional<double> v;
    size_t at = first;
    for (size_t c = 0; c < columns;) {
      std::optional<size_t> cell = starting(at, c);
      if (!cell) {  // nor does a cell start at any column before the next that one starts at
        v = 0;
        c = at < end ? covers[at].column : columns;
        continue;
      }
      const GridCell& g = grid.cells[*cell];
      if (g.row == r) {
        double sum_insets = looks[*cell].insets[0] + looks[*cell].insets[2];
        v = v ? std::min(*v, sum_insets) : sum_insets;
      }
      c += g.column_span;
    }
    xml.open("w:tr").open("w:trPr");
    if (h <= text_h) xml.empty("w:cantSplit");
    else ++ctx.flow_counters.rows_broken;
    xml.empty("w:trHeight", {{"w:val", num(twips(h - std::min(v.value_or(0), h)))}, {"w:hRule", "atLeast"}}).close("w:trPr");
    at = first;
    for (size_t c = 0; c < columns;) {
      std::optional<size_t> cell = starting(at, c);
      if (cell) {
        const GridCell& g = grid.cells[*cell];
        const CellLook& look = looks[*cell];
        std::optional<std::string_view> merge;
        if (g.row_span > 1) merge = r == g.row ? "restart" : "continue";
        body::write_grid_cell(xml, span_width(c, g.column_span), g.column_span, merge);
        xml.open("w:tcBorders");
        for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right"}) {
          if (look.border)
            xml.empty(side, {{"w:val", "single"}, {"w:sz", num(look.border_size)}, {"w:space", "0"}, {"w:color", *look.border}});
          else xml.empty(side, {{"w:val", "nil"}});
        }
        xml.close("w:tcBorders");
        if (look.fill) xml.empty("w:shd", {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", *look.fill}});
        xml.open("w:tcMar");
        const std::array<std::pair<std::string_view, double>, 4> margins{
            std::pair{"w:top", look.insets[0]}, std::pair{"w:left", look.insets[1]}, std::pair{"w:bottom", look.insets[2]},
            std::pair{"w:right", look.insets[3]}};
        for (const auto& [side, inset] : margins) xml.empty(side, {{"w:w", num(unsigned_twips(inset))}, {"w:type", "dxa"}});
        xml.close("w:tcMar");
        if (look.valign) xml.empty("w:vAlign", {{"w:val", *look.valign}});
        xml.close("w:tcPr");
        if (r == g.row) {
          std::vector<udm::Block> content(blocks.begin() + static_cast<std::ptrdiff_t>(g.first),
                                          blocks.begin() + static_cast<std::ptrdiff_t>(g.end));
          bool saved = std::exchange(ctx.in_cell, true), saved_bare = std::exchange(ctx.in_bare_grid_cell, !look.fill);
          body::write_blocks(xml, ctx, content, true);
          ctx.in_cell = saved;
          ctx.in_bare_grid_cell = saved_bare;
        } else {
          body::write_spacer_paragraph(xml);
        }
        xml.close("w:tc");
        c += g.column_span;
      } else {
        const size_t s = std::min(covered_from(c + 1), columns) - c;
        body::write_grid_cell(xml, span_width(c, s), s, std::nullopt);
        xml.close("w:tcPr");
        body::write_spacer_paragraph(xml);
        xml.close("w:tc");
        c += s;
      }
    }
    xml.close("w:tr");
  }
  xml.close("w:tbl");
}

}  // namespace docx
