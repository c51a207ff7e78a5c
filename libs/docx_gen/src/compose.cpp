// A paragraph as measured items: the list marker first, then one item per character or object.
#include "docx/compose.h"

#include <cmath>

#include "support/utf8.h"
#include "udm/lists.h"

namespace docx {

// Widths are in em, so 0x2009 at 12 pt is 0.125 * 12 = 1.5 pt. An empty result is not a zero
// width: it tells advance_em to go on to its estimate.
std::optional<double> space_char_advance(char32_t c) {
  switch (c) {
    case 0x2002: return 0.5;
    case 0x2003: return 1.0;
    case 0x2004: return 1.0 / 3.0;
    case 0x2005: return 0.25;
    case 0x2006: return 1.0 / 6.0;
    case 0x2009: return 0.125;
    case 0x200A: return 1.0 / 24.0;
    case 0x3000: return 1.0;
    default: return std::nullopt;  // the rest are measured with a face
  }
}

namespace {

bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2460 && c <= 0x24FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60);
}

// The advance in em of a character; no installed face is known, so anything but a special space
// is estimated from its class.
double advance_em(char32_t c, bool styled, bool& estimated) {
  // Only styled measuring gives the special spaces their fixed width; unstyled, they fall through
  // to the estimate and set the flag.
  if (styled)
    if (auto a = space_char_advance(c)) return *a;
  // The flag is set here and never cleared, so one estimated character marks the whole paragraph.
  estimated = true;
  if (c == 0x20) return 0.25;
  return wide(c) ? 1.0 : 0.55;
}

// A NaN counts as missing, since it would otherwise spread through every width and sum computed
// from it.
double number_or(const AttrView& attrs, std::string_view key, double fallback) {
  auto v = attr_number(attrs, key);
  return v && !std::isnan(*v) ? *v : fallback;
}

MeasuredItem tab_item(double size) {
  MeasuredItem it;
  it.size = size;
  it.metric_d = 0.8;
  it.is_tab = true;
  it.is_space = true;
  return it;
}

// Callers read geometry without a further check once this holds, so the has_value test has to stay
// part of it.
bool is_member(const udm::FrameContent& f) { return !f.name_parts.second.empty() && f.geometry.has_value(); }

// The stroke overhang of the member frames of one anchored object that lie on its top or bottom.
double run_extent_by_name(const std::vector<udm::TextRun>& runs, std::string_view id) {
  double result = 0;
  for (const udm::TextRun& run : runs) {
    const auto* f = std::get_if<udm::content::Frame>(&run.content);
    if (!f || f->id != id || !f->frame || !is_member(*f->frame)) continue;
    const udm::FrameContent& fc = *f->frame;
    double y = fc.geometry->offset[1];
    // A frame counts when its top is within 0.5 of the group's top or its bottom within 0.5 of the
    // group's bottom: offset 70, height 30 and group extent 100 give 0, so it passes.
    bool passes = std::fabs(y) < 0.5 || std::fabs(y + fc.height() - fc.geometry->group_extent[1]) < 0.5;
    if (!passes || fc.kind != 2) continue;
    // Half of the widest stroke lies outside the frame, so a 3 pt stroke gives 1.5;
    // paragraph_items adds that once for each side.
    for (const udm::VectorShape& s : fc.shapes)
      if (s.stroke && s.unsupported.empty()) result = std::max(result, s.stroke_weight_pt * 0.5);
  }
  return result;
}

}  // namespace

