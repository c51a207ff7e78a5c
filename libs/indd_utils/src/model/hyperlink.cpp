// Hyperlinks, their destinations and sources, and bookmarks.
#include "indd/model/hyperlink.h"

#include "handlers.h"
#include "indd/idml/format.h"
#include "indd/model/document.h"
#include "indd/model/link.h"
#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

// The cursor takes its byte order and string tag from the object itself, so each chunk is decoded
// the way the object that owns it was written.
ObjectCursor cursor_of(const ObjectData& data, std::span<const uint8_t> bytes) {
  return ObjectCursor(bytes, data.big_endian(), data.string_tag());
}

// Picks the chunk that holds a destination's hidden flag, name and key. Class codes and chunk tags
// are separate number spaces that overlap here: 79108 is a class in this switch but a chunk tag in
// read_indd_hyperlink_text_source. Classes not listed fall to 79113, matching the default branch
// of read_indd_hyperlink_destination, which makes them URLs.
uint32_t destination_name_chunk(uint32_t class_code) {
  switch (class_code) {
    case 79108: return 79112;
    case 79109: return 79111;
    case 79186: return 79232;
    default: return 79113;
  }
}

// A hidden byte, `skipped` bytes, then a flagged name (text sources and page-item sources).
Read<std::pair<bool, std::string>> hidden_and_name(ObjectCursor& c, uint64_t skipped) {
  QM_TRY(hidden, c.read_byte());
  QM_CHECK(c.skip(skipped));
  QM_TRY(name, c.read_flagged_string());
  return std::pair{*hidden != 0, std::move(name->first)};
}

// Page and external-page destinations (chunk 79143): page, zoom, view setting and bounds.
Read<void> read_page_view(ObjectCursor& c, InddHyperlinkDestination& d) {
  QM_TRY(page, c.read_u32());
  QM_TRY(zoom, c.read_f64());
  QM_TRY(view, c.read_u32());
  d.page_id = *page;
  // A zoom outside the range is not an error; it stays unset and the rest of the view is kept. For
  // instance 0.04 is dropped and 0.05 is kept. A NaN fails both comparisons and is dropped too.
  if (*zoom >= 0.05 && *zoom <= 40) d.zoom = *zoom;
  d.view_setting = *view;
  // The bounds are an optional tail of four 8-byte values. The check for 32 remaining bytes is
  // what lets the loop dereference each read without testing it.
  if (c.remaining() >= 32) {
    Rect bounds;
    for (double& v : bounds) v = *c.read_f64();
    d.view_bounds = bounds;
  }
  return {};
}

}  // namespace

// Reads the part shared by the classes first, then lets the class decide which further chunks are
// needed. A missing required chunk gives an empty optional, so nothing is stored, while a record
// that ends too early gives an error.
Read<std::optional<InddHyperlinkDestination>> read_indd_hyperlink_destination(uint32_t uid, uint32_t class_code,
                                                                              const ObjectData& data) {
  auto head = data.chunk(destination_name_chunk(class_code));
  if (!head) return std::nullopt;
  ObjectCursor c = cursor_of(data, *head);
  InddHyperlinkDestination d;
  d.id = uid;
  QM_TRY(hidden, c.read_byte());
  QM_CHECK(c.skip(1));
  QM_TRY(name, c.read_flagged_string());
  d.hidden = *hidden != 0;
  d.name = std::move(name->first);
  // The key follows a name of variable length and may be absent, so it is read only when four
  // bytes are left.
  if (c.remaining() >= 4) d.unique_key = *c.read_u32();

  bool be = data.big_endian();
  switch (class_code) {
    case 79108: {
      auto kind = data.chunk(79142);
      if (!kind) return std::nullopt;
      // The code sits in bytes 4-5. A chunk shorter than 6 bytes counts as code 0, a text
      // destination; code 1 is a paragraph, and a higher code drops the destination.
      uint16_t code = kind->size() >= 6 ? *chunk_u16(be, kind->subspan(4)) : 0;
      if (code > 1) return std::nullopt;
      d.kind = code == 0 ? DestinationKind::Text : DestinationKind::Paragraph;
      return d;
    }
    case 79109:
    case 79186: {
      auto view = data.chunk(79143);
      if (!view) return std::nullopt;
      ObjectCursor v = cursor_of(data, *view);
      // Both page classes share this view record. Only 79186 goes on to need chunk 440 for its
      // page index, and without it the destination is left out although its view was read.
      QM_CHECK(read_page_view(v, d));
      if (class_code == 79109) {
        d.kind = DestinationKind::Page;
        return d;
      }
      auto index = data.chunk(440);
      if (!index || index->size() < 4) return std::nullopt;
      d.kind = DestinationKind::ExternalPage;
      d.page_index = *read_u32_at(be, *index, 0);
      // The link uid is in bytes 8-11. Zero means no link, in which case set_document_path later
      // finds nothing to look up.
      if (auto link = data.chunk(79263); link && link->size() >= 12)
        if (uint32_t id = *read_u32_at(be, *link, 8)) d.link_id = id;
      return d;
    }
    default: {
      d.kind = DestinationKind::Url;
      if (auto url = data.chunk(4107)) {
        ObjectCursor u = cursor_of(data, *url);
        QM_TRY(text, u.read_flagged_string());
        d.url = std::move(text->first);
      } else {
        // Without a URL chunk the destination's name serves as its URL.
        d.url = d.name;
      }
      return d;
    }
  }
}

