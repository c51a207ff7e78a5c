// The story parts of the IDML written from INDD documents: story bodies of hand-built stories as
// element skeletons, the story element and its children, tables, a whole package read back by
// the IDML reader, and the corpus sample's story text against its IDML twin.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idml/package.h"
#include "idml/story.h"
#include "idml_package_check.h"
#include "indd/container.h"
#include "indd/database.h"
#include "indd/idml/context.h"
#include "indd/idml/mod.h"
#include "indd/idml/stories.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/xmp.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "words.h"

using namespace indd;
using namespace idml_package_check;

namespace {

// Used by the corpus sample test at the end; the tests before it build their input in memory.
const std::filesystem::path kCorpus = std::filesystem::path(QM_SHARED_DIR) / "corpus";

// Length of a text in UTF-16 code units, the unit in which the tests count story positions. A
// character above U+FFFF takes two, so the emoji plus "x" (five bytes) gives 2 + 1 = 3, while
// U+FEFF (three bytes) gives 1. The loop has no increment of its own: decode_utf8 moves `at` past
// the character it reads.
uint64_t units(std::string_view text) {
  uint64_t n = 0;
  for (size_t at = 0; at < text.size();) n += support::decode_utf8(text, at) > 0xFFFF ? 2 : 1;
  return n;
}

// One piece of story text: its paragraph style, paragraph run and character style.
struct TextPiece {
  std::string text;
  uint32_t paragraph_style = 0;  // 0: none
  // Two neighbouring pieces with different values here belong to separate paragraph elements;
  // equal values, with equal styles, share one.
  uint64_t paragraph_run = 0;
  // 0 leaves the range without a character style, as for paragraph_style.
  uint32_t character_style = 0;
};

// Consecutive style ranges from `start`.
std::vector<InddStyleRange> style_ranges(const std::vector<TextPiece>& runs, uint64_t start = 0) {
  // One immutable empty list serves all ranges, so both attribute pointers are set even though no
  // piece has local formatting.
  static const auto kEmpty = std::make_shared<const AttrList>();
  std::vector<InddStyleRange> out;
  for (const TextPiece& r : runs) {
    InddStyleRange range;
    range.text = r.text;
    range.start = start;
    range.paragraph_attrs = range.character_attrs = kEmpty;
    if (r.paragraph_style) range.paragraph_style = r.paragraph_style;
    if (r.character_style) range.character_style = r.character_style;
    range.paragraph_run = r.paragraph_run;
    // The next range begins where this one ends: {"ab\r"}, {"cd\r"} from 0 start at 0 and 3. Keys
    // of footnotes, tables, notes and markers in the tests are positions on this same scale.
    start += units(r.text);
    out.push_back(std::move(range));
  }
  return out;
}

// The element skeleton of a body: P and C for the style ranges, 'text' for Content (processing
// instructions as {…}), other elements by name with their children in parentheses.
std::string shape(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Whitespace and processing instructions between elements don't count; inside Content they are
    // text and are handled below.
    if (child.type() != pugi::node_element) continue;
    std::string name = child.name();
    // Skipped with its whole subtree, so a skeleton doesn't depend on formatting that is written
    // as child elements.
    if (name == "Properties") continue;
    if (!out.empty()) out += ' ';
    if (name == "Content") {
      out += '\'';
      // Text and instructions are joined in document order, so 'ab{ACE 7}c' is one Content element
      // with three child nodes, whereas 'ab' 'c' would be two elements.
      for (pugi::xml_node t = child.first_child(); t; t = t.next_sibling())
        out += t.type() == pugi::node_pi ? "{" + std::string(t.name()) + " " + t.value() + "}" : std::string(t.value());
      out += '\'';
      continue;
    }
    out += name == "ParagraphStyleRange" ? "P" : name == "CharacterStyleRange" ? "C" : name;
    std::string inner = shape(child);
    // P and C keep their parentheses when empty, which makes an empty paragraph visible as P(C()).
    // Other elements without children, such as Br or an empty Cell, appear as the bare name.
    if (!inner.empty() || name == "ParagraphStyleRange" || name == "CharacterStyleRange") out += "(" + inner + ")";
  }
  return out;
}

// Warnings are copied out of the write context, which ends with write_body.
struct Written {
  std::string xml;
  std::vector<std::string> warnings;
};

// Writes the ranges through a fresh context, so warnings of one call can't show up in the next.
// The ranges are a parameter of their own because the story supplies the notes, tables, changes
// and markers that are looked up by position.
Written write_body(const InddDocument& doc, const InddStory& story, std::span<const InddStyleRange> ranges,
                   std::string dom = "16.0") {
  IdmlWriteContext ctx(doc, std::move(dom), "Book.indd");
  IdmlXmlWriter w;
  // A body can give several sibling paragraph elements; the Body element gives them the single
  // root that the XML parser needs.
  w.start_element("Body");
  // The id passed here is the prefix of nested ids: a table with uid 0x2a in story 0x1f4 becomes
  // "u1f4i2a".
  write_idml_story_content(ctx, w, ranges, story, "u" + hex_lower(story.uid), true);
  w.end_element();
  auto bytes = w.finish();
  return {text(bytes), ctx.warnings};
}

// Skeleton of the story's own body. A parse failure is recorded as a test failure and gives an
// empty string, which is also the expected skeleton of an empty story, so the expectation inside
// is what tells the two apart. Warnings are dropped here; tests that check them call write_body.
std::string body_shape(const InddDocument& doc, const InddStory& story) {
  Written written = write_body(doc, story, story.style_ranges);
  auto parsed = support::parse_xml(written.xml);
  EXPECT_TRUE(parsed) << written.xml;
  return parsed ? shape((*parsed)->child("Body")) : std::string();
}

// The keys 7, 8 and 9 are the style numbers that the pieces below refer to. "Someone" is the
// second user in the list, which the deletion test expects as dDocumentUser1, and "Zed" is absent
// so that it can serve as an unknown author.
InddDocument base_document() {
  InddDocument doc;
  doc.major_version = 16;
  InddTextStyle heading;
  heading.name = "Heading";
  doc.text_styles[7] = heading;
  InddTextStyle body;
  body.name = "Body";
  doc.text_styles[8] = body;
  InddTextStyle strong;
  strong.name = "Strong";
  doc.text_styles[9] = strong;
  doc.document_users = {{0, "Ann"}, {2, "Someone"}};
  return doc;
}

InddStory story_of(const std::vector<TextPiece>& runs) {
  InddStory story;
  // 0x1f4 is 500: ids in the XML show it as "u1f4", the warning about a nested body as "story
  // 500".
  story.uid = 0x1f4;
  story.style_ranges = style_ranges(runs);
  return story;
}

