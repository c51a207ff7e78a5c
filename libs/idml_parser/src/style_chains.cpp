// Style inheritance: every style's resolved properties from its BasedOn chain.
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "idml/styles.h"
#include "udm/tab_stops.h"

namespace idml {

using udm::PropertyMap;
using udm::PropertyValue;

namespace {

// The GREP styles gathered down a chain: each item once (by ==), in the order first taken. The
// styles resolved along one walk share its list, each holding the prefix taken up to itself; a
// walk that starts over takes a new list, as the styles before hold the old one.
class GrepStyles {
 public:
  GrepStyles() : taken_(0, Hash{&items_}, Same{&items_}) {}
  GrepStyles(const GrepStyles&) = delete;
  GrepStyles& operator=(const GrepStyles&) = delete;

  // A resolved ancestor's list, whose items were each taken once already, in place of any held.
  void start_from(std::span<const PropertyValue> items) {
    taken_.clear();
    items_ = std::make_shared<PropertyValue::List>(items.begin(), items.end());
    for (size_t i = 0; i < items_->size(); ++i) taken_.insert(i);
  }
  void take(const PropertyValue& item) {
    items_->push_back(item);
    if (!taken_.insert(items_->size() - 1).second) items_->pop_back();
  }
  udm::SharedListPrefix items() const { return udm::SharedListPrefix(items_, items_->size()); }

 private:
  // The set holds places in `items_`.
  struct Hash {
    const std::shared_ptr<PropertyValue::List>* items;
    size_t operator()(size_t i) const { return udm::hash_value((**items)[i]); }
  };
  struct Same {
    const std::shared_ptr<PropertyValue::List>* items;
    bool operator()(size_t a, size_t b) const { return (**items)[a] == (**items)[b]; }
  };
  std::shared_ptr<PropertyValue::List> items_ = std::make_shared<PropertyValue::List>();
  std::unordered_set<size_t, Hash, Same> taken_;
};

// Applies one style's own properties over a resolved map: GREP styles accumulate in `greps` and
// tab lists merge by position into `tabs`, neither in the map; everything else is replaced.
void apply_own_props(const udm::Style& style, PropertyMap& result, GrepStyles& greps, udm::TabStopList& tabs) {
  result.overlay(style.props);
  if (const PropertyValue* own_greps = style.props.get("AllGREPStyles")) {
    result.remove("AllGREPStyles");
    if (const PropertyValue::List* items = own_greps->as_list())
      for (const PropertyValue& item : *items) greps.take(item);
  }
  if (const PropertyValue* own_tabs = style.props.get("TabList")) {
    result.remove("TabList");
    tabs = tabs.merged(*own_tabs);
  }
}

struct Resolved {
  PropertyMap props;
  udm::SharedListPrefix greps;
  udm::TabStopList tabs;
  size_t length;  // the styles of its chain
};

// The nearest kMaxChainStyles styles of a long chain, resolved as the chain of those alone, kept
// so that it moves one style down the chain (a style added nearest, the farthest dropped) at the
// cost of those two styles: a key takes the value of its nearest setter, a GREP style is taken
// where it first comes, and tab stops merge, all as apply_own_props over the styles from the
// farthest would give. Tab stops of which no two are within 0.005 pt only add up, so they move
// with the window; others are merged over the whole window again when asked for.
class ChainWindow {
 public:
  void clear() {
    styles_.clear();
    setters_.clear();
    occurrences_.clear();
    first_.clear();
    positions_.clear();
    near_pairs_ = lists_ = unusable_lists_ = 0;
    tabs_ = {};
    tabs_valid_ = true;
    props_.reset();
    greps_.reset();
  }

  void add_nearest(const udm::Style& style) {
    const uint64_t seq = next_seq_++;
    styles_.push_back({&style, seq});
    for (const auto& [k, v] : style.props) {
      if (k == "AllGREPStyles" || k == "TabList") continue;
      setters_[k].push_back(&v);
      props_.reset();
    }
    if (const PropertyValue::List* items = greps_of(style)) {
      for (size_t i = 0; i < items->size(); ++i) {
        const PropertyValue* item = &(*items)[i];
        auto& at = occurrences_[item];
        if (at.empty()) first_.emplace(Place{seq, i}, item);
        at.push_back({Place{seq, i}, item});
      }
      if (!items->empty()) greps_.reset();
    }
    if (const PropertyValue* own = style.props.get("TabList")) {
      count_tabs(*own, +1);
      if (tabs_valid_ && fast_tabs()) tabs_ = tabs_.merged(*own);
      else tabs_valid_ = false;
    }
  }

