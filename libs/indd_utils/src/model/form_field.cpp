/*
 * Reads the parts of interactive form fields: the states with their page items, the behaviours
 * tied to events, and timing lists. The states reader returns records that build_indd_form_field
 * then joins with attributes and child items into one field, so it has to run first. Behaviours
 * are found in two steps, first the pairs of event and uid, then each object by its class. Errors
 * in states go back to the caller, whereas behaviours and timing are left out with a message on
 * the context, and the rest is kept.
 */
#include "indd/model/form_field.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "indd/model/geometry.h"
#include "indd/model/reader.h"
#include "indd/model/records.h"
#include "try.h"

namespace indd {
namespace {

InddError corrupt(const std::string& text) { return InddError::corrupt(text); }

// One stored state before its items are attached; list_key selects the lists of items in chunk
// 83238.
struct StateRecord {
  uint32_t type = 0;
  bool enabled = false;
  uint16_t list_key = 0;
};

// The union of two boxes; a NaN side keeps the other's.
void extend(std::optional<ItemBounds>& box, const ItemBounds& b) {
  if (!box) {
    box = b;
    return;
  }
  box->min_x = std::fmin(box->min_x, b.min_x);
  box->min_y = std::fmin(box->min_y, b.min_y);
  box->max_x = std::fmax(box->max_x, b.max_x);
  box->max_y = std::fmax(box->max_y, b.max_y);
}

// Finds an attribute and, when the list has a read log, records the key as read. A null result
// means that the key is absent; a pointer to an empty optional means that it is present without a
// value, so callers test both.
const std::optional<AttrValue>* lookup(const AttrList& list, uint32_t key) {
  const auto* entry = list.find(key);
  if (!entry) return nullptr;
  if (list.read_log) list.read_log->record_attr(list.kind, key);
  return &entry->second;
}

std::optional<std::string> string_attr(const AttrList& list, uint32_t key) {
  const auto* value = lookup(list, key);
  if (!value || !*value) return std::nullopt;
  if (const auto* text = std::get_if<attr::Text>(&**value)) return text->value;
  return std::nullopt;
}

// Accepts the three integer forms, where any value but zero is true. Another type gives no value,
// as a missing key does.
std::optional<bool> bool_attr(const AttrList& list, uint32_t key) {
  const auto* value = lookup(list, key);
  if (!value || !*value) return std::nullopt;
  if (const auto* v = std::get_if<attr::U32>(&**value)) return v->value != 0;
  if (const auto* v = std::get_if<attr::I32>(&**value)) return v->value != 0;
  if (const auto* v = std::get_if<attr::U16>(&**value)) return v->value != 0;
  return std::nullopt;
}

// Integers are widened to double; a type not listed here gives no value.
std::optional<double> number_attr(const AttrList& list, uint32_t key) {
  const auto* value = lookup(list, key);
  if (!value || !*value) return std::nullopt;
  if (const auto* v = std::get_if<attr::F64>(&**value)) return v->value;
  if (const auto* v = std::get_if<attr::I32>(&**value)) return v->value;
  if (const auto* v = std::get_if<attr::U16>(&**value)) return v->value;
  return std::nullopt;
}

// Sets the field only when kept is true. The value is an argument, so the attribute lookup has
// already run and been logged even for a kind of field that does not use it.
template <typename T>
void keep_for(std::optional<T>& field, std::optional<T> value, bool kept) {
  if (kept) field = std::move(value);
}

// Behaviour classes: (class, data chunk, kind).
struct BehaviourClass {
  uint32_t class_code, data_tag;
  uint8_t kind;
};
// The kind numbers choose the case in read_behaviour_payload, so both must change together. Search
// by class code only, because the numbers overlap: 87652 is the data chunk of kind 7 and also the
// class of kind 9.
constexpr BehaviourClass kBehaviourClasses[] = {
    {87571, 87572, 0},  {87573, 87578, 1},  {87574, 87579, 2},  {87773, 87811, 3},  {87589, 87774, 4},
    {87763, 87792, 5},  {87579, 87586, 6},  {87672, 87652, 7},  {87662, 87642, 8},  {87652, 87632, 9},
    {87801, 87841, 10}, {87606, 87604, 11}, {87615, 87661, 12}, {87619, 87677, 13}, {87648, 87680, 14},
    {87596, 87596, 15}, {87796, 87836, 16}};

// Four bytes not read, the page when the switch is on, the zoom code.
Read<std::pair<uint32_t, uint32_t>> read_behaviour_page_fields(ObjectCursor& c, bool with_page) {
  QM_CHECK(c.skip(4));
  uint32_t page = 0;
  if (with_page) {
    QM_TRY(value, c.read_u32());
    page = *value;
  }
  QM_TRY(zoom, c.read_u32());
  return std::pair{page, *zoom};
}

// A flag byte and a string that is always read; no value when the flag is 1.
Read<std::optional<std::string>> read_optional_string(ObjectCursor& c) {
  QM_TRY(text, c.read_flagged_string());
  if (text->second) return std::nullopt;
  return std::move(text->first);
}

// The object, a u32 and two u16 not kept, and the state of the state behaviours.
Read<std::pair<uint32_t, uint32_t>> read_state_target(ObjectCursor& c) {
  QM_TRY(object, c.read_u32());
  QM_CHECK(c.skip(8));
  QM_TRY(state, c.read_u32());
  return std::pair{*object, *state};
}

// Reads the part of a behaviour that depends on its kind, which must be set beforehand. The cursor
// has to stand just after the enabled word. Each case must use up all its bytes, including values
// it does not keep, because read_behaviour rejects a record with bytes left over.
Read<void> read_behaviour_payload(ObjectCursor& c, InddBehaviour& b) {
  switch (b.kind) {
    case 0: case 1: case 2: case 3: case 4: {
      QM_TRY(fields, read_behaviour_page_fields(c, b.kind == 4));
      if (b.kind == 4) b.page = fields->first;
      b.zoom_code = fields->second;
      break;
    }
    case 5: {
      QM_TRY(path, c.read_flagged_string());
      QM_TRY(first, c.read_u32());
      QM_TRY(second, c.read_u32());
      b.file_path = std::move(path->first);
      b.anchor_values = {*first, *second};
      break;
    }
    case 6: {
      QM_TRY(url, read_optional_string(c));
      b.url = std::move(*url);
      break;
    }
    case 7: {
      QM_TRY(path, c.read_flagged_string());
      b.file_path = std::move(path->first);
      break;
    }
    case 8: {
      QM_TRY(value, c.read_u32());
      QM_TRY(url, read_optional_string(c));
      b.submit_value = *value;
      b.url = std::move(*url);
      break;
    }
    case 11: {
      QM_TRY(count, c.read_u32());
      // Each entry takes eight bytes, so the count is limited by what remains: 20 bytes allow at
      // most 2. The check runs before any entry is added.
      if (*count > c.remaining() / 8) return std::unexpected(corrupt(std::to_string(*count) + " fields to show or hide"));
      for (uint32_t i = 0; i < *count; ++i) {
        QM_TRY(field, c.read_u32());
        QM_TRY(action, c.read_u32());
        // Only 0 and 1 are accepted, since the action is stored as a bool that is true for 1.
        if (*action > 1) return std::unexpected(corrupt("show/hide action " + std::to_string(*action)));
        b.fields.emplace_back(*field, *action == 1);
      }
      break;
    }
    case 12: case 13: case 14: {
      QM_TRY(target, read_state_target(c));
      b.target_uid = target->first;
      // Kinds 13 and 14 carry the state word too; it is read for the sake of position but kept
      // only for kind 12.
      if (b.kind == 12) b.state = target->second;
      break;
    }
    case 15: case 16: {
      QM_TRY(media, c.read_u32());
      QM_TRY(operation, c.read_u32());
      b.media_uid = *media;
      b.operation = *operation;
      if (b.kind == 16) {
        QM_CHECK(c.skip(12));
      } else if (c.remaining() > 0) {
        QM_TRY(point, c.read_u32());
        b.navigation_point = *point;
      }
      break;
    }
    // Kinds 9 and 10 have no data beyond the common part, so their record must end here.
    default: break;
  }
  return {};
}

// Reads the common head, then the payload, then optional labels from a second chunk. The event is
// not known here; read_indd_behaviours fills it in. A missing data chunk is an error, as is a
// label chunk that cannot be read, and either loses this one behaviour.
Read<InddBehaviour> read_behaviour(ReaderContext& context, uint32_t uid, const BehaviourClass& k) {
  QM_TRY(chunk, context.chunk(uid, k.data_tag));
  if (!*chunk) return std::unexpected(corrupt("object " + std::to_string(uid) + " has no chunk " + std::to_string(k.data_tag)));
  ObjectCursor c = context.cursor(**chunk);
  InddBehaviour b;
  b.uid = uid;
  b.kind = k.kind;
  QM_CHECK(c.skip(8));
  QM_TRY(name, c.read_flagged_string());
  b.name = std::move(name->first);
  b.builtin_name = name->second;
  QM_TRY(enabled, c.read_u16());
  b.enabled = *enabled != 0;
  QM_CHECK(read_behaviour_payload(c, b));
  QM_CHECK(check_no_bytes_left(c.length(), c.position));
  QM_TRY(labels, context.chunk(uid, 87777));
  if (*labels) {
    QM_TRY(read, read_indd_labels(context.big_endian(), context.string_tag(), **labels, 0));
    b.labels = std::move(*read);
  }
  return b;
}

// Chunk 87553: the (event, behaviour uid) pairs of every group.
Read<std::vector<std::pair<uint32_t, uint32_t>>> read_behaviour_groups(ReaderContext& context, uint32_t uid) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  QM_TRY(chunk, context.chunk(uid, 87553));
  if (!*chunk) return pairs;
  ObjectCursor c = context.cursor(**chunk);
  QM_TRY(groups, c.read_u32());
  // A group needs at least eight bytes, for its event and its count. The subtraction cannot wrap,
  // because reading the group count has already used four bytes.
  if (*groups > ((*chunk)->size() - 4) / 8) return std::unexpected(corrupt(std::to_string(*groups) + " behaviour groups"));
  for (uint32_t g = 0; g < *groups; ++g) {
    QM_TRY(event, c.read_u32());
    QM_TRY(count, c.read_u32());
    if (*count > c.remaining() / 4) return std::unexpected(corrupt(std::to_string(*count) + " behaviours in a group"));
    QM_TRY(uids, read_u32_run(c, *count));
    for (uint32_t b : *uids) pairs.emplace_back(*event, b);
  }
  QM_CHECK(check_no_bytes_left(c.length(), c.position));
  return pairs;
}

// Reads three nested levels: lists by trigger event, groups in a list, and targets of 20 bytes in
// a group. The play count follows the targets, so it is read after them. One failed read discards
// all lists, including the complete ones.
Read<std::vector<InddTimingList>> read_timing(ObjectCursor& c) {
  std::vector<InddTimingList> lists;
  // The counts are not checked against the length: every entry needs its bytes, so a count
  // too large ends at the data's end.
  QM_TRY(list_count, c.read_u32());
  for (uint32_t l = 0; l < *list_count; ++l) {
    InddTimingList list;
    QM_TRY(trigger, c.read_u32());
    list.trigger_event = *trigger;
    QM_TRY(group_count, c.read_u32());
    for (uint32_t g = 0; g < *group_count; ++g) {
      InddTimingGroup group;
      QM_TRY(target_count, c.read_u32());
      for (uint32_t t = 0; t < *target_count; ++t) {
        QM_TRY(target, c.read_u32());
        QM_TRY(role, c.read_u32());
        QM_TRY(action, c.read_u32());
        QM_TRY(delay, c.read_f64());
        group.targets.push_back({*target, *role, *action, *delay});
      }
      QM_TRY(plays, c.read_u32());
      group.plays = *plays;
      QM_CHECK(c.skip(2));
      list.groups.push_back(std::move(group));
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace

std::optional<std::string> state_type_name(uint8_t kind, uint32_t state_type) {
  static constexpr const char* kNames[] = {"$$$/StateType/Normal",    "$$$/StateType/Over",   "$$$/StateType/Down",
                                           "$$$/StateType/NormalOn",  "$$$/StateType/NormalOff", nullptr,
                                           "$$$/StateType/OverOff",   "$$$/StateType/DownOn", "$$$/StateType/DownOff"};
  // Kind 6 has no state names. Index 5 is a gap in the table and numbers from 9 up lie past its
  // end, so they give no name either; 3 gives "$$$/StateType/NormalOn".
  if (kind == 6 || state_type >= std::size(kNames) || !kNames[state_type]) return std::nullopt;
  return kNames[state_type];
}

// Joins two chunks: 83233 holds the state records and 83238 the item lists they name by key.
// Without the first there are no states; without the second the states come out with no items. The
// order of the records is kept.
Read<std::vector<InddFormState>> read_indd_form_field_states(ReaderContext& context, uint32_t uid, uint8_t kind,
                                                             std::optional<uint32_t> layer_uid) {
  std::vector<InddFormState> states;
  QM_TRY(chunk, context.chunk(uid, 83233));
  if (!*chunk) return states;
  std::string field_text = "form field " + std::to_string(uid) + ": ";
  ObjectCursor c = context.cursor(**chunk);
  QM_TRY(active, c.read_u32());
  QM_TRY(count, c.read_u32());
  // Eight bytes of header come first and each record takes ten (4 + 2 + 2 + 2), so a chunk of 38
  // bytes allows three states. Both header reads have succeeded by now, so the size is at least 8.
  if (*count > ((*chunk)->size() - 8) / 10) return std::unexpected(corrupt(field_text + std::to_string(*count) + " states"));
  std::vector<StateRecord> records;
  for (uint32_t i = 0; i < *count; ++i) {
    QM_TRY(type, c.read_u32());
    QM_TRY(enabled, c.read_u16());
    QM_TRY(key, c.read_u16());
    QM_CHECK(c.skip(2));
    records.push_back({*type, *enabled != 0, *key});
  }

  // State lists by key, in stored order.
  std::multimap<uint32_t, std::vector<uint32_t>> lists;
  QM_TRY(list_chunk, context.chunk(uid, 83238));
  if (*list_chunk) {
    ObjectCursor l = context.cursor(**list_chunk);
    QM_CHECK(l.skip(8));
    QM_TRY(list_count, l.read_u32());
    // A list takes at least eight bytes, four for its key and four for its own count.
    if (*list_count > l.remaining() / 8)
      return std::unexpected(corrupt(field_text + std::to_string(*list_count) + " state lists"));
    for (uint32_t i = 0; i < *list_count; ++i) {
      QM_TRY(key, l.read_u32());
      QM_TRY(items, l.read_u32_list());
      // A multimap keeps entries with equal keys in the order of insertion, so several lists under
      // one key are later read as stored.
      lists.emplace(*key, std::move(*items));
    }
  }

  bool repeated = false;
  std::set<uint32_t> keys_read;
  for (const StateRecord& record : records) {
    InddFormState state;
    state.state_type = record.type;
    // The active value is compared with the state type and is not an index into the records.
    state.active = record.type == *active;
    state.enabled = record.enabled;
    auto [first, last] = lists.equal_range(record.list_key);
    // Items are read once: a key served to an earlier state gives this one none.
    if (!keys_read.insert(record.list_key).second) {
      // A repeated key counts for the warning only if it would have brought items; sharing an
      // empty list is passed over silently.
      repeated = repeated || std::any_of(first, last, [](const auto& list) { return !list.second.empty(); });
      first = last;
    }
    for (auto list = first; list != last; ++list)
      for (uint32_t item_uid : list->second) {
        // An item must be claimed before its tree is read. One that cannot be claimed is skipped,
        // so it does not turn up in this field a second time.
        if (!context.claim_item(item_uid)) {
          repeated = true;
          continue;
        }
        auto item = read_indd_item_tree(context, item_uid, layer_uid);
        if (!item) return std::unexpected(item.error());
        if (!*item) continue;
        const auto& name = (*item)->settings.name;
        // Only groups get a default name, and only if they have none or an empty built-in one. A
        // name given in the document stays.
        if (std::holds_alternative<InddGroup>((*item)->content) &&
            (!name || ((*item)->settings.name_is_builtin && name->empty()))) {
          if (auto default_name = state_type_name(kind, record.type)) {
            (*item)->settings.name = std::move(*default_name);
            (*item)->settings.name_is_builtin = true;
          }
        }
        state.items.push_back(std::move(**item));
      }
    states.push_back(std::move(state));
  }
  // One warning covers all repeats in the field, whether they came from a shared key or from a
  // refused claim.
  if (repeated) context.warn(field_text + "state items listed twice; passed over");
  return states;
}

// Builds the field from parts already read, without access to the context. Attributes that do not
// suit the kind are looked up but not stored.
InddFormField build_indd_form_field(uint8_t kind, std::vector<InddFormState> states, const AttrList& attributes,
                                    const std::vector<InddPageItem>& children) {
  InddFormField f;
  f.form_field_kind = kind;
  f.states = std::move(states);
  auto add_box = [&](const InddPageItem& item) {
    if (auto box = item_bounds(item, 0)) extend(f.bounds, *box);
  };
  // Kinds 3 to 5 take their bounds from the child items, the others from the items of all states.
  // The loop goes over f.states because the parameter has been moved from. With no box at all,
  // bounds stays empty.
  if (kind >= 3 && kind <= 5) {
    for (const InddPageItem& child : children) add_box(child);
  } else {
    for (const InddFormState& state : f.states)
      for (const InddPageItem& item : state.items) add_box(item);
  }
  bool text_box = kind == 3, choice = kind == 1 || kind == 2;
  auto font = string_attr(attributes, 83295);
  if (font) {
    // The style is looked up only when a font is present, so a style without a font is neither
    // stored nor logged as read.
    auto style = string_attr(attributes, 83266);
    if (text_box) f.font_style = std::move(style);
  }
  keep_for(f.applied_font, std::move(font), text_box);
  f.name = string_attr(attributes, 83252);
  f.description = string_attr(attributes, 83253);
  keep_for(f.export_value, string_attr(attributes, 83280), choice);
  f.required = bool_attr(attributes, 83261);
  keep_for(f.multiline, bool_attr(attributes, 83282), text_box);
  keep_for(f.scrollable, bool_attr(attributes, 83283), text_box);
  keep_for(f.font_size, number_attr(attributes, 83264), kind == 3 || kind == 4);
  return f;
}

// Returns an empty list both when the chunk is missing and when it cannot be read; only the
// message on the context tells the two apart.
std::vector<InddTimingList> read_indd_timing(ReaderContext& context, uint32_t uid, uint32_t tag) {
  auto warn = [&](const InddError& error) {
    context.warn("object " + std::to_string(uid) + ": timing left out: " + error.display());
  };
  auto chunk = context.chunk(uid, tag);
  if (!chunk) {
    warn(chunk.error());
    return {};
  }
  if (!*chunk) return {};
  ObjectCursor c = context.cursor(**chunk);
  auto lists = read_timing(c);
  if (!lists) {
    warn(lists.error());
    return {};
  }
  // Bytes after the lists: a layout with more in it than this reader knows.
  if (c.remaining() != 0) {
    context.note("object " + std::to_string(uid) + ": timing record of " + std::to_string(c.length()) +
                 " bytes is not known; left out");
    return {};
  }
  return std::move(*lists);
}

// Keeps the stored order of the pairs. If the groups cannot be read there are no behaviours at
// all, but a fault in a single behaviour costs only that one.
std::vector<InddBehaviour> read_indd_behaviours(ReaderContext& context, uint32_t uid) {
  std::vector<InddBehaviour> behaviours;
  auto pairs = read_behaviour_groups(context, uid);
  if (!pairs) {
    context.warn("form field " + std::to_string(uid) + ": behaviours left out: " + pairs.error().display());
    return behaviours;
  }
  for (auto [event, b] : *pairs) {
    std::string left_out = "behaviour " + std::to_string(b) + " left out: ";
    auto class_code = context.class_of(b);
    if (!class_code) {
      context.warn(left_out + "no object");
      continue;
    }
    const auto* k = std::find_if(std::begin(kBehaviourClasses), std::end(kBehaviourClasses),
                                 [&](const BehaviourClass& e) { return e.class_code == *class_code; });
    if (k == std::end(kBehaviourClasses)) {
      context.warn(left_out + "class " + std::to_string(*class_code) + " is not read");
      continue;
    }
    auto behaviour = read_behaviour(context, b, *k);
    if (!behaviour) {
      context.warn(left_out + behaviour.error().display());
      continue;
    }
    // The event belongs to the group and not to the behaviour object, so a behaviour listed under
    // two events is read twice and appears once for each.
    behaviour->event = event;
    behaviours.push_back(std::move(*behaviour));
  }
  return behaviours;
}

}  // namespace indd
