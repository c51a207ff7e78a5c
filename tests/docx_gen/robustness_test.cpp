// Documents with every attribute the writers read set to odd values of every kind: the write
// never fails and every part still parses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "doc_builder.h"

using namespace qmtest;

namespace {

// Keys are drawn from this one list for styles, paragraphs, cells and the ext maps alike, so a key
// often lands on an object it does not belong to. A newly read attribute is exercised only once it
// is added here.
const char* const kKeys[] = {
    "AppliedFont", "AutoGrow", "AutoLeading", "BaselineShift", "BulletsCharacterStyle", "BulletsTextAfter", "Capitalization",
    "Composer", "DiagonalLineInFront", "DiagonalLineStrokeColor", "DiagonalLineStrokeType", "DiagonalLineStrokeWeight",
    "EndColumnStrokeCount", "EndRowStrokeCount", "EndJoin", "FillColor", "FillTint", "FirstBaselineOffset", "FirstLineIndent",
    "FontStyle", "HorizontalScale", "Justification", "KeepLinesTogether", "KeepWithNext", "KentenFontSize", "KentenKind",
    "KentenPosition", "KentenXScale", "Leading", "LeadingModel", "LeftIndent", "Ligatures", "OTFFigureStyle",
    "PageNumberType", "ParagraphBreakType", "PointSize", "Position", "RightIndent", "RuleAbove", "RuleAboveColor",
    "RuleAboveLineWeight", "RuleAboveOffset", "RuleBelow", "RuleBelowWidth", "Skew", "SpaceAfter", "SpaceBefore",
    "StartColumnStrokeCount", "StartParagraph", "StartRowStrokeCount", "StartRowStrokeWeight", "StrikeThru", "StrokeColor",
    "StrokeWeight", "TabList", "TextBottomInset", "TextLeftInset", "TextRightInset", "TextTopInset", "TopEdgeStrokeColor",
    "TopEdgeStrokeWeight", "TopLeftDiagonalLine", "Tracking", "Underline", "VerticalJustification", "VerticalScale",
    "columns", "frame", "jump_before_pt", "orientation", "bbox", "anchored_in"};

// The pool is built on the first call and then reused. It mixes types on purpose, so a key that
// expects a number may get a boolean, text, a list or a map. One text holds a control character
// and byte sequences that XML text cannot carry.
udm::PropertyValue odd_value(std::mt19937& rng) {
  static const std::vector<udm::PropertyValue> pool = [] {
    std::vector<udm::PropertyValue> p = {true, false, "true", "false", 0.0, -1.0, 1e300, -1e300,
                                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                         "Auto", "nan", "-inf", "", "x\x01\xEF\xBF\xBE\xED\xA0\x80", "Color/Black", "Swatch/None",
                                         "NextColumn", "NextOddPage", "Vertical", "HL Composer J", "LeadingModelRoman",
                                         "KentenSesameDot", "BelowLeft", "CenterAlign", "LeadingOffset", "4294967296", "7"};
    udm::PropertyValue::List tabs;
    udm::PropertyMap stop;
    stop.insert("Position", std::numeric_limits<double>::quiet_NaN());
    stop.insert("Leader", "\x02");
    tabs.push_back(stop);
    tabs.push_back(udm::PropertyValue(3.0));
    p.push_back(tabs);
    p.push_back(udm::PropertyValue::List{1.0, "2", -3.0, 1e308});
    p.push_back(udm::PropertyMap{});
    return p;
  }();
  return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
}

// Keys are drawn with repetition, so n limits the number of inserts, not the number of different
// keys. Zero draws give an empty map.
udm::PropertyMap odd_attrs(std::mt19937& rng) {
  udm::PropertyMap m;
  int n = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < n; ++i) m.insert(kKeys[std::uniform_int_distribution<size_t>(0, std::size(kKeys) - 1)(rng)], odd_value(rng));
  return m;
}

// Draws 6 and 7 both reach the default, so about a quarter of the runs are plain text with odd
// attributes.
udm::TextRun odd_run(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0: return tab();
    case 1: return line_break();
    case 2: return special("S", std::uniform_int_distribution<uint32_t>(0, 30)(rng), odd_attrs(rng));
    case 3: return run(udm::content::TextVariable{"v", "\x03text", "MatchParagraphStyleType", "ParagraphStyle/P0", false});
    // The math markup is not well formed: its outer tag is never closed and it holds a control
    // character. Copied unchanged into a part, it would stop that part from parsing.
    case 4: return run(udm::content::Math{"m", "<math><mi>\x01</mi>", "1 2 3", 1e9, 1, -1});
    case 5: {
      udm::TextRun r = text("eq");
      r.math = {udm::MathNode(udm::math::Fraction{{}, {udm::MathNode::text("1")}})};
      return r;
    }
    // The text mixes a control character, a soft hyphen and a byte that is never valid in UTF-8.
    default: return run(udm::content::Text{"t\x07\xC2\xAD\xFF"}, odd_attrs(rng), "CharacterStyle/C0");
  }
}

