#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "udm/document.h"

using namespace udm;

TEST(PropertyValueFromText, TypesAttributeTexts) {
  struct Case {
    const char* text;
    PropertyValue::Kind kind;
    double number;
  } cases[] = {
      {"true", PropertyValue::Kind::Bool, 0},      {"false", PropertyValue::Kind::Bool, 0},
      {"True", PropertyValue::Kind::String, 0},    {"", PropertyValue::Kind::String, 0},
      {"12", PropertyValue::Kind::Number, 12},     {"-0.5e2", PropertyValue::Kind::Number, -50},
      {"+3", PropertyValue::Kind::Number, 3},      {"1e999", PropertyValue::Kind::String, 0},
      {"12pt", PropertyValue::Kind::String, 0},    {"0 0 10 10", PropertyValue::Kind::String, 0},
      {".", PropertyValue::Kind::String, 0},       {"-", PropertyValue::Kind::String, 0},
      {"1.2.3", PropertyValue::Kind::String, 0},   {"e5", PropertyValue::Kind::String, 0},
      {"1-2", PropertyValue::Kind::String, 0},     {" 12", PropertyValue::Kind::String, 0},
  };
  for (const auto& c : cases) {
    PropertyValue v = property_value_from_text(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    if (c.kind == PropertyValue::Kind::Number) {
      EXPECT_DOUBLE_EQ(*v.as_number(), c.number) << c.text;
    }
    if (c.kind == PropertyValue::Kind::String) {
      EXPECT_EQ(*v.as_string(), c.text);
    }
  }
  EXPECT_TRUE(*property_value_from_text("true").as_bool());
}

TEST(PropertyValue, AsF64AndEquality) {
  EXPECT_EQ(PropertyValue("2.5").as_f64(), 2.5);
  EXPECT_FALSE(PropertyValue(" 2.5").as_f64().has_value());
  EXPECT_FALSE(PropertyValue(true).as_f64().has_value());
  EXPECT_FALSE(PropertyValue(PropertyValue::List{}).as_f64().has_value());
  EXPECT_TRUE(std::isinf(*PropertyValue("-Infinity").as_f64()));
  EXPECT_TRUE(std::isnan(*PropertyValue("nan").as_f64()));

  // Deep equality: lists in order, maps by entries; numbers numerically.
  PropertyMap a;
  a.insert("Position", 72.0);
  PropertyMap b;
  b.insert("Position", 72.0);
  EXPECT_EQ(PropertyValue(a), PropertyValue(b));
  EXPECT_NE(PropertyValue(1.0), PropertyValue("1"));
  EXPECT_NE(PropertyValue(std::nan("")), PropertyValue(std::nan("")));
}

TEST(PropertyMap, OrdersKeysByBytesAndReplaces) {
  PropertyMap m;
  EXPECT_FALSE(m.insert("b", 1.0).has_value());
  m.insert("a", 2.0);
  m.insert("ab", 3.0);
  m.insert("\xC3\xA9", 4.0);  // non-ASCII sorts after ASCII by bytes
  auto old = m.insert("a", 5.0);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old->as_number(), 2.0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"}));
  EXPECT_EQ(m.remove("ab")->as_f64(), 3.0);
  EXPECT_FALSE(m.contains("ab"));
}

// Copies share their entries until one changes: every way of changing a copy leaves the others
// as they were, nested maps included.
TEST(PropertyMap, CopiesChangeApart) {
  PropertyMap inner;
  inner.insert("Position", 36.0);
  PropertyMap base;
  base.insert("a", 1.0);
  base.insert("b", "text");
  base.insert("nested", PropertyValue(inner));
  const PropertyMap original = base;

  std::vector<std::function<void(PropertyMap&)>> changes = {
      [](PropertyMap& m) { m.insert("a", 2.0); },
      [](PropertyMap& m) { m.insert("c", 3.0); },
      [](PropertyMap& m) { m.remove("b"); },
      [](PropertyMap& m) { *m.get("a") = PropertyValue(9.0); },
      [](PropertyMap& m) { m.get("nested")->as_map()->insert("Position", 72.0); },
      [](PropertyMap& m) { m.begin()->second = PropertyValue(false); },
      [](PropertyMap& m) { m.clear(); },
      [&](PropertyMap& m) { m.overlay(inner); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    PropertyMap copy = base;
    PropertyMap second = copy;
    changes[i](copy);
    EXPECT_NE(copy, original) << i;
    EXPECT_EQ(base, original) << i;
    EXPECT_EQ(second, original) << i;
    EXPECT_EQ(*base.get("nested")->as_map()->number("Position"), 36.0) << i;
  }
  // Asking for a key a map lacks, or removing one, changes nothing.
  PropertyMap copy = base;
  EXPECT_EQ(copy.get("missing"), nullptr);
  EXPECT_FALSE(copy.remove("missing"));
  EXPECT_EQ(copy, base);
  // An empty map takes the overlaid map's entries.
  PropertyMap empty;
  empty.overlay(base);
  EXPECT_EQ(empty, base);
  empty.insert("a", 5.0);
  EXPECT_EQ(*base.number("a"), 1.0);
}

namespace {

PropertyValue tab(double pos) {
  PropertyMap m;
  m.insert("Position", pos);
  m.insert("Alignment", "LeftAlign");
  return PropertyValue(m);
}

std::vector<double> positions(const PropertyValue& v) {
  std::vector<double> out;
  for (const auto& item : *v.as_list()) out.push_back(*item.as_map()->number("Position"));
  return out;
}

Document doc_with_styles() {
  Document d = Document::make("idml");
  Style ps{"ParagraphStyle/Body", "Body", std::nullopt, {}, {}, {}, {}};
  ps.resolved.insert("PointSize", 10.0);
  ps.tab_stops = TabStopList().merged(PropertyValue(PropertyValue::List{tab(36), tab(72)}));
  d.paragraph_styles.emplace(ps.id, ps);
  Style cs{"CharacterStyle/Big", "Big", std::nullopt, {}, {}, {}, {}};
  cs.resolved.insert("PointSize", 12.0);
  d.character_styles.emplace(cs.id, cs);
  return d;
}

}  // namespace

TEST(EffectiveAttributes, OverlayOrder) {
  Document d = doc_with_styles();
  Paragraph p;
  p.style = "ParagraphStyle/Body";
  TextRun run;
  run.char_style = "CharacterStyle/Big";
  EXPECT_EQ(run_properties(d, p, run).number("PointSize"), 12.0);
  run.attrs.insert("PointSize", 9.0);
  EXPECT_EQ(run_properties(d, p, run).number("PointSize"), 9.0);
  // An unknown character style is skipped; paragraph attributes beat the paragraph style.
  run.attrs.clear();
  run.char_style = "CharacterStyle/Missing";
  p.attrs.insert("PointSize", 11.0);
  EXPECT_EQ(run_properties(d, p, run).number("PointSize"), 11.0);

  Paragraph unknown;
  unknown.style = "ParagraphStyle/Nope";
  unknown.attrs.insert("Justification", "CenterAlign");
  PropertyMap only_own = paragraph_properties(d.paragraph_styles, unknown);
  EXPECT_EQ(only_own.size(), 1u);
  EXPECT_EQ(unknown.style, "ParagraphStyle/Nope");
}

TEST(EffectiveAttributes, TabListsMergeByPosition) {
  Document d = doc_with_styles();
  Paragraph p;
  p.style = "ParagraphStyle/Body";
  p.attrs.insert("TabList", PropertyValue(PropertyValue::List{tab(72.003), tab(18)}));
  PropertyMap eff = paragraph_properties(d.paragraph_styles, p);
  EXPECT_EQ(positions(*eff.get("TabList")), (std::vector<double>{18, 36, 72.003}));

  // A paragraph TabList that is not a list leaves the style's list.
  p.attrs.insert("TabList", "");
  eff = paragraph_properties(d.paragraph_styles, p);
  EXPECT_EQ(positions(*eff.get("TabList")), (std::vector<double>{36, 72}));
  // With no style list the paragraph keeps its own value.
  Paragraph bare;
  bare.attrs.insert("TabList", "");
  EXPECT_EQ(*paragraph_properties(d.paragraph_styles, bare).text("TabList"), "");
}

TEST(MergeByPosition, StopsWithoutPositionSortLast) {
  PropertyValue odd("x");
  PropertyValue own(PropertyValue::List{odd, tab(50), tab(10)});
  PropertyValue merged = merge_by_position(nullptr, own);
  const auto& l = *merged.as_list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(*l[0].as_map()->number("Position"), 10);
  EXPECT_EQ(l[2], odd);
}

// Lists merged in one go agree with the stops taken one at a time, each replacing the first stop
// taken so far within 0.005 pt, then sorted: positions close enough to chain, stops that drift by
// replacement into a crowd, repeated and unordered positions, parents already merged, and stops
// whose position is text, infinite, NaN or missing.
TEST(MergeByPosition, AgreesWithStopsTakenOneByOne) {
  auto position = [](const PropertyValue& item) -> std::optional<double> {
    const PropertyMap* m = item.as_map();
    const PropertyValue* p = m ? m->get("Position") : nullptr;
    std::optional<double> d = p ? p->as_f64() : std::nullopt;
    return d && !std::isnan(*d) ? d : std::nullopt;
  };
  auto one_by_one = [&](const PropertyValue::List& parent, const PropertyValue::List& own) {
    PropertyValue::List out;
    for (const auto* list : {&parent, &own})
      for (const PropertyValue& item : *list) {
        auto pos = position(item);
        auto near = std::find_if(out.begin(), out.end(), [&](const PropertyValue& e) {
          auto ep = position(e);
          return pos && ep && std::fabs(*ep - *pos) <= 0.005;
        });
        if (near != out.end()) *near = item;
        else out.push_back(item);
      }
    std::stable_sort(out.begin(), out.end(), [&](const PropertyValue& a, const PropertyValue& b) {
      auto pa = position(a), pb = position(b);
      return pa && pb ? *pa < *pb : pa.has_value() && !pb.has_value();
    });
    return out;
  };
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 400; ++round) {
    PropertyValue::List lists[2];
    // Every fourth parent rises by more than 0.005 pt a stop (or by 0.005 exactly at times), as a
    // merged list does.
    const bool rising = round % 4 == 1;
    double rise = 0;
    for (auto& list : lists)
      for (uint32_t i = 0, n = next(round % 3 == 0 ? 80 : 12); i < n; ++i) {
        PropertyMap stop;
        stop.insert("Id", static_cast<double>(round * 1000 + i));  // tells equal positions apart
        const uint32_t kind = next(20);
        rise += next(30) == 0 ? 0.005 : 0.0051 + 0.0025 * next(3);
        // Else steps of 0.0025 pt over a few points: within 0.005 of two neighbours on each side.
        const double grid = rising && &list == &lists[0] ? rise : 0.0025 * next(round % 2 ? 12 : 400);
        if (kind == 0) stop.insert("Position", "inf");
        else if (kind == 1) stop.insert("Position", "nan");
        else if (kind == 2) stop.insert("Position", std::to_string(grid));
        else if (kind > 3) stop.insert("Position", grid);
        list.push_back(kind == 19 ? PropertyValue("x") : PropertyValue(stop));
      }
    const PropertyValue parent(lists[0]);
    EXPECT_EQ(*merge_by_position(&parent, PropertyValue(lists[1])).as_list(), one_by_one(lists[0], lists[1])) << round;
  }
}

// A chain of lists merged one over another in a TabStopList holds what merge_by_position gives
// merged level by level: stops crowded within 0.005 pt that the next level reads again, stops
// replaced and moved, lists that are not lists, and stops whose position is text, infinite, NaN
// or missing; the first stop past a position is the one a scan of the merged list finds.
TEST(TabStopList, ChainsAgreeWithListsMergedLevelByLevel) {
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int id = 0;
  auto random_list = [&](uint32_t n, double step) {
    PropertyValue::List list;
    for (uint32_t i = 0; i < n; ++i) {
      PropertyMap stop;
      stop.insert("Id", static_cast<double>(id++));  // tells equal positions apart
      const uint32_t kind = next(24);
      const double grid = step * next(60);
      if (kind == 0) stop.insert("Position", next(2) ? "inf" : "-inf");
      else if (kind == 1) stop.insert("Position", "nan");
      else if (kind == 2) stop.insert("Position", std::to_string(grid));
      else if (kind > 3) stop.insert("Position", grid);
      list.push_back(kind == 23 ? PropertyValue("x") : PropertyValue(stop));
    }
    return PropertyValue(std::move(list));
  };
  for (int round = 0; round < 300; ++round) {
    // Steps of 0.0025 pt crowd stops within 0.005 of their neighbours; 0.004 and 1 pt less so.
    const double step = round % 3 == 0 ? 0.0025 : round % 3 == 1 ? 0.004 : 1.0;
    TabStopList chain;
    std::optional<PropertyValue> expected;
    for (uint32_t level = 0, depth = 1 + next(8); level < depth; ++level) {
      PropertyValue own = next(10) == 0 ? PropertyValue("") : random_list(next(round % 5 == 0 ? 40 : 6), step);
      expected = merge_by_position(expected ? &*expected : nullptr, own);
      chain = chain.merged(own);
      ASSERT_EQ(chain.value(), expected) << round << " level " << level;
      for (double x : {-1.0, 0.0, 0.003, 0.0126, 0.5, 30.0, 1e9}) {
        const PropertyValue* scan = nullptr;
        if (const PropertyValue::List* items = expected->as_list())
          for (const PropertyValue& item : *items)
            if (std::optional<double> p = tab_stop_position(item); p && *p > x) {
              scan = &item;
              break;
            }
        const PropertyValue* found = chain.first_where([x](double p) { return p > x; });
        ASSERT_EQ(found ? std::optional(*found) : std::nullopt, scan ? std::optional(*scan) : std::nullopt)
            << round << " level " << level << " past " << x;
      }
    }
  }
  // A paragraph's own list read alone keeps every stop, in order of position.
  PropertyValue own = random_list(30, 0.0025);
  std::vector<std::optional<double>> read;
  TabStopList::in_order(own).for_each([&read](const PropertyValue& item) { read.push_back(tab_stop_position(item)); });
  ASSERT_EQ(read.size(), 30u);
  EXPECT_TRUE(std::is_sorted(read.begin(), read.end(), [](const auto& a, const auto& b) {
    return a && b ? *a < *b : a.has_value() && !b.has_value();
  }));
  EXPECT_FALSE(TabStopList().present());
  EXPECT_EQ(TabStopList().merged(PropertyValue("")).value(), PropertyValue(""));
}

// Every way of building and changing a map agrees with an ordered std::map fed the same steps:
// keys stay in byte order, a later value replaces an earlier one, and copies never see changes.
TEST(PropertyMap, AgreesWithAnOrderedMapModel) {
  // Keys are compared eight bytes at a time: some share eight or more leading bytes, differ in a
  // byte with the high bit set, or are a prefix of another across a word boundary; some hold zero
  // bytes, so that a key and the same key with zeros after it look alike in their first eight.
  const std::vector<std::string> keys = {"a",  "B",          "ab", "PointSize", "\xC3\xA9", "AppliedFont",
                                         "",   "Tracking",   "b",  "aa",        "zz",       "PointSizeX",
                                         "RuleBelowLeftIndent", "RuleBelowOffset", "RuleBelowLeftIndentX",
                                         "AAAAAAAA\xC3",  "AAAAAAAAz", "AAAAAAAA", "\x7F\x80", "\x80\x7F",
                                         std::string("a\0", 2), std::string("a\0\0", 3), std::string("AAAAAAAA\0", 9),
                                         std::string("PointSiz\0", 9), std::string("\0", 1)};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto same = [](const PropertyMap& m, const std::map<std::string, double>& model) {
    std::vector<std::pair<std::string, double>> got;
    for (const auto& [k, v] : m) got.emplace_back(k, *v.as_number());
    std::vector<std::pair<std::string, double>> want(model.begin(), model.end());
    return got == want;
  };
  PropertyMap::Storage gathered;  // taken into a map every round, and filled again
  for (int round = 0; round < 200; ++round) {
    // Built in one go from entries in any order, duplicates included; some rounds have more
    // entries than there are keys.
    PropertyMap::Storage entries;
    std::map<std::string, double> model;
    for (uint32_t i = 0, n = next(round % 4 == 0 ? 60 : 10); i < n; ++i) {
      const std::string& k = keys[next(static_cast<uint32_t>(keys.size()))];
      double v = round * 100 + i;
      entries.emplace_back(k, v);
      model[k] = v;
    }
    gathered.insert(gathered.end(), entries.begin(), entries.end());
    const PropertyMap taken = PropertyMap::take_entries(gathered);
    EXPECT_TRUE(gathered.empty());
    ASSERT_TRUE(same(taken, model)) << round;
    PropertyMap m = PropertyMap::from_entries(entries);
    ASSERT_TRUE(same(m, model)) << round;
    // Then changed step by step while copies look on; a map shared with a copy keeps the shared
    // entries beneath the few it is overlaid with.
    const PropertyMap before = m;
    const std::map<std::string, double> model_before = model;
    std::vector<std::pair<PropertyMap, std::map<std::string, double>>> copies;
    for (int step = 0; step < 12; ++step) {
      const std::string& k = keys[next(static_cast<uint32_t>(keys.size()))];
      if (next(2) == 0) copies.emplace_back(m, model);
      switch (next(6)) {
        case 0: {
          auto old = m.insert(k, static_cast<double>(step));
          EXPECT_EQ(old.has_value(), model.contains(k));
          model[k] = step;
          break;
        }
        case 1: {
          auto old = m.remove(k);
          EXPECT_EQ(old.has_value(), model.erase(k) == 1);
          break;
        }
        case 2: {
          PropertyMap over;
          for (uint32_t i = 0, n = next(5); i < n; ++i) {
            const std::string& ok = keys[next(static_cast<uint32_t>(keys.size()))];
            over.insert(ok, -1.0 - i);
            model[ok] = -1.0 - i;
          }
          m.overlay(over);
          break;
        }
        case 3: {
          // Overlaid with a map that is itself two layers.
          if (copies.empty()) break;
          PropertyMap over = copies[next(static_cast<uint32_t>(copies.size()))].first;
          PropertyMap few;
          few.insert(k, 0.75);
          over.overlay(few);
          for (const auto& [ok, ov] : std::as_const(over)) model[ok] = *ov.as_number();
          m.overlay(over);
          EXPECT_EQ(over.size(), std::distance(std::as_const(over).begin(), std::as_const(over).end()));
          break;
        }
        case 4:
          // Changed through the non-const iteration.
          for (auto& [ik, iv] : m)
            if (ik == k) {
              iv = PropertyValue(0.25);
              model[k] = 0.25;
            }
          break;
        default:
          EXPECT_EQ(m.contains(k), model.contains(k));
          if (PropertyValue* v = m.get(k)) {
            *v = PropertyValue(0.5);
            model[k] = 0.5;
          }
      }
      ASSERT_TRUE(same(m, model)) << round << " " << step;
      EXPECT_EQ(m.size(), model.size());
      EXPECT_EQ(m.empty(), model.empty());
    }
    EXPECT_TRUE(same(before, model_before)) << round;
    for (const auto& [copy, copy_model] : copies) {
      EXPECT_TRUE(same(copy, copy_model)) << round;
      // Equal contents compare equal however they are layered.
      EXPECT_EQ(copy == PropertyMap::from_entries(PropertyMap::Storage(copy.begin(), copy.end())), true);
      EXPECT_EQ(copy == m, same(m, copy_model)) << round;
    }
  }
}
