/*
 * Checks how paragraph and run attributes turn into WordprocessingML, by comparing the exact XML
 * text. The helpers ppr and rpr share one path: a property map is wrapped in an AttrView, read
 * into a props struct, written to a fresh Xml and taken out as a string. Most cases are rows of
 * attributes and expected text, so element order and rounding are pinned along with the values.
 * The remaining tests look below that path, at tab stop reading, font name stems and the key
 * lookup of AttrView itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "doc_builder.h"
#include "docx/context/props.h"

using namespace qmtest;

namespace {

// With the default style and fragment nothing but the attributes can add output, so an empty
// result means that no attribute produced an element and w:pPr was left out as well.
std::string ppr(const udm::PropertyMap& attrs, std::optional<std::string_view> style = {}, std::string_view fragment = {}) {
  docx::Xml x;
  docx::write_ppr(x, style, docx::para_props_from_attrs(docx::AttrView(attrs)), fragment);
  return x.take();
}

// The document is passed in because colours and fonts are resolved against it: a swatch or font
// family has to be registered there before the call.
std::string rpr(const udm::Document& doc, const udm::PropertyMap& attrs, const docx::DocxOptions& o = options(),
                std::optional<std::string_view> style = {}) {
  docx::Xml x;
  docx::write_rpr(x, style, docx::run_props_from_attrs(doc, docx::AttrView(attrs), o, nullptr));
  return x.take();
}

// Position is a PropertyValue rather than a double so that a test can pass text such as "wide". An
// empty alignment or leader inserts no key, so the reader meets a missing attribute and not an
// empty one.
udm::PropertyValue stop(udm::PropertyValue position, std::string alignment = "", std::string leader = "") {
  udm::PropertyMap m;
  m.insert("Position", position);
  if (!alignment.empty()) m.insert("Alignment", alignment);
  if (!leader.empty()) m.insert("Leader", leader);
  return m;
}

}  // namespace

TEST(ParagraphProperties, WrittenInSchemaOrder) {
  // The stops are given from right to left, while the expected w:tabs run from left to right: 9,
  // 18, 36 and 72 points become 180, 360, 720 and 1440 twips. The leaders " . " and "*" both give
  // dot, and a blank leader gives no w:leader.
  udm::PropertyValue::List tabs{stop(72.0, "RightAlign", " . "), stop(36.0, "CenterAlign", "*"), stop(18.0, "", "·"),
                                stop(9.0, "CharacterAlign", "  ")};
  struct Case {
    udm::PropertyMap attrs;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {props({{"FirstLineIndent", -9.0}}), "<w:pPr><w:ind w:hanging=\"180\"/></w:pPr>"},
      {props({{"FirstLineIndent", 0.0}}), "<w:pPr><w:ind w:firstLine=\"0\"/></w:pPr>"},
      {props({{"FirstLineIndent", 9.0}, {"LeftIndent", 0.025}, {"RightIndent", -0.025}}),
       "<w:pPr><w:ind w:left=\"1\" w:right=\"-1\" w:firstLine=\"180\"/></w:pPr>"},
      {props({{"Leading", "Auto"}}), ""},
      {props({{"Leading", 0.0}}), ""},
      {props({{"Leading", 14.0}, {"SpaceBefore", 3.0}, {"SpaceAfter", "2"}}),
       "<w:pPr><w:spacing w:before=\"60\" w:after=\"40\" w:line=\"280\" w:lineRule=\"exact\"/></w:pPr>"},
      // Word's schema takes spacing from 0 to 31680 twips.
      {props({{"SpaceBefore", -5.0}, {"SpaceAfter", 5000.0}}), "<w:pPr><w:spacing w:before=\"0\" w:after=\"31680\"/></w:pPr>"},
      {props({{"KeepWithNext", 2.0}, {"KeepLinesTogether", true}}), "<w:pPr><w:keepNext/><w:keepLines/></w:pPr>"},
      {props({{"KeepWithNext", 0.0}, {"KeepLinesTogether", 1.0}}), ""},
      {props({{"KeepWithNext", "false"}}), ""},
      {props({{"Justification", "RightJustified"}}), "<w:pPr><w:jc w:val=\"right\"/></w:pPr>"},
      {props({{"Justification", "FullyJustified"}}), "<w:pPr><w:jc w:val=\"distribute\"/></w:pPr>"},
      {props({{"Justification", "LeftJustified"}}), "<w:pPr><w:jc w:val=\"both\"/></w:pPr>"},
      {props({{"Justification", "Sideways"}}), ""},
      {props({{"TabList", tabs}}),
       "<w:pPr><w:tabs><w:tab w:val=\"decimal\" w:pos=\"180\"/><w:tab w:val=\"left\" w:leader=\"middleDot\" w:pos=\"360\"/>"
       "<w:tab w:val=\"center\" w:leader=\"dot\" w:pos=\"720\"/><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"1440\"/></w:tabs></w:pPr>"},
  };
  // Lengths are points times 20, rounded half away from zero: an indent of 0.025 is 0.5 twips and
  // gives 1, and -0.025 gives -1. A negative first line indent is written as a positive w:hanging.
  // KeepWithNext counts as set for the number 2 but not for 0, while KeepLinesTogether needs a
  // real boolean, so 1.0 writes nothing.
  for (const Case& c : cases) EXPECT_EQ(ppr(c.attrs), c.expected);
  EXPECT_EQ(ppr({}, "Body"), "<w:pPr><w:pStyle w:val=\"Body\"/></w:pPr>");
  // A numbering fragment stands where the schema wants it; any other fragment comes last.
  EXPECT_EQ(ppr(props({{"Justification", "CenterAlign"}}), std::nullopt, "<w:numPr><w:numId w:val=\"1\"/></w:numPr>"),
            "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr><w:jc w:val=\"center\"/></w:pPr>");
  EXPECT_EQ(ppr(props({{"Justification", "CenterAlign"}}), std::nullopt, "<w:x/>"),
            "<w:pPr><w:jc w:val=\"center\"/><w:x/></w:pPr>");
}

TEST(TabStops, ReadSortedAndLimited) {
  // Text that reads as a number counts, so "36" gives a second stop at 36. "wide" and the entry
  // that is no map are dropped, which leaves five of the seven.
  udm::PropertyValue::List items{stop(72.0), stop(36.0, "LeftAlign"), stop(udm::PropertyValue("36")), stop("wide"),
                                 udm::PropertyValue("not a map"), stop(-0.0), stop(0.0)};
  udm::PropertyValue list(items);
  auto stops = docx::sort_tab_stops_by_position(&list);
  std::vector<double> positions;
  for (const auto& s : stops) positions.push_back(s.position);
  EXPECT_EQ(positions, (std::vector<double>{-0.0, 0.0, 36, 36, 72}));
  // The vector comparison above cannot tell -0.0 from 0.0, as they compare equal. The sign bit
  // shows that of two equal positions the one given first stays first.
  EXPECT_TRUE(std::signbit(stops[0].position));
  udm::PropertyValue text_list("x"), number_list(3.0);
  EXPECT_TRUE(docx::sort_tab_stops_by_position(&text_list).empty());
  EXPECT_TRUE(docx::sort_tab_stops_by_position(&number_list).empty());

  docx::ParaProps p;
  p.tab_stops = stops;
  // Only the stop beyond 36 is returned; the two exactly at 36 are not. The call also takes the
  // returned stop out of p, so the five stops become four, and the size has to be checked after
  // it.
  EXPECT_EQ(docx::tab_stops_in_range(p, 36), (std::vector<double>{72}));
  EXPECT_EQ(p.tab_stops.size(), 4u);

  udm::IdmlFont f = font("Minion Pro", "Regular", "MinionPro-Regular");
  // The stem is everything before the hyphen, or the whole name when there is none. A leading
  // hyphen gives an empty string, which differs from the missing value returned when the font has
  // no PostScript name.
  EXPECT_EQ(docx::text_before_hyphen(f), "MinionPro");
  f.post_script_name = "-Odd";
  EXPECT_EQ(docx::text_before_hyphen(f), "");
  f.post_script_name = "Plain";
  EXPECT_EQ(docx::text_before_hyphen(f), "Plain");
  f.post_script_name.reset();
  EXPECT_FALSE(docx::text_before_hyphen(f));
}

TEST(RunProperties, FromAttributes) {
  DocBuilder b;
  // The swatch is C86400 in hex. A 50 percent tint moves each channel halfway to white: 200
  // becomes 227.5, rounded to 228 or E4, 100 becomes 178 or B2, and 0 becomes 128 or 80.
  b.swatch("Color/Red", {200, 100, 0});
  struct Case {
    udm::PropertyMap attrs;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {props({{"FontStyle", "Regular"}}), "<w:rPr><w:b w:val=\"0\"/><w:bCs w:val=\"0\"/><w:i w:val=\"0\"/><w:iCs w:val=\"0\"/></w:rPr>"},
      {props({{"FontStyle", "Bold ITALIC"}}), "<w:rPr><w:b/><w:bCs/><w:i/><w:iCs/></w:rPr>"},
      {props({{"PointSize", 10.25}, {"BaselineShift", -1.25}}),
       "<w:rPr><w:position w:val=\"-3\"/><w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/></w:rPr>"},
      // Sizes Word cannot take are clamped; an unreadable one is not written.
      {props({{"PointSize", 0.0}}), "<w:rPr><w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr>"},
      {props({{"PointSize", 5000.0}}), "<w:rPr><w:sz w:val=\"3276\"/><w:szCs w:val=\"3276\"/></w:rPr>"},
      {props({{"PointSize", "nan"}}), ""},
      {props({{"HorizontalScale", 100.0}}), ""},
      {props({{"HorizontalScale", 100.2}}), "<w:rPr><w:w w:val=\"100\"/></w:rPr>"},
      {props({{"HorizontalScale", 0.4}}), "<w:rPr><w:w w:val=\"1\"/></w:rPr>"},
      {props({{"HorizontalScale", 900.0}}), "<w:rPr><w:w w:val=\"600\"/></w:rPr>"},
      // w:spacing stands where CT_RPr puts it: after w:color, before w:w.
      {props({{"Tracking", 50.0}, {"PointSize", 10.0}}),
       "<w:rPr><w:spacing w:val=\"10\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr>"},
      {props({{"Tracking", -20.0}, {"PointSize", 10.0}, {"FillColor", "Color/Red"}, {"HorizontalScale", 90.0}}),
       "<w:rPr><w:color w:val=\"C86400\"/><w:spacing w:val=\"-4\"/><w:w w:val=\"90\"/><w:sz w:val=\"20\"/>"
       "<w:szCs w:val=\"20\"/></w:rPr>"},
      {props({{"Tracking", 50.0}}), "<w:rPr></w:rPr>"},
      {props({{"FillColor", "Color/Red"}, {"FillTint", 50.0}}), "<w:rPr><w:color w:val=\"E4B280\"/></w:rPr>"},
      {props({{"FillColor", "Color/Red"}, {"FillTint", 100.0}}), "<w:rPr><w:color w:val=\"C86400\"/></w:rPr>"},
      {props({{"FillColor", "Color/Missing"}}), ""},
      {props({{"KentenKind", "KentenSmallBlackCircle"}, {"KentenPosition", "BelowLeft"}}), "<w:rPr><w:em w:val=\"underDot\"/></w:rPr>"},
      {props({{"KentenKind", "KentenSesameDot"}}), "<w:rPr><w:em w:val=\"comma\"/></w:rPr>"},
      {props({{"KentenKind", "KentenFisheye"}}), "<w:rPr><w:em w:val=\"circle\"/></w:rPr>"},
      {props({{"KentenKind", "None"}, {"KentenPosition", "BelowLeft"}}), "<w:rPr><w:em w:val=\"none\"/></w:rPr>"},
      {props({{"KentenKind", "Kent"}}), ""},
      {props({{"Capitalization", "CapToSmallCap"}, {"Position", "OTSubscript"}, {"StrikeThru", "true"}, {"Underline", false}}),
       "<w:rPr><w:smallCaps/><w:strike/><w:u w:val=\"none\"/><w:vertAlign w:val=\"subscript\"/></w:rPr>"},
      {props({{"AppliedFont", "n"}}), ""},
      {props({{"AppliedFont", "Minion Pro"}}),
       "<w:rPr><w:rFonts w:ascii=\"Minion Pro\" w:hAnsi=\"Minion Pro\" w:eastAsia=\"Minion Pro\" w:cs=\"Minion Pro\"/></w:rPr>"},
  };
  // Sizes and shifts are in half points, so 10.25 gives 20.5 and then 21, and -1.25 gives -3.
  // Tracking is in thousandths of the point size: 50 at 10 points is 0.5 points, or 10 twips.
  // Without a point size there is nothing to scale by, and w:rPr stays empty. A horizontal scale
  // is compared with 100 before rounding, so 100.2 is still written, as 100.
  for (const Case& c : cases) EXPECT_EQ(rpr(b.doc, c.attrs), c.expected);
  EXPECT_EQ(rpr(b.doc, {}, options(), "Em"), "<w:rPr><w:rStyle w:val=\"Em\"/></w:rPr>");
}

TEST(RunProperties, FontMapDecidesTheFamilies) {
  DocBuilder b;
  // The family name has a space and the map key below has none, so the entry can be reached only
  // through the part of "YoonGothic-Medium" before the hyphen.
  b.doc.fonts["Yoon Gothic"] = udm::IdmlFontFamily{"Yoon Gothic", {font("Yoon Gothic", "M", "YoonGothic-Medium")}};
  auto o = options();
  // This entry sets the Latin face alone, so the East Asian face has to come from
  // default_east_asia. The entry after it sets only the first member, which serves both scripts.
  o.fonts.map["Split"] = fonts::Target{std::nullopt, "Latin Face", std::nullopt};
  o.fonts.map["YoonGothic"] = fonts::Target{"Malgun Gothic", std::nullopt, std::nullopt};
  o.fonts.default_east_asia = "Batang";
  struct Case {
    std::string family, latin, east_asia;
  } cases[] = {
      {"Unknown", "Unknown", "Batang"},             // no entry: the defaults that are set
      {"Split", "Latin Face", "Batang"},            // split entry, East Asian from the default
      {"Yoon Gothic", "Malgun Gothic", "Malgun Gothic"},  // found through the PostScript family stem
      {"Aliased", "Aliased", "Aliased"},            // an aliased family keeps its own name
  };
  // Without the alias this family would behave like "Unknown" and take Batang for East Asian text.
  o.fonts.aliases["Aliased"] = "NanumGothic";
  for (const Case& c : cases)
    EXPECT_EQ(rpr(b.doc, props({{"AppliedFont", c.family}}), o),
              "<w:rPr><w:rFonts w:ascii=\"" + c.latin + "\" w:hAnsi=\"" + c.latin + "\" w:eastAsia=\"" + c.east_asia +
                  "\" w:cs=\"" + c.east_asia + "\"/></w:rPr>")
        << c.family;
}

TEST(AttrView, FindsEveryKeyOfFlatAndLayeredMaps) {
  // A view skips a map for a slotted key the map's mask says it lacks; maps over a shared layer,
  // and maps too large to be masked, must still give every key they hold.
  for (size_t filler : {0u, 30u, 63u, 64u, 65u, 120u}) {
    for (bool layered : {false, true}) {
      udm::PropertyMap base;
      // The filler keys change only the size of the map: with the four named keys it holds filler
      // + 4 entries, from 4 up to 124.
      for (size_t i = 0; i < filler; ++i) base.insert("Filler" + std::to_string(i), static_cast<double>(i));
      base.insert("PointSize", 9.0);
      base.insert("Tracking", 10.0);
      udm::PropertyMap top;
      top.insert("Leading", 12.0);
      top.insert("Unslotted", "u");
      udm::PropertyMap map = base;  // shares the array: overlaying a few entries keeps it beneath them
      map.overlay(top);
      // Rebuilding from the iterated entries gives a map with the same keys and values but no
      // shared layer beneath, so both variants must answer alike.
      if (!layered) map = udm::PropertyMap::from_entries({map.begin(), map.end()});
      SCOPED_TRACE("filler " + std::to_string(filler) + (layered ? " layered" : " flat"));
      udm::PropertyMap style;
      style.insert("PointSize", 24.0);
      style.insert("Underline", true);
      docx::AttrView view;
      // The map pushed last wins. PointSize is in both and must come from map, Underline falls
      // through to style, and Skew is in neither and must give null.
      view.push(style).push(map);
      for (std::string_view key : {"PointSize", "Tracking", "Leading", "Unslotted", "Filler0", "Underline", "Skew"}) {
        const udm::PropertyValue* want = std::as_const(map).get(key);
        if (!want) want = std::as_const(style).get(key);
        // Pointers are compared, not values, so the view has to return the very entry held by the
        // map. An equal value from the wrong layer would fail.
        EXPECT_EQ(view.get(key), want) << key;
      }
    }
  }
}
