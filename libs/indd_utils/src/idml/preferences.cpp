/*
 * Builds the Preferences part of an IDML package by layering a document's own values over
 * per-version default elements. The defaults are built once for each of the first few major
 * versions met, together with their ready markup, and are shared between documents. A writer call
 * gathers the document's values in one ordered list, lays that list over the shared defaults, then
 * applies removals and last-resort attributes before it writes. Elements the document leaves alone
 * go out as stored markup, and changed ones are merged as late as possible. Since a later layer
 * wins over an earlier one, the order of steps in the final function matters.
 */
#include "indd/idml/preferences.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <unordered_set>

#include "indd/idml/attrs.h"
#include "indd/idml/designmap.h"
#include "indd/idml/format.h"
#include "indd/idml/item_settings.h"
#include "indd/idml/values.h"

namespace indd {
namespace {

// The preference elements the model's values and colours may go to.
constexpr std::string_view kModelElements[] = {
    "ViewPreference",        "MarginPreference",           "TextFramePreference",  "AnchoredObjectSetting",
    "GridPreference",        "GuidePreference",            "DocumentPreference",   "TextPreference",
    "PasteboardPreference",  "XMLPreference",              "PrintPreference",      "PrintBookletPrintPreference",
    "PrintBookletOption",    "IndexHeaderSetting",         "ChapterNumberPreference", "DictionaryPreference",
    "EPubExportPreference",  "TransparencyPreference",     "LayoutAdjustmentPreference", "StoryPreference",
    "TextWrapPreference",    "CjkGridPreference",          "MojikumiUiPreference", "XMLImportPreference",
    "HTMLExportPreference",  "EPubFixedLayoutExportPreference"};

// Settings and colours naming an element outside this table are dropped by the writer without a
// warning, so a new element must be listed here before its model values can appear.
bool is_model_element(std::string_view name) { return std::ranges::find(kModelElements, name) != std::end(kModelElements); }

// An ordered list of preference elements, each name once.
class PreferenceList {
 public:
  // Pointers and references handed out by the methods below point into this vector, so adding an
  // element can invalidate them.
  std::vector<IdmlElement> elements;

