/*
 * Pins down how text set in glyph-coded math fonts turns into math nodes plus a plain-text
 * fallback. The tests follow the data: JSON becomes a family table, a run's characters become
 * decoded glyphs, glyphs become nodes within one run, and a pass over the paragraph then joins,
 * splits or drops runs. The shipped maps are still empty, so the decoding tests take their glyphs
 * from the fixture's test table or from JSON written inline. Besides the result, many cases check
 * the transform notes, which record where a mark was dropped, an extent was estimated or parts
 * stayed unpaired.
 */
#include <gtest/gtest.h>

#include <functional>

#include "math_fixture.h"

using namespace udm;
using namespace mathtest;

namespace {

// ---- glyph maps -------------------------------------------------------------------------------

TEST(GlyphMaps, ShippedMapsListEveryFamilyWithNoGlyphsYet) {
  // Fixes the state of the shipped data: the families and their flags are in place while their
  // glyph maps are empty. Filling in a map makes the two checks in the loop fail for that family,
  // so this test has to change together with the data.
  auto table = load_glyph_maps();
  ASSERT_TRUE(table.has_value()) << table.error();
  // The total is 35, written as three addends so that a changed group can be traced to its own
  // number.
  EXPECT_EQ(table->families.size(), 10u + 12u + 13u);
  for (const auto& [name, family] : table->families) {
    EXPECT_TRUE(family.map.empty()) << name;
    // The family stays reachable through `families` even though `find` hides it. Code that needs a
    // role or a flag can read it there, while code that needs glyphs gets null.
    EXPECT_EQ(table->find(name), nullptr) << name << ": an empty map counts as no table";
  }
  const FamilyTable& rutb = table->families.at("NP_RUTB");
  EXPECT_EQ(rutb.role, "radical");
  EXPECT_TRUE(rutb.bars_left);
  EXPECT_TRUE(rutb.bold);
  const FamilyTable& bunb = table->families.at("NP_BUNB");
  EXPECT_EQ(bunb.role, "fraction");
  EXPECT_TRUE(bunb.frac_den_first);
  EXPECT_EQ(table->families.at("NP_ISHD").base, "NP_ISHS");
  EXPECT_TRUE(table->families.at("NP_ISHD").upper);
  EXPECT_EQ(table->families.at("EH루트").role, "radical");
  EXPECT_EQ(table->families.at("EH분수소문자").role, "fraction");
  EXPECT_EQ(table->families.at("EH약물").role, "text");
}

TEST(GlyphMaps, ReaderDefaultsAndErrors) {
  // The error text selects one of three checks: empty means the JSON must load, "?" means it must
  // fail with any message, and anything else must match the message exactly.
  struct Case {
    const char* json;
    const char* error;  // empty: loads
  };
  // Unknown keys such as `_about` and `other` are skipped without an error, while a known field
  // given twice is rejected at the top level, in a family and in a glyph entry alike. Only
  // `families` and an entry's `t` are shown to be required.
  const Case cases[] = {
      {R"({"families": {"F": {}}})", ""},
      {R"({"_about": "notes", "other": 1, "families": {"F": {"italic": true, "map": {"0x41": {"t": "a"}}}}})", ""},
      {R"({})", "missing field `families`"},
      {R"({"families": {}, "families": {}})", "duplicate field `families`"},
      {R"({"families": {"F": {"map": {"0x41": {"p": "num"}}}}})", "missing field `t`"},
      {R"({"families": {"F": {"role": "text", "role": "fraction"}}})", "duplicate field `role`"},
      {R"({"families": {"F": {"map": {"0x41": {"t": "a", "t": "b"}}}}})", "duplicate field `t`"},
      {R"({"families": {"F": {"bold": 1}}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"families": {"F": {"map": {"0x41": {"t": "a", "n": -1}}}}})", "invalid value: integer `-1`, expected u64"},
      {R"({"families": )", "?"},
  };
  for (const Case& c : cases) {
    auto t = GlyphTable::from_json(c.json);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(t.has_value()) << c.json << ": " << t.error();
    } else if (std::string_view(c.error) == "?") {
      // Truncated JSON must fail, but the wording is left open, so the parser's syntax messages
      // can change freely.
      EXPECT_FALSE(t.has_value()) << c.json;
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error, which is there only
      // after a failed load. A failure here ends the whole test, and the cases after it do not
      // run.
      ASSERT_FALSE(t.has_value()) << c.json;
      EXPECT_EQ(t.error(), c.error) << c.json;
    }
  }
  // Two lenient cases in one document: a null role loads without an error, and a code listed twice
  // inside `map` is accepted, unlike a repeated field name.
  auto t = GlyphTable::from_json(
      R"({"families": {"F": {}, "G": {"role": null, "map": {"0x41": {"t": "a"}, "0x41": {"t": "b", "w": 1, "n": 2}}}}})");
  ASSERT_TRUE(t.has_value());
  const FamilyTable& f = t->families.at("F");
  EXPECT_EQ(f.role, "");
  EXPECT_TRUE(f.map.empty());
  // An empty family object leaves all flags off and has no base.
  EXPECT_FALSE(f.bars_left || f.frac_den_first || f.bold || f.upright || f.upper || f.base);
  const GlyphEntry& b = t->families.at("G").map.at("0x41");
  EXPECT_EQ(b.t, "b") << "a repeated code keeps its last entry";
  EXPECT_EQ(b.w, 1.0);
  EXPECT_EQ(b.n, 2u);
  EXPECT_FALSE(b.p || b.script || b.acc || b.adv || b.i || b.b || b.fence);
}

