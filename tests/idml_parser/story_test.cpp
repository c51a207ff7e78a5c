// The story reader: runs, special characters, text variables, numbering, tables and anchored
// stories, read through the package reader from hand-built packages.
#include <gtest/gtest.h>

#include "idml/package.h"
#include "idml/story.h"
#include "support/utf8.h"
#include "idml_builder.h"

namespace {

using udm::Block;
using udm::Paragraph;

// Keeps the document and the diagnostics of one parse together, so a test can check what was read
// and also what was reported. Tests that parse a package build it with IdmlBuilder, pass it
// through read(), then compare texts() of the body and codes() of the messages. The struct owns
// both parts, so references taken into a Read stay valid as long as that Read does.
struct Read {
  udm::Document doc;
  std::vector<udm::ModelDiagnostic> diags;
  // Looks at the first section only; at() throws when the parse gave no section, which fails the
  // test instead of reading past the end.
  const std::vector<Block>& body() const { return doc.sections.at(0).body; }
  // Returns the messages of one code in the order they were recorded, or an empty list. Comparing
  // the result with a whole vector therefore checks the number and order of the messages as well
  // as their wording.
  std::vector<std::string> codes(std::string_view code) const {
    std::vector<std::string> out;
    for (const auto& d : diags)
      if (d.code == code) out.push_back(d.message);
    return out;
  }
};

// Parses the builder's parts from memory and moves the results out of the parse result, so nothing
// is copied and the parse result is not used again.
Read read(const qmtest::IdmlBuilder& b) {
  auto r = idml::parse_idml_parts(b.parts(), "/nowhere/x.idml", {});
  EXPECT_TRUE(r);
  return Read{std::move(r->document), std::move(r->diagnostics)};
}

// Joins the text of the runs in order. Runs that hold a note or an anchored frame add nothing
// here, which is why a paragraph with a footnote compares as "Before new moved.", while a tab or a
// special character adds its own character.
std::string text_of(const Paragraph& p) {
  std::string t;
  for (const auto& r : p.runs) t += udm::run_content_text(r.content);
  return t;
}

// Flattens blocks into one string each, so a single comparison checks count, order and kind.
// Tables show only as a marker and are not entered; a test that needs cell text calls this again
// on the cell's blocks.
std::vector<std::string> texts(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) {
    if (const Paragraph* p = b.paragraph()) out.push_back(text_of(*p));
    else if (b.table()) out.push_back("<table>");
    else out.push_back("<image>");
  }
  return out;
}

// Wraps XML in a paragraph range. The attributes are pasted in as raw XML, so callers write the
// quotes and any escapes themselves; an empty string leaves only a space before the bracket, which
// is still well formed.
std::string psr(const std::string& attrs, const std::string& inner) {
  return "<ParagraphStyleRange " + attrs + ">" + inner + "</ParagraphStyleRange>";
}
// Takes the content first, unlike psr, so that the attributes can be left out.
std::string csr(const std::string& inner, const std::string& attrs = "") {
  return "<CharacterStyleRange " + attrs + ">" + inner + "</CharacterStyleRange>";
}

// Covers processing instructions both inside Content and between Content elements, and the text
// splitting around them. The code after ACE is hexadecimal: 18 gives 24 and 1A gives 26.
TEST(StoryReader, ContentBreaksAndSpecialCharacters) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<ParagraphStyle Self=\"ParagraphStyle/Body\"/>";
  b.story("u1", psr("AppliedParagraphStyle=\"ParagraphStyle/Body\"",
                    csr("<Content>A\tB\u2028\t</Content><?ACE 18?><Content>x<?ACE 7?>y<?ACE -8?></Content><?ACE ?><?other x?>"
                        "<Content>\xED\x95\x9C\xEA\xB8\x80</Content><Br/><Br/><Content>z<?ACE 1A?><?ACE  +8 ?></Content>")));
  Read r = read(b);
  // Two Br in a row and the text after them give three paragraphs; the last one needs no Br of its
  // own.
  ASSERT_EQ(r.body().size(), 3u);
  const Paragraph& p1 = *r.body()[0].paragraph();
  EXPECT_EQ(p1.id, "u1:p1");
  EXPECT_EQ(p1.style, "ParagraphStyle/Body");
  EXPECT_EQ(p1.meta.story, "u1");
  // The ten runs are A, tab, B, line break, tab, special 18, x, special 7, y and the Hangul pair.
  // The two ACE instructions without a usable code and the foreign instruction make no run.
  ASSERT_EQ(p1.runs.size(), 10u);
  EXPECT_EQ(std::get<udm::content::Text>(p1.runs[0].content).text, "A");
  EXPECT_TRUE(std::holds_alternative<udm::content::Tab>(p1.runs[1].content));
  EXPECT_TRUE(std::holds_alternative<udm::content::LineBreak>(p1.runs[3].content));
  EXPECT_EQ(std::get<udm::content::Special>(p1.runs[5].content), (udm::content::Special{"AutoPageNumber", 24}));
  EXPECT_EQ(std::get<udm::content::Special>(p1.runs[7].content), (udm::content::Special{"IndentToHere", 7}));
  // Offsets count characters: five one-character runs, then the special, x, special, y, two Hangul.
  std::vector<uint32_t> starts, lens;
  for (const auto& run : p1.runs) starts.push_back(run.source->start), lens.push_back(run.source->len);
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The two Hangul syllables take six bytes but count as two, so spans are measured in characters,
  // not bytes.
  EXPECT_EQ(lens.back(), 2u);
  EXPECT_EQ(texts(r.body())[1], "");  // two Br make an empty paragraph between them
  const Paragraph& p3 = *r.body()[2].paragraph();
  // A code without a name of its own still becomes a Special, under the general name "Ace", with
  // its number kept.
  EXPECT_EQ(std::get<udm::content::Special>(p3.runs[1].content), (udm::content::Special{"Ace", 26}));
  // Extra spaces and a plus sign before the 8 are accepted, whereas the minus sign in "-8" makes
  // the instruction invalid.
  EXPECT_EQ(std::get<udm::content::Special>(p3.runs[2].content).name, "RightIndentTab");
  EXPECT_EQ(p3.runs[0].source->start, 13u);  // 11 characters, then two paragraph breaks
  EXPECT_EQ(r.codes("IDML007"), (std::vector<std::string>{"<?ACE -8?> has no hexadecimal code; ignored",
                                                          "<?ACE ?> has no hexadecimal code; ignored"}));
  // Only instructions other than ACE are reported under this code; the faulty ACE ones have their
  // own, checked just above.
  EXPECT_EQ(r.codes("IDML003"), std::vector<std::string>{"processing instruction <?other?> ignored"});
}

