/*
 * Checks the lower layers of IDML export: number and reference texts, the XML writer, CDATA and
 * base64 output, the stored ZIP container and a few package parts. Expected output is spelled out
 * byte for byte, so a change in spacing, attribute order or escaping fails a test. Writer tests
 * open elements, set attributes while the start tag is still open, add text or children and take
 * the bytes from finish(), which closes what is still open. Package tests fill a map of parts,
 * store it and read the archive back. The tests share only two constant helpers, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "indd/idml/format.h"
#include "indd/idml/mod.h"
#include "indd/idml/xml.h"
#include "indd/model/document.h"
#include "indd_builder.h"
#include "support/zip.h"
#include "test_files.h"
#include "idml_package_check.h"

using namespace indd;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace

// Small values change to exponent form below 0.0001, while large ones stay written out in full,
// even 1e21. NaN and infinity have no text of their own and become "0", but negative zero keeps
// its sign.
TEST(IdmlFormat, Numbers) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {12, "12"},           {12.5, "12.5"},       {1200, "1200"},         {1e21, "1000000000000000000000"},
      {0.25, "0.25"},       {0.0001, "0.0001"},   {0.00001, "1e-05"},     {0.000015, "1.5e-05"},
      {5e-324, "5e-324"},   {-3.75, "-3.75"},     {0.1 + 0.2, "0.30000000000000004"}, {1e-7, "1e-07"},
      {-0.0, "-0"},         {0.0, "0"},           {NAN, "0"},             {-INFINITY, "0"},
      {1.2345678901234568e20, "123456789012345680000"},
      {-120, "-120"},       {9007199254740991.0, "9007199254740991"}, {9007199254740992.0, "9007199254740992"},
      {-4503599627370497.0, "-4503599627370497"},                   {1e16, "10000000000000000"},
  };
  // The streamed value has six significant digits by default, so the neighbours 9007199254740991
  // and 9007199254740992 look alike in a failure message; tell them apart by the expected text.
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.expected) << c.value;
  std::vector<double> list{1, 0.5, -2};
  EXPECT_EQ(format_number_list(list), "1 0.5 -2");
  EXPECT_EQ(format_number_list({}), "");
}

TEST(IdmlFormat, ReferenceTexts) {
  InddColour unnamed;
  unnamed.uid = 0x1f4;
  EXPECT_EQ(color_self_id(unnamed), "Color/u1f4");
  InddColour pantone;
  pantone.name = "PANTONE 185 C";
  EXPECT_EQ(color_self_id(pantone), "Color/PANTONE 185 C");
  // A name is percent-encoded with lower-case hex where it holds a colon, a percent sign or a
  // control character: ":" gives %3a, "%" gives %25 and "\r" gives %0d. Spaces and brackets stay,
  // as the tint below shows.
  pantone.name = "a:b%c\r";
  EXPECT_EQ(color_self_id(pantone), "Color/a%3ab%25c%0d");
  InddGradient gradient;
  gradient.uid = 0xab;
  EXPECT_EQ(gradient_self_id(gradient), "Gradient/uab");
  InddMixedInk ink;
  ink.name = "Mix";
  EXPECT_EQ(mixed_ink_self_id(ink), "MixedInk/Mix");
  // This flag alone moves the same ink from the MixedInk to the MixedInkGroup prefix, so
  // references to it change with it.
  ink.chunk_7972_present = true;
  EXPECT_EQ(mixed_ink_self_id(ink), "MixedInkGroup/Mix");
  EXPECT_EQ(tint_self_id("[Black] 50%"), "Tint/[Black] 50%25");
  InddNamedGrid grid;
  grid.name = "[Page Grid]";
  grid.built_in_name = true;
  EXPECT_EQ(named_grid_ref(grid), "NamedGrid/$ID/[Page Grid]");
  InddHyperlinkDestination destination;
  destination.kind = DestinationKind::ExternalPage;
  destination.id = 0xa;
  EXPECT_EQ(destination_self_id(destination), "ua");
  destination.kind = DestinationKind::Url;
  destination.name = "site";
  EXPECT_EQ(destination_self_id(destination), "HyperlinkURLDestination/site");
  EXPECT_EQ(optional_uid_ref(std::nullopt), "n");
  EXPECT_EQ(optional_uid_ref(255), "uff");

  // Space 3 is turned into RGB from 0 to 255: hue 0 at full saturation and brightness gives 255,
  // 0, 0. Space 1 is only scaled to percentages, so 0.5 becomes 50. The comparison is exact, which
  // works because these inputs give whole numbers.
  InddColour hsb;
  hsb.space = 3;
  hsb.values = {0, 1, 1};
  EXPECT_EQ(idml_color_value(hsb), (std::vector<double>{255, 0, 0}));
  InddColour cmyk;
  cmyk.space = 1;
  cmyk.values = {0, 0.5, 1, 0};
  EXPECT_EQ(idml_color_value(cmyk), (std::vector<double>{0, 50, 100, 0}));

  EXPECT_EQ(tint_display_name("Black", 2, 50), "[Black] 50%");
  EXPECT_EQ(tint_display_name("Rot", 0, 37.5), "Rot 37.5%");
}

TEST(IdmlFormat, PercentDecode) {
  EXPECT_EQ(percent_decode_text("a%20b%C3%A9"), "a b\xC3\xA9");
  EXPECT_EQ(percent_decode_text("%+A%2"), "%+A%2");  // only "%" and two digits are decoded
  // The decoded bytes must form UTF-8. A lone 0xFF does not, so U+FFFD takes its place.
  EXPECT_EQ(percent_decode_text("%FF"), "\xEF\xBF\xBD");
}

TEST(IdmlXmlWriter, Layout) {
  IdmlXmlWriter empty;
  empty.start_package_root("16.2", "Tags");
  EXPECT_EQ(text(empty.finish()), kDeclaration +
                                      "<idPkg:Tags xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" "
                                      "DOMVersion=\"16.2\" />");

  IdmlXmlWriter w;
  w.start_element("Root");
  // Setting Name again further down changes the value but not the place, so the output starts with
  // Name="b" before Self.
  w.attr("Name", "a");
  w.attr("Self", "x");
  w.attr("Name", "b");
  w.start_element("Child");
  // Tab, line feed and carriage return become character references, since an XML parser would
  // otherwise turn them into spaces inside an attribute. The 0x07 byte is dropped here, whereas
  // element text turns control characters into ACE instructions.
  w.attr("Value", "\t\n\r\x07'\"<&>");
  w.start_element("Content");
  w.content_text("a<b>&c\r\x1b\xEF\xBF\xBE!");
  w.end_element();
  w.start_element("Grand");
  w.start_element("Leaf");
  EXPECT_EQ(text(w.finish()), kDeclaration +
                                  "<Root Name=\"b\" Self=\"x\">\n"
                                  "\t<Child Value=\"&#x9;&#xa;&#xd;'&quot;&lt;&amp;&gt;\">\n"
                                  "\t\t<Content>a&lt;b&gt;&amp;c<?ACE d?><?ACE 1b?>!</Content>\n"
                                  "\t\t<Grand>\n"
                                  "\t\t\t<Leaf />\n"
                                  "\t\t</Grand>\n"
                                  "\t</Child>\n"
                                  "</Root>");

  // Text keeps the closing tag on its line; an empty text still closes the start tag; names
  // that are not XML names are left out with a warning.
  IdmlXmlWriter t;
  t.start_element("A");
  t.content_text("");
  t.end_element();
  // The refused element takes its content with it: Inner is not written either and adds no
  // warning. Both end_element calls are still needed, or B would land inside the part that is left
  // out. The second warning comes from the attribute name "1x".
  t.start_element("bad name");
  t.start_element("Inner");
  t.end_element();
  t.end_element();
  t.start_element("B");
  t.attr("1x", "v");
  t.end_element();
  EXPECT_EQ(text(t.finish()), kDeclaration + "<A></A><B />");
  EXPECT_EQ(t.warnings.size(), 2u);

  EXPECT_EQ(escape_idml_text("a\tb"), "a<?AID 0009?>b");
  IdmlXmlWriter aid;
  aid.start_element("TextVariable");
  // The AID instruction is plain text to the writer, so its angle brackets are escaped once more
  // on the way into the attribute.
  aid.attr("Name", escape_idml_text("x\t"));
  EXPECT_EQ(text(aid.finish()), kDeclaration + "<TextVariable Name=\"x&lt;?AID 0009?&gt;\" />");
}

// Attribute values and element text are copied in runs between the characters that need care:
// every run, first, middle and last, arrives whole and in order around the escaped ones.
TEST(IdmlXmlWriter, EscapesAroundPlainRuns) {
  struct Case {
    std::string input, attribute, content;
  };
  // Some literals are split in two because a hex escape runs on as long as hex digits follow:
  // "\xFFb" would be read as one escape.
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"", "", ""},
      {"&", "&amp;", "&amp;"},
      {"ab\ncd\nef", "ab&#xa;cd&#xa;ef", "ab\ncd\nef"},
      {"\"q\" <x>", "&quot;q&quot; &lt;x&gt;", "\"q\" &lt;x&gt;"},
      // Other characters pass as UTF-8; U+FFFE and invalid bytes do not pass as they are.
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!",
       "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!"},
      {"a\xFF" "b\x7F", "a\xEF\xBF\xBD" "b\x7F", "a\xEF\xBF\xBD" "b\x7F"},
      {"x\xEF\xBF\xBEy\x01z", "xyz", "xy<?ACE 1?>z"},
      // A replacement character in the text stays one; a cut sequence becomes one.
      {"r\xEF\xBF\xBDs\xE2\x82", "r\xEF\xBF\xBDs\xEF\xBF\xBD", "r\xEF\xBF\xBDs\xEF\xBF\xBD"},
  };
  // Plain runs before and after put each case at every place of a sixteen-byte block.
  for (size_t before : {0, 1, 7, 15, 16, 17, 31, 40})
    for (size_t after : {0, 1, 15, 16, 33}) {
      // Neither filler letter needs escaping, so the expected text is the case's own between them.
      // The cut sequence at the end of the last case meets a "t" when there is a tail and the end
      // of the input when there is none, and must give one U+FFFD both ways.
      const std::string head(before, 'h'), tail(after, 't');
      for (const Case& c : cases) {
        const std::string input = head + c.input + tail;
        IdmlXmlWriter w;
        w.start_element("E");
        w.attr("V", input);
        w.content_text(input);
        EXPECT_EQ(text(w.finish()), kDeclaration + "<E V=\"" + head + c.attribute + tail + "\">" + head + c.content + tail +
                                        "</E>")
            << input;
        EXPECT_EQ(escape_attr_value(input), head + c.attribute + tail) << input;
      }
    }
}

// Setting many attributes at once ends as setting each in turn: the first of a name takes the
// value where it stands, a new name goes last, a name given twice keeps the later value.
TEST(IdmlElement, AttributesSetAtOnceAsInTurn) {
  for (size_t existing : {2, 40})
    for (size_t given : {3, 60}) {
      IdmlElement at_once{"E", {}, {}, std::nullopt};
      for (size_t i = 0; i < existing; ++i) at_once.attributes.emplace_back("A" + std::to_string(i), "old");
      // A0 now stands twice. Only the first may take a new value; this second one has to keep its
      // text.
      at_once.attributes.emplace_back("A0", "second of its name");
      IdmlElement in_turn = at_once;
      std::vector<std::pair<std::string, std::string>> values;
      // The step of 3 wraps round at existing + 5, which mixes old, new and repeated names. With 2
      // existing and 3 given the names are A0, A3 and A6, the last two new; with 60 given the
      // names repeat and the later value has to win.
      for (size_t i = 0; i < given; ++i) values.emplace_back("A" + std::to_string(i * 3 % (existing + 5)), std::to_string(i));
      values.emplace_back("A1", "again");
      at_once.set_attributes(values);
      for (const auto& [name, value] : values) in_turn.set_attribute(name, value);
      EXPECT_EQ(at_once.attributes, in_turn.attributes) << existing << " " << given;
    }
}

// A name is checked whole, however long: one character that may not stand in it, or may not
// begin it, anywhere.
TEST(IdmlXmlWriter, NamesCheckedAtEveryPlace) {
  struct Mark {
    std::string text;
    bool inside, first;  // may stand inside a name; may begin one
  };
  const Mark marks[] = {{"_", true, true},   {":", true, true},   {"Z", true, true},    {"-", true, false},
                        {".", true, false},  {"0", true, false},  {"9", true, false},   {" ", false, false},
                        {"/", false, false}, {"@", false, false}, {"`", false, false},  {"[", false, false},
                        {"\x7F", false, false}, {"\t", false, false}, {"\xC3\xA9", true, true},
                        {"\xC3", false, false}};
  for (size_t length : {1, 2, 15, 16, 17, 31, 32, 33})
    for (size_t at = 0; at < length; ++at)
      for (const Mark& m : marks) {
        // The mark counts as one place even when it is two bytes long. A lone 0xC3 is followed by
        // "n" or by the end of the name, and is refused in both positions.
        const std::string name = std::string(at, 'n') + m.text + std::string(length - at - 1, 'n');
        EXPECT_EQ(is_xml_name(name), at == 0 ? m.first : m.inside) << name;
      }
  EXPECT_FALSE(is_xml_name(""));
}

TEST(IdmlXmlWriter, CdataAndBase64) {
  auto sections = [](const std::string& data) {
    IdmlXmlWriter w;
    w.start_element("C");
    w.cdata(data);
    std::string out = text(w.finish()).substr(kDeclaration.size());
    return out;
  };
  std::string big(262145, 'a');
  std::string two = sections(big);
  EXPECT_EQ(two, "<C><![CDATA[" + std::string(262144, 'a') + "]]><![CDATA[a]]></C>");
  // A section holds at most 262144 bytes. The three-byte euro sign starts at byte 262142, so a cut
  // at the limit would split it; the section ends two bytes early instead.
  std::string wide(262142, 'a');
  wide += "\xE2\x82\xAC";
  std::string cut = sections(wide);
  // 12 is the length of "<C><![CDATA[" and 3 that of "]]>", so exactly the first section is
  // compared.
  EXPECT_EQ(cut.substr(0, 12 + 262142 + 3), "<C><![CDATA[" + std::string(262142, 'a') + "]]>");
  // "]]>" never reaches a section whole; control characters are dropped.
  EXPECT_EQ(sections("x]]>y\x01"), "<C><![CDATA[x]]]]><![CDATA[>y]]></C>");
  EXPECT_EQ(sections(""), "<C></C>");

  EXPECT_EQ(base64_encode_lines(std::vector<uint8_t>(57, 0)).size(), 76u);
  // 58 bytes are one full line of 57 plus one byte: 76 characters, a line feed and a last group of
  // four, 81 in all. The group ends in two padding signs, at 79 and 80.
  std::string b58 = base64_encode_lines(std::vector<uint8_t>(58, 0));
  EXPECT_EQ(b58.size(), 81u);
  EXPECT_EQ(b58[76], '\n');
  EXPECT_EQ(b58.substr(79), "==");
  EXPECT_EQ(base64_encode_lines(std::vector<uint8_t>{'M', 'a'}), "TWE=");
  EXPECT_EQ(base64_encode_lines(std::vector<uint8_t>{'M'}), "TQ==");
  EXPECT_EQ(base64_encode_lines({}), "");
  // Every length around the line ends: the text without its line feeds is the plain encoding,
  // and a line feed follows every 76 characters that more follow.
  for (size_t n = 0; n <= 180; ++n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string text = base64_encode_lines(bytes);
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      // A full line takes 77 places with its line feed, so the feeds stand at index 76, 153 and so
      // on.
      const bool line_end = (i + 1) % 77 == 0;
      EXPECT_EQ(text[i] == '\n', line_end) << n << " at " << i;
      if (!line_end) plain += text[i];
    }
    EXPECT_EQ(plain.size(), (n + 2) / 3 * 4) << n;
    if (n != 0) {
      EXPECT_NE(text.back(), '\n') << n;
      // (n - 1) / 3 * 3 is where the last group of up to three bytes starts: 57 for n = 58, but 54
      // for n = 57. That group encoded alone must equal the last four characters.
      EXPECT_EQ(plain.substr(plain.size() - 4), base64_encode_lines(std::span(bytes).subspan((n - 1) / 3 * 3))) << n;
    }
  }
}

TEST(IdmlPackage, StoredZip) {
  std::vector<uint8_t> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  StoredZipWriter zip;
  ASSERT_TRUE(zip.add_entry("a", digits));
  ASSERT_TRUE(zip.add_entry("empty", {}));
  EXPECT_EQ(zip.entries()[0].crc, 0xCBF43926u);
  EXPECT_EQ(zip.entries()[1].crc, 0u);

  // mimetype and a designmap of 100 bytes: the directory starts at 224 and is 113 bytes long.
  IdmlParts parts;
  parts["designmap.xml"] = std::vector<uint8_t>(100, 'x');
  auto package = store_idml_package(idml_package_check::part_views(parts));
  ASSERT_TRUE(package);
  const auto& p = *package;
  // The first entry takes 30 + 8 + 43 = 81 bytes and the second 30 + 13 + 100 = 143, together 224.
  // The directory takes 46 + 8 and 46 + 13, which is 113, and the end record adds 22.
  ASSERT_EQ(p.size(), 224u + 113 + 22);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), (std::vector<uint8_t>{0x50, 0x4B, 0x03, 0x04}));
  EXPECT_EQ(std::string(p.begin() + 30, p.begin() + 38), "mimetype");
  EXPECT_EQ(std::string(p.begin() + 38, p.begin() + 81), "application/vnd.adobe.indesign-idml-package");
  size_t end = p.size() - 22;
  EXPECT_EQ(support::zip_le32(p, end), 0x06054B50u);
  EXPECT_EQ(support::zip_le16(p, end + 10), 2);
  EXPECT_EQ(support::zip_le32(p, end + 12), 113u);
  EXPECT_EQ(support::zip_le32(p, end + 16), 224u);

  // Parts come out in byte order of their paths; the package reads back and passes unzip -t.
  IdmlParts many;
  many["Resources/Styles.xml"] = {'s'};
  many["Resources/Graphic.xml"] = {'g'};
  many["designmap.xml"] = {'d'};
  many["META-INF/container.xml"] = std::vector<uint8_t>(kIdmlContainerXml.begin(), kIdmlContainerXml.end());
  auto stored = store_idml_package(idml_package_check::part_views(many));
  ASSERT_TRUE(stored);
  auto reader = support::ZipReader::open(*stored);
  ASSERT_TRUE(reader);
  std::vector<std::string> names;
  for (const auto& e : reader->entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "META-INF/container.xml", "Resources/Graphic.xml",
                                              "Resources/Styles.xml", "designmap.xml"}));
  EXPECT_EQ(reader->entries()[0].method, 0);
  qmtest::Scratch dir;
  auto path = dir.write("package.idml", std::string(stored->begin(), stored->end()));
  // Needs an unzip program on the path; a missing one gives a nonzero status and fails the test
  // just as a bad archive does.
  EXPECT_EQ(std::system(("unzip -tqq '" + path.string() + "' > /dev/null 2>&1").c_str()), 0);

  IdmlParts too_many;
  // With the mimetype entry these parts would make 65,536 entries, one more than the two-byte
  // count in the end record can hold.
  for (int i = 0; i < 65535; ++i) too_many["p" + std::to_string(i)] = {};
  EXPECT_EQ(store_idml_package(idml_package_check::part_views(too_many)).error().display(), "IDML package has more than 65,535 parts");

  EXPECT_EQ(kIdmlContainerXml.size(), 252u);
}

TEST(IdmlPackage, DriverParts) {
  InddDocument doc;
  for (auto [major, minor, expected] : std::initializer_list<std::tuple<uint32_t, uint32_t, const char*>>{
           {16, 4, "16.2"}, {20, 5, "20.4"}, {15, 3, "15.3"}, {9, 2, "9.0"}, {17, 4, "17.0"}, {21, 5, "21.5"}}) {
    doc.major_version = major;
    EXPECT_EQ(idml_dom_version(doc, minor), expected);
  }
  doc.major_version = 16;
  // A version pair of another major version is passed over, so the argument 4 still decides and
  // comes out as 2. The next pair has the right major version, and its 3 takes the place of the
  // argument 0.
  doc.version_pair = std::pair<uint32_t, uint32_t>{17, 1};
  EXPECT_EQ(idml_dom_version(doc, 4), "16.2");
  doc.version_pair = std::pair<uint32_t, uint32_t>{16, 3};
  EXPECT_EQ(idml_dom_version(doc, 0), "16.2");

  // The two blues differ by 0.01 in red. Only 0.31 matches a named colour; the tag with 0.3 is
  // written without a TagColor.
  doc.xml_tags = {{"beta", std::nullopt}, {"Alpha", UiColor{0.31, 0.6, 1.0}}, {"alpha", UiColor{0.3, 0.6, 1.0}}};
  std::string tags = text(write_idml_tags(doc, "16.2"));
  EXPECT_LT(tags.find("Name=\"Alpha\""), tags.find("Name=\"alpha\""));
  EXPECT_LT(tags.find("Name=\"alpha\""), tags.find("Name=\"beta\""));
  EXPECT_NE(tags.find("<XMLTag Self=\"XMLTag/Alpha\" Name=\"Alpha\">\n\t\t<Properties>\n\t\t\t<TagColor type=\"enumeration\">"
                      "LightBlue</TagColor>"),
            std::string::npos);
  EXPECT_EQ(tags.find("TagColor", tags.find("Name=\"alpha\"")), std::string::npos);

  IdmlParts parts;
  // An id counts only when a quote or a tag bracket stands directly on both sides and a hex number
  // follows the "u". That rules out "xColor/u2" and the bare "Color/u".
  std::string refs = "<A Self=\"Color/u1f\" B=\"xColor/u2\" C=\"Color/u\"><D>Gradient/uAB</D> \"PastedSmoothShade/u3\"</A>";
  parts["x.xml"] = std::vector<uint8_t>(refs.begin(), refs.end());
  // Not at the very start of a part, nor running to its end or into another character.
  std::string more = "Color/u5\"<E F=\"Color/u6 \"/>\"Gradient/u7\"\">Color/uC";
  parts["y.xml"] = std::vector<uint8_t>(more.begin(), more.end());
  EXPECT_EQ(referenced_swatch_ids(parts),
            (std::set<std::string>{"Color/u1f", "Gradient/uAB", "PastedSmoothShade/u3", "Gradient/u7"}));
}
