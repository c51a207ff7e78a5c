// Every IDML file of the corpus reads into a document; facts taken from each file hold.
#include <gtest/gtest.h>

#include <set>

#include "idml/package.h"
#include "idml/reader.h"
#include "support/fs.h"
#include "support/zip.h"
#include "test_files.h"

namespace {

// Parses real IDML files and compares the documents with facts recorded by hand in kFacts, one
// test for each row. The main test uses walk() to reach nested blocks, gathers story ids from
// blocks and diagnostics, and looks up one paragraph, table, swatch and font. Further tests check
// the text of footnotes and endnotes, page sides and margins, and that reading a package gives the
// same result as reading its parts unpacked beforehand. They need the corpus files that
// qmtest::corpus() locates.
struct CorpusFact {
  const char* file;
  size_t stories;            // Story references in designmap.xml
  // Compared with the joined text of all runs of a paragraph, so a start that is split over
  // several runs still matches.
  const char* text_start;    // a paragraph starting so ...
  const char* style;         // ... has this paragraph style
  // An empty string switches off the table checks, and rows and columns are then not looked at.
  const char* table;         // a table's Self, or empty
  size_t rows, columns;
  // Key into the document's swatches, written with its Color/ prefix; rgb is the value expected
  // under it.
  const char* swatch;
  udm::Rgb rgb;
  // Key into the document's fonts, to be given exactly as the document holds it, with a $ID/
  // prefix where there is one, as in "$ID/Times".
  const char* font_family;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CorpusFact. Without it a failing test would print the raw bytes of the struct instead of the
// file.
void PrintTo(const CorpusFact& f, std::ostream* os) { *os << f.file; }

// A hex escape in C++ takes in all hex digits that follow it, so a literal is closed and reopened
// where the next character is such a digit, as before the 1 in the first row with a table. Style
// names keep %3a as it stands; a plain colon there would not match.
const CorpusFact kFacts[] = {
    {"idml-to-pdf/font_loading/font_loading.idml", 2, "Hello world in Montserrat Black", "ParagraphStyle/Montserrat paragraph style", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"idmllib-go/example.idml", 13, "Lorem ipsum dolor sit amet, consectetur adipiscing elit.", "ParagraphStyle/SMP_datolinjeNYH_V", "", 0, 0, "Color/Burgunder", {116, 44, 74}, "Minion Pro"},
    {"korean/korean_math_sequences.idml", 15, "(r\xE2\x89\xA4\xE2\x88\x92" "1 \xEB\x98\x90\xEB\x8A\x94 r>1)", "ParagraphStyle/\xEA\xB2\xBD\xEC\x9A\xB0 \xED\x96\x89", "uddi30c", 2, 6, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"korean/korean_textbook_chapter_science.idml", 12, "\xEB\x8B\xB4\xEB\x8A\x94 \xEA\xB7\xB8\xEB\xA6\x87\xEC\x97\x90", "ParagraphStyle/$ID/NormalParagraphStyle", "u3adi9e00", 5, 4, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Myriad Pro"},
    {"korean/korean_vertical_and_ruby_hanmun.idml", 2, "\xE6\x98\x8E\xE5\xBF\x83\xE5\xAF\xB6\xE9\x91\x91: ", "ParagraphStyle/\xED\x95\x9C\xEB\xAC\xB8 \xED\x92\x80\xEC\x9D\xB4", "ue7i105", 4, 4, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"metanorma/sample-with-image/sample-with-image.idml", 4, "Once upon a time in a sunny meadow", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"metanorma/sample-with-table-more/sample-with-table-more.idml", 9, "Followed by a footnote", "ParagraphStyle/$ID/NormalParagraphStyle", "u1b7i1cc", 9, 11, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"okapi/02-island-spread-and-threaded-text-frames.idml", 4, "Last page text on the right", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"okapi/05-complex-ordering.idml", 14, "Text on the text frame 7.", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"okapi/08-conditional-text-and-tracked-changes.idml", 1, "This simple document demonstrates controlling", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"okapi/09-footnotes.idml", 1, "Text4.", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"okapi/10-tables.idml", 1, "Meged r0:c1-c2, r1:c1-c2", "ParagraphStyle/$ID/NormalParagraphStyle", "ue7i105", 4, 4, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Minion Pro"},
    {"okapi/1016.idml", 107, "Applicable to:\xE2\x80\xA8(BIB 44/38/32)", "ParagraphStyle/Body Content%3aText", "uea17if49d", 12, 5, "Color/Auto", {0, 0, 0}, "Minion Pro"},
    {"okapi/618-MBE3.idml", 5, "Fashion Industry In Colombia", "ParagraphStyle/06 \xE2\x80\x93 Seitenindex", "", 0, 0, "Color/1", {123, 169, 176}, "Minion Pro"},
    {"okapi/618-anchored-frame-without-path-points.idml", 5, "On side", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Times New Roman"},
    {"okapi/TextPathTest01.idml", 1, "You can format text to flow along the edge of a path.", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Times"},
    {"okapi/language_chinese.idml", 1, "\xE6\x99\xAE\xE7\xBD\x97\xE5\xA4\xA7\xE4\xBC\x97", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Times"},
    {"okapi/large_sample_newspaper1.idml", 209, "Cortie eugiat ", "ParagraphStyle/$ID/[No paragraph style]", "", 0, 0, "Color/Cyan", {0, 255, 255}, "$ID/Times"},
    {"okapi/sample_book2.idml", 28, "OMMY NONSE CORE", "ParagraphStyle/Book Style%3aHead", "", 0, 0, "Color/C=100 M=52 Y=0 K=0", {0, 122, 255}, "Times"},
    {"okapi/sample_cs5.idml", 12, "Human Rights", "ParagraphStyle/CT", "", 0, 0, "Color/C=0 M=0 Y=100 K=0", {255, 255, 0}, "Times"},
    {"okapi/sample_expenseform1.idml", 8, "Dolore:  00/00/00", "ParagraphStyle/Table", "u32di331", 5, 6, "Color/Cyan", {0, 255, 255}, "$ID/Myriad Pro"},
    {"simpleidml/interview.idml", 12, "Entre ciel et terre", "ParagraphStyle/$ID/NormalParagraphStyle", "", 0, 0, "Color/Argent test Figaro CMJN copie", {120, 120, 120}, "Minion Pro"},
};

// Holds no state of its own; a test gets its row of kFacts through GetParam().
class Corpus : public ::testing::TestWithParam<CorpusFact> {};

// Every block, with those of table cells and of notes.
template <typename F>
void walk(const std::vector<udm::Block>& blocks, F&& f) {
  // The visitor goes down as the same object, not a copy, so what a lambda gathers in nested
  // blocks ends up in one place.
  for (const udm::Block& b : blocks) {
    // The block itself comes before its contents, so a table is seen ahead of the blocks in its
    // cells.
    f(b);
    if (const udm::Table* t = b.table())
      for (const auto& r : t->rows)
        for (const auto& c : r.cells) walk(c.blocks, f);
    if (const udm::Paragraph* p = b.paragraph())
      for (const auto& run : p->runs)
        if (const auto* note = std::get_if<udm::content::Note>(&run.content)) walk(note->blocks, f);
  }
}

TEST_P(Corpus, ReadsWithTheFactsOfTheFile) {
  const CorpusFact& fact = GetParam();
  auto bytes = support::read_file(qmtest::corpus(fact.file));
  ASSERT_TRUE(bytes) << fact.file;
  auto r = idml::parse_idml_package(*bytes, fact.file, {});
  ASSERT_TRUE(r) << r.error().display();
  const udm::Document& doc = r->document;
  // Everything below reads sections[0], so the test stops here unless there is exactly one
  // section.
  ASSERT_EQ(doc.sections.size(), 1u);

  // Every story is read into the body, a header or footer, or a master frame, or its
  // exclusion is reported: nothing is lost silently.
  std::set<std::string> stories;
  bool paragraph_found = false;
  const udm::Table* table = nullptr;
  std::set<std::string> tables;  // cell blocks name their table
  auto collect = [&](const std::vector<udm::Block>& blocks) {
    walk(blocks, [&](const udm::Block& b) {
      // For a block in a table cell this is the id of the table and not of a story, which is why
      // table ids are gathered alongside and taken out again below.
      if (b.meta().story) stories.insert(*b.meta().story);
      if (const udm::Table* t = b.table()) tables.insert(t->id);
    });
  };
  auto find = [&](const udm::Block& b) {
    if (const udm::Paragraph* p = b.paragraph()) {
      std::string text;
      for (const auto& run : p->runs) text += udm::run_content_text(run.content);
      // Only the first paragraph with this start has its style checked; later ones that start
      // alike may have another style.
      if (!paragraph_found && text.starts_with(fact.text_start)) {
        paragraph_found = true;
        EXPECT_EQ(p->style, fact.style);
        EXPECT_TRUE(doc.paragraph_styles.contains(p->style)) << p->style;
      }
    }
    // With an empty fact.table this could match a table without an id, which does no harm because
    // the result is read only when a table is named.
    if (const udm::Table* t = b.table(); t && t->id == fact.table) table = t;
  };
  walk(doc.sections[0].body, find);
  walk(doc.sections[0].header, find);
  walk(doc.sections[0].footer, find);
  collect(doc.sections[0].body);
  collect(doc.sections[0].header);
  collect(doc.sections[0].footer);
  // Master frames count for the stories only. The paragraph and the table are not searched for in
  // them, so a fact has to come from the body, header or footer.
  for (const auto& frame : doc.sections[0].master_items.text_frames) collect(frame);
  size_t unreadable = 0;
  for (const auto& d : r->diagnostics) {
    // A story without content has no block to name it, so its diagnostic stands in for it;
    // otherwise the count would fall short.
    if (d.code == "IDML005" && d.message == "story has no content") stories.insert(d.context.value_or(""));
    // These messages are read as "story {id} ...". The id starts at character 6 and ends at the
    // next space: for u21b that space is at 10, so 10 - 6 = 4 characters are taken. The prefix is
    // put back so that the names all pass through the same step below.
    if (d.code == "IDML009" || d.code == "IDML010" || d.code == "IDML012" || d.code == "IDML013")
      stories.insert("story " + d.message.substr(6, d.message.find(' ', 6) - 6));
    if (d.code == "IDML002") ++unreadable;
  }
  // Empty stories are named by their context: "story {id}" or the story's part name.
  std::set<std::string> ids;
  // Brings the forms of a name down to the bare id. A story found both in a block and in a
  // diagnostic, or under its part name, then counts once in the set.
  for (const std::string& s : stories)
    if (!tables.contains(s)) ids.insert(s.starts_with("story ") ? s.substr(6) : idml::story_id_from_part_name(s));
  EXPECT_EQ(unreadable, 0u);
  EXPECT_EQ(ids.size(), fact.stories);
  EXPECT_TRUE(paragraph_found) << fact.text_start;
  if (*fact.table) {
    // Stops the test when the table was not found, before the pointer is used.
    ASSERT_NE(table, nullptr) << fact.table;
    EXPECT_EQ(table->rows.size(), fact.rows);
    EXPECT_EQ(table->column_widths.size(), fact.columns);
  }
  // Stops here if the swatch is missing, as at() would throw in the next line.
  ASSERT_TRUE(doc.swatches.contains(fact.swatch)) << fact.swatch;
  EXPECT_EQ(doc.swatches.at(fact.swatch).rgb, fact.rgb);
  EXPECT_TRUE(doc.fonts.contains(fact.font_family));
}

// Footnotes and endnotes of the corpus are notes of their host paragraphs; the endnote takes the
// text of the endnote story's range, and that story is no body text.
TEST(CorpusNotes, FootnotesAndEndnotesHoldTheirText) {
  struct Case {
    const char* file;
    // The paragraphs of a note are joined with |, so the third footnote of the first file has two.
    // An empty footnote list does not mean none: the number of footnotes is then checked instead
    // of their text.
    std::vector<std::string> footnotes, endnotes;
  } cases[] = {
      {"okapi/09-footnotes.idml",
       {"\x04\tText1 footnote.", "\x04\tText2 footnote.", "\x04\tText4 footnote.|And another paragraph in a footnote."},
       {}},
      {"metanorma/sample-with-table-more/sample-with-table-more.idml", {}, {"\xEF\xBB\xBF\x04\tEndnote 1\xEF\xBB\xBF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto bytes = support::read_file(qmtest::corpus(c.file));
    ASSERT_TRUE(bytes);
    auto r = idml::parse_idml_package(*bytes, c.file, {});
    ASSERT_TRUE(r);
    std::vector<std::string> footnotes, endnotes;
    // Because walk() also enters table cells, notes set inside a table are found too, in document
    // order.
    walk(r->document.sections[0].body, [&](const udm::Block& b) {
      const udm::Paragraph* p = b.paragraph();
      if (!p) return;
      for (const auto& run : p->runs) {
        const auto* note = std::get_if<udm::content::Note>(&run.content);
        if (!note) continue;
        std::string text;
        for (const udm::Block& nb : note->blocks) {
          // Puts the mark only between paragraphs, as long as some text has gone before.
          if (!text.empty()) text += "|";
          for (const auto& nr : nb.paragraph()->runs) text += udm::run_content_text(nr.content);
        }
        (note->kind == udm::NoteKind::Footnote ? footnotes : endnotes).push_back(text);
      }
    });
    // No note text stands in a body paragraph.
    for (const udm::Block& b : r->document.sections[0].body)
      if (const udm::Paragraph* p = b.paragraph())
        for (const auto& run : p->runs)
          if (const auto* t = std::get_if<udm::content::Text>(&run.content)) {
            // The loop takes the top-level blocks directly. Going through walk() would also visit
            // the notes, whose own text contains " footnote." and would fail the check.
            EXPECT_EQ(t->text.find(" footnote."), std::string::npos) << t->text;
          }
    if (!c.footnotes.empty()) {
      EXPECT_EQ(footnotes, c.footnotes);
    } else {
      EXPECT_EQ(footnotes.size(), 2u);  // the metanorma file's two footnotes
    }
    EXPECT_EQ(endnotes, c.endnotes);
    // IDML009 is one of the reports that a story was left out. Story u21b must not be named in
    // one, as its text has to be read into the document.
    for (const auto& d : r->diagnostics) EXPECT_FALSE(d.code == "IDML009" && d.message.find("u21b") != std::string::npos) << d.message;
  }
}

// The running heads banded on the left page of the chapter's two-page main master say so; those
// of the right page do not. The pages carry their margins.
TEST(CorpusPages, LeftPageHeadsAndMargins) {
  auto bytes = support::read_file(qmtest::corpus("korean/korean_textbook_chapter_science.idml"));
  ASSERT_TRUE(bytes);
  auto r = idml::parse_idml_package(*bytes, "korean_textbook_chapter_science.idml", {});
  ASSERT_TRUE(r);
  // A block counts as right unless its page_side says left, so right takes in blocks that carry no
  // side at all.
  size_t left = 0, right = 0;
  for (const auto* blocks : {&r->document.sections[0].header, &r->document.sections[0].footer})
    for (const udm::Block& b : *blocks) (b.meta().ext.text("page_side") == "left" ? left : right)++;
  EXPECT_GT(left, 0u);
  EXPECT_GT(right, 0u);
  const auto& pages = r->document.sections[0].pages;
  ASSERT_FALSE(pages.empty());
  // The margins are optional, so both the page and its margins are made sure of before an entry is
  // read.
  ASSERT_TRUE(pages.front().margins);
  EXPECT_GT((*pages.front().margins)[1], 0);
}

TEST(CorpusPackages, StoriesReadMoreThanOnceReadAsFromUnpackedParts) {
  // Header and footer stories are read again for master frames and running heads, and master
  // stories are searched for embedded pictures before they are read: whichever parse each
  // reading gets (the one made ahead as the package unpacks, one kept from an earlier reading, or
  // a new one), the document and its diagnostics are those of the parts unpacked first.
  for (const char* file : {"korean/korean_textbook_chapter_science.idml", "okapi/sample_cs5.idml", "okapi/1016.idml",
                           "okapi/large_sample_newspaper1.idml"}) {
    auto bytes = support::read_file(qmtest::corpus(file));
    ASSERT_TRUE(bytes) << file;
    idml::PackageParts parts;
    auto zip = support::ZipReader::open(*bytes);
    ASSERT_TRUE(zip) << file;
    // Directories have no data to read. An entry that cannot be read within kMaxEntryBytes is left
    // out of the parts instead of ending the test here.
    for (const auto& e : zip->entries())
      if (!e.is_directory)
        if (auto data = zip->read(e, idml::kMaxEntryBytes)) parts[e.name] = std::move(*data);
    // The reference is made from parts that are all unpacked before parsing starts, so no parse
    // can run ahead of the unpacking.
    auto reference = idml::parse_idml_parts(parts, file, {});
    ASSERT_TRUE(reference) << file;
    const udm::Section& want = reference->document.sections.at(0);
    // Guards against an empty comparison: at least one of header, footer and master frames has to
    // hold something, or the file would not exercise repeated reading at all.
    ASSERT_FALSE(want.header.empty() && want.footer.empty() && want.master_items.text_frames.empty()) << file;
    // Puts code, message and context of each diagnostic on a line, in order. One string comparison
    // then covers their number and order as well as their wording.
    auto said = [](const idml::IdmlOutput& out) {
      std::string text;
      for (const udm::ModelDiagnostic& d : out.diagnostics) text += d.code + " " + d.message + " @" + d.context.value_or("") + "\n";
      return text;
    };
    // Each round parses the package from its bytes again, so a single match is not enough: a
    // result that changes from one call to the next can show up here.
    for (int round = 0; round < 3; ++round) {
      auto r = idml::parse_idml_package(*bytes, file, {});
      ASSERT_TRUE(r) << file << ": " << r.error().display();
      const udm::Section& got = r->document.sections.at(0);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both block lists on failure,
      // which is of little use at the size of these files.
      EXPECT_TRUE(got.header == want.header) << file;
      EXPECT_TRUE(got.footer == want.footer) << file;
      EXPECT_TRUE(got.master_items == want.master_items) << file;
      EXPECT_TRUE(got.body == want.body) << file;
      EXPECT_EQ(said(*r), said(*reference)) << file;
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they have to be
// unique. "okapi/10-tables.idml" becomes "10_tables_idml".
INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(kFacts), [](const auto& info) {
  std::string name = info.param.file;
  // Drops the folders. A name without a slash stays whole, since npos + 1 wraps to 0. Two rows
  // whose files differ only in their folder would get the same name and be refused.
  name = name.substr(name.rfind('/') + 1);
  // The cast to unsigned char matters for bytes above 127: where char is signed they are negative,
  // and isalnum is undefined for such values.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