  void drop_farthest() {
    const auto [style, seq] = styles_.front();
    styles_.pop_front();
    for (const auto& [k, v] : style->props) {
      if (k == "AllGREPStyles" || k == "TabList") continue;
      auto it = setters_.find(k);
      it->second.pop_front();
      if (it->second.empty()) setters_.erase(it);
      props_.reset();
    }
    if (const PropertyValue::List* items = greps_of(*style)) {
      for (size_t i = 0; i < items->size(); ++i) {
        auto it = occurrences_.find(&(*items)[i]);
        first_.erase(it->second.front().first);
        it->second.pop_front();
        if (it->second.empty()) occurrences_.erase(it);
        else first_.emplace(it->second.front());  // the next, with its own item (equal, not the same)
      }
      if (!items->empty()) greps_.reset();
    }
    if (const PropertyValue* own = style->props.get("TabList")) {
      if (tabs_valid_) tabs_ = lists_ > 1 ? tabs_.without(*own) : udm::TabStopList();
      count_tabs(*own, -1);
    }
  }

  Resolved resolved() {
    if (!props_) {
      PropertyMap::Storage entries;
      entries.reserve(setters_.size());
      for (const auto& [k, values] : setters_) entries.emplace_back(std::string(k), *values.back());
      props_ = PropertyMap::take_entries(entries);
    }
    if (!greps_) {
      PropertyValue::List items;
      items.reserve(first_.size());
      for (const auto& [at, item] : first_) items.push_back(*item);
      greps_ = udm::SharedListPrefix(std::move(items));
    }
    if (!tabs_valid_) {
      udm::TabStopList tabs;
      for (const auto& [style, seq] : styles_)
        if (const PropertyValue* own = style->props.get("TabList")) tabs = tabs.merged(*own);
      if (!fast_tabs()) return Resolved{*props_, *greps_, std::move(tabs), kMaxChainStyles};
      tabs_ = std::move(tabs);
      tabs_valid_ = true;
    }
    return Resolved{*props_, *greps_, tabs_, kMaxChainStyles};
  }

 private:
  static const PropertyValue::List* greps_of(const udm::Style& style) {
    const PropertyValue* v = style.props.get("AllGREPStyles");
    return v ? v->as_list() : nullptr;
  }
  // Whether the window's tab stops only add up: every TabList a list of stops at finite
  // positions, no two within 0.005 pt.
  bool fast_tabs() const { return unusable_lists_ == 0 && near_pairs_ == 0; }
  static bool near(double a, double b) { return b - a <= 0.005; }  // a <= b
  void count_tabs(const PropertyValue& own, int sign) {
    lists_ += sign;
    const PropertyValue::List* list = own.as_list();
    bool usable = list != nullptr;
    if (list)
      for (const PropertyValue& item : *list) {
        std::optional<double> q = udm::tab_stop_position(item);
        if (!q || !std::isfinite(*q)) {
          usable = false;
          continue;
        }
        if (sign > 0) {
          auto it = positions_.insert(*q);
          auto next = std::next(it);
          if (it != positions_.begin() && next != positions_.end() && near(*std::prev(it), *next)) --near_pairs_;
          if (it != positions_.begin() && near(*std::prev(it), *it)) ++near_pairs_;
          if (next != positions_.end() && near(*it, *next)) ++near_pairs_;
        } else {
          auto it = positions_.find(*q);
          auto next = std::next(it);
          if (it != positions_.begin() && near(*std::prev(it), *it)) --near_pairs_;
          if (next != positions_.end() && near(*it, *next)) --near_pairs_;
          if (it != positions_.begin() && next != positions_.end() && near(*std::prev(it), *next)) ++near_pairs_;
          positions_.erase(it);
        }
      }
    if (!usable) unusable_lists_ += sign;
  }

  struct ByKey {
    bool operator()(std::string_view a, std::string_view b) const { return udm::detail::key_before(a, b); }
  };
  struct ItemHash {
    size_t operator()(const PropertyValue* v) const { return udm::hash_value(*v); }
  };
  struct SameItem {
    bool operator()(const PropertyValue* a, const PropertyValue* b) const { return *a == *b; }
  };
  using Place = std::pair<uint64_t, size_t>;  // a style of the window (by when it came) and an item of its list

