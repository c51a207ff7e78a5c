/*
 * Writes the IDML part for one story, and the part for the XML backing story. Both open a package
 * root, write the story element with its attributes, hand the text to the shared content writer
 * and close what is still open. The story and XML element functions leave their element open so
 * that children can follow, and the caller must close it. Attributes taken from the story are
 * combined with template values, which fill only names not yet set when they are applied.
 */
#include "indd/idml/stories.h"

#include <algorithm>
#include <span>

#include "indd/idml/attrs.h"
#include "indd/idml/elements.h"
#include "indd/idml/format.h"
#include "indd/idml/values.h"

namespace indd {
namespace {

// Pairs compare the major number first, so 22.0 passes a test for 21.5 while 21.4 fails it.
bool dom_at_least(const IdmlWriteContext& ctx, uint32_t major, uint32_t minor) {
  return ctx.dom_pair() >= std::pair{major, minor};
}

// Writes the attributes of an open start tag and remembers their names, so that the template
// defaults added last never replace one of them (the writer would take the new value).
struct TrackedTag {
  // Must refer to the writer whose start tag is open; once a child element is started, no more
  // attributes belong to this tag.
  IdmlXmlWriter& w;
  std::vector<std::string> names;
  // Each call reaches the writer, even for a known name, so a later explicit value replaces an
  // earlier one; the name itself is recorded once.
  void attr(std::string_view name, std::string_view value) {
    w.attr(name, value);
    if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  }
  // Goes through attr(), so names filled in here count as set too. When defaults are applied
  // twice, the first set wins.
  void defaults(std::span<const std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values)
      if (std::ranges::find(names, name) == names.end()) attr(name, value);
  }
};

// The Properties of the story's import options: only the style mapping preferences, since the
// Word/RTF and Excel import options lack the fields their lists need.
void write_import_options(IdmlXmlWriter& w, const InddStoryLinks& links) {
  const auto& prefs = links.style_mapping_preferences;
  // Nothing is written when both lists are empty. If only one is, both list items are still
  // written, so that the second keeps its place.
  if (!prefs || (prefs->first.empty() && prefs->second.empty())) return;
  IdmlElement mappings{"StyleMappingPreferences", {{"type", "list"}}, {}, std::nullopt};
  mappings.children.push_back(list_property_element("ListItem", string_list_values(prefs->first)));
  mappings.children.push_back(list_property_element("ListItem", string_list_values(prefs->second)));
  w.start_element("Properties");
  mappings.write(w);
  w.end_element();
}

void write_story_preference(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStory& story) {
  TrackedTag w{writer, {}};
  writer.start_element("StoryPreference");
  if (story.optical_margin) {
    // A stored alignment above 1 is not written, which leaves the attribute to the template.
    if (story.optical_margin->alignment <= 1) w.attr("OpticalMarginAlignment", story.optical_margin->alignment ? "true" : "false");
    w.attr("OpticalMarginSize", format_number(story.optical_margin->size));
  } else {
    w.attr("OpticalMarginAlignment", "false");
    // A story without stored margin settings gets a fixed size that depends on whether the
    // document's text size unit is Q.
    bool q_units = std::ranges::any_of(ctx.document.preferences.settings, [](const PreferenceSetting& s) {
      return s.element == "ViewPreference" && s.attribute == "TextSizeMeasurementUnits" && s.value == "Q";
    });
    w.attr("OpticalMarginSize", q_units ? "9.2125984251969" : "12");
  }
  const char* orientation = "Horizontal";
  if (story.frame_setting) {
    if (story.frame_setting->frame_code == 0) w.attr("FrameType", "TextFrameType");
    else if (story.frame_setting->frame_code == 1) w.attr("FrameType", "FrameGridType");
    uint32_t code = story.frame_setting->orientation_code;
    // A frame setting with an orientation code above 1 defers to the story's own orientation. If
    // that is neither 0 nor 1, the pointer becomes null and the template decides: code 2 with
    // story orientation 1 gives "Vertical", code 2 with 2 gives nothing.
    if (code > 1) code = story.orientation;
    orientation = code == 0 ? "Horizontal" : code == 1 ? "Vertical" : nullptr;
  } else {
    w.attr("FrameType", "TextFrameType");
  }
  if (orientation) w.attr("StoryOrientation", orientation);
  // An absent direction means left to right; a stored value other than 1 is left to the template.
  if (!story.direction) w.attr("StoryDirection", "LeftToRightDirection");
  else if (*story.direction == 1) w.attr("StoryDirection", "RightToLeftDirection");
  w.defaults(ctx.element_values("Story/StoryPreference"));
  writer.end_element();
}

bool frame_grid(const InddStory& story) { return story.frame_setting && story.frame_setting->frame_code == 1; }

}  // namespace

