/*
 * Reads a page item and whatever is nested in it into a tree of InddPageItem. read_indd_item_tree
 * is the guarded way in: it checks the class, refuses an item that is its own ancestor and limits
 * the depth, using the stack kept in the context. read_item then gathers transform, children,
 * path, attributes and content in that order, calling back into the guarded entry for nested
 * items. An error inside an item becomes a warning there, so the item is lost but its siblings and
 * parent are kept. A spline becomes a text frame when its column object leads to a frame object,
 * and a shape otherwise.
 */
#include "indd/model/item.h"

#include <algorithm>

#include "indd/model/eps_text.h"
#include "indd/model/form_field.h"
#include "indd/model/geometry.h"
#include "indd/model/graphic.h"
#include "indd/model/item_settings.h"
#include "indd/model/media.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

constexpr uint32_t kGroupClass = 1025, kSplineClass = 25089, kEpsTextClass = 26123;
constexpr uint32_t kColumnClass = 611, kFrameClass = 551;
// The object that ties an XML element to the page item holding it (the item is its parent).
constexpr uint32_t kXmlContentClass = 11365;
// Bounds the recursion between read_item and read_indd_item_tree. With 100 items open on the
// stack, the next one down is left out.
constexpr size_t kItemDepthLimit = 100;

struct ItemClass {
  // The kind below has a meaning only for FormField; the other families leave it at 0.
  enum Family { Group, Spline, EpsText, FormField } family;
  uint8_t form_field_kind = 0;
};

// An empty result means the class is not a page item at all, which is the test is_page_item_class
// is built on.
std::optional<ItemClass> item_class(uint32_t class_code) {
  switch (class_code) {
    case kGroupClass: return ItemClass{ItemClass::Group};
    case kSplineClass: return ItemClass{ItemClass::Spline};
    case kEpsTextClass: return ItemClass{ItemClass::EpsText};
    case 83212: return ItemClass{ItemClass::FormField, 0};
    case 83213: return ItemClass{ItemClass::FormField, 1};
    case 83214: return ItemClass{ItemClass::FormField, 2};
    case 83215: return ItemClass{ItemClass::FormField, 3};
    case 83217: return ItemClass{ItemClass::FormField, 4};
    case 83218: return ItemClass{ItemClass::FormField, 5};
    case 83416: return ItemClass{ItemClass::FormField, 6};
    default: return std::nullopt;
  }
}

// Picks the form fields whose content lives in states, kinds 0, 1, 2 and 6. For these read_item
// skips the hierarchy children and reads the states instead; kinds 3, 4 and 5 have their children
// read like a group's.
bool stateful(const ItemClass& k) {
  return k.family == ItemClass::FormField && (k.form_field_kind <= 2 || k.form_field_kind == 6);
}

// Pops the item's uid on every way out of the item's read.
struct StackEntry {
  // The uid must already be on the stack when this is built, since the destructor pops without
  // looking.
  std::vector<uint32_t>& stack;
  ~StackEntry() { stack.pop_back(); }
};

// The parent word (bytes 4-7) of an object's hierarchy chunk; nothing when the chunk is absent.
Read<std::optional<uint32_t>> hierarchy_parent(ReaderContext& context, uint32_t uid) {
  // Read in place: every nested child is asked, and the chunk is read again for its children.
  auto object = context.object(uid);
  if (!object) return std::unexpected(object.error());
  auto chunk = (*object)->chunk(347);
  if (!chunk) return std::nullopt;
  auto parent = read_u32_at(context.big_endian(), *chunk, 4);
  // A chunk that is present but shorter than 8 bytes is an error, not a missing parent.
  if (!parent) return std::unexpected(end_of_data(4));
  return *parent;
}

// The page item owning a frame object: the parent of its column object.
Read<std::optional<uint32_t>> frame_owner_item(ReaderContext& context, uint32_t frame_uid) {
  // Climbs two levels, from frame to column and from column to item. An error or a missing parent
  // on the first level is returned as it is.
  auto column = hierarchy_parent(context, frame_uid);
  if (!column || !*column) return column;
  auto owner = hierarchy_parent(context, **column);
  // A parent word of 0 counts as no owner, so callers never see 0 as an item uid.
  if (!owner || !*owner || **owner != 0) return owner;
  return std::nullopt;
}

