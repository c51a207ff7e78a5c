/*
 * Implements the document model's lookups: uniform access to a block's metadata and id, the plain
 * text and character count of run content, and the effective properties of paragraphs and runs.
 * Properties are built by laying maps over one another from the most general to the most specific.
 * The text and count functions switch on the same content variants but answer different questions,
 * so a new variant has to be considered in both.
 */
#include "udm/document.h"

#include "support/utf8.h"
#include "support/xml.h"

namespace udm {

std::string_view severity_text(Severity s) {
  switch (s) {
    case Severity::Info: return "Info";
    case Severity::Warning: return "Warning";
    case Severity::Error: return "Error";
  }
  // Reached only by a value outside the three enumerators.
  return "Info";
}

bool TableCell::operator==(const TableCell& o) const {
  return blocks == o.blocks && style == o.style && attrs == o.attrs && column == o.column && row == o.row &&
         row_span == o.row_span && column_span == o.column_span;
}

bool content::Note::operator==(const Note& o) const { return kind == o.kind && blocks == o.blocks && range == o.range; }

// Image and paragraph are tried first; what remains must be a table, or std::get throws. The const
// overload and id() follow the same order.
BlockMeta& Block::meta() {
  if (ImageBlock* i = image()) return i->meta;
  if (Paragraph* p = paragraph()) return p->meta;
  return std::get<Table>(value).meta;
}

const BlockMeta& Block::meta() const {
  if (const ImageBlock* i = image()) return i->meta;
  if (const Paragraph* p = paragraph()) return p->meta;
  return std::get<Table>(value).meta;
}

// An image has its name serve as the id.
const std::string& Block::id() const {
  if (const ImageBlock* i = image()) return i->name;
  if (const Paragraph* p = paragraph()) return p->id;
  return std::get<Table>(value).id;
}

Document Document::make(std::string_view source_format) {
  Document d;
  d.meta.source_format = std::string(source_format);
  return d;
}

namespace {

// Joins the text of the token elements in document order, so a fraction of mi "a" over mn "2"
// gives "a2". Markup that fails to parse gives an empty string.
std::string mathml_token_text(std::string_view mathml) {
  auto doc = support::parse_xml(mathml);
  if (!doc) return {};
  std::string out;
  // Walk iteratively; the MathML comes from the document.
  std::vector<pugi::xml_node> stack{(*doc)->document_element()};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n.type() == pugi::node_element) {
      std::string_view ln = support::local_name(n);
      if (ln == "mi" || ln == "mn" || ln == "mo" || ln == "ms" || ln == "mtext") {
        out += support::node_text(n);
        // A token's text is taken whole, so its children must not be visited again.
        continue;
      }
    }
    std::vector<pugi::xml_node> kids;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) kids.push_back(c);
    // Pushed in reverse so that the first child is popped first, which keeps the reading order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace

std::string run_content_text(const RunContent& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, content::Text>) return v.text;
        else if constexpr (std::is_same_v<T, content::Tab>) return "\t";
        else if constexpr (std::is_same_v<T, content::LineBreak>) return "\u2028";
        else if constexpr (std::is_same_v<T, content::Special>)
          return support::is_scalar_value(v.code) ? support::utf8_of(v.code) : std::string();
        else if constexpr (std::is_same_v<T, content::Frame> || std::is_same_v<T, content::Note>) return {};
        else if constexpr (std::is_same_v<T, content::TextVariable>) return v.text;
        else return mathml_token_text(v.mathml);
      },
      c);
}

// Text is counted in Unicode scalars, not bytes. Math counts 0 although run_content_text returns
// its token text, so this is not the length of that string. The GREP pass adds these counts up to
// place matches in runs, and grep_run_text likewise gives nothing for math, frames and notes.
size_t run_content_char_count(const RunContent& c) {
  return std::visit(
      [](const auto& v) -> size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, content::Text>) return support::count_scalars(v.text);
        else if constexpr (std::is_same_v<T, content::TextVariable>) return support::count_scalars(v.text);
        else if constexpr (std::is_same_v<T, content::Frame> || std::is_same_v<T, content::Math> ||
                           std::is_same_v<T, content::Note>)
          return 0;
        else return 1;
      },
      c);
}

// The paragraph's own attributes override its style's, except that tab stops are merged. An
// unknown style contributes nothing.
PropertyMap paragraph_properties(const StyleMap& paragraph_styles, const Paragraph& paragraph) {
  PropertyMap result;
  TabStopList tabs;
  if (auto it = paragraph_styles.find(paragraph.style); it != paragraph_styles.end()) {
    result = it->second.resolved;
    tabs = it->second.tab_stops;
  }
  result.overlay(paragraph.attrs);
  if (const PropertyValue* own = paragraph.attrs.get("TabList")) tabs = tabs.merged(*own);
  // Has to follow the overlay, which brings in the paragraph's unmerged TabList.
  if (std::optional<PropertyValue> list = tabs.value()) result.insert("TabList", std::move(*list));
  return result;
}

// Later layers win: paragraph style, paragraph attributes, character style, then the run's own
// attributes. Tab lists are not merged here as they are in paragraph_properties.
PropertyMap run_properties(const Document& document, const Paragraph& paragraph, const TextRun& run) {
  PropertyMap result;
  if (auto it = document.paragraph_styles.find(paragraph.style); it != document.paragraph_styles.end())
    result = it->second.resolved;
  result.overlay(paragraph.attrs);
  if (run.char_style) {
    if (auto it = document.character_styles.find(*run.char_style); it != document.character_styles.end())
      result.overlay(it->second.resolved);
  }
  result.overlay(run.attrs);
  return result;
}

}  // namespace udm
