// Stories/Story_u….xml and XML/BackingStory.xml of the IDML written from an INDD document: the
// story element and its children, the story body (style ranges, text, breaks, notes, tracked
// changes, hyperlinks, XML elements, footnotes) and the tables anchored in it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indd/idml/attrs.h"
#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

std::vector<uint8_t> write_idml_story_part(IdmlWriteContext& ctx, const InddStory& story);
std::vector<uint8_t> write_idml_backing_story(IdmlWriteContext& ctx);

// Opens `Story` or `XmlStory` with its attributes; the caller writes the children and ends it.
void write_idml_story_element(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view tag,
                              const InddStory& story);
// One complete Link element (linked stories, placed graphics and media).
void write_idml_link(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddLinkResource& link);
// Opens an XMLElement with its XMLAttribute children; the caller writes its content and ends it.
void write_idml_xml_element(IdmlXmlWriter& writer, const InddXmlElement& element);

// The body of a story, a table cell (top level) or a footnote, note or deleted text (nested),
// written into the open element. `self` is the Self text of the story or cell that owns it.
void write_idml_story_content(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::span<const InddStyleRange> ranges,
                              const InddStory& story, std::string_view self, bool top_level);

// One complete Table element; `owner_self` is the Self text of the story or cell holding it, and
// `nested` the bodies open around it.
struct NestedBodies;
void write_idml_table(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddTable& table, const InddStory& story,
                      std::string_view owner_self, NestedBodies& nested);

// The local date text of 100-ns ticks since 1601-01-01, shifted by the time zone of the nearest
// sample (day of the year), clamped to 1601-01-01T00:00:00 … 9999-12-31T23:59:59.
std::string format_filetime(uint64_t ticks, std::span<const XmpDate> samples);

// Paragraph or character attributes of a run, with KerningMethod made to match KerningValue.
TextAttrs collect_text_range_attrs(const IdmlWriteContext& ctx, const AttrList& list);

}  // namespace indd
