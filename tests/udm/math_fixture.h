// Builders for the math transform tests: a small glyph table made from the entries the glyph
// map format documents, runs set in its fonts, and paragraphs of a document with one body style.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udm/document.h"
#include "udm/transforms/math_glyphs.h"

namespace mathtest {

using namespace udm;

// The documented rows, plus letters, digits and delimiters some tests need.
inline constexpr std::string_view kTestMaps = R"json({
  "families": {
    "EH루트": {"role": "radical", "map": {
      "0x21": {"t": "√", "p": "sign", "w": 0.553},
      "0x32": {"t": "", "p": "bar", "w": 0.491}}},
    "EH분수대문자": {"role": "fraction", "map": {
      "0x21": {"t": "1", "p": "num"}, "0x23": {"t": "3", "p": "num"},
      "0x32": {"t": "2", "p": "den"}, "0x34": {"t": "4", "p": "den"},
      "0x2D": {"t": "", "p": "bar", "w": 0.6}, "0x2E": {"t": "", "p": "bar", "w": 0.3},
      "0x22": {"t": "√", "p": "sign", "w": 1.123, "adv": 0.57}}},
    "EH상부자": {"role": "text", "map": {
      "0x41": {"t": "A"}, "0x42": {"t": "B"}, "0x78": {"t": "x", "i": true},
      "0x20": {"t": ""},
      "0x32": {"t": "2", "script": "sup"}, "0x33": {"t": "3", "script": "sup"}, "0x6E": {"t": "n", "script": "sub"},
      "0xB0": {"t": "°"},
      "0xD3": {"t": "", "p": "over", "w": 1.539, "script": "sup"},
      "0xD5": {"t": "", "p": "over", "w": 0.769, "script": "sup"}},
      "advance": {"0x41": 0.852}, "advance_italic": {"0x41": 0.848}},
    "EH약물": {"role": "text", "map": {
      "0xB5": {"t": "", "p": "after", "w": 1.492, "acc": "⌢"},
      "0x48": {"t": "", "p": "after", "w": 0.138, "acc": "\u0307"},
      "0x61": {"t": "a"}, "0x62": {"t": "b"}, "0x63": {"t": "c"}}},
    "NP_YP": {"role": "text", "map": {
      "0x5E": {"t": "", "p": "back", "n": 1, "acc": "\u0307"},
      "0x7E": {"t": "", "p": "back", "n": 1, "acc": "\u0301"}}, "advance": {"0x2B": 0.6}},
    "NP_SUN": {"role": "text", "map": {"0x55": {"t": "", "p": "left", "w": 1.655, "acc": "↔"},
                                      "0x56": {"t": "", "p": "left", "w": 0.5},
                                      "0x57": {"t": "", "p": "left", "w": 0.9}}},
    "NP_RUT": {"role": "radical", "bars_left": true, "map": {
      "0x61": {"t": "√", "p": "sign", "w": 1.943, "adv": 0.625},
      "0x62": {"t": "", "p": "bar", "w": 1.5}}},
    "NP_BUN": {"role": "fraction", "frac_den_first": true, "map": {
      "0x5B": {"t": "(", "fence": true}, "0x5D": {"t": ")", "fence": true},
      "0x7B": {"t": "[", "fence": true}, "0x7D": {"t": "]", "fence": true}, "0x7C": {"t": "|", "fence": true}}},
    "NP_IE": {"role": "text", "map": {
      "0x41": {"t": "A", "i": true}, "0x42": {"t": "B", "i": true}, "0x61": {"t": "a", "i": true},
      "0x62": {"t": "b", "i": true}, "0x2B": {"t": "+"}, "0x78": {"t": "x", "i": true}},
      "advance": {"0x41": 0.6, "0x42": 0.6}},
    "NP_ISHS": {"role": "text", "map": {"0x41": {"t": "a", "script": "sup", "i": true}}},
    "NP_PE": {"role": "text", "map": {"0x32": {"t": "2"}, "0x33": {"t": "3"}, "0x78": {"t": "x"}, "0x67": {"t": "log"}}},
    "NP_SIG": {"role": "text", "map": {"0x20": {"t": " "}, "0x3F": {"t": "∑"}}},
    "EH수식": {"role": "text", "map": {}}
  }
})json";