MeasuredParagraph paragraph_items(const udm::Document& document, const udm::Paragraph& paragraph, bool styled) {
  MeasuredParagraph out;
  // Without runs even a list paragraph gives no items; this also guards the runs.front() that the
  // marker reads.
  if (paragraph.runs.empty()) return out;
  if (paragraph.list) {
    const udm::ListItem& list = *paragraph.list;
    // The marker starts from the attributes of the first run; when styled, the list's character
    // style is pushed on top if the document has it.
    AttrView marker = run_view(document, paragraph, paragraph.runs.front());
    if (styled) {
      AttrView para = paragraph_view(document, paragraph);
      auto style = attr_text(para, list.numbered ? "NumberingCharacterStyle" : "BulletsCharacterStyle");
      if (style)
        if (auto it = document.character_styles.find(*style); it != document.character_styles.end())
          marker.push(it->second.resolved);
    }
    double size = number_or(marker, "PointSize", 12);
    double h = 1, t = 0;
    if (styled) {
      h = number_or(marker, "HorizontalScale", 100) / 100;
      // Tracking is in thousandths of the size: 10 pt, scale 100 and Tracking 50 give 0.5 pt after
      // each character. Unstyled, the marker keeps scale 1 and no tracking.
      t = h * size * number_or(marker, "Tracking", 0) / 1000;
    }
    std::string text = list.text;
    bool has_tab = text.find('\t') != std::string::npos || !list.expression ||
                   list.expression->find("^t") != std::string::npos;
    if (!list.numbered && styled) {
      AttrView para = paragraph_view(document, paragraph);
      // For a styled bullet the text after it decides alone whether a tab follows, replacing the
      // answer found above; with the attribute missing it is a tab.
      std::string after(attr_text(para, "BulletsTextAfter").value_or("^t"));
      text += udm::expand_numbering_expression(after, "");
      has_tab = after.find("^t") != std::string::npos;
    }
    for (size_t pos = 0; pos < text.size();) {
      char32_t c = support::decode_utf8(text, pos);
      // Tabs inside the marker text are dropped, because has_tab adds a single tab item after all
      // the characters.
      if (c == U'\t') continue;
      MeasuredItem it;
      it.width = t + h * size * advance_em(c, styled, out.estimated);
      it.size = size;
      it.tracking = t;
      it.character = c;
      it.is_marker = true;
      out.items.push_back(it);
    }
    if (has_tab) {
      MeasuredItem it = tab_item(size);
      it.is_marker = true;
      out.items.push_back(it);
    }
  }
  for (size_t ri = 0; ri < paragraph.runs.size(); ++ri) {
    const udm::TextRun& run = paragraph.runs[ri];
    AttrView attrs = run_view(document, paragraph, run);
    double size = number_or(attrs, "PointSize", 12);
    double h = number_or(attrs, "HorizontalScale", 100) / 100;
    double tracking = number_or(attrs, "Tracking", 0);
    // The scale applies to tracking only when styled, while the glyph part of the width below is
    // scaled either way.
    double t = size * tracking / 1000 * (styled ? h : 1);
    std::optional<double> leading;
    if (auto l = attr_number(attrs, "Leading"); l && *l > 0) leading = *l;
    if (const auto* text = std::get_if<udm::content::Text>(&run.content)) {
      size_t index = 0;
      // The index grows in the loop header, so skipped control characters still count and source
      // names the decoded character's position in the run, not its byte.
      for (size_t pos = 0; pos < text->text.size(); ++index) {
        char32_t c = support::decode_utf8(text->text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFC) continue;
        MeasuredItem it;
        it.width = t + h * size * advance_em(c, styled, out.estimated);
        it.size = size;
        it.tracking = t;
        it.leading = leading;
        it.character = c;
        it.source = std::pair{ri, index};
        it.is_space = c == 0x20 || c == 0x3000;
        out.items.push_back(it);
      }
    } else if (std::holds_alternative<udm::content::Tab>(run.content)) {
      MeasuredItem it = tab_item(size);
      it.leading = leading;
      out.items.push_back(it);
    } else if (std::holds_alternative<udm::content::LineBreak>(run.content)) {
      MeasuredItem it;
      it.size = size;
      it.metric_d = 0.8;
      it.character = 0x2028;
      it.leading = leading;
      out.items.push_back(it);
    } else if (const auto* sp = std::get_if<udm::content::Special>(&run.content)) {
      // The '\t' character sets this tab apart from a plain Tab run, whose item has no character.
      // Other codes give no item.
      if (sp->code == 8) {
        MeasuredItem it = tab_item(size);
        it.character = U'\t';
        it.leading = leading;
        out.items.push_back(it);
      }
    } else if (const auto* f = std::get_if<udm::content::Frame>(&run.content)) {
      if (!f->frame) continue;
      MeasuredItem it;
      it.object_run = ri;
      it.size = size;
      it.metric_d = 0.8;
      it.leading = leading;
      // An object anchored in another way still gives an item, but its width is not set here.
      if (f->anchored_position == "InlinePosition") {
        if (styled && is_member(*f->frame)) {
          bool earlier = false;
          for (size_t k = 0; k < ri && !earlier; ++k)
            if (const auto* g = std::get_if<udm::content::Frame>(&paragraph.runs[k].content))
              earlier = g->id == f->id && g->frame && is_member(*g->frame);
          // The members of one object share its id, and only the first carries the width: the
          // group's size plus the overhang on both sides. Later ones add nothing, or the object
          // would be counted once per member.
          if (!earlier) it.width = f->frame->geometry->size[0] + 2 * run_extent_by_name(paragraph.runs, f->id);
        } else {
          it.width = f->frame->width();
        }
        // The width test keeps tracking off the later members of an object, which take no room.
        if (styled && it.width > 0) {
          it.tracking = size * h * tracking / 1000;
          it.width += it.tracking;
        }
      }
      out.items.push_back(it);
    } else if (const auto* m = std::get_if<udm::content::Math>(&run.content)) {
      MeasuredItem it;
      it.width = m->width;
      it.size = size;
      it.metric_d = 0.8;
      it.leading = leading;
      out.items.push_back(it);
    }
  }
  return out;
}

std::optional<double> list_marker_width(const udm::Paragraph& paragraph, const udm::Document& document,
                                        const udm::PropertyMap& host_attrs) {
  // The runs are left out of the copy, as only the marker and the one spacer below are to be
  // measured.
  udm::Paragraph copy;
  copy.id = paragraph.id;
  copy.style = paragraph.style;
  copy.list = paragraph.list;
  copy.attrs = paragraph.attrs;
  copy.meta = paragraph.meta;
  // The copy needs a run: paragraph_items returns nothing without one, and takes the marker's
  // attributes from the first.
  udm::TextRun spacer;
  spacer.content = udm::content::Text{" "};
  spacer.attrs = host_attrs;
  spacer.attrs.insert("Tracking", 0.0);
  copy.runs.push_back(std::move(spacer));
  MeasuredParagraph m = paragraph_items(document, copy, false);
  if (m.estimated) return std::nullopt;
  double sum = 0;
  for (const MeasuredItem& it : m.items) {
    // The width of a tab depends on where it stands in a line, so a marker with one has no fixed
    // width to return.
    if (it.is_tab || it.object_run) return std::nullopt;
    sum += it.width;
  }
  return sum;
}

}  // namespace docx