// Tabs and U+2028 split content text; every other byte, broken UTF-8 included, stays in the text.
TEST(StoryReader, ContentTextSplitsAtTabsAndLineSeparators) {
  // Several literals below are written in two pieces because a hexadecimal escape takes in every
  // hex digit that follows it: without the gap, a letter such as b or c after an escape would
  // become part of it.
  struct Case {
    std::string text;
    std::vector<std::string> pieces;  // "<tab>", "<lb>" or a text run
  } cases[] = {
      {"", {}},
      {"plain", {"plain"}},
      {"\t\t", {"<tab>", "<tab>"}},
      {"a\tb\xE2\x80\xA8" "c", {"a", "<tab>", "b", "<lb>", "c"}},
      {"\xE2\x80\xA8\xE2\x80\xA8", {"<lb>", "<lb>"}},
      {"a\xE2\x80\xA9" "b", {"a\xE2\x80\xA9" "b"}},                 // U+2029 is not a line break
      {"\xF0\xE2\x80\xA8" "x", {"\xF0", "<lb>", "x"}},               // a broken sequence before it
      {"\xE2\xE2\x80\xA8", {"\xE2", "<lb>"}},
      {"\xE2\x80\t\xE2\x80", {"\xE2\x80", "<tab>", "\xE2\x80"}},  // cut short at a tab and at the end
      {"\xED\x95\x9C\t\xEA\xB8\x80", {"\xED\x95\x9C", "<tab>", "\xEA\xB8\x80"}},
  };
  for (const Case& c : cases) {
    // A fresh vector for each case, so that pieces of one case can't show up in the next.
    std::vector<udm::RunContent> out;
    idml::split_content_text(c.text, out);
    std::vector<std::string> pieces;
    for (const udm::RunContent& item : out) {
      // Maps each item back to the notation of the table. An item that is neither a tab, a line
      // break nor text makes std::get throw, so an unexpected kind fails the test.
      if (std::holds_alternative<udm::content::Tab>(item)) pieces.push_back("<tab>");
      else if (std::holds_alternative<udm::content::LineBreak>(item)) pieces.push_back("<lb>");
      else pieces.push_back(std::get<udm::content::Text>(item).text);
    }
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

// A run's source length counts characters as the general UTF-8 count does, for well-formed text
// and for every way a sequence can be ill-formed.
TEST(StoryReader, ContentCharacterCountsMatchTheGeneralCount) {
  // The counts follow one rule for broken input: a good start that is cut short counts once, and a
  // byte that can't belong to a sequence counts by itself. So F0 9F 98 before ten letters gives 1
  // + 10 = 11, while the overlong E0 9F 80 gives 3, because 9F may not follow E0. In the two-byte
  // case the sequence takes bytes 7 and 8, so it crosses an eight-byte boundary.
  struct Case {
    std::string text;
    size_t count;
  } cases[] = {
      {"", 0},
      {"plain ASCII text past one word", 30},
      {"\xED\x95\x9C\xEA\xB8\x80 abc", 6},                      // Korean then ASCII
      {"abcdefg\xC3\xA9hijklmnop", 17},                         // a two-byte sequence across a word
      {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 2},                 // four-byte sequences, the last scalar
      {"\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF", 3},             // edges of the three-byte ranges
      {"\xE0\x9F\x80", 3},                                     // overlong
      {"\xED\xA0\x80x", 4},                                    // a surrogate
      {"\xF0\x8F\xBF\xBF", 4},                                 // overlong four bytes
      {"\xF4\x90\x80\x80", 4},                                 // past U+10FFFF
      {"\xC0\xAF\xC1\xBF\xF5\xFF", 6},                         // bytes that never start a sequence
      {"\x80\xBF" "a", 3},                                     // lone continuation bytes
      {"ab\xEA\xB8", 3},                                       // cut short at the end
      {"\xEA\xB8" "a\xEA\xB8\x80", 3},                          // cut short before a good one
      {"\xF0\x9F\x98" "abcdefghij", 11},
  };
  for (const Case& c : cases) {
    // The fixed number and the general count are both checked; comparing the two functions alone
    // would miss an error that they share.
    EXPECT_EQ(idml::content_scalar_count(c.text), c.count) << c.text;
    EXPECT_EQ(idml::content_scalar_count(c.text), support::count_scalars(c.text)) << c.text;
  }
}

// Follows a paragraph break type from the range that carries it to the paragraph it ends up on,
// and checks which elements inside a story are read, dropped or reported.
TEST(StoryReader, BreakTypesUndefinedStylesAndUnknownElements) {
  qmtest::IdmlBuilder b;
  b.story("u1", psr("AppliedParagraphStyle=\"Missing\" Justification=\"CenterAlign\"",
                    csr("<Content>a</Content>", "ParagraphBreakType=\"NextPage\"") +
                        csr("<Content>b</Content><Br/>", "ParagraphBreakType=\"NextColumn\"") +
                        csr("<Content>c</Content>", "ParagraphBreakType=\"NextFrame\"") + csr("<Br/>") +
                        csr("<Content>d</Content>", "ParagraphBreakType=\"Anywhere\"") + "<Note><Content>n</Content></Note>" +
                        // Elements InDesign writes: a cross-reference's text is read; metadata and
                        // destinations hold none.
                        "<CrossReferenceSource Self=\"x\"><Content>x</Content></CrossReferenceSource>"
                        "<HyperlinkTextDestination Self=\"h\"/><ParagraphDestination Self=\"p\"/>"
                        "<MetadataPacketPreference><Properties><Contents>&lt;x:xmpmeta/&gt;</Contents></Properties>"
                        "</MetadataPacketPreference>"
                        "<Bogus><Content>f</Content></Bogus><Br/>") +
                    psr("AppliedParagraphStyle=\"Missing\"", csr("<Content>e</Content>", "ParagraphBreakType=\"NextPage\"")));
  Read r = read(b);
  // "dxf" shows three treatments at once: the cross-reference's x and the unknown element's f are
  // read into the paragraph, and the note's n is not.
  ASSERT_EQ(texts(r.body()), (std::vector<std::string>{"ab", "c", "dxf", "e"}));
  auto brk = [&](size_t i) { return r.body()[i].paragraph()->attrs.text("ParagraphBreakType"); };
  EXPECT_EQ(brk(0), "NextColumn");  // the range around the Br wins over earlier text
  EXPECT_EQ(brk(1), "NextFrame");   // pending from the text
  // It also shows that the pending NextFrame was used up by the paragraph before and does not
  // carry over.
  EXPECT_EQ(brk(2), std::nullopt);  // "Anywhere" sets nothing
  EXPECT_EQ(brk(3), "NextPage");    // at the story's end the pending break is used
  EXPECT_EQ(r.body()[0].paragraph()->attrs.text("Justification"), "CenterAlign");
  // The source says only "Missing"; the prefix is added before the lookup, so the message names
  // the full reference. Two ranges use the style, but there is one message.
  EXPECT_EQ(r.codes("IDML004"),
            std::vector<std::string>{"style 'ParagraphStyle/Missing' is referenced but not defined in Styles.xml; reference kept"});
  EXPECT_EQ(r.codes("IDML008"), std::vector<std::string>{"editorial <Note> dropped (not body text)"});
  // Bogus is the only element reported, so the metadata packet and the two destinations must pass
  // without a message.
  EXPECT_EQ(r.codes("IDML003"), std::vector<std::string>{"unknown element <Bogus> inside story; descending into its children"});
}

// An undefined style is reported once per story, however many of its cells and notes use it.
TEST(StoryReader, UndefinedStyleReportedOncePerStoryAcrossCellsAndNotes) {
  qmtest::IdmlBuilder b;
  std::string cells;
  for (int c = 0; c < 3; ++c)
    cells += "<Cell Name=\"" + std::to_string(c) + ":0\">" + psr("AppliedParagraphStyle=\"Missing\"", csr("<Content>x</Content>")) + "</Cell>";
  const std::string note = "<Footnote>" + psr("AppliedParagraphStyle=\"Missing\"", csr("<Content>n</Content>")) + "</Footnote>";
  // Inside u1 the style is used five times: by the outer range, by three cells and by the
  // footnote. The reader must share its record of reported styles with the cells and notes, yet
  // start anew for u2.
  b.story("u1", psr("AppliedParagraphStyle=\"Missing\"", csr("<Table>" + cells + "</Table>" + note)));
  b.story("u2", psr("AppliedParagraphStyle=\"Missing\"", csr("<Content>y</Content>")));
  Read r = read(b);
  EXPECT_EQ(r.codes("IDML004").size(), 2u);  // one for each story
}

// A footnote is one run holding its own paragraphs, not text spliced into the sentence; an
// endnote names the range that holds its text; tracked deletions are not shown but still count.
TEST(StoryReader, NotesAndTrackedDeletions) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<ParagraphStyle Self=\"ParagraphStyle/Body\"/><ParagraphStyle Self=\"ParagraphStyle/Note\"/>";
  // The footnote has two paragraphs of its own, and the second ends with the note instead of a Br.
  std::string footnote = "<Footnote>" +
                         psr("AppliedParagraphStyle=\"ParagraphStyle/Note\"",
                             csr("<Content><?ACE 4?>\tFirst note.</Content><Br/><Content>Second.</Content>")) +
                         "</Footnote>";
  b.story("u1", psr("AppliedParagraphStyle=\"ParagraphStyle/Body\"",
                    csr("<Content>Before</Content>") + csr(footnote, "Position=\"Superscript\"") +
                        csr("<Change ChangeType=\"DeletedText\"><Content>gone<?ACE 4?></Content><Br/></Change>"
                            "<Change ChangeType=\"InsertedText\"><Content> new</Content></Change>"
                            "<Change ChangeType=\"MovedText\"><Content> moved</Content></Change><Content>.</Content>") +
                        csr("<Endnote Self=\"e1\" EndnoteTextRange=\"r1\"/>") + "<Br/>" + csr("<Content>After</Content>")));
  Read r = read(b);
  // The Br inside the deletion must not end the paragraph, and inserted and moved text is read
  // like ordinary text.
  ASSERT_EQ(texts(r.body()), (std::vector<std::string>{"Before new moved.", "After"}));
  const Paragraph& p = *r.body()[0].paragraph();
  // The runs are "Before", the footnote, " new", " moved", "." and the endnote; the deletion
  // leaves no run.
  ASSERT_EQ(p.runs.size(), 6u);
  const auto& fn = std::get<udm::content::Note>(p.runs[1].content);
  EXPECT_EQ(fn.kind, udm::NoteKind::Footnote);
  EXPECT_EQ(p.runs[1].attrs.text("Position"), "Superscript");
  ASSERT_EQ(texts(fn.blocks), (std::vector<std::string>{"\x04\tFirst note.", "Second."}));
  // A note's paragraphs are numbered from 1 under an id made of the story and the note, so they
  // can't clash with the ids of the body.
  EXPECT_EQ(fn.blocks[0].id(), "u1:fn1:p1");
  EXPECT_EQ(fn.blocks[1].id(), "u1:fn1:p2");
  EXPECT_EQ(fn.blocks[0].paragraph()->style, "ParagraphStyle/Note");
  // Offsets inside a note start again at 0 under the note's own id. The host story counts the
  // whole note as one character.
  EXPECT_EQ(fn.blocks[0].paragraph()->runs[0].source, (udm::SourceSpan{"u1:fn1", 0, 1}));
  const auto& en = std::get<udm::content::Note>(p.runs[5].content);
  EXPECT_EQ(en.kind, udm::NoteKind::Endnote);
  EXPECT_EQ(en.range, "r1");
  EXPECT_TRUE(en.blocks.empty());
  // "Before" 0-5, the note 6, the deletion's five characters and break 7-12, " new" 13.
  std::vector<uint32_t> starts;
  for (const auto& run : p.runs) starts.push_back(run.source->start);
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 6, 13, 17, 23, 24}));
  // The endnote takes 24 and the Br after it 25, so the next paragraph starts at 26.
  EXPECT_EQ(r.body()[1].paragraph()->runs[0].source->start, 26u);
  EXPECT_EQ(r.codes("IDML041"), std::vector<std::string>{"story u1: 1 tracked deletion(s) left out"});
  // Change, Footnote and Endnote must be known to the reader and not be reported as unknown
  // elements.
  EXPECT_TRUE(r.codes("IDML003").empty());
}

