/*
 * Checks how a document's styles become the styles part of a Word package. A test sets up a
 * DocBuilder, has docx::build_style_name_maps assign the word ids and shown names, and then
 * compares those maps or hands them to docx::write_styles_xml and searches the string it returns.
 * The maps are computed from b.doc, so they have to be built after the last style is added.
 * Paragraph and character styles draw ids and names from common pools, so adding a style of one
 * kind can change what is expected of the other. Lengths go in as points and come out as
 * twentieths of a point.
 */
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "docx/package/styles.h"

using namespace qmtest;

// An id keeps the ASCII letters and digits of the name, and a collision appends the first free
// number from 2 up. "Body Text", "Body-Text" and "Body_Text" all reduce to BodyText and become
// BodyText, BodyText2 and BodyText3. A name with nothing left, such as the two Korean ones, falls
// back to Style.
TEST(Styles, WordIdsAreUniqueAsciiNames) {
  DocBuilder b;
  // Ids are handed out in ascending style-id order, paragraph styles first.
  b.paragraph_style("ParagraphStyle/$ID/[No paragraph style]", "[No paragraph style]");
  b.paragraph_style("ParagraphStyle/$ID/NormalParagraphStyle", "Basic Paragraph");
  b.paragraph_style("ParagraphStyle/a", "Body Text");
  b.paragraph_style("ParagraphStyle/b", "Body-Text");
  b.paragraph_style("ParagraphStyle/c", "Body_Text");
  b.paragraph_style("ParagraphStyle/d", "본문");
  b.paragraph_style("ParagraphStyle/e", "제목");
  b.paragraph_style("ParagraphStyle/f", "Heading 1");
  // "Heading 1" has already reduced to Heading1, so this one gets the number 2 appended after its
  // own digit, giving Heading12.
  b.paragraph_style("ParagraphStyle/g", "Heading1");
  // Normal is taken by [No paragraph style], whose id is fixed whatever its name, so a style
  // really called Normal has to move to Normal2.
  b.paragraph_style("ParagraphStyle/h", "Normal");
  b.character_style("CharacterStyle/$ID/[No character style]", "[No character style]");
  b.character_style("CharacterStyle/a", "Body Text");
  auto maps = docx::build_style_name_maps(b.doc);
  std::map<std::string, std::string, std::less<>> expected = {
      {"ParagraphStyle/$ID/[No paragraph style]", "Normal"}, {"ParagraphStyle/$ID/NormalParagraphStyle", "BasicParagraph"},
      {"ParagraphStyle/a", "BodyText"},  {"ParagraphStyle/b", "BodyText2"}, {"ParagraphStyle/c", "BodyText3"},
      {"ParagraphStyle/d", "Style"},     {"ParagraphStyle/e", "Style2"},    {"ParagraphStyle/f", "Heading1"},
      {"ParagraphStyle/g", "Heading12"}, {"ParagraphStyle/h", "Normal2"}};
  EXPECT_EQ(maps.paragraph, expected);
  // Numbering runs on across the two kinds: BodyText to BodyText3 belong to paragraph styles, so
  // the character style gets BodyText4. [No character style] has no entry in the map, which is why
  // nothing can be based on it.
  EXPECT_EQ(maps.character, (std::map<std::string, std::string, std::less<>>{{"CharacterStyle/a", "BodyText4"}}));
}