// Serves both ordinary stories and the backing story, told apart by the tag, and returns with the
// element open and its attributes complete.
void write_idml_story_element(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view tag,
                              const InddStory& story) {
  const InddDocument& doc = ctx.document;
  TrackedTag w{writer, {}};
  writer.start_element(tag);
  w.attr("Self", "u" + hex_lower(story.uid));
  if (dom_at_least(ctx, 21, 5)) {
    w.attr("AiGeneratedStory", "false");
    w.attr("AiModelName", "$ID/");
    w.attr("AiDigitalSourceType", "$ID/");
    w.attr("AiFirstParty", "false");
    w.attr("AiTextContent", "$ID/");
  }
  // The position sets the priority: these values cannot replace the attributes above, but the
  // explicit ones below replace them, and they in turn take precedence over the template values
  // added at the end.
  if (document_version_at_least(doc, 11, 2)) w.defaults(when_written_values(tag, doc.major_version));
  if (doc.major_version >= 13) w.attr("IsEndnoteStory", story.is_endnote_story ? "true" : "false");
  if (tag == "Story")
    if (auto id = doc.link_resource_ids.find(story.uid); id != doc.link_resource_ids.end())
      w.attr("LinkResourceId", std::to_string(id->second));
  w.attr("StoryTitle", story.title ? *story.title : "$ID/");
  // Stays "n" both when the story names no style and when the named uid is not among the
  // document's styles.
  std::string toc = "n";
  if (story.toc_style)
    for (const InddTocStyle& style : doc.toc_styles)
      if (style.uid == *story.toc_style) {
        toc = toc_style_ref(style);
        break;
      }
  w.attr("AppliedTOCStyle", toc);
  if (auto grid = applied_named_grid(doc, story.named_grid)) w.attr("AppliedNamedGrid", *grid);
  w.defaults(ctx.element_values(tag));
}

// Writes a complete, closed link element. Attributes added by newer formats depend either on the
// DOM version being written or on the document's major version.
void write_idml_link(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddLinkResource& link) {
  const InddDocument& doc = ctx.document;
  w.start_element("Link");
  w.attr("Self", "u" + hex_lower(link.id));
  if (dom_at_least(ctx, 21, 5)) {
    w.attr("AiGeneratedAsset", "false");
    w.attr("AiFullyGeneratedAsset", "false");
    w.attr("AiC2paArchiveData", "$ID/");
  }
  w.attr("AssetURL", "$ID/");
  w.attr("AssetID", "$ID/");
  w.attr("LinkResourceURI", link.uri);
  if (link.resource_format) w.attr("LinkResourceFormat", "$ID/" + *link.resource_format);
  // Embedded is tested first, so a link flagged both embedded and contained is written as
  // "Embedded".
  w.attr("StoredState", link.embedded ? "Embedded" : link.contained ? "Contained" : "Normal");
  w.attr("LinkClassID", link.class_id == 0 ? std::string("35906") : std::to_string(link.class_id));
  w.attr("LinkClientID", "257");
  if (link.resource_modified <= 1) w.attr("LinkResourceModified", link.resource_modified ? "true" : "false");
  w.attr("LinkObjectModified", "false");
  if (link.show_in_ui <= 1) w.attr("ShowInUI", link.show_in_ui ? "true" : "false");
  w.attr("CanEmbed", "true");
  w.attr("CanUnembed", "true");
  w.attr("CanPackage", "true");
  w.attr("ImportPolicy", "NoAutoImport");
  w.attr("ExportPolicy", "NoAutoExport");
  // The modification time needs both an import stamp and stored times, whereas the import time
  // below needs only the times.
  if (link.import_stamp) {
    w.attr("LinkImportStamp", *link.import_stamp);
    if (link.has_import_times)
      w.attr("LinkImportModificationTime", format_filetime(link.import_modification_time, doc.xmp_dates));
  }
  if (link.has_import_times) w.attr("LinkImportTime", format_filetime(link.import_time, doc.xmp_dates));
  if (link.has_resource_size)
    w.attr("LinkResourceSize", hex_lower(link.resource_size.first) + "~" + hex_lower(link.resource_size.second));
  if (doc.major_version >= 13) w.attr("RenditionData", "Actual");
  if (doc.major_version >= 21)
    w.attr("PDFIdentifier", link.has_pdf_identifier ? std::to_string(link.pdf_identifier) : std::string("0"));
  if (dom_at_least(ctx, 21, 4)) w.attr("SourceObjectName", "");
  w.end_element();
}

