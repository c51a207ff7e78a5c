/*
 * Turns the XML of one story into paragraphs of text runs. walk_story descends through the
 * elements, carrying the paragraph and character formatting in force, and the readers it calls
 * append runs to the paragraph open in the StoryContext. A Br or finish closes that paragraph and
 * hands it to push_paragraph, which numbers it and works out its list settings. The context also
 * holds the character offset and the list counters, so content must be read in story order and
 * finish called last. Notes are read the same way, through a context of their own.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "idml/links.h"
#include "idml/package.h"
#include "idml/styles.h"
#include "internal.h"
#include "support/numbers.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "udm/lists.h"

namespace idml {

using support::local_name;
using udm::PropertyMap;
using udm::PropertyValue;

StoryContext::StoryContext(std::string story_id, std::string paragraph_prefix, const udm::Document& styles,
                           ReadDiagnostics& diags, udm::PropertyMap ext, const DesignMapTables& designmap)
    : story_id(std::move(story_id)),
      paragraph_prefix(std::move(paragraph_prefix)),
      designmap(designmap),
      styles(styles),
      diagnostics(diags),
      story_ext(std::move(ext)) {}

// Closes a paragraph the story left without a final Br, then moves the blocks out, so the context
// has no blocks left afterwards and is not meant to be walked further.
std::vector<udm::Block> StoryContext::finish() {
  if (open_paragraph) {
    ParagraphBuilder p = std::move(*open_paragraph);
    // Moving from the value leaves the optional engaged, so without the reset a later call would
    // find a moved-from paragraph still open.
    open_paragraph.reset();
    // A break type already among the paragraph's own attributes wins over the one remembered from
    // its content.
    if (p.pending_break && !p.attrs.contains("ParagraphBreakType")) p.attrs.insert("ParagraphBreakType", *p.pending_break);
    p.pending_break.reset();
    push_paragraph(*this, std::move(p));
  }
  return std::move(blocks);
}

// The formatting is copied only when a paragraph is opened. Text that goes on into another
// ParagraphStyleRange without a Br between stays in the open paragraph and keeps the style of the
// range that opened it. The reference returned holds until the paragraph is closed.
ParagraphBuilder& ensure_paragraph(StoryContext& ctx, const ParagraphContext* paragraph) {
  // Content after a table starts a real paragraph, so the next Br has to end that one and not be
  // swallowed as the table's.
  ctx.closed_by_table = false;
  if (!ctx.open_paragraph) {
    ParagraphBuilder b;
    if (paragraph) {
      b.style = paragraph->style;
      b.attrs = paragraph->attrs;
    } else {
      b.style = std::string(udm::kNormalParagraphStyle);
    }
    ctx.open_paragraph = std::move(b);
  }
  return *ctx.open_paragraph;
}

void push_paragraph(StoryContext& ctx, ParagraphBuilder paragraph) {
  // Counted before the id is built, so ids run from 1: with prefix "s" the first paragraph is
  // "s:p1".
  ++ctx.paragraph_count;
  udm::Paragraph p;
  // This must come before the moves below, which empty the style and attributes it reads. It also
  // advances the list counters, so paragraphs have to be pushed in story order, each exactly once.
  p.list = paragraph_list_settings(ctx, paragraph.style, paragraph.attrs);
  p.id = ctx.paragraph_prefix + ":p" + std::to_string(ctx.paragraph_count);
  p.style = std::move(paragraph.style);
  p.runs = std::move(paragraph.runs);
  p.meta.story = ctx.story_id;
  p.meta.ext = ctx.story_ext;
  p.attrs = std::move(paragraph.attrs);
  ctx.blocks.emplace_back(std::move(p));
}

// Returns nothing for a paragraph that is not in a list. For a numbered one it also records the
// number given in ctx.list_counters, so a second call for the same paragraph would use up another
// number.
std::optional<udm::ListItem> paragraph_list_settings(StoryContext& ctx, const std::string& style,
                                                     const PropertyMap& attrs) {
  // Only the few list keys are needed: look them up in the paragraph first, then its style.
  const PropertyMap* style_props = nullptr;
  // A style that is not defined leaves style_props null, and then the paragraph's own attributes
  // alone decide.
  if (auto it = ctx.styles.paragraph_styles.find(style); it != ctx.styles.paragraph_styles.end())
    style_props = &it->second.resolved;
  auto get = [&](std::string_view key) -> const PropertyValue* {
    if (const PropertyValue* v = attrs.get(key)) return v;
    return style_props ? style_props->get(key) : nullptr;
  };
  const PropertyValue* type = get("BulletsAndNumberingListType");
  const std::string* type_text = type ? type->as_string() : nullptr;
  if (!type_text || (*type_text != "NumberedList" && *type_text != "BulletList")) return std::nullopt;
  bool numbered = *type_text == "NumberedList";

  uint32_t level = 1;
  if (const PropertyValue* v = get("NumberingLevel")) {
    std::optional<double> d = v->as_f64();
    // A level that is missing, not a number, NaN or below 1 becomes 1; 2.7 is cut to 2.
    double x = d && !std::isnan(*d) ? std::max(*d, 1.0) : 1.0;
    level = support::truncate_to<uint32_t>(x);
  }

  std::string list(udm::kDefaultNumberingList);
  const PropertyValue* list_value = get("AppliedNumberingList");
  // NumberingList is consulted only when AppliedNumberingList is found in neither the paragraph
  // nor its style, so an applied list from the style wins over a NumberingList on the paragraph.
  if (!list_value) list_value = get("NumberingList");
  if (list_value) {
    // An empty name, the name "n" and a value that is not text all leave the default list in
    // place.
    if (const std::string* s = list_value->as_string(); s && !s->empty() && *s != "n") list = *s;
  }

  udm::ListItem item;
  item.list = list;
  item.level = level;
  item.numbered = numbered;
  if (numbered) {
    const PropertyValue* f = get("NumberingFormat");
    std::string format = f && f->as_string() ? *f->as_string() : "1, 2, 3, 4...";
    const PropertyValue* e = get("NumberingExpression");
    std::string expression = e && e->as_string() ? *e->as_string() : "^#.^t";
    // Numbering goes on unless NumberingContinue says otherwise, either as a boolean false or as
    // the text "false".
    bool restart = false;
    if (const PropertyValue* c = get("NumberingContinue")) {
      if (const bool* b = c->as_bool()) restart = !*b;
      else if (const std::string* s = c->as_string()) restart = *s == "false";
    }
    uint32_t start = 1;
    if (const PropertyValue* s = get("NumberingStartAt")) {
      // A negative start is taken as 0, since the number is unsigned.
      if (auto d = s->as_f64()) start = *d < 0 ? 0 : support::truncate_to<uint32_t>(*d);
    }
    uint32_t number = start;
    auto key = std::make_pair(list, level);
    auto it = ctx.list_counters.find(key);
    // The counter holds the last number given, not the next. With a start of 5, three paragraphs
    // get 5, 6 and 7, and a fourth that restarts gets 5 again. Each pair of list and level counts
    // on its own, and at UINT32_MAX the number stays there instead of wrapping to 0.
    if (it != ctx.list_counters.end() && !restart) number = it->second == UINT32_MAX ? UINT32_MAX : it->second + 1;
    ctx.list_counters[key] = number;
    item.text = udm::expand_numbering_expression(expression, udm::format_list_number(number, format));
    item.format = std::move(format);
    item.expression = std::move(expression);
    item.number = number;
  } else {
    // The bullet stays U+2022 unless BulletChar is a map whose BulletCharacterValue is a
    // non-negative number that makes a valid scalar value.
    std::string bullet = "\u2022";
    if (const PropertyValue* b = get("BulletChar")) {
      if (const PropertyMap* m = b->as_map(); m && !m->empty()) {
        if (const PropertyValue* v = m->get("BulletCharacterValue")) {
          if (auto d = v->as_f64(); d && *d >= 0) {
            uint32_t code = support::truncate_to<uint32_t>(*d);
            if (support::is_scalar_value(code)) bullet = support::utf8_of(code);
          }
        }
      }
    }
    item.text = bullet;
    item.bullet = std::move(bullet);
  }
  return item;
}

// Gives the number of Unicode scalars, which is the unit of the story's offsets, not bytes: "a"
// followed by U+2028 is four bytes but counts as 2.
size_t content_scalar_count(std::string_view text) {
  // Well-formed text, the usual case, is counted here in one pass: ASCII eight bytes at a time,
  // each other sequence by its lead byte once its continuation bytes are checked. At the first
  // ill-formed sequence the whole text goes to the general count, which decides what it counts as.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0, n = 0;
  while (i < size) {
    // A byte outside ASCII has its top bit set, so one mask tests eight bytes at once. The copy
    // avoids an unaligned read, and the size check keeps it inside the text; a shorter tail goes
    // byte by byte.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (!(word & 0x8080808080808080ull)) {
        i += 8, n += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i, ++n;
      continue;
    }
    size_t need;
    // The second byte has a narrower range after some lead bytes: after E0 and F0 a lower one
    // would be an overlong form, after ED a higher one would be a surrogate, and after F4 a higher
    // one would pass U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return support::count_scalars(text);
    }
    // The length is tested first, so that p[i + 1] and the bytes after it exist. With E2 80 at the
    // end of the text, two bytes remain and need is 2, so the sequence is cut short and the
    // general count takes over.
    if (size - i <= need || p[i + 1] < lo || p[i + 1] > hi) return support::count_scalars(text);
    for (size_t k = 2; k <= need; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return support::count_scalars(text);
    i += need + 1, ++n;
  }
  return n;
}

namespace story_detail {

// Gives the run its place in the story and moves the offset past it, so runs must be made in the
// order of the text. At offset 10 the text "abc" gets the span 10 with length 3 and leaves the
// offset at 13. Content other than text counts as one character.
udm::TextRun make_run(StoryContext& ctx, udm::RunContent content, const CharacterContext* character) {
  udm::TextRun run;
  uint32_t len = 1;
  // The length is measured before the content is moved into the run.
  if (const auto* t = std::get_if<udm::content::Text>(&content))
    len = support::truncate_to<uint32_t>(static_cast<double>(content_scalar_count(t->text)));
  run.content = std::move(content);
  if (character) {
    run.char_style = character->style;
    run.attrs = character->attrs;
  }
  run.source = udm::SourceSpan{ctx.paragraph_prefix, ctx.char_offset, len};
  // The offset stops at UINT32_MAX; the test subtracts so that the sum itself cannot overflow.
  ctx.char_offset = ctx.char_offset > UINT32_MAX - len ? UINT32_MAX : ctx.char_offset + len;
  return run;
}

}  // namespace story_detail

using story_detail::make_run;

// Appends to `out` without clearing it, so one call for each text node builds up a single
// sequence. "a\tb" gives the text "a", a tab and the text "b"; empty pieces between separators are
// not emitted.
void split_content_text(std::string_view text, std::vector<udm::RunContent>& out) {
  // Scanned by bytes: a tab or the three bytes of U+2028 are never part of another character's
  // sequence, valid or not, so the text between them is copied whole.
  size_t start = 0, pos = 0;
  auto flush = [&](size_t end) {
    if (end > start) out.emplace_back(udm::content::Text{std::string(text.substr(start, end - start))});
  };
  while (pos < text.size()) {
    if (text[pos] == '\t') {
      flush(pos);
      out.emplace_back(udm::content::Tab{});
      start = ++pos;
    } else if (text[pos] == '\xE2' && pos + 2 < text.size() && text[pos + 1] == '\x80' && text[pos + 2] == '\xA8') {
      flush(pos);
      out.emplace_back(udm::content::LineBreak{});
      // Both positions move past all three bytes, so the next piece of text does not begin inside
      // the separator.
      start = pos += 3;
    } else {
      ++pos;
    }
  }
  flush(pos);
}

namespace {

void check_style_ref(StoryContext& ctx, const std::string& name, bool defined) {
  if (defined) return;
  // The insertion succeeds only the first time a name comes up, so each missing style is reported
  // once however many ranges use it. read_note_text passes the same set on, which extends this to
  // the text of notes.
  if (ctx.reported_styles->insert(name).second)
    push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML004",
                     "style '" + name + "' is referenced but not defined in Styles.xml; reference kept", ctx.diag_context());
}

// Several codes fall to "Ace", so callers store the code beside the name to keep them apart.
std::string special_name(uint32_t code) {
  switch (code) {
    case 3: return "EndNestedStyle";
    case 4: return "FootnoteMarker";
    case 7: return "IndentToHere";
    case 8: return "RightIndentTab";
    case 24: return "AutoPageNumber";
    case 25: return "SectionMarker";
    default: return "Ace";
  }
}

void append_run(StoryContext& ctx, const ParagraphContext* paragraph, udm::TextRun run) {
  ensure_paragraph(ctx, paragraph).runs.push_back(std::move(run));
}

// Collects the pieces of all child nodes first and only then opens the paragraph and makes the
// runs. A Content element with nothing in it still opens a paragraph, which the next Br then
// closes.
void read_content(StoryContext& ctx, const pugi::xml_node& content, const ParagraphContext* paragraph,
                  const CharacterContext* character) {
  std::vector<udm::RunContent> items;
  for (pugi::xml_node c = content.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata: split_content_text(c.value(), items); break;
      case pugi::node_pi:
        if (std::string_view(c.name()) == "ACE") {
          if (auto code = parse_hex_u32(c.value())) {
            items.emplace_back(udm::content::Special{special_name(*code), *code});
          } else {
            push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML007",
                             "<?ACE " + std::string(c.value()) + "?> has no hexadecimal code; ignored", ctx.diag_context());
          }
        } else {
          push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML003",
                           "processing instruction <?" + std::string(c.name()) + "?> inside <Content> ignored",
                           ctx.diag_context());
        }
        break;
      case pugi::node_element:
        push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML003",
                         "unexpected element <" + std::string(local_name(c)) + "> inside <Content>; its text kept",
                         ctx.diag_context());
        // Only the text is kept: markup inside the unexpected element does not become runs of its
        // own.
        split_content_text(support::node_text(c), items);
        break;
      default: break;
    }
  }
  ParagraphBuilder& p = ensure_paragraph(ctx, paragraph);
  if (character) {
    if (const PropertyValue* b = character->attrs.get("ParagraphBreakType")) {
      const std::string* s = b->as_string();
      // The break type sits on the character range, but it applies to the paragraph's end, so it
      // is remembered until paragraph_end or finish. A later Content with another type replaces
      // it, while "Anywhere" leaves the earlier one standing.
      if (!s || *s != "Anywhere") p.pending_break = *b;
    }
  }
  // Made in document order, because each call to make_run moves the offset on.
  for (udm::RunContent& item : items) p.runs.push_back(make_run(ctx, std::move(item), character));
}

void read_processing_instruction(StoryContext& ctx, const pugi::xml_node& pi, const ParagraphContext* paragraph,
                                 const CharacterContext* character) {
  if (std::string_view(pi.name()) == "ACE") {
    if (auto code = parse_hex_u32(pi.value())) {
      udm::TextRun run = make_run(ctx, udm::content::Special{special_name(*code), *code}, character);
      append_run(ctx, paragraph, std::move(run));
    } else {
      push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML007",
                       "<?ACE " + std::string(pi.value()) + "?> has no hexadecimal code; ignored", ctx.diag_context());
    }
    return;
  }
  push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML003",
                   "processing instruction <?" + std::string(pi.name()) + "?> ignored", ctx.diag_context());
}

// The text comes from ResultText, unless that is a placeholder in angle brackets, which is emitted
// as empty text. A placeholder is reported only when the variable's definition has no running
// header style to resolve it by.
void read_text_variable_instance(StoryContext& ctx, const pugi::xml_node& e, const ParagraphContext* paragraph,
                                 const CharacterContext* character) {
  std::string name(support::attribute_by_local_name(e, "Name").value_or(""));
  auto result_attr = support::attribute_by_local_name(e, "ResultText");
  std::string result(result_attr.value_or(""));
  const TextVariableDef* def = nullptr;
  if (auto assoc = support::attribute_by_local_name(e, "AssociatedTextVariable")) {
    auto it = ctx.designmap.text_variables.find(std::string(*assoc));
    if (it != ctx.designmap.text_variables.end()) def = &it->second;
  }
  bool resolvable = def && def->running_header && def->running_header->style;
  // At least one character must stand between the brackets, so "<>" is kept as ordinary text.
  bool placeholder = result.size() > 2 && result.front() == '<' && result.back() == '>';
  if (placeholder && !resolvable)
    push_diag_string(ctx.diagnostics.list, udm::Severity::Info, "IDML008",
                     "text variable " + name + " is unresolved (" + result + "); emitted empty", ctx.diag_context());
  udm::content::TextVariable v;
  v.name = std::move(name);
  v.text = placeholder ? std::string() : result;
  if (def) {
    v.variable_type = def->variable_type;
    if (def->running_header && def->running_header->style) v.style = def->running_header->style;
  }
  // Marks a running header whose text is still to be found: the definition names a style, and
  // ResultText is absent or a placeholder. A result such as "Chapter 1" is taken as it stands and
  // leaves the mark off.
  v.running_header = resolvable && (placeholder || !result_attr);
  append_run(ctx, paragraph, make_run(ctx, std::move(v), character));
}

void paragraph_end(StoryContext& ctx, const ParagraphContext* paragraph, const CharacterContext* character) {
  // The break itself takes up one character of the story, even when no paragraph comes of it.
  ctx.char_offset = ctx.char_offset == UINT32_MAX ? UINT32_MAX : ctx.char_offset + 1;
  std::optional<PropertyValue> break_type;
  if (character)
    if (const PropertyValue* b = character->attrs.get("ParagraphBreakType")) break_type = *b;
  if (ctx.open_paragraph) {
    ParagraphBuilder p = std::move(*ctx.open_paragraph);
    ctx.open_paragraph.reset();
    // The break type of the range that holds the Br comes before the one remembered from the
    // paragraph's content.
    if (!break_type) break_type = std::move(p.pending_break);
    p.pending_break.reset();
    if (break_type) p.attrs.insert("ParagraphBreakType", std::move(*break_type));
    push_paragraph(ctx, std::move(p));
  } else if (!ctx.closed_by_table) {
    ParagraphBuilder p;
    if (paragraph) {
      p.style = paragraph->style;
      p.attrs = paragraph->attrs;
    } else {
      p.style = std::string(udm::kNormalParagraphStyle);
    }
    if (break_type) p.attrs.insert("ParagraphBreakType", std::move(*break_type));
    push_paragraph(ctx, std::move(p));
  }
  ctx.closed_by_table = false;
}

// The text of a footnote or of an endnote range, read by a context of its own under the
// paragraph prefix given; the host's offset counts what the note's context read.
std::vector<udm::Block> read_note_text(StoryContext& ctx, const pugi::xml_node& e, std::string prefix,
                                       const ParagraphContext* paragraph, const CharacterContext* character) {
  // The note's context has its own paragraph count and list counters, so its ids start again at p1
  // under the given prefix and its lists do not advance the host's numbering.
  StoryContext sub(ctx.story_id, std::move(prefix), ctx.styles, ctx.diagnostics, ctx.story_ext, ctx.designmap);
  sub.selfless_cells = ctx.selfless_cells;
  sub.reported_styles = ctx.reported_styles;
  walk_story(sub, e, paragraph, character);
  // Whatever the note's walk gathered for the whole story has to be handed up here, because the
  // context ends with this function. A further tally added to StoryContext needs the same
  // treatment.
  for (std::string& id : sub.anchored_story_ids) ctx.anchored_story_ids.push_back(std::move(id));
  sub.anchored_story_ids.clear();
  ctx.tracked_deletions += sub.tracked_deletions;
  ctx.hidden_conditional_characters += sub.hidden_conditional_characters;
  return sub.finish();
}

void read_footnote(StoryContext& ctx, const pugi::xml_node& e, const ParagraphContext* paragraph,
                   const CharacterContext* character) {
  ++ctx.footnote_count;
  udm::content::Note note;
  // The count was raised first, so the first footnote of prefix "s" has paragraphs "s:fn1:p1" and
  // on. The null contexts keep the formatting around the footnote's anchor from passing into its
  // text.
  note.blocks = read_note_text(ctx, e, ctx.paragraph_prefix + ":fn" + std::to_string(ctx.footnote_count), nullptr, nullptr);
  // However long its text, the note stands as one run of one character in the host paragraph.
  append_run(ctx, paragraph, make_run(ctx, std::move(note), character));
}

void read_endnote(StoryContext& ctx, const pugi::xml_node& e, const ParagraphContext* paragraph,
                  const CharacterContext* character) {
  udm::content::Note note;
  note.kind = udm::NoteKind::Endnote;
  // Only the name of the range is kept here; the text is stored in ctx.endnote_ranges under the
  // range's Self, which is what this name is to be matched with.
  note.range = std::string(support::attribute_by_local_name(e, "EndnoteTextRange").value_or(""));
  append_run(ctx, paragraph, make_run(ctx, std::move(note), character));
}

// An endnote story's range: its text is kept apart for the endnote that names it.
void read_endnote_range(StoryContext& ctx, const pugi::xml_node& e, const ParagraphContext* paragraph,
                        const CharacterContext* character) {
  // The range is added only after its text is read, so the size plus one numbers the ranges from
  // en1.
  std::string prefix = ctx.paragraph_prefix + ":en" + std::to_string(ctx.endnote_ranges.size() + 1);
  std::vector<udm::Block> blocks = read_note_text(ctx, e, std::move(prefix), paragraph, character);
  ctx.endnote_ranges.emplace_back(std::string(support::attribute_by_local_name(e, "Self").value_or("")), std::move(blocks));
}

// The characters a range left out (a tracked deletion, hidden conditional text) spans in the
// story: its text, special characters, breaks, and one for each table, note, variable or object
// in it.
uint32_t spanned_characters(const pugi::xml_node& range) {
  // Summed in 64 bits and limited once at the end. A range holding the text "ab", a Br and the
  // text "c" spans 4 characters.
  uint64_t n = 0;
  // A stack of nodes takes the place of recursion. It visits siblings out of order, which does not
  // matter to a sum.
  std::vector<pugi::xml_node> stack{range};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_pi) {
        ++n;
        continue;
      }
      if (c.type() != pugi::node_element) continue;
      std::string_view name = local_name(c);
      if (name == "Content") {
        for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
          // A tab or U+2028 is one scalar here, matching the single character that its own run
          // would take in make_run.
          if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) n += content_scalar_count(t.value());
          else if (t.type() == pugi::node_pi || t.type() == pugi::node_element) ++n;
        }
      } else if (name == "ParagraphStyleRange" || name == "CharacterStyleRange" || name == "XMLElement" ||
                 name == "HyperlinkTextSource" || name == "Change") {
        if (stack.size() < 256) stack.push_back(c);
      } else if (name != "Properties" && name != "XMLAttribute") {
        ++n;  // Br, Table, Footnote, an anchored object ...
      }
    }
  }
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Leaves a range out of the text but not out of the offsets; hands back its characters.
uint32_t skip_range(StoryContext& ctx, const pugi::xml_node& range) {
  // Moving the offset as if the range had been read keeps the source spans of later runs in line
  // with the story.
  uint32_t n = spanned_characters(range);
  ctx.char_offset = ctx.char_offset > UINT32_MAX - n ? UINT32_MAX : ctx.char_offset + n;
  return n;
}

// Whether every condition applied to the range is hidden. A range without conditions, or with
// one the designmap does not define, is shown.
bool hidden_by_conditions(const StoryContext& ctx, const pugi::xml_node& range) {
  auto applied = support::attribute_by_local_name(range, "AppliedConditions");
  if (!applied || ctx.designmap.conditions.empty()) return false;
  const ConditionTable& conditions = ctx.designmap.conditions;
  bool any = false;
  // The attribute is a list of ids separated by spaces. The last id has no space after it, so
  // `rest` is then emptied to end the loop, and doubled spaces give empty ids that are passed
  // over.
  std::string_view rest = *applied;
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    std::string_view id = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (id.empty()) continue;
    // The package writes the ids percent-encoded, the designmap its Self as it is.
    auto it = conditions.find(percent_decode_uri(id));
    // One visible or undefined condition settles it: with one hidden and one visible condition the
    // range is shown.
    if (it == conditions.end() || it->second.visible) return false;
    any = true;
  }
  // Still false when the attribute held nothing but spaces, so such a range counts as one without
  // conditions.
  return any;
}

}  // namespace

// Calls itself for nested ranges with the formatting that applies inside them. The contexts are
// locals of the calling frame passed by pointer, so code that has to keep formatting must copy it,
// as ensure_paragraph and make_run do.
void walk_story(StoryContext& ctx, const pugi::xml_node& element, const ParagraphContext* paragraph,
                const CharacterContext* character) {
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pi) {
      read_processing_instruction(ctx, c, paragraph, character);
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local_name(c);
    if (name == "ParagraphStyleRange") {
      ParagraphContext pc;
      if (auto s = support::attribute_by_local_name(c, "AppliedParagraphStyle")) pc.style = qualify_ref("ParagraphStyle", *s);
      else pc.style = std::string(udm::kNormalParagraphStyle);
      check_style_ref(ctx, pc.style, ctx.styles.paragraph_styles.contains(pc.style));
      pc.attrs = ctx.range_maps->paragraph(c);
      // The range is walked without character formatting, so a character range around it does not
      // reach in. The end of the range does not close the paragraph; that is left to a Br or to
      // finish.
      walk_story(ctx, c, &pc, nullptr);
    } else if (name == "CharacterStyleRange") {
      // InDesign neither shows nor exports text whose conditions are all hidden.
      if (hidden_by_conditions(ctx, c)) {
        ctx.hidden_conditional_characters += skip_range(ctx, c);
        continue;
      }
      // Built afresh, so a nested character range replaces the formatting of the outer one and
      // inherits nothing from it. Without an AppliedCharacterStyle the style stays unset.
      CharacterContext cc;
      if (auto s = support::attribute_by_local_name(c, "AppliedCharacterStyle")) {
        cc.style = qualify_ref("CharacterStyle", *s);
        check_style_ref(ctx, *cc.style, ctx.styles.character_styles.contains(*cc.style));
      }
      cc.attrs = ctx.range_maps->character(c);
      walk_story(ctx, c, paragraph, &cc);
    } else if (name == "Content") {
      read_content(ctx, c, paragraph, character);
    } else if (name == "Br") {
      paragraph_end(ctx, paragraph, character);
    } else if (name == "Note") {
      push_diag(ctx.diagnostics.list, udm::Severity::Info, "IDML008", "editorial <Note> dropped (not body text)",
                ctx.diag_context());
    } else if (name == "Table") {
      story_detail::read_table(ctx, c, paragraph);
    } else if (name == "TextVariableInstance") {
      read_text_variable_instance(ctx, c, paragraph, character);
    } else if (name == "Rectangle" || name == "Oval" || name == "Polygon" || name == "GraphicLine" ||
               name == "TextFrame" || name == "Group" || name == "Button") {
      story_detail::read_anchored_object(ctx, c, paragraph, character);
    } else if (name == "Footnote") {
      read_footnote(ctx, c, paragraph, character);
    } else if (name == "Endnote") {
      read_endnote(ctx, c, paragraph, character);
    } else if (name == "EndnoteRange") {
      read_endnote_range(ctx, c, paragraph, character);
    } else if (name == "Change" && support::attribute_by_local_name(c, "ChangeType") == "DeletedText") {
      // InDesign does not lay out tracked deletions.
      skip_range(ctx, c);
      ++ctx.tracked_deletions;
    } else if (name == "XMLElement" || name == "Change" || name == "HyperlinkTextSource" ||
               name == "CrossReferenceSource") {
      // These only wrap text, so their children are read with the formatting in force, as if the
      // wrapper were not there.
      walk_story(ctx, c, paragraph, character);
    } else if (name == "Properties" || name == "XMLAttribute" || name == "StoryPreference" ||
               name == "InCopyExportOption" || name == "GridDataInformation" ||
               // Elements InDesign writes that hold no text: a story's metadata, and the anchors
               // that hyperlinks and cross-references point at.
               name == "MetadataPacketPreference" || name == "HyperlinkTextDestination" ||
               name == "ParagraphDestination") {
      continue;
    } else {
      push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML003",
                       "unknown element <" + std::string(name) + "> inside story; descending into its children",
                       ctx.diag_context());
      walk_story(ctx, c, paragraph, character);
    }
  }
}

}  // namespace idml