  IdmlElement* find(std::string_view name) {
    auto found = std::ranges::find(elements, name, &IdmlElement::name);
    return found == elements.end() ? nullptr : &*found;
  }
  // The new element starts with no attributes, children or text. Use the returned reference at
  // once, because the next added element may move it.
  IdmlElement& find_or_add(std::string_view name) {
    if (IdmlElement* e = find(name)) return *e;
    return elements.emplace_back(IdmlElement{std::string(name), {}, {}, std::nullopt});
  }
  // The given attributes first, in order, then the element's others.
  void set_attrs(std::string_view name, const AttrPairs& attrs) {
    IdmlElement& e = find_or_add(name);
    AttrPairs rest;
    for (auto& a : e.attributes)
      if (std::ranges::none_of(attrs, [&](const auto& b) { return b.first == a.first; })) rest.push_back(std::move(a));
    e.attributes = attrs;
    e.attributes.insert(e.attributes.end(), rest.begin(), rest.end());
  }
  // Names already present are not checked, so appending the same attribute twice leaves two
  // entries, the earlier call's first. Calling it with an empty list still creates the element.
  void append(std::string_view name, const AttrPairs& attrs) {
    IdmlElement& e = find_or_add(name);
    e.attributes.insert(e.attributes.end(), attrs.begin(), attrs.end());
  }
  // Goes through the "Properties" child, so properties added by separate calls for one element end
  // up side by side under it, in call order.
  void add_property(std::string_view name, IdmlElement property) {
    static constexpr std::string_view kProperties[] = {"Properties"};
    find_or_add(name).child_path_mut(kProperties).children.push_back(std::move(property));
  }
};

// Recurses through the record's children, keeping their order. Records carry no text, so the text
// stays unset at each level.
IdmlElement element_of(const InddElementRecord& record) {
  IdmlElement e{record.name, record.attributes, {}, std::nullopt};
  for (const InddElementRecord& child : record.children) e.children.push_back(element_of(child));
  return e;
}

// The shape of the result follows the alternative held by the content: typed text, nested
// elements, a list of rows, or plain attributes. Only the first and third add a type attribute
// here.
IdmlElement property_element(const PreferenceProperty& property) {
  IdmlElement e{property.name, {}, {}, std::nullopt};
  std::visit(
      [&](const auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, TypedText>) {
          e.attributes.emplace_back("type", content.type);
          e.text = content.text;
        } else if constexpr (std::is_same_v<T, std::vector<InddElementRecord>>) {
          e.children = model_elements_to_idml(content);
        } else if constexpr (std::is_same_v<T, std::vector<std::vector<TypedEntry>>>) {
          e.attributes.emplace_back("type", "list");
          for (const auto& entries : content) {
            // One named entry is enough to make the whole row a record, whose children then take
            // the entries' names. A row without names, an empty one included, becomes a list whose
            // children are called ListItem.
            bool record = std::ranges::any_of(entries, [](const TypedEntry& t) { return !t.name.empty(); });
            IdmlElement item{"ListItem", {{"type", record ? "record" : "list"}}, {}, std::nullopt};
            for (const TypedEntry& t : entries)
              item.children.push_back({record ? t.name : "ListItem", {{"type", t.type}}, {}, t.value});
            e.children.push_back(std::move(item));
          }
        } else {
          // The remaining alternative is an attribute list, which is taken over as it stands,
          // leaving the element without content.
          e.attributes = content;
        }
      },
      property.content);
  return e;
}

// The template elements that apply to the version, earlier blocks winning.
std::vector<IdmlElement> template_elements(uint32_t major) {
  std::vector<IdmlElement> out;
  // Parsed on the first call and kept for the life of the process; later calls for other versions
  // only filter it again.
  static const IdmlElement root = parse_values_template(preference_values_text());
  for (const IdmlElement& block : root.children) {
    if (block.name != "Values" || !values_block_applies(block, major)) continue;
    for (const IdmlElement& e : block.children) {
      // A name seen before is merged into its first occurrence, so the result holds each name
      // once, in order of first appearance, and a later block only supplies what is still absent.
      auto found = std::ranges::find(out, e.name, &IdmlElement::name);
      if (found != out.end())
        found->fill_defaults(e);
      else
        out.push_back(e);
    }
  }
  return out;
}

// The markup of the element as a part's writer puts it under the root element; empty when the
// writer would warn about it.
std::string written_under_root(const IdmlElement& e) {
  // The element is written below a one-letter root so that its markup comes out as it would one
  // level down in the real part.
  IdmlXmlWriter w;
  w.start_element("R");
  e.write(w);
  // An empty result makes the caller write the element afresh each time, so the warning reaches
  // the document's own writer instead of being lost here.
  if (!w.warnings.empty()) return {};
  std::vector<uint8_t> bytes = w.finish();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Searched for, not assumed to be at the start, since the writer may put something ahead of the
  // root tag.
  size_t begin = text.find("<R>");
  constexpr std::string_view kEnd = "\n</R>";
  if (begin == std::string_view::npos || !text.ends_with(kEnd)) return {};
  // Cuts off both root tags but keeps the line break before the element. With "<R>\n<A/>\n</R>",
  // 13 characters and begin 0, it takes 13 - 5 - 0 - 3 = 5 characters from position 3: "\n<A/>".
  return std::string(text.substr(begin + 3, text.size() - kEnd.size() - begin - 3));
}

// The template elements with their element values filled in, and the markup of each. They are
// the same for every document of one major version: built once per version (for the first few
// versions met); a document's writer copies only the elements it changes.
struct PreferenceTemplate {
  // An element's attribute as a filled element's writing takes it (write_filled).
  struct DefaultAttr {
    bool xml_name = false;  // the writer takes the name
    bool first = false;     // no attribute before it in the element has its name
    std::string markup;     // as the start tag holds it, when both
  };
  // The three vectors run in parallel: one index addresses an element, its markup and its
  // attribute records, so they must keep the same length and order.
  std::vector<IdmlElement> elements;
  std::vector<std::string> markup;  // per element; empty when it is to be written afresh
  std::vector<std::vector<DefaultAttr>> attrs;  // per element, per attribute
};

// Gives one record per attribute in the same order, which lets write_filled index both lists
// together. For the names a, b, a, the "first" flags are true, true, false, and the last one gets
// no markup.
std::vector<PreferenceTemplate::DefaultAttr> default_attrs(const IdmlElement& e) {
  std::vector<PreferenceTemplate::DefaultAttr> out(e.attributes.size());
  // Holds views into the element's own keys, so the element must not change while the loop runs.
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < e.attributes.size(); ++i) {
    const auto& [key, value] = e.attributes[i];
    out[i].xml_name = is_xml_name(key);
    out[i].first = seen.insert(key).second;
    if (out[i].xml_name && out[i].first) out[i].markup = attr_markup(key, value);
  }
  return out;
}

// Returns the shared template for a major version, building it if it isn't kept yet. The result is
// const and reference counted, so a document can go on using it after the lock is released.
std::shared_ptr<const PreferenceTemplate> preference_template(uint32_t major) {
  auto build = [major] {
    auto out = std::make_shared<PreferenceTemplate>();
    std::vector<IdmlElement>& elements = out->elements;
    elements = template_elements(major);
    // Must happen before the markup and attribute lists are made from the elements; erasing
    // afterwards would shift the indexes of the three vectors against each other.
    if (major <= 7)
      std::erase_if(elements, [](const IdmlElement& e) {
        return e.name == "EPubExportPreference" || e.name == "HTMLExportPreference";
      });
    // Fills only what the template element leaves open, so the template's own values win over the
    // looked-up ones. The markup below has to be rendered after this step to include them.
    for (IdmlElement& e : elements)
      if (auto defaults = lookup_element_values("Values", "Preferences/" + e.name, major)) e.fill_defaults(*defaults);
    for (const IdmlElement& e : elements) {
      out->markup.push_back(written_under_root(e));
      out->attrs.push_back(default_attrs(e));
    }
    return std::shared_ptr<const PreferenceTemplate>(std::move(out));
  };
  constexpr size_t kVersionsKept = 8;
  static std::mutex lock;
  static std::map<uint32_t, std::shared_ptr<const PreferenceTemplate>> built;
  // Held during the build too, so two threads asking for the same new version don't both build it;
  // requests for other versions wait as well.
  std::lock_guard guard(lock);
  if (auto at = built.find(major); at != built.end()) return at->second;
  auto made = build();
  // Once eight versions are kept, a further one is still built and returned but not stored, so
  // each call for it pays for the build again.
  if (built.size() < kVersionsKept) built.emplace(major, made);
  return made;
}

