// The tab stops of a style chain, each style's list merged over its parent's, held so that the
// styles of one chain share what they inherit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "udm/property.h"

namespace udm {

// A TabList value as merge_by_position gives it: absent, a value that is not a list (kept as it
// stands), or a list of stops in order of position. A merged list shares every stop it keeps
// with the list beneath, so a chain of N styles each adding a stop holds about N log N nodes,
// not the N²/2 stops of N separate lists. Copies share everything; nothing is ever changed.
class TabStopList {
 public:
  TabStopList() = default;
  // The stops of `value` in order of position, stable, none replaced (a paragraph's own list as
  // it is read alone); a value that is not a list is kept as it stands.
  static TabStopList in_order(const PropertyValue& value);

  // merge_by_position(this list, own): the same items in the same order.
  TabStopList merged(const PropertyValue& own) const;
  // The list merged without `own`, a list whose stops this one holds: each of its stops has a
  // finite position, and no stop of this list lies within 0.005 pt of another (each merge then
  // only adds its stops, and taking one out undoes it).
  TabStopList without(const PropertyValue& own) const;

  bool present() const { return kind_ != Kind::Absent; }
  size_t size() const;
  // The value itself: the list of stops built anew, or the value that is not a list.
  std::optional<PropertyValue> value() const;
  // The stops in order.
  void for_each(const std::function<void(const PropertyValue&)>& f) const;
  // The first stop in order, of those with a position, for which `from` holds; `from` must be
  // false and then true along the positions in ascending order.
  const PropertyValue* first_where(const std::function<bool(double)>& from) const;

  friend bool operator==(const TabStopList& a, const TabStopList& b) { return a.value() == b.value(); }

  struct Node;

 private:
  enum class Kind { Absent, Value, List };
  Kind kind_ = Kind::Absent;
  std::shared_ptr<const PropertyValue> value_;  // Kind::Value
  std::shared_ptr<const Node> root_;            // Kind::List
  // The list as a merge over it reads it first: each run of stops within 0.005 pt of the one
  // before becomes its last stop (mostly the list itself, shared). Made by each merge; a list
  // taken in_order is read again when a merge goes over it.
  std::shared_ptr<const Node> read_again_;
};

}  // namespace udm
