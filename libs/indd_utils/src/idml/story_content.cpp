// The body of a story: ParagraphStyleRange and CharacterStyleRange elements around the text, with
// the things anchored in it (footnotes, endnotes, tables, anchored items, notes, tracked
// changes, hyperlinks, page references, text variables and XML elements) placed at the level
// where their elements nest properly.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/page_items.h"
#include "indd/idml/stories.h"
#include "indd/model/reader.h"
#include "story_body.h"
#include "support/utf8.h"

namespace indd {

// Marks a nested body as being written and returns whether the caller may write it. Callers pair a
// true result with leave on the same map and position. After false nothing was added, so they skip
// both the body and the leave, which would otherwise remove the entry of the outer body still
// being written.
bool NestedBodies::enter(IdmlWriteContext& ctx, uint32_t story_uid, BodyMap map, uint64_t position) {
  if (open.size() >= kMaxDepth || !open.insert({map, position}).second) {
    ctx.warn("story " + std::to_string(story_uid) + ": nested body at " + std::to_string(position) +
             " contains itself; left out");
    return false;
  }
  return true;
}

namespace {

// Occupies one UTF-16 unit in the story text where something keyed by position sits: a page
// reference, a note, a hyperlink destination or an XML marker. write_character finds out which by
// looking the position up in the story's maps. The byte string EF BB BF used further down is the
// same character in UTF-8.
constexpr char32_t kMarker = 0xFEFF;
constexpr uint32_t kKerningMethodKey = 6919, kKerningOverrideKey = 6931;

// The UTF-16 units [from, to) of the text as UTF-8; each half of a cut pair becomes U+FFFD.
std::string utf16_slice(std::string_view text, uint64_t from, uint64_t to) {
  // Positions count UTF-16 units while the text is UTF-8, so the walk starts at the beginning and
  // counts two units for a character above U+FFFF. If such a character fills units 0 and 1, the
  // slice [0, 1) yields one U+FFFD and so does [1, 2), which keeps the length in units right on
  // both sides of a cut.
  std::string out;
  uint64_t unit = 0;
  for (size_t at = 0; at < text.size() && unit < to;) {
    char32_t c = support::decode_utf8(text, at);
    uint64_t width = c > 0xFFFF ? 2 : 1;
    if (unit >= from && unit + width <= to) support::append_utf8(out, c);
    else if (width == 2)
      for (uint64_t half = unit; half < unit + 2; ++half)
        if (half >= from && half < to) support::append_utf8(out, support::kReplacementChar);
    unit += width;
  }
  return out;
}

bool same_attr_lists(const AttrList* a, const AttrList* b) {
  // A missing list equals an empty one. Otherwise the entries are compared in order, so the same
  // keys in another order count as different, and an entry without a value differs from one that
  // has a value.
  if (a == b) return true;
  if (!a || !b) return (a ? a->entries.empty() : true) && (b ? b->entries.empty() : true);
  if (a->kind != b->kind || a->entries.size() != b->entries.size()) return false;
  for (size_t i = 0; i < a->entries.size(); ++i) {
    const auto &x = a->entries[i], &y = b->entries[i];
    if (x.first != y.first || x.second.has_value() != y.second.has_value()) return false;
    if (x.second && !attr_value_eq(*x.second, *y.second)) return false;
  }
  return true;
}

// Decides which neighbouring pieces may share one ParagraphStyleRange. The paragraph_run numbers
// must agree too, so equal style and attributes alone do not join two ranges.
bool same_paragraph_run(const InddStyleRange& a, const InddStyleRange& b) {
  return a.paragraph_style == b.paragraph_style && a.paragraph_run == b.paragraph_run &&
         same_attr_lists(a.paragraph_attrs.get(), b.paragraph_attrs.get());
}

std::optional<double> number_of(const AttrValue& value) {
  if (const auto* f = std::get_if<attr::F64>(&value)) return f->value;
  if (const auto* i = std::get_if<attr::I32>(&value)) return i->value;
  if (const auto* s = std::get_if<attr::U16>(&value)) return s->value;
  if (const auto* u = std::get_if<attr::U32>(&value)) return u->value;
  return std::nullopt;
}

// A piece of a style range between cut positions.
struct Piece {
  // Points into the ranges handed to BodyWriter::write, which must outlive the pieces. After
  // cutting, several pieces can share one source and so the same style.
  const InddStyleRange* src = nullptr;
  std::string text;
  // Story positions in UTF-16 units, with end exclusive. The text covers exactly this span, so
  // whoever shortens the text must move end as well.
  uint64_t start = 0, end = 0;
  uint64_t run = 0;  // paragraph run number
};

// Compares neighbours only, so formatting that comes back later gets a new number: ranges
// formatted A, A, B, A are numbered 0, 0, 1, 2. Two positions are in the same paragraph run
// exactly when their numbers match.
void number_runs(std::vector<Piece>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i)
    pieces[i].run = i == 0 ? 0 : pieces[i - 1].run + (same_paragraph_run(*pieces[i - 1].src, *pieces[i].src) ? 0 : 1);
}

// The last piece whose start is at or before the position.
const Piece* piece_holding(const std::vector<Piece>& pieces, uint64_t position) {
  // The binary search needs pieces sorted by start. A position beyond the end of the found piece
  // still returns that piece, so a caller that cares has to check end itself, as pair_xml_elements
  // does. A position before the first piece gives null.
  auto it = std::upper_bound(pieces.begin(), pieces.end(), position,
                             [](uint64_t p, const Piece& piece) { return p < piece.start; });
  return it == pieces.begin() ? nullptr : &*std::prev(it);
}

bool is_inserted(const InddChange& change) {
  return std::ranges::any_of(change.infos, [](const InddChangeInfo& i) { return i.kind == 2; });
}
// Returns the first info of kind 2, the same test is_inserted makes. Callers that have checked
// is_inserted can therefore dereference the result without a null check.
const InddChangeInfo* inserted_info(const InddChange& change) {
  for (const InddChangeInfo& i : change.infos)
    if (i.kind == 2) return &i;
  return nullptr;
}

// UserName and AppliedDocumentUser of a user name.
std::pair<std::string, std::string> document_user_name(const std::vector<InddDocumentUser>& users,
                                                       const std::string& name) {
  // The first user with the name wins and its index in the list, in hex, forms the reference:
  // index 10 gives dDocumentUsera. Changing the order of document_users would change these
  // references.
  for (size_t i = 0; i < users.size(); ++i)
    if (users[i].name == name)
      return {users[i].kind == 2 ? std::string("$ID/Unknown User Name") : name, "dDocumentUser" + hex_lower(i)};
  return {name, "n"};
}

void write_change_author(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddChangeInfo& info,
                         std::string_view type) {
  w.attr("Date", format_filetime(info.time, ctx.document.xmp_dates));
  w.attr("ChangeType", type);
  auto [user, applied] = document_user_name(ctx.document.document_users, info.user_name);
  w.attr("UserName", user);
  w.attr("AppliedDocumentUser", applied);
}

// Writes the deleted texts at the position with the deletion infos of the changes starting there.
void write_deleted_texts(IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddStory& story, uint64_t position,
                         std::string_view self, NestedBodies& nested) {
  auto found = story.deleted_texts.find(position);
  if (found == story.deleted_texts.end()) return;
  // Infos of kind 1 are gathered across the changes starting here and then paired with the deleted
  // texts by order, first with first. A text left over once the infos run out gets a Change with
  // no author or date.
  std::vector<const InddChangeInfo*> infos;
  for (const InddChange& change : story.changes)
    if (change.start == position)
      for (const InddChangeInfo& info : change.infos)
        if (info.kind == 1) infos.push_back(&info);
  // A deleted text is a body of its own that can hold further deleted texts, so its position is
  // entered first. If that is refused, no Change element is written at all.
  if (!nested.enter(ctx, story.uid, BodyMap::DeletedText, position)) return;
  size_t next = 0;
  for (const InddTextOwner& deleted : found->second) {
    w.start_element("Change");
    if (next < infos.size()) write_change_author(ctx, w, *infos[next++], "DeletedText");
    else w.attr("ChangeType", "DeletedText");
    write_story_body(ctx, w, deleted.style_ranges, story, self, false, nested);
    w.end_element();
  }
  nested.leave(BodyMap::DeletedText, position);
}

// Leaves the source element open so that the linked text can be written inside it. The caller has
// to end it later, through end_source for a character-level source or through para_stack_ for a
// paragraph-level one.
void write_hyperlink_text_source(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddHyperlinkTextSource& s) {
  std::string style = s.character_style_id ? style_self_ref(ctx, true, *s.character_style_id, false) : "n";
  if (s.applied_format_id) {
    w.start_element("CrossReferenceSource");
    w.attr("Self", "u" + hex_lower(s.id));
    w.attr("AppliedFormat", "u" + hex_lower(*s.applied_format_id));
  } else {
    w.start_element("HyperlinkTextSource");
    w.attr("Self", "u" + hex_lower(s.id));
  }
  w.attr("Name", s.name);
  w.attr("Hidden", s.hidden ? "true" : "false");
  w.attr("AppliedCharacterStyle", style);
  if (s.anchor && s.anchor->marker_type == 2) {
    w.start_element("Properties");
    w.start_element("AlternativeDestination");
    w.attr("Type", "TocTextAnchor");
    w.attr("IndexMarkerId", std::to_string(s.anchor->index_marker_id));
    w.attr("TextAnchorName", s.anchor->text_anchor_name);
    w.attr("TocEntryPageNumberString", escape_idml_text(s.anchor->toc_entry_page_number));
    w.attr("TocEntryLevel", std::to_string(s.anchor->toc_entry_level));
    w.end_element();
    w.end_element();
  }
}

// Whether a text frame showing the story sits on a master spread, groups searched.
bool master_frame_shows(const InddDocument& doc, uint32_t story_uid) {
  for (const InddSpread& spread : doc.master_spreads)
    for (const InddPageItem& item : spread.items)
      if (frame_holds_story(story_uid, item)) return true;
  return false;
}

void write_text_variable_instance(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddStory& story,
                                  const InddTextVariableInstance& instance) {
  const InddDocument& doc = ctx.document;
  std::string name = escape_idml_text(instance.name);
  w.start_element("TextVariableInstance");
  w.attr("Self", "u" + hex_lower(instance.uid));
  w.attr("Name", name);
  // The variable is looked up by the raw name, while the escaped name goes into the attributes.
  // ResultText is written just in the cases below where the value can be worked out here;
  // otherwise the attribute is left off.
  auto variable = std::ranges::find(doc.text_variables, instance.name, &InddTextVariable::name);
  if (variable != doc.text_variables.end()) {
    const auto& settings = variable->settings;
    switch (variable->type_code) {
      case 51875:
        if (!variable->format.empty()) w.attr("ResultText", variable->format);
        break;
      case 51878:
        if (variable->defaults_flag) {
          std::string_view file = ctx.input_file_name;
          // Takes off the extension in this exact lower-case spelling: Report.indd becomes Report,
          // while Report.INDD stays as it is.
          if (file.size() >= 5 && file.ends_with(".indd")) file.remove_suffix(5);
          w.attr("ResultText", file);
        }
        break;
      case 51881:
        if (settings && settings->code == 0)
          for (const PreferenceSetting& s : doc.preferences.settings)
            if (s.element == "ChapterNumberPreference" && s.attribute == "ChapterNumber") {
              w.attr("ResultText", settings->text_before + s.value + settings->text_after);
              break;
            }
        break;
      case 51882:
      case 51885:
        // On a master spread there is no concrete value to show, so the variable's own name in
        // angle brackets is written between the surrounding texts. A variable named Title gives
        // <Title>.
        if (settings && master_frame_shows(doc, story.uid))
          w.attr("ResultText", settings->text_before + "<" + instance.name + ">" + settings->text_after);
        break;
      default: break;
    }
  }
  w.attr("AssociatedTextVariable", "dTextVariablen" + name);
  w.end_element();
}

// An XML element pair of the body: its key and the positions of its start and end markers.
struct XmlPair {
  XmlNodeKey key;
  uint64_t start = 0, end = 0;
};
// How far out an XML element is opened: around whole ParagraphStyleRange elements, inside one but
// around CharacterStyleRange elements, or inside a single CharacterStyleRange. An element has to
// sit outside whatever ends between its two markers.
enum class Level : uint8_t { Story, Paragraph, Character };

// Writes one body in two phases. plan cuts the style ranges into pieces and settles at which level
// each change, hyperlink source and XML element opens; write_groups then walks the pieces and
// emits elements without changing the plan. An instance serves one body, since the plan's
// containers are filled but not reset. Nested bodies get their own writer and share only the
// NestedBodies record.
class BodyWriter {
 public:
  BodyWriter(IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddStory& story, std::string_view self, bool top,
             NestedBodies& nested)
      : ctx_(ctx), doc_(ctx.document), w_(w), story_(story), self_(self), top_(top), nested_(nested) {}

