// Writes an INDD document of one shape and size with the test builders, for the scaling
// benchmark's INDD rows:
//     indd_gen SHAPE N OUTPUT.indd
// SHAPE is one of
//     stories   N stories, each in a text frame of its own, 20 frames a page
//     pieces    one story whose text is stored in N pieces, a paragraph each, in one frame
//     items     N rectangles on one page beside a text frame
//     spreads   N spreads of one page, each with a text frame of a story of its own
//     styles    N paragraph styles, a paragraph in each, in one frame
// The text is "QZ" and a word in every paragraph, so that the DOCX shows how much of it arrived.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd_builder.h"

namespace {

using indd_test::DatabaseBuilder;
using indd_test::W;
using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

constexpr uint32_t kRoot = 1, kLayer = 2, kLayerColour = 3, kNormalParagraph = 4, kNoCharacterStyle = 5, kRed = 6;
constexpr uint32_t kSpreadClass = 5, kLayerGroupClass = 6, kPageClass = 1295, kSplineClass = 25089;
constexpr uint32_t kColumnClass = 611, kFrameClass = 551, kThreadClass = 2000, kStoryClass = 513;
constexpr uint32_t kTextStyleClass = 517, kPieceClass = 639, kColourClass = 7941;
constexpr uint32_t kGraphicAttrs = 28163, kFillColor = 28264;
constexpr uint32_t kTextStrand = 564, kCharacterStrand = 565, kParagraphStrand = 566;
constexpr uint32_t kText = 514, kCharacterRuns = 515, kParagraphRuns = 516;
constexpr double kPageWidth = 612, kPageHeight = 792;

class Document {
 public:
  Document() {
    db_.packed = true;
    W layer = db_.w();
    layer.u16(1).u16(1).u16(1).u16(0).u16(0).u32(kLayerColour).u16(1).u16(0).u8(0);
    layer.str(u"Layer 1");
    layer.u16(1);
    db_.add_chunks(kLayer, 770, {{772, layer.b}});
    W colour = db_.w();
    colour.u32(5).u16(3).f64(0.5).f64(0.25).f64(1);
    db_.add_chunks(kLayerColour, 7953, {{7937, colour.b}});
    text_style(kNormalParagraph, u"NormalParagraphStyle", true, true);
    text_style(kNoCharacterStyle, u"[No character style]", false, true);
    W head = db_.w(), values = db_.w();
    head.flagged(0, u"Red").u32(5);
    values.u32(6).u16(4).f64(0).f64(100).f64(100).f64(0);
    db_.add_chunks(kRed, kColourClass, {{7952, head.b}, {7937, values.b}, {7945, W(db_.be()).u32(0).b}});
  }

  uint32_t uid() { return next_++; }

  // A paragraph style of the name, based on no other.
  uint32_t paragraph_style(const std::u16string& name) {
    const uint32_t u = uid();
    text_style(u, name, true, false);
    return u;
  }

  // A story of the paragraphs, each "QZ" and a word and a paragraph return, its text in
  // `pieces_of_text` pieces of the paragraphs (one piece when 1), paragraph i in style styles[i]
  // when given.
  uint32_t story(size_t paragraphs, size_t pieces_of_text = 1, const std::vector<uint32_t>& styles = {}) {
    const uint32_t u = uid();
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> text_records;  // (length, record)
    for (size_t i = 0; i < paragraphs; ++i) {
      std::u16string t = u"QZ w";
      for (char c : std::to_string(i)) t += static_cast<char16_t>(c);
      t += u'\r';
      W r = db_.w();
      r.u32(static_cast<uint32_t>(t.size())).segments(t);
      text_records.emplace_back(static_cast<uint32_t>(t.size()), r.b);
    }
    uint32_t total = 0;
    for (const auto& [length, record] : text_records) total += length;
    // The text in pieces of whole paragraphs; the runs in one piece each.
    std::vector<std::pair<uint32_t, std::vector<std::vector<uint8_t>>>> pieces;  // (length, records)
    const size_t per_piece = (paragraphs + pieces_of_text - 1) / std::max<size_t>(pieces_of_text, 1);
    for (size_t i = 0; i < text_records.size(); i += per_piece) {
      auto& piece = pieces.emplace_back();
      for (size_t k = i; k < std::min(text_records.size(), i + per_piece); ++k) {
        piece.first += text_records[k].first;
        piece.second.push_back(text_records[k].second);
      }
    }
    const uint32_t text_strand = strand(kText, kTextStrand, pieces);
    std::vector<std::vector<uint8_t>> paragraph_runs;
    for (size_t i = 0; i < paragraphs; ++i) {
      W r = db_.w();
      r.u32(text_records[i].first).u32(styles.empty() ? kNormalParagraph : styles[i]).u16(0);
      paragraph_runs.push_back(r.b);
    }
    const uint32_t paragraph_strand = strand(kParagraphRuns, kParagraphStrand, {{total, paragraph_runs}});
    W run = db_.w();
    run.u32(total).u32(kNoCharacterStyle).u16(0);
    const uint32_t character_strand = strand(kCharacterRuns, kCharacterStrand, {{total, {run.b}}});
    W head = db_.w();
    head.zeros(6).u32(text_strand).u32(2).u32(paragraph_strand).u32(character_strand);
    db_.add_chunks(u, kStoryClass, {{547, head.b}});
    stories_.push_back(u);
    return u;
  }

