/*
 * Tests the whole DOCX package: the archive's entries and their order, content types,
 * relationships, media, headers, footers, notes, settings, titles and diagnostics. Most tests
 * build a document, pass it through the writer with the helper write(), and then read the parts
 * back from the archive bytes or look at the strings the output also carries. Several tests
 * compare archives byte for byte, which works only because entry order, time stamps and
 * compression level are fixed. Others check that one document gives the same result by different
 * routes: media compressed ahead or by the archive, a document kept or handed over, text
 * compressed in pieces or at once.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "doc_builder.h"
#include "docx/package/package.h"
#include "images/media.h"
#include "docx/package/parts.h"
#include "schema_order.h"

using namespace qmtest;

namespace {

// ZIP stores its numbers with the low byte first. Nothing checks the range, so the caller must
// pass an offset with the whole field inside the buffer.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The high half is widened to unsigned before the shift; as an int, a value of 0x8000 or more
// shifted by 16 would not fit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

struct CentralEntry {
  std::string name;
  uint16_t method, time, date;
};

// The central directory of an archive without a trailing comment.
std::vector<CentralEntry> central_directory(const std::vector<uint8_t>& zip) {
  // The end record is 22 bytes when no archive comment follows it, so it can be found by counting
  // back from the end. It holds the number of entries at offset 10 and the start of the directory
  // at offset 16.
  size_t eocd = zip.size() - 22;
  EXPECT_EQ(u32(zip, eocd), 0x06054b50u);
  size_t count = u16(zip, eocd + 10), at = u32(zip, eocd + 16);
  std::vector<CentralEntry> out;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(u32(zip, at), 0x02014b50u);
    // Each directory entry is 46 fixed bytes followed by the name, an extra field and a comment,
    // whose lengths stand in the fixed part.
    size_t name_len = u16(zip, at + 28), extra = u16(zip, at + 30), comment = u16(zip, at + 32);
    out.push_back({std::string(zip.begin() + at + 46, zip.begin() + at + 46 + name_len), u16(zip, at + 10), u16(zip, at + 12),
                   u16(zip, at + 14)});
    // All three variable lengths have to be skipped, or the next signature check would read from
    // the wrong place.
    at += 46 + name_len + extra + comment;
  }
  return out;
}

// Fails the test with the writer's error text but returns an empty output, since an ASSERT macro
// cannot be used in a function that returns a value.
docx::DocxOutput write(const udm::Document& doc, const docx::DocxOptions& o = options()) {
  auto out = docx::write_docx_package(doc, o);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
  return out ? std::move(*out) : docx::DocxOutput{};
}

// Joins code and message with a space, in the order reported, so a test can compare both, and
// their sequence, with plain strings.
std::vector<std::string> codes_and_messages(const docx::DocxOutput& out) {
  std::vector<std::string> v;
  for (const auto& d : out.diagnostics) v.push_back(d.code + " " + d.message);
  return v;
}

}  // namespace

TEST(Package, EntriesTimesContentTypesAndRelationships) {
  DocBuilder b;
  b.add(para("s:p1", {text("Hello")}));
  auto out = write(b.doc);
  auto cd = central_directory(out.package);
  std::vector<std::string> names;
  for (const auto& e : cd) {
    // The names are collected in directory order, because the order is part of what is checked
    // below.
    names.push_back(e.name);
    EXPECT_EQ(e.method, 8) << e.name;                // deflated
    EXPECT_EQ(e.time, 0) << e.name;                  // 00:00:00
    // A DOS date keeps the years since 1980 from bit 9 up, the month from bit 5 and the day in the
    // lowest bits, so this value is 33. With a fixed stamp, the time of writing leaves no trace in
    // the archive.
    EXPECT_EQ(e.date, (0 << 9) | (1 << 5) | 1) << e.name;  // 1980-01-01
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                                             "word/settings.xml", "word/_rels/document.xml.rels", "docProps/core.xml",
                                             "docProps/app.xml"}));
  auto e = entries_of(out.package);
  EXPECT_EQ(e["_rels/.rels"],
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
            "  <Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>\n"
            "  <Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>\n"
            "  <Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>\n"
            "</Relationships>\n");
  EXPECT_EQ(e["_rels/.rels"].size(), 600u);
  EXPECT_EQ(count_of(e["[Content_Types].xml"], "<Default ") + count_of(e["[Content_Types].xml"], "<Override "), 7u);
  // Two relationships in a plain document are why the numbering part gets rId3 further down.
  EXPECT_EQ(count_of(e["word/_rels/document.xml.rels"], "<Relationship "), 2u);
  EXPECT_EQ(e["word/settings.xml"],
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
            "  <w:defaultTabStop w:val=\"720\"/>\n"
            "  <w:characterSpacingControl w:val=\"doNotCompress\"/>\n"
            "  <w:compat>\n"
            "    <w:doNotUseIndentAsNumberingTabStop/>\n"
            "    <w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/>\n"
            "  </w:compat>\n"
            "</w:settings>\n");
  EXPECT_EQ(e["docProps/app.xml"],
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
            "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n"
            "  <Application>orvanel docx-gen</Application>\n"
            "</Properties>\n");
  // The strings in the output must be the very text stored in the archive, since other tests look
  // only at the strings.
  EXPECT_EQ(e["word/document.xml"], out.document_xml);
  EXPECT_EQ(e["word/styles.xml"], out.styles_xml);
  EXPECT_FALSE(out.numbering_xml.has_value());
  EXPECT_TRUE(out.header_footer_parts.empty());

  // Numbering adds its part, override and relationship; a list ends the archive list after app.xml.
  udm::Paragraph item = para("s:p2", {text("one")});
  // The builder's document is extended and written a second time, which is possible because
  // write() takes it by const reference.
  item.list = list_item(true, 1, 1);
  b.add(item);
  auto numbered = entries_of(write(b.doc).package);
  EXPECT_TRUE(numbered.contains("word/numbering.xml"));
  EXPECT_NE(numbered["[Content_Types].xml"].find("<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"),
            std::string::npos);
  EXPECT_NE(numbered["word/_rels/document.xml.rels"].find(
                "Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\""),
            std::string::npos);
}

TEST(Package, MediaDefaultsOnePerExtensionInFirstOrder) {
  // Two of the three items are PNGs, so a default per item would declare the png extension twice.
  // The single-byte contents let the archive check below tell the items apart.
  std::vector<images::MediaItem> media = {{"image1.png", "rIdImg1", {1}, "image/png"},
                                        {"image2.jpeg", "rIdImg2", {2}, "image/jpeg"},
                                        {"image3.png", "rIdImg3", {3}, "image/png"}};
  std::string types = docx::content_types_xml(false, media, {});
  EXPECT_EQ(count_of(types, "Extension=\"png\""), 1u);
  EXPECT_LT(types.find("Extension=\"png\""), types.find("Extension=\"jpeg\""));
  // The image keeps the relationship id its item carries. Targets are relative to the word folder,
  // so media/image2.jpeg here is the entry word/media/image2.jpeg in the archive.
  std::string rels = docx::document_rels_xml(false, media, {{"header2.xml", "rId10", ""}});
  EXPECT_NE(rels.find("Id=\"rIdImg2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/image2.jpeg\""),
            std::string::npos);
  EXPECT_NE(rels.find("Id=\"rId10\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" Target=\"header2.xml\""),
            std::string::npos);
  auto zip = docx::write_archive({{"a.xml", "<a/>"}}, media);
  ASSERT_TRUE(zip.has_value());
  auto e = entries_of(*zip);
  EXPECT_EQ(e["word/media/image2.jpeg"], std::string(1, '\2'));
}

TEST(Package, MediaCompressedAheadMakeTheSameArchive) {
  // Pictures of some size and kind, compressed in batches as the writer adds them, the last
  // added after every batch; the archive is the one that compresses them all itself.
  auto item = [](size_t n, size_t size) {
    std::vector<uint8_t> bytes(size);
    // The pattern depends on n, so the pictures differ from each other, yet it repeats and
    // compresses well: for n = 1 the bytes run 1, 0, 3, 2 and start again.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + n) % (n + 3));
    return images::MediaItem{"image" + std::to_string(n) + ".png", "rIdImg" + std::to_string(n), std::move(bytes), "image/png"};
  };
  const std::vector<docx::PackagePart> parts{{"a.xml", "<a/>"}};
  // The archive made with the streams compressed ahead, checked against the one that compresses
  // every picture itself.
  auto archive_with = [&](const std::vector<images::MediaItem>& media, std::vector<std::optional<support::DeflatedData>> streams) {
    // Each call builds the archive twice from the same parts and media, and any difference in a
    // stream, its size or its place shows up as unequal bytes. The streams are moved in, so a
    // collected list serves for one call.
    auto own = docx::write_archive(parts, media);
    auto with = docx::write_archive(parts, media, std::move(streams));
    EXPECT_TRUE(own.has_value() && with.has_value() && *own == *with);
    // On failure an empty archive is returned, so the caller can go on after the failed
    // expectation.
    return with ? *with : decltype(own)::value_type{};
  };
  std::vector<images::MediaItem> media;
  images::MediaDeflating ahead;
  // Starting with no items must do nothing and leave the object ready for later batches.
  ahead.start(media, docx::kDeflateLevel);  // nothing yet
  media.push_back(item(1, 100'000));
  media.push_back(item(2, 1));
  // This batch holds both a large picture and one of a single byte. The tiny one is taken along
  // too, as the check that every stream is present shows.
  ahead.start(media, docx::kDeflateLevel);
  ahead.start(media, docx::kDeflateLevel);  // nothing new
  // Adds 37 items, from 9,000 to 117,000 bytes. The growing vector relocates its elements after
  // batches have been started on them, so a batch must not depend on the address of an item.
  for (size_t n = 3; n < 40; ++n) media.push_back(item(n, 3000 * n));  // the items move as they grow
  ahead.start(media, docx::kDeflateLevel);
  media.push_back(item(40, 5000));
  std::vector<std::optional<support::DeflatedData>> streams = ahead.collect();
  // That is 2 items from the first batch and 37 from the last. The fortieth was added after the
  // final start, so the list is shorter than the media and the archive compresses that picture
  // itself.
  EXPECT_EQ(streams.size(), 39u);
  EXPECT_TRUE(std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s.has_value(); }));
  // Picture 3 was made with 3000 × 3 bytes, so its unpacked size shows that the right stream went
  // into the right entry.
  EXPECT_EQ(entries_of(archive_with(media, std::move(streams)))["word/media/image3.png"].size(), 9000u);

  // A few small pictures are left to the archive, which makes the same bytes.
  std::vector<images::MediaItem> small{item(1, 700), item(2, 400)};
  images::MediaDeflating none;
  none.start(small, docx::kDeflateLevel);
  std::vector<std::optional<support::DeflatedData>> left = none.collect();
  // This also holds if the list comes back empty; either way the archive has to cope with items
  // that have no stream.
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const auto& s) { return s.has_value(); }));
  archive_with(small, std::move(left));

  // Many small pictures go ahead however little they hold: each stream costs a set-up.
  std::vector<images::MediaItem> icons;
  // The loop stops at exactly the limit, so the limit itself must already count as many. At 300
  // bytes each, it is the number of items and not their size that decides.
  for (size_t n = 1; n <= images::MediaDeflating::kAheadMinItems; ++n) icons.push_back(item(n, 300));
  images::MediaDeflating many;
  many.start(icons, docx::kDeflateLevel);
  std::vector<std::optional<support::DeflatedData>> taken = many.collect();
  EXPECT_EQ(taken.size(), icons.size());
  EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](const auto& s) { return s.has_value(); }));
  archive_with(icons, std::move(taken));

  // An item whose bytes are still to come stops the compression ahead at it, until it has them.
  std::vector<images::MediaItem> waiting{item(1, 100'000), item(2, 100'000), item(3, 100'000)};
  waiting[1].awaited = true;
  // The bytes are set aside and the item left empty, as it would be while its picture is still
  // being made.
  const std::vector<uint8_t> later = std::move(waiting[1].bytes);
  // A moved-from vector is valid but its content is not specified, so it is cleared to be surely
  // empty.
  waiting[1].bytes.clear();
  images::MediaDeflating held;
  held.start(waiting, docx::kDeflateLevel);
  // The second start finds the same item still waiting. It must neither pass over it nor compress
  // the first picture again.
  held.start(waiting, docx::kDeflateLevel);
  // The bytes are put back before the flag is cleared and the batch started, so the item is
  // complete when compression reaches it. This start then goes on with the second and third items.
  waiting[1].bytes = later;
  waiting[1].awaited = false;
  held.start(waiting, docx::kDeflateLevel);
  std::vector<std::optional<support::DeflatedData>> in_turn = held.collect();
  // Streams are matched to items by position, so there must be one for each of the three; the
  // archive comparison then shows they are in the right places.
  EXPECT_EQ(in_turn.size(), 3u);
  EXPECT_TRUE(std::all_of(in_turn.begin(), in_turn.end(), [](const auto& s) { return s.has_value(); }));
  archive_with(waiting, std::move(in_turn));

  // A picture compressed where it was drawn is taken as it is. One whose PNG an item filled
  // before holds shares that item's file: no entry of its own, its relationship pointing there.
  images::Media registry;
  const std::vector<uint8_t> first_png = item(1, 50'000).bytes, drawn_png = item(2, 80'000).bytes;
  // The registry's items are addressed by index from here on: 0 holds the first picture at once, 1
  // and 2 are placeholders filled later.
  registry.add_png(first_png);
  registry.add_awaited_png();
  // The relationship id is handed out before the bytes are known, so it must stay valid even if
  // the item ends up sharing another's file.
  const std::string same = registry.add_awaited_png();
  images::MediaDeflating mixed;
  // The same level as the archive's own compression is needed, or the byte comparison below would
  // fail.
  auto drawn_stream = support::deflate_text(drawn_png, docx::kDeflateLevel);
  ASSERT_TRUE(drawn_stream);
  registry.fill_awaited(1, drawn_png);
  // The finished stream is put at the index of the item just filled, before start() looks at the
  // items.
  mixed.put(1, std::move(*drawn_stream));
  registry.fill_awaited(2, first_png);
  EXPECT_FALSE(registry.items[1].shares_file);
  EXPECT_TRUE(registry.items[2].shares_file);
  EXPECT_EQ(registry.items[2].name, registry.items[0].name);
  // Filling a placeholder must make its bytes known to the registry, so that the same picture
  // added later gets the existing id and no new item.
  EXPECT_EQ(registry.add_png(drawn_png), registry.items[1].rel_id);  // found alike once filled
  mixed.start(registry.items, docx::kDeflateLevel);
  std::vector<std::optional<support::DeflatedData>> put = mixed.collect();
  // Only the stream handed over is required here. The list may end before the third item, which
  // has no file of its own to compress.
  ASSERT_GE(put.size(), 2u);
  EXPECT_TRUE(put[1].has_value());
  std::map<std::string, std::string> shared = entries_of(archive_with(registry.items, std::move(put)));
  EXPECT_EQ(shared.size(), 3u);  // a.xml, image1.png, image2.png
  EXPECT_EQ(shared["word/media/image2.png"].size(), drawn_png.size());
  // The id given out for the placeholder still has its relationship, now aimed at the first
  // picture's file.
  EXPECT_NE(docx::document_rels_xml(false, registry.items, {}).find("Id=\"" + same + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/image1.png\""),
            std::string::npos);
}

TEST(Package, HeaderAndFooterPartsTakeIdsFromTen) {
  // In the cases, part numbers follow the section, so a header found only in the second section is
  // header2.xml. Ids instead count up from rId10 over the parts really written, headers before
  // footers within a section: the mixed case gives header1, footer1 and footer2 the ids 10, 11 and
  // 12.
  struct Case {
    const char* name;
    std::vector<std::pair<bool, bool>> sections;  // header, footer
    bool page_mode_masters = false;
    std::vector<std::pair<std::string, std::string>> parts;  // part name, id
  } cases[] = {
      {"none", {{false, false}}, false, {}},
      {"second header only", {{false, false}, {true, false}}, false, {{"header2.xml", "rId10"}}},
      {"mixed", {{true, true}, {false, true}}, false, {{"header1.xml", "rId10"}, {"footer1.xml", "rId11"}, {"footer2.xml", "rId12"}}},
      {"page mode with master frames", {{true, true}}, true, {}},
  };
  for (const Case& c : cases) {
    DocBuilder b;
    for (size_t i = 0; i < c.sections.size(); ++i) {
      b.add(para("s" + std::to_string(i) + ":p1", {text("body")}), i);
      if (c.sections[i].first) b.section(i).header.push_back(para("h:p1", {text("Head")}));
      if (c.sections[i].second) b.section(i).footer.push_back(para("f:p1", {text("Foot")}));
      // In page mode with master frames, the sections' headers and footers must not become parts,
      // although they are filled in above.
      if (c.page_mode_masters) b.section(i).master_items.text_frames.push_back({para("m:p1", {text("m")})});
    }
    auto o = options();
    o.page_mode = c.page_mode_masters;
    auto out = write(b.doc, o);
    auto e = entries_of(out.package);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [name, xml] : out.header_footer_parts) {
      const std::string& rels = e["word/_rels/document.xml.rels"];
      // The target name is unique, so the search starts from it and goes back to the opening of
      // the same relationship; the first Id after that point belongs to this part.
      size_t at = rels.find("Target=\"" + name + "\"");
      ASSERT_NE(at, std::string::npos) << c.name;
      size_t line = rels.rfind("<Relationship ", at);
      std::string id = between(rels.substr(line), "Id=\"", "\"");
      std::string kind = name.starts_with("header") ? "header" : "footer";
      EXPECT_NE(rels.substr(line, at - line).find("/relationships/" + kind + "\""), std::string::npos) << c.name;
      got.emplace_back(name, id);
      EXPECT_EQ(e["word/" + name], xml) << c.name;
      EXPECT_NE(e["[Content_Types].xml"].find("PartName=\"/word/" + name + "\""), std::string::npos) << c.name;
      // A part needs all four links: its entry, its content type, its relationship and the
      // reference in the document that uses the id.
      EXPECT_NE(out.document_xml.find("r:id=\"" + id + "\""), std::string::npos) << c.name;
    }
    EXPECT_EQ(got, c.parts) << c.name;
    // Without parts there may be no reference either, as its id would lead to no relationship.
    if (c.parts.empty()) {
      EXPECT_EQ(out.document_xml.find("r:id="), std::string::npos) << c.name;
    }
  }
}

// Notes become Word's own footnotes and endnotes: a reference in the text, the text in its part.
TEST(Package, NotesGoToTheirParts) {
  // The superscript position on the note's own run is what appears as vertAlign on the reference
  // in the text.
  auto note = [](udm::NoteKind kind, std::vector<udm::Block> blocks) {
    return run(udm::content::Note{kind, std::move(blocks), ""}, props({{"Position", "Superscript"}}));
  };
  DocBuilder b;
  // The main text holds footnote 1 with two paragraphs, endnote 1 and an empty footnote 2.
  // Footnote 1 also contains a second marker, which is not at its start, and an endnote nested in
  // its text.
  b.add(para("s:p1", {text("Water"),
                      note(udm::NoteKind::Footnote, {para("s:fn1:p1", {special("FootnoteMarker", 4), tab(), text("boils.")}),
                                                     para("s:fn1:p2", {text("At 100 C."), special("FootnoteMarker", 4),
                                                                       note(udm::NoteKind::Endnote, {para("s:en2:p1", {text("Inner.")})})})}),
                      text(" freezes"), note(udm::NoteKind::Endnote, {para("e:en1:p1", {special("FootnoteMarker", 4), text("Cold.")})}),
                      note(udm::NoteKind::Footnote, {}), text(".")}));
  // The header's note gets number 3, because the main text has already used footnotes 1 and 2.
  b.section().header.push_back(para("h:p1", {text("Head"), note(udm::NoteKind::Footnote, {para("h:fn1:p1", {text("Above.")})})}));
  auto out = write(b.doc);
  EXPECT_NE(out.document_xml.find("<w:t xml:space=\"preserve\">Water</w:t></w:r><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/>"
                                  "</w:rPr><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t xml:space=\"preserve\"> freezes"),
            std::string::npos)
      << out.document_xml;
  EXPECT_NE(out.document_xml.find("<w:endnoteReference w:id=\"1\"/>"), std::string::npos);
  EXPECT_NE(out.document_xml.find("<w:footnoteReference w:id=\"2\"/>"), std::string::npos);
  auto e = entries_of(out.package);
  const std::string& foot = e["word/footnotes.xml"];
  EXPECT_NE(foot.find("<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
                      "w:lineRule=\"auto\"/></w:pPr><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote "
                      "w:type=\"continuationSeparator\" w:id=\"0\">"),
            std::string::npos)
      << foot;
  // The mark that opens the note is Word's note number; a second one is no mark.
  EXPECT_EQ(count_of(foot, "<w:footnoteRef/>"), 1u);
  EXPECT_NE(foot.find("<w:footnote w:id=\"1\"><w:p>"), std::string::npos) << foot;
  // A note without content still needs a paragraph, so an empty one is written.
  EXPECT_NE(foot.find("<w:footnote w:id=\"2\"><w:p/></w:footnote>"), std::string::npos) << foot;
  // Word takes no note in a header or in a note: those keep their numbers as raised text, counted
  // on from Word's own (footnotes decimal, endnotes lower roman), and their text ends the header
  // or the note that holds them, opened by the mark.
  const std::string mark = "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t xml:space=\"preserve\">";
  // The nested endnote is "ii" since endnote 1 stands in the main text. Its mark closes the
  // paragraph that refers to it, and its text follows as a new paragraph inside the same footnote.
  EXPECT_NE(foot.find("At 100 C.</w:t></w:r>" + mark + "ii</w:t></w:r></w:p><w:p>" +
                      mark + "ii</w:t></w:r><w:r><w:t xml:space=\"preserve\">Inner.</w:t></w:r></w:p></w:footnote>"),
            std::string::npos)
      << foot;
  // The header note's text must not leak into the footnotes part as well.
  EXPECT_EQ(foot.find("Above."), std::string::npos);
  const std::string& head = e["word/header1.xml"];
  EXPECT_NE(head.find("Head</w:t></w:r>" + mark + "3</w:t></w:r></w:p><w:p>" + mark +
                      "3</w:t></w:r><w:r><w:t xml:space=\"preserve\">Above.</w:t></w:r></w:p></w:hdr>"),
            std::string::npos)
      << head;
  EXPECT_NE(e["word/endnotes.xml"].find("<w:endnote w:id=\"1\">"), std::string::npos);
  // The nested endnote is not Word's own, so only "Cold." brings a reference mark here.
  EXPECT_EQ(count_of(e["word/endnotes.xml"], "<w:endnoteRef/>"), 1u);
  EXPECT_NE(e["word/endnotes.xml"].find("Cold."), std::string::npos);
  for (std::string kind : {"footnotes", "endnotes"}) {
    EXPECT_NE(e["[Content_Types].xml"].find("PartName=\"/word/" + kind +
                                            ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                                            "wordprocessingml." + kind + "+xml\""),
              std::string::npos);
    EXPECT_NE(e["word/_rels/document.xml.rels"].find("/relationships/" + kind + "\" Target=\"" + kind + ".xml\""),
              std::string::npos);
  }
  auto codes = codes_and_messages(out);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "DOCX003 special character FootnoteMarker (0x4) has no DOCX equivalent; dropped"),
            codes.end());
  // The two are the endnote inside the footnote and the footnote in the header, gathered into one
  // message.
  EXPECT_NE(std::find(codes.begin(), codes.end(),
                      "DOCX097 2 note(s) whose reference stands in a text box, a header or footer or another note written "
                      "as text after the text that holds them, each with its number as the mark (Word takes notes only in "
                      "the main text)"),
            codes.end());

  // Without notes the package has neither part nor a word of them.
  DocBuilder plain;
  plain.add(para("s:p1", {text("Water")}));
  auto none = entries_of(write(plain.doc).package);
  EXPECT_FALSE(none.contains("word/footnotes.xml"));
  EXPECT_FALSE(none.contains("word/endnotes.xml"));
  EXPECT_EQ(none["[Content_Types].xml"].find("notes"), std::string::npos);
  EXPECT_EQ(none["word/_rels/document.xml.rels"].find("notes"), std::string::npos);
}

// Page mode sets every story in a text box, where Word takes no notes: each note keeps its number
// as a raised mark, and its text follows the last paragraph of the box chain's story, in the order
// met, a note met in a note's text after it.
TEST(Package, NotesInTextBoxesFollowTheBoxStory) {
  auto note = [](udm::NoteKind kind, std::vector<udm::Block> blocks) {
    return run(udm::content::Note{kind, std::move(blocks), ""}, props({{"Position", "Superscript"}}));
  };
  const udm::PropertyValue::List bbox{50.0, 60.0, 400.0, 600.0};
  // Adds the frame, page and box that place a paragraph in page mode. Extra properties, such as
  // the chain of frames, come in through ext and are kept.
  auto framed = [&](udm::Paragraph p, udm::PropertyMap ext = {}) {
    p.meta.ext = std::move(ext);
    p.meta.ext.insert("frame", std::string("A"));
    p.meta.ext.insert("page_index", 0.0);
    p.meta.ext.insert("bbox", bbox);
    return p;
  };
  // One story threaded through two frames: A on the first page, B on the second.
  udm::PropertyValue::List chain{props({{"frame", std::string("A")}, {"page_index", 0.0}, {"bbox", bbox}}),
                                 props({{"frame", std::string("B")}, {"page_index", 1.0}, {"bbox", bbox}})};
  DocBuilder b;
  b.page(595.3, 841.9);
  udm::Section& s = b.section();
  // Both pages have to exist, as the chain's frames refer to them by index.
  for (uint64_t i : {0, 1}) {
    udm::PageRecord page;
    page.index = i;
    page.name = std::to_string(i + 1);
    page.size = {595.3, 841.9};
    s.pages.push_back(page);
  }
  // The first paragraph carries the chain and the second only names frame A, yet both belong to
  // the same box story. Its notes must therefore wait until after "Ice" and not follow "Water"
  // directly.
  s.body = {framed(para("t:1", {text("Water"),
                                 note(udm::NoteKind::Footnote,
                                      {para("t:fn1:p1", {special("FootnoteMarker", 4), tab(), text("boils.")}),
                                       para("t:fn1:p2", {text("At 100 C."),
                                                         note(udm::NoteKind::Endnote, {para("t:en2:p1", {text("Inner.")})})})}),
                                 text(" freezes")}),
                   props({{"frames", chain}})),
            framed(para("t:2", {text("Ice"), note(udm::NoteKind::Endnote,
                                                  {para("t:en1:p1", {special("FootnoteMarker", 4), text("Cold.")})})}))};
  s.header.push_back(para("h:p1", {text("Head"), note(udm::NoteKind::Footnote, {para("h:fn1:p1", {text("Above.")})})}));
  docx::DocxOptions o = options();
  o.page_mode = true;
  auto out = write(b.doc, o);
  const std::string& x = out.document_xml;
  // As in the notes test above, this is left open for the number and the closing tags.
  const std::string mark = "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t xml:space=\"preserve\">";
  auto paragraph = [](std::string runs) { return "<w:p>" + runs + "</w:p>"; };
  auto plain = [](std::string t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; };
  // The references: the next footnote number and the next endnote number in Word's formats.
  EXPECT_NE(x.find("Water</w:t></w:r>" + mark + "1</w:t></w:r>" + plain(" freezes")), std::string::npos) << x;
  EXPECT_NE(x.find("Ice</w:t></w:r>" + mark + "i</w:t></w:r></w:p>"), std::string::npos) << x;
  // The notes end the chain's story, in its first box; the inner endnote, met in the footnote's
  // text, comes last, opened by a mark of its own.
  const std::string notes = paragraph(mark + "1</w:t></w:r><w:r><w:tab/></w:r>" + plain("boils.")) +
                            paragraph(plain("At 100 C.") + mark + "ii</w:t></w:r>") +
                            paragraph(mark + "i</w:t></w:r>" + plain("Cold.")) +
                            paragraph(mark + "ii</w:t></w:r>" + plain("Inner.")) + "</w:txbxContent>";
  const size_t at = x.find(notes);
  EXPECT_NE(at, std::string::npos) << x;
  EXPECT_LT(x.find("Ice</w:t>"), at);
  // The story's content stands once, in the first box; the second box only links to it and shows
  // the overflow.
  EXPECT_EQ(count_of(x, "<w:txbxContent>"), 1u);
  EXPECT_NE(x.find("<wps:linkedTxbx id=\"1\" seq=\"1\"/>"), std::string::npos);
  // Word is strict about the order of child elements, so the text box markup is checked against it
  // too.
  EXPECT_EQ(schema_order_errors(x), std::vector<std::string>{});
  // No note is Word's: neither notes part is written.
  auto e = entries_of(out.package);
  EXPECT_FALSE(e.contains("word/footnotes.xml"));
  EXPECT_FALSE(e.contains("word/endnotes.xml"));
  EXPECT_EQ(x.find("w:footnoteReference"), std::string::npos);
  EXPECT_EQ(x.find("w:endnoteReference"), std::string::npos);
  // The header's note ends the header, numbered after the box's footnote.
  EXPECT_NE(e["word/header1.xml"].find("Head</w:t></w:r>" + mark + "2</w:t></w:r></w:p>" +
                                       paragraph(mark + "2</w:t></w:r>" + plain("Above.")) + "</w:hdr>"),
            std::string::npos)
      << e["word/header1.xml"];
  // One note for the four.
  auto codes = codes_and_messages(out);
  // The count takes in the footnote, the endnote, the nested endnote and the header's footnote,
  // across the box and the header part.
  EXPECT_EQ(std::count_if(codes.begin(), codes.end(), [](const std::string& c) { return c.starts_with("DOCX097 "); }), 1);
  EXPECT_NE(std::find(codes.begin(), codes.end(),
                      "DOCX097 4 note(s) whose reference stands in a text box, a header or footer or another note written "
                      "as text after the text that holds them, each with its number as the mark (Word takes notes only in "
                      "the main text)"),
            codes.end());
}

// Running heads of a two-page master's left page go to even parts, so that each page shows one.
TEST(Package, LeftPageHeadsGoToEvenParts) {
  // The mark on the paragraph is what sends it to the even part; unmarked paragraphs stay in the
  // default one.
  auto left = [](udm::Paragraph p) {
    p.meta.ext.insert("page_side", "left");
    return p;
  };
  DocBuilder b;
  b.add(para("s:p1", {text("body")}));
  b.section().header.push_back(left(para("h:p1", {text("Left head")})));
  b.section().header.push_back(para("h:p2", {text("Right head")}));
  b.section().footer.push_back(left(para("f:p1", {special("AutoPageNumber", 24)})));
  b.section().footer.push_back(para("f:p2", {special("AutoPageNumber", 24)}));
  auto out = write(b.doc);
  auto e = entries_of(out.package);
  std::vector<std::string> names;
  for (const auto& [name, xml] : out.header_footer_parts) names.push_back(name);
  // Each even part comes right after the default part of its kind, and the ids in the section's
  // references, rId10 to rId13, follow the same order.
  EXPECT_EQ(names, (std::vector<std::string>{"header1.xml", "header_even1.xml", "footer1.xml", "footer_even1.xml"}));
  EXPECT_NE(out.document_xml.find("<w:headerReference w:type=\"default\" r:id=\"rId10\"/><w:headerReference w:type=\"even\" "
                                  "r:id=\"rId11\"/><w:footerReference w:type=\"default\" r:id=\"rId12\"/><w:footerReference "
                                  "w:type=\"even\" r:id=\"rId13\"/>"),
            std::string::npos)
      << out.document_xml;
  EXPECT_EQ(count_of(e["word/header1.xml"], "Right head"), 1u);
  // The left head must be moved and not copied, or odd pages would show both heads.
  EXPECT_EQ(count_of(e["word/header1.xml"], "Left head"), 0u);
  EXPECT_EQ(count_of(e["word/header_even1.xml"], "Left head"), 1u);
  EXPECT_EQ(count_of(e["word/footer1.xml"], " PAGE "), 1u);  // one page number per page
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("/relationships/header\" Target=\"header_even1.xml\""), std::string::npos);
  EXPECT_NE(e["[Content_Types].xml"].find("/word/footer_even1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                                          "wordprocessingml.footer+xml\""),
            std::string::npos);
  // Word ignores even headers and footers unless this setting is on. The neighbours are part of
  // the check because the settings schema prescribes the order of its elements.
  EXPECT_NE(e["word/settings.xml"].find("<w:defaultTabStop w:val=\"720\"/>\n  <w:evenAndOddHeaders/>\n  <w:characterSpacingControl"),
            std::string::npos)
      << e["word/settings.xml"];
  EXPECT_EQ(e["word/settings.xml"], docx::settings_xml(true));

  // Without left-page heads: no even part and no setting.
  DocBuilder plain;
  plain.add(para("s:p1", {text("body")}));
  plain.section().header.push_back(para("h:p1", {text("Head")}));
  auto one = entries_of(write(plain.doc).package);
  EXPECT_EQ(one["word/settings.xml"], docx::settings_xml());
  EXPECT_EQ(one["word/settings.xml"].find("evenAndOdd"), std::string::npos);
}

TEST(Package, Title) {
  // A given title wins over the source path. Otherwise the file name after the last slash is used,
  // extension included and escaped for XML, and "document" stands in when there is neither.
  struct Case {
    std::optional<std::string> option, source;
    std::string expected;
  } cases[] = {{std::nullopt, std::nullopt, "document"},
               {std::nullopt, "/books/a&b.idml", "a&amp;b.idml"},
               {std::nullopt, "plain.idml", "plain.idml"},
               {"Given", "/x/y.idml", "Given"}};
  for (const Case& c : cases) {
    DocBuilder b;
    b.doc.meta.source_path = c.source;
    auto o = options();
    o.title = c.option;
    auto e = entries_of(write(b.doc, o).package);
    EXPECT_EQ(between(e["docProps/core.xml"], "<dc:title>", "</dc:title>"), c.expected);
    EXPECT_NE(e["docProps/core.xml"].find("<dc:creator>orvanel</dc:creator>"), std::string::npos);
  }
}

// A style's stops reach the styles below it through Word's basedOn: a stop dropped or a leader
// Word cannot draw is told once, at the style that holds it.
TEST(Package, InheritedTabStopsAreToldAtTheirOwnStyle) {
  DocBuilder b;
  b.page(595.3, 841.9);
  // One stop that causes both diagnostics: 500 pt lies beyond the text width of 481.9 pt, and "~"
  // is not a leader Word has.
  udm::PropertyValue::List stops{udm::PropertyValue(props({{"Position", 500.0}, {"Leader", "~"}}))};
  b.paragraph_style("ParagraphStyle/Wide", "Wide", props({{"TabList", stops}}));
  b.paragraph_style("ParagraphStyle/Below", "Below", {}, "ParagraphStyle/Wide");
  // The lower style gets the same resolved stops although its own properties set none, as a style
  // that inherits them would. A writer that went by the resolved stops alone would report them
  // twice.
  b.doc.paragraph_styles["ParagraphStyle/Below"].tab_stops = b.doc.paragraph_styles["ParagraphStyle/Wide"].tab_stops;
  b.add(para("s:p1", {text("x")}, "ParagraphStyle/Below"));
  std::vector<std::string> told;
  // Only the two codes about tab stops are kept, so other diagnostics cannot disturb the
  // comparison.
  for (const std::string& d : codes_and_messages(write(b.doc, options())))
    if (d.starts_with("DOCX018") || d.starts_with("DOCX043")) told.push_back(d);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "DOCX043 1 tab stop(s) with a leader character Word cannot draw were written as dot leaders: ~ x1",
                      "DOCX018 style ParagraphStyle/Wide: tab stop at 500.0 pt is beyond the text width 481.9 pt and was dropped"}));
}

TEST(Package, DiagnosticsInTheirOrder) {
  DocBuilder b;
  b.page(595.3, 841.9);
  b.swatch("Color/Cyan", {0, 160, 230}, udm::SwatchSpaceKind::Cmyk);
  udm::PropertyValue::List stops;
  // The two stops are 0.05 pt apart, right at the edge of the text width. Just one of them is
  // reported as dropped, and rounded to one decimal its position reads the same as the width.
  stops.push_back(props({{"Position", 481.95}}));
  stops.push_back(props({{"Position", 481.9}}));
  b.paragraph_style("ParagraphStyle/Wide", "Wide", props({{"TabList", stops}}));
  // Leadings of 20 and 30 in one paragraph cause the mixed-leading message, and the start at the
  // next frame causes the page break one.
  b.add(para("s:p1", {text("x", props({{"Leading", 20.0}})), text("yy", props({{"Leading", 30.0}}))}, "ParagraphStyle/Wide",
             props({{"StartParagraph", "NextFrame"}})));
  b.doc.fonts["Minion Pro"] = udm::IdmlFontFamily{"Minion Pro", {}};
  b.doc.fonts["Myriad Pro"] = udm::IdmlFontFamily{"Myriad Pro", {}};
  auto o = options();
  // Only one of the two families is in the store, so the other must be named as missing.
  o.fonts.families_in_store = std::set<std::string>{"Minion Pro"};
  auto d = codes_and_messages(write(b.doc, o));
  // The embedded CMYK profile loads: no DOCX029 for the CMYK swatch colours.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], "DOCX007 StartParagraph=NextFrame approximated as a page break before the paragraph");
  EXPECT_TRUE(d[1].starts_with("DOCX065 1 paragraph(s) mix character leadings"));
  EXPECT_EQ(d[2], "DOCX018 style ParagraphStyle/Wide: tab stop at 481.9 pt is beyond the text width 481.9 pt and was dropped");
  EXPECT_EQ(d[3], "DOCX015 1 font family not found in the font store, default rules apply: Myriad Pro");

  b.doc.fonts["Arial"] = udm::IdmlFontFamily{"Arial", {}};
  auto two = codes_and_messages(write(b.doc, o));
  // Several missing families share one message, listed by name and not in the order they were
  // added, and it stays the last one.
  EXPECT_EQ(two.back(), "DOCX015 2 font families not found in the font store, default rules apply: Arial, Myriad Pro");
}

TEST(Package, EveryPartReparsesWhateverTheTextHolds) {
  // Mixes control characters, bytes that are not valid UTF-8, a NUL and the characters XML uses
  // for markup. The explicit lengths are needed because a string built from a plain literal would
  // end at the NUL.
  const std::string nasty = std::string("a\x01\x0B\x1F", 4) + "\xEF\xBF\xBE\xEF\xBF\xBF" + "\xED\xA0\x80" + "\xFF" +
                            std::string("\0<&>\"'", 6) + "\xC2\x85" + "z";
  DocBuilder b;
  // The text is now placed wherever a document string can reach a part: the title, style ids and
  // names, fonts, colours, lists, variables, formulas, tables, pictures and headers.
  b.doc.meta.source_path = "/x/" + nasty;
  b.paragraph_style("ParagraphStyle/" + nasty, nasty, props({{"AppliedFont", nasty}, {"FontStyle", nasty}}));
  // The last argument makes the style's base its own id, so this also covers a chain of styles
  // that leads back to itself.
  b.character_style("CharacterStyle/" + nasty, nasty, props({{"AppliedFont", nasty}}), "CharacterStyle/" + nasty);
  b.doc.fonts[nasty] = udm::IdmlFontFamily{nasty, {font(nasty, nasty)}};
  b.swatch(nasty, {1, 2, 3});
  udm::Paragraph p = para("s:p1",
                          {run(udm::content::Text{nasty}, props({{"FillColor", nasty}, {"AppliedFont", nasty}}), "CharacterStyle/" + nasty),
                           run(udm::content::TextVariable{nasty, nasty, "MatchParagraphStyleType", "ParagraphStyle/" + nasty, false}),
                           run(udm::content::Math{nasty, nasty, nasty, 10, 10, 10}), special(nasty, 99)},
                          "ParagraphStyle/" + nasty, props({{"RuleBelow", true}, {"RuleBelowColor", nasty}}));
  p.list = list_item(false, 2, std::nullopt, nasty);
  p.list->bullet = nasty;
  b.add(p);
  udm::Paragraph numbered = para("s:p2", {text(nasty)});
  numbered.list = list_item(true, 1, 3, nasty, nasty);
  numbered.list->format = nasty;
  b.add(numbered);
  udm::Table t = table(nasty, {50}, {row(0, {cell(0, 0, {para("c:p1", {text(nasty)})}, props({{"FillColor", nasty}}))})});
  b.add(t);
  b.add(udm::ImageBlock{picture(nasty), nasty, {}});
  b.section().header.push_back(para("h:p1", {text(nasty)}, "ParagraphStyle/" + nasty));
  auto out = write(b.doc);
  auto e = entries_of(out.package);
  // A plain package has eight entries; numbering and the header add two. Without this check, the
  // loop below would pass on an empty package.
  ASSERT_GE(e.size(), 10u);
  for (const auto& [name, bytes] : e) {
    auto parsed = support::parse_xml(bytes);
    EXPECT_TRUE(parsed.has_value()) << name << ": " << (parsed ? "" : parsed.error().message);
  }
  // Messages may quote the document's text, so they too must be fit for XML once escaped.
  for (const auto& d : out.diagnostics) {
    auto parsed = support::parse_xml("<d>" + docx::escape_xml_text(d.message) + "</d>");
    EXPECT_TRUE(parsed.has_value()) << d.code;
  }
}

TEST(Package, CallerDocumentIsNotChanged) {
  DocBuilder b;
  // The GREP style matches the digits in "12 apples", which gives the writer something to apply to
  // the document and so a way to alter the caller's copy by mistake.
  udm::PropertyValue::List grep;
  grep.push_back(props({{"AppliedCharacterStyle", "CharacterStyle/x"}, {"GrepExpression", "\\d+"}}));
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"AllGREPStyles", grep}}));
  b.add(para("s:p1", {text("12 apples")}));
  // A full copy taken before writing, so that the comparison covers the whole document and not
  // just the parts the test touches.
  udm::Document before = b.doc;
  auto out = write(b.doc);
  EXPECT_EQ(b.doc, before);
  EXPECT_NE(out.document_xml.find("12 apples"), std::string::npos);
  // A document handed over is transformed in place, to the same package and notes.
  auto handed = docx::write_docx_package(std::move(b.doc), options());
  ASSERT_TRUE(handed.has_value());
  // Equal package bytes mean that working in place and working on a copy come to the same result.
  // The builder's document has been moved from by now and is not used again.
  EXPECT_EQ(handed->package, out.package);
  EXPECT_EQ(handed->document_xml, out.document_xml);
  ASSERT_EQ(handed->diagnostics.size(), out.diagnostics.size());
  for (size_t i = 0; i < out.diagnostics.size(); ++i) EXPECT_EQ(handed->diagnostics[i].message, out.diagnostics[i].message);
}

TEST(Package, LargeDocumentHandedOverGivesTheSamePackage) {
  // A handed-over document of many blocks is freed on another thread while the archive is written.
  for (int paragraphs : {10, 127, 128, 600}) {
    DocBuilder b;
    udm::PropertyValue::List grep;
    grep.push_back(props({{"AppliedCharacterStyle", "CharacterStyle/x"}, {"GrepExpression", "\\d+"}}));
    b.paragraph_style("ParagraphStyle/Body", "Body", props({{"AllGREPStyles", grep}}));
    for (int i = 0; i < paragraphs; ++i) b.add(para("s:p" + std::to_string(i), {text(std::to_string(i) + " apples")}));
    // The copy that is kept has to be written first, because handing the document over consumes
    // it.
    auto kept = write(b.doc);
    auto handed = docx::write_docx_package(std::move(b.doc), options());
    ASSERT_TRUE(handed.has_value()) << paragraphs;
    EXPECT_EQ(handed->package, kept.package) << paragraphs;
    EXPECT_EQ(handed->document_xml, kept.document_xml) << paragraphs;
    // Checked before the loop, which reads both lists by the same index.
    ASSERT_EQ(handed->diagnostics.size(), kept.diagnostics.size()) << paragraphs;
    for (size_t i = 0; i < kept.diagnostics.size(); ++i) EXPECT_EQ(handed->diagnostics[i].message, kept.diagnostics[i].message);
  }
}

// A document.xml of more than a few KB is compressed while it is written, piece by piece: the
// package holds the same bytes as one made by compressing every part whole, in order, at level 6,
// document.xml as the text compressed in blocks all at once (for a text of one block, the stream
// of the whole text).
TEST(Package, CompressedWhileWrittenAsWhenCompressedWhole) {
  // The size limits, the lower inclusive and the upper exclusive, make sure that each case really
  // has the length its name promises; if the markup grew or shrank, the case would fail instead of
  // quietly testing something else.
  struct Case {
    const char* name;
    int paragraphs;
    size_t min_bytes, max_bytes;  // of document.xml
  } cases[] = {{"empty", 0, 0, 4 << 10},
               {"shorter than the first piece", 10, 0, 4 << 10},
               {"one piece and the rest", 100, 16 << 10, 32 << 10},
               {"many pieces", 4000, 256 << 10, 1 << 30}};
  for (const Case& c : cases) {
    DocBuilder b;
    // Multiplying by 7919 and reducing by 10007 scatters the numbers, 0, 7919, 5831 and so on,
    // without repeating one in these ranges, so the text is less uniform for the compressor than a
    // plain count.
    for (int i = 0; i < c.paragraphs; ++i)
      b.add(para("s:p" + std::to_string(i), {text("Paragraph " + std::to_string(i * 7919 % 10007) + " of the body"),
                                               text(" in bold", props({{"FontStyle", "Bold"}}))}));
    auto out = write(b.doc);
    EXPECT_GE(out.document_xml.size(), c.min_bytes) << c.name;
    EXPECT_LT(out.document_xml.size(), c.max_bytes) << c.name;
    // The expected archive is rebuilt from the package's own entries, read in order, so that only
    // the way of compressing can differ.
    auto reader = support::ZipReader::open(out.package);
    ASSERT_TRUE(reader.has_value()) << c.name;
    support::ZipWriter whole;
    for (const auto& e : reader->entries()) {
      auto bytes = reader->read(e, 1ull << 30);
      ASSERT_TRUE(bytes.has_value()) << c.name << " " << e.name;
      if (e.name == "word/document.xml") {
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), out.document_xml) << c.name;
      }
      if (e.name == "word/document.xml") {
        support::ConcurrentDeflater blocks(6);
        // The whole text is passed in at once as the last piece, and then finish() gives the
        // stream. The result must not depend on how the writer cut the text into pieces.
        blocks.close(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        auto stream = blocks.finish();
        ASSERT_TRUE(stream.has_value()) << c.name;
        ASSERT_TRUE(whole.add_deflated(e.name, std::move(*stream), 0, (1 << 5) | 1).has_value());
        // The entry has already been added as a finished stream; going on would add it a second
        // time.
        continue;
      }
      // Date, time and level have to match the writer's own: stamp 0, date 33 for the first of
      // January 1980, and level 6.
      ASSERT_TRUE(whole.add(e.name, std::span<const uint8_t>(*bytes), support::ZipMethod::Deflate, 0, (1 << 5) | 1, 6)
                      .has_value());
    }
    auto expected = whole.finish();
    ASSERT_TRUE(expected.has_value()) << c.name;
    // Comparing the whole archives also covers the headers, checksums and central directory, not
    // only the compressed data.
    EXPECT_EQ(out.package, *expected) << c.name;
  }
}