  void write(std::span<const InddStyleRange> ranges) {
    // plan reads the first and last range, so an empty body has to stop here. It produces no
    // output, not even an empty ParagraphStyleRange.
    if (ranges.empty()) return;
    plan(ranges);
    write_groups();
  }

 private:
  // ---- planning ----

  void plan(std::span<const InddStyleRange> ranges) {
    // The order of steps matters. Paragraph sources come first because find_split_changes tests
    // changes against them, and the cuts need both the split changes and the story-level XML
    // pairs. Paragraph-level XML can be decided only once the pieces are cut, because the test
    // asks whether an element crosses a piece.
    std::vector<Piece> input;
    input.reserve(ranges.size());
    for (const InddStyleRange& r : ranges) input.push_back({&r, r.text, r.start, r.start + utf16_length(r.text), 0});
    number_runs(input);
    covered_start_ = input.front().start;
    covered_end_ = input.back().end;
    for (const HyperlinkSourceRange& s : story_.hyperlink_sources)
      if (s.flag == 1 && s.start >= covered_start_ && s.start < covered_end_) para_sources_.push_back(&s);
    // Nested bodies skip both steps. There an insertion is written inline piece by piece, and a
    // known XML element falls back to character level.
    if (top_) {
      find_split_changes(input);
      pair_xml_elements(input);
    }
    // Positions where a piece must end so that an element can open or close between pieces. For a
    // story-level XML element with markers at 10 and 50 the cuts are 11 and 50: the start marker
    // stays in the piece before the element, and the end marker begins the piece after it.
    std::set<uint64_t> cuts;
    for (const HyperlinkSourceRange* s : para_sources_) cuts.insert({s->start, s->start + s->length});
    for (const InddChange* c : split_changes_) cuts.insert({c->start, c->start + c->length});
    for (const XmlPair& p : xml_pairs_)
      if (xml_level_.contains(p.key)) cuts.insert({p.start + 1, p.end});
    for (const Piece& piece : input) {
      // Cuts on the piece's own edges are left out because they split nothing. For a piece [0, 10)
      // and cuts 0, 4 and 10, just 4 applies, giving [0, 4) and [4, 10).
      auto from = cuts.upper_bound(piece.start), to = cuts.lower_bound(piece.end);
      uint64_t at = piece.start;
      for (auto cut = from; cut != to; ++cut) {
        pieces_.push_back({piece.src, utf16_slice(piece.text, at - piece.start, *cut - piece.start), at, *cut, 0});
        at = *cut;
      }
      if (at == piece.start) pieces_.push_back(piece);
      else pieces_.push_back({piece.src, utf16_slice(piece.text, at - piece.start, piece.end - piece.start), at, piece.end, 0});
    }
    // The story's final paragraph return is implied.
    if (pieces_.back().text.ends_with('\r')) {
      // A piece holding nothing but the return is dropped, provided another piece remains.
      // Otherwise one character is stripped, and a body made of a single return keeps an empty
      // piece, so its paragraph formatting is still written.
      if (pieces_.back().text.size() == 1 && pieces_.size() > 1) {
        pieces_.pop_back();
      } else {
        pieces_.back().text.pop_back();
        pieces_.back().end -= 1;
      }
    }
    // The cut pieces were stored with run 0, so the numbers are worked out again before the level
    // decisions below rely on them.
    number_runs(pieces_);
    for (const InddChange* c : split_changes_) {
      // The change's edges were cut above, so it begins on a piece start. last is the final piece
      // lying wholly inside it. If first and last belong to different paragraph runs, the Change
      // must wrap several ParagraphStyleRange elements and becomes story-level; otherwise it opens
      // inside one.
      auto first = std::ranges::find_if(pieces_, [&](const Piece& p) { return p.start >= c->start; });
      auto last = first;
      for (auto it = first; it != pieces_.end() && it->end <= c->start + c->length; ++it) last = it;
      bool story_level = first != pieces_.end() && first->end <= c->start + c->length && first->run != last->run;
      (story_level ? story_changes_ : para_changes_).push_back(c);
      // Makes write_groups start a new group at both edges, because a story-level Change can open
      // or close only between ParagraphStyleRange elements.
      if (story_level) boundaries_.insert({c->start, c->start + c->length});
    }
    for (const XmlPair& p : xml_pairs_) {
      // So far xml_level_ holds only story-level entries, set by pair_xml_elements. The
      // paragraph-level ones are added in this loop, after the cuts were made, and so cause no
      // cuts themselves.
      if (xml_level(p.key) == Level::Story) {
        boundaries_.insert({p.start + 1, p.end});
        story_openings_[p.start + 1] = p;
        continue;
      }
      // Tests the last position before the end marker, not the marker itself: with markers at 4
      // and 9, positions 4 and 8 must share a piece. The end marker may open the next piece, since
      // end_csr has by then closed the character-level element.
      if (piece_holding(pieces_, p.start) != piece_holding(pieces_, p.end - 1) || blocked(p))
        xml_level_[p.key] = Level::Paragraph;
    }
  }

