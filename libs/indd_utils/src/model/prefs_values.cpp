// Decoders of the small preference records: anchored object settings, the XML import key table,
// the index header setting, the export preference records, booklet margins and footnote options.
#include <string_view>

#include "indd/model/prefs.h"
#include "try.h"

namespace indd {
namespace {

// Turns the raw bytes of preference records into name/value attribute lists or small structs. A
// reader walks an ObjectCursor through the record in the caller's byte order, so the order of
// reads and skips is the record layout and cannot be rearranged. Codes without a known name are
// mostly left out of the attribute list instead of failing the read. The helpers here report an
// InddError; the EPUB, fixed-layout and publish entry points drop it and return nullopt, while the
// index header, booklet and footnote readers pass it on.
std::unexpected<InddError> fail(std::string message) { return std::unexpected(InddError::corrupt(std::move(message))); }

// Does no bounds check, so the caller must make sure at + 1 lies inside the span. Bytes 01 02 give
// 258 when be is set and 513 when it is not.
uint16_t u16_at(bool be, std::span<const uint8_t> b, size_t at) {
  return be ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Only a flag of exactly 1 adds the prefix: {1, "Default"} becomes "$ID/Default", while any other
// flag returns the text as it is.
std::string flagged_name(const std::pair<uint8_t, std::string>& flagged) {
  return flagged.first == 1 ? "$ID/" + flagged.second : flagged.second;
}

// Values other than 0 and 1 give nullopt, which add() turns into a missing attribute, so an
// unexpected code is not reported as true or false.
std::optional<std::string> bool_code(uint32_t value) {
  if (value == 0) return "false";
  if (value == 1) return "true";
  return std::nullopt;
}

// Lets the code-to-name helpers be chained straight into the list: a nullopt appends nothing, and
// readers of the list see no entry for that name.
void add(PreferenceAttrs& attrs, const char* name, std::optional<std::string> value) {
  if (value) attrs.emplace_back(name, std::move(*value));
}

// Code 0 has no name here, unlike in epub_cover, where 0 is the named value "None".
std::optional<std::string> export_order(uint32_t code) {
  if (code == 1) return "LayoutOrder";
  if (code == 2) return "ArticlePanelOrder";
  return std::nullopt;
}

std::optional<std::string> epub_cover(uint32_t code) {
  if (code == 0) return "None";
  if (code == 1) return "FirstPage";
  if (code == 2) return "ExternalImage";
  return std::nullopt;
}

// One try of the EPUB export record with the block sizes a and b.
Read<PreferenceAttrs> epub_export_try(bool be, uint8_t tag, std::span<const uint8_t> bytes, size_t a, size_t b) {
  // Cursor and output list are local, so a failed try leaves nothing behind for the next pair of
  // block sizes.
  ObjectCursor c(bytes, be, tag);
  PreferenceAttrs out;
  QM_TRY(version, c.read_u32());
  add(out, "Version", *version == 0 ? std::optional<std::string>("Epub2")
                      : *version == 1 ? std::optional<std::string>("Epub3")
                                      : std::nullopt);
  QM_TRY(order, c.read_u32());
  add(out, "ExportOrder", export_order(*order));
  QM_TRY(cover, c.read_u32());
  add(out, "EpubCover", epub_cover(*cover));
  QM_TRY(cover_file, read_byte_and_string(c));
  out.emplace_back("CoverImageFile", cover_file->second);
  QM_TRY(skip1, c.skip(2));
  QM_TRY(toc, read_byte_and_string(c));
  // Derived from the text alone, not from the flag byte. A flag of 1 with empty text gives
  // UseTocStyle "false" beside a TocStyleName of "$ID/".
  out.emplace_back("UseTocStyle", toc->second.empty() ? "false" : "true");
  out.emplace_back("TocStyleName", flagged_name(*toc));
  QM_TRY(brk, c.read_u16());
  add(out, "BreakDocument", bool_code(*brk));
  QM_TRY(paragraph, read_byte_and_string(c));
  out.emplace_back("ParagraphStyleName", flagged_name(*paragraph));
  QM_TRY(skip2, c.skip(46));
  QM_TRY(publisher, read_byte_and_string(c));
  out.emplace_back("EpubPublisher", publisher->second);
  QM_TRY(id, read_byte_and_string(c));
  out.emplace_back("Id", id->second);
  // Requires a >= 50, because the unsigned subtraction would wrap otherwise. With a = 50 nothing
  // is skipped; with a = 52 the two extra bytes come before the 50-byte block, so the offsets
  // inside the block stay the same.
  QM_TRY(skip3, c.skip(a - 50));
  QM_TRY(block, c.read_bytes(50));
  {
    ObjectCursor bc(*block, be, tag);
    // The reads are dereferenced unchecked because the four u16 values take 8 of the 50 bytes
    // already secured. Placement comes first in the block, then resolution, so the declarators
    // must keep this order.
    uint16_t placement = *bc.read_u16(), resolution = *bc.read_u16();
    (void)bc.read_u16();
    uint16_t size_option = *bc.read_u16();
    // One code drives four attributes. Placement 1 gives preserved layout, footnotes after the
    // story and both image flags "false"; placement 0 gives the opposite set; a higher value adds
    // none of them.
    if (placement <= 1) {
      bool after = placement == 1;
      out.emplace_back("PreserveLayoutAppearence", after ? "true" : "false");
      out.emplace_back("FootnotePlacement", after ? "FootnoteAfterStory" : "FootnoteInsidePopup");
      out.emplace_back("UseExistingImageOnExport", after ? "false" : "true");
      out.emplace_back("UseOriginalImageOnExport", after ? "false" : "true");
    }
    if (resolution == 72) out.emplace_back("ImageExportResolution", "Ppi72");
    if (resolution == 150) out.emplace_back("ImageExportResolution", "Ppi150");
    if (size_option == 0) out.emplace_back("CustomImageSizeOption", "SizeFixed");
    if (size_option == 1) out.emplace_back("CustomImageSizeOption", "SizeRelativeToTextFlow");
  }
  QM_TRY(empty, read_byte_and_string(c));
  // Also serves as a check on the layout guess: a try with the wrong a reads from a shifted
  // position, and text found here rejects it.
  if (!empty->second.empty()) return fail("EPUB export text where none belongs");
  QM_TRY(font_block, c.read_bytes(b));
  // The u16 sits at offset 14 in the 26-byte form of the block and at 10 in the 20- and 22-byte
  // forms, so it is inside the block for each size that read_indd_epub_export passes.
  add(out, "EmbedFont", bool_code(u16_at(be, *font_block, b == 26 ? 14 : 10)));
  // The six closing texts are optional as a group. A record may end here, but if any bytes follow,
  // all six must be readable and must use up the rest.
  if (c.remaining() == 0) return out;
  for (const char* name : {"EpubTitle", "EpubCreator", "EpubDate", "EpubDescription", "EpubRights", "EpubSubject"}) {
    QM_TRY(text, read_byte_and_string(c));
    out.emplace_back(name, text->second);
  }
  // Leftover bytes mean the sizes a and b did not fit, so the try fails and the caller moves on to
  // the next pair.
  if (c.remaining() != 0) return fail("EPUB export bytes left");
  return out;
}

// Has a single layout, so there are no retries, and the six metadata texts are required here
// rather than optional as in epub_export_try.
Read<PreferenceAttrs> fixed_layout(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, be, tag);
  PreferenceAttrs out;
  QM_TRY(cover, c.read_u32());
  add(out, "EpubCover", epub_cover(*cover));
  QM_TRY(cover_file, read_byte_and_string(c));
  out.emplace_back("CoverImageFile", cover_file->second);
  QM_TRY(skip1, c.skip(2));
  QM_TRY(toc, read_byte_and_string(c));
  out.emplace_back("TocStyleName", flagged_name(*toc));
  QM_TRY(skip2, c.skip(2));
  QM_TRY(publisher, read_byte_and_string(c));
  out.emplace_back("EpubPublisher", publisher->second);
  QM_TRY(id, read_byte_and_string(c));
  out.emplace_back("Id", id->second);
  QM_TRY(skip3, c.skip(16));
  // Read only to move the cursor: the text has a variable length, so a fixed skip could not step
  // over it.
  QM_TRY(dropped, read_byte_and_string(c));
  QM_TRY(skip4, c.skip(12));
  for (const char* name : {"EpubTitle", "EpubCreator", "EpubDate", "EpubDescription", "EpubRights", "EpubSubject"}) {
    QM_TRY(text, read_byte_and_string(c));
    out.emplace_back(name, text->second);
  }
  QM_TRY(dropped2, read_byte_and_string(c));
  QM_TRY(block, c.read_bytes(12));
  // The last four bytes of the 12-byte block, so the dereference stays in range. Values other than
  // 0, 2 and 3 add no attribute.
  uint32_t navigation = *read_u32_at(be, *block, 8);
  if (navigation == 0) out.emplace_back("EpubNavigationStyles", "NoNavigation");
  if (navigation == 2) out.emplace_back("EpubNavigationStyles", "TocStyleNavigation");
  if (navigation == 3) out.emplace_back("EpubNavigationStyles", "BookmarksNavigation");
  if (c.remaining() != 0) return fail("fixed-layout export bytes left");
  return out;
}

// The local-override code of the export order record, with `gap` bytes after the first string.
Read<uint16_t> local_override(bool be, uint8_t tag, std::span<const uint8_t> bytes, size_t gap) {
  ObjectCursor c(bytes, be, tag);
  // Jumps straight to a fixed offset without a check, so the caller must first ensure the record
  // holds at least 98 bytes.
  c.position = 98;
  QM_TRY(first, read_byte_and_string(c));
  QM_TRY(skip1, c.skip(gap));
  QM_TRY(second, read_byte_and_string(c));
  QM_TRY(third, read_byte_and_string(c));
  QM_TRY(skip2, c.skip(2));
  return c.read_u16();
}

// The texts between the skips vary in length, so the dropped ones still have to be read for
// CoverPage to be found. The record must end right after CoverPage.
Read<PreferenceAttrs> publish_export(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, be, tag);
  PreferenceAttrs out;
  QM_TRY(skip1, c.skip(8));
  for (const char* name : {"PublishFileName", "PublishDescription", "PublishPageRange"}) {
    QM_TRY(text, read_byte_and_string(c));
    out.emplace_back(name, text->second);
  }
  QM_TRY(skip2, c.skip(16));
  QM_TRY(dropped1, read_byte_and_string(c));
  QM_TRY(skip3, c.skip(7));
  QM_TRY(dropped2, read_byte_and_string(c));
  QM_TRY(skip4, c.skip(5));
  QM_TRY(cover, read_byte_and_string(c));
  out.emplace_back("CoverPage", flagged_name(*cover));
  if (c.remaining() != 0) return fail("publish export bytes left");
  return out;
}

// One footnote separator rule of 78 bytes at `at`; nullopt when its cursor reads overrun.
std::optional<InddFootnoteRule> footnote_rule(bool be, std::span<const uint8_t> block, size_t at) {
  // Covers the direct reads below, the last of which ends at at + 36, and so makes their unchecked
  // dereferences valid.
  if (block.size() < at + 78) return std::nullopt;
  InddFootnoteRule rule;
  rule.on = u16_at(be, block, at) != 0;
  rule.stroke_type = *read_u32_at(be, block, at + 2);
  rule.color = *read_u32_at(be, block, at + 10);
  rule.line_weight = *read_f64_at(be, block, at + 14);
  rule.tint = *read_f64_at(be, block, at + 22);
  rule.gap_color = *read_u32_at(be, block, at + 32);
  // The cursor spans the whole block and not just this rule's 78 bytes, so its reads are tested
  // one by one. It uses a fixed tag of 2 instead of the tag of the record.
  ObjectCursor c(block, be, 2);
  c.position = at + 36;
  auto gap_tint = c.read_f64();
  if (!gap_tint || !c.skip(2)) return std::nullopt;
  auto values = read_f64_sequence(c, 3);
  if (!values) return std::nullopt;
  rule.gap_tint = *gap_tint;
  rule.left_indent = (*values)[0];
  rule.width = (*values)[1];
  rule.offset = (*values)[2];
  return rule;
}

}  // namespace

