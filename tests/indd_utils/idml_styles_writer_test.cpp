// Resources/Styles.xml written from an INDD model: the part's order, root groups and root styles,
// paragraph and character styles with their groups, TOC styles, cell and table styles, object styles.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "idml/styles.h"
#include "indd/idml/context.h"
#include "indd/idml/styles.h"
#include "indd/idml/xml.h"
#include "indd/model/document.h"
#include "support/xml.h"

using namespace indd;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Makes a new context for each call, so warnings and other write state don't carry over between
// calls. The version goes in twice, in the document's version fields and as the DOM string, so a
// test that changes one has to change the other as well.
std::string styles_part(const InddDocument& doc, const std::string& dom) {
  IdmlWriteContext ctx = make_write_context(doc, dom, "doc.indd");
  return text(write_idml_styles(ctx));
}

// The line of the part that holds the text, without its indentation.
std::string line_with(const std::string& part, std::string_view needle) {
  size_t at = part.find(needle);
  // A missing text gives a readable marker rather than an exception, so a failed comparison prints
  // what was looked for.
  if (at == std::string::npos) return "(missing: " + std::string(needle) + ")";
  // On the first line there is no newline before the match: rfind returns npos, and adding 1 wraps
  // it to 0, the start of the part.
  size_t begin = part.rfind('\n', at) + 1;
  while (part[begin] == '\t') ++begin;
  // On the last line find returns npos; the huge count that results is cut by substr to the end of
  // the part.
  return part.substr(begin, part.find('\n', at) - begin);
}

// The element that begins at the text, through its end tag (or the line of an empty element).
std::string element_with(const std::string& part, std::string_view start, std::string_view end_tag) {
  size_t at = part.find(start);
  if (at == std::string::npos) return "(missing: " + std::string(start) + ")";
  size_t line_end = part.find('\n', at);
  // An empty element has no end tag. Without this check the search below would run on to the end
  // tag of some later element.
  if (part.substr(at, line_end - at).ends_with("/>")) return part.substr(at, line_end - at);
  // Takes the first end tag after the start, so this suits only elements that hold no element of
  // the same name. A group with a nested group would end at the inner one's tag.
  size_t end = part.find(end_tag, at);
  return end == std::string::npos ? "(unclosed)" : part.substr(at, end + end_tag.size() - at);
}

// Makes a paragraph style or, with paragraph false, a character style. A builtin name is one that
// the part writes with the $ID/ prefix. The caller must store the style under the same uid.
InddTextStyle text_style(uint32_t uid, std::string name, bool paragraph, bool builtin = false,
                         std::optional<uint32_t> based_on = std::nullopt) {
  InddTextStyle s;
  s.uid = uid;
  s.name = std::move(name);
  s.name_flag = builtin;
  s.attr_mode_flag = paragraph;
  s.based_on = based_on;
  // A zero shortcut is still written, as KeyboardShortcut "0 0" and, where the DOM has it,
  // ExtendedKeyboardShortcut "0 0 0". The expected texts below count on that.
  s.shortcut = std::tuple{0u, uint8_t{0}, uint8_t{0}};
  return s;
}

// Cell and table styles share this record; whether it goes into cell_styles or table_styles
// decides which element is written.
InddTableStyle table_style(uint32_t uid, std::string name, bool builtin = false,
                           std::optional<uint32_t> based_on = std::nullopt) {
  InddTableStyle s;
  s.uid = uid;
  s.name = std::move(name);
  s.name_flag = builtin;
  s.based_on = based_on;
  return s;
}

// Pairs attribute ids with typed values. The tests pass kind 5 for text styles, 7 for cell and
// table styles and 4 for the transparency of object styles.
AttrList attr_list(uint8_t kind, std::vector<std::pair<uint32_t, std::optional<AttrValue>>> entries) {
  AttrList list;
  list.kind = kind;
  list.entries = std::move(entries);
  return list;
}

// A document as InDesign makes it: root groups, root styles and the default paragraph style.
InddDocument styled_document(uint32_t major, uint32_t minor = 0) {
  InddDocument doc;
  doc.major_version = major;
  doc.minor_version = minor;
  // The fields are name, children, root kind, own uid and parent. The root kind makes 0x81 the
  // paragraph root and 0x82 the character root; the named groups leave it empty and give a parent
  // instead. The children mix groups and styles in one list, in the order they are written.
  doc.style_groups[0x81] = {"", {0x90, 0x91, 0xa0}, 51724, 0x81, std::nullopt};
  doc.style_groups[0x82] = {"", {0x92}, 51725, 0x82, std::nullopt};
  doc.style_groups[0xa0] = {"Book", {0xa1, 0x95}, std::nullopt, 0xa0, 0x81};
  // The colon in the name forces escaping, because a colon also separates the groups of a path.
  // Style 0x95 is listed here and in the parent group, and 0xdead has no record at all, so the
  // writer has to pass over it.
  doc.style_groups[0xa1] = {"Te:xt", {0x93, 0x95, 0xdead}, std::nullopt, 0xa1, 0xa0};
  doc.text_styles[0x90] = text_style(0x90, "[No paragraph style]", true, true);
  doc.text_styles[0x91] = text_style(0x91, "NormalParagraphStyle", true, true, 0x90);
  doc.text_styles[0x92] = text_style(0x92, "[No character style]", false, true);
  doc.text_styles[0x93] = text_style(0x93, "Body", true, false, 0x91);
  doc.text_styles[0x95] = text_style(0x95, "Twice", true, false, 0x93);
  // Neither this style nor 0x97 is listed by a group, so the writer can find them only in the
  // style table itself.
  doc.text_styles[0x96] = text_style(0x96, "Loose", true, false, 0x90);
  doc.text_styles[0x97] = text_style(0x97, "Emphasis", false);
  return doc;
}

}  // namespace

