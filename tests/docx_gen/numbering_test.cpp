/*
 * Checks how list paragraphs become Word numbering: which numbering instance each one gets, where
 * a count starts over, and the numbering part written from the result. The first two tests feed
 * paragraphs to a registry in reading order, because an item's instance depends on the items
 * defined before it, and then query it by paragraph id or write it as XML. The last test goes
 * through the paragraph writer, which has to find the same ids for the paragraphs of a document.
 */
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "docx/context/numbering.h"

using namespace qmtest;

namespace {

// Only numbered items get a numbering expression; a bullet has none. Tests that need another label
// replace the expression on the returned paragraph.
udm::Paragraph list_para(std::string id, std::string story, bool numbered, uint32_t level, std::optional<uint32_t> number,
                         std::string list = "L") {
  udm::Paragraph p = para(std::move(id), {text("x")});
  p.meta.story = std::move(story);
  p.list = list_item(numbered, level, number, std::move(list), numbered ? std::optional<std::string>("^#.^t") : std::nullopt);
  return p;
}

}  // namespace

TEST(Numbering, InstancesContinueOrRestartAsInDesignCounts) {
  struct Step {
    udm::Paragraph p;
    uint32_t num_id;
    std::optional<std::pair<uint32_t, uint32_t>> override_of_num;  // level, start
  };
  // All steps go through one registry, so their order matters. After 1, 2, 3 the item a:p4 has
  // number 1 where 4 would follow, so it opens instance 2 with a start override. List level 1 is
  // level 0 in the override, as Word counts levels from 0.
  std::vector<Step> steps = {
      {list_para("a:p1", "a", true, 1, 1), 1, std::nullopt},
      {list_para("a:p2", "a", true, 1, 2), 1, std::nullopt},
      {list_para("a:p3", "a", true, 1, 3), 1, std::nullopt},
      {list_para("a:p4", "a", true, 1, 1), 2, std::pair{0u, 1u}},  // numbering starts over
      {list_para("a:p5", "a", true, 1, 2), 2, std::nullopt},        // and continues the restart
      {list_para("b:p1", "b", true, 1, 5), 3, std::pair{0u, 5u}},  // another story, first number 5
      {list_para("a:p6", "a", false, 1, std::nullopt), 4, std::nullopt},
      {list_para("a:p7", "a", false, 1, std::nullopt), 4, std::nullopt},  // bullets share one instance
      {list_para("a:p8", "a", true, 3, 1), 2, std::nullopt},              // level 3 counts on its own
  };
  docx::NumberingRegistry r;
  for (const Step& s : steps) {
    r.define(s.p);
    EXPECT_EQ(r.num_id(s.p.id), s.num_id) << s.p.id;
    // The override is keyed by instance, not by paragraph, and is looked up at the step that opens
    // the instance.
    if (s.override_of_num) {
      ASSERT_TRUE(r.overrides().contains(s.num_id)) << s.p.id;
      EXPECT_EQ(r.overrides().at(s.num_id).level, s.override_of_num->first);
      EXPECT_EQ(r.overrides().at(s.num_id).start, s.override_of_num->second);
    }
  }
  EXPECT_EQ(r.definitions().size(), 2u);  // one numbered style, one bullet style
  // Instances 1 to 3 share the numbered definition and differ in where they start; 4 is the
  // bullets' instance.
  EXPECT_EQ(r.instances().size(), 4u);
  EXPECT_FALSE(r.num_id("a:none"));
  // A paragraph without a list may be passed to define(); it simply gets no number.
  udm::Paragraph plain = para("a:p9", {text("x")});
  r.define(plain);
  EXPECT_FALSE(r.num_id("a:p9"));
}

TEST(Numbering, PartWritesOneLevelPerUsedIlvl) {
  docx::NumberingRegistry r;
  // Levels arrive as 3, 1 and 12 but are written in ascending order. List level n becomes ilvl
  // n-1, held at 8 at most, so 12 gives ilvl 8 with label %9 and a left indent of 9 × 720 = 6480.
  udm::Paragraph third = list_para("s:p1", "s", true, 3, 1);
  third.list->expression = "^#)";
  r.define(third);
  udm::Paragraph bullet = list_para("s:p2", "s", false, 1, std::nullopt);
  r.define(bullet);
  udm::Paragraph first = list_para("s:p3", "s", true, 1, 1);
  first.list->expression = "^#)";
  r.define(first);
  udm::Paragraph deep = list_para("s:p4", "s", true, 12, 1);  // beyond Word's nine levels
  deep.list->expression = "^#)";
  r.define(deep);
  udm::Paragraph restart = list_para("s:p5", "s", true, 1, 4);  // 2 was expected
  restart.list->expression = "^#)";
  r.define(restart);
  auto xml = docx::write_numbering_xml(r);
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"multilevel\"/>"
            "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1)\"/><w:lvlJc w:val=\"left\"/>"
            "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
            "<w:lvl w:ilvl=\"2\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%3)\"/><w:lvlJc w:val=\"left\"/>"
            "<w:pPr><w:ind w:left=\"2160\" w:hanging=\"360\"/></w:pPr></w:lvl>"
            "<w:lvl w:ilvl=\"8\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%9)\"/><w:lvlJc w:val=\"left\"/>"
            "<w:pPr><w:ind w:left=\"6480\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
            "<w:abstractNum w:abstractNumId=\"2\"><w:multiLevelType w:val=\"singleLevel\"/>"
            "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/><w:lvlJc w:val=\"left\"/>"
            "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
            "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
            "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num>"
            "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"4\"/></w:lvlOverride></w:num>"
            "</w:numbering>");
  // An empty registry gives no part at all, not an empty one.
  EXPECT_FALSE(docx::write_numbering_xml(docx::NumberingRegistry{}).has_value());
}

TEST(Numbering, ParagraphsCarryTheirNumberingLevel) {
  DocBuilder b;
  // Level 3 gives ilvl 2, and level 0 stays at ilvl 0 instead of going below it.
  b.add(list_para("s:p1", "s", true, 3, 1)).add(list_para("s:p2", "s", true, 0, 1));
  // This one is never added to the document, so it has no instance and must be written without
  // numPr.
  udm::Paragraph unregistered = list_para("s:p3", "s", true, 1, 1);
  Harness h(b.doc);
  EXPECT_NE(h.paragraph(*b.doc.sections[0].body[0].paragraph()).find("<w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"1\"/></w:numPr>"),
            std::string::npos);
  // Numbered paragraphs state their indents, which override the numbering level's own.
  EXPECT_NE(h.paragraph(*b.doc.sections[0].body[1].paragraph()).find("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
                                                                      "<w:ind w:left=\"0\" w:firstLine=\"0\"/>"),
            std::string::npos);
  EXPECT_EQ(h.paragraph(unregistered).find("w:numPr"), std::string::npos);
}
