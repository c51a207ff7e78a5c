/*
 * Tests how names and face details are read from sfnt bytes. Most tests build a tiny font with the
 * font_builder.h helpers, sometimes overwrite one field by its byte offset, and compare what the
 * reader returns. The offsets follow from the builder's layout: a 12-byte header, 16 bytes for
 * each directory entry, then the tables. Further down, real font files go through the same
 * readers, and the last test cuts and damages files and only requires that the readers return.
 */
#include "fonts/faces.h"

#include <gtest/gtest.h>

#include <random>

#include "font_builder.h"
#include "fonts_test_util.h"

namespace {
using namespace fonttest;
using fonts::FontFace;

TEST(FontNameKey, Cases) {
  struct Case {
    std::string name, key;
  } cases[] = {
      {"Noto Sans CJK KR-Bold", "notosanscjkkrbold"},
      {"@MS Mincho", "msmincho"},
      {"  @Batang", "@batang"},  // leading spaces stop the "@" skipping
      {"@@", ""},
      {" -_", ""},
      {"Foo@Bar", "foo@bar"},
      {"A\u200BB", "a\u200Bb"},          // zero width space is not white space
      {"A\u3000B\u00A0C\u2028D", "abcd"},
      {"\u0130X", "i\u0307x"},           // full lower-case mapping
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // no final-sigma context
      {"\t나눔 고딕", "나눔고딕"},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts::font_name_key(c.name), c.key) << c.name;
}

TEST(FaceDisplayName, Cases) {
  // "Bold" and "Bold Italic" are left out of the name, but case matters, so "bold" is appended. A
  // style the family already ends with is not repeated.
  struct Case {
    std::string family, style, name;
  } cases[] = {
      {"Apple SD Gothic Neo", "Bold", "Apple SD Gothic Neo"},
      {"Noto Sans KR", "Medium", "Noto Sans KR Medium"},
      {"Foo Bold", "Bold", "Foo Bold"},
      {"Foo", "bold", "Foo bold"},
      {"Foo", "Bold Italic", "Foo"},
      {"Foo", "", "Foo"},
      {"Foo Light", "Light", "Foo Light"},
      {"DejaVu Serif", "Book", "DejaVu Serif"},  // regular faces under another name
      {"C059", "Roman", "C059"},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts::face_display_name(c.family, c.style), c.name);
}

// The name table is the only table and therefore starts at 12 + 16 = 28, the offset the tests
// below pass in.
Bytes font_with_names(const std::vector<NameRecord>& names) {
  return sfnt({{tag("name"), name_table(names)}});
}

TEST(ReadNameString, Preferences) {
  // Each record is platform, encoding, language, name id and text. Windows US English (0x0409)
  // ranks first, then other Windows English, then Macintosh English; a tie goes to the earlier
  // record.
  struct Case {
    const char* what;
    std::vector<NameRecord> records;
    std::optional<std::string> family;
  } cases[] = {
      {"Macintosh English alone", {{1, 0, 0, 1, "Mac"}}, "Mac"},
      {"Windows en-GB beats Macintosh", {{1, 0, 0, 1, "Mac"}, {3, 1, 0x0809, 1, "GB"}}, "GB"},
      {"en-US beats an earlier en-GB", {{3, 1, 0x0809, 1, "GB"}, {3, 1, 0x0409, 1, "US"}}, "US"},
      {"equal preference keeps the first", {{3, 1, 0x0C09, 1, "AU"}, {3, 1, 0x0809, 1, "GB"}}, "AU"},
      {"other languages and platforms ignored", {{3, 1, 0x0412, 1, "KO"}, {0, 3, 0, 1, "Uni"}}, std::nullopt},
      {"empty strings are never chosen", {{3, 1, 0x0409, 1, ""}, {1, 0, 0, 1, "Mac"}}, "Mac"},
      {"Macintosh bytes are ISO-8859-1", {{1, 0, 0, 1, "Caf\xE9"}}, "Caf\u00E9"},
  };
  for (const auto& c : cases) {
    Bytes font = font_with_names(c.records);
    EXPECT_EQ(fonts::read_name_string(font, 28, 1), c.family) << c.what;
  }
}

TEST(ReadNameString, CutRecordEndsTheSearch) {
  Bytes name = name_table({{3, 1, 0x0409, 1, "Good"}, {3, 1, 0x0409, 2, "Regular"}});
  set16(name, 2, 3);  // announces a third record that runs past the end of the file
  Bytes font = sfnt({{tag("name"), name}});
  // The third record would start at 28 + 6 + 24 = 58, so the file ends four bytes into its twelve.
  font.resize(28 + 6 + 12 * 2 + 4);
  EXPECT_EQ(fonts::read_name_string(font, 28, 1), std::nullopt);
  // A candidate whose string lies outside the file ends the search too.
  Bytes far = font_with_names({{3, 1, 0x0409, 1, "Fine"}, {3, 1, 0x0409, 1, "Far"}});
  // Byte 56 is the string offset of the second record: 28 to the table, 6 of header, 12 for the
  // first record and 10 into the second. The readable "Fine" before it does not rescue the result.
  set16(far, 28 + 6 + 12 + 10, 0xFFF0);
  EXPECT_EQ(fonts::read_name_string(far, 28, 1), std::nullopt);
}

TEST(UTF16Names, SurrogatesAndOddBytes) {
  // A surrogate pair, a lone high surrogate and "x" make 8 bytes. The lone one reads as U+FFFD,
  // and the odd ninth byte is dropped.
  Bytes strings = utf16be(u"\U0001F600\xD800x");
  strings.push_back(0x41);  // odd last byte
  // Built by hand because name_table() widens each byte of a Windows text to one unit and so
  // cannot hold surrogates. The strings start at 18, after 6 bytes of header and one 12-byte
  // record.
  Bytes name;
  put16(name, 0);
  put16(name, 1);
  put16(name, 18);
  put16(name, 3), put16(name, 1), put16(name, 0x409), put16(name, 1), put16(name, uint32_t(strings.size())), put16(name, 0);
  name.insert(name.end(), strings.begin(), strings.end());
  Bytes font = sfnt({{tag("name"), name}});
  EXPECT_EQ(fonts::read_name_string(font, 28, 1), "\U0001F600\uFFFDx");
}

TEST(ReadFaceAt, FieldsAndDefaults) {
  Os2 os2;
  os2.weight = 700;
  os2.family_class = 8;
  os2.panose = {2, 11, 5, 0, 0, 0, 0, 0, 0, 9};
  os2.hangul = true;
  Bytes font = sfnt({{tag("name"), name_table({{3, 1, 0x409, 1, "Fam"}, {3, 1, 0x409, 2, "Bold"},
                                               {3, 1, 0x409, 6, "Fam-Bold"}, {3, 1, 0x409, 16, "Typo"}})},
                     {tag("OS/2"), os2_table(os2)}});
  auto face = fonts::read_face_at(font, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(*face, (FontFace{"Fam", "Bold", "Typo", "Fam-Bold", 700, {2, 11, 5, 0, 0, 0, 0, 0, 0, 9}, true, 8}));

  Bytes plain = sfnt({{tag("name"), name_table({{3, 1, 0x409, 1, "Fam"}})}}, tag("OTTO"));
  EXPECT_EQ(fonts::read_face_at(plain, 0), (FontFace{"Fam", "", std::nullopt, std::nullopt}));

  Bytes no_family = sfnt({{tag("name"), name_table({{3, 1, 0x409, 6, "Only-PS"}})}});
  EXPECT_EQ(fonts::read_face_at(no_family, 0), std::nullopt);

  Bytes bad_version = font;
  bad_version[0] = 0x00, bad_version[1] = 0x02;
  EXPECT_EQ(fonts::read_face_at(bad_version, 0), std::nullopt);
}

TEST(ReadFaceAt, OS2BoundsAreTheFileBounds) {
  Os2 os2;
  os2.weight = 300, os2.family_class = 3, os2.hangul = true;
  os2.panose = {2, 2, 6, 3, 5, 4, 5, 2, 3, 4};
  // OS/2 last, so that the file ends 48 bytes after its start.
  Bytes font = sfnt_ordered({{tag("name"), name_table({{3, 1, 0x409, 1, "Fam"}})}, {tag("OS/2"), os2_table(os2)}});
  size_t os2_start = 12 + 32 + ((name_table({{3, 1, 0x409, 1, "Fam"}}).size() + 3) / 4) * 4;
  // The directory still announces 96 bytes. Weight, class and panose end before byte 42 and are
  // read, while the four-byte Unicode range with the Hangul bit covers bytes 46 to 49 and is cut,
  // so has_hangul is false.
  font.resize(os2_start + 48);
  auto face = fonts::read_face_at(font, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->weight, 300);
  EXPECT_EQ(face->family_class, 3);
  EXPECT_EQ(face->panose[9], 4);
  EXPECT_FALSE(face->has_hangul);
}

TEST(ReadFontFaces, Collections) {
  auto member = [](const std::string& family) {
    return std::map<uint32_t, Bytes>{{tag("name"), name_table({{3, 1, 0x409, 1, family}})}};
  };
  Bytes two = collection({member("One"), member("Two")});
  auto faces = fonts::read_font_faces(two);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[1].family, "Two");

  // A slot pointing outside the file is passed over; the others still read.
  Bytes bad_slot = two;
  // Byte 12 is the top byte of the first offset after the 12-byte header, so the slot now points
  // far past the end.
  bad_slot[12] = 0x7F;
  ASSERT_EQ(fonts::read_font_faces(bad_slot).size(), 1u);

  std::vector<std::map<uint32_t, Bytes>> many(300, member("Many"));
  EXPECT_EQ(fonts::read_font_faces(collection(many)).size(), 256u);

  // One byte short of the 12-byte collection header.
  Bytes short_header = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0};
  EXPECT_TRUE(fonts::read_font_faces(short_header).empty());
}

