// A small builder of document models for the writer tests, and helpers to look into packages.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docx/package/package.h"
#include "fonts/font_setup.h"
#include "support/xml.h"
#include "support/zip.h"
#include "udm/document.h"

namespace qmtest {

using udm::PropertyMap;
using udm::PropertyValue;

// Adds the pairs in list order, so the outcome for a key given twice is whatever
// PropertyMap::insert does with the second.
inline PropertyMap props(std::initializer_list<std::pair<std::string, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

// The other run helpers (text, tab, line_break, special) all end here. An omitted char_style stays
// an empty optional, not an empty style name.
inline udm::TextRun run(udm::RunContent content, PropertyMap attrs = {}, std::optional<std::string> char_style = {}) {
  udm::TextRun r;
  r.content = std::move(content);
  r.attrs = std::move(attrs);
  r.char_style = std::move(char_style);
  return r;
}
inline udm::TextRun text(std::string t, PropertyMap attrs = {}) { return run(udm::content::Text{std::move(t)}, std::move(attrs)); }
inline udm::TextRun tab() { return run(udm::content::Tab{}); }
inline udm::TextRun line_break() { return run(udm::content::LineBreak{}); }
inline udm::TextRun special(std::string name, uint32_t code, PropertyMap attrs = {}) {
  return run(udm::content::Special{std::move(name), code}, std::move(attrs));
}

inline udm::ImageRef picture(std::string file_name) {
  udm::ImageRef r;
  r.file_name = std::move(file_name);
  return r;
}

inline udm::IdmlFont font(std::string name, std::string style, std::optional<std::string> post_script = {}) {
  udm::IdmlFont f;
  f.name = std::move(name);
  f.font_style_name = std::move(style);
  f.post_script_name = std::move(post_script);
  return f;
}

// The story is the part of the id before the first colon: "s0:p1" belongs to story "s0". An id
// without a colon becomes the story as a whole, because substr then takes everything. It is read
// from p.id since id has been moved from by then.
inline udm::Paragraph para(std::string id, std::vector<udm::TextRun> runs, std::string style = "ParagraphStyle/Body",
                           PropertyMap attrs = {}) {
  udm::Paragraph p;
  p.id = std::move(id);
  p.style = std::move(style);
  p.runs = std::move(runs);
  p.attrs = std::move(attrs);
  p.meta.story = p.id.substr(0, p.id.find(':'));
  return p;
}

// The visible text follows from the other arguments: number 3 gives "3.", a numbered item without
// a number gives an empty text, and an unnumbered item gives a bullet whatever number is passed.
// The expression is only stored; it does not shape the text.
inline udm::ListItem list_item(bool numbered, uint32_t level, std::optional<uint32_t> number, std::string list = "L",
                               std::optional<std::string> expression = std::nullopt) {
  udm::ListItem l;
  l.list = std::move(list);
  l.numbered = numbered;
  l.level = level;
  l.number = number;
  l.expression = std::move(expression);
  l.text = numbered ? (number ? std::to_string(*number) + "." : "") : "\u2022";
  return l;
}

inline udm::TableCell cell(uint32_t row, uint32_t column, std::vector<udm::Block> blocks, PropertyMap attrs = {},
                           uint32_t row_span = 1, uint32_t column_span = 1) {
  udm::TableCell c;
  c.row = row;
  c.column = column;
  c.blocks = std::move(blocks);
  c.attrs = std::move(attrs);
  c.row_span = row_span;
  c.column_span = column_span;
  return c;
}

// The index is taken as given and not compared with the row fields of the cells, so the caller
// keeps the two in step.
inline udm::TableRow row(uint32_t index, std::vector<udm::TableCell> cells, std::optional<double> height = {},
                         PropertyMap attrs = {}) {
  udm::TableRow r;
  r.index = index;
  r.cells = std::move(cells);
  r.height = height;
  r.attrs = std::move(attrs);
  return r;
}

inline udm::Table table(std::string id, std::vector<double> widths, std::vector<udm::TableRow> rows) {
  udm::Table t;
  t.id = std::move(id);
  t.column_widths = std::move(widths);
  t.rows = std::move(rows);
  return t;
}

// The adding methods return the builder so that calls can be chained; the finished model is read
// straight from doc, which tests may also edit by hand.
struct DocBuilder {
  udm::Document doc = udm::Document::make("idml");

  // Starts with one section, so section 0 exists even if nothing is added. A test for a document
  // without sections has to clear the list itself, and a later section() or add() would grow it
  // again.
  DocBuilder() { doc.sections.emplace_back(); }
  // Grows the list up to the index asked for: section(2) on a new builder appends two sections. Do
  // not hold the reference over a call that may add sections, as growth can move them.
  udm::Section& section(size_t i = 0) {
    while (doc.sections.size() <= i) doc.sections.emplace_back();
    return doc.sections[i];
  }
  // Sets the default page of the first section only; later sections need theirs set through
  // section(i).
  DocBuilder& page(double width, double height) {
    section().default_page = udm::DefaultPage{width, height, {}};
    return *this;
  }
  DocBuilder& add(udm::Block b, size_t section_index = 0) {
    section(section_index).body.push_back(std::move(b));
    return *this;
  }
  // Both maps of the style start as copies of props. The parent in based_on is only recorded and
  // nothing is inherited from it, so a test that needs inherited values in the resolved map must
  // pass them in. A second style with the same id replaces the first.
  DocBuilder& paragraph_style(std::string id, std::string name, PropertyMap props = {},
                              std::optional<std::string> based_on = {}) {
    udm::Style s{id, std::move(name), std::move(based_on), props, props, {}};
    // GREP styles are held beside the resolved map, as the reader leaves them.
    if (const udm::PropertyValue* greps = props.get("AllGREPStyles"); greps && greps->as_list()) {
      // greps points into the props parameter, not into the style, so removing the key from
      // s.resolved cannot invalidate it. The other copy of the properties keeps the key.
      s.grep_styles = udm::SharedListPrefix(*greps->as_list());
      s.resolved.remove("AllGREPStyles");
    }
    // So are tab stops.
    if (const udm::PropertyValue* tabs = props.get("TabList")) {
      // Merging into an empty list means that the style holds its own stops only, none from
      // based_on.
      s.tab_stops = udm::TabStopList().merged(*tabs);
      s.resolved.remove("TabList");
    }
    doc.paragraph_styles[id] = std::move(s);
    return *this;
  }
  // Unlike paragraph_style, nothing is split off here: an AllGREPStyles or TabList entry would
  // stay in both maps.
  DocBuilder& character_style(std::string id, std::string name, PropertyMap props = {},
                              std::optional<std::string> based_on = {}) {
    udm::Style s{id, std::move(name), std::move(based_on), props, props, {}};
    doc.character_styles[id] = std::move(s);
    return *this;
  }
  // The id serves as the name too, so a test cannot tell from the result which of the two the
  // writer used.
  DocBuilder& swatch(std::string id, udm::Rgb rgb, udm::SwatchSpaceKind space = udm::SwatchSpaceKind::Rgb) {
    udm::Swatch s;
    s.id = id;
    s.name = id;
    s.rgb = rgb;
    s.space.kind = space;
    doc.swatches[id] = std::move(s);
    return *this;
  }
};

// Each call sets up its own font map, so tests can change the returned options without affecting
// one another.
inline docx::DocxOptions options() {
  docx::DocxOptions o;
  o.fonts = fonts::new_font_map();
  return o;
}

// Every entry of a package by name, read whole.
inline std::map<std::string, std::string> entries_of(const std::vector<uint8_t>& package) {
  // Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
  // value. A package that does not open gives an empty map, an unreadable entry is left out, and
  // of two entries with one name the later wins.
  std::map<std::string, std::string> out;
  auto reader = support::ZipReader::open(package);
  EXPECT_TRUE(reader.has_value());
  if (!reader) return out;
  for (const auto& e : reader->entries()) {
    auto bytes = reader->read(e, 1ull << 30);
    EXPECT_TRUE(bytes.has_value()) << e.name;
    if (bytes) out[e.name] = std::string(bytes->begin(), bytes->end());
  }
  return out;
}

// The text between `from` and the first `to` after it (empty when absent).
inline std::string between(const std::string& s, const std::string& from, const std::string& to) {
  // With "<a>" and "</a>", the string "<a>x</a>" gives "x". An empty result can mean a missing
  // mark or nothing between the marks, so a check for emptiness cannot tell them apart.
  size_t a = s.find(from);
  if (a == std::string::npos) return {};
  a += from.size();
  size_t b = s.find(to, a);
  return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

// Counts matches that do not overlap: "aa" occurs once in "aaa" and twice in "aaaa". The piece
// must not be empty, since the search would then never move on.
inline size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace qmtest

#include <memory>

#include "docx/package/body.h"
#include "docx/context/numbering.h"
#include "docx/package/styles.h"

namespace qmtest {

// A composing context over a document, for calling the body writers directly.
struct Harness {
  // These members are declared before ctx, which is built from them, so they are destroyed after
  // it. Keep ctx last.
  udm::Document doc;
  docx::DocxOptions opts = options();
  docx::StyleNameMaps maps;
  docx::NumberingRegistry numbering;
  std::unique_ptr<docx::body::Ctx> ctx;

  // The order matters: style names and numbering are worked out from the stored document first,
  // then handed to the context. Only section bodies are registered for numbering, so lists in
  // headers, footers or blocks passed in later are not.
  explicit Harness(udm::Document d) : doc(std::move(d)) {
    maps = docx::build_style_name_maps(doc);
    for (const udm::Section& s : doc.sections)
      for (const udm::Block& b : s.body) docx::register_numbering_in_block(numbering, b);
    ctx = std::make_unique<docx::body::Ctx>(doc, opts, maps, numbering);
  }
  // Each call writes into a new Xml, but the context is shared: counters, tallies and diagnostics
  // carry over from one call to the next.
  std::string paragraph(const udm::Paragraph& p) {
    docx::Xml x;
    docx::body::write_paragraph(x, *ctx, p);
    return x.take();
  }
  std::string table(const udm::Table& t) {
    docx::Xml x;
    docx::body::write_table(x, *ctx, t);
    return x.take();
  }
  // With nested set, the blocks are written as the content of a container such as a table cell,
  // which changes how an empty list, a final table and vertical paragraphs come out.
  std::string blocks(const std::vector<udm::Block>& b, bool nested) {
    docx::Xml x;
    docx::body::write_blocks(x, *ctx, b, nested);
    return x.take();
  }
  // "CODE: message" of every diagnostic so far, in order.
  std::vector<std::string> diagnostics() const {
    std::vector<std::string> out;
    for (const auto& d : ctx->diagnostics) out.push_back(d.code + ": " + d.message);
    return out;
  }
};

}  // namespace qmtest