// The whole string is compared, so this also pins the order of elements and the three entries that
// are written without any source style: Normal, DefaultParagraphFont and TableGrid.
TEST(Styles, EmptyDocumentHasOnlyTheFixedEntries) {
  DocBuilder b;
  b.doc.sections.clear();
  EXPECT_EQ(docx::write_styles_xml(b.doc, options(), docx::build_style_name_maps(b.doc)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Normal\" w:default=\"1\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
            "<w:style w:type=\"character\" w:styleId=\"DefaultParagraphFont\" w:default=\"1\"><w:name w:val=\"Default Paragraph Font\"/></w:style>"
            "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr><w:tblBorders>"
            "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
            "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
            "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
            "</w:tblBorders></w:tblPr></w:style></w:styles>");
}

TEST(Styles, EntriesCarryOwnPropertiesAndBasedOn) {
  DocBuilder b;
  b.page(595.3, 841.9);
  udm::PropertyValue::List stops;
  stops.push_back(props({{"Position", 481.9}}));
  // 481.9 pt is 9638 twentieths and lies exactly at the text width of the page set above; 500 pt
  // lies beyond it. The pair therefore tests both sides of the limit.
  stops.push_back(props({{"Position", 500.0}}));
  b.paragraph_style("ParagraphStyle/$ID/[No paragraph style]", "[No paragraph style]",
                    props({{"PointSize", 10.0}, {"TabList", stops}}));
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"SpaceAfter", 6.0}}), "ParagraphStyle/$ID/[No paragraph style]");
  // The parent id does not exist in the document. The entry is still written, but without
  // w:basedOn, because a link to an undefined style id would dangle.
  b.paragraph_style("ParagraphStyle/Orphan", "Orphan", {}, "ParagraphStyle/Missing");
  b.character_style("CharacterStyle/$ID/[No character style]", "[No character style]");
  // SpaceAfter is a paragraph property and must vanish from a character style, while Italic has to
  // switch bold off explicitly as well as turn italic on.
  b.character_style("CharacterStyle/Em", "Em", props({{"FontStyle", "Italic"}, {"SpaceAfter", 3.0}}),
                    "CharacterStyle/$ID/[No character style]");
  std::string xml = docx::write_styles_xml(b.doc, options(), docx::build_style_name_maps(b.doc));
  // The character properties of [No paragraph style] become the document defaults rather than part
  // of the Normal entry. w:sz counts half points, so 10 pt is written as 20.
  EXPECT_NE(xml.find("<w:rPrDefault><w:rPr><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr></w:rPrDefault>"), std::string::npos);
  // The default paragraph style keeps the stop at the text width and drops the one beyond it.
  EXPECT_NE(xml.find("<w:style w:type=\"paragraph\" w:styleId=\"Normal\" w:default=\"1\"><w:name w:val=\"Normal\"/><w:qFormat/>"
                     "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"9638\"/></w:tabs></w:pPr></w:style>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<w:style w:type=\"paragraph\" w:styleId=\"Body\"><w:name w:val=\"Body\"/><w:basedOn w:val=\"Normal\"/>"
                     "<w:qFormat/><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:style>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<w:style w:type=\"paragraph\" w:styleId=\"Orphan\"><w:name w:val=\"Orphan\"/><w:qFormat/></w:style>"),
            std::string::npos);
  // A character style has no paragraph properties and no based-on for [No character style].
  EXPECT_NE(xml.find("<w:style w:type=\"character\" w:styleId=\"Em\"><w:name w:val=\"Em\"/><w:qFormat/>"
                     "<w:rPr><w:b w:val=\"0\"/><w:bCs w:val=\"0\"/><w:i/><w:iCs/></w:rPr></w:style>"),
            std::string::npos)
      << xml;
  // [No paragraph style] takes the place of the fixed Normal entry; a second entry with the same
  // id would make the id ambiguous.
  EXPECT_EQ(count_of(xml, "w:styleId=\"Normal\""), 1u);
}