// A run whose conditions are all hidden is left out with its breaks, notes and tables, and still
// counts in the offsets; a run with a shown, undefined or no condition is read as before.
TEST(StoryReader, HiddenConditionalText) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<ParagraphStyle Self=\"ParagraphStyle/Body\"/><ParagraphStyle Self=\"ParagraphStyle/Next\"/>";
  // Visible is true, false or left out here; a condition without it counts as shown, as the "
  // default" run proves.
  b.designmap_extra =
      "<Condition Self=\"Condition/Answer Key\" Name=\"Answer Key\" Visible=\"false\"/>"
      "<Condition Self=\"Condition/Notes\" Name=\"Notes\" Visible=\"false\"/>"
      "<Condition Self=\"Condition/Teacher\" Name=\"Teacher\" Visible=\"true\"/>"
      "<Condition Self=\"Condition/Plain\" Name=\"Plain\"/>";
  // Builds the attribute from a list separated by spaces. A space inside a condition's id must
  // therefore be written as %20, and the reader has to decode it to match the Self value
  // "Condition/Answer Key".
  auto when = [](const std::string& conditions) { return "AppliedConditions=\"" + conditions + "\""; };
  const std::string answer = when("Condition/Answer%20Key"), both_hidden = when("Condition/Answer%20Key Condition/Notes");
  const std::string note = "<Footnote>" + psr("", csr("<Content>note</Content>")) + "</Footnote>";
  const std::string hidden_table = "<Table><Cell Name=\"0:0\">" + psr("", csr("<Content>cell</Content>")) + "</Cell></Table>";
  // The cell mixes shown and hidden text, to prove that conditions are applied inside tables too.
  const std::string table = "<Table><Cell Name=\"0:0\">" + psr("", csr("<Content>in</Content>") + csr("<Content>side</Content>", answer)) +
                            "</Cell></Table>";
  // The cases in order: no condition, one hidden, one shown, hidden with shown, two hidden around
  // a Br, one without Visible, undefined with hidden, a hidden note and table, and an empty list.
  b.story("u1", psr("AppliedParagraphStyle=\"ParagraphStyle/Body\"",
                    csr("<Content>Plain </Content>") + csr("<Content>answer</Content>", answer) +
                        csr("<Content>shown </Content>", when("Condition/Teacher")) +
                        csr("<Content>mixed</Content>", when("Condition/Answer%20Key Condition/Teacher")) +
                        csr("<Content>x</Content><Br/>", both_hidden)) +
                    psr("AppliedParagraphStyle=\"ParagraphStyle/Next\"",
                        csr("<Content> default</Content>", when("Condition/Plain")) +
                            csr("<Content> unknown</Content>", when("Condition/Nowhere Condition/Notes")) +
                            csr(note + hidden_table, when("Condition/Notes")) + csr("<Content> none</Content>", when("")) +
                            "<Br/>" + csr(table + "<Br/>")));
  Read r = read(b);
  // The hidden break joins the two paragraphs, in the first one's style.
  ASSERT_EQ(texts(r.body()), (std::vector<std::string>{"Plain shown mixed default unknown none", "<table>"}));
  const Paragraph& p = *r.body()[0].paragraph();
  EXPECT_EQ(p.style, "ParagraphStyle/Body");
  // "Plain " 0-5, "answer" 6-11, "shown " 12-17, "mixed" 18-22, "x" and its break 23-24, " default"
  // 25-32, " unknown" 33-40, the note and the table 41-42, " none" 43.
  std::vector<uint32_t> starts;
  for (const auto& run : p.runs) starts.push_back(run.source->start);
  // There are six runs because hidden content leaves none behind, not even an empty one; the gaps
  // in the starts are the only trace of it.
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 12, 18, 25, 33, 43}));
  const udm::Table& t = *r.body()[1].table();
  // The hidden "side" is gone from the cell, but its four characters are added to the story's
  // total rather than reported for the cell.
  EXPECT_EQ(texts(t.rows.at(0).cells.at(0).blocks), std::vector<std::string>{"in"});
  // Six, two and two in the body, four in the cell.
  EXPECT_EQ(r.codes("IDML042"), std::vector<std::string>{"story u1: 14 character(s) of hidden conditional text left out"});
}