// An insertion over [start, start + length) in UTF-16 units. The 2 in its info goes with
// ChangeType InsertedText in the expected XML, as the 1 in the deletion test goes with
// DeletedText. The time is 2016-02-15T08:53:20.
InddChange inserted(uint64_t start, uint64_t length) {
  return {start, length, {{2, "Ann", 131000000000000000ull}}};
}

TEST(IdmlStoryContent, TextBreaksAndSpecialCharacters) {
  InddDocument doc = base_document();
  struct Case {
    const char* name;
    std::vector<TextPiece> runs;
    std::string shape;
  };
  // A return inside the text becomes Br, but the story's last return just ends the last paragraph
  // and leaves no element. A last range that holds nothing else disappears, unless it is the sole
  // range. The instruction numbers are hexadecimal: U+0016 gives ACE 16, not 22. String literals
  // are split after escapes because a hex escape takes all hex digits that follow, so "\x17b"
  // would be read as one value.
  const Case cases[] = {
      {"only the final return", {{"\r"}}, "P(C())"},
      {"empty story", {}, ""},
      {"two lines in one run", {{"ab\rcd\r"}}, "P(C('ab' Br 'cd'))"},
      {"two paragraph styles", {{"ab\r", 7, 0}, {"cd\r", 8, 1}}, "P(C('ab' Br)) P(C('cd'))"},
      {"lone final return range dropped", {{"ab\r", 7, 0}, {"\r", 8, 1}}, "P(C('ab' Br))"},
      {"character styles share a paragraph", {{"ab", 7, 0}, {"cd\r", 7, 0, 9}}, "P(C('ab') C('cd'))"},
      {"line feed and tab", {{"a\nb\tc"}}, "P(C('a\xE2\x80\xA8" "b\tc'))"},
      {"U+0017 dropped, U+0007 as instruction", {{"a\x17" "b\x07" "c"}}, "P(C('ab{ACE 7}c'))"},
      {"no table, no anchored item", {{"a\x16" "b\xEF\xBF\xBC"}}, "P(C('a{ACE 16}b\xEF\xBF\xBC'))"},
      {"astral character", {{"\xF0\x9F\x98\x80x"}}, "P(C('\xF0\x9F\x98\x80x'))"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_shape(doc, story_of(c.runs)), c.shape) << c.name;

  // The style references and the story's own U+2028 text.
  InddStory styled = story_of({{"ab\r", 7, 0, 9}, {"cd", 0, 1}});
  // The first range carries styles 7 and 9 and must name both; the second has neither and must
  // still name the built-in defaults, since both references are expected on ranges without a
  // style.
  Written written = write_body(doc, styled, styled.style_ranges);
  EXPECT_NE(written.xml.find("AppliedParagraphStyle=\"ParagraphStyle/Heading\""), std::string::npos);
  EXPECT_NE(written.xml.find("AppliedCharacterStyle=\"CharacterStyle/Strong\""), std::string::npos);
  EXPECT_NE(written.xml.find("AppliedParagraphStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\""), std::string::npos);
  EXPECT_NE(written.xml.find("AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\""), std::string::npos);
  EXPECT_TRUE(written.warnings.empty());
}

TEST(IdmlStoryContent, FootnotesEndnotesAndNestedBodies) {
  InddDocument doc = base_document();
  InddStory story = story_of({{"a\x04" "b\x04" "c"}});
  // Note bodies have positions in the same space as the main text, so they start at 100 and 200
  // here to keep clear of the keys 0 to 4 of the body.
  story.footnotes[1].style_ranges = style_ranges({{"note\r"}}, 100);
  // Position 3 holds both a footnote and an endnote; the expected skeleton shows the endnote there
  // and no trace of this text.
  story.footnotes[3].style_ranges = style_ranges({{"x"}}, 200);
  story.endnotes[3] = {0x20, 0x21};
  EXPECT_EQ(body_shape(doc, story),
            "P(C('a' Footnote(P(C('note'))) 'b' Endnote 'c'))");

  // A footnote whose text holds its own anchor is written once; the inner anchor is left out.
  InddStory loop = story_of({{"a\x04"}});
  // Starting at 0 puts the inner U+0004 at position 1, the key of this very footnote, so looking
  // up the anchor leads back to the body being written. Without a stop the writer would recurse
  // endlessly.
  loop.footnotes[1].style_ranges = style_ranges({{"x\x04"}}, 0);
  Written written = write_body(doc, loop, loop.style_ranges);
  auto parsed = support::parse_xml(written.xml);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(shape((*parsed)->child("Body")), "P(C('a' Footnote(P(C('x')))))");
  EXPECT_EQ(written.warnings, std::vector<std::string>{"story 500: nested body at 1 contains itself; left out"});
}

TEST(IdmlStoryContent, TrackedChangesAndNotes) {
  InddDocument doc = base_document();
  struct Case {
    const char* name;
    std::vector<TextPiece> runs;
    std::vector<InddChange> changes;
    std::string shape;
  };
  // A Change goes around the smallest level that can hold it whole. In "ab\r" + "cd" the insertion
  // [1, 4) covers b, the return and c, which lie in two paragraph runs, so it wraps paragraph
  // ranges. In "ab" + "cd" with one paragraph, [1, 3) crosses just a character range border and
  // wraps character ranges. A U+0016 can't stay inside and splits the change into two elements.
  const Case cases[] = {
      {"inside one range", {{"abc"}}, {inserted(1, 1)}, "P(C('a' Change('b') 'c'))"},
      {"story level across paragraph runs",
       {{"ab\r", 7, 0}, {"cd", 8, 1}},
       {inserted(1, 3)},
       "P(C('a')) Change(P(C('b' Br)) P(C('c'))) P(C('d'))"},
      {"paragraph level across character ranges",
       {{"ab", 7, 0}, {"cd", 7, 0, 9}},
       {inserted(1, 2)},
       "P(C('a') Change(C('b') C('c')) C('d'))"},
      {"interrupted by a table character", {{"a\x16" "b"}}, {inserted(0, 3)}, "P(C(Change('a') '{ACE 16}' Change('b')))"},
  };
  for (const Case& c : cases) {
    InddStory story = story_of(c.runs);
    story.changes = c.changes;
    EXPECT_EQ(body_shape(doc, story), c.shape) << c.name;
  }

  // Two deleted texts with one deletion info: the second gets only its type.
  InddStory deleted = story_of({{"ab"}});
  // A deletion has length 0, as its text is no longer part of the story; position 1 is where the
  // removed text stood. The time is the Unix epoch.
  deleted.changes = {{1, 0, {{1, "Someone", 116444736000000000ull}}}};
  // The removed texts hang on the same position and have ranges of their own, from 50 and 60,
  // outside the body's positions. They are written as complete nested bodies, P(C('X')), unlike an
  // insertion, which encloses text of the story itself.
  deleted.deleted_texts[1] = {{style_ranges({{"X"}}, 50), 1}, {style_ranges({{"Y"}}, 60), 2}};
  Written written = write_body(doc, deleted, deleted.style_ranges);
  // For this user the list entry is referenced, while the name is expected as the placeholder and
  // not as "Someone".
  EXPECT_NE(written.xml.find("<Change Date=\"1970-01-01T00:00:00\" ChangeType=\"DeletedText\" UserName=\"$ID/Unknown "
                             "User Name\" AppliedDocumentUser=\"dDocumentUser1\">"),
            std::string::npos)
      << written.xml;
  EXPECT_NE(written.xml.find("<Change ChangeType=\"DeletedText\">"), std::string::npos);
  EXPECT_EQ(body_shape(doc, deleted), "P(C('a' Change(P(C('X'))) Change(P(C('Y'))) 'b'))");

  // An inserted change's author, not among the users.
  InddStory authored = story_of({{"ab"}});
  // The name is kept as stored, and the reference becomes "n" because no user entry matches it.
  authored.changes = {{0, 1, {{2, "Zed", 131000000000000000ull}}}};
  written = write_body(doc, authored, authored.style_ranges);
  EXPECT_NE(written.xml.find("<Change Date=\"2016-02-15T08:53:20\" ChangeType=\"InsertedText\" UserName=\"Zed\" "
                             "AppliedDocumentUser=\"n\">"),
            std::string::npos)
      << written.xml;

  // A note splits the word; its U+FEFF never reaches the text.
  InddStory noted = story_of({{"wo\xEF\xBB\xBFrd"}});
  // The key 2 is the position of the U+FEFF after "wo". The note element takes the character's
  // place and cuts the text into two Content elements.
  noted.notes[2].style_ranges = style_ranges({{"remark"}}, 90);
  EXPECT_EQ(body_shape(doc, noted), "P(C('wo' Note(P(C('remark'))) 'rd'))");
  // A note's author and dates are written where the model holds them, nothing where it does not.
  written = write_body(doc, noted, noted.style_ranges);
  // The closing bracket right after Collapsed proves that no date or user attribute follows.
  EXPECT_NE(written.xml.find("<Note Collapsed=\"false\">"), std::string::npos) << written.xml;
  noted.notes[2].creation_time = 116444736000000000ull;
  noted.notes[2].modification_time = 131000000000000000ull;
  // Setting the name brings two attributes, UserName and AppliedDocumentUser, the latter again "n"
  // for an unlisted user.
  noted.notes[2].user_name = "Zed";
  written = write_body(doc, noted, noted.style_ranges);
  EXPECT_NE(written.xml.find("<Note Collapsed=\"false\" CreationDate=\"1970-01-01T00:00:00\" "
                             "ModificationDate=\"2016-02-15T08:53:20\" UserName=\"Zed\" AppliedDocumentUser=\"n\">"),
            std::string::npos)
      << written.xml;
}

TEST(IdmlStoryContent, HyperlinksReferencesAndVariables) {
  InddDocument doc = base_document();
  InddHyperlinkTextSource source;
  source.id = 0x30;
  source.name = "link";
  doc.hyperlink_objects[0x30] = source;
  // Starts as a copy, so it keeps the name "link". The format id and anchor set below go with the
  // element name CrossReferenceSource in place of HyperlinkTextSource.
  InddHyperlinkTextSource cross = source;
  cross.id = 0x31;
  cross.applied_format_id = 0x40;
  // The tab in the page number string can't be written raw in this attribute; it is expected as an
  // escaped AID 0009 instruction.
  cross.anchor = InddTextSourceAnchor{"anchor", "1\t2", 2, 5, 1};
  doc.hyperlink_objects[0x31] = cross;
  InddTextVariable file;
  file.name = "File";
  // The result text of this variable comes from the file name given to the context: "Book.indd"
  // yields "Book". The second variable yields no result, and then the ResultText attribute is left
  // out altogether.
  file.type_code = 51878;
  file.defaults_flag = true;
  InddTextVariable custom;
  custom.name = "Empty";
  custom.type_code = 51875;
  doc.text_variables = {file, custom};

  InddStory story = story_of({{"see here\xEF\xBB\xBF" "x\x18\x18", 0, 0}, {"abc\r", 0, 0, 9}, {"de", 0, 0}});
  // Positions: "see here" is 0 to 7, U+FEFF 8, x 9, the two U+0018 10 and 11, "abc\r" 12 to 15,
  // "de" 16 and 17. The first source covers "here", the second [14, 18) "c\rde". The third starts
  // at 20, past the end, and has no record; it must leave no trace.
  story.hyperlink_sources = {{4, 4, 0x30, 0}, {14, 4, 0x31, 1}, {20, 1, 0x99, 0}};
  // Key 8 is the U+FEFF, which is replaced by the reference element. 0x50 becomes its Self and 3
  // its Id.
  story.page_references[8] = {true, 0x50, 3, true};
  story.text_variable_instances[10] = {"File", 0x60};
  story.text_variable_instances[11] = {"Empty", 0x61};
  // [2, 6) covers "e he" and so runs into the source that begins at 4. The two would overlap, so
  // the change is closed before the source and opened again inside it: Change('e ') and then
  // Change('he').
  story.changes = {inserted(2, 4)};
  EXPECT_EQ(body_shape(doc, story),
            "P(C('se' Change('e ') HyperlinkTextSource(Change('he') 're') PageReference 'x' "
            "TextVariableInstance TextVariableInstance) C('ab') CrossReferenceSource(C('c' Br) C('de')))");
  // Written again with a context built by hand, because the topic reference has to be in
  // page_reference_topics before the body is written, and write_body makes its context internally.
  // The result is only searched as text, so it needs no root element.
  IdmlWriteContext ctx(doc, "16.0", "Book.indd");
  ctx.page_reference_topics[0x50] = "Topicn1";
  IdmlXmlWriter w;
  write_idml_story_content(ctx, w, story.style_ranges, story, "u1f4", true);
  std::string xml = text(w.finish());
  for (const char* expected : {
           "<PageReference Self=\"u50\" PageReferenceType=\"CurrentPage\" ReferencedTopic=\"Topicn1\" Id=\"3\" />",
           "<TextVariableInstance Self=\"u60\" Name=\"File\" ResultText=\"Book\" AssociatedTextVariable=\"dTextVariablenFile\" />",
           "<TextVariableInstance Self=\"u61\" Name=\"Empty\" AssociatedTextVariable=\"dTextVariablenEmpty\" />",
           "<CrossReferenceSource Self=\"u31\" AppliedFormat=\"u40\" Name=\"link\" Hidden=\"false\" AppliedCharacterStyle=\"n\">",
           "TocEntryPageNumberString=\"1&lt;?AID 0009?&gt;2\"",
       })
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
}

TEST(IdmlStoryContent, WrappersAroundSourcesEndnoteRangesAndElements) {
  InddDocument doc = base_document();
  InddHyperlinkTextSource source;
  source.id = 0x30;
  doc.hyperlink_objects[0x30] = source;
  InddXmlElement element;
  element.id = "di2";
  element.tag = "em";
  doc.xml_structure.elements[{5, 0}] = element;
  // U+FEFF, the character that stands in the text at each XML marker: three bytes, but one
  // position.
  const std::string m = "\xEF\xBB\xBF";

  // An inserted change around a source goes on after it in the same Change element.
  InddStory outer = story_of({{"abcdef"}});
  // The change [0, 6) contains the source [2, 4) completely, so it can stay open around it.
  outer.changes = {inserted(0, 6)};
  outer.hyperlink_sources = {{2, 2, 0x30, 0}};
  EXPECT_EQ(body_shape(doc, outer), "P(C(Change('ab' HyperlinkTextSource('cd') 'ef')))");
  // A shorter inserted change at the source's start is an empty Change in front of it.
  InddStory empty = story_of({{"abcd"}});
  // [1, 2) starts together with the source [1, 3) and ends inside it. The text "b" then lies in
  // the source without a Change of its own, unlike a change that begins before the source, which
  // goes on inside it.
  empty.changes = {inserted(1, 1)};
  empty.hyperlink_sources = {{1, 2, 0x30, 0}};
  EXPECT_EQ(body_shape(doc, empty), "P(C('a' Change HyperlinkTextSource('bc') 'd'))");
  // A source whose record is missing leaves its text unwrapped.
  InddStory missing = story_of({{"abcd"}});
  missing.hyperlink_sources = {{1, 2, 0x77, 0}};
  EXPECT_EQ(body_shape(doc, missing), "P(C('abcd'))");
  InddStory endnote = story_of({{"abcd"}});
  // Covers [1, 3), "bc". No object is registered for the ids, and the element is still expected,
  // in contrast to the hyperlink source above.
  endnote.endnote_ranges = {{1, 2, 0x80, 0x81}};
  EXPECT_EQ(body_shape(doc, endnote), "P(C('a' EndnoteRange('bc') 'd'))");
  // An element across two character ranges of one paragraph wraps whole character ranges.
  InddStory spanning = story_of({{"a" + m + "b", 0, 0}, {"c" + m + "d", 0, 0, 9}});
  // Positions: a 0, marker 1, b 2, c 3, marker 4, d 5. The first number of a marker is 0 for the
  // start of an element, 1 for its end and 2 for an element without content; the key after it
  // selects the element in the document's XML structure.
  spanning.xml_markers[1] = {0, {5, 0}};
  spanning.xml_markers[4] = {1, {5, 0}};
  EXPECT_EQ(body_shape(doc, spanning), "P(C('a') XMLElement(C('b') C('c')) C('d'))");
  // In a footnote the same element is written inside the character range.
  InddStory footnoted = story_of({{"x\x04"}});
  // The footnote starts at 10, so its markers lie at 11 and 14. They are stored in the story's own
  // marker map, not with the footnote.
  footnoted.footnotes[1].style_ranges = style_ranges({{"a" + m + "b", 0, 0}, {"c" + m + "d", 0, 0, 9}}, 10);
  footnoted.xml_markers[11] = {0, {5, 0}};
  footnoted.xml_markers[14] = {1, {5, 0}};
  // Opened inside a character range, the element has to close where that range ends, so it holds
  // 'b' alone. The end marker at 14 then has nothing left to close, but still separates 'c' from
  // 'd'.
  EXPECT_EQ(body_shape(doc, footnoted), "P(C('x' Footnote(P(C('a' XMLElement('b')) C('c' 'd')))))");
}

TEST(IdmlStoryContent, XmlElements) {
  InddDocument doc = base_document();
  // Registers an element under the key {n, 0}, the key by which the markers below refer to it.
  auto element = [&](uint32_t n, std::string tag) {
    InddXmlElement e;
    e.id = "di2i" + std::to_string(n);
    e.tag = std::move(tag);
    doc.xml_structure.elements[{n, 0}] = e;
  };
  element(2, "em");
  element(3, "img");
  element(4, "sec");
  // [sec: a [em: b] cd ef (img) \r gh], the section's markers outside its paragraphs.
  const std::string m = "\xEF\xBB\xBF";
  // Positions: markers at 0, 2 and 4 around a and b, "cd" 5 and 6, "ef" 7 and 8, markers 9 and 10,
  // the return 11, "gh" 12 and 13, marker 14. Any change to this text shifts the marker keys
  // below.
  InddStory story = story_of({{m + "a" + m + "b" + m + "cd", 0, 0}, {"ef" + m + m + "\r", 0, 0, 9}, {"gh" + m, 8, 1}});
  story.xml_markers[0] = {0, {4, 0}};
  story.xml_markers[2] = {0, {2, 0}};
  story.xml_markers[4] = {1, {2, 0}};
  story.xml_markers[9] = {2, {3, 0}};
  story.xml_markers[10] = {1, {9, 0}};  // an end marker whose element never opened
  story.xml_markers[14] = {1, {4, 0}};
  // The section reaches from the first paragraph run into the second, so it must wrap whole
  // paragraph ranges. Its start marker is the first character of the text, which leaves an empty
  // P(C()) in front of it. The image element is empty and stands before the Br, as its marker
  // precedes the return.
  EXPECT_EQ(body_shape(doc, story),
            "P(C()) XMLElement(P(C('a' XMLElement('b') 'cd') C('ef' XMLElement Br)) P(C('gh')))");
}

TEST(IdmlStoryTables, RowsColumnsCellsAndStrokes) {
  InddDocument doc = base_document();
  InddTable table;
  table.uid = 0x2a;
  // One header and one footer row out of five rows leave the expected BodyRowCount of 3.
  table.header_row_count = 1;
  table.footer_row_count = 1;
  table.rows.resize(5);
  table.rows[0].single_row_height = 12.5;
  table.column_widths = {30, 40};
  // A cell format with two stroke weights. In the expected XML the first comes out as
  // LeftEdgeStrokeWeight and the second as TopEdgeStrokeWeight.
  auto weight = [](double w, double w2) {
    InddCellFormat f;
    f.attributes.kind = 8;
    f.attributes.entries = {{46661, attr::F64{w}}, {46665, attr::U32{0}}, {46663, attr::F64{w2}}};
    return f;
  };
  table.cell_formats = {weight(1, 0.5), weight(2, 0.5)};
  // One line per row, one format index per column. Column 0 has format 0 in row 0 and format 1 in
  // row 1, so a cell that spans both rows meets the first weights 1 and 2 along its left side,
  // which can't be given as one value, while the second weight is 0.5 in both.
  table.format_grid = {{0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}};
  InddTableCell a;
  a.uid = 0x2b;
  a.row_span = 2;
  a.content = style_ranges({{"cell\r"}}, 100);
  InddTableCell b;
  b.uid = 0x2c;
  // Cell names put the column first: column 1 in row 0 is "1:0", and the cell in row 3 of the span
  // check is "0:3".
  b.column = 1;
  b.format_index = 0;
  InddStory story = story_of({{"x\x16" "y"}});
  story.tables[1] = table;
  story.tables[1].cells = {a, b};
  // Works on a copy, so the checks after it see a table with just the cells a and b. The spans are
  // close to the 32-bit limit and are expected unchanged in the XML; visiting each spanned
  // position would take 4,000,000,000 × 3,000,000,000 steps.
  Written huge_span = [&] {
    // A span far past the edge grid costs only the grid's size.
    InddStory copy = story;
    InddTableCell c;
    c.uid = 0x2d;
    c.row = 3;
    c.row_span = 4000000000u;
    c.column_span = 3000000000u;
    copy.tables[1].cells.push_back(c);
    return write_body(doc, copy, copy.style_ranges);
  }();
  EXPECT_NE(huge_span.xml.find("Name=\"0:3\" RowSpan=\"4000000000\" ColumnSpan=\"3000000000\" CellType=\"TextTypeCell\" "
                               "AppliedCellStyle"),
            std::string::npos)
      << huge_span.xml;
  // Rows come first, then columns, then cells. The table stands inside the character range and
  // splits the text around position 1. The second cell has no content and so appears without
  // parentheses.
  EXPECT_EQ(body_shape(doc, story),
            "P(C('x' Table(Row Row Row Row Row Column Column Cell(P(C('cell'))) Cell) 'y'))");
  Written written = write_body(doc, story, story.style_ranges);
  for (const char* expected : {
           "<Table Self=\"u1f4i2a\" HeaderRowCount=\"1\" FooterRowCount=\"1\" BodyRowCount=\"3\" ColumnCount=\"2\" "
           "TableDirection=\"LeftToRightDirection\"",
           "<Row Self=\"u1f4i2aRow0\" Name=\"0\"",
           "SingleRowHeight=\"12.5\"",
           "<Column Self=\"u1f4i2aColumn1\" Name=\"1\"",
           "SingleColumnWidth=\"40\"",
           "<Cell Self=\"u1f4i2ai2b\" Name=\"0:0\" RowSpan=\"2\" ColumnSpan=\"1\" CellType=\"TextTypeCell\"",
           // The spanned cell's left side crosses two different weights; its top side is one.
           "TopEdgeStrokeWeight=\"0.5\"",
           "AppliedCellStyle=\"CellStyle/$ID/[None]\" AppliedCellStylePriority=\"0\"",
           "<Cell Self=\"u1f4i2ai2c\" Name=\"1:0\" RowSpan=\"1\" ColumnSpan=\"1\"",
           "LeftEdgeStrokeWeight=\"1\"",
       })
    EXPECT_NE(written.xml.find(expected), std::string::npos) << expected << "\n" << written.xml;
  // Looks for the left weight directly after CellType, so this string has to follow any change in
  // the order of the cell's attributes.
  EXPECT_EQ(written.xml.find("<Cell Self=\"u1f4i2ai2b\" Name=\"0:0\" RowSpan=\"2\" ColumnSpan=\"1\" "
                             "CellType=\"TextTypeCell\" LeftEdgeStrokeWeight"),
            std::string::npos);
}

// The story part of a story with a link, grid data, mappings and an XML element, under the
// document and DOM versions that gate attributes.
TEST(IdmlStoryPart, ElementPreferencesLinkAndMappings) {
  // `present` and `absent` are pieces of text searched in the written part, with attributes in
  // their written order.
  struct Case {
    uint32_t major, minor;
    std::string dom;
    std::vector<std::string> present, absent;
  };
  // The first two cases share the DOM version 11.0 and differ in the document's minor version,
  // which shows that UserText depends on the document and not on the DOM. The later cases bring in
  // attributes step by step: 13.0 has the endnote and rendition attributes, 21.4 the source object
  // name and PDF identifier, 21.5 the Ai attributes on both Story and Link.
  const Case cases[] = {
      {11, 1, "11.0", {"<Story Self=\"u1f4\" LinkResourceId=\"9\" StoryTitle=\"Title\""},
       {"UserText", "IsEndnoteStory", "RenditionData", "SourceObjectName", "AiGeneratedStory"}},
      {11, 2, "11.0", {"<Story Self=\"u1f4\" UserText=\"true\""}, {"IsEndnoteStory"}},
      {13, 0, "13.0", {"IsEndnoteStory=\"false\"", "RenditionData=\"Actual\""}, {"PDFIdentifier"}},
      {21, 4, "21.4", {"SourceObjectName=\"\"", "PDFIdentifier=\"0\""}, {"AiGeneratedStory", "AiGeneratedAsset"}},
      {21, 5, "21.5",
       {"<Story Self=\"u1f4\" AiGeneratedStory=\"false\" AiModelName=\"$ID/\" AiDigitalSourceType=\"$ID/\" "
        "AiFirstParty=\"false\" AiTextContent=\"$ID/\"",
        "<Link Self=\"u33\" AiGeneratedAsset=\"false\" AiFullyGeneratedAsset=\"false\" AiC2paArchiveData=\"$ID/\" "
        "AssetURL=\"$ID/\" AssetID=\"$ID/\" LinkResourceURI=\"file:a.txt\" StoredState=\"Normal\" "
        "LinkClassID=\"35906\" LinkClientID=\"257\" LinkObjectModified=\"false\"",
        "SourceObjectName=\"\""},
       {}},
  };
  for (const Case& c : cases) {
    InddDocument doc = base_document();
    doc.major_version = c.major;
    doc.minor_version = c.minor;
    // Keyed by the story's uid; gives LinkResourceId="9" on the story element.
    doc.link_resource_ids[0x1f4] = 9;
    InddStory story = story_of({{"text"}});
    story.title = "Title";
    story.named_grid.code = 2;
    // Grid data alone isn't enough: this story has no frame grid setting, so GridDataInformation
    // must stay out. The frame grid story further down has both and writes it.
    story.grid_data = InddGridData{};
    InddLinkResource link;
    link.id = 0x33;
    link.uri = "file:a.txt";
    link.has_import_times = true;
    // Only the import time is given a value, and LinkImportModificationTime is expected to be
    // missing.
    link.import_time = 131000000000000000ull;
    story.links.link = link;
    story.links.apply_style_mappings = true;
    // Rule 0 maps style to style. Rule 2 maps to a group and adds ":*" to the destination, "F"
    // becoming "F:*". Rule 7 is not supported and is left out with a warning, but its index stays
    // used: the third mapping is still ParaStyleMapping2.
    story.links.style_mappings.paragraph = {{"A", "B", 0}, {"C", "D", 7}, {"E", "F", 2}};
    // Table and cell style mappings are held as a count alone, so they can be reported in a
    // warning but not written.
    story.links.style_mappings.other_count = 2;
    story.xml_element_key = XmlNodeKey{1, 0};
    InddXmlElement element;
    element.id = "di2";
    // The colon has to be escaped in the reference to the tag, giving XMLTag/Story%3aTag.
    element.tag = "Story:Tag";
    element.attributes = {{"href", "x"}};
    element.has_content = 1;
    // Equal to the story's uid, which is the condition for opening the element around the body.
    element.content = 0x1f4;
    doc.xml_structure.elements[{1, 0}] = element;
    IdmlWriteContext ctx(doc, c.dom, "doc.indd");
    std::string xml = text(write_idml_story_part(ctx, story));
    std::vector<std::string> present = c.present;
    present.insert(present.end(), {
        "<StoryPreference OpticalMarginAlignment=\"false\" OpticalMarginSize=\"12\" FrameType=\"TextFrameType\"",
        "<LinkedStoryOption UpdateWhileSaving=\"false\" WarnOnUpdateOfEditedStory=\"true\" "
        "RemoveForcedLineBreaks=\"false\" ApplyStyleMappings=\"true\" />",
        "<ParaStyleMapping Self=\"u1f4ParaStyleMapping0\" SourceStyleName=\"A\" DestinationStyleName=\"B\" "
        "MappingRuleType=\"StyleMappingRule\" />",
        "<ParaStyleMapping Self=\"u1f4ParaStyleMapping2\" SourceStyleName=\"E\" DestinationStyleName=\"F:*\" "
        "MappingRuleType=\"StyleToGroupMappingRule\" />",
        "LinkImportTime=\"2016-02-15T08:53:20\"",
        "<XMLElement Self=\"di2\" MarkupTag=\"XMLTag/Story%3aTag\" XMLContent=\"u1f4\">",
        "<XMLAttribute Self=\"di2XMLAttributenhref\" Name=\"href\" Value=\"x\" />",
        "AppliedTOCStyle=\"n\"",
    });
    for (const std::string& expected : present) EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
    for (const std::string& unexpected : c.absent) EXPECT_EQ(xml.find(unexpected), std::string::npos) << unexpected;
    // Must be missing under each of the versions. "Properties" among them means that this story
    // needs no Properties element anywhere in its part.
    for (const char* unexpected : {"GridDataInformation", "AppliedNamedGrid", "LinkImportModificationTime",
                                   "ParaStyleMapping1", "Properties"})
      EXPECT_EQ(xml.find(unexpected), std::string::npos) << unexpected;
    EXPECT_EQ(ctx.warnings, (std::vector<std::string>{"u1f4: ParaStyleMapping 1 with rule 7 left out",
                                                      "u1f4: 2 table or cell style mappings left out"}));
    // The story's XML element wraps its body.
    EXPECT_LT(xml.find("<XMLElement"), xml.find("<ParagraphStyleRange"));
  }

  // A frame grid story writes its grid; a backing story has no LinkResourceId; an element whose
  // content is another story is not opened.
  InddDocument doc = base_document();
  doc.link_resource_ids[0x1f4] = 9;
  // With text sizes measured in Q, the default optical margin is 13 Q and not 12 points: 13 × 0.25
  // mm × 72 / 25.4 = 9.2125984251969 points.
  doc.preferences.settings.push_back({"Q", "ViewPreference", "TextSizeMeasurementUnits"});
  InddStory story = story_of({{"text"}});
  // Changes FrameType to FrameGridType and lets the grid data be written.
  story.frame_setting = InddFrameSetting{1, 7};
  story.orientation = 1;
  // For this value the StoryDirection attribute is left out, whereas an untouched story gets
  // LeftToRightDirection in the package test.
  story.direction = 3;
  story.grid_data = InddGridData{};
  story.xml_element_key = XmlNodeKey{1, 0};
  InddXmlElement element;
  element.id = "di2";
  element.tag = "t";
  element.has_content = 1;
  element.content = 0x999;
  doc.xml_structure.elements[{1, 0}] = element;
  // The same story also serves as the backing story, so the link resource id registered above
  // would show up if the backing writer looked it up. That writer uses the element XmlStory and
  // gives no StoryPreference.
  doc.xml_structure.backing_story = story;
  IdmlWriteContext ctx(doc, "16.0", "doc.indd");
  std::string xml = text(write_idml_story_part(ctx, story));
  EXPECT_NE(xml.find("<StoryPreference OpticalMarginAlignment=\"false\" OpticalMarginSize=\"9.2125984251969\" "
                     "FrameType=\"FrameGridType\" StoryOrientation=\"Vertical\""),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("StoryDirection"), std::string::npos);
  EXPECT_NE(xml.find("<GridDataInformation"), std::string::npos);
  EXPECT_EQ(xml.find("<XMLElement"), std::string::npos);
  std::string backing = text(write_idml_backing_story(ctx));
  EXPECT_NE(backing.find("<XmlStory Self=\"u1f4\""), std::string::npos) << backing;
  EXPECT_EQ(backing.find("LinkResourceId"), std::string::npos);
  EXPECT_EQ(backing.find("StoryPreference"), std::string::npos);
}

TEST(IdmlStoryContent, KerningMethodFollowsKerningValue) {
  InddDocument doc = base_document();
  IdmlWriteContext ctx(doc, "16.0");
  // Runs one attribute list through the collector and keeps the names that begin with "Kerning",
  // in the order returned, so the comparisons check order as well as values.
  auto attrs = [&](std::vector<std::pair<uint32_t, std::optional<AttrValue>>> entries) {
    AttrList list;
    list.kind = 6;
    list.entries = std::move(entries);
    AttrPairs out;
    for (const auto& [name, value] : collect_text_range_attrs(ctx, list).attributes)
      if (name.starts_with("Kerning")) out.emplace_back(name, value);
    return out;
  };
  // The attribute codes of the method and the value. Values are stored as a fraction and written
  // times 1000: -0.02 gives -20, and 100000000 gives 1e+11. A value of 0 calls for the method
  // None, another ordinary value for Manual, whatever method is stored.
  const uint32_t kMethod = 6919, kValue = 6931;
  // A stored method that disagrees with the value is corrected; a missing one is added before it.
  EXPECT_EQ(attrs({{kMethod, attr::U32{15972}}, {kValue, attr::F64{0}}}),
            (AttrPairs{{"KerningMethod", "$ID/None"}, {"KerningValue", "0"}}));
  EXPECT_EQ(attrs({{kMethod, attr::U32{99}}, {kValue, attr::F64{-0.02}}}),
            (AttrPairs{{"KerningMethod", "$ID/Manual"}, {"KerningValue", "-20"}}));
  // The value that stands for the method's own kerning leaves the method alone.
  EXPECT_EQ(attrs({{kMethod, attr::U32{15972}}, {kValue, attr::F64{100000000}}}),
            (AttrPairs{{"KerningMethod", "$ID/Metrics"}, {"KerningValue", "1e+11"}}));
  // Without a stored method nothing is added.
  EXPECT_EQ(attrs({{kValue, attr::F64{0}}}), (AttrPairs{{"KerningValue", "0"}}));
}

TEST(IdmlStoryDates, FileTimes) {
  // File times count steps of 100 ns from 1601-01-01; the Unix epoch lies 11,644,473,600 seconds
  // later, hence this number.
  EXPECT_EQ(format_filetime(116444736000000000ull, {}), "1970-01-01T00:00:00");
  // Each sample is a Unix time and the offset from UTC in seconds that held then. 32400 is nine
  // hours, and a single sample applies to all dates.
  std::vector<XmpDate> tokyo = {{0, 32400}};
  EXPECT_EQ(format_filetime(116444736000000000ull, tokyo), "1970-01-01T09:00:00");
  EXPECT_EQ(format_filetime(131000000000000000ull, {}), "2016-02-15T08:53:20");
  EXPECT_EQ(format_filetime(0, {}), "1601-01-01T00:00:00");
  // The offset would lead to an hour before 1601, so the result stays at the lower end; the next
  // check does the same for the upper end, year 9999.
  EXPECT_EQ(format_filetime(0, std::vector<XmpDate>{{0, -3600}}), "1601-01-01T00:00:00");
  EXPECT_EQ(format_filetime(UINT64_MAX, {}), "9999-12-31T23:59:59");
  // The sample nearest in day of the year wins: summer time for a date in July.
  std::vector<XmpDate> berlin = {{1704067200, 3600}, {1719792000, 7200}};  // 2024-01-01, 2024-07-01
  // Unix time 1720000000 is 2024-07-03T09:46:40 UTC. The July sample is two days away and the
  // January one about half a year, so two hours are added and 11:46:40 results.
  uint64_t july = (1720000000ull + 11644473600ull) * 10000000ull;
  EXPECT_EQ(format_filetime(july, berlin), "2024-07-03T11:46:40");
}

}  // namespace