// The table is parsed once, on the first call, and then shared. A parse error is reported against
// the test that happens to call first; ADD_FAILURE is used because the ASSERT macros cannot stand
// in a lambda that returns a value. Later tests then run with an empty table, so look for the
// parse failure first when many decoding tests fail together.
inline const GlyphTable& test_table() {
  static const GlyphTable table = [] {
    auto t = GlyphTable::from_json(kTestMaps);
    if (!t) ADD_FAILURE() << t.error();
    return t.value_or(GlyphTable{});
  }();
  return table;
}

// Initializer list elements are const, so keys and values are copied into the map. props({}) gives
// an empty map, which makes a style or run that sets nothing.
inline PropertyMap props(std::initializer_list<std::pair<std::string, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

// The content is a Text even for an empty string, so text("") is a real run that takes a place in
// the paragraph.
inline TextRun text(std::string t, PropertyMap attrs = {}) {
  TextRun r;
  r.content = content::Text{std::move(t)};
  r.attrs = std::move(attrs);
  return r;
}
// A run set in `font`.
inline TextRun in(std::string font, std::string t, PropertyMap attrs = {}) {
  // attrs is the function's own copy, so adding the font leaves the caller's map as it was.
  attrs.insert("AppliedFont", PropertyValue(std::move(font)));
  return text(std::move(t), std::move(attrs));
}
// Nothing here compares the flat text with the nodes. The caller must keep them in step, as in
// "x+3" with a text node "x+" and a superscript 3.
inline TextRun with_math(std::string t, MathNodes math, PropertyMap attrs = {}) {
  TextRun r = text(std::move(t), std::move(attrs));
  r.math = std::move(math);
  return r;
}

inline MathNode T(std::string t) { return MathNode::text(std::move(t)); }

// Fills the resolved properties directly, so no inheritance takes place: a property not listed is
// simply absent from the style, even if "P" sets it.
inline Style style(std::string id, PropertyMap resolved) {
  Style s;
  s.id = id;
  s.name = id;
  s.resolved = std::move(resolved);
  return s;
}

// A document whose paragraph style "P" sets the body font "Body" at 10 pt.
inline Document styles_doc() {
  // "Body" is not a family of the test glyph table, so a run without a font of its own does not
  // count as set in a maths font.
  Document d = Document::make("idml");
  d.paragraph_styles.emplace("P", style("P", props({{"AppliedFont", "Body"}, {"PointSize", 10.0}})));
  return d;
}

inline Paragraph para(std::vector<TextRun> runs, std::string id = "s1:p1", std::string style = "P") {
  Paragraph p;
  p.id = std::move(id);
  p.style = std::move(style);
  p.runs = std::move(runs);
  p.meta.story = "s1";
  return p;
}

// Gives one entry for each run, whatever its content, so comparing the result with a list also
// checks the number of runs and where they are split.
inline std::vector<std::string> texts(const Paragraph& p) {
  std::vector<std::string> out;
  for (const TextRun& r : p.runs) out.push_back(run_content_text(r.content));
  return out;
}

// Runs the decoding pass over one paragraph with the test table.
struct Decoded {
  // The paragraph is the one the pass has changed in place, kept beside the notes and counts the
  // pass filled in and the number it returned.
  Paragraph paragraph;
  std::vector<TransformNote> notes;
  FontCharCounts without_table;
  uint64_t count = 0;
};
inline Decoded decode(std::vector<TextRun> runs, const Document& styles = styles_doc()) {
  // The paragraph gets the default id and style "P", so a document passed as styles should define
  // "P" if the runs rely on body properties.
  Decoded d{para(std::move(runs)), {}, {}, 0};
  d.count = decode_paragraph_math(d.paragraph, test_table(), styles, d.notes, d.without_table);
  return d;
}

// Code and message must both match exactly and in the same note; the position of the note and
// repeats of it make no difference.
inline bool has_note(const std::vector<TransformNote>& notes, std::string_view code, std::string_view message) {
  for (const TransformNote& n : notes)
    if (n.code == code && n.message == message) return true;
  return false;
}

}  // namespace mathtest