// Separates variables that hold a finished result from those that must be worked out for each
// page, and from those whose definition is absent.
TEST(StoryReader, TextVariables) {
  qmtest::IdmlBuilder b;
  // Only Head and Date are defined. The instance named Gone refers to an id that has no
  // definition.
  b.designmap_extra =
      "<TextVariable Self=\"dTextVariablenHead\" Name=\"Head\" VariableType=\"MatchParagraphStyleType\">"
      "<MatchParagraphStylePreference AppliedParagraphStyle=\"H1\" SearchStrategy=\"FirstOnPage\"/></TextVariable>"
      "<TextVariable Self=\"dTextVariablenDate\" Name=\"Date\" VariableType=\"CreationDateType\"/>";
  b.story("u1", psr("", csr("<TextVariableInstance Name=\"Head\" ResultText=\"&lt;Head&gt;\" AssociatedTextVariable=\"dTextVariablenHead\"/>"
                            "<TextVariableInstance Name=\"Gone\" ResultText=\"&lt;Gone&gt;\" AssociatedTextVariable=\"dTextVariablenGone\"/>"
                            "<TextVariableInstance Name=\"Date\" ResultText=\"1/2/24\" AssociatedTextVariable=\"dTextVariablenDate\"/>"
                            "<TextVariableInstance Name=\"Head\" AssociatedTextVariable=\"dTextVariablenHead\"/>"
                            "<TextVariableInstance Name=\"Head\" ResultText=\"\" AssociatedTextVariable=\"dTextVariablenHead\"/>")));
  Read r = read(b);
  const auto& runs = r.body().at(0).paragraph()->runs;
  ASSERT_EQ(runs.size(), 5u);
  auto var = [&](size_t i) { return std::get<udm::content::TextVariable>(runs[i].content); };
  // The stored result "<Head>" is just the variable's name in angle brackets, so it is taken as
  // unresolved and emitted empty. Because the definition matches a paragraph style, the run is
  // marked as a running header.
  EXPECT_EQ(var(0).text, "");
  EXPECT_TRUE(var(0).running_header);
  // The definition says only H1; the style prefix is added so that the value can be compared with
  // a paragraph's style.
  EXPECT_EQ(var(0).style, "ParagraphStyle/H1");
  EXPECT_EQ(var(0).variable_type, "MatchParagraphStyleType");
  EXPECT_FALSE(var(1).running_header);
  // Without a definition there is no type to give, and the placeholder text is what makes the
  // reader report the variable.
  EXPECT_EQ(var(1).variable_type, std::nullopt);
  EXPECT_EQ(var(2).text, "1/2/24");
  EXPECT_FALSE(var(2).running_header);
  EXPECT_TRUE(var(3).running_header);   // ResultText missing
  EXPECT_FALSE(var(4).running_header);  // an empty ResultText is a result
  // Head has no result in two instances but is not reported, since a running header is expected to
  // be resolved later.
  EXPECT_EQ(r.codes("IDML008"), std::vector<std::string>{"text variable Gone is unresolved (<Gone>); emitted empty"});
}