// Writes `own` as it stands once filled from `defaults` (IdmlElement::fill_defaults), without
// copying the defaults' attributes: template elements hold a hundred attributes and more, and the
// document's element only adds a few.
void write_filled(IdmlXmlWriter& w, const IdmlElement& own, const IdmlElement& defaults,
                  std::span<const PreferenceTemplate::DefaultAttr> rendered) {
  // Opens the start tag, which has to stay open until the defaults' attributes are added, so no
  // text or child may be written before that.
  w.start_element(own.name);
  for (const auto& [key, value] : own.attributes) w.attr(key, value);
  // Tracks whether the finished element carries a type attribute, its own or one taken from the
  // defaults, because that decides below whether default content may be mixed in.
  bool typed = own.attribute("type") != nullptr;
  // The defaults' attributes the open tag does not hold yet follow in their order, as written
  // ahead; a later one of a name already there is not written.
  std::string taken;
  // The rendered records must come from these same defaults, since both lists are read with one
  // index.
  for (size_t i = 0; i < defaults.attributes.size(); ++i) {
    const auto& [key, value] = defaults.attributes[i];
    const PreferenceTemplate::DefaultAttr& d = rendered[i];
    if (d.xml_name) {
      // Two checks are needed: the writer knows only the attributes already passed to it, not
      // those being gathered in the string, so a repeated name inside the defaults is caught by
      // the flag.
      if (d.first && !w.has_pending_attr(key)) {
        taken += d.markup;
        typed = typed || key == "type";
      }
      continue;
    }
    // A name the writer refuses is looked up in the lists themselves.
    if (own.attribute(key) || !d.first) continue;
    w.attr(key, value);  // left out, with the writer's warning
  }
  w.attrs_markup(taken);
  // With a type on either side, the element's own text and children are written alone. Only an
  // element left without a type takes content from the defaults.
  if (typed) {
    if (own.text) w.content_text(*own.text);
    for (const IdmlElement& child : own.children) child.write(w);
  } else {
    // The content filled apart from the attributes, which are written above.
    IdmlElement content{own.name, {}, own.children, own.text};
    content.fill_content_defaults(defaults);
    if (content.text) w.content_text(*content.text);
    for (const IdmlElement& child : content.children) child.write(w);
  }
  w.end_element();
}

// The template's elements in order, each the shared one until the document changes it, then
// followed by the document's own elements.
class TemplateElements {
 public:
  // Entries start as bare indexes, so no element is copied yet. The extra room lets a few
  // document-only elements be added without moving the entries.
  explicit TemplateElements(std::shared_ptr<const PreferenceTemplate> t) : template_(std::move(t)) {
    entries_.reserve(template_->elements.size() + 8);
    for (size_t i = 0; i < template_->elements.size(); ++i) entries_.push_back({i, std::nullopt});
  }

  // The element of that name as it stands, or null.
  const IdmlElement* peek(std::string_view name) {
    // May complete a pending merge, which is why it isn't const. For an untouched entry it returns
    // the shared element without copying, so its stored markup stays usable.
    Entry* e = entry(name);
    if (!e) return nullptr;
    settle(*e);
    return &element(*e);
  }
  // Whether the element of that name is there without the attribute.
  bool lacks_attribute(std::string_view name, std::string_view attribute) const {
    const Entry* e = entry(name);
    // Looks at the pending defaults separately rather than merging them, which keeps the cheaper
    // write path open. A missing element gives false, so callers don't add attributes to elements
    // that aren't there.
    return e && !element(*e).attribute(attribute) && !(e->defaults && e->defaults->attribute(attribute));
  }
  // The element of that name, the document's own copy from now on, or null.
  IdmlElement* find(std::string_view name) {
    // Making the copy gives up the stored markup for this element, so test with peek or
    // lacks_attribute first when a change may not be needed.
    Entry* e = entry(name);
    if (!e) return nullptr;
    if (!e->own) e->own = template_->elements[e->index];
    settle(*e);
    return &*e->own;
  }
  // Puts the element in place of the one of its name, filled from it, or after the others. An
  // element put over the template's own is filled only as it is written (or looked into).
  void put_filled(IdmlElement value) {
    // Three cases follow: an unknown name is added at the end, an element the document already
    // owns is merged at once, and an untouched template element is replaced with its merge
    // postponed.
    Entry* e = entry(value.name);
    if (!e) {
      entries_.push_back({kNone, std::move(value)});
      return;
    }
    if (e->own) {
      // Any postponed merge has to be finished first, or the template's values would be lost when
      // the old element is replaced. The new value then wins over the old one.
      settle(*e);
      value.fill_defaults(*e->own);
      e->own = std::move(value);
    } else {
      e->own = std::move(value);
      // Points into the shared template, which this object keeps alive through its own reference.
      e->defaults = &template_->elements[e->index];
    }
  }
  // The given attributes first, in order, then the element's others.
  void set_attrs(std::string_view name, const AttrPairs& attrs) {
    // As an example, attributes A=1, B=2, C=3 given C=9, A=5 become C=9, A=5, B=2. An element that
    // doesn't exist is added at the end.
    IdmlElement* e = find(name);
    if (!e) {
      entries_.push_back({kNone, IdmlElement{std::string(name), {}, {}, std::nullopt}});
      e = &*entries_.back().own;
    }
    AttrPairs rest;
    for (auto& a : e->attributes)
      if (std::ranges::none_of(attrs, [&](const auto& b) { return b.first == a.first; })) rest.push_back(std::move(a));
    e->attributes = attrs;
    e->attributes.insert(e->attributes.end(), rest.begin(), rest.end());
  }

