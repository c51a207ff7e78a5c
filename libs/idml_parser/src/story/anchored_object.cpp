// Objects anchored in text. Each becomes frame items in the run where it stands: pictures,
// text frames that show other stories, or the object's shapes. Geometry and the drawing of
// shapes belong to the layout reader; here the object keeps its place, its kind, its story or
// picture, its anchored-object settings and its size.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "idml/styles.h"
#include "internal.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/xml.h"

namespace idml::story_detail {

using support::attribute_by_local_name;
using support::local_name;

namespace {

bool is_graphic(std::string_view name) {
  return name == "Image" || name == "PDF" || name == "EPS" || name == "WMF" || name == "PICT" || name == "ImportedPage";
}

bool is_hidden_element(const pugi::xml_node& e) {
  auto v = attribute_by_local_name(e, "Visible");
  return v && *v == "false";
}

// Hidden when the element or an ancestor says Visible="false".
bool is_hidden_item(const pugi::xml_node& e) {
  for (pugi::xml_node n = e; n && n.type() == pugi::node_element; n = n.parent())
    if (is_hidden_element(n)) return true;
  return false;
}

// A value of the anchored-object settings: the element's own, else its object style chain's.
struct SettingSource {
  pugi::xml_node own;
  std::vector<const udm::PropertyMap*> style_chain;

  std::optional<std::string> text(std::string_view name) const {
    if (own)
      if (auto v = attribute_by_local_name(own, name)) return std::string(*v);
    std::string key = "AOS:" + std::string(name);
    for (const udm::PropertyMap* m : style_chain)
      if (const udm::PropertyValue* v = m->get(key)) {
        if (const std::string* s = v->as_string()) return *s;
        if (const double* d = v->as_number()) return support::format_shortest(*d);
        if (const bool* b = v->as_bool()) return std::string(*b ? "true" : "false");
      }
    return std::nullopt;
  }
  double number(std::string_view name) const {
    auto t = text(name);
    auto d = t ? support::parse_decimal(*t) : std::nullopt;
    return d ? *d : 0.0;
  }
  bool flag(std::string_view name) const {
    auto t = text(name);
    return t && *t == "true";
  }
};

std::optional<udm::AnchorSettings> anchor_settings(const pugi::xml_node& e, const udm::Document& doc) {
  SettingSource src;
  src.own = support::first_child_named(e, "AnchoredObjectSetting");
  if (auto style = attribute_by_local_name(e, "AppliedObjectStyle")) {
    std::vector<std::string_view> seen;
    std::string_view current = *style;
    while (seen.size() < 256 && std::find(seen.begin(), seen.end(), current) == seen.end()) {
      seen.push_back(current);
      auto it = doc.object_styles.find(current);
      if (it == doc.object_styles.end()) break;
      src.style_chain.push_back(&it->second.props);
      if (!it->second.based_on) break;
      current = *it->second.based_on;
    }
  }
  bool any_style_value = std::any_of(src.style_chain.begin(), src.style_chain.end(), [](const udm::PropertyMap* m) {
    auto it = std::find_if(m->begin(), m->end(), [](const auto& kv) { return kv.first.starts_with("AOS:"); });
    return it != m->end();
  });
  if (!src.own && !any_style_value) return std::nullopt;
  udm::AnchorSettings s;
  s.anchored_position = src.text("AnchoredPosition").value_or("InlinePosition");
  s.anchor_point = src.text("AnchorPoint");
  s.horizontal_reference_point = src.text("HorizontalReferencePoint");
  s.vertical_reference_point = src.text("VerticalReferencePoint");
  s.horizontal_alignment = src.text("HorizontalAlignment");
  s.vertical_alignment = src.text("VerticalAlignment");
  s.anchor_x_offset = src.number("AnchorXoffset");
  s.anchor_y_offset = src.number("AnchorYoffset");
  s.spine_relative = src.flag("SpineRelative");
  s.pin_position = src.flag("PinPosition");
  return s;
}

// Width and height of the anchor points of the element's own path geometry.
std::optional<std::array<double, 2>> path_extent(const pugi::xml_node& e) {
  pugi::xml_node props = support::first_child_named(e, "Properties");
  pugi::xml_node geom = props ? support::first_child_named(props, "PathGeometry") : pugi::xml_node();
  if (!geom) return std::nullopt;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  for (pugi::xml_node path = geom.first_child(); path; path = path.next_sibling()) {
    if (path.type() != pugi::node_element || local_name(path) != "GeometryPathType") continue;
    pugi::xml_node array = support::first_child_named(path, "PathPointArray");
    for (pugi::xml_node pt = array.first_child(); pt; pt = pt.next_sibling()) {
      if (pt.type() != pugi::node_element || local_name(pt) != "PathPointType") continue;
      auto anchor = attribute_by_local_name(pt, "Anchor");
      if (!anchor) continue;
      size_t space = anchor->find(' ');
      if (space == std::string_view::npos) continue;
      auto x = support::parse_decimal(anchor->substr(0, space));
      auto y = support::parse_decimal(support::trim_white_space(anchor->substr(space + 1)));
      if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) continue;
      x0 = std::min(x0, *x), y0 = std::min(y0, *y), x1 = std::max(x1, *x), y1 = std::max(y1, *y);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return std::array<double, 2>{x1 - x0, y1 - y0};
}

// The size of the object: its own path extent, else the first descendant's that has one.
std::array<double, 2> element_size(const pugi::xml_node& e) {
  std::vector<pugi::xml_node> stack{e};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (auto ext = path_extent(n)) return *ext;
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element && local_name(c) != "Properties") stack.push_back(c);
  }
  return {0, 0};
}

// Pre-order visit of the element and its descendants.
template <typename F>
void preorder(const pugi::xml_node& root, F&& f) {
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (!f(n)) continue;  // false: do not descend
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
  }
}

}  // namespace