// Runs a single story through every numbering case, so that the state of the counters carries from
// one paragraph to the next.
TEST(StoryReader, NumberingCountersPerListAndLevel) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<ParagraphStyle Self=\"ParagraphStyle/Num\" BulletsAndNumberingListType=\"NumberedList\"/>";
  // Each item ends with its own Br, so one call makes exactly one paragraph.
  auto item = [](const std::string& attrs) {
    return psr("AppliedParagraphStyle=\"ParagraphStyle/Num\" " + attrs, csr("<Content>i</Content><Br/>"));
  };
  b.story("u1", item("") + item("") + item("") + item("NumberingContinue=\"false\" NumberingStartAt=\"5\"") + item("") +
                    item("NumberingLevel=\"2\"") + item("NumberingLevel=\"2.9\"") + item("") + item("NumberingLevel=\"2\"") +
                    item("BulletsAndNumberingListType=\"NoList\"") + item("NumberingLevel=\"-2\"") +
                    item("AppliedNumberingList=\"NumberingList/Other\"") +
                    item("BulletsAndNumberingListType=\"BulletList\" ") +
                    psr("BulletsAndNumberingListType=\"BulletList\"",
                        "<Properties><BulletChar BulletCharacterType=\"UnicodeOnly\" BulletCharacterValue=\"9679\"/></Properties>" +
                            csr("<Content>b</Content>")));
  Read r = read(b);
  std::vector<std::string> labels;
  for (const Block& blk : r.body()) {
    const auto& list = blk.paragraph()->list;
    // Writes the label and level as "1.@1", and "-" for a paragraph that is in no list, so the
    // whole sequence fits in one comparison.
    labels.push_back(list ? list->text + "@" + std::to_string(list->level) : "-");
  }
  // Restarting at 5 gives 5 and 6. Level 2 counts by itself: 1, then 2 for level "2.9", which is
  // cut to 2, and 3 after a return to level 1, where 7 follows 6. The NoList paragraph does not
  // reset the count, and level "-2" is raised to 1, giving 8. Another list starts at 1. The last
  // two are bullets: the default one, then character 9679, which is U+25CF.
  EXPECT_EQ(labels, (std::vector<std::string>{"1.@1", "2.@1", "3.@1", "5.@1", "6.@1", "1.@2", "2.@2", "7.@1", "3.@2", "-", "8.@1", "1.@1", "\u2022@1", "\u25CF@1"}));
  const udm::ListItem& first = *r.body()[0].paragraph()->list;
  // The style names no list, format or expression, so these three values are the reader's
  // defaults. The label "1." shows that the ^t of the expression is left out of the text.
  EXPECT_EQ(first.list, "NumberingList/$ID/[Default]");
  EXPECT_EQ(first.format, "1, 2, 3, 4...");
  EXPECT_EQ(first.expression, "^#.^t");
  EXPECT_TRUE(first.numbered);
}