  // A text frame showing the story, at (x, y) of the page, w by h.
  uint32_t text_frame(uint32_t story_uid, double x, double y, double w, double h) {
    const uint32_t item = uid(), column = uid(), frame = uid(), thread = uid();
    W options = db_.w();
    options.u32(1).f64(12).u8(0).u8(0).f64(0).zeros(18);
    db_.add_chunks(item, kSplineClass, {{347, child_list({column})}, {5675, rectangle(x, y, w, h)}});
    db_.add_chunks(column, kColumnClass, {{347, child_list({frame}, item)}, {721, options.b}, {734, transform(0, 0)}});
    db_.add_chunks(frame, kFrameClass, {{347, child_list({}, column)}, {544, W(db_.be()).u32(thread).b}});
    db_.add_chunks(thread, kThreadClass, {{517, W(db_.be()).u32(story_uid).u32(1).u32(frame).b}});
    return item;
  }

  // A rectangle filled with the red swatch.
  uint32_t rectangle_item(double x, double y, double w, double h) {
    const uint32_t item = uid();
    W fill = db_.w();
    fill.u32(1).u32(kFillColor).u16(12).u16(1).u32(kFillColor).u16(4).u32(kRed);
    db_.add_chunks(item, kSplineClass, {{5675, rectangle(x, y, w, h)}, {kGraphicAttrs, fill.b}});
    return item;
  }

  // A spread of one page holding the items.
  void spread(const std::vector<uint32_t>& items) {
    const uint32_t s = uid(), group = uid(), page = uid();
    W bounds = db_.w();
    bounds.f64(0).f64(0).f64(kPageWidth).f64(kPageHeight);
    db_.add_chunks(page, kPageClass, {{337, transform(0, 0)}, {340, bounds.b}});
    std::vector<uint32_t> children{page};
    children.insert(children.end(), items.begin(), items.end());
    W list = db_.w();
    list.zeros(8).u32(static_cast<uint32_t>(children.size()));
    for (uint32_t c : children) list.u32(c);
    db_.add_chunks(group, kLayerGroupClass, {{770, W(db_.be()).u32(kLayer).b}, {771, list.b}});
    W groups = db_.w();
    groups.zeros(8).u32(1).u32(group);
    db_.add_chunks(s, kSpreadClass, {{1283, groups.b}});
    spreads_.push_back(s);
  }

  std::vector<uint8_t> build() {
    db_.add_chunks(kRoot, std::nullopt, {{769, list(std::vector<uint32_t>{kLayer})}, {787, W(db_.be()).u32(kLayer).b},
                                         {1281, list(spreads_)}, {546, list(stories_)}});
    return db_.build();
  }