  bool is_marker(uint64_t position) const { return story_.xml_markers.contains(position); }

  // Picks the insertions that must be written outside the CharacterStyleRange because a range
  // start or a paragraph source edge falls strictly inside them. Insertions rejected here are not
  // lost: inline_change_step writes them as one or more shorter Change elements.
  void find_split_changes(const std::vector<Piece>& input) {
    std::vector<uint64_t> boundaries;
    for (size_t i = 1; i < input.size(); ++i) boundaries.push_back(input[i].start);
    for (const HyperlinkSourceRange* s : para_sources_) boundaries.insert(boundaries.end(), {s->start, s->start + s->length});
    std::vector<uint64_t> objects;  // table and anchored-object characters
    for (const Piece& piece : input) {
      uint64_t at = piece.start;
      for (size_t i = 0; i < piece.text.size();) {
        char32_t c = support::decode_utf8(piece.text, i);
        if (c == 0x16 || c == 0xFFFC) objects.push_back(at);
        at += c > 0xFFFF ? 2 : 1;
      }
    }
    for (const InddChange& c : story_.changes) {
      uint64_t s = c.start, e = c.start + c.length;
      if (!is_inserted(c) || c.length == 0 || s < covered_start_ || e > covered_end_) continue;
      if (std::ranges::none_of(boundaries, [&](uint64_t b) { return b > s && b < e; })) continue;
      // A split change must be disjoint from each paragraph source, hold it or lie within it. For
      // a change [10, 20), the sources [12, 18) and [5, 30) pass and [15, 25) fails. [10, 30)
      // fails as well, because a longer source with the same start is dealt with in
      // open_para_entries, which puts an empty Change before it.
      bool nests = std::ranges::all_of(para_sources_, [&](const HyperlinkSourceRange* src) {
        uint64_t a = src->start, b = src->start + src->length;
        if (b <= s || a >= e || (a >= s && b <= e)) return true;
        return a <= s && b >= e && !(a == s && b - a > e - s);
      });
      if (!nests) continue;
      // Markers and object characters inside the range rule the change out, because
      // inline_change_step interrupts a Change at those characters and a single wrapping element
      // could not.
      if (auto m = story_.xml_markers.lower_bound(s); m != story_.xml_markers.end() && m->first < e) continue;
      if (std::ranges::any_of(objects, [&](uint64_t p) { return p >= s && p < e; })) continue;
      split_changes_.push_back(&c);
    }
  }

  void pair_xml_elements(const std::vector<Piece>& input) {
    // Ranges need not touch each other, so piece_holding alone could accept a position in a gap
    // between two of them.
    auto inside = [&](uint64_t p) {
      const Piece* holder = piece_holding(input, p);
      return holder && p < holder->end;
    };
    std::map<XmlNodeKey, uint64_t> started;
    const auto& elements = doc_.xml_structure.elements;
    for (auto it = story_.xml_markers.lower_bound(covered_start_);
         it != story_.xml_markers.end() && it->first < covered_end_; ++it) {
      const auto& [position, marker] = *it;
      // A second start marker with the same key replaces the first, and an end marker with no
      // start is ignored. A start marker never closed within the covered range forms no pair; when
      // writing, its element opens at character level and is closed by end_csr.
      if (marker.kind == 0 && inside(position) && elements.contains(marker.key)) {
        started[marker.key] = position;
      } else if (marker.kind == 1 && inside(position)) {
        if (auto s = started.find(marker.key); s != started.end()) {
          xml_pairs_.push_back({marker.key, s->second, position});
          started.erase(s);
        }
      }
    }
    // Pairs were collected in order of their end markers, so inner elements came first. Sorting by
    // start puts the enclosing element ahead of what it holds.
    std::ranges::stable_sort(xml_pairs_, {}, &XmlPair::start);
    // An element whose first and last positions lie in different paragraph runs has to wrap whole
    // ParagraphStyleRange elements. Both lookups are non-null because the marker positions passed
    // the inside test.
    for (const XmlPair& p : xml_pairs_)
      if (p.start + 1 < p.end && piece_holding(input, p.start)->run != piece_holding(input, p.end - 1)->run)
        xml_level_[p.key] = Level::Story;
  }