  void write(IdmlXmlWriter& w) const {
    // Picks one of three ways per entry: stored markup if the document didn't touch it, the joint
    // writing of own and default values if a merge is pending, and the plain element otherwise.
    // Untouched elements without stored markup also take the last way.
    for (const Entry& e : entries_) {
      if (!e.own && !template_->markup[e.index].empty())
        w.markup(template_->markup[e.index]);
      else if (e.defaults)
        write_filled(w, *e.own, *e.defaults, template_->attrs[e.index]);
      else
        element(e).write(w);
    }
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct Entry {
    size_t index;  // in the template, or kNone
    // Set for each entry whose index is kNone, so an entry without it can be looked up in the
    // template.
    std::optional<IdmlElement> own;
    const IdmlElement* defaults = nullptr;  // what `own` is still to be filled from
  };
  // Does nothing when no merge is pending, so it can be called repeatedly. Pending defaults are
  // only ever set together with an own element.
  void settle(Entry& e) {
    if (!e.defaults) return;
    e.own->fill_defaults(*e.defaults);
    e.defaults = nullptr;
  }
  // Gives the own element as it is, without pending defaults; a caller that needs the full
  // attributes must settle the entry first or check the defaults too.
  const IdmlElement& element(const Entry& e) const { return e.own ? *e.own : template_->elements[e.index]; }
  Entry* entry(std::string_view name) {
    for (Entry& e : entries_)
      if (element(e).name == name) return &e;
    return nullptr;
  }
  const Entry* entry(std::string_view name) const {
    for (const Entry& e : entries_)
      if (element(e).name == name) return &e;
    return nullptr;
  }

  std::shared_ptr<const PreferenceTemplate> template_;
  std::vector<Entry> entries_;
};

// Adds the page item and frame fitting defaults to the list. The stored attributes and the default
// object styles are independent of each other, and a document with neither adds nothing.
void page_item_defaults(const IdmlWriteContext& ctx, PreferenceList& x) {
  const InddPreferences& prefs = ctx.document.preferences;
  if (prefs.page_item_defaults) {
    const AttrList& list = *prefs.page_item_defaults;
    AttrPairs attrs = collect_mapped_attrs(ctx, list, kGraphicAttrKeys);
    AttrPairs extra = collect_mapped_attrs(ctx, list, kPageItemDefaultExtraKeys);
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    // Dash details are kept only if the stroke type is the dashed style; with another type, or
    // none, they are taken out before the list is appended.
    bool dashed = std::ranges::any_of(
        attrs, [](const auto& a) { return a.first == "StrokeType" && a.second == "StrokeStyle/$ID/Dashed"; });
    if (!dashed)
      std::erase_if(attrs, [](const auto& a) { return a.first == "StrokeDashAndGap" || a.first == "StrokeCornerAdjustment"; });
    AttrPairs overprint = write_overprint_attrs(ctx, list, false);
    attrs.insert(attrs.end(), overprint.begin(), overprint.end());
    x.append("PageItemDefault", attrs);

    AttrPairs fitting = frame_fitting_attrs(ctx, list, kFrameFittingKeys);
    // Pairs the key looked up in the document's list with the attribute to write when it is
    // absent. The values below match by position: without key 28291, AutoFit is written as
    // "false".
    static const std::pair<uint32_t, const char*> kFixed[] = {
        {28291, "AutoFit"}, {28286, "LeftCrop"}, {28287, "TopCrop"}, {28288, "RightCrop"},
        {28289, "BottomCrop"}, {28284, "FittingOnEmptyFrame"}, {28285, "FittingAlignment"}};
    static const char* const kValues[] = {"false", "0", "0", "0", "0", "None", "TopLeftAnchor"};
    for (size_t i = 0; i < std::size(kFixed); ++i)
      if (!list.find(kFixed[i].first)) fitting.emplace_back(kFixed[i].second, kValues[i]);
    x.append("FrameFittingOption", fitting);
  }
  if (const auto& styles = prefs.default_object_styles) {
    // The order follows the positions in the stored array. A slot for which no reference is found
    // adds no attribute.
    static const char* const kNames[] = {"AppliedGraphicObjectStyle", "AppliedTextObjectStyle", "AppliedGridObjectStyle"};
    for (size_t i = 0; i < 3; ++i)
      if (auto ref = object_style_ref(ctx, (*styles)[i])) x.append("PageItemDefault", {{kNames[i], *ref}});
  }
}

// Adds the default text attributes, the default paragraph and character styles and the grid
// settings. The collected attributes come in as a parameter because the caller may supply them
// from elsewhere.
void text_defaults(const IdmlWriteContext& ctx, PreferenceList& x, std::optional<TextAttrs> collected) {
  const InddDocument& doc = ctx.document;
  const InddPreferences& prefs = doc.preferences;
  if (collected) {
    TextAttrs& attrs = *collected;
    x.append("TextDefault", attrs.attributes);
    if (!attrs.properties.empty()) {
      IdmlElement properties{"Properties", {}, {}, std::nullopt};
      for (const auto& [name, value] : attrs.properties) properties.children.push_back(typed_property_element(name, value));
      x.find_or_add("TextDefault").children.push_back(std::move(properties));
    }
  }
  auto default_style = [&](std::optional<uint32_t> uid, bool paragraph) {
    if (!uid) return;
    const char* name = paragraph ? "AppliedParagraphStyle" : "AppliedCharacterStyle";
    // Zero stands for the built-in "no style" entry of the requested kind and is written without a
    // lookup; an unset id writes nothing.
    if (*uid == 0) {
      x.append("TextDefault", {{name, paragraph ? "ParagraphStyle/$ID/[No paragraph style]"
                                                : "CharacterStyle/$ID/[No character style]"}});
      return;
    }
    // The id must exist and be of the requested kind. Otherwise no reference is written, so a
    // character style can't end up as the default paragraph style.
    auto style = doc.text_styles.find(*uid);
    if (style != doc.text_styles.end() && style->second.attr_mode_flag == paragraph)
      x.append("TextDefault", {{name, style_self_ref(ctx, true, *uid, paragraph)}});
  };
  default_style(prefs.default_paragraph_style, true);
  default_style(prefs.default_character_style, false);

  for (const InddGridPreference& record : prefs.grid_data) {
    const InddGridData& grid = record.grid;
    // Scales are stored as factors and written as percentages, so 0.5 becomes 50.
    AttrPairs attrs = {{"FontStyle", grid.font_style},
                       {"PointSize", format_number(grid.point_size)},
                       {"CharacterAki", format_number(grid.character_aki)},
                       {"LineAki", format_number(grid.line_aki)},
                       {"HorizontalScale", format_number(grid.horizontal_scale * 100)},
                       {"VerticalScale", format_number(grid.vertical_scale * 100)}};
    if (record.character_count_size) attrs.emplace_back("CharacterCountSize", format_number(*record.character_count_size));
    x.append(record.element_name, attrs);
    // A font family id that isn't in the document leaves out only the AppliedFont property; the
    // grid attributes above are already added.
    if (auto family = doc.font_families.find(grid.font_family); family != doc.font_families.end())
      x.add_property(record.element_name,
                     {"AppliedFont", {{"type", "string"}}, {}, id_string(doc, family->second).first});
  }
}

// The reference of the style of that name outside every style group, or the [No …] default.
std::string style_ref_by_name(const IdmlWriteContext& ctx, std::string_view name, bool paragraph) {
  // Takes the first style of the right kind with this name in the container's order. Same-named
  // styles inside a group are skipped, as the name alone doesn't tell them apart from one at the
  // top level.
  for (const auto& [uid, style] : ctx.document.text_styles) {
    if (style.attr_mode_flag != paragraph || style.name != name) continue;
    if (auto path = ctx.group_paths.find(uid); path != ctx.group_paths.end() && !path->second.empty())
      continue;
    return style_self_ref(ctx, true, uid, paragraph);
  }
  return paragraph ? "ParagraphStyle/$ID/[No paragraph style]" : "CharacterStyle/$ID/[No character style]";
}

// Adds IndexOptions either way: from the stored options if there are any, otherwise from fixed
// values plus a title and separator chosen by language.
void index_options(const IdmlWriteContext& ctx, PreferenceList& x) {
  const InddDocument& doc = ctx.document;
  constexpr const char* kNoParagraph = "ParagraphStyle/$ID/[No paragraph style]";
  constexpr const char* kNoCharacter = "CharacterStyle/$ID/[No character style]";
  if (const auto& o = doc.preferences.index_options) {
    std::string range = o->page_range_separator;
    // An en dash takes three bytes in UTF-8 and its replacement two, so the search resumes two
    // past the match. "1–2" becomes "1^=2"; other text in the separator is kept.
    for (size_t at = range.find("\u2013"); at != std::string::npos; at = range.find("\u2013", at + 2))
      range.replace(at, 3, "^=");
    AttrPairs attrs = {{"Title", o->title},
                       {"TitleStyle", style_ref_by_name(ctx, o->title_style, true)},
                       {"ReplaceExistingIndex", bool_text(o->replace_existing_index)},
                       {"IncludeBookDocuments", bool_text(o->include_book_documents)},
                       {"IncludeSectionHeadings", bool_text(o->include_section_headings)},
                       {"FollowingTopicSeparator", o->following_topic_separator},
                       {"BetweenPageNumbersSeparator", o->between_page_numbers_separator},
                       {"BetweenEntriesSeparator", o->between_entries_separator},
                       {"BeforeCrossReferenceSeparator", o->before_cross_reference_separator},
                       {"PageRangeSeparator", range},
                       {"EntryEndSeparator", o->entry_end_separator}};
    static const char* const kLevels[] = {"Level1Style", "Level2Style", "Level3Style", "Level4Style"};
    for (size_t i = 0; i < 4; ++i) attrs.emplace_back(kLevels[i], style_ref_by_name(ctx, o->level_styles[i], true));
    attrs.emplace_back("SectionHeadingStyle", style_ref_by_name(ctx, o->section_heading_style, true));
    attrs.emplace_back("PageNumberStyle", style_ref_by_name(ctx, o->page_number_style, false));
    attrs.emplace_back("CrossReferenceStyle", style_ref_by_name(ctx, o->cross_reference_style, false));
    attrs.emplace_back("CrossReferenceTopicStyle", style_ref_by_name(ctx, o->cross_reference_topic_style, false));
    x.append("IndexOptions", attrs);
    return;
  }
  AttrPairs attrs = {{"TitleStyle", kNoParagraph},          {"ReplaceExistingIndex", "true"},
                     {"IncludeBookDocuments", "false"},     {"IncludeHiddenEntries", "false"},
                     {"IndexFormat", "NestedFormat"},       {"IncludeSectionHeadings", "true"},
                     {"IncludeEmptyIndexSections", "false"}};
  for (const char* level : {"Level1Style", "Level2Style", "Level3Style", "Level4Style", "SectionHeadingStyle"})
    attrs.emplace_back(level, kNoParagraph);
  for (const char* style : {"PageNumberStyle", "CrossReferenceStyle", "CrossReferenceTopicStyle"})
    attrs.emplace_back(style, kNoCharacter);
  attrs.insert(attrs.end(), {{"FollowingTopicSeparator", "  "},
                             {"PageRangeSeparator", "^="},
                             {"BetweenPageNumbersSeparator", ", "},
                             {"BeforeCrossReferenceSeparator", ". "},
                             {"EntryEndSeparator", ""}});
  // The title prefers the first code and falls back on the second, while the separator does the
  // reverse, so the two can follow different languages.
  const uint8_t c = swatch_name_language(doc);
  const uint8_t language = document_language(doc);
  static const char* const kTitles[] = {"Index", "Index", "Index", "Index", "Indice", "색인",
                                        "索引",  "索引",  "Rejstřík", "Índice", "Указатель"};
  // Stays null, and Title is then left out, when neither code gives a usable index. A first code
  // of 4 gives "Indice"; 255 with document language 5 gives "색인"; 255 with document language 9
  // gives none.
  const char* title = nullptr;
  if (c <= 10)
    title = kTitles[c];
  else if (language <= 7 && !(language == 0 && document_info_code(doc) == uint16_t{257}))
    title = kTitles[language];
  // Document language 6 gives "、" and other known ones "; ". If it is 255, the first code decides
  // the same way, and if that is above 10 no separator is written.
  const char* separator = nullptr;
  if (language != 255)
    separator = language == 6 ? "\u3001" : "; ";
  else if (c <= 10)
    separator = c == 6 ? "\u3001" : "; ";
  if (title) attrs.emplace_back("Title", title);
  if (separator) attrs.emplace_back("BetweenEntriesSeparator", separator);
  x.append("IndexOptions", attrs);
}

// Checks the document's raw settings, not the merged elements, so a value coming from the template
// doesn't count. Without a value argument, any value matches.
bool has_setting(const InddPreferences& prefs, std::string_view element, std::string_view attribute,
                 std::optional<std::string_view> value = std::nullopt) {
  return std::ranges::any_of(prefs.settings, [&](const PreferenceSetting& s) {
    return s.element == element && s.attribute == attribute && (!value || s.value == *value);
  });
}

}  // namespace