// Cell names are column, then row. The cells are listed out of order on purpose, and the table has
// a nested table, a span that is too long, a malformed name and a column out of range.
TEST(StoryReader, TablesNestedCellsAndLimits) {
  std::string inner_table =
      "<Table Self=\"t2\" HeaderRowCount=\"0\"><Row Name=\"0\"/><Column Name=\"0\" SingleColumnWidth=\"20\"/>"
      "<Cell Name=\"0:0\">" + psr("", csr("<Content>nested</Content>")) + "</Cell></Table>";
  std::string table =
      "<Table Self=\"t1\" HeaderRowCount=\"1\" FooterRowCount=\"1\" AppliedTableStyle=\"Grid\">"
      "<Row Name=\"0\" SingleRowHeight=\"14\"/><Row Name=\"1\"/><Column Name=\"1\" SingleColumnWidth=\"50\"/>"
      "<Column Name=\"0\" SingleColumnWidth=\"30\"/>"
      "<Cell Self=\"c10\" Name=\"1:0\" RowSpan=\"9\">" + psr("", csr("<Content>b</Content>")) + "</Cell>"
      "<Cell Self=\"c00\" Name=\" 0 : 0 \">" + psr("", csr("<Content>a</Content><Br/><Content>a2</Content>")) + "</Cell>"
      "<Cell Name=\"0:2\">" + inner_table + "</Cell>"
      "<Cell Name=\"1:2\">" + psr("", csr("<Content>x</Content>")) + "</Cell>"
      "<Cell Self=\"bad\" Name=\"0-1\"/><Cell Self=\"far\" Name=\"2000:0\"/><Bogus/></Table>";
  qmtest::IdmlBuilder b;
  b.story("u1", psr("Justification=\"CenterAlign\"", csr("<Content>before</Content>" + table + "<Br/><Content>after</Content>")));
  Read r = read(b);
  // The Br straight after the table adds no empty paragraph between the table and "after".
  ASSERT_EQ(texts(r.body()), (std::vector<std::string>{"before", "<table>", "after"}));
  const udm::Table& t = *r.body()[1].table();
  EXPECT_EQ(t.style, "TableStyle/Grid");
  // The columns are written with 1 before 0; the widths come out in order of their Name, not in
  // file order.
  EXPECT_EQ(t.column_widths, (std::vector<double>{30, 50}));
  // Only two Row elements are given. The third row exists because cells name row 2, and it is also
  // the one that FooterRowCount makes a footer.
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_TRUE(t.rows[0].header);
  EXPECT_TRUE(t.rows[2].footer);
  EXPECT_EQ(t.rows[0].height, 14);
  ASSERT_EQ(t.rows[0].cells.size(), 2u);
  EXPECT_EQ(t.rows[0].cells[0].blocks[0].paragraph()->id, "c00:p1");  // sorted by column
  EXPECT_EQ(t.rows[0].cells[0].blocks[1].paragraph()->id, "c00:p2");
  // RowSpan is 9, but the cell starts in row 0 of a table with three rows, so 3 is the most it can
  // cover.
  EXPECT_EQ(t.rows[0].cells[1].row_span, 3u);  // clamped to the table
  // A table has no paragraph attributes, so the justification of the range around it is kept as an
  // extension value.
  EXPECT_EQ(t.meta.ext.text("host_justification"), "CenterAlign");
  // Cells without Self get ids of their own, numbered across the story, nested tables included.
  const udm::TableCell& holder = t.rows[2].cells[0];
  const udm::Table& nested = *holder.blocks.at(0).table();
  // The cell holding the nested table took number 1, the nested cell took 2 and the next outer
  // cell takes 3. Cells with a Self use that as their id and take no number.
  EXPECT_EQ(nested.rows[0].cells[0].blocks[0].paragraph()->id, "u1:cell2:p1");
  EXPECT_EQ(t.rows[2].cells[1].blocks[0].paragraph()->id, "u1:cell3:p1");
  EXPECT_EQ(t.rows[2].cells[1].blocks[0].paragraph()->runs[0].source->story, "u1:cell3");
  EXPECT_EQ(r.codes("IDML006"),
            (std::vector<std::string>{"cell bad has a malformed Name attribute (expected \"col:row\"); cell skipped",
                                      "cell far lies outside the table size limit; cell skipped"}));
  EXPECT_EQ(r.codes("IDML003"), std::vector<std::string>{"unknown element <Bogus> inside <Table t1>; ignored"});
}