// 0 upright, 1 a quarter turn, 2 anything else; nothing without chunk 734.
Read<std::optional<uint8_t>> read_indd_frame_orientation(ReaderContext& context, uint32_t column_uid) {
  auto chunk = context.chunk(column_uid, 734);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return std::nullopt;
  // A chunk shorter than 48 bytes is answered with 2 instead of being read as a matrix and
  // failing.
  if ((*chunk)->size() < 48) return uint8_t{2};
  ObjectCursor c = context.cursor(**chunk);
  auto m = read_indd_geometry(c);
  if (!m) return std::unexpected(m.error());
  // The comparisons are exact, so a matrix off by a rounding error gets 2. Only one direction
  // counts as the quarter turn: (0, 1, -1, 0) gives 1, while (0, -1, 1, 0) gives 2.
  if (m->a == 1 && m->b == 0 && m->c == 0 && m->d == 1) return uint8_t{0};
  if (m->a == 0 && m->b == 1 && m->c == -1 && m->d == 0) return uint8_t{1};
  return uint8_t{2};
}

// What a column object gives its spline item: the options and its frame object.
struct ColumnData {
  // Needed after the options have been moved out, when read_item looks up the frame's orientation
  // by column.
  uint32_t uid = 0;
  std::optional<InddTextFrameOptions> options;
  // Decides what the spline becomes: without a frame uid read_item makes it a shape and the
  // options go unused.
  std::optional<uint32_t> frame_uid;
};