// The number n fixes the id, the style and the list membership, while the rest is random. The
// remainder by 3 keeps the style within P0 to P2, which the test defines.
udm::Paragraph odd_paragraph(std::mt19937& rng, int n) {
  std::vector<udm::TextRun> runs;
  int k = std::uniform_int_distribution<int>(0, 5)(rng);
  for (int i = 0; i < k; ++i) runs.push_back(odd_run(rng));
  udm::Paragraph p = para("s:p" + std::to_string(n), runs, "ParagraphStyle/P" + std::to_string(n % 3), odd_attrs(rng));
  p.meta.ext = odd_attrs(rng);
  // Every fourth paragraph is a list item, and the optional number is left out when n divides by
  // 3: paragraph 8 gets 8, paragraph 0 gets none.
  if (n % 4 == 0) p.list = list_item(n % 8 == 0, std::uniform_int_distribution<uint32_t>(0, 40)(rng), n % 3 ? std::optional<uint32_t>(n) : std::nullopt);
  return p;
}

}  // namespace

TEST(Robustness, OddAttributeValuesNeverBreakThePackage) {
  // One engine with a fixed seed runs through all the documents, so a failure repeats from run to
  // run. Adding or removing a single draw changes everything generated after it.
  std::mt19937 rng(20240611);
  for (int doc_index = 0; doc_index < 60; ++doc_index) {
    DocBuilder b;
    b.page(std::uniform_real_distribution<double>(-10, 2000)(rng), 841.9);
    b.swatch("Color/Black", {0, 0, 0});
    for (int i = 0; i < 3; ++i) {
      udm::PropertyMap props = odd_attrs(rng);
      b.paragraph_style("ParagraphStyle/P" + std::to_string(i), "P" + std::to_string(i), props);
      // The three character styles have different ids but share the name "C", so the writer also
      // has to cope with duplicate names.
      b.character_style("CharacterStyle/C" + std::to_string(i), "C", odd_attrs(rng));
    }
    b.doc.table_styles["TableStyle/$ID/[No table style]"] = udm::Style{"TableStyle/$ID/[No table style]", "n", {}, odd_attrs(rng), odd_attrs(rng), {}};
    for (int i = 0; i < 12; ++i) {
      // Items 4 and 9 become tables and the other ten are paragraphs.
      if (i % 5 == 4) {
        std::vector<udm::TableRow> rows;
        for (uint32_t r = 0; r < 3; ++r) {
          std::vector<udm::TableCell> cells;
          // The second argument is drawn from 0 to 3 instead of using c, so cells of one row may
          // repeat a value or leave gaps. The two last numbers may be 0 or reach past the three
          // rows and cells.
          for (uint32_t c = 0; c < 3; ++c)
            cells.push_back(cell(r, std::uniform_int_distribution<uint32_t>(0, 3)(rng), {odd_paragraph(rng, i * 10 + static_cast<int>(c))},
                                 odd_attrs(rng), std::uniform_int_distribution<uint32_t>(0, 4)(rng),
                                 std::uniform_int_distribution<uint32_t>(0, 4)(rng)));
          rows.push_back(row(r, cells, std::uniform_real_distribution<double>(-5, 50)(rng), odd_attrs(rng)));
        }
        // The list has two entries, one of them not a number, although each row holds three cells.
        udm::Table t = table("t" + std::to_string(i), {10, std::numeric_limits<double>::quiet_NaN()}, rows);
        t.meta.ext = odd_attrs(rng);
        b.add(t);
      } else {
        b.add(odd_paragraph(rng, i));
      }
    }
    b.section().header.push_back(odd_paragraph(rng, 99));
    auto o = options();
    // Odd documents turn page_mode on and even ones leave it off, so both ways of writing get 30
    // documents.
    o.page_mode = doc_index % 2;
    auto out = docx::write_docx_package(b.doc, o);
    // This has to be an ASSERT, because the loop below reads the package out of the result. The
    // document number in the message tells which round failed.
    ASSERT_TRUE(out.has_value()) << doc_index;
    for (const auto& [name, bytes] : entries_of(out->package))
      ASSERT_TRUE(support::parse_xml(bytes).has_value()) << "document " << doc_index << ": " << name;
  }
}