  std::deque<std::pair<const udm::Style*, uint64_t>> styles_;  // the farthest first
  uint64_t next_seq_ = 0;
  std::map<std::string_view, std::deque<const PropertyValue*>, ByKey> setters_;  // the farthest first
  // Each GREP style's occurrences in the window, by value: where, and the item there.
  std::unordered_map<const PropertyValue*, std::deque<std::pair<Place, const PropertyValue*>>, ItemHash, SameItem>
      occurrences_;
  std::map<Place, const PropertyValue*> first_;  // where each GREP style first comes
  std::multiset<double> positions_;  // of the tab stops
  size_t near_pairs_ = 0;            // neighbours in `positions_` within 0.005 pt
  size_t lists_ = 0;                 // styles with a TabList
  size_t unusable_lists_ = 0;        // of them, those not a list of stops at finite positions
  udm::TabStopList tabs_;
  bool tabs_valid_ = true;  // `tabs_` is the window's
  std::optional<PropertyMap> props_;
  std::optional<udm::SharedListPrefix> greps_;
};

// Resolves the styles whose chains are longer than kMaxChainStyles, each over its nearest ones:
// down each long chain from its top, and round each long loop, the window moves one style at a
// time; a style whose parent's window is not the one at hand (a second branch below a style)
// has its window walked afresh.
void resolve_cut_chains(const udm::StyleMap& styles, const std::unordered_set<std::string_view>& cut_styles,
                        std::unordered_map<std::string_view, Resolved>& done, ChainCuts& cuts) {
  auto cut = [&](std::string_view id) { return cut_styles.contains(id); };
  // The cut styles below each style, and the tops: cut styles below a style that is not.
  std::unordered_map<std::string_view, std::vector<std::string_view>> below;
  std::vector<std::string_view> tops;
  for (const auto& [id, style] : styles) {
    if (!cut(id)) continue;
    if (!cuts.count++) cuts.first = id;
    const std::string_view parent = styles.find(*style.based_on)->first;  // a cut style has one
    below[parent].push_back(id);
    if (!cut(parent)) tops.push_back(id);
  }
  ChainWindow window;
  std::optional<std::string_view> window_of;
  std::vector<const udm::Style*> walk;
  auto walk_afresh = [&](std::string_view id) {
    walk.clear();
    for (auto it = styles.find(id);;) {
      walk.push_back(&it->second);
      if (walk.size() == kMaxChainStyles) break;
      it = styles.find(*it->second.based_on);
    }
    window.clear();
    for (size_t t = walk.size(); t-- > 0;) window.add_nearest(*walk[t]);
    window_of = id;
  };
  // Resolves `start` (its window walked afresh when `parent` is none) and every cut style below it.
  std::vector<std::pair<std::string_view, std::string_view>> stack;  // (style, its parent)
  auto descend = [&](std::string_view start, std::optional<std::string_view> parent) {
    if (parent) stack.emplace_back(start, *parent);
    else {
      walk_afresh(start);
      done.emplace(start, window.resolved());
      if (auto b = below.find(start); b != below.end())
        for (std::string_view child : b->second) stack.emplace_back(child, start);
    }
    while (!stack.empty()) {
      const auto [id, from] = stack.back();
      stack.pop_back();
      if (done.contains(id)) continue;  // a loop's member come round to
      if (window_of != from) walk_afresh(from);
      window.add_nearest(styles.find(id)->second);
      window.drop_farthest();
      window_of = id;
      done.emplace(id, window.resolved());
      if (auto b = below.find(id); b != below.end())
        for (std::string_view child : b->second) stack.emplace_back(child, id);
    }
  };
  for (std::string_view top : tops) descend(top, styles.find(*styles.find(top)->second.based_on)->first);
  // What is left lies in long loops or below them: each loop is entered at the first of its
  // members met going up from such a style.
  std::unordered_set<std::string_view> seen;
  for (const auto& [id, style] : styles) {
    if (!cut(id) || done.contains(id)) continue;
    seen.clear();
    std::string_view current = id;
    while (seen.insert(current).second) current = styles.find(*styles.find(current)->second.based_on)->first;
    descend(current, std::nullopt);
  }
}

}  // namespace

ChainCuts resolve_style_chains(udm::StyleMap& styles) {
  // Each style's resolved map builds on its parent's, so every chain is walked once. Each member
  // of a loop is resolved on its own, from its farthest distinct ancestor down, as it sees the
  // loop from its own place: one walk of the loop per member. A style above a loop builds on the
  // member its chain enters the loop at, whose own walk is the rest of the style's.
  //
  // A walk stops after kMaxChainStyles styles. A style whose chain is longer (its parent's and
  // one more, or a loop's of more) is left to resolve_cut_chains, which resolves each such style
  // over its nearest ones; the walks here find them as they count.
  std::unordered_map<std::string_view, Resolved> done;
  std::unordered_set<std::string_view> cut;  // the styles of chains longer than kMaxChainStyles
  std::vector<std::pair<std::string_view, const udm::Style*>> chain;  // nearest first, up to a resolved ancestor
  std::unordered_map<std::string_view, size_t> on_chain;              // id -> its place in `chain`
  // The GREP styles of the style resolved last: a chain that builds on it (the next in a long
  // chain mostly) goes on with them rather than gathering its base's again.
  GrepStyles greps;
  std::optional<std::string_view> greps_of;
  auto cut_up_to = [&](size_t s) {  // the styles of `chain` up to `s` have long chains
    for (size_t t = 0; t <= s; ++t) cut.insert(chain[t].first);
  };
  for (const auto& [id, style] : styles) {
    if (done.contains(id) || cut.contains(id)) continue;
    chain.clear();
    on_chain.clear();
    const Resolved* base = nullptr;
    std::optional<std::string_view> base_id;
    std::optional<size_t> loop_start;
    bool below_cut = false;
    std::string_view current = id;
    for (;;) {
      if (auto d = done.find(current); d != done.end()) {
        base = &d->second;
        base_id = d->first;
        break;
      }
      if (!cut.empty() && cut.contains(current)) {
        below_cut = true;
        break;
      }
      if (auto c = on_chain.find(current); c != on_chain.end()) {
        loop_start = c->second;
        break;
      }
      auto it = styles.find(current);
      if (it == styles.end()) break;
      on_chain.emplace(it->first, chain.size());
      chain.emplace_back(it->first, &it->second);
      if (!it->second.based_on) break;
      current = *it->second.based_on;
    }
    if (below_cut) {
      cut_up_to(chain.size() - 1);
      continue;
    }
    size_t unresolved = chain.size();  // the nearest styles of the chain, resolved below over `base`
    if (loop_start) {
      // Member i's chain goes round the loop from i to the member before it.
      const size_t k = chain.size() - *loop_start;
      if (k > kMaxChainStyles) {
        cut_up_to(chain.size() - 1);
        continue;
      }
      for (size_t i = 0; i < k; ++i) {
        PropertyMap result;
        udm::TabStopList tabs;
        greps.start_from({});
        for (size_t t = k; t-- > 0;) apply_own_props(*chain[*loop_start + (i + t) % k].second, result, greps, tabs);
        greps_of = chain[*loop_start + i].first;
        done.emplace(*greps_of, Resolved{std::move(result), greps.items(), std::move(tabs), k});
      }
      unresolved = *loop_start;
      base_id = chain[unresolved].first;
      base = &done.at(*base_id);
    }
    PropertyMap result;
    udm::TabStopList tabs;
    size_t length = 0;
    if (base) {
      result = base->props;
      tabs = base->tabs;
      length = base->length;
    }
    if (!base_id || base_id != greps_of) greps.start_from(base ? base->greps.items() : std::span<const PropertyValue>());
    for (size_t s = unresolved; s-- > 0;) {
      if (++length > kMaxChainStyles) {
        cut_up_to(s);
        break;
      }
      apply_own_props(*chain[s].second, result, greps, tabs);
      greps_of = chain[s].first;
      done.emplace(chain[s].first, Resolved{result, greps.items(), tabs, length});  // shares the entries until the next style changes them
    }
  }
  ChainCuts cuts;
  if (!cut.empty()) resolve_cut_chains(styles, cut, done, cuts);
  for (auto& [id, style] : styles) {
    Resolved& r = done.at(id);
    style.resolved = std::move(r.props);
    style.grep_styles = std::move(r.greps);
    style.tab_stops = std::move(r.tabs);
  }
  return cuts;
}

}  // namespace idml