  // A lone marker of an object element between the markers, followed by more content (old DOMs).
  bool blocked(const XmlPair& p) const {
    // For these versions write_marker ends the CharacterStyleRange after such a lone element,
    // which would also close an enclosing character-level element too early. That one is therefore
    // raised to paragraph level.
    if (doc_.major_version > 10) return false;
    const auto& elements = doc_.xml_structure.elements;
    for (auto it = story_.xml_markers.upper_bound(p.start); it != story_.xml_markers.end() && it->first < p.end; ++it) {
      if (it->second.kind != 2 || it->first >= covered_end_) continue;
      auto element = elements.find(it->second.key);
      if (element == elements.end() || !element->second.content_is_story) continue;
      // End markers directly behind the lone marker do not count as content. With the lone marker
      // at 20 and end markers at 21 and 22, the last closing this pair, next reaches 23 and
      // nothing is blocked. With text at 21, next stays 21, below the pair's end, and the element
      // is blocked.
      uint64_t next = it->first + 1;
      for (auto after = std::next(it); after != story_.xml_markers.end() && after->first == next && after->second.kind == 1;
           ++after)
        ++next;
      if (next < p.end) return true;
    }
    return false;
  }

  Level xml_level(const XmlNodeKey& key) const {
    auto found = xml_level_.find(key);
    return found == xml_level_.end() ? Level::Character : found->second;
  }

  // ---- writing ----

  void write_groups() {
    // Each round writes one group: neighbouring pieces with the same paragraph formatting and no
    // story-level boundary between them, wrapped in one ParagraphStyleRange. The reference first
    // stays valid because pieces_ no longer changes.
    for (size_t g = 0; g < pieces_.size();) {
      const Piece& first = pieces_[g];
      handled_mark_.reset();
      // Story-level XML elements: close the one ending here, open the one starting here.
      if (!xml_story_stack_.empty() && xml_story_stack_.back().end == first.start) {
        // One close per round is enough, since two end markers cannot share a position. When
        // elements end at 50 and 51, the second marker starts its own piece and so its own round.
        w_.end_element();
        xml_story_stack_.pop_back();
      }
      if (auto opening = story_openings_.find(first.start); opening != story_openings_.end()) {
        if (const InddXmlElement* element = xml_element(opening->second.key)) {
          write_idml_xml_element(w_, *element);
          xml_story_stack_.push_back(opening->second);
        }
      }
      if (lone_story_end_marker(g)) {
        ++g;
        continue;
      }
      size_t end = g + 1;
      while (end < pieces_.size() && same_paragraph_run(*pieces_[end].src, *first.src) &&
             !boundaries_.contains(pieces_[end].start))
        ++end;
      // Story-level changes open inside the story-level XML elements opened above. That nests
      // properly because find_split_changes accepts no change with an XML marker inside it.
      open_story_changes(first.start);
      open_paragraph_style_range(first);
      for (size_t i = g; i < end; ++i) write_piece(pieces_[i]);
      while (!para_stack_.empty()) end_para_entry();
      // Closes paragraph-level elements whose end marker did not turn up within this group, so
      // that the ParagraphStyleRange can end cleanly.
      while (!xml_para_stack_.empty()) {
        w_.end_element();
        xml_para_stack_.pop_back();
      }
      w_.end_element();  // ParagraphStyleRange
      // The stack has the outermost change at the bottom and the earliest end on top, so checking
      // the top suffices.
      while (!story_change_stack_.empty() && story_change_stack_.back() <= pieces_[end - 1].end) {
        w_.end_element();
        story_change_stack_.pop_back();
      }
      g = end;
    }
    // A change may reach past the last piece because plan dropped the final return. If the change
    // ends at 20 and the last piece now ends at 19, the test in the loop fails and the element is
    // closed here.
    for (; !story_change_stack_.empty(); story_change_stack_.pop_back()) w_.end_element();
    for (; !xml_story_stack_.empty(); xml_story_stack_.pop_back()) w_.end_element();
  }

  const InddXmlElement* xml_element(const XmlNodeKey& key) const {
    auto found = doc_.xml_structure.elements.find(key);
    return found == doc_.xml_structure.elements.end() ? nullptr : &found->second;
  }

  // Recognises a group that would hold nothing but a story-level end marker. The marker has done
  // its job once the element is closed, and writing the group would add an empty
  // ParagraphStyleRange.
  bool lone_story_end_marker(size_t g) const {
    const Piece& p = pieces_[g];
    if (p.text != "\xEF\xBB\xBF") return false;
    auto marker = story_.xml_markers.find(p.start);
    if (marker == story_.xml_markers.end() || marker->second.kind != 1 ||
        xml_level(marker->second.key) != Level::Story)
      return false;
    return g + 1 == pieces_.size() || boundaries_.contains(pieces_[g + 1].start);
  }

  // Of several changes with the same start, the one reaching furthest opens first, so the shorter
  // ones nest inside and the top of the stack is the first to end.
  void open_story_changes(uint64_t start) {
    std::vector<const InddChange*> here;
    for (const InddChange* c : story_changes_)
      if (c->start == start) here.push_back(c);
    std::ranges::stable_sort(here, std::greater<>{}, [](const InddChange* c) { return c->start + c->length; });
    for (const InddChange* c : here) {
      open_change(*c);
      story_change_stack_.push_back(c->start + c->length);
    }
  }

  void open_change(const InddChange& c) {
    w_.start_element("Change");
    if (const InddChangeInfo* info = inserted_info(c)) write_change_author(ctx_, w_, *info, "InsertedText");
  }

  // Leaves the element open; write_groups ends it after the group's last piece. The first piece
  // speaks for the whole group, as the pieces in it have the same paragraph formatting.
  void open_paragraph_style_range(const Piece& piece) {
    static const AttrList kEmpty;
    const InddStyleRange& r = *piece.src;
    TextAttrs attrs = collect_text_range_attrs(ctx_, r.paragraph_attrs ? *r.paragraph_attrs : kEmpty);
    w_.start_element("ParagraphStyleRange");
    w_.attr("AppliedParagraphStyle", style_self_ref(ctx_, r.paragraph_style.has_value(), r.paragraph_style.value_or(0), true));
    for (const auto& [name, text] : attrs.attributes) w_.attr(name, text);
    write_idml_properties(w_, attrs.properties);
  }