// Has three outcomes. An empty table means false, a table holding the key gives whether its value
// is exactly "1", and a table without the key, or one that breaks off before it, gives nullopt.
// The first matching key wins and later bytes are not looked at.
std::optional<bool> read_create_link_setting(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, be, tag);
  auto count = c.read_u32();
  if (!count) return std::nullopt;
  if (*count == 0) return false;
  for (uint32_t i = 0; i < *count; ++i) {
    auto key = read_counted_text(c);
    if (!key) return std::nullopt;
    auto value = read_counted_text(c);
    if (!value) return std::nullopt;
    if (*key == "XMediaUI_CreateLink") return *value == "1";
  }
  return std::nullopt;
}

std::expected<InddIndexHeaderSetting, InddError> read_indd_index_header_setting(bool be, uint8_t tag,
                                                                                std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, be, tag);
  InddIndexHeaderSetting out;
  // Captures out by reference and stores each value under the same "IndexHeaderSetting" element
  // name, so the top-level fields form one flat list while the groups become nested records.
  auto attribute = [&](const char* name, std::string value) {
    out.attributes.push_back({std::move(value), "IndexHeaderSetting", name});
  };
  QM_TRY(set_name, read_byte_and_string(c));
  attribute("HeaderSetName", flagged_name(*set_name));
  QM_TRY(language, c.read_u16());
  attribute("HeaderSetLanguage", std::to_string(*language));
  for (const char* name : {"IndexHeaderSetHandler", "IndexHeaderSetGroupValue", "IndexHeaderSetGroupOptionValue"}) {
    QM_TRY(value, c.read_u32());
    attribute(name, std::to_string(*value));
  }
  QM_TRY(skipped, c.skip(2));
  QM_TRY(groups, c.read_u32());
  // The count comes from the file and is not checked up front; a count too large for the data ends
  // in a failed read inside the loop.
  for (uint32_t g = 0; g < *groups; ++g) {
    InddElementRecord group{"IndexHeaderGroupType", {}, {}};
    QM_TRY(internal, read_byte_and_string(c));
    QM_TRY(ui, read_byte_and_string(c));
    QM_TRY(document, read_counted_text(c));
    QM_TRY(visibility, c.read_u16());
    // The internal name and UI string carry a flag byte that decides the prefix, but the document
    // string is plain counted text and gets "$ID/" unconditionally. A visibility other than 1
    // counts as "false".
    group.attributes = {{"InternalName", flagged_name(*internal)},
                        {"UIString", flagged_name(*ui)},
                        {"DocumentString", "$ID/" + *document},
                        {"Visibility", *visibility == 1 ? "true" : "false"}};
    InddElementRecord headers{"SectionHeaderArray", {}, {}};
    QM_TRY(count, c.read_u32());
    for (uint32_t h = 0; h < *count; ++h) {
      QM_TRY(sorting, read_counted_text(c));
      QM_TRY(document_header, read_counted_text(c));
      QM_TRY(ui_header, read_byte_and_string(c));
      QM_TRY(header_language, c.read_u16());
      headers.children.push_back({"SectionHeaderType",
                                  {{"SortingHeaderString", "$ID/" + *sorting},
                                   {"DocumentHeaderString", "$ID/" + *document_header},
                                   {"UIHeaderString", flagged_name(*ui_header)},
                                   {"Language", std::to_string(*header_language)}},
                                  {}});
    }
    // The header array is added even when its count is 0, so each group has exactly one
    // SectionHeaderArray child.
    group.children.push_back(std::move(headers));
    out.groups.push_back(std::move(group));
  }
  if (c.remaining() != 0) return fail("index header setting: " + std::to_string(c.remaining()) + " bytes left");
  return out;
}