// Collects the options from several chunks of the column and one, the insets, of the spline that
// holds it. Chunk 721 is required, and without it there are no options; the others fill in what
// they hold when they are present and long enough.
Read<std::optional<InddTextFrameOptions>> read_column_options(ReaderContext& context, uint32_t column,
                                                              uint32_t spline) {
  bool be = context.big_endian();
  auto fetch = [&](uint32_t uid, uint32_t tag) { return context.chunk(uid, tag); };
  auto columns = fetch(column, 721);
  if (!columns) return std::unexpected(columns.error());
  if (!*columns) return std::nullopt;
  auto record = fetch(column, 718);
  if (!record) return std::unexpected(record.error());
  std::vector<uint8_t> r;
  if (*record) {
    r = std::move(**record);
  } else {
    // A missing record is replaced by 48 zero bytes in which the u16 at byte 24 is 4. Its low byte
    // is at 25 in big-endian data and at 24 in little-endian data. The reads below then give 0 for
    // the other settings and the pair {0, 4} for auto sizing.
    r.assign(48, 0);
    r[be ? 25 : 24] = 4;  // reference point 4
  }
  const std::vector<uint8_t>& cols = **columns;
  // The unchecked reads below rest on these minimums: the last required value of the columns chunk
  // is an f64 at byte 14, and that of the record is a u16 at byte 20, so both end at byte 22.
  if (cols.size() < 22 || r.size() < 22) return std::nullopt;
  InddTextFrameOptions o;
  auto grid = fetch(column, 10292);
  if (!grid) return std::unexpected(grid.error());
  if (*grid) o.baseline_frame_grid = read_indd_baseline_frame_grid(be, **grid);
  // Colour uid 0 means the grid names no colour, so there is nothing to look up.
  if (o.baseline_frame_grid && o.baseline_frame_grid->color_uid != 0) {
    auto color = read_indd_color_triple(context, o.baseline_frame_grid->color_uid);
    if (!color) return std::unexpected(color.error());
    o.baseline_grid_color = *color;
  }
  if (r.size() >= 48) o.auto_sizing_limits = read_indd_auto_sizing_limits(be, r);
  auto rule = fetch(column, 140870);
  if (!rule) return std::unexpected(rule.error());
  auto footnotes = fetch(column, 140808);
  if (!footnotes) return std::unexpected(footnotes.error());
  if (*footnotes && (*footnotes)->size() >= 20)
    o.footnote_spacing = std::pair{*read_f64_at(be, **footnotes, 4), *read_f64_at(be, **footnotes, 12)};
  auto insets = fetch(spline, 14115);
  if (!insets) return std::unexpected(insets.error());
  if (*insets && (*insets)->size() >= 44) {
    const auto& in = **insets;
    // Each pair is stored the other way round from how it is kept: the values at bytes 12, 20, 28
    // and 36 go to positions 1, 0, 3 and 2 of the insets. The last one ends at byte 44, hence the
    // size check.
    o.insets = {*read_f64_at(be, in, 20), *read_f64_at(be, in, 12), *read_f64_at(be, in, 36), *read_f64_at(be, in, 28)};
  }
  ObjectCursor rc = context.cursor(r);
  // Jumps to an absolute offset and dereferences the read, so the size of the record must be
  // checked before each use. The minimum of 22 covers offsets 0, 2 and 20, and the check for 26
  // covers 22 and 24.
  auto u16_at = [&](size_t at) {
    rc.position = at;
    return *rc.read_u16();
  };
  o.column_count = *read_u32_at(be, cols, 0);
  o.column_gutter = *read_f64_at(be, cols, 4);
  o.use_fixed_column_width = cols[12] != 0;
  o.fixed_column_width = *read_f64_at(be, cols, 14);
  if (cols.size() >= 40) o.max_column_width = *read_f64_at(be, cols, 32);
  o.first_baseline_offset = u16_at(0);
  o.vertical_justification = u16_at(2);
  o.vertical_balance_columns = u16_at(20) != 0;
  if (r.size() >= 26) o.auto_sizing = std::pair{u16_at(22), u16_at(24)};
  auto ignore = fetch(column, 14128);
  if (!ignore) return std::unexpected(ignore.error());
  if (*ignore)
    if (auto v = chunk_u16(be, **ignore)) o.ignore_wrap = *v != 0;
  // The two parts of the rule chunk have separate size checks, so a chunk of 4 to 39 bytes still
  // gives the override but no stroke.
  if (*rule && (*rule)->size() >= 4) o.column_rule_override = *read_u32_at(be, **rule, 0) == 1;
  if (*rule && (*rule)->size() >= 40)
    o.column_rule_stroke = std::pair{*read_f64_at(be, **rule, 28), *read_u32_at(be, **rule, 36)};
  if (*footnotes && (*footnotes)->size() >= 4) {
    ObjectCursor fc = context.cursor(**footnotes);
    // The span flag is the u16 at bytes 2-3. A footnote chunk of 4 to 19 bytes therefore sets this
    // flag while leaving the spacing unset.
    fc.position = 2;
    o.footnotes_span_columns = *fc.read_u16() == 1;
  }
  auto frame_grid = fetch(column, 52545);
  if (!frame_grid) return std::unexpected(frame_grid.error());
  // A chunk that is present sets the value either way: 1 gives true, another number gives false.
  // With no chunk the option stays unset.
  if (*frame_grid) o.frame_grid = chunk_u16(be, **frame_grid) == uint16_t{1};
  return o;
}

// Reads the options first and then searches the column's children for the frame object; the first
// child of the frame class is taken. A column with no children is not reported as damage and
// simply has no frame.
Read<ColumnData> read_column_object(ReaderContext& context, uint32_t column, uint32_t spline) {
  ColumnData data;
  data.uid = column;
  auto options = read_column_options(context, column, spline);
  if (!options) return std::unexpected(options.error());
  data.options = std::move(*options);
  auto children = context.read_uid_list_after_header(column, 347);
  if (!children) return std::unexpected(children.error());
  for (uint32_t child : *children)
    if (context.class_of(child) == kFrameClass) {
      data.frame_uid = child;
      break;
    }
  // A column holds its text frame object: a child of another class in its place means a damaged
  // class table or list, and the item is left a shape without text.
  if (!data.frame_uid && !children->empty()) {
    const uint32_t child = children->front();
    context.report_damage(child, not_of_kind_text(child, context.class_of(child), "text frame"));
  }
  return data;
}

