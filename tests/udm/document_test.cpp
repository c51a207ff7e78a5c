/*
 * Exercises the document model from the outside: a freshly made document, the plain text that run
 * contents and math nodes reduce to, and the walk over nested blocks. Text results are compared as
 * UTF-8 strings, so an expected value may hold several bytes for one character. The block test
 * builds its tree from the innermost paragraph outwards, because each level is copied into its
 * parent when it is added.
 */
#include <gtest/gtest.h>

#include "udm/document.h"

using namespace udm;

TEST(Document, MakeIsEmpty) {
  Document d = Document::make("idml");
  EXPECT_EQ(d.version, "0.1.0");
  EXPECT_EQ(d.meta.source_format, "idml");
  EXPECT_TRUE(d.sections.empty());
  EXPECT_TRUE(d.paragraph_styles.empty());
  EXPECT_TRUE(d.meta.counters.empty());
  EXPECT_FALSE(d.meta.source_path.has_value());
  EXPECT_FALSE(d.meta.source_version.has_value());
  EXPECT_EQ(severity_text(Severity::Warning), "Warning");
}

TEST(RunContentText, EveryKind) {
  EXPECT_EQ(run_content_text(content::Text{"abc"}), "abc");
  EXPECT_EQ(run_content_text(content::Tab{}), "\t");
  EXPECT_EQ(run_content_text(content::LineBreak{}), "\u2028");
  EXPECT_EQ(run_content_text(content::Special{"Ace", 8}), "\x08");
  // 0x110000 is one past the last Unicode code point and 0xD800 is a surrogate; neither has a
  // valid UTF-8 encoding, so both give empty text.
  EXPECT_EQ(run_content_text(content::Special{"Ace", 0x110000}), "");
  EXPECT_EQ(run_content_text(content::Special{"Ace", 0xD800}), "");
  EXPECT_EQ(run_content_text(content::Frame{}), "");
  EXPECT_EQ(run_content_text(content::TextVariable{"v", "Chapter 1", {}, {}, false}), "Chapter 1");
  content::Math m;
  m.mathml = "<math><mi>x</mi><mo>+</mo><mn>1</mn></math>";
  EXPECT_EQ(run_content_text(m), "x+1");
  // With the closing math tag gone the markup is not well formed, and the result is empty, not a
  // partial "x".
  m.mathml = "<math><mi>x</mi>";
  EXPECT_EQ(run_content_text(m), "");
  EXPECT_EQ(run_content_char_count(content::Text{"\xED\x95\x9C\xEA\xB8\x80"}), 2u);
  EXPECT_EQ(run_content_char_count(content::Frame{}), 0u);
  EXPECT_EQ(run_content_char_count(content::Tab{}), 1u);
}

TEST(NodesLabel, Cases) {
  using namespace udm::math;
  EXPECT_EQ(nodes_label({Fraction{{MathNode::text("1")}, {MathNode::text("2")}}, MathNode::text("x")}), "1/2x");
  EXPECT_EQ(nodes_label({Radical{{MathNode::text("2")}, MathNodes{MathNode::text("3")}}}), "3\u221A2");
  EXPECT_EQ(nodes_label({Cases{{{MathNode::text("a")}, {MathNode::text("b")}}}}), "{a; b");
  EXPECT_EQ(nodes_label({Limit{"lim", {MathNode::text("x")}}, Degree{}}), "limx\u00B0");
  EXPECT_EQ(nodes_label({Fence{"(", ")", {MathNode::text("y")}}, Accent{"^", {MathNode::text("z")}}}), "(y)z");
  EXPECT_EQ(nodes_label({}), "");
}

TEST(Blocks, WalkersReachNestedTablesAndCopiesAreDeep) {
  Paragraph inner;
  inner.id = "c1:p1";
  TableCell cell;
  cell.blocks.push_back(Block(inner));
  Table nested;
  nested.rows.push_back(TableRow{});
  nested.rows[0].cells.push_back(cell);
  TableCell outer_cell;
  outer_cell.blocks.push_back(Block(nested));
  Table outer;
  outer.id = "t1";
  outer.rows.push_back(TableRow{});
  outer.rows[0].cells.push_back(outer_cell);
  Paragraph top;
  top.id = "s:p1";
  std::vector<Block> blocks{Block(top), Block(outer)};

  std::vector<std::string> seen;
  for_each_paragraph(blocks, [&](Paragraph& p) {
    seen.push_back(p.id);
    p.attrs.insert("Touched", true);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"s:p1", "c1:p1"}));

  // Both paragraphs carry Touched from the walk above. If the copy shared all its storage with the
  // original, clearing through it would empty both and they would still compare equal.
  std::vector<Block> copy = blocks;
  EXPECT_EQ(copy, blocks);
  for_each_paragraph(copy, [](Paragraph& p) { p.attrs.clear(); });
  EXPECT_NE(copy, blocks);
  EXPECT_EQ(blocks[1].id(), "t1");

  ImageBlock img;
  img.name = "u42";
  img.meta.item = "u42";
  Block ib(img);
  EXPECT_EQ(ib.id(), "u42");
  EXPECT_FALSE(ib.meta().story.has_value());
}