TEST(ReadFaceNames, EveryPlatformDistinctInRecordOrder) {
  // The subfamily (id 2) is left out, the second "Fam Bold" is merged and the empty string
  // skipped, which leaves four names from seven records.
  Bytes font = font_with_names({{3, 1, 0x409, 1, "Fam"},
                                {3, 1, 0x409, 2, "Bold"},
                                {1, 0, 0, 4, "Fam Bold"},
                                {3, 1, 0x412, 4, "Fam Bold"},
                                {0, 3, 0, 6, "Fam-Bold"},
                                {3, 1, 0x409, 16, ""},
                                {3, 1, 0x409, 16, "Fam Family"}});
  EXPECT_EQ(fonts::read_face_names(font, 0), (std::vector<std::string>{"Fam", "Fam Bold", "Fam-Bold", "Fam Family"}));

  Bytes cut = font;
  // Record 4, counted from 0, is the "Fam-Bold" one; a single unreadable string voids the whole
  // list, including the names before it.
  set16(cut, 28 + 6 + 12 * 4 + 10, 0xFFF0);  // a selected string outside the file
  EXPECT_EQ(fonts::read_face_names(cut, 0), std::nullopt);
  EXPECT_EQ(fonts::read_face_names(Bytes{0, 1, 0, 0, 0, 0}, 0), std::nullopt);
}