TEST(StoryReader, HugeGridsGiveUpCellsFromTheLastRow) {
  // 1,024 columns by 4,100 rows is more than the grid allows: the last rows' cells go.
  std::string cells = "<Cell Self=\"wide\" Name=\"1023:0\"/>";
  for (int row : {4000, 4095, 4099}) cells += "<Cell Self=\"r" + std::to_string(row) + "\" Name=\"0:" + std::to_string(row) + "\"/>";
  qmtest::IdmlBuilder b;
  b.story("u1", psr("", csr("<Table Self=\"t\">" + cells + "</Table>")));
  Read r = read(b);
  const udm::Table& t = *r.body()[0].table();
  // The rows left are 0 to 4095, so the cell in row 4095 is the last to be kept and only r4099 is
  // reported.
  EXPECT_EQ(t.rows.size(), 4096u);
  EXPECT_EQ(r.codes("IDML006"), std::vector<std::string>{"cell r4099 lies outside the table size limit; cell skipped"});
}

// Stories s1 and s2 anchor each other, so reading either one without a guard would never end.
TEST(StoryReader, AnchoredStoriesAreReadInPlaceWithACycleGuard) {
  auto frame = [](const std::string& self, const std::string& story) {
    return "<TextFrame Self=\"" + self + "\" ParentStory=\"" + story + "\"><AnchoredObjectSetting AnchoredPosition=\"InlinePosition\"/></TextFrame>";
  };
  qmtest::IdmlBuilder b;
  // No story is added for "nolist", so that frame points at nothing the package lists.
  b.story("host", psr("", csr("<Content>A</Content>" + frame("f1", "s1") + "<Content>B</Content>" + frame("f9", "nolist")) +
                             csr(frame("f2", "s2") + "<Content>C</Content>")));
  b.story("s1", psr("", csr("<Content>in s1</Content>" + frame("f3", "s2"))));
  b.story("s2", psr("", csr("<Content>in s2</Content>" + frame("f4", "s1"))));
  Read r = read(b);
  // host, then s1 after its text with s2 inside it. Each story is read and placed once, where
  // it is first anchored: the host's own frame of s2 adds no second copy, and s2's reference
  // back to s1 (on the path) is refused.
  std::vector<std::string> t = texts(r.body());
  ASSERT_GE(t.size(), 3u);
  // "ABC" shows that the frames don't split the paragraph's text, even the one in a separate
  // character range. Only the first three blocks are compared, so the test does not depend on what
  // follows them.
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 3), (std::vector<std::string>{"ABC", "in s1", "in s2"}));
  const udm::Block& s1_block = r.body()[1];
  // The block keeps s1 as its own story, and the host paragraph is recorded beside it; both are
  // needed to trace a placed block back to its anchor.
  EXPECT_EQ(s1_block.meta().ext.text("anchored_in"), "host:p1");
  EXPECT_EQ(s1_block.meta().ext.text("anchor_position"), "InlinePosition");
  EXPECT_EQ(s1_block.meta().story, "s1");
  std::vector<std::string> cycles = r.codes("IDML007");
  EXPECT_FALSE(cycles.empty());
  for (const std::string& m : cycles) EXPECT_TRUE(m.ends_with("is anchored inside itself; cycle broken")) << m;
  // This is the second message of its code; at() throws if there are fewer than two.
  EXPECT_EQ(r.codes("IDML001").at(1), "anchored story nolist is not listed in designmap.xml; skipped");
}