std::optional<PreferenceAttrs> read_indd_epub_export(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  static constexpr std::pair<size_t, size_t> kLayouts[] = {{50, 20}, {50, 22}, {50, 26}, {52, 20}, {52, 22}, {52, 26}};
  // Pairs are tried in order and the first that parses wins, so reordering the table could change
  // the result for a record that fits two. A record ending after a 22-byte font block leaves two
  // bytes over under {50, 20}, so it cannot take the early return there.
  for (auto [a, b] : kLayouts)
    if (auto attrs = epub_export_try(be, tag, bytes, a, b)) return std::move(*attrs);
  return std::nullopt;
}

std::optional<PreferenceAttrs> read_indd_fixed_layout_export(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  auto attrs = fixed_layout(be, tag, bytes);
  if (!attrs) return std::nullopt;
  return std::move(*attrs);
}

// Reads from fixed offsets, each guarded by its own length test, so a short record yields fewer
// attributes instead of an error. A 52-byte record can give ExportOrder and
// ViewDocumentAfterExport but not the later two.
PreferenceAttrs read_indd_export_order_settings(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  PreferenceAttrs out;
  size_t n = bytes.size();
  if (n >= 8) add(out, "ExportOrder", export_order(*read_u32_at(be, bytes, 4)));
  if (n >= 50) add(out, "ViewDocumentAfterExport", bool_code(u16_at(be, bytes, 48)));
  if (n >= 56) add(out, "PreserveLayoutAppearence", bool_code(u16_at(be, bytes, 54)));
  if (n >= 98) {
    auto code = local_override(be, tag, bytes, 6);
    // The second gap is tried only when the first fails to read. A first try that succeeds with a
    // code other than 0 or 1 is final and simply adds no attribute.
    if (!code) code = local_override(be, tag, bytes, 10);
    if (code) add(out, "PreserveLocalOverride", bool_code(*code));
  }
  return out;
}