// Word shows no internal "$ID/" name, and no two entries share a name (case ignored); ids and
// based-on links stay as they are. An own tint applies to the colour the style inherits.
TEST(Styles, NamesWordShowsAreUniqueAndReadable) {
  DocBuilder b;
  b.swatch("Color/Red", {200, 100, 0});
  b.paragraph_style("ParagraphStyle/$ID/[No paragraph style]", "[No paragraph style]");
  b.paragraph_style("ParagraphStyle/$ID/NormalParagraphStyle", "$ID/NormalParagraphStyle", props({{"FillColor", "Color/Red"}}));
  b.paragraph_style("ParagraphStyle/a", "Normal");
  b.paragraph_style("ParagraphStyle/b", "Body");
  b.paragraph_style("ParagraphStyle/c", "$ID/Body");
  // The style itself sets just a tint; the colour to be tinted comes from its parent. The resolved
  // map is filled in by hand below so that it holds both.
  b.paragraph_style("ParagraphStyle/d", "Pale", props({{"FillTint", 50.0}}), "ParagraphStyle/$ID/NormalParagraphStyle");
  b.doc.paragraph_styles["ParagraphStyle/d"].resolved = props({{"FillColor", "Color/Red"}, {"FillTint", 50.0}});
  // Ids are compared with case and names without it: BODY and tablegrid stay free as ids, yet as
  // names they collide with "Body" and the fixed "Table Grid" and are numbered.
  b.character_style("CharacterStyle/a", "BODY");
  b.character_style("CharacterStyle/b", "table grid");
  auto maps = docx::build_style_name_maps(b.doc);
  std::string xml = docx::write_styles_xml(b.doc, options(), maps);
  // The pattern needs w:name directly after the id, so it does not fit an entry carrying
  // w:default="1", such as Normal.
  auto name_of = [&](const std::string& id) { return between(xml, "w:styleId=\"" + id + "\"><w:name w:val=\"", "\""); };
  EXPECT_EQ(name_of("BasicParagraph"), "[Basic Paragraph]");
  EXPECT_EQ(name_of("Normal2"), "Normal (2)");
  EXPECT_EQ(name_of("Body"), "Body");
  EXPECT_EQ(name_of("IDBody"), "Body (2)");
  EXPECT_EQ(name_of("BODY"), "BODY (3)");
  EXPECT_EQ(name_of("tablegrid"), "table grid (2)");
  EXPECT_EQ(count_of(xml, "$ID/"), 0u);
  // A 50 percent tint moves each channel halfway to white: 200, 100, 0 become 227.5, 177.5, 127.5,
  // rounded to 228, 178, 128, which is E4B280.
  EXPECT_NE(xml.find("<w:basedOn w:val=\"BasicParagraph\"/><w:qFormat/><w:rPr><w:color w:val=\"E4B280\"/></w:rPr>"),
            std::string::npos)
      << xml;
}

// Equal names take the first free number of their sequence, whatever names an earlier style took
// itself: a name that is another's numbered form, one equal but for case, one with no ASCII letter.
TEST(Styles, CollidingNamesTakeTheFirstFreeNumber) {
  DocBuilder b;
  // The ids a1 to b2 sort in the order listed, and that order decides who gets which number.
  // Moving or renaming a row shifts the expectations of the later ones.
  const std::vector<std::pair<std::string, std::string>> styles = {
      {"a1", "Body"}, {"a2", "Body"},  {"a3", "Body3"}, {"a4", "body"},     {"a5", "Body"},
      {"a6", "Body (5)"}, {"a7", "BODY"}, {"a8", "Body"},  {"a9", "ΟΔΟΣ"}, {"b1", "ΟΔΟΣ"}, {"b2", "οδος (2)"}};
  for (const auto& [id, name] : styles) b.paragraph_style("ParagraphStyle/" + id, name);
  b.character_style("CharacterStyle/a", "Body");
  const auto maps = docx::build_style_name_maps(b.doc);
  // Ids and names count separately. For a5 the id Body3 is taken by a3, giving Body4, while the
  // name goes on from "body (3)" to "Body (4)". For a7 the name "Body (5)" is taken by a6, so it
  // gets 6. For b2 the lower-case Greek, final sigma included, equals "ΟΔΟΣ (2)", so a second
  // number is appended.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"ParagraphStyle/a1", "Body", "Body"},       {"ParagraphStyle/a2", "Body2", "Body (2)"},
      {"ParagraphStyle/a3", "Body3", "Body3"},     {"ParagraphStyle/a4", "body", "body (3)"},
      {"ParagraphStyle/a5", "Body4", "Body (4)"},  {"ParagraphStyle/a6", "Body5", "Body (5)"},
      {"ParagraphStyle/a7", "BODY", "BODY (6)"},   {"ParagraphStyle/a8", "Body6", "Body (7)"},
      {"ParagraphStyle/a9", "Style", "ΟΔΟΣ"},      {"ParagraphStyle/b1", "Style2", "ΟΔΟΣ (2)"},
      {"ParagraphStyle/b2", "2", "οδος (2) (2)"},  {"CharacterStyle/a", "Body7", "Body (8)"}};
  for (const auto& [id, word_id, name] : expected) {
    const auto& ids = id.starts_with("Paragraph") ? maps.paragraph : maps.character;
    EXPECT_EQ(ids.at(id), word_id) << id;
    EXPECT_EQ(maps.names.at(id), name) << id;
  }
}