// Writes the XML attributes as closed children and leaves the element itself open, so that the
// story content can be nested in it.
void write_idml_xml_element(IdmlXmlWriter& w, const InddXmlElement& element) {
  w.start_element("XMLElement");
  w.attr("Self", element.id);
  w.attr("MarkupTag", "XMLTag/" + escape_self_name(element.tag));
  if (element.has_content) w.attr("XMLContent", "u" + hex_lower(element.content));
  for (const auto& [name, value] : element.attributes) {
    w.start_element("XMLAttribute");
    // The id is built from the element's id and the attribute name, so it is distinct within the
    // element as long as names are: id "di2" and name "href" give "di2XMLAttributenhref".
    w.attr("Self", element.id + "XMLAttributen" + name);
    w.attr("Name", name);
    w.attr("Value", value);
    w.end_element();
  }
}

std::vector<uint8_t> write_idml_story_part(IdmlWriteContext& ctx, const InddStory& story) {
  const InddDocument& doc = ctx.document;
  std::string self = "u" + hex_lower(story.uid);
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Story");
  write_idml_story_element(ctx, w, "Story", story);
  write_import_options(w, story.links);
  write_story_preference(ctx, w, story);
  // Grid data is written only for a story whose frame code is 1, even if another story carries
  // such data.
  if (frame_grid(story) && story.grid_data) write_grid_data_information(ctx, w, *story.grid_data);
  if (story.links.link && story.links.apply_style_mappings) {
    w.start_element("LinkedStoryOption");
    w.attr("UpdateWhileSaving", "false");
    w.attr("WarnOnUpdateOfEditedStory", "true");
    w.attr("RemoveForcedLineBreaks", "false");
    w.attr("ApplyStyleMappings", *story.links.apply_style_mappings ? "true" : "false");
    w.end_element();
  }
  w.start_element("InCopyExportOption");
  for (const auto& [name, value] : ctx.element_values("Story/InCopyExportOption")) w.attr(name, value);
  w.end_element();
  write_style_mappings(ctx, w, self, story.links.style_mappings);
  if (story.links.link) write_idml_link(ctx, w, *story.links.link);
  bool element_open = false;
  if (story.xml_element_key) {
    const auto& elements = doc.xml_structure.elements;
    // The XML element wraps the text only if it exists and its content points back at this story;
    // otherwise the story is written without a wrapper.
    if (auto found = elements.find(*story.xml_element_key);
        found != elements.end() && found->second.has_content && found->second.content == story.uid) {
      write_idml_xml_element(w, found->second);
      element_open = true;
    }
  }
  write_idml_story_content(ctx, w, story.style_ranges, story, self, true);
  // Elements close from the inside out: the XML element, if one was opened, must end before the
  // story element does.
  if (element_open) w.end_element();
  w.end_element();
  return ctx.finish_part(w);
}

// A document without a backing story still gets the part, holding only its package root.
std::vector<uint8_t> write_idml_backing_story(IdmlWriteContext& ctx) {
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "BackingStory");
  if (const auto& backing = ctx.document.xml_structure.backing_story) {
    write_idml_story_element(ctx, w, "XmlStory", *backing);
    write_idml_story_content(ctx, w, backing->style_ranges, *backing, "u" + hex_lower(backing->uid), true);
    w.end_element();
  }
  return ctx.finish_part(w);
}

}  // namespace indd