TEST(IdmlStylesPart, DocumentWithoutStyles) {
  InddDocument doc;
  doc.major_version = 16;
  // Without group records each root takes its element name as its Self, where a recorded group
  // would give its uid, such as "u82". The built-in cell style, table style and both trap presets
  // are written even though the document holds none of them.
  EXPECT_EQ(styles_part(doc, "16.0"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<idPkg:Styles xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"16.0\">\n"
            "\t<RootCharacterStyleGroup Self=\"RootCharacterStyleGroup\" />\n"
            "\t<RootParagraphStyleGroup Self=\"RootParagraphStyleGroup\" />\n"
            "\t<RootCellStyleGroup Self=\"RootCellStyleGroup\">\n"
            "\t\t<CellStyle Self=\"CellStyle/$ID/[None]\" Name=\"$ID/[None]\" />\n"
            "\t</RootCellStyleGroup>\n"
            "\t<RootTableStyleGroup Self=\"RootTableStyleGroup\">\n"
            "\t\t<TableStyle Self=\"TableStyle/$ID/[No table style]\" Name=\"$ID/[No table style]\" />\n"
            "\t</RootTableStyleGroup>\n"
            "\t<RootObjectStyleGroup Self=\"RootObjectStyleGroup\" />\n"
            "\t<TrapPreset Self=\"TrapPreset/$ID/k[No Trap Preset]\" Name=\"$ID/k[No Trap Preset]\" "
            "DefaultTrapWidth=\"0.25\" BlackWidth=\"0.5\" TrapJoin=\"MiterEndJoin\" TrapEnd=\"MiterTrapEnds\" "
            "ObjectsToImages=\"true\" ImagesToImages=\"true\" InternalImages=\"false\" OneBitImages=\"true\" "
            "ImagePlacement=\"CenterEdges\" StepThreshold=\"10\" BlackColorThreshold=\"100\" BlackDensity=\"1.6\" "
            "SlidingTrapThreshold=\"70\" ColorReduction=\"100\" />\n"
            "\t<TrapPreset Self=\"TrapPreset/$ID/kDefaultTrapStyleName\" Name=\"$ID/kDefaultTrapStyleName\" "
            "DefaultTrapWidth=\"0.25\" BlackWidth=\"0.5\" TrapJoin=\"MiterEndJoin\" TrapEnd=\"MiterTrapEnds\" "
            "ObjectsToImages=\"true\" ImagesToImages=\"true\" InternalImages=\"false\" OneBitImages=\"true\" "
            "ImagePlacement=\"CenterEdges\" StepThreshold=\"10\" BlackColorThreshold=\"100\" BlackDensity=\"1.6\" "
            "SlidingTrapThreshold=\"70\" ColorReduction=\"100\" />\n"
            "</idPkg:Styles>");
}

TEST(IdmlStylesPart, TextStylesGroupsAndOrder) {
  InddDocument doc = styled_document(16);
  // A character style whose written name equals a grouped one's is written once.
  doc.text_styles[0x98] = text_style(0x98, "Emphasis", false);
  doc.text_styles[0x97].attributes = attr_list(5, {{6931, attr::F64{20}}});  // KerningValue
  // Both styles get the same kerning, so the different outcome below comes from the kind of style.
  // The second value, 11, is there to show that other attributes of the paragraph style still get
  // through.
  doc.text_styles[0x93].attributes = attr_list(5, {{6931, attr::F64{20}}, {6915, attr::F64{11}}});
  std::string part = styles_part(doc, "16.0");

  // Character section first, then paragraphs; groups nest with their path names.
  EXPECT_LT(part.find("<RootCharacterStyleGroup Self=\"u82\">"), part.find("<RootParagraphStyleGroup Self=\"u81\">"));
  EXPECT_EQ(line_with(part, "<ParagraphStyleGroup Self=\"ParagraphStyleGroup/$ID/Book\""),
            "<ParagraphStyleGroup Self=\"ParagraphStyleGroup/$ID/Book\" Name=\"$ID/Book\">");
  // The colon between groups is plain in Name and %3a in Self. The colon inside a group's own name
  // has a backslash before it in both: Te\:xt in Name, Te\%3axt in Self. Dropping the backslash
  // would make "Te:xt" read as two groups.
  EXPECT_EQ(line_with(part, "<ParagraphStyleGroup Self=\"ParagraphStyleGroup/$ID/Book%3a"),
            "<ParagraphStyleGroup Self=\"ParagraphStyleGroup/$ID/Book%3aTe\\%3axt\" Name=\"$ID/Book:Te\\:xt\">");
  // A style listed by two groups is written under both (named by the later one); one in no group
  // after the grouped ones.
  size_t first = part.find("Self=\"ParagraphStyle/Book%3aTwice\"");
  ASSERT_NE(first, std::string::npos);
  // Starting one past the first match finds a second one. The two copies have the same Self, with
  // the path Book:Twice, although the first is written inside the nested group, which comes first
  // among Book's children.
  EXPECT_NE(part.find("Self=\"ParagraphStyle/Book%3aTwice\"", first + 1), std::string::npos);
  EXPECT_GT(part.find("Self=\"ParagraphStyle/Loose\""), part.find("</ParagraphStyleGroup>"));
  size_t emphasis = part.find("Self=\"CharacterStyle/Emphasis\"");
  // Styles 0x97 and 0x98 would have the same Self. The one that stays is 0x97, since the kerning
  // checked further down was set only there.
  EXPECT_EQ(part.find("Self=\"CharacterStyle/Emphasis\"", emphasis + 1), std::string::npos);

  // The root style: template defaults, no NextStyle, no shortcut; ordinary styles name their next
  // style and base, a character style keeps its kerning and a paragraph style drops it.
  EXPECT_EQ(element_with(part, "<ParagraphStyle Self=\"ParagraphStyle/$ID/[No paragraph style]\"", "</ParagraphStyle>"),
            "<ParagraphStyle Self=\"ParagraphStyle/$ID/[No paragraph style]\" Name=\"$ID/[No paragraph style]\" "
            "Imported=\"false\" StyleUniqueId=\"$ID/\" EmptyNestedStyles=\"true\" EmptyLineStyles=\"true\" "
            "EmptyGrepStyles=\"true\" SplitDocument=\"false\" EmitCss=\"true\" IncludeClass=\"true\" />");
  // No next style is set, so NextStyle names the style itself. PointSize is written and
  // KerningValue is not. The base is an object reference to the other style's Self, which carries
  // the group path and its escapes if there are any.
  EXPECT_EQ(element_with(part, "<ParagraphStyle Self=\"ParagraphStyle/Book%3aTe\\%3axt%3aBody\"", "</ParagraphStyle>"),
            "<ParagraphStyle Self=\"ParagraphStyle/Book%3aTe\\%3axt%3aBody\" Name=\"Book:Te\\:xt:Body\" "
            "NextStyle=\"ParagraphStyle/Book%3aTe\\%3axt%3aBody\" PointSize=\"11\" Imported=\"false\" "
            "StyleUniqueId=\"$ID/\" EmptyNestedStyles=\"true\" EmptyLineStyles=\"true\" EmptyGrepStyles=\"true\" "
            "SplitDocument=\"false\" EmitCss=\"true\" IncludeClass=\"true\" KeyboardShortcut=\"0 0\" "
            "ExtendedKeyboardShortcut=\"0 0 0\">\n"
            "\t\t\t\t\t<Properties>\n"
            "\t\t\t\t\t\t<BasedOn type=\"object\">ParagraphStyle/$ID/NormalParagraphStyle</BasedOn>\n"
            "\t\t\t\t\t</Properties>\n"
            "\t\t\t\t</ParagraphStyle>");
  // The model value 20 is written times 1000, as 20000.
  EXPECT_NE(line_with(part, "Self=\"CharacterStyle/Emphasis\"").find("KerningValue=\"20000\""), std::string::npos);
  // A base that is the root style is written as a string with its $ID/ name, not as an object
  // reference. NormalParagraphStyle has a built-in name too, yet Body refers to it as an object,
  // so the $ID/ prefix alone does not decide the type.
  EXPECT_NE(element_with(part, "<ParagraphStyle Self=\"ParagraphStyle/Loose\"", "</ParagraphStyle>")
                .find("<BasedOn type=\"string\">$ID/[No paragraph style]</BasedOn>"),
            std::string::npos);

  // What the IDML reader makes of it: every style with its chain.
  std::vector<udm::ModelDiagnostic> diags;
  idml::StyleSheet sheet = idml::read_styles(part, diags);
  EXPECT_TRUE(diags.empty());
  // The two copies of Twice share one key and count once: the root style, NormalParagraphStyle,
  // Body, Twice and Loose make 5. The dangling child 0xdead adds nothing.
  EXPECT_EQ(sheet.paragraph_styles.size(), 5u);
  EXPECT_EQ(sheet.paragraph_styles.at("ParagraphStyle/Book%3aTwice").based_on,
            "ParagraphStyle/Book%3aTe\\%3axt%3aBody");
  // These are [No character style] and one Emphasis; the second Emphasis was never written.
  EXPECT_EQ(sheet.character_styles.size(), 2u);
}

TEST(IdmlStylesPart, TextStyleVersionRulesAndShortcuts) {
  // The empty-list flags: DOM 9.0 writes none of them; 8.1 and 10.0 do. A list along the
  // based-on chain decides them.
  for (auto [major, minor, written] : {std::tuple{9u, 0u, false}, {8u, 1u, true}, {10u, 0u, true}, {8u, 0u, false}}) {
    InddDocument doc = styled_document(major, minor);
    // The lists are set on the base 0x91 but looked for on Body, which has none of its own. One
    // nested style gives EmptyNestedStyles "false"; the grep list is present but empty, so its
    // flag stays "true", just like the line style flag, for which there is no list at all.
    doc.text_styles[0x91].attributes =
        attr_list(5, {{7029, attr::NestedStyles{{attr::NestedStyle{}}}}, {7098, attr::GrepStyles{}}});
    // The needle takes the end of the escaped path, "%3aBody", plus the Name attribute after it.
    // That picks the style's own line and not a line that merely refers to Body in NextStyle or
    // BasedOn.
    std::string body = line_with(styles_part(doc, std::to_string(major) + "." + std::to_string(minor)), "aBody\" Name");
    EXPECT_EQ(body.find("EmptyNestedStyles=\"false\" EmptyLineStyles=\"true\" EmptyGrepStyles=\"true\"") !=
                  std::string::npos,
              written)
        << major << "." << minor << " " << body;
    // Checks the bare attribute name as well, so that a version without the flags can't pass by
    // writing them with other values.
    EXPECT_EQ(body.find("EmptyNestedStyles") != std::string::npos, written);
  }

  // Export flags: the defaults under DOM 12 write no IncludeClass; a [2] list writes nothing; the
  // tag maps without attributes follow the Properties.
  {
    InddDocument doc = styled_document(12);
    // The first two flags, 1 and 0, become SplitDocument "true" and EmitCss "false", both on the
    // style and on its tag map. Of the two maps only the EPUB one is expected in the element; the
    // PDF one has an attribute pair and is not among the style's direct children.
    doc.text_styles[0x97].export_settings = InddExportSettings{
        {{"EPUB", "em", "x", {}}, {"PDF", "Span", "", {{"a", "b"}}}}, {1, 0, 1}};
    doc.text_styles[0x96].export_settings = InddExportSettings{{}, {2}};
    std::string part = styles_part(doc, "12.0");
    std::string body = line_with(part, "aBody\" Name");
    EXPECT_NE(body.find("SplitDocument=\"false\" EmitCss=\"true\""), std::string::npos);
    EXPECT_EQ(body.find("IncludeClass"), std::string::npos);
    // The list holding just 2 suppresses even the default flags, which a style without export
    // settings, such as Body above, does get.
    EXPECT_EQ(line_with(part, "Self=\"ParagraphStyle/Loose\"").find("SplitDocument"), std::string::npos);
    EXPECT_EQ(element_with(part, "<CharacterStyle Self=\"CharacterStyle/Emphasis\"", "</CharacterStyle>"),
              "<CharacterStyle Self=\"CharacterStyle/Emphasis\" Name=\"Emphasis\" Imported=\"false\" "
              "StyleUniqueId=\"$ID/\" SplitDocument=\"true\" EmitCss=\"false\" KeyboardShortcut=\"0 0\">\n"
              "\t\t\t<StyleExportTagMap Self=\"u97StyleExportTagMapnEPUB\" ExportType=\"EPUB\" ExportTag=\"em\" "
              "ExportClass=\"x\" ExportAttributes=\"\" SplitDocument=\"true\" EmitCss=\"false\" />\n"
              "\t\t</CharacterStyle>");
  }

  // Keyboard shortcuts: keypad "8" by platform, a plain key, and nothing for an unknown form.
  struct Case {
    uint32_t key;
    // An empty platform is a case of its own: the document doesn't say where the shortcut was
    // made.
    std::optional<uint16_t> platform;
    // A null text means that the attribute must be absent, not empty.
    const char* shortcut;
    const char* extended;
  };
  // The two forms go to different attributes. The keypad key fills KeyboardShortcut, with 91 on
  // platform 0 and 104 on platform 3; on another or no platform that attribute is left out while
  // the extended one keeps its zeros. The plain key 0x80000041 fills the extended attribute with
  // its low byte, 0x41 = 65, and leaves zeros in the other.
  for (const Case& c : {Case{0xC0000038, 0, "256 91", "0 0 0"}, Case{0xC0000038, 3, "256 104", "0 0 0"},
                        Case{0xC0000038, 5, nullptr, "0 0 0"}, Case{0xC0000038, std::nullopt, nullptr, "0 0 0"},
                        Case{0x80000041, 0, "0 0", "256 65 1"}, Case{0x12340041, 0, nullptr, nullptr}}) {
    InddDocument doc = styled_document(15);
    doc.shortcut_platform = c.platform;
    // The last two parts are the same in each case, so only the key and the platform can change
    // the result.
    doc.text_styles[0x97].shortcut = std::tuple{c.key, uint8_t{0}, uint8_t{1}};
    std::string line = line_with(styles_part(doc, "15.0"), "Self=\"CharacterStyle/Emphasis\"");
    std::string expected;
    if (c.shortcut) expected += " KeyboardShortcut=\"" + std::string(c.shortcut) + "\"";
    if (c.extended) expected += " ExtendedKeyboardShortcut=\"" + std::string(c.extended) + "\"";
    // IncludeClass="true" is 19 characters long and is the last attribute before the shortcuts.
    // Comparing all that follows also proves that nothing else is written there. This needs a DOM
    // that writes IncludeClass, which 15.0 does.
    EXPECT_EQ(line.substr(line.find("IncludeClass=\"true\"") + 19), expected + " />") << std::hex << c.key;
  }
}

TEST(IdmlStylesPart, TocStyles) {
  InddDocument doc = styled_document(14);
  InddTocStyle toc;
  toc.uid = 0x2f;
  toc.name = "Contents";
  toc.title = "Inhalt";
  // With these options set, the story direction, numbered paragraphs, anchor and forced line break
  // attributes appear. The second style below leaves its options alone and gets none of the four.
  toc.options = {1, 2, 1, 1};
  // Eleven entries are needed to bring the index to 10, where a decimal and a hexadecimal Self
  // differ. The literal is split before "Body" because a hex escape takes in every hex digit that
  // follows, and B is one. The character U+E00B in the name comes out as a colon, and the tab and
  // em dash in the separator as ^t and ^_.
  for (int i = 0; i < 11; ++i) toc.entries.push_back({"Book\xee\x80\x8b" "Body", false, 0, 1, 0, 0, "\t\xe2\x80\x94", 0});
  // A mix of references: an ordinary paragraph style, an ordinary character style and, for the
  // separator, the root character style, which is again written as a string.
  toc.entries[1] = {"Head", true, 0x91, 2, 2, 0x97, "x", 0x92};
  // None of the three style uids has a record, and 7 is not a known page number position.
  toc.entries[2] = {"Lost", false, 0x777, 3, 7, 0x778, "", 0x779};
  doc.toc_styles = {toc};
  InddTocStyle bare;
  bare.uid = 0x30;
  bare.name = "DefaultTOCStyleName";
  bare.built_in_name = true;
  doc.toc_styles.push_back(bare);
  std::string part = styles_part(doc, "14.0");

  EXPECT_GT(part.find("<TOCStyle "), part.find("</RootParagraphStyleGroup>"));
  EXPECT_LT(part.find("<TOCStyle "), part.find("<RootCellStyleGroup"));
  EXPECT_EQ(line_with(part, "<TOCStyle Self=\"TOCStyle/Contents\""),
            "<TOCStyle Self=\"TOCStyle/Contents\" TitleStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" "
            "Title=\"Inhalt\" Name=\"Contents\" IncludeBookDocuments=\"false\" CreateBookmarks=\"false\" "
            "SetStoryDirection=\"Vertical\" NumberedParagraphs=\"ExcludeNumbers\" MakeAnchor=\"true\" "
            "RemoveForcedLineBreak=\"true\" RunIn=\"false\" IncludeHidden=\"false\">");
  // A style uid of 0 means "same style" and is written as a fixed string. The format style has a
  // different string from the other two.
  EXPECT_EQ(element_with(part, "<TOCStyleEntry Self=\"u2fTOCStyleEntry0\"", "</TOCStyleEntry>"),
            "<TOCStyleEntry Self=\"u2fTOCStyleEntry0\" Name=\"Book:Body\" Level=\"1\" PageNumberPosition=\"AfterEntry\" "
            "Separator=\"$ID/^t^_\" SortAlphabet=\"false\">\n"
            "\t\t\t<Properties>\n"
            "\t\t\t\t<FormatStyle type=\"string\">$ID/kSameStyleWithBracket</FormatStyle>\n"
            "\t\t\t\t<PageNumberStyle type=\"string\">$ID/[Same Style]</PageNumberStyle>\n"
            "\t\t\t\t<SeparatorStyle type=\"string\">$ID/[Same Style]</SeparatorStyle>\n"
            "\t\t\t</Properties>\n"
            "\t\t</TOCStyleEntry>");
  EXPECT_EQ(element_with(part, "<TOCStyleEntry Self=\"u2fTOCStyleEntry1\"", "</TOCStyleEntry>"),
            "<TOCStyleEntry Self=\"u2fTOCStyleEntry1\" Name=\"$ID/Head\" Level=\"2\" PageNumberPosition=\"None\" "
            "Separator=\"$ID/x\" SortAlphabet=\"false\">\n"
            "\t\t\t<Properties>\n"
            "\t\t\t\t<FormatStyle type=\"object\">ParagraphStyle/$ID/NormalParagraphStyle</FormatStyle>\n"
            "\t\t\t\t<PageNumberStyle type=\"object\">CharacterStyle/Emphasis</PageNumberStyle>\n"
            "\t\t\t\t<SeparatorStyle type=\"string\">$ID/[No character style]</SeparatorStyle>\n"
            "\t\t\t</Properties>\n"
            "\t\t</TOCStyleEntry>");
  // Each unresolved reference is dropped, and with no reference left there is no Properties
  // element, so the entry closes as an empty element. The unknown position leaves out its
  // attribute rather than falling back to a default.
  EXPECT_EQ(line_with(part, "u2fTOCStyleEntry2\""),
            "<TOCStyleEntry Self=\"u2fTOCStyleEntry2\" Name=\"Lost\" Level=\"3\" Separator=\"$ID/\" "
            "SortAlphabet=\"false\" />");
  // The entry index is written in hexadecimal, so the eleventh entry, index 10, ends in "a".
  EXPECT_NE(part.find("Self=\"u2fTOCStyleEntrya\""), std::string::npos);
  // Without entries the style is an empty element. Its title style was not set and is written as
  // NormalParagraphStyle, the same as for the first style.
  EXPECT_EQ(line_with(part, "<TOCStyle Self=\"TOCStyle/$ID/DefaultTOCStyleName\""),
            "<TOCStyle Self=\"TOCStyle/$ID/DefaultTOCStyleName\" TitleStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" "
            "Title=\"\" Name=\"$ID/DefaultTOCStyleName\" IncludeBookDocuments=\"false\" CreateBookmarks=\"false\" "
            "RunIn=\"false\" IncludeHidden=\"false\" />");

  // Older versions leave out the newer options.
  doc.major_version = 8;
  std::string old = line_with(styles_part(doc, "8.0"), "<TOCStyle Self=\"TOCStyle/Contents\"");
  EXPECT_EQ(old.find("MakeAnchor"), std::string::npos);
  EXPECT_EQ(old.find("RemoveForcedLineBreak"), std::string::npos);
  // The two options arrive at different versions: 8.0 has neither, 12.0 has only MakeAnchor, and
  // 14.0 above has both.
  doc.major_version = 12;
  old = line_with(styles_part(doc, "12.0"), "<TOCStyle Self=\"TOCStyle/Contents\"");
  EXPECT_NE(old.find("MakeAnchor=\"true\""), std::string::npos);
  EXPECT_EQ(old.find("RemoveForcedLineBreak"), std::string::npos);
}

TEST(IdmlStylesPart, CellAndTableStyles) {
  InddDocument doc = styled_document(21, 5);
  doc.style_groups[0x83] = {"", {0xb0, 0xc0}, 46697, 0x83, std::nullopt};
  // The same style is listed twice in one group and is expected once. That differs from a style
  // listed by two groups, which is written under both.
  doc.style_groups[0xc0] = {"Grid", {0xb1, 0xb1}, std::nullopt, 0xc0, 0x83};
  doc.cell_styles[0xb0] = table_style(0xb0, "[None]", true);
  doc.cell_styles[0xb1] = table_style(0xb1, "Head", false, 0xb0);
  // Four of the five values reach the element: 0.5, -1, 3 and the paragraph style reference. The
  // value 1 under id 46817 gives no attribute, which the full comparison below proves.
  doc.cell_styles[0xb1].attributes = attr_list(7, {{46661, attr::F64{0.5}},
                                                   {46817, attr::U16{1}},
                                                   {46760, attr::F64{-1}},
                                                   {46843, attr::I32{3}},
                                                   {66659, attr::U32{0x93}}});
  doc.cell_styles[0xb2] = table_style(0xb2, "Free", false, 0xb1);
  // The paragraph style reference has the wrong type here, a float instead of a uid. The result is
  // [No paragraph style], and not the style that the base Head refers to.
  doc.cell_styles[0xb2].attributes = attr_list(7, {{66659, attr::F64{1}}});
  doc.cell_styles[0xb3] = table_style(0xb3, "Gone", false);
  // The type is right this time, but no style has uid 0x999, so AppliedParagraphStyle is left out
  // altogether.
  doc.cell_styles[0xb3].attributes = attr_list(7, {{66659, attr::U32{0x999}}});
  doc.style_groups[0x84] = {"", {0xd1}, 46696, 0x84, std::nullopt};
  doc.table_styles[0xd0] = table_style(0xd0, "[No table style]", true);
  // These values still matter although the record is not written as a style of its own: they end
  // up as TextTopInset "4" and SpaceBefore "2" on the built-in root element.
  doc.table_styles[0xd0].attributes = attr_list(7, {{46636, attr::F64{4}}, {46690, attr::F64{2}}});
  doc.table_styles[0xd1] = table_style(0xd1, "[Basic Table]", true, 0xd0);
  doc.table_styles[0xd1].attributes = attr_list(7, {{66685, attr::U16{1}}});
  doc.table_styles[0xd2] = table_style(0xd2, "Plain", false, 0xd1);
  // The value 0 writes no CaptionPosition on an ordinary style, while 1 on the style above writes
  // "BeforeTable".
  doc.table_styles[0xd2].attributes = attr_list(7, {{66685, attr::U16{0}}});
  std::string part = styles_part(doc, "21.5");

  // The built-in roots stand in for the document's own records, which are not written again.
  EXPECT_EQ(part.find("Self=\"CellStyle/$ID/[None]\""), part.rfind("Self=\"CellStyle/$ID/[None]\""));
  // CaptionPosition "AfterTable" is not set in the record; the root element gets it as a default
  // at this version.
  EXPECT_EQ(line_with(part, "Self=\"TableStyle/$ID/[No table style]\""),
            "<TableStyle Self=\"TableStyle/$ID/[No table style]\" Name=\"$ID/[No table style]\" SpaceBefore=\"2\" "
            "CaptionPosition=\"AfterTable\" TextTopInset=\"4\" />");
  EXPECT_EQ(element_with(part, "<CellStyleGroup Self=\"CellStyleGroup/$ID/Grid\"", "</CellStyleGroup>"),
            "<CellStyleGroup Self=\"CellStyleGroup/$ID/Grid\" Name=\"$ID/Grid\">\n"
            "\t\t\t<CellStyle Self=\"CellStyle/Grid%3aHead\" Name=\"Grid:Head\" TopEdgeStrokeWeight=\"0.5\" "
            "TopEdgeStrokeTint=\"-1\" RightEdgeStrokePriority=\"3\" KeyboardShortcut=\"0 0\" "
            "ExtendedKeyboardShortcut=\"0 0 0\" AppliedParagraphStyle=\"ParagraphStyle/Book%3aTe\\%3axt%3aBody\">\n"
            "\t\t\t\t<Properties>\n"
            "\t\t\t\t\t<BasedOn type=\"string\">$ID/[None]</BasedOn>\n"
            "\t\t\t\t</Properties>\n"
            "\t\t\t</CellStyle>\n"
            "\t\t</CellStyleGroup>");
  EXPECT_EQ(element_with(part, "<CellStyle Self=\"CellStyle/Free\"", "</CellStyle>"),
            "<CellStyle Self=\"CellStyle/Free\" Name=\"Free\" KeyboardShortcut=\"0 0\" ExtendedKeyboardShortcut=\"0 0 0\" "
            "AppliedParagraphStyle=\"ParagraphStyle/$ID/[No paragraph style]\">\n"
            "\t\t\t<Properties>\n"
            "\t\t\t\t<BasedOn type=\"object\">CellStyle/Grid%3aHead</BasedOn>\n"
            "\t\t\t</Properties>\n"
            "\t\t</CellStyle>");
  EXPECT_EQ(line_with(part, "<CellStyle Self=\"CellStyle/Gone\""),
            "<CellStyle Self=\"CellStyle/Gone\" Name=\"Gone\" KeyboardShortcut=\"0 0\" ExtendedKeyboardShortcut=\"0 0 0\" />");
  EXPECT_EQ(line_with(part, "<TableStyle Self=\"TableStyle/$ID/[Basic Table]\""),
            "<TableStyle Self=\"TableStyle/$ID/[Basic Table]\" Name=\"$ID/[Basic Table]\" CaptionPosition=\"BeforeTable\" "
            "KeyboardShortcut=\"0 0\" ExtendedKeyboardShortcut=\"0 0 0\">");
  EXPECT_NE(element_with(part, "<TableStyle Self=\"TableStyle/$ID/[Basic Table]\"", "</TableStyle>")
                .find("<BasedOn type=\"string\">$ID/[No table style]</BasedOn>"),
            std::string::npos);
  EXPECT_EQ(line_with(part, "<TableStyle Self=\"TableStyle/Plain\""),
            "<TableStyle Self=\"TableStyle/Plain\" Name=\"Plain\" KeyboardShortcut=\"0 0\" "
            "ExtendedKeyboardShortcut=\"0 0 0\">");

  // DOM 10 takes no insets onto the root table style; 21.4 has no caption position; 14 has no
  // extended shortcut.
  doc.major_version = 10;
  doc.minor_version = 0;
  // Only the inset and the caption position go away at DOM 10; SpaceBefore from the same record
  // stays.
  EXPECT_EQ(line_with(styles_part(doc, "10.0"), "Self=\"TableStyle/$ID/[No table style]\""),
            "<TableStyle Self=\"TableStyle/$ID/[No table style]\" Name=\"$ID/[No table style]\" SpaceBefore=\"2\" />");
  doc.major_version = 21;
  doc.minor_version = 4;
  EXPECT_EQ(line_with(styles_part(doc, "21.4"), "<TableStyle Self=\"TableStyle/$ID/[Basic Table]\"")
                .find("CaptionPosition"),
            std::string::npos);
  doc.major_version = 14;
  EXPECT_EQ(line_with(styles_part(doc, "14.0"), "<CellStyle Self=\"CellStyle/Gone\""),
            "<CellStyle Self=\"CellStyle/Gone\" Name=\"Gone\" KeyboardShortcut=\"0 0\" />");
}

TEST(IdmlStylesPart, ObjectStyles) {
  InddDocument doc = styled_document(21, 2);
  // The root lists no children, so all four styles below are reached only through object_styles
  // and still have to be written inside this group.
  doc.style_groups[0x85] = {"", {}, 112932, 0x85, std::nullopt};
  InddObjectStyle none;
  none.uid = 0xe0;
  none.name = "[None]";
  none.name_flag = true;
  InddObjectStyle frame;
  frame.uid = 0xe1;
  frame.name = "[Normal Text Frame]";
  frame.name_flag = true;
  frame.based_on = 0xe0;
  InddObjectStyle mine;
  mine.uid = 0xe2;
  mine.name = "Box:1";
  mine.based_on = 0xe1;
  InddObjectStyle orphan;
  orphan.uid = 0xe3;
  orphan.name = "Orphan";
  // No style has this uid; the orphan must still be written, without failing the whole part.
  orphan.based_on = 0x1234;
  for (const InddObjectStyle& s : {none, frame, mine, orphan}) doc.object_styles[s.uid] = s;

  std::string part = styles_part(doc, "21.2");
  EXPECT_EQ(line_with(part, "<RootObjectStyleGroup"), "<RootObjectStyleGroup Self=\"u85\">");
  // The style's own values come between its name and the ARIA label.
  std::string none_line = line_with(part, "Self=\"ObjectStyle/$ID/[None]\"");
  // Only the two ends of the line are compared, so the many values in between can change without
  // breaking this check. The closing ">" without a slash shows that the element has content.
  EXPECT_TRUE(none_line.starts_with("<ObjectStyle Self=\"ObjectStyle/$ID/[None]\" Name=\"$ID/[None]\" ")) << none_line;
  EXPECT_TRUE(none_line.ends_with(" EpubAriaLabel=\"\" EpubAriaLabelSourceType=\"NoneARIALabel\">")) << none_line;
  // The newline and tabs in the needle also pin BasedOn as the first child of Properties.
  EXPECT_NE(element_with(part, "<ObjectStyle Self=\"ObjectStyle/$ID/[Normal Text Frame]\"", "</ObjectStyle>")
                .find("<Properties>\n\t\t\t\t<BasedOn type=\"string\">$ID/[None]</BasedOn>"),
            std::string::npos);
  EXPECT_NE(element_with(part, "<ObjectStyle Self=\"ObjectStyle/Box\\%3a1\"", "</ObjectStyle>")
                .find("<BasedOn type=\"object\">ObjectStyle/$ID/[Normal Text Frame]</BasedOn>"),
            std::string::npos);
  std::string orphan_line = line_with(part, "Self=\"ObjectStyle/Orphan\"");
  EXPECT_TRUE(orphan_line.starts_with("<ObjectStyle Self=\"ObjectStyle/Orphan\" Name=\"Orphan\" ")) << orphan_line;
  EXPECT_TRUE(orphan_line.ends_with(" EpubAriaLabel=\"\" EpubAriaLabelSourceType=\"NoneARIALabel\">")) << orphan_line;
  // Before 21.2 no ARIA label on the style (its export option has its own).
  doc.minor_version = 1;
  EXPECT_EQ(line_with(styles_part(doc, "21.1"), "Self=\"ObjectStyle/Orphan\"").find("EpubAriaLabel"),
            std::string::npos);

  // Effects that differ from the root style's are written from DOM 5 on; a value outside the IDML
  // range is left out with a warning.
  doc.object_styles[0xe0].transparency_attrs = attr_list(4, {{67606, attr::F64{100}}, {67614, attr::F64{75}}});
  // The root has 100 and 75. The 40 differs and is in range, so it is written as the blending
  // opacity; the 150 belongs to the drop shadow and exceeds the range.
  doc.object_styles[0xe2].transparency_attrs = attr_list(4, {{67606, attr::F64{40}}, {67614, attr::F64{150}}});
  {
    // Keeps the context in a variable, which styles_part would throw away, because the warnings
    // are read from it after the write.
    IdmlWriteContext ctx = make_write_context(doc, "21.1", "doc.indd");
    std::string effects = text(write_idml_styles(ctx));
    EXPECT_NE(element_with(effects, "<ObjectStyle Self=\"ObjectStyle/Box\\%3a1\"", "</ObjectStyle>")
                  .find("<TransparencySetting>\n\t\t\t\t<BlendingSetting Opacity=\"40\" />"),
              std::string::npos);
    // The warning names the style by its decimal uid: 0xe2 is 226. Comparing the whole list also
    // shows that the 40 caused no warning.
    EXPECT_EQ(ctx.warnings, std::vector<std::string>{"object style 226: DropShadowSetting Opacity 150 is outside the "
                                                     "IDML range; left out"});
    // Searches from Orphan to the end of the part: a style without effect values of its own gets
    // no TransparencySetting. This relies on Orphan being written after Box:1, whose setting would
    // otherwise be found.
    EXPECT_EQ(effects.find("TransparencySetting", effects.find("Self=\"ObjectStyle/Orphan\"")), std::string::npos);
  }
  doc.major_version = 4;
  EXPECT_EQ(styles_part(doc, "4.0").find("TransparencySetting"), std::string::npos);

  std::vector<udm::ModelDiagnostic> diags;
  // Reads the 21.2 part from the top of the test, so the later changes to the document play no
  // role.
  idml::StyleSheet sheet = idml::read_styles(part, diags);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(sheet.object_styles.at("ObjectStyle/Box\\%3a1").based_on, "ObjectStyle/$ID/[Normal Text Frame]");
}

TEST(IdmlStylesPart, DamagedGroupsEndAndRunsRepeat) {
  // A group that holds itself and its parent: each group is walked once.
  InddDocument doc = styled_document(16);
  doc.style_groups[0xa1].children.push_back(0xa1);
  // Group 0xa1 now leads back to 0xa0, which holds it. A walk that did not remember the groups it
  // had visited would never end.
  doc.style_groups[0xa1].children.push_back(0xa0);
  std::string part = styles_part(doc, "16.0");
  EXPECT_EQ(part.find("Self=\"ParagraphStyleGroup/$ID/Book\""), part.rfind("Self=\"ParagraphStyleGroup/$ID/Book\""));
  EXPECT_TRUE(support::parse_xml(part));
  // A second write gives the same bytes, so the record of visited groups must not outlive a write.
  EXPECT_EQ(styles_part(doc, "16.0"), part);
}

TEST(IdmlStylesPart, PiecesWrittenBesideJoinInOrder) {
  // The part is written in pieces, some beside the caller with contexts of their own: its
  // warnings follow the context's in the part's order, once each, for a document without styles,
  // one with a single object style (its group in one piece), and one whose object styles are
  // split between two pieces that each warn.
  InddDocument plain;
  plain.major_version = 16;
  InddDocument styled = styled_document(21, 2);
  styled.style_groups[0x85] = {"", {}, 112932, 0x85, std::nullopt};
  InddObjectStyle none;
  none.uid = 0xe0;
  none.name = "[None]";
  none.name_flag = true;
  none.transparency_attrs = attr_list(4, {{67606, attr::F64{100}}, {67614, attr::F64{75}}});
  InddObjectStyle loud;
  loud.uid = 0xe2;
  loud.name = "Loud";
  loud.based_on = 0xe0;
  loud.transparency_attrs = attr_list(4, {{67606, attr::F64{40}}, {67614, attr::F64{150}}});
  // Copies the base and the out-of-range 150 too, so that two different styles each give a warning
  // and their order can be checked.
  InddObjectStyle louder = loud;
  louder.uid = 0xe3;
  louder.name = "Louder";
  for (const InddObjectStyle& s : {none, loud, louder}) styled.object_styles[s.uid] = s;
  InddDocument single = plain;
  // The only style in this document is the root itself, and its values are in range, so no warning
  // is expected. There is no group record for it either.
  single.object_styles[none.uid] = none;

  auto warning = [](uint32_t uid) {
    return "object style " + std::to_string(uid) + ": DropShadowSetting Opacity 150 is outside the IDML range; left out";
  };
  using Case = std::tuple<const InddDocument*, std::string, size_t, std::vector<std::string>>;
  // Each case holds the document, its DOM version, the number of object styles to expect and the
  // full list of warnings.
  for (const auto& [doc, dom, object_styles, warnings] :
       {Case{&plain, "16.0", 0, {"before"}}, Case{&single, "16.0", 1, {"before"}},
        Case{&styled, "21.2", 3, {"before", warning(0xe2), warning(0xe3)}}}) {
    IdmlWriteContext ctx = make_write_context(*doc, dom, "doc.indd");
    // A warning that is already there shows whether the writer appends: replacing the list, or
    // putting its own warnings first, would fail the comparison.
    ctx.warnings = {"before"};
    const std::string part = text(write_idml_styles(ctx));
    EXPECT_EQ(ctx.warnings, warnings);
    auto xml = support::parse_xml(part);
    ASSERT_TRUE(xml) << part;
    size_t written = 0;
    // The space at the end of the needle keeps ObjectStyleGroup elements out of the count.
    for (size_t at = part.find("<ObjectStyle "); at != std::string::npos; at = part.find("<ObjectStyle ", at + 1)) ++written;
    EXPECT_EQ(written, object_styles);
    // Writes once more with a new context; the bytes must match whatever order the pieces happened
    // to finish in.
    IdmlWriteContext again = make_write_context(*doc, dom, "doc.indd");
    EXPECT_EQ(text(write_idml_styles(again)), part);
  }
}