// Styles based on each other in a circle: Word and LibreOffice refuse such a package. The loop is
// cut at its member first in style order, which carries the whole loop's properties; the others
// and the styles below the loop keep their links.
TEST(Styles, BasedOnLoopsAreCutAtOneMember) {
  DocBuilder b;
  b.paragraph_style("ParagraphStyle/$ID/[No paragraph style]", "[No paragraph style]");
  udm::PropertyValue::List stops;
  stops.push_back(props({{"Position", 72.0}}));
  // B and C name each other as parent. B sorts first, so B is the one that loses its link; D hangs
  // below the loop without being part of it.
  b.paragraph_style("ParagraphStyle/B", "B", props({{"SpaceAfter", 6.0}, {"TabList", stops}}), "ParagraphStyle/C");
  b.paragraph_style("ParagraphStyle/C", "C", props({{"SpaceBefore", 4.0}}), "ParagraphStyle/B");
  b.paragraph_style("ParagraphStyle/D", "D", props({{"PointSize", 12.0}}), "ParagraphStyle/C");
  // B resolves as if alone: its own properties over C's and its tab stops.
  b.doc.paragraph_styles["ParagraphStyle/B"].resolved = props({{"SpaceAfter", 6.0}, {"SpaceBefore", 4.0}});
  b.character_style("CharacterStyle/$ID/[No character style]", "[No character style]");
  // A style based on itself is the shortest loop, and it is cut in the same way while its own
  // italic stays.
  b.character_style("CharacterStyle/X", "X", props({{"FontStyle", "Italic"}}), "CharacterStyle/X");
  const std::string xml = docx::write_styles_xml(b.doc, options(), docx::build_style_name_maps(b.doc));
  // Gives the text from the style's id up to its closing tag, or an empty string when the entry is
  // missing. An absent w:basedOn would also be reported for a missing entry, so B and X each get a
  // positive check too.
  auto entry = [&](const std::string& id) {
    size_t at = xml.find("w:styleId=\"" + id + "\"");
    return at == std::string::npos ? std::string() : xml.substr(at, xml.find("</w:style>", at) - at);
  };
  EXPECT_EQ(entry("B").find("w:basedOn"), std::string::npos);
  // SpaceBefore 4 comes from C and SpaceAfter 6 from B itself, giving 80 and 120. The resolved map
  // holds no TabList, so the stop at 72 pt, written as 1440, must be taken from B's own
  // properties.
  EXPECT_NE(entry("B").find("<w:spacing w:before=\"80\" w:after=\"120\"/>"), std::string::npos) << entry("B");
  EXPECT_NE(entry("B").find("<w:tab w:val=\"left\" w:pos=\"1440\"/>"), std::string::npos) << entry("B");
  EXPECT_NE(entry("C").find("<w:basedOn w:val=\"B\"/>"), std::string::npos);
  EXPECT_NE(entry("D").find("<w:basedOn w:val=\"C\"/>"), std::string::npos);
  EXPECT_EQ(entry("X").find("w:basedOn"), std::string::npos);
  EXPECT_NE(entry("X").find("<w:i/>"), std::string::npos) << entry("X");
}