// An alias names another family in `base` and takes over its map, advances, role and flags, then
// applies its own flags to the glyphs. The JSON covers one alias for each of `upper`, `upright`
// and `bold`, a radical base, a family with a flag but no base, and a base that does not exist.
TEST(GlyphMaps, AliasesTakeTheirBaseWithTheirFlags) {
  auto t = GlyphTable::from_json(R"({"families": {
    "NP_ISHS": {"role": "text", "advance": {"0x41": 0.5}, "map": {
       "0x41": {"t": "a", "script": "sup", "i": true}, "0x42": {"t": "αb", "i": true}}},
    "NP_ISHD": {"base": "NP_ISHS", "upper": true},
    "NP_PSHS": {"base": "NP_ISHS", "upright": true},
    "NP_BISHS": {"base": "NP_ISHS", "bold": true, "map": {"0x43": {"t": "c"}}},
    "NP_RUT": {"role": "radical", "bars_left": true, "map": {"0x61": {"t": "√", "p": "sign"}}},
    "NP_RUTB": {"base": "NP_RUT", "bold": true},
    "NP_YB": {"role": "text", "bold": true, "map": {"0x41": {"t": "x"}}},
    "LOST": {"base": "NOWHERE", "bold": true}}})");
  ASSERT_TRUE(t.has_value()) << t.error();
  const auto& f = t->families;
  // The base draws "a" for 0x41, and the alias's `upper` flag turns that into "A". In the next
  // check "αb" becomes "αB", the Greek letter staying as it is.
  EXPECT_EQ(f.at("NP_ISHD").map.at("0x41").t, "A");
  EXPECT_EQ(f.at("NP_ISHD").map.at("0x42").t, "αB") << "only a to z change case";
  // The advance is inherited unchanged although the letter is now a capital.
  EXPECT_EQ(f.at("NP_ISHD").advance.at("0x41"), 0.5);
  // The base entry is italic; `upright` on the alias clears that. `bold` works differently: it
  // adds its own mark and leaves the italic one standing, as the NP_BISHS checks show.
  EXPECT_FALSE(f.at("NP_PSHS").map.at("0x41").i);
  EXPECT_TRUE(f.at("NP_BISHS").map.at("0x41").b);
  EXPECT_TRUE(f.at("NP_BISHS").map.at("0x41").i);
  EXPECT_TRUE(f.at("NP_BISHS").map.at("0x43").b) << "an alias's own entries take its flags too";
  EXPECT_EQ(f.at("NP_RUTB").role, "radical");
  EXPECT_TRUE(f.at("NP_RUTB").bars_left);
  // NP_YB is bold but has no base, so its entry is not marked bold. A family with its own map has
  // to set boldness on the entries themselves.
  EXPECT_FALSE(f.at("NP_YB").map.at("0x41").b) << "flags act only while an alias is resolved";
  // An unknown base does not fail the load. The alias stays listed with an empty map, and `find`
  // then treats it as having no table.
  EXPECT_TRUE(f.at("LOST").map.empty());
  EXPECT_EQ(t->find("LOST"), nullptr);
}

// ---- decoding pieces ----------------------------------------------------------------------------

TEST(MathFont, FamiliesByName) {
  // The prefixes need a suitable continuation: "EH수식" counts, but "EH" and "EHx" do not, and "NP_"
  // needs something after it. Blanks around the name are ignored, as " NP_SUN " shows.
  for (const char* yes :
       {"EH수식", "EH루트", "NE가", "NP_YP", " NP_SUN ", "Cambria Math", "Symbol", "STIX Two", "MT Extra"})
    EXPECT_TRUE(is_math_font(yes)) << yes;
  // Names are case-sensitive, so "symbol" and "np_YP" are body fonts. "Cambria" and "STIX2" show
  // that a name merely resembling a math font is not enough.
  for (const char* no : {"EH", "EHx", "NP", "NP_", "Cambria", "STIX2", "symbol", "eh수식", "np_YP", ""})
    EXPECT_FALSE(is_math_font(no)) << no;
}

TEST(Decode, CodeKeysPlaceholdersAndNotes) {
  GlyphMap map;
  // One key is padded to two digits and the other is not, so both spellings of a code below 0x10
  // are looked up.
  map["0x09"].t = "tab";
  map["0x5"].t = "five";
  ASSERT_NE(glyph_code_key(map, 0x09), nullptr);
  EXPECT_EQ(glyph_code_key(map, 0x09)->t, "tab");
  ASSERT_NE(glyph_code_key(map, 0x05), nullptr) << "the unpadded key is the fallback";
  EXPECT_EQ(glyph_code_key(map, 0x05)->t, "five");

  std::vector<TransformNote> notes;
  EXPECT_TRUE(decode_glyph_run("", "F", {}, notes).empty());
  // The map is empty, so the printable ASCII characters become placeholders naming the font and
  // code, while the tab, the Hangul syllable and the combining dot pass through unchanged. There
  // is one glyph for each code point, five here, whatever the byte length.
  auto glyphs = decode_glyph_run("A!\t가\u0307", "F", {}, notes);
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[0].t, "[F:0x41]");
  EXPECT_EQ(glyphs[1].t, "[F:0x21]");
  EXPECT_EQ(glyphs[2].t, "\t");
  EXPECT_EQ(glyphs[3].t, "가");
  EXPECT_EQ(glyphs[4].t, "\u0307");
  // Decoding "A" a second time into the same list adds nothing. The two notes are the ones for
  // 0x41 and 0x21; the characters that passed through raised none.
  decode_glyph_run("A", "F", {}, notes);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].code, "GLYPH001");
  EXPECT_EQ(notes[0].message, "unmapped glyph 0x41 in F; kept as [F:0x41]");

  // Text pushed after text extends the last node, text after a fraction opens a new one, and empty
  // text adds no node. So the list ends as the fraction followed by a single "ab".
  MathNodes nodes{math::Fraction{{T("1")}, {T("2")}}};
  push_math_text(nodes, "a");
  push_math_text(nodes, "b");
  push_math_text(nodes, "");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1], T("ab"));

  // Notes are duplicates when both code and message agree; the same code with another message is
  // kept.
  std::vector<TransformNote> list;
  push_transform_note(list, {"GLYPH006", "one"});
  push_transform_note(list, {"GLYPH006", "two"});
  push_transform_note(list, {"GLYPH006", "one"});
  EXPECT_EQ(list.size(), 2u);
}