  // Opens the CharacterStyleRange on demand and does nothing when one is open. After end_csr the
  // next call reopens it with the same style, taken from current_, which is how one piece can
  // continue after a paragraph-level element has broken it. Call it before writing anything that
  // belongs inside the range.
  void ensure_csr() {
    if (csr_open_) return;
    static const AttrList kEmpty;
    const InddStyleRange& r = *current_->src;
    TextAttrs attrs = collect_text_range_attrs(ctx_, r.character_attrs ? *r.character_attrs : kEmpty);
    w_.start_element("CharacterStyleRange");
    w_.attr("AppliedCharacterStyle",
            style_self_ref(ctx_, r.character_style.has_value(), r.character_style.value_or(0), false));
    for (const auto& [name, text] : attrs.attributes) w_.attr(name, text);
    write_idml_properties(w_, attrs.properties);
    csr_open_ = true;
  }

  // Ends the character-level XML elements and the CharacterStyleRange.
  void end_csr() {
    if (!csr_open_) return;
    // Character-level elements cannot outlive their range. When the end marker of one closed here
    // is met later, write_marker finds no matching key on its stacks and writes nothing.
    for (; !xml_char_stack_.empty(); xml_char_stack_.pop_back()) w_.end_element();
    w_.end_element();
    csr_open_ = false;
  }

  // Text collects in buffer_ and becomes one Content element here. It has to run before another
  // element starts or ends; otherwise the text would land after that element or in the wrong
  // parent.
  void flush() {
    if (buffer_.empty()) return;
    // A line feed in story text is a forced line break.
    std::string text;
    std::string_view content = buffer_;
    if (buffer_.find('\n') != std::string::npos) {
      text.reserve(buffer_.size() + 8);
      for (char c : buffer_) {
        if (c == '\n') text += "\xE2\x80\xA8";
        else text += c;
      }
      content = text;
    }
    w_.start_element("Content");
    w_.content_text(content);
    w_.end_element();
    buffer_.clear();
  }

  // Flushes only when a Change is open, so that the text ends up inside it. With none open the
  // buffer is left alone, which is why callers that go on to write an element flush as well.
  void close_inline_change() {
    if (!inline_change_) return;
    flush();
    w_.end_element();
    inline_change_ = nullptr;
  }
  // Does not flush: text still in the buffer belongs inside the source and has to be written by
  // the caller first. The same goes for end_outer_change.
  void end_source() {
    if (!source_open_) return;
    w_.end_element();
    source_open_ = false;
  }
  void end_outer_change() {
    if (!outer_change_) return;
    w_.end_element();
    outer_change_ = nullptr;
  }