void read_anchored_object(StoryContext& ctx, const pugi::xml_node& element, const ParagraphContext* paragraph,
                          const CharacterContext* character) {
  std::string self_id(attribute_by_local_name(element, "Self").value_or("?"));
  ctx.char_offset = ctx.char_offset == UINT32_MAX ? UINT32_MAX : ctx.char_offset + 1;
  std::optional<udm::AnchorSettings> settings = anchor_settings(element, ctx.styles);
  std::string anchored_position = settings ? settings->anchored_position : std::string("InlinePosition");
  if (is_hidden_item(element)) return;

  // Stories shown by text frames and text paths inside the object, in document order.
  std::vector<std::string> nested_stories;
  std::unordered_map<std::string, std::string> story_frames;
  if (local_name(element) == "TextFrame")
    if (auto story = attribute_by_local_name(element, "ParentStory")) {
      nested_stories.emplace_back(*story);
      story_frames.emplace(std::string(*story), self_id);
    }
  // Placed graphics: (image, the Self of the frame holding it).
  std::vector<std::pair<udm::ImageRef, std::string>> pictures;
  preorder(element, [&](const pugi::xml_node& n) {
    if (n != element && is_hidden_element(n)) return false;
    std::string_view ln = local_name(n);
    if (n != element && (ln == "TextFrame" || ln == "TextPath"))
      if (auto story = attribute_by_local_name(n, "ParentStory")) {
        std::string id(*story);
        if (std::find(nested_stories.begin(), nested_stories.end(), id) == nested_stories.end()) nested_stories.push_back(id);
        story_frames.try_emplace(id, std::string(attribute_by_local_name(n, "Self").value_or("")));
      }
    if (is_graphic(ln)) {
      udm::ImageRef image;
      pugi::xml_node link = support::first_child_named(n, "Link");
      auto uri = link ? attribute_by_local_name(link, "LinkResourceURI") : std::nullopt;
      image.link = uri ? std::string(*uri) : "embedded:" + std::string(attribute_by_local_name(n, "Self").value_or("?"));
      image.file_name = link_file_name(image.link);
      image.vector = ln != "Image";
      pugi::xml_node frame = n.parent();
      auto frame_self = attribute_by_local_name(frame, "Self");
      auto size = element_size(frame);
      image.width_pt = size[0];
      image.height_pt = size[1];
      pictures.emplace_back(std::move(image), std::string(frame_self.value_or("")));
      return false;
    }
    return true;
  });

  auto frame_item = [&](uint8_t kind, const pugi::xml_node& frame_element, std::string frame_self) {
    udm::FrameContent f;
    f.kind = kind;
    f.id = std::move(frame_self);
    f.anchor = settings;
    f.size = element_size(frame_element ? frame_element : element);
    f.name_parts = {self_id, f.id};
    return f;
  };
  auto make_frame_run = [&](udm::content::Frame content) {
    udm::TextRun run;
    run.content = std::move(content);
    if (character) {
      run.char_style = character->style;
      run.attrs = character->attrs;
    }
    return run;
  };
  ParagraphBuilder& p = ensure_paragraph(ctx, paragraph);

  if (nested_stories.empty() && pictures.empty()) {
    udm::content::Frame c;
    c.id = self_id;
    c.anchored_position = anchored_position;
    c.frame = frame_item(2, element, self_id);
    p.runs.push_back(make_frame_run(std::move(c)));
    return;
  }

  // Runs come in the document order of the frames that make them.
  std::unordered_map<std::string, uint64_t> order;
  uint64_t next = 0;
  std::unordered_map<std::string, pugi::xml_node> by_self;
  preorder(element, [&](const pugi::xml_node& n) {
    if (auto s = attribute_by_local_name(n, "Self")) {
      order[std::string(*s)] = next++;
      by_self[std::string(*s)] = n;
    }
    return true;
  });
  auto key_of = [&](const std::string& self) {
    auto it = order.find(self);
    return it == order.end() || self.empty() ? std::numeric_limits<uint64_t>::max() : it->second;
  };
  std::vector<std::pair<uint64_t, udm::TextRun>> candidates;
  for (auto& [image, frame_self] : pictures) {
    udm::content::Frame c;
    c.id = self_id;
    c.anchored_position = anchored_position;
    auto node = by_self.find(frame_self);
    c.frame = frame_item(1, node == by_self.end() ? pugi::xml_node() : node->second, frame_self);
    c.frame->image = image;
    c.picture = std::move(image);
    candidates.emplace_back(key_of(frame_self), make_frame_run(std::move(c)));
  }
  for (const std::string& story : nested_stories) {
    ctx.anchored_story_ids.push_back(story);
    const std::string& frame_self = story_frames[story];
    udm::content::Frame c;
    c.id = self_id;
    c.anchored_position = anchored_position;
    auto node = by_self.find(frame_self);
    c.frame = frame_item(0, node == by_self.end() ? pugi::xml_node() : node->second, frame_self);
    c.frame->story = story;
    c.story = story;
    candidates.emplace_back(key_of(frame_self), make_frame_run(std::move(c)));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, run] : candidates) p.runs.push_back(std::move(run));
}

}  // namespace idml::story_detail