// A tail split gives the text before the covered part, the covered part, and the blanks after it.
// A head split gives the leading blanks, the covered part, and the rest. Joining the three fields
// restores the input in all these cases.
TEST(Assemble, Splitters) {
  EXPECT_EQ(split_tail_by_count("ab ", 1), (TextSplit{"a", "b", " "}));
  // Blanks do not use up the count: with 2, "a b" is taken whole, including the blank between the
  // letters. A count larger than the text, as in the next line, takes everything from the start,
  // leading blank included.
  EXPECT_EQ(split_tail_by_count("a b", 2), (TextSplit{"", "a b", ""}));
  EXPECT_EQ(split_tail_by_count(" x", 5), (TextSplit{"", " x", ""}));
  EXPECT_EQ(split_tail_by_count("ab", 0), (TextSplit{"ab", "", ""}));
  EXPECT_EQ(split_tail_by_count("  ", 1), (TextSplit{"", "", "  "}));
  // The cover is in ems and letters have estimated widths: 0.769 takes just the B of "AB" but both
  // letters of the narrower "ab".
  EXPECT_EQ(split_tail_by_width("AB", 1.539), (TextSplit{"", "AB", ""}));
  EXPECT_EQ(split_tail_by_width("AB", 0.769), (TextSplit{"A", "B", ""}));
  EXPECT_EQ(split_tail_by_width("ab", 0.769), (TextSplit{"", "ab", ""}));
  EXPECT_EQ(split_tail_by_width("2x ", 0), (TextSplit{"2", "x", " "})) << "the first character is always taken";
  EXPECT_EQ(split_head_by_count(" ab c", 2), (TextSplit{" ", "ab", " c"}));
  // Without a count the split takes everything up to the last non-blank character, and the final
  // blank goes to the rest.
  EXPECT_EQ(split_head_by_count(" a b c ", std::nullopt), (TextSplit{" ", "a b c", " "}));
  // All-blank text covers nothing and lands in the first field, whereas the tail split above puts
  // it in the last.
  EXPECT_EQ(split_head_by_count("   ", 1), (TextSplit{"   ", "", ""}));
}

// Decodes with a family of the fixture table and throws the decoding notes away, so tests built on
// it see only notes from later steps.
std::vector<DecodedGlyph> glyphs_of(std::string_view text, std::string_view family) {
  std::vector<TransformNote> scratch;
  return decode_glyph_run(text, family, test_table().families.at(std::string(family)).map, scratch);
}

// Runs decoding and assembly in one call. A list passed by the caller receives the assembly notes;
// without one they go to a local list and are lost.
AssembledRun assemble(std::string_view text, std::string_view family, std::vector<TransformNote>* notes = nullptr) {
  std::vector<TransformNote> scratch;
  return assemble_fractions(glyphs_of(text, family), family, test_table().families.at(std::string(family)),
                            notes ? *notes : scratch);
}

// Covers how the glyphs of a fraction or radical family are sorted into numerator, denominator,
// bar and sign, and what is left as plain text when the parts do not add up.
TEST(Assemble, FractionFamilies) {
  struct Case {
    const char* text;
    const char* family;
    const char* plain;
    MathNodes nodes;
  };
  using math::Fraction;
  using math::Radical;
  // Parts are gathered by role, not by position. In "!2#4" the glyphs draw numerator 1,
  // denominator 2, numerator 3 and denominator 4, which gives 13 over 24. After a radical sign the
  // same two digits form one radicand, 34. An unmapped glyph after a sign leaves the placeholder
  // in the text and builds no node.
  const Case cases[] = {
      {"!-2", "EH분수대문자", "1/2", {Fraction{{T("1")}, {T("2")}}}},
      {"!2#4", "EH분수대문자", "13/24", {Fraction{{T("13")}, {T("24")}}}},
      {"\"#4", "EH분수대문자", "\u221A34", {Radical{{T("34")}, std::nullopt}}},
      {"\"A", "EH분수대문자", "\u221A[EH분수대문자:0x41]", {}},
      {"[]|", "NP_BUN", "()|", {}},
      {"!3", "EH루트", "\u221A[EH루트:0x33]", {}},
  };
  for (const Case& c : cases) {
    AssembledRun r = assemble(c.text, c.family);
    // The plain text is checked even where no nodes are expected, since it is what remains when
    // assembly gives up.
    EXPECT_EQ(r.text, c.plain) << c.text;
    EXPECT_EQ(r.nodes, c.nodes) << c.text;
  }
  // Denominator first: a denominator after a numerator starts the next fraction.
  FamilyTable den_first = test_table().families.at("EH분수대문자");
  // The flag is set on a copy, so the fixture table keeps its own order for the other cases.
  den_first.frac_den_first = true;
  std::vector<TransformNote> notes;
  // Trace of "2!4#": denominator 2, numerator 1, then denominator 4 closes 1/2 and opens the next
  // fraction, which numerator 3 completes as 3/4.
  AssembledRun two = assemble_fractions(glyphs_of("2!4#", "EH분수대문자"), "F", den_first, notes);
  EXPECT_EQ(two.nodes, (MathNodes{Fraction{{T("1")}, {T("2")}}, Fraction{{T("3")}, {T("4")}}}));

  AssembledRun alone = assemble("!", "EH분수대문자", &notes);
  EXPECT_EQ(alone.text, "1");
  EXPECT_TRUE(alone.nodes.empty());
  // The brackets hold the text of the parts left over. A bar alone has no text, which is why the
  // next note shows empty brackets.
  EXPECT_TRUE(has_note(notes, "GLYPH003", "unpaired fraction parts in EH분수대문자 (1); kept as plain text"));
  assemble("-", "EH분수대문자", &notes);
  EXPECT_TRUE(has_note(notes, "GLYPH003", "unpaired fraction parts in EH분수대문자 (); kept as plain text"));

  // Glyphs of a following run join an open fraction while at most one bar was drawn.
  auto g = glyphs_of("!-", "EH분수대문자");
  DecodedGlyph more;
  more.t = "x";
  // This flag, not the glyph's text, tells assembly that the glyph was pulled in from a
  // neighbouring run. The glyph has no part of its own, so it takes the side that is open.
  more.from_following_run = true;
  g.push_back(more);
  g.push_back(glyphs_of("2", "EH분수대문자").front());
  // After "!-" the x still joins the numerator, and the 2 then completes 1x over 2.
  EXPECT_EQ(assemble_fractions(g, "F", test_table().families.at("EH분수대문자"), notes).nodes,
            (MathNodes{Fraction{{T("1x")}, {T("2")}}}));
  // With a second bar drawn and no denominator to follow, the x completes nothing and no node is
  // built.
  g = glyphs_of("!--", "EH분수대문자");
  g.push_back(more);
  EXPECT_TRUE(assemble_fractions(g, "F", test_table().families.at("EH분수대문자"), notes).nodes.empty());
}