// Accepts one exact shape: 18 bytes, byte 2 equal to 1, and zero everywhere except bytes 6 and 10.
// Byte 6 may hold any value and is ignored; byte 10 is the result. With byte 10 at 3 and the rest
// fitting, the answer is 3; a 17-byte chunk gives nothing.
std::optional<uint8_t> hyperlink_record_code(std::optional<std::span<const uint8_t>> bytes) {
  if (!bytes || bytes->size() != 18 || (*bytes)[2] != 1) return std::nullopt;
  for (size_t i = 0; i < 18; ++i)
    if (i != 2 && i != 6 && i != 10 && (*bytes)[i] != 0) return std::nullopt;
  return (*bytes)[10];
}

Read<std::optional<InddHyperlink>> read_indd_hyperlink(uint32_t uid, const ObjectData& data, uint32_t major_version) {
  auto record = data.chunk(79106);
  if (!record) return std::nullopt;
  ObjectCursor c = cursor_of(data, *record);
  InddHyperlink h;
  h.id = uid;
  QM_TRY(source, c.read_u32());
  QM_CHECK(c.skip(2));
  QM_TRY(hidden, c.read_u16());
  QM_TRY(destination, c.read_u32());
  // Documents before version 6 name the destination by uid and store its kind one word later.
  if (major_version >= 6) {
    QM_TRY(kind, c.read_u32());
    QM_CHECK(c.skip(8));
    h.destination_key = *destination;
    h.destination_kind_code = *kind;
  } else {
    QM_CHECK(c.skip(4));
    QM_TRY(kind, c.read_u32());
    QM_CHECK(c.skip(4));
    // Here the destination word is a uid and zero leaves it unset. The newer layout above stores
    // the word as a key whatever its value.
    if (*destination) h.destination_id = *destination;
    h.destination_kind_code = *kind;
  }
  // Both layouts take 12 bytes after the destination word (4 + 8, or 4 + 4 + 4), so the name
  // starts at byte 24 in either case. A change to one branch's skips has to keep that sum.
  QM_TRY(name, c.read_flagged_string());
  h.source_id = *source;
  h.hidden = *hidden != 0;
  h.name = std::move(name->first);
  // The border flag has no byte of its own: it is true exactly when the chunk has the shape
  // hyperlink_record_code accepts.
  h.highlight = hyperlink_record_code(data.chunk(79187));
  h.border_flag = h.highlight.has_value();
  // Only the presence of this chunk counts, its bytes are not read. In an external-page
  // destination the same tag carries a link uid.
  h.no_destination = data.chunk(79263).has_value();
  return h;
}

// Only chunk 79108 is required. The style, anchor and format chunks may each be absent, but one
// that is present and ends too early fails the whole source.
Read<std::optional<InddHyperlinkTextSource>> read_indd_hyperlink_text_source(uint32_t uid, const ObjectData& data) {
  auto head = data.chunk(79108);
  if (!head) return std::nullopt;
  ObjectCursor c = cursor_of(data, *head);
  QM_TRY(named, hidden_and_name(c, 5));
  InddHyperlinkTextSource s;
  s.id = uid;
  s.hidden = named->first;
  s.name = std::move(named->second);
  if (auto style = data.chunk(79150)) {
    ObjectCursor st = cursor_of(data, *style);
    QM_CHECK(st.skip(8));
    QM_TRY(id, st.read_u32());
    if (*id) s.character_style_id = *id;
  }
  if (auto anchor = data.chunk(79287)) {
    ObjectCursor a = cursor_of(data, *anchor);
    // The anchor is filled in the order of the record, since the strings have variable length and
    // place whatever follows them. It is attached to the source only once it is complete.
    InddTextSourceAnchor group;
    QM_TRY(marker, a.read_u32());
    QM_TRY(anchor_name, a.read_flagged_string());
    QM_TRY(index_marker, a.read_u32());
    QM_TRY(page_number, read_counted_text(a));
    QM_TRY(level, a.read_u32());
    group.marker_type = *marker;
    group.text_anchor_name = std::move(anchor_name->first);
    group.index_marker_id = *index_marker;
    group.toc_entry_page_number = std::move(*page_number);
    group.toc_entry_level = *level;
    s.anchor = std::move(group);
  }
  if (auto format = data.chunk(79264)) {
    ObjectCursor f = cursor_of(data, *format);
    QM_CHECK(f.skip(4));
    // The two strings are read only to get past them; their lengths decide where the format uid
    // begins.
    QM_CHECK(f.read_flagged_string());
    QM_CHECK(f.read_flagged_string());
    QM_TRY(id, f.read_u32());
    s.applied_format_id = *id;
  }
  return s;
}