  // Paragraph-level changes and hyperlink sources starting at the piece.
  void open_para_entries(uint64_t start) {
    struct Entry {
      uint64_t end;
      bool source;
      const void* item;
    };
    std::vector<Entry> entries;
    for (const InddChange* c : para_changes_)
      if (c->start == start) entries.push_back({c->start + c->length, false, c});
    for (const HyperlinkSourceRange* s : para_sources_)
      if (s->start == start) entries.push_back({s->start + s->length, true, s});
    // Whatever ends last opens first. With equal ends the change goes outside: a change and a
    // source both covering [10, 20) give a Change around the source.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
      return a.end != b.end ? a.end > b.end : (!a.source && b.source);
    });
    for (const Entry& e : entries) {
      if (!e.source) {
        open_change(*static_cast<const InddChange*>(e.item));
        para_stack_.push_back(e.end);
        continue;
      }
      const auto* range = static_cast<const HyperlinkSourceRange*>(e.item);
      // A source with no record is skipped without a stack entry, so that its text is written
      // unlinked and the pushes still match the elements opened.
      auto record = doc_.hyperlink_objects.find(range->source);
      if (record == doc_.hyperlink_objects.end()) continue;
      // An insertion that starts with the source but is shorter cannot wrap it, so it is written
      // as an empty Change in front, after the deleted texts of the same position. This takes a
      // CharacterStyleRange of its own, ended again because the source must open outside one.
      if (const InddChange* c = empty_change_at(start, range->length)) {
        ensure_csr();
        write_deleted_texts(ctx_, w_, story_, start, self_, nested_);
        w_.start_element("Change");
        write_change_author(ctx_, w_, *inserted_info(*c), "InsertedText");
        w_.end_element();
        end_csr();
        // Tells write_character that the deleted texts of this position are done and keeps
        // inline_change_step from opening a Change there.
        handled_mark_ = start;
      }
      write_hyperlink_text_source(ctx_, w_, record->second);
      para_stack_.push_back(e.end);
    }
  }

  void end_para_entry() {
    w_.end_element();
    para_stack_.pop_back();
  }

  // The first change starting at or after the position, when it starts there, is shorter than
  // the source and inserts text.
  const InddChange* empty_change_at(uint64_t position, uint64_t source_length) const {
    // The search goes by list order and judges only the first change starting at or after the
    // position; a later entry with the same start is not considered.
    for (const InddChange& c : story_.changes)
      if (c.start >= position)
        return c.start == position && c.length < source_length && is_inserted(c) ? &c : nullptr;
    return nullptr;
  }

  // The first change whose end lies after the position.
  const InddChange* change_after(uint64_t position) const {
    // A change's range is half-open: [5, 8) still matches 7 but not 8. The change returned may
    // also start after the position, so callers test its start themselves.
    for (const InddChange& c : story_.changes)
      if (c.start + c.length > position) return &c;
    return nullptr;
  }

  bool is_split(const InddChange* c) const { return std::ranges::find(split_changes_, c) != split_changes_.end(); }

  void write_piece(const Piece& piece) {
    current_ = &piece;
    open_para_entries(piece.start);
    // When a piece begins with an end marker, the CharacterStyleRange waits. If the marker closes
    // a paragraph-level element, opening the range first would leave an empty one inside that
    // element.
    bool defer = piece.text.size() > 2 && piece.text.starts_with("\xEF\xBB\xBF") && end_marker_at(piece.start);
    if (!defer) ensure_csr();
    // None of this state crosses a piece, because the elements concerned live inside the
    // CharacterStyleRange, which ends with the piece. A change or source running on into the next
    // piece is not continued from here.
    inline_change_ = outer_change_ = nullptr;
    source_open_ = endnote_open_ = false;
    buffer_.clear();
    uint64_t position = piece.start;
    for (size_t at = 0; at < piece.text.size();) {
      char32_t c = support::decode_utf8(piece.text, at);
      write_character(c, position);
      position += c > 0xFFFF ? 2 : 1;
    }
    // Closes from the inside out: text, inline change, source, outer change, endnote range, then
    // the CharacterStyleRange. Changing the order would end the wrong element, as end_element
    // names none.
    flush();
    close_inline_change();
    end_source();
    end_outer_change();
    if (endnote_open_) {
      w_.end_element();
      endnote_open_ = false;
    }
    end_csr();
    while (!para_stack_.empty() && para_stack_.back() <= piece.end) end_para_entry();
  }

  bool end_marker_at(uint64_t position) const {
    auto m = story_.xml_markers.find(position);
    return m != story_.xml_markers.end() && m->second.kind == 1;
  }

  // Handles one character at story position p. At the same position ends come before starts, and
  // deleted text comes before a source or change that begins there. A character that turns into an
  // element returns early; what reaches the bottom is added to buffer_ as text.
  void write_character(char32_t c, uint64_t p) {
    // 1. Character-level source end, EndnoteRange end and start.
    if (source_open_ && p == source_end_) {
      close_inline_change();
      flush();
      end_source();
      if (outer_change_) {
        // If the change around the source runs on, it becomes the inline change without being
        // closed. For a change [10, 30) around a source [10, 20), the text from 20 on stays in the
        // same Change.
        if (outer_change_->start + outer_change_->length > p) inline_change_ = outer_change_;
        else w_.end_element();
        outer_change_ = nullptr;
      }
    }
    endnote_range_step(p);
    // 2. Deleted text.
    if (story_.deleted_texts.contains(p) && handled_mark_ != p) {
      close_inline_change();
      flush();
      ensure_csr();
      write_deleted_texts(ctx_, w_, story_, p, self_, nested_);
    }
    // 3. Destinations and the character-level source start.
    auto destinations = story_.hyperlink_destinations.find(p);
    // With a paragraph destination here the source is held back until the destination is written,
    // so that the destination stands before the link and not inside it.
    bool paragraph_destination = destinations != story_.hyperlink_destinations.end() &&
                                 std::ranges::any_of(destinations->second, [](const InddHyperlinkDestination& d) {
                                   return d.kind == DestinationKind::Paragraph;
                                 });
    if (!paragraph_destination) start_character_source(p);
    // 4. The inline change.
    inline_change_step(c, p);
    // 5. Markers.
    if (c == kMarker) {
      // One marker character can match several maps, tried in this order: page reference, note,
      // destinations, XML marker. A page reference gives way to an XML marker at its position, a
      // note does not, and destinations are written in addition to one. A character matching
      // nothing goes on to be treated as text.
      bool marker = is_marker(p);
      bool consumed = false;
      if (auto ref = story_.page_references.find(p); !marker && ref != story_.page_references.end()) {
        write_page_reference(ref->second);
        consumed = true;
      } else if (auto note = story_.notes.find(p); note != story_.notes.end()) {
        write_note(note->second, p);
        consumed = true;
      } else if (destinations != story_.hyperlink_destinations.end()) {
        write_destinations(destinations->second);
        if (paragraph_destination) deferred_source_start(p);
        consumed = !marker;
      }
      if (!consumed && marker) {
        write_marker(story_.xml_markers.at(p));
        consumed = true;
      }
      if (consumed) return;
    }
    // 6. Everything else; the anchor character of an entry lost to damage is no text.
    if ((c == 0xFFFC || c == 0x18 || c == 0x04 || c == kMarker) && story_.lost_entries.contains(p)) return;
    // A marker handled earlier may have ended the CharacterStyleRange, so it is reopened for text
    // and objects.
    ensure_csr();
    // A special character with an entry at this position becomes an element and returns. Without
    // an entry it breaks out of the switch and is kept as text, apart from 0x17, which is dropped
    // in either case.
    switch (c) {
      case 0x04:
        // An endnote writes a reference to its text range and no body, so no nesting check is
        // needed. A footnote at the same character carries its body inline and must pass nested_.
        if (auto endnote = story_.endnotes.find(p); endnote != story_.endnotes.end()) {
          flush();
          w_.start_element("Endnote");
          w_.attr("Self", "u" + hex_lower(endnote->second.uid));
          w_.attr("EndnoteTextRange", "u" + hex_lower(endnote->second.linked));
          w_.end_element();
          return;
        }
        if (auto footnote = story_.footnotes.find(p); footnote != story_.footnotes.end()) {
          flush();
          if (!nested_.enter(ctx_, story_.uid, BodyMap::Footnote, p)) return;
          w_.start_element("Footnote");
          write_story_body(ctx_, w_, footnote->second.style_ranges, story_, self_, false, nested_);
          w_.end_element();
          nested_.leave(BodyMap::Footnote, p);
          return;
        }
        break;
      case 0x0D:
        flush();
        w_.start_element("Br");
        w_.end_element();
        return;
      case 0x16:
        if (auto table = story_.tables.find(p); table != story_.tables.end()) {
          flush();
          // A table's cells can hold bodies of their own, so the table counts as nested and passes
          // the same record on.
          if (!nested_.enter(ctx_, story_.uid, BodyMap::Table, p)) return;
          write_idml_table(ctx_, w_, table->second, story_, self_, nested_);
          nested_.leave(BodyMap::Table, p);
          return;
        }
        break;
      case 0x17: return;
      case 0x18:
        if (auto instance = story_.text_variable_instances.find(p); instance != story_.text_variable_instances.end()) {
          flush();
          write_text_variable_instance(ctx_, w_, story_, instance->second);
          return;
        }
        break;
      case 0xFFFC:
        if (auto items = story_.anchored_items.find(p); items != story_.anchored_items.end()) {
          flush();
          for (const InddPageItem& item : items->second) write_idml_page_item(ctx_, w_, item, 0, ItemTransform{});
          return;
        }
        break;
      default: break;
    }
    support::append_utf8(buffer_, c);
  }

  void endnote_range_step(uint64_t p) {
    auto close_wrappers = [&] {
      close_inline_change();
      flush();
      end_source();
      end_outer_change();
    };
    // Ending comes before starting, so ranges [3, 7) and [7, 9) give two elements side by side.
    // While one is open no other starts, and the wrappers are closed first because a Change or
    // source may not straddle an edge of the range.
    if (endnote_open_ && p == endnote_end_) {
      close_wrappers();
      w_.end_element();
      endnote_open_ = false;
    }
    if (endnote_open_) return;
    for (const InddEndnoteRange& range : story_.endnote_ranges) {
      if (range.start != p) continue;
      close_wrappers();
      ensure_csr();
      w_.start_element("EndnoteRange");
      w_.attr("Self", "u" + hex_lower(range.range_uid));
      w_.attr("SourceEndnote", "u" + hex_lower(range.endnote_ref));
      endnote_open_ = true;
      endnote_end_ = range.start + range.length;
      return;
    }
  }

  const HyperlinkSourceRange* character_source_at(uint64_t p) const {
    // Sources with flag 1 are skipped because open_para_entries has already written them at
    // paragraph level.
    for (const HyperlinkSourceRange& s : story_.hyperlink_sources)
      if (s.start == p && s.flag != 1) return &s;
    return nullptr;
  }

  // Opens at most one source at a time and none inside an endnote range. The rest decides how an
  // insertion at this position relates to the source: written empty before it, opened around it,
  // or left to inline_change_step to open inside it.
  void start_character_source(uint64_t p) {
    if (source_open_ || endnote_open_ || is_marker(p) || story_.hyperlink_sources.empty()) return;
    const HyperlinkSourceRange* range = character_source_at(p);
    if (!range) return;
    auto record = doc_.hyperlink_objects.find(range->source);
    if (record == doc_.hyperlink_objects.end()) return;
    uint64_t length = range->length;
    const InddChange* empty = empty_change_at(p, length);
    const InddChange* outer = nullptr;
    if (!empty && length > 0) {
      // The Change may go outside only if it covers the whole source, the source lies within this
      // piece, and nothing in it would interrupt a Change. A split change is left out because its
      // element is already open further out.
      const InddChange* k = change_after(p);
      if (k && k->start <= p && k->start + k->length >= p + length && is_inserted(*k) && p >= current_->start &&
          p + length <= current_->end && !holds_object(p, p + length) && !markers_in(p, p + length) && !is_split(k))
        outer = k;
    }
    flush();
    // The covering Change may already be open as the inline change. It is then only handed over to
    // outer_change_, because closing and reopening it would cut one insertion in two.
    bool already_open = outer && inline_change_ == outer;
    if (already_open) inline_change_ = nullptr;
    else close_inline_change();
    ensure_csr();
    if (empty) {
      w_.start_element("Change");
      write_change_author(ctx_, w_, *inserted_info(*empty), "InsertedText");
      w_.end_element();
      handled_mark_ = p;
    } else if (outer && !already_open) {
      w_.start_element("Change");
      write_change_author(ctx_, w_, *inserted_info(*outer), "InsertedText");
    }
    outer_change_ = outer;
    write_hyperlink_text_source(ctx_, w_, record->second);
    source_open_ = true;
    source_end_ = p + length;
  }

  // Runs right after write_destinations, which has flushed the text and opened the
  // CharacterStyleRange. An open inline change is closed first; the one covering the following
  // text then opens again inside the source.
  void deferred_source_start(uint64_t p) {
    if (source_open_ || endnote_open_ || is_marker(p) || story_.hyperlink_sources.empty()) return;
    const HyperlinkSourceRange* range = character_source_at(p);
    if (!range) return;
    auto record = doc_.hyperlink_objects.find(range->source);
    if (record == doc_.hyperlink_objects.end()) return;
    close_inline_change();
    write_hyperlink_text_source(ctx_, w_, record->second);
    source_open_ = true;
    source_end_ = p + range->length;
  }

  // Whether the current piece holds a table or anchored-object character in [from, to).
  bool holds_object(uint64_t from, uint64_t to) const {
    uint64_t at = current_->start;
    for (size_t i = 0; i < current_->text.size() && at < to;) {
      char32_t c = support::decode_utf8(current_->text, i);
      if (at >= from && (c == 0x16 || c == 0xFFFC)) return true;
      at += c > 0xFFFF ? 2 : 1;
    }
    return false;
  }
  bool markers_in(uint64_t from, uint64_t to) const {
    auto m = story_.xml_markers.lower_bound(from);
    return m != story_.xml_markers.end() && m->first < to;
  }

  void inline_change_step(char32_t c, uint64_t p) {
    // Objects and XML markers stay outside an inline Change, so the element is closed before them
    // and reopened after. An insertion [5, 9) with a table character at 7 gives one Change for 5
    // and 6 and another for 8. A change already open as the outer or a split one is not opened
    // again.
    const InddChange* k = story_.changes.empty() ? nullptr : change_after(p);
    bool wanted = k && k->start <= p && is_inserted(*k) && c != 0x16 && c != 0xFFFC && !is_marker(p) &&
                  handled_mark_ != p && k != outer_change_ && !is_split(k);
    if (wanted && inline_change_ == k) return;
    if (inline_change_) {
      flush();
      w_.end_element();
      inline_change_ = nullptr;
    }
    if (!wanted) return;
    flush();
    ensure_csr();
    w_.start_element("Change");
    write_change_author(ctx_, w_, *inserted_info(*k), "InsertedText");
    inline_change_ = k;
  }

  void write_page_reference(const InddPageReference& ref) {
    flush();
    ensure_csr();
    w_.start_element("PageReference");
    w_.attr("Self", "u" + hex_lower(ref.uid));
    if (ref.plain_header) w_.attr("PageReferenceType", "CurrentPage");
    if (auto topic = ctx_.page_reference_topics.find(ref.uid); topic != ctx_.page_reference_topics.end())
      w_.attr("ReferencedTopic", topic->second);
    if (ref.exact_size) w_.attr("Id", std::to_string(ref.value));
    w_.end_element();
  }

  void write_note(const InddNote& note, uint64_t p) {
    flush();
    ensure_csr();
    // Entered before the Note element starts, so a refused note leaves no half-written element
    // behind.
    if (!nested_.enter(ctx_, story_.uid, BodyMap::Note, p)) return;
    w_.start_element("Note");
    // The author and dates only where the model holds them.
    w_.attr("Collapsed", "false");
    if (note.creation_time) w_.attr("CreationDate", format_filetime(*note.creation_time, ctx_.document.xmp_dates));
    if (note.modification_time)
      w_.attr("ModificationDate", format_filetime(*note.modification_time, ctx_.document.xmp_dates));
    if (note.user_name) {
      auto [user, applied] = document_user_name(ctx_.document.document_users, *note.user_name);
      w_.attr("UserName", user);
      w_.attr("AppliedDocumentUser", applied);
    }
    write_story_body(ctx_, w_, note.style_ranges, story_, self_, false, nested_);
    w_.end_element();
    nested_.leave(BodyMap::Note, p);
  }

  void write_destinations(const std::vector<InddHyperlinkDestination>& list) {
    flush();
    ensure_csr();
    for (const InddHyperlinkDestination& d : list) {
      w_.start_element(d.kind == DestinationKind::Paragraph ? "ParagraphDestination" : "HyperlinkTextDestination");
      w_.attr("Self", destination_self_id(d));
      w_.attr("Name", d.name);
      w_.attr("Hidden", d.hidden ? "true" : "false");
      if (d.unique_key) w_.attr("DestinationUniqueKey", std::to_string(*d.unique_key));
      w_.end_element();
    }
  }

  // Kind 0 starts an element, 1 ends one and 2 is an element without content. Text, changes and
  // sources are closed first, since they must not cross the edge of an XML element;
  // inline_change_step reopens a change after the marker.
  void write_marker(const XmlMarkerEvent& marker) {
    flush();
    close_inline_change();
    end_source();
    end_outer_change();
    const InddXmlElement* element = nullptr;
    switch (marker.kind) {
      case 0:
        element = xml_element(marker.key);
        if (!element) return;
        ensure_csr();
        switch (xml_level(marker.key)) {
          case Level::Story: return;
          case Level::Paragraph:
            // A paragraph-level element stands around CharacterStyleRange elements, so the current
            // one ends first and the following text opens a new one inside the element.
            end_csr();
            write_idml_xml_element(w_, *element);
            xml_para_stack_.push_back(marker.key);
            return;
          case Level::Character:
            write_idml_xml_element(w_, *element);
            xml_char_stack_.push_back(marker.key);
            return;
        }
        return;
      case 1:
        // Only a key on top of its stack is closed. Other end markers write nothing, which covers
        // story-level elements, closed by write_groups, and those that end_csr has already closed.
        if (!xml_char_stack_.empty() && xml_char_stack_.back() == marker.key) {
          w_.end_element();
          xml_char_stack_.pop_back();
        } else if (!xml_para_stack_.empty() && xml_para_stack_.back() == marker.key) {
          end_csr();
          w_.end_element();
          xml_para_stack_.pop_back();
        }
        return;
      case 2:
        element = xml_element(marker.key);
        if (!element) return;
        ensure_csr();
        write_idml_xml_element(w_, *element);
        w_.end_element();
        if (element->content_is_story && doc_.major_version <= 10) end_csr();
        return;
      default: return;
    }
  }

  IdmlWriteContext& ctx_;
  const InddDocument& doc_;
  IdmlXmlWriter& w_;
  const InddStory& story_;
  std::string self_;
  bool top_;
  NestedBodies& nested_;

  // Plan.
  std::vector<Piece> pieces_;
  // Span of the ranges as given, measured before plan drops the final return. It decides which of
  // the story's sources, changes and markers belong to this body.
  uint64_t covered_start_ = 0, covered_end_ = 0;
  // These point into story_, so the story's lists must not change while the body is written.
  std::vector<const HyperlinkSourceRange*> para_sources_;
  std::vector<const InddChange*> split_changes_, story_changes_, para_changes_;
  std::vector<XmlPair> xml_pairs_;
  // Holds the elements raised above character level; a key missing here means Level::Character.
  std::map<XmlNodeKey, Level> xml_level_;
  // Keyed by the position just after the start marker, where the group inside the element begins.
  std::map<uint64_t, XmlPair> story_openings_;
  std::set<uint64_t> boundaries_;  // story-level boundaries

  // Writing state.
  const Piece* current_ = nullptr;
  std::string buffer_;
  bool csr_open_ = false;
  std::vector<uint64_t> story_change_stack_;  // ends of open story-level changes
  std::vector<uint64_t> para_stack_;          // ends of open paragraph-level changes and sources
  const InddChange* inline_change_ = nullptr;
  // The insertion wrapped around the open character-level source, whereas inline_change_ lies
  // inside a source or stands without one. A change is held by one of the two at a time.
  const InddChange* outer_change_ = nullptr;
  bool source_open_ = false;
  // Has meaning only while source_open_ is set, as endnote_end_ does for endnote_open_.
  uint64_t source_end_ = 0;
  bool endnote_open_ = false;
  uint64_t endnote_end_ = 0;
  std::optional<uint64_t> handled_mark_;
  std::vector<XmlPair> xml_story_stack_;
  std::vector<XmlNodeKey> xml_para_stack_, xml_char_stack_;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March so that a leap day falls at its end; January and February belong to
  // the year before. For 1970-01-01 that gives year 1969, era 4, day 306 of the year and day
  // 135080 of the era, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