// Covers marks and scripts inside a single run, fed with hand-made glyphs so that widths, counts
// and script positions can be set without a table entry for each.
TEST(Assemble, TextFamilies) {
  struct Case {
    std::vector<DecodedGlyph> glyphs;
    const char* family;
    const char* plain;
    MathNodes nodes;
  };
  // Builds a glyph from its text, part, width in ems, script position, accent mark and count.
  // Arguments not given stay unset, and assembly can tell unset from zero.
  auto g = [](std::string t, std::optional<std::string> p = {}, std::optional<double> w = {},
              std::optional<std::string> script = {}, std::optional<std::string> acc = {},
              std::optional<uint64_t> n = {}) {
    DecodedGlyph x;
    x.t = std::move(t);
    x.p = std::move(p);
    x.w = w;
    x.script = std::move(script);
    x.acc = std::move(acc);
    x.n = n;
    return x;
  };
  const std::string dot = "\u0307";
  using math::Accent;
  using math::Overbar;
  using math::Sub;
  using math::Sup;
  // A "back" mark covers as many letters as its count, an "over" line covers by width, and an
  // "after" mark waits for the text behind it: 0.138 em reaches one letter, 1.492 em reaches two
  // of three. Neighbouring superscripts merge into one node. EH상부자 keeps superscript and subscript
  // in drawn order, while NP_ISHS puts the subscript first, in the text as well. Plain letters
  // alone give no nodes.
  const Case cases[] = {
      {{g("ab "), g("", "back", {}, {}, dot, 1)}, "EH상부자", "ab ", {T("a"), Accent{dot, {T("b")}}, T(" ")}},
      {{g("a b"), g("", "back", {}, {}, dot, 2)}, "EH상부자", "a b", {Accent{dot, {T("a b")}}}},
      {{g("AB"), g("", "over", 1.539)}, "EH상부자", "AB", {Overbar{{T("AB")}}}},
      {{g("AB"), g("", "over", 0.769)}, "EH상부자", "AB", {T("A"), Overbar{{T("B")}}}},
      {{g("", "after", 0.138, {}, dot), g("a"), g("b")}, "EH약물", "ab", {Accent{dot, {T("a")}}, T("b")}},
      {{g("", "after", 1.492, {}, "⌢"), g("a"), g("b"), g("c")}, "EH약물", "abc", {Accent{"⌢", {T("ab")}}, T("c")}},
      {{g("x"), g("2", {}, {}, "sup")}, "EH상부자", "x2", {T("x"), Sup{{T("2")}}}},
      {{g("x"), g("2", {}, {}, "sup"), g("3", {}, {}, "sup"), g("n", {}, {}, "sub")},
       "EH상부자",
       "x23n",
       {T("x"), Sup{{T("23")}}, Sub{{T("n")}}}},
      {{g("x"), g("2", {}, {}, "sup"), g("n", {}, {}, "sub")},
       "NP_ISHS",
       "xn2",
       {T("x"), Sub{{T("n")}}, Sup{{T("2")}}}},
      {{g("30"), g("°")}, "EH상부자", "30°", {T("30"), math::Degree{}}},
      {{g("a"), g("b")}, "EH상부자", "ab", {}},
  };
  for (const Case& c : cases) {
    std::vector<TransformNote> notes;
    AssembledRun r = assemble_fractions(c.glyphs, c.family, test_table().families.at(c.family), notes);
    EXPECT_EQ(r.text, c.plain) << c.plain;
    EXPECT_EQ(r.nodes, c.nodes) << c.plain;
    // A line that reaches just part of its text raises no note here, as with B in "AB". The
    // estimate is reported where a mark reaches into another run, as
    // AccentsAndOverbarsFindTheirText checks.
    EXPECT_TRUE(notes.empty()) << c.plain;
  }
  std::vector<TransformNote> notes;
  // The accent waits for plain text, but what follows is a left decoration and a superscript.
  // Neither can carry it, so the mark is dropped with a note.
  AssembledRun r = assemble_fractions({g("", "after", 0.5, {}, dot), g("", "left"), g("x", {}, {}, "sup")}, "EH약물",
                                      test_table().families.at("EH약물"), notes);
  EXPECT_TRUE(has_note(notes, "GLYPH006", "accent glyph without following text in its run; the mark is dropped"));
}

// The metrics are the table, the size in points, the horizontal scale, the tracking and the italic
// flag. Widths come out in points.
TEST(Measure, AdvancesAndWidths) {
  RunMetrics plain{nullptr, 12, 1, 0, false};
  EXPECT_DOUBLE_EQ(glyph_advance(plain, U' '), 3.0);
  RunMetrics scaled{nullptr, 10, 0.5, 100, false};
  // A space is a flat quarter em: 12 × 0.25 = 3.0 above and 10 × 0.25 = 2.5 here, with neither the
  // scale nor the tracking applied.
  EXPECT_DOUBLE_EQ(glyph_advance(scaled, U' '), 2.5);
  // Other characters without a table take 0.45 em times the scale, plus tracking in thousandths of
  // an em: 10 × (0.225 + 0.1) = 3.25.
  EXPECT_DOUBLE_EQ(glyph_advance(scaled, U'x'), 10 * (0.45 * 0.5 + 0.1));
  const FamilyTable* eh = test_table().find("EH상부자");
  RunMetrics upright{eh, 10, 1, 0, false};
  RunMetrics italic{eh, 10, 1, 0, true};
  EXPECT_DOUBLE_EQ(glyph_advance(upright, U'A'), 8.52);
  // The same letter has a separate italic advance, so the flag must match the run's style or the
  // bar and accent extents shift.
  EXPECT_DOUBLE_EQ(glyph_advance(italic, U'A'), 8.48);
  EXPECT_DOUBLE_EQ(glyph_advance(upright, U'B'), 4.5) << "an entry without an advance measures the estimate";
  TextRun run = with_math("x2", {T("x"), math::Sup{{T("2")}}});
  // The width comes from the nodes: x counts at full size with 0.45 em, the superscript at 0.6 of
  // that with 0.27 em, which makes 5.4 + 3.24 = 8.64.
  EXPECT_DOUBLE_EQ(*run_width(run, plain), 12 * 0.45 + 12 * 0.27);
  TextRun frame;
  frame.content = content::Frame{};
  // A frame has no text to measure, so the result is empty rather than zero, and callers can tell
  // it from an empty run.
  EXPECT_FALSE(run_width(frame, plain).has_value());
}