TEST(RealFonts, EveryFaceOfTheNotoCollection) {
  auto faces = fonts::read_font_faces(bytes_of(kNotoSans));
  ASSERT_EQ(faces.size(), 10u);
  std::vector<std::string> ps;
  for (const auto& f : faces) {
    EXPECT_TRUE(f.has_hangul);
    EXPECT_EQ(f.weight, 400);
    EXPECT_EQ(f.subfamily, "Regular");
    ps.push_back(f.postscript_name.value_or(""));
  }
  EXPECT_EQ(faces[1].family, "Noto Sans CJK KR");
  EXPECT_EQ(ps[1], "NotoSansCJKkr-Regular");
  EXPECT_EQ(ps[9], "NotoSansMonoCJKhk-Regular");
}

TEST(RealFonts, SingleTrueTypeAndOpenTypeFaces) {
  auto nanum = fonts::read_font_faces(bytes_of(kNanumGothicBold));
  ASSERT_EQ(nanum.size(), 1u);
  EXPECT_EQ(nanum[0].family, "NanumGothic");
  EXPECT_EQ(nanum[0].subfamily, "Bold");
  EXPECT_EQ(nanum[0].family_class, 8);
  EXPECT_TRUE(nanum[0].has_hangul);

  auto dejavu = fonts::read_font_faces(bytes_of(kDejaVuSansBold));
  ASSERT_EQ(dejavu.size(), 1u);
  EXPECT_EQ(dejavu[0].postscript_name, "DejaVuSans-Bold");
  EXPECT_EQ(dejavu[0].weight, 700);
  EXPECT_FALSE(dejavu[0].has_hangul);

  auto names = fonts::read_face_names(bytes_of(kDejaVuSansBold), 0);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Bold", "DejaVuSans-Bold"}));
}

// Truncated and damaged files give fewer faces, never a crash or an out-of-bounds read (the
// sanitizer build checks the reads).
TEST(RealFonts, TruncatedAndDamagedFilesAreSafe) {
  Bytes font = bytes_of(kDejaVuSans);
  Bytes ttc = collection({{{tag("name"), name_table({{3, 1, 0x409, 1, "A"}})}}, {}});
  std::mt19937 rng(7);
  for (Bytes* source : {&font, &ttc}) {
    // The step grows with the length: 0, 1, 2, 3, 5, 7, 10 and so on, dense in the headers and
    // sparse in the bulk.
    for (size_t cut = 0; cut < source->size(); cut += 1 + cut / 3) {
      std::span<const uint8_t> part(source->data(), cut);
      (void)fonts::read_font_faces(part);
      (void)fonts::read_face_names(part, 0);
    }
    for (int i = 0; i < 300; ++i) {
      std::vector<std::pair<size_t, uint8_t>> saved;
      for (int k = 0; k < 8; ++k) {
        size_t at = rng() % 512 % source->size();
        saved.emplace_back(at, (*source)[at]);
        (*source)[at] = uint8_t(rng());
      }
      (void)fonts::read_font_faces(*source);
      (void)fonts::read_face_names(*source, 0);
      // Undone newest first, as one byte may be hit twice: if 0x00 and then 0x5A were saved for
      // it, 0x5A goes back first and 0x00 last.
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) (*source)[it->first] = it->second;
    }
  }
}

}  // namespace