std::vector<IdmlElement> model_elements_to_idml(const std::vector<InddElementRecord>& records) {
  std::vector<IdmlElement> out;
  out.reserve(records.size());
  for (const InddElementRecord& record : records) out.push_back(element_of(record));
  return out;
}

IdmlElement typed_property_element(std::string_view name, const IdmlValue& value) {
  IdmlElement e{std::string(name), {}, {}, std::nullopt};
  // An empty type means the property gets no type attribute at all, rather than an empty one.
  if (!value.type.empty()) e.attributes.emplace_back("type", value.type);
  if (const auto* text = std::get_if<std::string>(&value.form)) {
    e.text = *text;
  } else if (const auto* records = std::get_if<IdmlRecords>(&value.form)) {
    for (const auto& record : *records) {
      IdmlElement item{"ListItem", {{"type", "record"}}, {}, std::nullopt};
      // Fields of a record become children named after the field, while the entries of a list
      // below are each named ListItem and told apart by type and position.
      for (const RecordItem& field : record) item.children.push_back({field.name, {{"type", field.type}}, {}, field.text});
      e.children.push_back(std::move(item));
    }
  } else if (const auto* lists = std::get_if<IdmlLists>(&value.form)) {
    for (const auto& list : *lists) {
      IdmlElement item{"ListItem", {{"type", "list"}}, {}, std::nullopt};
      for (const auto& [type, text] : list) item.children.push_back({"ListItem", {{"type", type}}, {}, text});
      e.children.push_back(std::move(item));
    }
  } else {
    // The last form left is an attribute list; its pairs follow the type attribute, and the
    // element gets no content.
    const auto& pairs = std::get<AttrPairs>(value.form);
    e.attributes.insert(e.attributes.end(), pairs.begin(), pairs.end());
  }
  return e;
}