// ---- the decoding pass ------------------------------------------------------------------------

TEST(DecodePass, RunsWithoutTablesAndBodyFonts) {
  Decoded d = decode({in("Symbol", "qp+"), text("and"), in("Symbol", "θ가나다"), in("EH수식", "ab")});
  EXPECT_EQ(d.count, 0u);
  // Counts add up per font over the whole paragraph: three characters in the first Symbol run and
  // four in the second.
  EXPECT_EQ(d.without_table.at("Symbol"), 7u) << "characters, not bytes";
  EXPECT_EQ(d.without_table.at("EH수식"), 2u) << "a family with an empty map counts as having no table";
  EXPECT_EQ(texts(d.paragraph), (std::vector<std::string>{"qp+", "and", "θ가나다", "ab"}));
  // A run that cannot be decoded keeps its text and is tagged with its font, so it can still be
  // found after the pass.
  EXPECT_EQ(d.paragraph.runs[0].attrs.text("math_font_undecoded"), "Symbol");

  // A decoded run takes the paragraph style's body font; a family name with spaces still finds its table.
  Decoded body = decode({in(" NP_SIG ", "?")});
  EXPECT_EQ(texts(body.paragraph), (std::vector<std::string>{"∑"}));
  EXPECT_EQ(body.paragraph.runs[0].attrs.text("AppliedFont"), "Body");
  // The original name is kept with its blanks, although the table lookup ignored them.
  EXPECT_EQ(body.paragraph.runs[0].attrs.text("math_font"), " NP_SIG ");
  EXPECT_EQ(body.count, 1u);
  Document no_body = styles_doc();
  // Here the paragraph style itself names a glyph family. Copying that font to the decoded run
  // would draw the "∑" through the glyph codes again.
  no_body.paragraph_styles.at("P").resolved.insert("AppliedFont", "NP_SIG");
  Decoded none = decode({in("NP_SIG", "?")}, no_body);
  EXPECT_FALSE(none.paragraph.runs[0].attrs.contains("AppliedFont"))
      << "a paragraph font that is itself a glyph family is no body font";

  Decoded plain = decode({text("plain text only")});
  EXPECT_EQ(plain.count, 0u);
  EXPECT_TRUE(plain.without_table.empty());
  Paragraph empty = para({});
  std::vector<TransformNote> notes;
  FontCharCounts counts;
  EXPECT_EQ(decode_paragraph_math(empty, test_table(), styles_doc(), notes, counts), 0u);
}

TEST(DecodePass, StyleSegmentsAndRunKeys) {
  Decoded seg = decode({in("NP_IE", "ab+")});
  // One run may mix styles: the letters are italic and the plus is not, so the run is cut at the
  // change. When the style is the same throughout and needs no override, as with "23" below, the
  // run stays whole and gets no FontStyle.
  ASSERT_EQ(texts(seg.paragraph), (std::vector<std::string>{"ab", "+"}));
  EXPECT_EQ(seg.paragraph.runs[0].attrs.text("FontStyle"), "Italic");
  EXPECT_EQ(seg.paragraph.runs[1].attrs.text("FontStyle"), "Regular");
  Decoded one = decode({in("NP_PE", "23")});
  EXPECT_EQ(texts(one.paragraph), (std::vector<std::string>{"23"}));
  EXPECT_FALSE(one.paragraph.runs[0].attrs.contains("FontStyle"));

  Decoded fence = decode({in("NP_BUN", "[")});
  // The attribute holds the delimiter as drawn, "(", not the "[" that was typed.
  EXPECT_EQ(fence.paragraph.runs[0].attrs.text("math_fence"), "(");

  // "]" in NP_BUN draws ")": a closing delimiter, also a fence glyph.
  EXPECT_EQ(decode({in("NP_BUN", "]")}).paragraph.runs[0].attrs.text("math_fence"), ")");
  // Two glyphs are no fence, whatever they draw.
  EXPECT_FALSE(decode({in("NP_BUN", "[]")}).paragraph.runs[0].attrs.contains("math_fence"));
}

// The first run opens a group, and the pass looks into the following runs until the fraction is
// complete or the window ends. The count rises once per group, not once per run.
TEST(DecodePass, FractionGroupsAcrossRuns) {
  using math::Fraction;
  // Numerator and bar in one run, the denominator in the next: one run, one fraction, counted once.
  Decoded split = decode({text("a "), in("EH분수대문자", "!-"), in("EH분수대문자", "2"), text(" b")});
  EXPECT_EQ(texts(split.paragraph), (std::vector<std::string>{"a ", "1/2", " b"}));
  EXPECT_EQ(split.paragraph.runs[1].math, (MathNodes{Fraction{{T("1")}, {T("2")}}}));
  EXPECT_EQ(split.count, 1u);
  EXPECT_TRUE(split.notes.empty());
  // A complete fraction is decoded alone even when the next run is of its family.
  Decoded alone = decode({in("EH분수대문자", "!-2"), in("EH분수대문자", "#-4")});
  EXPECT_EQ(texts(alone.paragraph), (std::vector<std::string>{"1/2", "3/4"}));
  EXPECT_EQ(alone.count, 2u);
  // A text-family run inside the window joins the group.
  Decoded joined = decode({in("EH분수대문자", "!-"), in("EH상부자", "A"), in("EH분수대문자", "2")});
  EXPECT_EQ(joined.paragraph.runs.size(), 1u);
  // The A comes from a text family and has no side of its own, so it joins the numerator that was
  // open at that point, giving 1A over 2.
  EXPECT_EQ(joined.paragraph.runs[0].math, (MathNodes{Fraction{{T("1A")}, {T("2")}}}));
  // The window stops at a run without a table: the numerator stays alone, reported once.
  Decoded stopped = decode({in("EH분수대문자", "!-"), text("x"), in("EH분수대문자", "2")});
  // No run is merged or removed when the group fails; the three stay in their places.
  EXPECT_EQ(stopped.paragraph.runs.size(), 3u);
  EXPECT_TRUE(has_note(stopped.notes, "GLYPH003", "unpaired fraction parts in EH분수대문자 (1); kept as plain text"));
}