 private:
  // A text style head: no next or parent style, no preview colour or shortcut, the kind, the
  // name (a built-in one is written with $ID/).
  void text_style(uint32_t u, const std::u16string& name, bool paragraph, bool builtin) {
    W head = db_.w();
    head.u32(0).u32(0).u32(0).u32(0).u8(0).u8(0).u16(paragraph ? 1 : 0).u16(0);
    head.flagged(builtin ? 1 : 0, name);
    db_.add_chunks(u, kTextStyleClass, {{560, head.b}});
  }
  // A strand of pieces, each (length, records) of `kind`.
  uint32_t strand(uint32_t kind, uint32_t strand_class,
                  const std::vector<std::pair<uint32_t, std::vector<std::vector<uint8_t>>>>& pieces) {
    const uint32_t s = uid();
    W listing = db_.w();
    listing.u16(static_cast<uint16_t>(pieces.size()));
    for (const auto& [length, records] : pieces) {
      const uint32_t p = uid();
      W piece = db_.w();
      piece.u32(kind).u32(s).u16(static_cast<uint16_t>(records.size()));
      for (const std::vector<uint8_t>& r : records) piece.u32(static_cast<uint32_t>(r.size())).bytes(r);
      db_.add_chunks(p, kPieceClass, {{610, piece.b}});
      listing.u32(length).u32(p);
    }
    db_.add_chunks(s, strand_class, {{609, listing.b}});
    return s;
  }
  std::vector<uint8_t> list(const std::vector<uint32_t>& uids) {
    W w = db_.w();
    w.u32(static_cast<uint32_t>(uids.size()));
    for (uint32_t u : uids) w.u32(u);
    return w.b;
  }
  std::vector<uint8_t> child_list(const std::vector<uint32_t>& uids, uint32_t parent = 0) {
    W w = db_.w();
    w.u32(0).u32(parent).u32(static_cast<uint32_t>(uids.size()));
    for (uint32_t u : uids) w.u32(u);
    return w.b;
  }
  std::vector<uint8_t> transform(double tx, double ty) {
    W w = db_.w();
    w.f64(1).f64(0).f64(0).f64(1).f64(tx).f64(ty);
    return w.b;
  }
  // A closed path of straight points around the box.
  std::vector<uint8_t> rectangle(double x, double y, double w, double h) {
    W out = db_.w();
    out.u32(1).u32(4);
    for (auto [px, py] : {std::pair{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}}) out.u32(2).f64(px).f64(py);
    out.u16(0);
    return out.b;
  }

  DatabaseBuilder db_;
  uint32_t next_ = 10;
  std::vector<uint32_t> spreads_, stories_;
};

constexpr size_t kFramesPerPage = 20;

bool generate(std::string_view shape, size_t n, Document& doc) {
  if (shape == "stories") {
    std::vector<uint32_t> items;
    for (size_t i = 0; i < n; ++i) {
      const size_t row = i % kFramesPerPage;
      items.push_back(doc.text_frame(doc.story(1), 36, 36 + 36 * static_cast<double>(row), 500, 30));
      if (row + 1 == kFramesPerPage || i + 1 == n) doc.spread(std::exchange(items, {}));
    }
  } else if (shape == "pieces") {
    doc.spread({doc.text_frame(doc.story(n, n), 36, 36, 540, 720)});
  } else if (shape == "items") {
    std::vector<uint32_t> items{doc.text_frame(doc.story(1), 36, 36, 540, 30)};
    for (size_t i = 0; i < n; ++i)
      items.push_back(doc.rectangle_item(36 + 5 * static_cast<double>(i % 100), 80 + 5 * static_cast<double>(i / 100 % 130), 4, 4));
    doc.spread(items);
  } else if (shape == "spreads") {
    for (size_t i = 0; i < n; ++i) doc.spread({doc.text_frame(doc.story(1), 36, 36, 540, 30)});
  } else if (shape == "styles") {
    std::vector<uint32_t> styles;
    for (size_t i = 0; i < n; ++i) {
      std::u16string name = u"Style ";
      for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
      styles.push_back(doc.paragraph_style(name));
    }
    doc.spread({doc.text_frame(doc.story(n, 1, styles), 36, 36, 540, 720)});
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 0;
  if (argc != 4 || std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), n).ec != std::errc{} || n == 0) {
    std::fprintf(stderr, "usage: indd_gen stories|pieces|items|spreads|styles N OUTPUT.indd\n");
    return 2;
  }
  Document doc;
  if (!generate(argv[1], n, doc)) {
    std::fprintf(stderr, "indd_gen: unknown shape %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> bytes = doc.build();
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "indd_gen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