// Chunk 337 wins whenever it is present. Without it a group falls back to chunk 1037 and a form
// field with states to 83239, provided the chunk holds at least 48 bytes. A spline or EPS text
// without chunk 337 gets the default transform.
Read<ItemTransform> read_item_transform(ReaderContext& context, uint32_t uid, const ItemClass& k) {
  auto own = context.chunk(uid, 337);
  if (!own) return std::unexpected(own.error());
  if (*own) {
    ObjectCursor c = context.cursor(**own);
    return read_indd_geometry(c);
  }
  bool is_stateful = stateful(k);
  auto other = context.chunk(uid, is_stateful ? 83239 : 1037);
  if (!other) return std::unexpected(other.error());
  if (*other && (k.family == ItemClass::Group || is_stateful) && (*other)->size() >= 48) {
    ObjectCursor c = context.cursor(**other);
    return read_indd_geometry(c);
  }
  return ItemTransform{};
}

// Steps of one item after the guards; any error drops the whole item.
Read<InddPageItem> read_item(ReaderContext& context, uint32_t uid, uint32_t class_code, const ItemClass& k,
                             std::optional<uint32_t> layer_uid) {
  InddPageItem item;
  item.uid = uid;
  item.on_spread = layer_uid.has_value();
  // The value 0 stands for an item read without a layer; on_spread is what tells the two cases
  // apart.
  item.layer_uid = layer_uid.value_or(0);
  auto transform = read_item_transform(context, uid, k);
  if (!transform) return std::unexpected(transform.error());
  item.transform = *transform;

  std::optional<ColumnData> column;
  // Fields with states have their content read by read_indd_form_field_states further down, so
  // their children list stays empty.
  if (!stateful(k)) {
    auto children = context.read_uid_list_after_header(uid, 347);
    if (!children) return std::unexpected(children.error());
    bool repeated = false;
    // Each child is offered in turn to the graphic reader, the media reader and, for a spline, the
    // column reader. The first that takes it ends the round, and what is left is handled as a page
    // item.
    for (uint32_t child : *children) {
      auto graphic = read_indd_graphic_item(context, child);
      if (!graphic) return std::unexpected(graphic.error());
      if (*graphic) {
        item.graphics.push_back(std::move(**graphic));
        continue;
      }
      auto media = read_indd_media_item(context, child);
      if (!media) return std::unexpected(media.error());
      if (*media) {
        item.media_items.push_back(std::move(**media));
        continue;
      }
      if (k.family == ItemClass::Spline && context.class_of(child) == kColumnClass) {
        auto data = read_column_object(context, child, uid);
        if (!data) return std::unexpected(data.error());
        // The column is kept aside until the content is chosen below, because the path and
        // attributes are read in between. A later column child replaces an earlier one.
        column = std::move(*data);
        continue;
      }
      // A child met twice under one document (shared by two parents or listed twice) is
      // read once, which keeps nested sharing from multiplying the work; a child that is one of
      // its own ancestors is left to the cycle guard, which warns about it. An object of another
      // kind is named below and left to its owner: the list, not the object, is damaged.
      const bool page_item = is_page_item_class(context.class_of(child));
      // A child whose own record names another item as its parent, one that lists it too, is
      // that item's: the entry here is damaged.
      if (page_item)
        if (auto parent = hierarchy_parent(context, child);
            parent && *parent && **parent != uid && is_page_item_class(context.class_of(**parent)))
          if (auto theirs = context.read_uid_list_after_header(**parent, 347);
              theirs && std::find(theirs->begin(), theirs->end(), child) != theirs->end()) {
            // Reached only when both sides agree: the child names another page item as its parent,
            // and that item's list has the child. If either lookup fails or disagrees, the child
            // goes on to be claimed here.
            context.warn("item " + std::to_string(uid) + " lists item " + std::to_string(child) + ", which item " +
                         std::to_string(**parent) + " holds; left to it");
            continue;
          }
      // Only page items are claimed. Other objects go straight to read_indd_item_tree, which
      // reports them.
      if (page_item && !context.claim_item(child)) {
        repeated = true;
        continue;
      }
      auto nested = read_indd_item_tree(context, child, layer_uid);
      if (!nested) return std::unexpected(nested.error());
      // An empty result is a child already reported and left out there, so this item carries on
      // without it.
      if (*nested) item.children.push_back(std::move(**nested));
    }
    if (repeated) context.warn("item " + std::to_string(uid) + ": children listed twice; passed over");
  }

  // The path has to be read before the content, since classify_shape works from it.
  auto path = read_indd_path_geometry(context, uid);
  if (!path) return std::unexpected(path.error());
  item.path = std::move(*path);

  auto attrs = context.chunk(uid, 28163);
  if (!attrs) return std::unexpected(attrs.error());
  if (*attrs) {
    auto list = read_attribute_list_from(context.big_endian(), context.string_tag(), **attrs, nullptr);
    if (list) {
      item.attributes = std::move(*list);
    } else {
      // An attribute list that cannot be parsed costs the item only its attributes, whereas
      // failing to fetch the chunk above drops the item.
      context.warn("item " + std::to_string(uid) + ": attribute list left out: " + list.error().display());
    }
  }

  auto style = context.chunk(uid, 112918);
  if (!style) return std::unexpected(style.error());
  if (*style) {
    auto value = read_u32_at(context.big_endian(), **style, 0);
    if (!value) return std::unexpected(value.error());
    // Style uid 0 means no object style and is left unset.
    if (*value != 0) item.object_style_uid = *value;
  }

  switch (k.family) {
    case ItemClass::Group:
      item.content = InddGroup{};
      break;
    case ItemClass::EpsText: {
      auto eps = read_indd_eps_text(context, uid);
      if (!eps) return std::unexpected(eps.error());
      item.content = std::move(*eps);
      break;
    }
    case ItemClass::FormField: {
      std::vector<InddFormState> states;
      if (stateful(k)) {
        auto read = read_indd_form_field_states(context, uid, k.form_field_kind, layer_uid);
        if (!read) return std::unexpected(read.error());
        states = std::move(*read);
      }
      // Uses the item's attributes and children, so both must be filled by this point. The states
      // are empty for kinds 3, 4 and 5, and the children are empty for the others.
      InddFormField field = build_indd_form_field(k.form_field_kind, std::move(states), item.attributes, item.children);
      // Only kind 0, class 83212, has its timing read.
      if (k.form_field_kind == 0) field.timing = read_indd_timing(context, uid, 132462);
      field.behaviours = read_indd_behaviours(context, uid);
      item.content = std::move(field);
      break;
    }
    case ItemClass::Spline:
      if (column && column->frame_uid) {
        auto frame = read_indd_story_link(context, *column->frame_uid);
        if (!frame) return std::unexpected(frame.error());
        frame->options = std::move(column->options);
        if (frame->story_uid) {
          auto orientation = read_indd_frame_orientation(context, column->uid);
          if (!orientation) return std::unexpected(orientation.error());
          // Collected per story in the context, one entry for each text frame that has a story and
          // an orientation chunk.
          if (*orientation) context.frame_orientations[*frame->story_uid].push_back(**orientation);
        }
        item.content = std::move(*frame);
      } else {
        // A spline with no usable frame is a shape. Its record is optional, and classify_shape is
        // given an empty one when the chunk is absent.
        auto shape = context.chunk(uid, 25092);
        if (!shape) return std::unexpected(shape.error());
        std::optional<InddShapeRecord> record;
        if (*shape) record = read_indd_shape_record(context.big_endian(), **shape);
        item.content = InddShape{classify_shape(item.path, record)};
      }
      break;
  }

  auto wrap = read_indd_text_wrap_path(context, uid);
  if (!wrap) return std::unexpected(wrap.error());
  item.text_wrap = std::move(*wrap);
  // Comes last and returns no error: each of its parts that fails is reported as a warning, and
  // the item is kept.
  read_indd_item_extras(context, class_code, item);
  return item;
}

}  // namespace