TEST(DecodePass, RadicalsMeasureTheirBar) {
  using math::Radical;
  // x+1 at 10 pt under a bar of 1.0 em with no advances: x (4.5) and + (9.0) fit within 11, 1 does not.
  Document styles = styles_doc();
  // The width goes into the JSON through `to_string`, which writes 1.0 as 1.000000, still a valid
  // number. The sign carries the overline itself, so no separate bar run is needed.
  auto root = [](double w) {
    std::string json = R"({"families": {"R": {"role": "radical", "map": {"0x21": {"t": "√", "p": "sign", "w": )" +
                       std::to_string(w) + R"(}, "0x32": {"t": "", "p": "bar", "w": 1.0}}}}})";
    return *GlyphTable::from_json(json);
  };
  GlyphTable table = root(1.0);
  Paragraph p = para({in("R", "!"), text("x+1")});
  std::vector<TransformNote> notes;
  FontCharCounts counts;
  decode_paragraph_math(p, table, styles, notes, counts);
  // The text run is cut where the bar ends. The covered part moves into the radical's run, and the
  // rest stays behind as a run of its own.
  ASSERT_EQ(texts(p), (std::vector<std::string>{"√x+", "1"}));
  EXPECT_EQ(p.runs[0].math, (MathNodes{Radical{{T("x+")}, std::nullopt}}));
  EXPECT_TRUE(has_note(notes, "GLYPH004", "radicand extent estimated from the bar length; 1 left outside the root"));

  // The shipped sign of EH루트 covers "3" at 10 pt (4.5 pt under 5.53), not the space after it.
  Decoded three = decode({in("EH루트", "!"), text("3"), text(" ≒ 1.732")});
  EXPECT_EQ(texts(three.paragraph), (std::vector<std::string>{"√3", " ≒ 1.732"}));

  struct Failure {
    std::vector<TextRun> runs;
    // Just the middle of the message; the check adds the fixed words around it, so a change to
    // those is made in one place.
    const char* reason;
  };
  const Failure failures[] = {
      {{in("EH루트", "!")}, "have no radicand after them"},
      {{in("EH루트", "!"), in("EH루트", "!")}, "have no radicand after them"},
      {{in("EH루트", "!"), text("   ")}, "have only blanks after them"},
      {{in("EH루트", "!!"), text("x")}, "do not start with exactly one radical sign"},
      {{in("EH루트", "2"), text("x")}, "have no radical sign"},
  };
  for (const Failure& f : failures) {
    Decoded d = decode(f.runs);
    EXPECT_TRUE(has_note(d.notes, "GLYPH003", std::string("radical pieces ") + f.reason + "; kept as plain text"))
        << f.reason;
    // A failed radical must leave no nodes in any run, not even in part, because the note promises
    // plain text.
    for (const TextRun& r : d.paragraph.runs) EXPECT_TRUE(r.math.empty()) << f.reason;
  }
  // A sign without its own bar takes the cover of the bar-piece run after it, which vanishes.
  Decoded piece = decode({in("EH분수대문자", "\""), in("EH분수대문자", "-"), text("xy"), text("z")});
  ASSERT_FALSE(piece.paragraph.runs.empty());
  // Only the kind of the first node is checked. `at(0)` throws if the run has no nodes, so a miss
  // fails the test instead of reading past the end.
  EXPECT_TRUE(std::holds_alternative<Radical>(piece.paragraph.runs[0].math.at(0).node));
}

TEST(DecodePass, LeftBarRadicalsMatchTheirPieces) {
  // Sign at 10 pt with its own overline of 0.3 em (w − adv), radicand 20 pt wide, piece of 1.5 em:
  // 20 − 15 = 5 ≤ 3 + 3.5.
  auto table = GlyphTable::from_json(R"({"families": {"NP_RUT": {"role": "radical", "bars_left": true, "map": {
      "0x61": {"t": "√", "p": "sign", "w": 0.925, "adv": 0.625},
      "0x62": {"t": "", "p": "bar", "w": 1.5}, "0x63": {"t": "", "p": "bar", "w": 1.0}}}}})");
  ASSERT_TRUE(table.has_value());
  auto run_of = [](std::string font, std::string t) { return in(std::move(font), std::move(t)); };
  // "xxxx" measures 4 × 4.5 = 18, plus a 2 pt space = 20.
  std::vector<TextRun> runs = {run_of("NP_RUT", "a"), text("xxxx "), run_of("NP_RUT", "b"), text("end")};
  Paragraph p = para(runs);
  std::vector<TransformNote> notes;
  FontCharCounts counts;
  decode_paragraph_math(p, *table, styles_doc(), notes, counts);
  // Sign, radicand and piece collapse into one run, leaving "end" as the second. The blank stays
  // inside the radicand because it was part of the 20 pt that were measured.
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(p.runs[0].math, (MathNodes{math::Radical{{T("xxxx ")}, std::nullopt}}));
  EXPECT_EQ(run_content_text(p.runs[1].content), "end");

  // A piece covering 1.0 em falls short (20 − 10 > 3 + 3.5): nothing is grouped here.
  Paragraph short_piece = para({run_of("NP_RUT", "a"), text("xxxx "), run_of("NP_RUT", "c"), text("end")});
  decode_paragraph_math(short_piece, *table, styles_doc(), notes, counts);
  // Rules out just one outcome, a radical whose run holds both "xxxx" and "end". The sign's own
  // overline may still cover some of the text.
  for (const TextRun& r : short_piece.runs)
    EXPECT_FALSE(!r.math.empty() && std::holds_alternative<math::Radical>(r.math[0].node) &&
                 run_content_text(r.content).find("xxxx") != std::string::npos &&
                 run_content_text(r.content).find("end") != std::string::npos);
}