void drop_old_tab_lists(IdmlProperties& properties, uint32_t major) {
  // From major version 8 on the properties stay untouched. Below that, only a TabList held as
  // records with no entries is removed; one with entries is kept.
  if (major >= 8) return;
  std::erase_if(properties, [](const auto& p) {
    const auto* records = std::get_if<IdmlRecords>(&p.second.form);
    return p.first == "TabList" && records && records->empty();
  });
}

std::optional<TextAttrs> collect_preference_text_defaults(const IdmlWriteContext& ctx) {
  const InddDocument& doc = ctx.document;
  // No stored defaults gives an empty optional, which text_defaults takes as nothing to add,
  // unlike an object with empty attributes.
  if (!doc.preferences.text_defaults) return std::nullopt;
  TextAttrs attrs = collect_text_attrs(ctx, *doc.preferences.text_defaults, false);
  std::erase_if(attrs.attributes, [](const auto& a) { return a.first == "KerningValue"; });
  drop_old_tab_lists(attrs.properties, doc.major_version);
  return attrs;
}

// Works in layers: template, document setup and ruler origin, the gathered list, removals, then
// last defaults. An empty text_defaults_given means the text defaults are collected from the
// document here.
std::vector<uint8_t> write_idml_preferences(IdmlWriteContext& ctx,
                                            const std::function<std::optional<TextAttrs>()>& text_defaults_given) {
  const InddDocument& doc = ctx.document;
  const InddPreferences& prefs = doc.preferences;
  const uint32_t major = doc.major_version;
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Preferences");

  TemplateElements t(preference_template(major));

  // The template can name object styles this document doesn't have. The references that do exist
  // are gathered first so that dangling ones can be taken out of the template's element.
  std::set<std::string> object_styles;
  for (const auto& [uid, style] : doc.object_styles)
    if (auto ref = object_style_ref(ctx, uid)) object_styles.insert(*ref);
  auto unknown_object_style = [&](const auto& a) {
    return a.first.ends_with("ObjectStyle") && !object_styles.contains(a.second);
  };
  // Peeks before changing anything, so the shared element is copied only when there really is
  // something to erase. References the document itself supplies are added later and don't pass
  // this filter.
  if (const IdmlElement* e = t.peek("PageItemDefault"); e && std::ranges::any_of(e->attributes, unknown_object_style))
    std::erase_if(t.find("PageItemDefault")->attributes, unknown_object_style);

  // Removals wait until the gathered list has been laid over the template, because the merge could
  // otherwise bring the attribute back.
  std::vector<std::pair<std::string, std::string>> removals;
  if (const auto& setup = doc.document_setup) {
    AttrPairs attrs = {{"PageHeight", format_number(setup->page_height)},
                       {"PageWidth", format_number(setup->page_width)},
                       {"FacingPages", bool_text(setup->facing_pages != 0)},
                       {"DocumentBleedTopOffset", format_number(setup->bleed_top)},
                       {"DocumentBleedBottomOffset", format_number(setup->bleed_bottom)},
                       {"DocumentBleedInsideOrLeftOffset", format_number(setup->bleed_inside)},
                       {"DocumentBleedOutsideOrRightOffset", format_number(setup->bleed_outside)}};
    static const char* const kIntents[] = {"PrintIntent", "WebIntent", "MobileIntent"};
    if (setup->intent && *setup->intent <= 2) attrs.emplace_back("Intent", kIntents[*setup->intent]);
    if (setup->page_binding <= 1)
      attrs.emplace_back("PageBinding", setup->page_binding == 0 ? "LeftToRight" : "RightToLeft");
    else
      removals.emplace_back("DocumentPreference", "PageBinding");
    t.set_attrs("DocumentPreference", attrs);
  }
  static const char* const kRulerOrigins[] = {"SpreadOrigin", "PageOrigin", "SpineOrigin"};
  // Values above 2 are clamped, so a stored 7 is written as SpineOrigin and the table is never
  // read past its end.
  t.set_attrs("ViewPreference", {{"RulerOrigin", kRulerOrigins[std::min<uint8_t>(prefs.ruler_origin, 2)]}});

  // Collects the document's values before they are laid over the template in one pass. What is
  // gathered here wins over the attributes set directly above.
  PreferenceList x;
  for (const PreferenceSetting& s : prefs.settings)
    if (is_model_element(s.element)) x.find_or_add(s.element).attributes.emplace_back(s.attribute, s.value);
  if (major >= 15) {
    // Without a stored rule, width 1 and black are written. With one, colour 0 is written as "n",
    // and a colour id without a known reference name leaves only the width.
    const auto& rule = prefs.column_rule;
    AttrPairs attrs = {{"ColumnRuleStrokeWidth", format_number(rule ? rule->stroke_width : 1)}};
    if (!rule)
      attrs.emplace_back("ColumnRuleStrokeColor", "Color/Black");
    else if (rule->color == 0)
      attrs.emplace_back("ColumnRuleStrokeColor", "n");
    else if (auto ref = doc.reference_names.find(rule->color); ref != doc.reference_names.end())
      attrs.emplace_back("ColumnRuleStrokeColor", ref->second);
    x.append("TextFramePreference", attrs);
  }
  if (document_version_at_least(doc, 13, 1)) {
    const InddFrameFootnotes footnotes = prefs.frame_footnotes.value_or(InddFrameFootnotes{12, false, 6});
    x.append("TextFramePreference", {{"FootnotesEnableOverrides", "false"},
                                     {"FootnotesSpanAcrossColumns", bool_text(footnotes.span_across_columns)},
                                     {"FootnotesMinimumSpacing", format_number(footnotes.minimum_spacing)},
                                     {"FootnotesSpaceBetween", format_number(footnotes.space_between)}});
  }
  // Tested for emptiness first so that no empty element is put into the list, which would
  // needlessly replace the template's shared one.
  if (AttrPairs anchor = write_anchor_position_attrs(prefs.anchored_object_setting); !anchor.empty())
    x.append("AnchoredObjectSetting", anchor);
  page_item_defaults(ctx, x);
  for (const PreferenceTextProperty& binary : prefs.text_properties) {
    std::string text = base64_encode_lines({reinterpret_cast<const uint8_t*>(binary.text.data()), binary.text.size()});
    size_t last_line = text.rfind('\n');
    // A last line of exactly 76 characters gets a closing line break, a shorter one doesn't. 57
    // bytes encode to 76 characters and so get it, while 30 bytes encode to 40 and don't.
    if (text.size() - (last_line == std::string::npos ? 0 : last_line + 1) == 76) text += '\n';
    x.append(binary.element, {{binary.name, "$ID/" + text}});
  }
  // Properties are not checked against the table of model elements, unlike the settings above and
  // the colours below.
  for (const PreferenceProperty& property : prefs.properties) x.add_property(property.element, property_element(property));
  for (const PreferenceColor& colour : prefs.colors)
    if (is_model_element(colour.element))
      if (auto e = ui_color_element(colour.attribute, colour.color.red, colour.color.green, colour.color.blue))
        x.add_property(colour.element, std::move(*e));
  text_defaults(ctx, x, text_defaults_given ? text_defaults_given() : collect_preference_text_defaults(ctx));
  index_options(ctx, x);
  if (!has_setting(prefs, "LayoutAdjustmentPreference", "SnapZone")) {
    uint8_t language = document_language(doc);
    // A language of 255 leaves SnapZone to the template. Otherwise "2" is used only for language 0
    // with units that aren't millimetres or centimetres: language 3 gets the smaller value
    // whatever its units.
    if (language != 255) {
      bool metric = has_setting(prefs, "ViewPreference", "HorizontalMeasurementUnits", "Millimeters") ||
                    has_setting(prefs, "ViewPreference", "HorizontalMeasurementUnits", "Centimeters");
      x.append("LayoutAdjustmentPreference", {{"SnapZone", metric || language != 0 ? "0.70866141732283" : "2"}});
    }
  }
  if (const auto& contour = prefs.contour; contour && code_text(kContourTypeNames, contour->type)) {
    AttrPairs attrs = {{"ContourType", code_text(kContourTypeNames, contour->type)}};
    // Pairs compare by the major number first, so 21.3 falls short while 21.4 and 22.0 both get
    // the extra attributes.
    if (ctx.dom_pair() >= std::pair<uint32_t, uint32_t>{21, 4})
      attrs.insert(attrs.end(), {{"ContourTolerance", "5"}, {"ContourThreshold", "25"}, {"ContourAlphaIndex", "0"},
                                 {"ContourPathIndex", "-1"}});
    static constexpr std::string_view kContour[] = {"ContourOption"};
    x.find_or_add("TextWrapPreference").child_path_mut(kContour, attrs);
  }
  // Added without looking for an element of the same name. Should there be one, put_filled merges
  // them in turn, with the later one winning.
  x.elements.push_back(write_footnote_option(ctx));
  if (const auto& colour = prefs.baseline_grid_color)
    if (auto property = baseline_grid_colour_property(*colour))
      x.find_or_add("BaselineFrameGridOption").set_property(std::move(*property));

  // Moves the elements out, so the list must not be used after this loop.
  for (IdmlElement& e : x.elements) t.put_filled(std::move(e));
  for (const auto& [element, attribute] : removals)
    if (IdmlElement* e = t.find(element)) std::erase_if(e->attributes, [&](const auto& a) { return a.first == attribute; });

  struct LastDefault {
    const char* element;
    const char* attribute;
    const char* value;
    std::pair<uint32_t, uint32_t> since;
  };
  // The pair is the lowest DOM version that gets the row; {0, 0} applies to each version, while
  // the last row needs 20.0 or higher.
  static const LastDefault kLast[] = {{"PrintPreference", "TilingType", "Auto", {0, 0}},
                                      {"TextPreference", "HighlightKeeps", "false", {0, 0}},
                                      {"TextPreference", "HighlightSubstitutedFonts", "true", {0, 0}},
                                      {"ViewPreference", "GuideSnaptoZone", "4", {0, 0}},
                                      {"ViewPreference", "ShowNotes", "true", {0, 0}},
                                      {"XMLExportPreference", "ViewAfterExport", "false", {0, 0}},
                                      {"DocumentPreference", "SpreadHiddenVisibility", "false", {20, 0}}};
  // Runs after all merges and removals, so a value from the template or the document is never
  // overridden. The lacks_attribute test comes first because find would copy the shared element,
  // and its true result also guarantees that find returns an element.
  for (const LastDefault& row : kLast)
    if (ctx.dom_pair() >= row.since)
      if (t.lacks_attribute(row.element, row.attribute))
        t.find(row.element)->attributes.emplace_back(row.attribute, row.value);

  t.write(w);
  return ctx.finish_part(w);
}

}  // namespace indd