// Follows two links: chunk 544 of the frame names a thread object, and chunk 517 of that object
// holds the story uid and the frames in order. If either chunk is missing the result is an empty
// text frame, not an error. The neighbours are page items, not frame objects, so each frame is
// first resolved to its owner.
Read<InddTextFrame> read_indd_story_link(ReaderContext& context, uint32_t frame_uid) {
  InddTextFrame frame;
  auto link = context.chunk(frame_uid, 544);
  if (!link) return std::unexpected(link.error());
  if (!*link) return frame;
  auto thread_uid = read_u32_at(context.big_endian(), **link, 0);
  if (!thread_uid) return std::unexpected(thread_uid.error());
  auto thread = context.chunk(*thread_uid, 517);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return frame;
  ObjectCursor c = context.cursor(**thread);
  auto story = c.read_u32();
  if (!story) return std::unexpected(story.error());
  auto frames = c.read_u32_list();
  if (!frames) return std::unexpected(frames.error());
  std::vector<uint32_t> owners;
  for (uint32_t f : *frames) {
    auto owner = frame_owner_item(context, f);
    if (!owner) return std::unexpected(owner.error());
    // Neighbouring frames of one item are folded together, so that an item is not its own
    // neighbour. With frames owned by 7, 7 and 9 the list becomes 7, 9: item 7 gets 9 as its next
    // item and no previous one.
    if (*owner && (owners.empty() || owners.back() != **owner)) owners.push_back(**owner);
  }
  auto own = frame_owner_item(context, frame_uid);
  if (!own) return std::unexpected(own.error());
  if (*own) {
    auto at = std::find(owners.begin(), owners.end(), **own);
    if (at != owners.end()) {
      // The first owner has no previous item and the last no next one; the comparisons keep the
      // iterator inside the list.
      if (at != owners.begin()) frame.previous_item = *(at - 1);
      if (at + 1 != owners.end()) frame.next_item = *(at + 1);
    }
  }
  // Story 0 leaves the uid unset, and read_item then records no orientation for the frame.
  if (*story != 0) frame.story_uid = *story;
  return frame;
}