namespace {

// The text of blocks as the IDML reader gives it: each paragraph's run texts and a line break,
// table cells in order.
void append_text(const std::vector<udm::Block>& blocks, std::string& out) {
  // Blocks that are neither paragraph nor table add nothing. Cells are read by recursion, so
  // tables inside cells are covered too.
  for (const udm::Block& block : blocks) {
    if (const udm::Paragraph* p = block.paragraph()) {
      for (const udm::TextRun& run : p->runs) out += udm::run_content_text(run.content);
      // The line break keeps the last word of a paragraph or cell from running into the first word
      // of the next.
      out += '\n';
    } else if (const auto* table = std::get_if<udm::Table>(&block.value)) {
      for (const udm::TableRow& row : table->rows)
        for (const udm::TableCell& cell : row.cells) append_text(cell.blocks, out);
    }
  }
}

// Splits at spaces, tabs, line and paragraph separators and no-break spaces, and skips empty
// words. A comparison of word lists is thus unaffected by how breaks and spacing are expressed.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (size_t at = 0; at < text.size();) {
    char32_t c = support::decode_utf8(text, at);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0xA0) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      support::append_utf8(word, c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// The story part's text through the IDML reader, and its diagnostics.
std::string story_text(std::string_view part, std::string_view name, std::vector<std::string>* diagnostics = nullptr) {
  // A new document and empty design map tables for each call, so a part is read without anything
  // from other parts or earlier calls.
  udm::Document document;
  idml::ReadDiagnostics diags;
  idml::DesignMapTables designmap;
  auto read = idml::read_story_part(part, name, document, diags, {}, designmap);
  EXPECT_TRUE(read) << name;
  std::string out;
  // A part that can't be read has already failed the expectation and yields an empty text.
  if (read) append_text(read->blocks, out);
  // Read alone, a story part names styles that no Styles.xml defines.
  if (diagnostics)
    for (const udm::ModelDiagnostic& d : diags.list)
      if (d.message.find("is referenced but not defined in Styles.xml") == std::string::npos)
        diagnostics->push_back(d.code + " " + d.message);
  return out;
}

InddDocument package_document() {
  InddDocument doc = base_document();
  InddStory first = story_of({{"Hello world\r", 7, 0}, {"second paragraph", 8, 1}});
  first.changes = {inserted(6, 5)};
  // "Hello world\r" has 12 units and "second" 6 more, so the anchor lies at 18.
  first.footnotes[18].style_ranges = style_ranges({{"fn"}}, 40);
  // The anchor is inserted after the ranges were built. That works because this is the last range:
  // no later start position has to move.
  first.style_ranges[1].text = "second\x04 paragraph";
  InddStory second = story_of({{"x\x16y\r"}});
  second.uid = 0x1f5;
  InddTable table;
  table.uid = 0x70;
  table.rows.resize(1);
  table.column_widths = {50};
  InddTableCell cell;
  cell.uid = 0x71;
  cell.content = style_ranges({{"in cell"}}, 10);
  table.cells = {cell};
  // One row with one column, and no format for the cell.
  table.format_grid = {{std::nullopt}};
  second.tables[1] = table;
  second.title = "Second";
  InddStory backing = story_of({{"structure"}});
  // Held apart from story_records, with a uid of its own, so it goes to XML/BackingStory.xml and
  // not to the Stories folder.
  backing.uid = 0x1f6;
  doc.story_records = {first, second};
  doc.xml_structure.backing_story = backing;
  return doc;
}

TEST(IdmlStoryPackage, ReadsBackWithoutStoryWarnings) {
  InddDocument doc = package_document();
  // A function, because the package is written a second time at the end to compare the bytes.
  auto write = [&] {
    WrittenPackage written = write_package(doc, "16.0");
    return std::tuple{written.parts, written.warnings, written.package};
  };
  auto [parts, warnings, package] = write();
  for (const std::string& w : warnings) EXPECT_EQ(w.find("story"), std::string::npos) << w;
  ASSERT_TRUE(parts.contains("Stories/Story_u1f4.xml"));
  ASSERT_TRUE(parts.contains("XML/BackingStory.xml"));
  std::string story = text(parts["Stories/Story_u1f4.xml"]);
  for (const char* expected : {"<idPkg:Story xmlns:idPkg=", "<Story Self=\"u1f4\"", "StoryTitle=\"$ID/\"",
                               "AppliedTOCStyle=\"n\"", "<StoryPreference OpticalMarginAlignment=\"false\" "
                               "OpticalMarginSize=\"12\" FrameType=\"TextFrameType\" StoryOrientation=\"Horizontal\" "
                               "StoryDirection=\"LeftToRightDirection\"",
                               "<InCopyExportOption"})
    EXPECT_NE(story.find(expected), std::string::npos) << expected << "\n" << story;
  EXPECT_NE(text(parts["XML/BackingStory.xml"]).find("<XmlStory Self=\"u1f6\""), std::string::npos);
  // No part of ours names something no part defines (the styles are the styles part's; the
  // preference defaults name the Black swatch and the [None] object style every document has).
  auto [missing, absent] = unresolved(parts);
  for (const std::string& m : missing)
    EXPECT_TRUE(m.starts_with("ParagraphStyle/") || m.starts_with("CharacterStyle/") || m.starts_with("CellStyle/") ||
                m == "Color/Black" || m == "ObjectStyle/$ID/[None]")
        << m;

  auto read = idml::parse_idml_package(package, "doc.idml", {});
  ASSERT_TRUE(read) << read.error().display();
  // Messages are picked by "Stor", which catches both the folder and the element names. The
  // document has no spreads, so the message about that is allowed.
  for (const udm::ModelDiagnostic& d : read->diagnostics)
    EXPECT_TRUE(d.message.find("Stor") == std::string::npos || d.message.starts_with("no spreads found"))
        << d.code << " " << d.message;
  std::string all;
  for (const udm::Section& section : read->document.sections) append_text(section.body, all);
  // Neither "fn" nor "structure" is expected: footnote text isn't part of the runs that
  // append_text joins, and the backing story isn't part of the sections. "world" appears although
  // it lies in a tracked insertion, and the cell text stands between x and y.
  EXPECT_EQ(words_of(all), (std::vector<std::string>{"Hello", "world", "second", "paragraph", "x", "in", "cell", "y"}))
      << all;
  std::vector<std::string> diagnostics;
  // Called for the diagnostics alone; the text was compared through the whole package above.
  story_text(story, "Stories/Story_u1f4.xml", &diagnostics);
  EXPECT_TRUE(diagnostics.empty()) << ::testing::PrintToString(diagnostics);

  // Two runs give the same bytes.
  EXPECT_EQ(std::get<2>(write()), package);
}

TEST(IdmlStoryPackage, SampleWithImageStoriesMatchTheirTwin) {
  auto bytes = file_bytes(kCorpus / "metanorma/sample-with-image/sample-with-image.indd");
  auto model = read_indd_model(bytes);
  ASSERT_TRUE(model);
  const InddDocument* doc = &model->document;
  // One context serves all stories of the document, as in a complete write. The DOM version is
  // derived from the document and the minor version found by the reader.
  IdmlWriteContext ctx = make_write_context(*doc, idml_dom_version(*doc, model->master_minor),
                                            "sample-with-image.indd");
  auto twin = file_bytes(kCorpus / "metanorma/sample-with-image/sample-with-image.idml");
  auto zip = support::ZipReader::open(twin);
  ASSERT_TRUE(zip);
  size_t stories = 0;
  std::vector<std::string> ours_all, theirs_all;
  for (const auto& entry : zip->entries()) {
    if (!entry.name.starts_with("Stories/")) continue;
    ++stories;
    auto part = zip->read(entry, 1 << 26);
    ASSERT_TRUE(part);
    // Pairs the twin's part with our story by file name: the uid in lower-case hex, so 0x1f4 would
    // be Story_u1f4.xml.
    auto story = std::ranges::find_if(doc->story_records, [&](const InddStory& s) {
      return entry.name == "Stories/Story_u" + hex_lower(s.uid) + ".xml";
    });
    ASSERT_NE(story, doc->story_records.end()) << entry.name;
    std::vector<std::string> diagnostics;
    // Both sides go through the same reader and the same word split, so a difference comes from
    // the parts themselves. Diagnostics are collected for our part and not for the twin's.
    auto ours = words_of(story_text(text(write_idml_story_part(ctx, *story)), entry.name, &diagnostics));
    auto theirs = words_of(story_text(text(*part), entry.name));
    EXPECT_EQ(ours, theirs) << entry.name;
    EXPECT_TRUE(diagnostics.empty()) << ::testing::PrintToString(diagnostics);
    ours_all.insert(ours_all.end(), ours.begin(), ours.end());
    theirs_all.insert(theirs_all.end(), theirs.begin(), theirs.end());
  }
  // The loop finds a record for each of the twin's stories; equal counts add the other direction,
  // that no record lacks a story in the twin.
  EXPECT_EQ(stories, doc->story_records.size());
  // Makes sure that real text was compared, since two empty word lists would also match.
  EXPECT_GT(theirs_all.size(), 100u);
  // A measure over the whole document, in the order of the twin's entries. The comparisons per
  // story don't stop the test, so after a mismatch this still shows whether the total stays within
  // one percent.
  EXPECT_GE(qmtest::word_sequence_similarity(ours_all, theirs_all), 0.99);
}

}  // namespace
