// Measuring faces for the writer tests: a Latin test face ("Test Sans": letters and digits 0.5 em,
// space 0.25 em) and a Korean one ("Test Gothic": Hangul and CJK punctuation 1 em), built in
// code, with a document whose font table names them.
#pragma once

#include <memory>
#include <string>

#include "doc_builder.h"
#include "fonts/faces.h"
#include "fonts/metrics.h"
#include "font_builder.h"

namespace qmtest {

inline fonttest::TestFont latin_test_font() {
  fonttest::TestFont f;
  f.family = "Test Sans";
  f.postscript = "TestSans-Regular";
  f.glyphs.emplace_back(U' ', 250);
  for (char32_t c = 0x21; c < 0x7F; ++c) f.glyphs.emplace_back(c, 500);
  return f;
}

inline fonttest::TestFont korean_test_font() {
  fonttest::TestFont f;
  f.family = "Test Gothic";
  f.postscript = "TestGothic-Regular";
  f.glyphs = {{U' ', 250}, {U'a', 500}, {0x3000, 1000}, {0x300C, 1000}, {0x300D, 1000}, {0x3002, 1000}};
  for (char32_t c : std::u32string(U"가나다라마바사아한글물질상태")) f.glyphs.emplace_back(c, 1000);
  f.os2.typo_ascender = 880;
  f.os2.typo_descender = -120;
  return f;
}

struct MeasureFixture {
  fonts::PageFaces faces;
  MeasureFixture() {
    for (const fonttest::TestFont& f : {latin_test_font(), korean_test_font()}) {
      auto bytes = std::make_shared<const fonttest::Bytes>(fonttest::build(f));
      faces.emplace(fonts::font_name_key(f.postscript), fonts::load_font_face(bytes, f.postscript));
    }
  }
  // Names the two faces in the document's font table; "ParagraphStyle/Body" sets Test Sans 10 pt.
  static void add_fonts(udm::Document& doc) {
    for (const fonttest::TestFont& f : {latin_test_font(), korean_test_font()}) {
      udm::IdmlFontFamily family;
      family.name = f.family;
      family.fonts.push_back(font(f.family, "Regular", f.postscript));
      doc.fonts[f.family] = family;
    }
  }
};

}  // namespace qmtest