std::optional<PreferenceAttrs> read_indd_publish_export(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  auto attrs = publish_export(be, tag, bytes);
  if (!attrs) return std::nullopt;
  return std::move(*attrs);
}

std::optional<UuidString> find_uuid_string(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  // Keeps the unsigned size() - 6 in the loop bound from wrapping. The scan starts at offset 4, so
  // the shortest input that tests a position is 11 bytes long.
  if (bytes.size() < 6) return std::nullopt;
  for (size_t i = 4; i < bytes.size() - 6; ++i) {
    // A cheap two-byte filter, mirrored for byte order, that avoids decoding text at every offset.
    // It can match by chance, so the "urn:uuid:" prefix below makes the decision.
    bool candidate = be ? bytes[i] == 2 && bytes[i + 1] < 3 : bytes[i] < 3 && bytes[i + 1] == 2;
    if (!candidate) continue;
    auto text = value_text(be, tag, bytes.subspan(i));
    if (text && std::string_view(*text).starts_with("urn:uuid:")) return UuidString{i, bytes[i] == 1, std::move(*text)};
  }
  return std::nullopt;
}

// Works on the caller's cursor and leaves it just past the four values, without requiring the
// record to end there. After a failure the cursor may already have moved.
std::expected<std::array<double, 4>, InddError> read_indd_booklet_margins(ObjectCursor& c) {
  QM_TRY(skip1, c.skip(4));
  QM_TRY(name, read_byte_and_string(c));
  QM_TRY(skip2, c.skip(4));
  QM_TRY(values, read_f64_sequence(c, 4));
  return std::array<double, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::expected<InddFootnoteOptions, InddError> read_indd_footnote_options(bool be, uint8_t tag,
                                                                         std::span<const uint8_t> bytes) {
  InddFootnoteOptions o;
  ObjectCursor c(bytes, be, tag);
  QM_TRY(styles, read_u32_run(c, 4));
  o.marker_style = (*styles)[0];
  o.text_style = (*styles)[1];
  o.numbering_style = (*styles)[2];
  o.start_at = (*styles)[3];
  QM_TRY(restart, c.read_u16());
  o.restart = *restart;
  QM_TRY(position_a, c.read_u16());
  QM_TRY(between, c.skip(2));
  // The two position codes are separated by two skipped bytes and are stored together as one pair.
  QM_TRY(position_b, c.read_u16());
  o.marker_positioning = {*position_a, *position_b};
  QM_TRY(spacing, read_f64_sequence(c, 2));
  o.space_between = (*spacing)[0];
  o.spacer = (*spacing)[1];
  QM_TRY(eos, c.read_u16());
  o.eos_placement = *eos;
  QM_TRY(prefix_suffix, c.read_u16());
  o.show_prefix_suffix = *prefix_suffix;
  QM_TRY(prefix, read_counted_text(c));
  QM_TRY(suffix, read_counted_text(c));
  QM_TRY(separator, read_counted_text(c));
  o.prefix = std::move(*prefix);
  o.suffix = std::move(*suffix);
  o.separator_text = std::move(*separator);
  size_t left = c.remaining();
  // The rule block is recognised only by the number of bytes left. With any other length
  // rule_block stays unset and the options read so far are still returned without an error.
  if (left == 172 || left == 174) {
    auto block = bytes.subspan(c.position);
    InddFootnoteRuleBlock rules;
    rules.no_splitting = u16_at(be, block, 0) != 0;
    rules.minimum_first_baseline_offset = *read_f64_at(be, block, 4);
    if (left == 174) rules.straddling = u16_at(be, block, 12) != 0;
    // The 174-byte form has two more bytes, which hold the straddling flag, ahead of the rules.
    // Both forms then fit two 78-byte rules exactly: 16 + 156 = 172 and 18 + 156 = 174.
    size_t r = left == 174 ? 18 : 16;
    // Each rule is optional on its own, so one that cannot be read becomes nullopt without losing
    // the other or the fields above.
    rules.rule = footnote_rule(be, block, r);
    rules.continuing_rule = footnote_rule(be, block, r + 78);
    o.rule_block = std::move(rules);
  }
  return o;
}

}  // namespace indd