bool is_page_item_class(std::optional<uint32_t> class_code) { return class_code && item_class(*class_code); }

// An empty optional covers each way an item can be left out: wrong class, cycle, excess depth or a
// failed read. Errors of read_item are turned into warnings here and not passed up, which is what
// keeps one damaged item from dropping its parent.
std::expected<std::optional<InddPageItem>, InddError> read_indd_item_tree(ReaderContext& context, uint32_t uid,
                                                                          std::optional<uint32_t> layer_uid) {
  auto class_code = context.class_of(uid);
  auto k = class_code ? item_class(*class_code) : std::nullopt;
  if (!k) {
    // An XML element's content object (it names the item that holds the element's content),
    // which InDesign lists where page items are listed: not one, and no mark of damage.
    if (class_code == kXmlContentClass) {
      context.note(not_of_kind_text(uid, class_code, "page item"));
      return std::nullopt;
    }
    // Every caller names a page item here: another class means a damaged class table or list.
    context.report_damage(uid, not_of_kind_text(uid, class_code, "page item"));
    return std::nullopt;
  }
  auto& stack = context.item_stack;
  // The stack holds only the items open above this one, so a match means a true cycle. An item met
  // in a sibling branch has already been popped and is not caught here.
  if (std::find(stack.begin(), stack.end(), uid) != stack.end()) {
    context.warn("item " + std::to_string(uid) + " contains itself; left out");
    return std::nullopt;
  }
  if (stack.size() >= kItemDepthLimit) {
    context.warn("item " + std::to_string(uid) + " is nested more than " + std::to_string(kItemDepthLimit) +
                 " deep; left out");
    return std::nullopt;
  }
  // Pushed before the read so that the nested calls see this item as their ancestor.
  stack.push_back(uid);
  std::expected<InddPageItem, InddError> item;
  {
    // The inner block ends the entry's life right after the read, so the stack is back to the
    // parent's state before the result is looked at.
    StackEntry entry{stack};
    item = read_item(context, uid, *class_code, *k, layer_uid);
  }
  if (!item) {
    context.warn("item " + std::to_string(uid) + " left out: " + item.error().display());
    return std::nullopt;
  }
  return std::move(*item);
}

}  // namespace indd