// A mark in its own run has to find its text in the neighbours: accents of EH약물 look forward,
// while those of NP_YP and the overbars look back. The mark's run disappears in either case, with
// a note if nothing could be covered.
TEST(DecodePass, AccentsAndOverbarsFindTheirText) {
  const std::string dot = "̇";
  using math::Accent;
  using math::Overbar;
  // An accent over following text covers x of "x + 1"; the rest follows as its own run.
  Decoded after = decode({in("EH약물", "H"), text("x + 1")});
  EXPECT_EQ(texts(after.paragraph), (std::vector<std::string>{"x", " + 1"}));
  EXPECT_EQ(after.paragraph.runs[0].math, (MathNodes{Accent{dot, {T("x")}}}));
  EXPECT_TRUE(after.notes.empty());
  Decoded cut = decode({in("EH약물", "H"), text("xy")});
  EXPECT_TRUE(
      has_note(cut.notes, "GLYPH005", "accent covers x; extent estimated from the mark length, y left outside"));
  // This arc is wide enough for two letters and reaches across a run border: it takes "a" and the
  // first letter of "b c", and the rest " c" stays a run.
  Decoded two = decode({in("EH약물", "\u00B5"), text("a"), text("b c")});
  EXPECT_EQ(texts(two.paragraph), (std::vector<std::string>{"ab", " c"}));
  EXPECT_EQ(two.paragraph.runs[0].math, (MathNodes{Accent{"⌢", {T("ab")}}}));
  Decoded nothing = decode({text("z"), in("EH약물", "H")});
  EXPECT_EQ(texts(nothing.paragraph), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(has_note(nothing.notes, "GLYPH006",
                       "accent glyph without following text in paragraph s1:p1; the mark is dropped"));
  // A finished node cannot be cut by width, so the accent takes the whole fraction as its body.
  Decoded over_node = decode({in("EH약물", "H"), with_math("1/2", {math::Fraction{{T("1")}, {T("2")}}})});
  EXPECT_EQ(over_node.paragraph.runs[0].math, (MathNodes{Accent{dot, {math::Fraction{{T("1")}, {T("2")}}}}}));

  // Back accents: the recurring decimal 0.1̇2̇ of the fixture.
  Decoded back = decode({text("0.1"), in("NP_YP", "^"), text("2"), in("NP_YP", "^")});
  EXPECT_EQ(texts(back.paragraph), (std::vector<std::string>{"0.", "1", "2"}));
  EXPECT_EQ(back.paragraph.runs[1].math, (MathNodes{Accent{dot, {T("1")}}}));
  EXPECT_EQ(back.paragraph.runs[2].math, (MathNodes{Accent{dot, {T("2")}}}));
  Decoded start = decode({in("NP_YP", "^"), text("x")});
  EXPECT_EQ(texts(start.paragraph), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(
      has_note(start.notes, "GLYPH006", "accent glyph without preceding text in paragraph s1:p1; the mark is dropped"));

  // Overbars: 1.539 em covers "2x" whole; 0.769 em only its tail, reported.
  Decoded bar = decode({text("2x"), in("EH상부자", "\u00D3")});
  EXPECT_EQ(bar.paragraph.runs.size(), 1u);
  EXPECT_EQ(bar.paragraph.runs[0].math, (MathNodes{Overbar{{T("2x")}}}));
  Decoded tail = decode({text("2x"), in("EH상부자", "\u00D5")});
  EXPECT_EQ(tail.paragraph.runs[0].math, (MathNodes{T("2"), Overbar{{T("x")}}}));
  EXPECT_TRUE(
      has_note(tail.notes, "GLYPH005", "overbar covers x; extent estimated from the bar length, 2 left outside"));
  TextRun frame;
  frame.content = content::Frame{};
  // A frame stands before the bar but holds no text to cover, so the line is dropped just as it
  // would be at the start of a paragraph.
  Decoded lost = decode({frame, in("EH상부자", "\u00D3")});
  EXPECT_TRUE(has_note(lost.notes, "GLYPH006", "overbar glyph without preceding text; the line is dropped"));
}

TEST(DecodePass, LeftDecorationsCoverTheLettersBefore) {
  // NP_IE A and B are 6 pt wide at 10 pt. U (1.655 em, "↔") covers both; V (0.5 em) only B;
  // VW together are as wide as W (0.9 em) and cover both.
  Decoded arrow = decode({text("직선 "), in("NP_IE", "AB"), in("NP_SUN", "U"), text(" 는")});
  EXPECT_EQ(texts(arrow.paragraph), (std::vector<std::string>{"직선 ", "AB", " 는"}));
  EXPECT_EQ(arrow.paragraph.runs[1].math, (MathNodes{math::Accent{"↔", {T("AB")}}}));
  Decoded narrow = decode({in("NP_IE", "AB"), in("NP_SUN", "V")});
  EXPECT_EQ(texts(narrow.paragraph), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(narrow.paragraph.runs[1].math, (MathNodes{math::Overbar{{T("B")}}}));
  Decoded wide = decode({in("NP_IE", "AB"), in("NP_SUN", "VW")});
  EXPECT_EQ(wide.paragraph.runs[0].math, (MathNodes{math::Overbar{{T("AB")}}}));
  // Letters in a text font are not covered; a decoration at the start has nothing to cover.
  Decoded plain = decode({text("AB"), in("NP_SUN", "U")});
  EXPECT_EQ(texts(plain.paragraph), (std::vector<std::string>{"AB"}));
  EXPECT_TRUE(has_note(plain.notes, "GLYPH006",
                       "decoration glyph without preceding text in paragraph s1:p1; the mark is dropped"));
}

TEST(DecodePass, NpScriptsTakeTheirBase) {
  using math::Sub;
  using math::Sup;
  auto sup = [](std::string font, std::string t) {
    return in(std::move(font), std::move(t), props({{"Position", "Superscript"}}));
  };
  // The base moves into the script's run so that both sit in one node list. Position goes back to
  // Normal there, since the Sup node now carries the raising and the x must stay on the baseline.
  Decoded squared = decode({in("NP_PE", "x"), sup("NP_PE", "2")});
  ASSERT_EQ(squared.paragraph.runs.size(), 2u);
  EXPECT_EQ(run_content_text(squared.paragraph.runs[1].content), "x2");
  EXPECT_EQ(squared.paragraph.runs[1].math, (MathNodes{T("x"), Sup{{T("2")}}}));
  EXPECT_EQ(squared.paragraph.runs[1].attrs.text("Position"), "Normal");
  // log after "=" is the base; split over two runs it is still found.
  Decoded log = decode({text("y="), in("NP_PE", "g"), in("NP_PE", "x", props({{"Position", "Subscript"}}))});
  EXPECT_EQ(log.paragraph.runs.back().math, (MathNodes{T("log"), Sub{{T("x")}}}));
  // The base is the whole function name, not just the last letter, even though "s" and "in" are
  // separate runs.
  Decoded sin = decode({text("s"), text("in"), sup("NP_PE", "2")});
  EXPECT_EQ(sin.paragraph.runs.back().math, (MathNodes{T("sin"), Sup{{T("2")}}}));
  // A blank before the script keeps everything in place; scripts of two runs merge.
  Decoded blank = decode({text("x "), sup("NP_PE", "2")});
  // The list holds the superscript alone, without a base: the blank cuts it off from the x.
  EXPECT_EQ(blank.paragraph.runs.back().math, (MathNodes{Sup{{T("2")}}}));
  Decoded merged = decode({text("x"), sup("NP_PE", "2"), sup("NP_PE", "3")});
  ASSERT_EQ(merged.paragraph.runs.size(), 2u);
  EXPECT_EQ(merged.paragraph.runs[1].math, (MathNodes{T("x"), Sup{{T("23")}}}));
}

TEST(DecodePass, RootIndicesAndRadicalSignsOfFractionFonts) {
  using math::Radical;
  using math::Sup;
  Paragraph whole = para({with_math("3", {Sup{{T("3")}}}), with_math("√x", {Radical{{T("x")}, std::nullopt}})});
  // Called directly on hand-built runs, without the decoding pass. A run that is nothing but a
  // superscript right before a radical becomes its index, and the emptied run goes away.
  attach_root_indices(whole);
  ASSERT_EQ(whole.runs.size(), 1u);
  EXPECT_EQ(whole.runs[0].math, (MathNodes{Radical{{T("x")}, MathNodes{T("3")}}}));
  EXPECT_EQ(run_content_text(whole.runs[0].content), "3√x");
  Paragraph trailing =
      para({with_math("a+3", {T("a+"), Sup{{T("3")}}}), with_math("√x", {Radical{{T("x")}, std::nullopt}})});
  attach_root_indices(trailing);
  // After an operator the superscript cannot be an exponent, so it moves to the root. What remains
  // is bare text, and the node list is cleared rather than kept with a single text node.
  EXPECT_EQ(trailing.runs[0].math, MathNodes{});
  EXPECT_EQ(run_content_text(trailing.runs[0].content), "a+");
  EXPECT_EQ(trailing.runs[1].math, (MathNodes{Radical{{T("x")}, MathNodes{T("3")}}}));
  // After a letter or a closing bracket the superscript is an exponent, so both runs stay and the
  // radical gets no index.
  for (MathNodes before : {MathNodes{T("x"), Sup{{T("2")}}}, MathNodes{T(")"), Sup{{T("2")}}}}) {
    Paragraph kept = para({with_math("x2", before), with_math("√x", {Radical{{T("x")}, std::nullopt}})});
    attach_root_indices(kept);
    EXPECT_EQ(kept.runs.size(), 2u);
    EXPECT_FALSE(std::get<Radical>(kept.runs[1].math[0].node).index);
  }
}

TEST(DecodePass, HostileRunsEndWithNotes) {
  // Empty runs in every math font, a paragraph of ten thousand mark runs before one letter, and
  // marks with nothing to cover.
  std::vector<TextRun> runs;
  for (const char* font :
       {"EH루트", "EH분수대문자", "EH상부자", "EH약물", "NP_YP", "NP_SUN", "NP_RUT", "NP_BUN", "Symbol"})
    runs.push_back(in(font, ""));
  Decoded empty = decode(runs);
  // The pass may drop empty runs but must not add any, and it must get through them without
  // reading a first glyph that is not there.
  EXPECT_LE(empty.paragraph.runs.size(), runs.size());

  std::vector<TextRun> marks;
  // Every mark could wrap the same x, so without a limit the accents would nest thousands deep,
  // and recursive work on such a tree could exhaust the stack.
  for (int i = 0; i < 10000; ++i) marks.push_back(in("EH약물", "H"));
  marks.push_back(text("x"));
  for (int i = 0; i < 10000; ++i) marks.push_back(in("NP_YP", "^"));
  Decoded many = decode(marks);
  ASSERT_FALSE(many.paragraph.runs.empty());
  EXPECT_FALSE(many.notes.empty());
  // A `std::function` because the lambda has to call itself. It follows accent bodies, the one
  // kind of node these marks can stack, and gives 0 for a list without accents.
  std::function<int(const MathNodes&)> depth = [&](const MathNodes& nodes) {
    int d = 0;
    for (const MathNode& n : nodes)
      if (const auto* a = std::get_if<math::Accent>(&n.node)) d = std::max(d, 1 + depth(a->body));
    return d;
  };
  // The bound is 256 nested accents; marks beyond it must not deepen the tree.
  for (const TextRun& r : many.paragraph.runs) EXPECT_LE(depth(r.math), 256);
}

}  // namespace