struct Civil {
  int64_t year;
  unsigned month, day;
};
// Reverses the steps of days_from_civil. Day 0 becomes 719468, which is era 4 and day 135080, then
// year 1969 and day 306; month index 10 is January, so the year goes up by one to 1970-01-01.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}
// Rounds down where plain division rounds toward zero: -1 divided by 86400 gives -1, not 0.
// Instants before 1970 thus fall on the right day with a time of day that is not negative.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Counts from zero: January 1 is 0 and December 31 is 364, or 365 in a leap year.
int64_t day_of_year(int64_t instant) {
  int64_t days = floor_div(instant, 86400);
  return days - days_from_civil(civil_from_days(days).year, 1, 1);
}

}  // namespace

// Entry point for nested bodies too, which pass on the nested record they were given so that a
// body containing itself is noticed at any depth. Each call uses a new writer, so open elements
// and buffered text of the outer body are untouched.
void write_story_body(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::span<const InddStyleRange> ranges,
                      const InddStory& story, std::string_view self, bool top_level, NestedBodies& nested) {
  BodyWriter(ctx, writer, story, self, top_level, nested).write(ranges);
}

void write_tracked_change(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStory& story, uint64_t position,
                          std::string_view self, NestedBodies& nested) {
  write_deleted_texts(ctx, writer, story, position, self, nested);
}