TEST(StoryReader, AnchoredBlocksGoBeforeAParagraphTheyStart) {
  qmtest::IdmlBuilder b;
  // The first paragraph has two frames before its text and one after it. The second starts with a
  // frame, to show that the position is decided for each paragraph anew.
  b.story("host", psr("", csr("<TextFrame Self=\"f\" ParentStory=\"inner\"/>"
                              "<TextFrame Self=\"g\" ParentStory=\"second\"/><Content>text</Content>"
                              "<TextFrame Self=\"h\" ParentStory=\"after\"/><Br/>")) +
                          psr("", csr("<TextFrame Self=\"k\" ParentStory=\"next\"/><Content>two</Content>")));
  for (const char* id : {"inner", "second", "after", "next"}) b.story(id, psr("", csr("<Content>" + std::string(id) + "</Content>")));
  Read r = read(b);
  // Each paragraph with the blocks anchored before its text ahead of it, the others after it.
  std::vector<std::string> t = texts(r.body());
  ASSERT_GE(t.size(), 6u);
  // Frames that share a side keep their source order, so "inner" comes before "second".
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 6),
            (std::vector<std::string>{"inner", "second", "text", "after", "next", "two"}));
  // Blocks placed ahead of a paragraph still name that paragraph as their host, so "next" belongs
  // to p2 although it follows directly after a block of p1.
  EXPECT_EQ(r.body()[1].meta().ext.text("anchored_in"), "host:p1");
  EXPECT_EQ(r.body()[4].meta().ext.text("anchored_in"), "host:p2");
  // The frame run stays in its paragraph.
  const auto& frame = std::get<udm::content::Frame>(r.body()[2].paragraph()->runs[0].content);
  EXPECT_EQ(frame.story, "inner");
  // This frame has no AnchoredObjectSetting, so inline is the default position.
  EXPECT_EQ(frame.anchored_position, "InlinePosition");
}

}  // namespace
