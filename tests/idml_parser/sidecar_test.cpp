// The sidecar: its strict format, and blocks of threaded stories moved to their frames.
#include <gtest/gtest.h>

#include "idml/layout.h"
#include "idml/sidecar.h"
#include "idml_builder.h"

namespace {

TEST(Sidecar, FormatErrorsNameTheFieldAndPosition) {
  // Unknown fields such as "x" are skipped whatever they hold, and the top level may also be an
  // array with its fields in a fixed order. Columns count from 1: in "{}" the missing field is
  // reported at the closing brace, column 2. A byte order mark is refused here, unlike in
  // Fonts.xml.
  struct Case {
    std::string json;
    std::string error;  // empty: valid
  } cases[] = {
      {R"({"stories":[]})", ""},
      {R"(["gen", "", []])", ""},
      {R"({"stories":[{"head":"h","entries":[{"kind":"paragraph","frame":null},{"kind":"table"}],"x":{"a":[1,{}]}}]})", ""},
      {"{}", "missing field `stories` at line 1 column 2"},
      {"{\n\"stories\":[{\"entries\":[]}]}", "missing field `head` at line 2 column 25"},
      {R"({"stories":[],"stories":[]})", "duplicate field `stories` at line 1 column 24"},
      {R"({"stories":[{"head":"h","entries":[],"chars":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 47"},
      {R"({"stories":[{"head":"h","entries":[{"kind":"p","frame":1.5}]}]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 58"},
      {R"({"stories":[{"head":7,"entries":[]}]})", "invalid type: number, expected a string at line 1 column 20"},
      {R"({"stories":[]} x)", "trailing characters at line 1 column 15"},
      {"\xEF\xBB\xBF{\"stories\":[]}", "expected value at line 1 column 0"},
      {R"({"stories":[)", "EOF while parsing a value at line 1 column 12"},
  };
  // When an input that must fail is accepted, the word "valid" is compared with the expected
  // error, so error() is not asked of a successful result.
  for (const Case& c : cases) {
    auto r = idml::parse_sidecar(c.json);
    if (c.error.empty()) EXPECT_TRUE(r) << c.json << ": " << r.error();
    else EXPECT_EQ(r ? std::string("valid") : r.error(), c.error) << c.json;
  }
  auto array_form = idml::parse_sidecar(R"(["gen", "", []])");
  EXPECT_EQ(array_form->generator, "gen");
  // The 200 open brackets are never closed, so the depth limit has to stop the parser before it
  // reaches the end of the text, even inside an unknown field whose value is thrown away.
  std::string deep(200, '[');
  EXPECT_TRUE(idml::parse_sidecar(R"({"x":)" + deep).error().starts_with("recursion limit exceeded"));
}

TEST(Sidecar, MovesThreadedBlocksAndTheirAnchoredFollowers) {
  qmtest::Scratch dir;
  qmtest::IdmlBuilder b;
  // Two paragraphs, "one" and "two", with a frame anchored in the second whose story is "in".
  // Their joined text "onetwo" is the head by which the sidecar entry finds this story.
  b.story("u1", "<ParagraphStyleRange><CharacterStyleRange><Content>one</Content><Br/><Content>two</Content>"
                "<TextFrame Self=\"af\" ParentStory=\"in\"/></CharacterStyleRange></ParagraphStyleRange>");
  b.story("in", "<ParagraphStyleRange><CharacterStyleRange><Content>inner</Content></CharacterStyleRange></ParagraphStyleRange>");
  b.story("u2", "<ParagraphStyleRange><CharacterStyleRange><Content>lone</Content></CharacterStyleRange></ParagraphStyleRange>");
  idml::layout::LayoutResult l;
  l.spread_parsed = true;
  idml::layout::PageRecord p0, p1;
  p0.index = 0, p0.name = "A", p1.index = 1, p1.name = "B";
  l.pages = {p0, p1};
  // Only u1 gets a chain of two frames. The story u2 stands in a single frame, so its sidecar
  // entry is counted neither as re-placed nor as unmatched.
  for (const char* id : {"u1", "u2"}) {
    idml::layout::FramePlacement f;
    f.story = id;
    f.frame = std::string("f1") + id;
    if (std::string(id) == "u1") f.frame_chain = {"f1u1", "f2"};
    l.placements[id] = f;
    l.story_order.push_back(id);
    l.reading_order.push_back({idml::layout::ReadingItem::Kind::Story, id, 0});
  }
  // Gives f2 the page index 1, from which the moved block takes the page name "B".
  l.frame_boxes["f2"] = {1, {5, 6, 7, 8}};
  // The frame numbers are positions in the story's "frames" list. For "one", 5 is past the end of
  // the two frames, so the block stays in f1u1 and is counted by IDML023. For "two", 1 means f2.
  auto sidecar = dir.write("s.json", R"({"generator":"tool","stories":[
      {"head":"onetwo","frames":["f1u1","f2"],"entries":[{"kind":"paragraph","frame":5},{"kind":"paragraph","frame":1}]},
      {"head":"lone","entries":[{"kind":"paragraph","frame":0}]}]})");
  // Replaces the layout step with the hand-made result above, so the builder needs no spreads. It
  // returns a copy, which lets the second parse below start from the same unmoved layout.
  auto reader = [&](const idml::PackageParts&, const idml::DesignMapRefs&, const udm::Document&, idml::ReadDiagnostics&) { return l; };
  idml::IdmlOptions options;
  options.sidecar = sidecar;
  auto r = idml::parse_idml_parts(b.parts(), "x.idml", options, reader);
  ASSERT_TRUE(r);
  const auto& body = r->document.sections[0].body;
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[0].meta().ext.text("frame"), "f1u1");
  EXPECT_EQ(body[1].meta().ext.text("frame"), "f2");
  EXPECT_EQ(body[1].meta().ext.text("page_name"), "B");
  EXPECT_EQ(body[2].meta().ext.text("frame"), "f2");  // the anchored story follows its host
  std::vector<std::string> got;
  for (const auto& d : r->diagnostics)
    if (d.code.starts_with("IDML02")) got.push_back(d.code + " " + d.message);
  // One block is counted as moved, the paragraph "two". The anchored story that goes along with it
  // is not added to the number.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "IDML023 1 block(s) point to frames that are not on any page; left in their first frame",
                     "IDML021 sidecar applied: 1 threaded story re-placed (0 unmatched), 1 block(s) moved to their composed frame (tool)"}));

  // An unreadable sidecar does not stop the parse: the result still carries diagnostics, among
  // them IDML022 with the path. The reason after the path is not compared.
  options.sidecar = dir.path() / "missing.json";
  r = idml::parse_idml_parts(b.parts(), "x.idml", options, reader);
  bool reported = false;
  for (const auto& d : r->diagnostics)
    reported = reported || (d.code == "IDML022" && d.message.starts_with("sidecar " + options.sidecar->native() + " not applied: "));
  EXPECT_TRUE(reported);
}

}  // namespace