// Starts a body with an empty nesting record. Code already writing inside a body should call
// write_story_body with its own record, since a new one forgets what is open.
void write_idml_story_content(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::span<const InddStyleRange> ranges,
                              const InddStory& story, std::string_view self, bool top_level) {
  NestedBodies nested;
  write_story_body(ctx, writer, ranges, story, self, top_level, nested);
}

TextAttrs collect_text_range_attrs(const IdmlWriteContext& ctx, const AttrList& list) {
  TextAttrs out = collect_text_attrs(ctx, list, false);
  // The kerning method is derived here only when the list has an entry for its key. Reading a key
  // is also noted in the read log, if the list has one.
  if (!list.find(kKerningMethodKey)) return out;
  if (list.read_log) list.read_log->record_attr(list.kind, kKerningMethodKey);
  if (const auto* override_entry = list.find(kKerningOverrideKey)) {
    if (list.read_log) list.read_log->record_attr(list.kind, kKerningOverrideKey);
    if (override_entry->second) {
      auto n = number_of(*override_entry->second);
      // With this override value the collected attributes stay as they are. An override entry that
      // is absent, empty or has another value goes on to the KerningValue test.
      if (n && *n == 100000000) return out;
    }
  }
  auto value = std::ranges::find(out.attributes, std::string("KerningValue"), &AttrPairs::value_type::first);
  if (value == out.attributes.end()) return out;
  // A KerningValue of 0 gives $ID/None and one of 20 gives $ID/Manual. The result replaces a
  // KerningMethod already present or is inserted directly before KerningValue; without a
  // KerningValue nothing is changed.
  std::string method = value->second == "0" ? "$ID/None" : "$ID/Manual";
  auto existing = std::ranges::find(out.attributes, std::string("KerningMethod"), &AttrPairs::value_type::first);
  if (existing != out.attributes.end()) existing->second = method;
  else out.attributes.insert(value, {"KerningMethod", method});
  return out;
}

std::string format_filetime(uint64_t ticks, std::span<const XmpDate> samples) {
  constexpr int64_t kMin = -11644473600;    // 1601-01-01T00:00:00
  constexpr int64_t kMax = 253402300799;    // 9999-12-31T23:59:59
  // Ticks are tenths of a microsecond since 1601, so dividing by 10000000 gives whole seconds, and
  // kMin moves them to the 1970 epoch. Ticks of 0 with no samples print as 1601-01-01T00:00:00.
  int64_t seconds = static_cast<int64_t>(ticks / 10000000) + kMin;
  int64_t offset = 0;
  if (!samples.empty()) {
    // The offset comes from the sample closest in day of the year, whatever its year. For an
    // instant on day 200 with samples on day 10 (offset 3600) and day 190 (offset 7200), 7200 is
    // used. At equal distance the later sample wins, so the order of the samples does not decide
    // between different instants.
    int64_t day = day_of_year(seconds);
    const XmpDate* best = &samples.front();
    int64_t best_distance = std::abs(day_of_year(best->instant) - day);
    for (const XmpDate& s : samples.subspan(1)) {
      int64_t distance = std::abs(day_of_year(s.instant) - day);
      if (distance < best_distance || (distance == best_distance && s.instant > best->instant)) {
        best = &s;
        best_distance = distance;
      }
    }
    offset = best->offset;
  }
  // The offset is clamped before the addition so that an extreme value cannot overflow, and the
  // sum after it so that the year keeps four digits.
  int64_t local = std::clamp(seconds + std::clamp<int64_t>(offset, kMin, kMax), kMin, kMax);
  // A local value of -1 gives day -1 and 86399 remaining seconds, which prints as
  // 1969-12-31T23:59:59.
  int64_t days = floor_div(local, 86400), rest = local - days * 86400;
  Civil date = civil_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(date.year), date.month,
                date.day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

}  // namespace indd