// Needs two chunks, the head for the name and flag and 79141 for the page item; without either one
// there is no source.
Read<std::optional<InddHyperlinkPageItemSource>> read_indd_hyperlink_page_item_source(uint32_t uid,
                                                                                      const ObjectData& data) {
  auto head = data.chunk(79109), item = data.chunk(79141);
  if (!head || !item) return std::nullopt;
  ObjectCursor c = cursor_of(data, *head);
  QM_TRY(named, hidden_and_name(c, 5));
  ObjectCursor i = cursor_of(data, *item);
  QM_TRY(page_item, i.read_u32());
  // The members are set by position, so this order must follow their declaration in the struct.
  return InddHyperlinkPageItemSource{std::move(named->second), uid, *page_item, named->first};
}

Read<std::optional<InddBookmark>> read_indd_bookmark(uint32_t uid, const ObjectData& data) {
  auto record = data.chunk(79175);
  if (!record) return std::nullopt;
  ObjectCursor c = cursor_of(data, *record);
  QM_TRY(name, c.read_flagged_string());
  QM_CHECK(c.skip(4));
  QM_TRY(parent, c.read_u32());
  QM_TRY(children, c.read_u32_list());
  QM_TRY(destination, c.read_u32());
  return InddBookmark{std::move(name->first), std::move(*children), uid, *parent, *destination};
}

namespace {

// The document path of an external-page destination: the last segment of its link's URI,
// percent-decoded; nothing for a URI that ends in "/".
Handled set_document_path(ReaderContext& context, InddHyperlinkDestination& d) {
  // Other kinds, and external pages without a link, pass through unchanged as a success. An error
  // while reading the link is handed on and leaves the whole destination out.
  if (d.kind != DestinationKind::ExternalPage || !d.link_id) return {};
  QM_TRY(link, read_indd_link_resource(context, *d.link_id));
  if (!*link) return {};
  const std::string& uri = (*link)->uri;
  size_t slash = uri.rfind('/');
  // A URI without a slash is taken whole. For "file:/a/My%20Book.indd" the segment is
  // "My%20Book.indd", which decodes to "My Book.indd".
  std::string last = slash == std::string::npos ? uri : uri.substr(slash + 1);
  if (!last.empty()) d.document_path = percent_decode_text(last);
  return {};
}

}  // namespace

// Does not go through read_and_store, because the document path needs the context and can fail
// between reading the record and storing it.
Handled read_destination_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code) {
  QM_TRY(object, context.object(uid));
  QM_TRY(destination, read_indd_hyperlink_destination(uid, class_code, **object));
  if (!*destination) return {};
  InddHyperlinkDestination& d = **destination;
  QM_CHECK(set_document_path(context, d));
  // The stored zoom is a factor, so the limits 0.05 and 40 in read_page_view are the 5 and 4000 %
  // of the message. Only plain page destinations are reported.
  if (d.kind == DestinationKind::Page && !d.zoom)
    context.warn("destination " + std::to_string(uid) + ": view zoom is outside 5–4000 %; left out");
  resources.destinations.push_back(std::move(d));
  return {};
}

// Text sources and bookmarks are stored by uid, so reading one again replaces it; hyperlinks and
// page-item sources are appended in the order they are read. Codes not listed are read as
// bookmarks, so the caller must pass only classes of this family.
Handled read_hyperlink_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code) {
  switch (class_code) {
    case 79105:
      return read_and_store(
          context, uid, [&](const ObjectData& data) { return read_indd_hyperlink(uid, data, context.major_version); },
          [&](InddHyperlink h) { resources.hyperlinks.push_back(std::move(h)); });
    case 79106:
      return read_and_store(
          context, uid, [&](const ObjectData& data) { return read_indd_hyperlink_text_source(uid, data); },
          [&](InddHyperlinkTextSource s) { resources.hyperlink_text_sources[uid] = std::move(s); });
    case 79107:
      return read_and_store(
          context, uid, [&](const ObjectData& data) { return read_indd_hyperlink_page_item_source(uid, data); },
          [&](InddHyperlinkPageItemSource s) { resources.page_item_sources.push_back(std::move(s)); });
    default:
      return read_and_store(
          context, uid, [&](const ObjectData& data) { return read_indd_bookmark(uid, data); },
          [&](InddBookmark b) { resources.bookmarks[uid] = std::move(b); });
  }
}

}  // namespace indd
