// EPS text, form fields with their states, timing and behaviours, media items, text on a path
// and animation, read from hand-built objects in both byte orders.
#include <gtest/gtest.h>

#include "indd/model/eps_text.h"
#include "indd/model/form_field.h"
#include "indd/model/item.h"
#include "indd/model/media.h"
#include "indd/model/reader.h"
#include "indd/model/text_path.h"
#include "indd_builder.h"
#include "reader_db.h"

using namespace indd;
using namespace indd_test;

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Class codes, given to the builder with each object; they are a separate set of numbers from the
// chunk tags written out in the tests. The code decides how an object is read, so a warning can
// name it, as in "class 1025 is not read" for a group listed as a behaviour.
constexpr uint32_t kGroup = 1025, kSpline = 25089, kEpsText = 26123, kButton = 83212, kCheckBox = 83213,
                   kTextBox = 83215, kComboBox = 83217, kMultiState = 83416, kMovie = 83969, kSound = 85761,
                   kImage = 5890;

// A chunk 347 or 45876 body: a zero word, the parent, the count, then the uids. The count is taken
// from the vector, so a list built here always agrees with its length: two uids give 12 + 8 = 20
// bytes.
std::vector<uint8_t> child_list(bool be, const std::vector<uint32_t>& uids, uint32_t parent = 0) {
  W w(be);
  w.u32(0).u32(parent).u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t u : uids) w.u32(u);
  return w.b;
}

// One path of four points, each a u32 2 and two doubles, closed by a u16 0: 8 + 4 * 20 + 2 = 90
// bytes. The corners run around the rectangle, so the smallest and largest coordinates of the
// points are its bounds.
std::vector<uint8_t> rect_path(bool be, double x0, double y0, double x1, double y1) {
  W w(be);
  w.u32(1).u32(4);
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) w.u32(2).f64(x).f64(y);
  w.u16(0);
  return w.b;
}

// The exact warning expected when damage costs a whole item. Tests compare entire warning lists,
// so the wording and the order of the reads both matter.
std::string item_left_out(uint32_t uid, const std::string& reason) {
  return "item " + std::to_string(uid) + " left out: corrupt database: " + reason;
}

// The form field of a read item, copied out of the read's result.
InddFormField field_of(const std::expected<std::optional<InddPageItem>, InddError>& read) {
  // EXPECT_TRUE records the failure but does not stop, so the guard below is needed before
  // dereferencing. An item with other content makes std::get throw.
  EXPECT_TRUE(read && *read);
  if (!read || !*read) return {};
  return std::get<InddFormField>((*read)->content);
}

// Attribute list entries of one typed item each.
struct Attrs {
  // The byte order is fixed here; item() and the typed helpers make their own writers from w.be,
  // and w itself is never written to.
  explicit Attrs(bool be) : w(be) {}
  W w;
  std::vector<std::vector<uint8_t>> entries;
  Attrs& item(uint32_t key, uint32_t code, const std::vector<uint8_t>& bytes) {
    W e(w.be);
    // The first length counts everything after itself: a u16 1, the u32 type code, the u16 value
    // size and the value, hence 8 + size. A u32 value gives 12 and 4; the text "Yes" takes 5 + 2 +
    // 3 = 10 bytes and gives 18 and 10. Both lengths are 16 bits wide, so values must stay short.
    e.u32(key).u16(static_cast<uint16_t>(8 + bytes.size())).u16(1).u32(code).u16(static_cast<uint16_t>(bytes.size())).bytes(bytes);
    entries.push_back(e.b);
    return *this;
  }
  // Each helper pairs a value's type code with its encoding. They return the object itself, so
  // calls chain and the entries keep the order of the calls.
  Attrs& text(uint32_t key, const std::u16string& s) { return item(key, 83231, W(w.be).flagged(0, s).b); }
  Attrs& u32(uint32_t key, uint32_t v) { return item(key, 28264, W(w.be).u32(v).b); }
  Attrs& u16(uint32_t key, uint16_t v) { return item(key, 28261, W(w.be).u16(v).b); }
  // Puts the entry count in front of the entries. The entries are kept apart until now because the
  // count is known only at the end.
  std::vector<uint8_t> bytes() const {
    W out(w.be);
    out.u32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) out.bytes(e);
    return out.b;
  }
};

// An EPS text record: head word, two strings, nine doubles, a tail whose left-out bytes differ
// by byte order.
std::vector<uint8_t> eps_record(bool be, size_t tail_size = 210) {
  // Up to the tail the record has 4 + 9 + 72 + 11 = 96 bytes: "AB" takes one 8-bit segment (5 + 2
  // + 2) and the two Chinese characters one 16-bit segment (5 + 2 + 4).
  W w(be);
  w.u32(0x01020304).flagged(7, u"AB");
  for (int i = 0; i < 9; ++i) w.f64(i + 0.5);
  w.flagged(9, u"\u4e2d\u6587");
  W tail(be);
  tail.u32(0x0A0B0C0D);
  for (int i = 0; i < 68; ++i) tail.u8(static_cast<uint8_t>(i));
  // The first u32 lands at tail bytes 72-75, after 4 + 68 bytes, the u16 at 76-77 and the second
  // u32 at 78-81. Only the two u32 values depend on the byte order, so a reader that kept them
  // would give different data for the two files.
  tail.u32(be ? 0x11111111 : 0x22222222).u16(0x0506).u32(be ? 0x33333333 : 0x44444444);
  for (int i = 0; i < 128; ++i) tail.u8(static_cast<uint8_t>(200 - i));
  // The fields above fill exactly 210 bytes, so the default adds nothing; a size of 211 appends
  // one 0xEE.
  tail.b.resize(tail_size, 0xEE);
  return w.bytes(tail.b).b;
}

// Left, top, right, bottom as four doubles, 32 bytes in all.
std::vector<uint8_t> bounds(bool be, double l, double t, double r, double b) { return W(be).f64(l).f64(t).f64(r).f64(b).b; }

}  // namespace

// The same values are stored once in each byte order and the data read from the two must match
// byte for byte. A separate check against the stored big-endian bytes then fixes which order the
// common form has.
TEST(InddEpsText, RecordIsTheSameInBothByteOrders) {
  std::vector<uint8_t> data[2];
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    // The two rectangles differ so that a swap of chunks 340 and 26130 would show.
    b.add_chunks(10, kEpsText, {{26129, eps_record(be)}, {340, bounds(be, 1, 2, 3, 4)}, {26130, bounds(be, 5, 6, 7, 8)}});
    Db db(b);
    auto item = read_indd_item_tree(db.ctx(), 10, std::nullopt);
    ASSERT_TRUE(item && *item);
    const auto& eps = std::get<InddEpsText>((*item)->content);
    EXPECT_EQ(eps.path_bounds, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(eps.attribute_bounds, (Rect{5, 6, 7, 8}));
    EXPECT_TRUE(db.ctx().warnings.empty()) << ::testing::PrintToString(db.ctx().warnings);
    // The bool is the index: 0 holds the little-endian result and 1 the big-endian one.
    data[be] = eps.data;
  }
  EXPECT_EQ(data[0], data[1]);
  // Big-endian: the stored record without tail bytes 72-75 and 78-81.
  std::vector<uint8_t> stored = eps_record(true);
  // The tail is found from the end because the strings before it vary in length. The later range
  // is erased first; erasing 72-75 first would move bytes 78-81 down by four.
  size_t tail = stored.size() - 210;
  stored.erase(stored.begin() + tail + 78, stored.begin() + tail + 82);
  stored.erase(stored.begin() + tail + 72, stored.begin() + tail + 76);
  EXPECT_EQ(data[1], stored);

  // Two empty strings: 4 + 5 + 72 + 5 + 202 bytes.
  DatabaseBuilder b(true);
  W empty(true);
  // An empty string has no segment, so each takes just its 5 leading bytes. The tail is stored
  // with 210 bytes and 8 of them are dropped, which leaves 202.
  empty.u32(1).flagged(0, u"").zeros(72).flagged(0, u"").zeros(210);
  b.add_chunks(11, kEpsText, {{26129, empty.b}, {340, bounds(true, 0, 0, 1, 1)}, {26130, bounds(true, 0, 0, 1, 1)}});
  Db db(b);
  auto read = read_indd_eps_text(db.ctx(), 11);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->data.size(), 288u);
}

// Each object breaks one rule of the record or its bounds. The read itself still succeeds, with an
// empty optional, and the reason goes into the warnings.
TEST(InddEpsText, DamageFailsTheItem) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    // Writes the 5 bytes before a string's segments by hand, since flagged() can only produce a
    // count and a segment header that agree. The flag and the tag change places with the byte
    // order.
    auto with_segment = [&](uint16_t header, uint16_t characters) {
      W w(be);
      w.u32(0).u8(be ? 2 : 0).u8(be ? 0 : 2).u8(0).u16(characters).u16(header).u8('x').u8('y').u8('z');
      return w.b;
    };
    W wrong_tag(be);
    wrong_tag.u32(0).u8(be ? 5 : 0).u8(be ? 0 : 5).u8(0).u16(0);
    Chunks good_bounds{{340, bounds(be, 0, 0, 1, 1)}, {26130, bounds(be, 0, 0, 1, 1)}};
    // Adds the valid bounds after the given chunks unless told not to, so that objects 10 to 15
    // and 18 can fail only for their text record.
    auto add = [&](uint32_t uid, Chunks chunks, bool with_bounds = true) {
      if (with_bounds) chunks.insert(chunks.end(), good_bounds.begin(), good_bounds.end());
      b.add_chunks(uid, kEpsText, chunks);
    };
    add(10, {{26129, eps_record(be, 211)}});
    // Three bad headers for a string of 3 units: 0x4005 claims 5 units, 0x4000 claims none, and
    // 0xC001 sets both the 8-bit and the 16-bit mark.
    add(11, {{26129, with_segment(0x4005, 3)}});
    add(12, {{26129, with_segment(0x4000, 3)}});
    add(13, {{26129, with_segment(0xC001, 3)}});
    add(14, {{26129, wrong_tag.b}});
    add(15, {}, true);
    add(16, {{26129, eps_record(be)}, {26130, bounds(be, 0, 0, 1, 1)}}, false);
    // Three doubles are 24 bytes, so the read of the fourth fails at offset 24.
    add(17, {{26129, eps_record(be)}, {340, bounds(be, 0, 0, 1, 1)}, {26130, W(be).f64(0).f64(0).f64(0).b}}, false);
    add(18, {{26129, W(be).u32(0).b}});
    Db db(b);
    // The reads go in uid order, which gives the order of the warnings below.
    for (uint32_t uid = 10; uid <= 18; ++uid) EXPECT_FALSE(*read_indd_item_tree(db.ctx(), uid, std::nullopt)) << uid;
    EXPECT_EQ(db.ctx().warnings, (std::vector<std::string>{
                                     item_left_out(10, "EPS text: tail of 211 bytes, expected 210"),
                                     item_left_out(11, "EPS text: bad text segment"),
                                     item_left_out(12, "EPS text: bad text segment"),
                                     item_left_out(13, "EPS text: bad text segment"),
                                     item_left_out(14, "EPS text: string tag 5"),
                                     item_left_out(15, "EPS text 15: no text record"),
                                     item_left_out(16, "EPS text 16: no chunk 340"),
                                     item_left_out(17, "chunk data ends while reading bytes at 24"),
                                     item_left_out(18, "chunk data ends while reading bytes at 4"),
                                 }));
  }
}

// The items of a state are found through a list key, and the field's bounds come from those items.
// The attributes kept depend on the kind of field, so several fields carry attributes that must be
// ignored.
TEST(InddFormFields, StatesBoxesAndAttributes) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    // Check box 10: states NormalOn (active, list key 1), NormalOff (disabled, key 2) and
    // DownOn (key 9, no list); two lists share key 1.
    W states(be);
    // The second word is the number of states. The first, 3, equals the code of the first record,
    // the one state expected to be active. Each record takes 10 bytes: code, enabled flag, list
    // key and two zeros.
    states.u32(3).u32(3);
    states.u32(3).u16(1).u16(1).zeros(2);
    states.u32(4).u16(0).u16(2).zeros(2);
    states.u32(7).u16(1).u16(9).zeros(2);
    W lists(be);
    // After 8 zero bytes and the list count, each list is a key, an item count and the uids. The
    // first and third lists both feed the state with key 1, giving it items 20 and 22 in that
    // order.
    lists.zeros(8).u32(3);
    lists.u32(1).u32(1).u32(20);
    lists.u32(2).u32(1).u32(21);
    lists.u32(1).u32(1).u32(22);
    Attrs check(be);
    // The last two attributes, the multiline flag and the font size, do not belong to a check box
    // and must not show up in the result.
    check.text(83252, u"Agree").text(83280, u"Yes").u32(83261, 1).u32(83282, 1).u16(83264, 12);
    b.add_chunks(10, kCheckBox, {{83233, states.b}, {83238, lists.b}, {28163, check.bytes()}});
    // Group 20 has no path of its own; its extent comes from child 23.
    b.add_chunks(20, kGroup, {{347, child_list(be, {23})}});
    b.add_chunks(23, kSpline, {{5675, rect_path(be, 0, 0, 10, 5)}});
    b.add_chunks(21, kSpline, {{5675, rect_path(be, 20, 20, 30, 40)}});
    b.add_chunks(22, kSpline, {{5675, rect_path(be, -5, 1, 0, 2)}});
    // Multi-state object 11: its unnamed group keeps no name.
    b.add_chunks(11, kMultiState, {{83233, W(be).u32(2).u32(1).u32(2).u16(1).u16(1).zeros(2).b},
                                   {83238, W(be).zeros(8).u32(1).u32(1).u32(1).u32(24).b}});
    b.add_chunks(24, kGroup, {});
    // Text box 12 with a child; combo box 13; button 14 with no states chunk.
    Attrs text(be);
    // Here 83280, the export value on the check box, must be ignored, while the font and multiline
    // attributes count.
    text.text(83280, u"No").u16(83264, 12).text(83295, u"Arial").text(83266, u"Bold").u32(83282, 1).u32(83283, 0);
    b.add_chunks(12, kTextBox, {{28163, text.bytes()}, {347, child_list(be, {25})}});
    b.add_chunks(25, kSpline, {{5675, rect_path(be, 1, 1, 2, 2)}});
    Attrs sized(be);
    // A style without an applied font, put on a combo box and on a button: the first keeps only
    // the size, the second neither.
    sized.u16(83264, 12).text(83266, u"Bold");
    b.add_chunks(13, kComboBox, {{28163, sized.bytes()}});
    b.add_chunks(14, kButton, {{28163, sized.bytes()}});
    // Damaged state records.
    auto records = [&](uint32_t n, size_t size) {
      W w(be);
      w.u32(0).u32(n);
      w.b.resize(size);
      return w.b;
    };
    b.add_chunks(15, kCheckBox, {{83233, records(3, 37)}});
    b.add_chunks(16, kCheckBox, {{83233, records(3, 38)}});
    // Five lists need at least 8 bytes each for key and count, 40 in all, but only 32 follow the
    // count.
    b.add_chunks(17, kCheckBox, {{83233, records(0, 8)}, {83238, W(be).zeros(8).u32(5).zeros(32).b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    // The layer 3 passed here is handed down to the state items, as checked on item 20.
    auto box = read_indd_item_tree(ctx, 10, 3);
    ASSERT_TRUE(box && *box);
    const InddFormField f = field_of(box);
    ASSERT_EQ(f.states.size(), 3u);
    ASSERT_EQ(f.states[0].items.size(), 2u);
    EXPECT_EQ(f.states[0].items[0].uid, 20u);
    EXPECT_EQ(f.states[0].items[0].settings.name, "$$$/StateType/NormalOn");
    EXPECT_TRUE(f.states[0].items[0].settings.name_is_builtin);
    EXPECT_EQ(f.states[0].items[0].layer_uid, 3u);
    EXPECT_EQ(f.states[0].items[1].uid, 22u);
    EXPECT_FALSE(f.states[0].items[1].settings.name);  // not a group
    EXPECT_TRUE(f.states[0].active && f.states[0].enabled);
    ASSERT_EQ(f.states[1].items.size(), 1u);
    EXPECT_FALSE(f.states[1].active || f.states[1].enabled);
    EXPECT_TRUE(f.states[2].items.empty());
    // The union covers the items of all states, the disabled one included: item 22 gives the left
    // edge -5, group 20 the top 0 and item 21 the right 30 and bottom 40.
    ASSERT_TRUE(f.bounds);
    EXPECT_EQ((std::array{f.bounds->min_x, f.bounds->min_y, f.bounds->max_x, f.bounds->max_y}),
              (std::array<double, 4>{-5, 0, 30, 40}));
    EXPECT_EQ(f.name, "Agree");
    EXPECT_EQ(f.export_value, "Yes");
    EXPECT_EQ(f.required, true);
    EXPECT_FALSE(f.multiline);
    EXPECT_FALSE(f.font_size);

    auto multi = read_indd_item_tree(ctx, 11, std::nullopt);
    ASSERT_EQ(field_of(multi).states.at(0).items.size(), 1u);
    EXPECT_FALSE(field_of(multi).states[0].items[0].settings.name);

    // field_of returns a value, and binding it to a const reference keeps that value alive to the
    // end of the block.
    const InddFormField& t = field_of(read_indd_item_tree(ctx, 12, std::nullopt));
    EXPECT_FALSE(t.export_value);
    EXPECT_EQ(t.font_size, 12.0);
    EXPECT_EQ(t.applied_font, "Arial");
    EXPECT_EQ(t.font_style, "Bold");
    EXPECT_EQ(t.multiline, true);
    EXPECT_EQ(t.scrollable, false);
    ASSERT_TRUE(t.bounds);
    EXPECT_EQ(t.bounds->max_x, 2);
    const InddFormField& combo = field_of(read_indd_item_tree(ctx, 13, std::nullopt));
    EXPECT_EQ(combo.font_size, 12.0);
    EXPECT_FALSE(combo.font_style);  // only with an applied font, and only on text boxes
    const InddFormField& button = field_of(read_indd_item_tree(ctx, 14, std::nullopt));
    EXPECT_FALSE(button.font_size);
    EXPECT_TRUE(button.states.empty());
    EXPECT_FALSE(button.bounds);

    // Checked before the damaged fields are read, so that a warning from a sound field is not lost
    // among the expected ones.
    EXPECT_TRUE(ctx.warnings.empty()) << ::testing::PrintToString(ctx.warnings);
    EXPECT_FALSE(*read_indd_item_tree(ctx, 15, std::nullopt));
    EXPECT_EQ(field_of(read_indd_item_tree(ctx, 16, std::nullopt)).states.size(), 3u);
    EXPECT_FALSE(*read_indd_item_tree(ctx, 17, std::nullopt));
    // A state item read again (here the check box's) is passed over.
    auto again = read_indd_item_tree(ctx, 10, std::nullopt);
    EXPECT_TRUE(field_of(again).states[0].items.empty());
    EXPECT_EQ(ctx.warnings, (std::vector<std::string>{item_left_out(15, "form field 15: 3 states"),
                                                      item_left_out(17, "form field 17: 5 state lists"),
                                                      "form field 10: state items listed twice; passed over"}));
  }
}

// A behaviour that cannot be read is dropped alone, while damage in the list of groups drops all
// behaviours of the field. In both cases the field itself is kept.
TEST(InddFormFields, TimingAndBehaviours) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    W timing(be);
    // In order: one event, its trigger 5, one group, one target (40, role 1, action 2, delay 0.5),
    // the play count 3 and two zero bytes, 42 bytes in all.
    timing.u32(1).u32(5).u32(1).u32(1).u32(40).u32(1).u32(2).f64(0.5).u32(3).zeros(2);
    std::vector<uint8_t> spare = timing.b;
    spare.push_back(0);
    // Behaviours: a mouse-down group and a mouse-up group.
    W groups(be);
    // Each group is an event code, a count and the behaviour uids. The counts 5 and 11 make 16
    // behaviours, of which six fail below and 10 remain.
    groups.u32(2).u32(87554).u32(5).u32(50).u32(51).u32(52).u32(53).u32(61);
    groups.u32(87555).u32(11).u32(54).u32(55).u32(56).u32(57).u32(58).u32(59).u32(60).u32(62).u32(63).u32(64).u32(65);
    b.add_chunks(10, kButton, {{132462, timing.b}, {87553, groups.b}});
    b.add_chunks(11, kButton, {{132462, spare}, {87553, W(be).u32(9).u32(0).b}});
    // Both lists are damaged: object 11 claims 9 groups with only 4 bytes after the count, and
    // object 12 has one spare byte after a complete empty group of 12 bytes.
    b.add_chunks(12, kCheckBox, {{132462, timing.b}, {87553, W(be).u32(1).u32(87554).u32(0).u8(0).b}});
    // With 39 of 42 bytes left, the play count at offset 36 has only 3 of its 4 bytes.
    std::vector<uint8_t> cut_timing(timing.b.begin(), timing.b.end() - 3);
    b.add_chunks(13, kButton, {{132462, cut_timing}});
    // The part shared by all behaviours: 8 zero bytes, the name with its built-in flag, and a u16
    // 1 that reads as enabled. It returns the writer itself, so the fields of each kind can be
    // chained on.
    auto head = [&](const std::u16string& name, bool builtin = false) {
      W w(be);
      w.zeros(8).flagged(builtin ? 1 : 0, name).u16(1);
      return w;
    };
    // Puts the behaviour's own data chunk after the extra ones, such as the labels of behaviour
    // 61.
    auto add = [&](uint32_t uid, uint32_t cls, uint32_t tag, const W& data, Chunks more = {}) {
      more.emplace_back(tag, data.b);
      b.add_chunks(uid, cls, more);
    };
    add(50, 87589, 87774, head(u"$$$/Form Actions/GoTo Page", true).u32(0).u32(3).u32(2));
    add(51, 87579, 87586, head(u"Site").flagged(0, u"http://x"));
    // The flag 1 before the address makes it read as no URL; behaviour 51 has the flag 0 and keeps
    // its own.
    add(52, 87579, 87586, head(u"None").flagged(1, u"http://y"));
    // Pairs of field uid and action, where 1 shows and 0 hides. The action 2 on field 71 fails the
    // whole behaviour, although field 70 is good.
    add(53, 87606, 87604, head(u"Bad").u32(2).u32(70).u32(1).u32(71).u32(2));
    add(61, 87606, 87604, head(u"Show").u32(2).u32(70).u32(1).u32(71).u32(0),
        {{87777, W(be).u16(0x7B7B).u32(1).flagged(0, u"k").flagged(0, u"v").b}});
    // The last u32 is optional: 54 ends before it and has no navigation point, 55 holds 4. In 56
    // only 2 of its bytes are there, and in 57 two bytes are left over after it.
    add(54, 87596, 87596, head(u"M").u32(31).u32(0));
    add(55, 87596, 87596, head(u"M").u32(31).u32(0).u32(4));
    add(56, 87596, 87596, head(u"M").u32(31).u32(0).u16(1));
    add(57, 87596, 87596, head(u"M").u32(31).u32(0).u32(4).u16(1));
    // Behaviour 58 is listed but has no object at all, 59 is of a class that is not a behaviour,
    // and 60 has the right class but no data chunk.
    b.add_chunks(59, kGroup, {});
    b.add_chunks(60, 87796, {});
    add(62, 87615, 87661, head(u"State").u32(80).u32(1).u16(2).u16(3).u32(4));
    add(63, 87763, 87792, head(u"Anchor").flagged(0, u"doc.indd").u32(7).u32(8));
    add(64, 87662, 87642, head(u"Submit").u32(1).flagged(0, u"http://s"));
    add(65, 87796, 87836, head(u"Snd").u32(32).u32(1).u64(9).u32(9));
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto button = read_indd_item_tree(ctx, 10, std::nullopt);
    ASSERT_TRUE(button && *button);
    const InddFormField f = field_of(button);
    ASSERT_EQ(f.timing.size(), 1u);
    EXPECT_EQ(f.timing[0].trigger_event, 5u);
    ASSERT_EQ(f.timing[0].groups.size(), 1u);
    EXPECT_EQ(f.timing[0].groups[0].plays, 3u);
    ASSERT_EQ(f.timing[0].groups[0].targets.size(), 1u);
    const InddTimingTarget& target = f.timing[0].groups[0].targets[0];
    EXPECT_EQ(std::tuple(target.target_uid, target.target_role, target.target_action, target.delay_seconds),
              std::tuple(40u, 1u, 2u, 0.5));

    // The map points into f.behaviours, which works because f is a copy that lives, unchanged, to
    // the end of the block.
    std::map<uint32_t, const InddBehaviour*> by_uid;
    for (const InddBehaviour& behaviour : f.behaviours) by_uid[behaviour.uid] = &behaviour;
    EXPECT_EQ(by_uid.size(), 10u);
    const InddBehaviour& page = *by_uid.at(50);
    EXPECT_EQ(std::tuple(page.kind, page.event, page.page, page.zoom_code, page.enabled, page.builtin_name),
              std::tuple(uint8_t{4}, 87554u, std::optional<uint32_t>{3}, 2u, true, true));
    EXPECT_EQ(page.name, "$$$/Form Actions/GoTo Page");
    EXPECT_EQ(by_uid.at(51)->url, "http://x");
    EXPECT_FALSE(by_uid.at(52)->url);
    EXPECT_EQ(by_uid.at(61)->fields, (std::vector<std::pair<uint32_t, bool>>{{70, true}, {71, false}}));
    EXPECT_EQ(by_uid.at(61)->labels, (InddLabels{{"k", "v"}}));
    EXPECT_FALSE(by_uid.at(54)->navigation_point);
    EXPECT_EQ(by_uid.at(55)->navigation_point, 4u);
    EXPECT_EQ(by_uid.at(55)->event, 87555u);
    EXPECT_EQ(std::pair(by_uid.at(62)->target_uid, by_uid.at(62)->state), std::pair(80u, 4u));
    EXPECT_EQ(by_uid.at(63)->file_path, "doc.indd");
    EXPECT_EQ(by_uid.at(63)->anchor_values, std::pair(7u, 8u));
    EXPECT_EQ(std::pair(by_uid.at(64)->submit_value, by_uid.at(64)->url), std::pair(1u, std::optional<std::string>("http://s")));
    EXPECT_EQ(std::tuple(by_uid.at(65)->kind, by_uid.at(65)->media_uid, by_uid.at(65)->operation),
              std::tuple(uint8_t{16}, 32u, 1u));
    // Stored order across groups.
    EXPECT_EQ(f.behaviours.front().uid, 50u);
    EXPECT_EQ(f.behaviours.back().uid, 65u);

    // The size of the head, 18 bytes for "M", turns offsets within a behaviour's own fields into
    // offsets in its chunk.
    size_t head_size = head(u"M").b.size();
    EXPECT_EQ(ctx.warnings,
              (std::vector<std::string>{
                  "behaviour 53 left out: corrupt database: show/hide action 2",
                  "behaviour 56 left out: corrupt database: chunk data ends while reading bytes at " +
                      std::to_string(head_size + 8),
                  "behaviour 57 left out: corrupt database: 2 bytes left after the data at " + std::to_string(head_size + 12),
                  "behaviour 58 left out: no object",
                  "behaviour 59 left out: class 1025 is not read",
                  "behaviour 60 left out: corrupt database: object 60 has no chunk 87836",
              }));

    // Cleared so that the lists below hold only what the next three reads add.
    ctx.warnings.clear();
    const InddFormField& broken = field_of(read_indd_item_tree(ctx, 11, std::nullopt));
    EXPECT_TRUE(broken.timing.empty());
    EXPECT_TRUE(broken.behaviours.empty());
    // Timing is read for buttons only.
    EXPECT_TRUE(field_of(read_indd_item_tree(ctx, 12, std::nullopt)).timing.empty());
    // A timing record longer than its lists is of a layout not known; one cut short is damage.
    EXPECT_TRUE(field_of(read_indd_item_tree(ctx, 13, std::nullopt)).timing.empty());
    EXPECT_EQ(ctx.warnings,
              (std::vector<std::string>{
                  "form field 11: behaviours left out: corrupt database: 9 behaviour groups",
                  "form field 12: behaviours left out: corrupt database: 1 bytes left after the data at 12",
                  "object 13: timing left out: corrupt database: chunk data ends while reading bytes at " +
                      std::to_string(cut_timing.size() - 3),  // where the play count begins
              }));
    // An unknown layout goes to the notes and not to the warnings, which are for damage.
    EXPECT_EQ(ctx.notes, std::vector<std::string>{"object 11: timing record of " + std::to_string(spare.size()) +
                                                  " bytes is not known; left out"});
  }
}

// Media objects under a frame are collected in its media_items and not among its children. Damaged
// playback settings cost only those settings, but damaged bounds cost the whole frame.
TEST(InddMediaItems, SoundsMoviesAndPlayback) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    W sound_playback(be);
    // Four pairs of key and u16 value. Key 81934 occurs twice, first 1 and then 0, to show which
    // one counts, and the 2 under 81924 tests a value that is neither 0 nor 1.
    sound_playback.u32(4).u32(81934).u16(1).u32(81934).u16(0).u32(81924).u16(2).u32(81926).u16(1);
    sound_playback.u32(1).u64(0).u32(0).u32(0).u32(0).u32(0);
    // The strings are keyed too; the one under key 5 belongs to no setting and is passed over.
    sound_playback.u32(3).u32(81920).flagged(0, u"Snd").u32(81922).flagged(0, u"About").u32(5).flagged(0, u"x");
    W movie_playback(be);
    // One of the fixed words before the strings is 1 where the sound has zeros. The layout then
    // counts as unknown: the settings read before it are kept, but the name "N" is not.
    movie_playback.u32(1).u32(81932).u16(1).u32(0).u32(0).u32(0).u32(1).u32(0).u32(1).u32(81920).flagged(0, u"N");
    W cut_playback(be);
    // The string stops after its first byte, so the failure comes only after the repeat setting
    // has been read as 1.
    cut_playback.u32(1).u32(81934).u16(1).u32(0).zeros(16).u32(1).u32(81920).u8(0);
    b.add_chunks(10, kSpline, {{347, child_list(be, {30, 31})}});
    b.add_chunks(30, kSound, {{337, W(be).f64(1).f64(0).f64(0).f64(1).f64(5).f64(6).b},
                              {5683, bounds(be, 1, 2, 3, 4)},
                              {81924, sound_playback.b},
                              {36028, W(be).u32(0).u32(0).u32(70).b},
                              {112918, W(be).u32(44).b},
                              {85763, W(be).u16(0x7B7B).u32(0).b}});
    b.add_chunks(70, 35994, {{35995, W(be).zeros(12).b}});
    // The movie's children: a rectangle, the poster image, then an image that would fail.
    b.add_chunks(31, kMovie, {{81924, movie_playback.b}, {347, child_list(be, {40, 41, 42})}});
    b.add_chunks(40, kSpline, {});
    b.add_chunks(41, kImage, {{5683, bounds(be, 0, 0, 8, 8)}});
    // One double where a transform needs six. No warning mentions it, which shows that the search
    // for a poster stops at the first image, 41.
    b.add_chunks(42, kImage, {{337, W(be).f64(1).b}});
    b.add_chunks(32, kSound, {{81924, cut_playback.b}});
    b.add_chunks(11, kSpline, {{347, child_list(be, {32})}});
    // Three of four doubles, so the bounds fail at offset 24 and frame 12 is left out with its
    // movie.
    b.add_chunks(33, kMovie, {{5683, W(be).f64(1).f64(2).f64(3).b}});
    b.add_chunks(12, kSpline, {{347, child_list(be, {33})}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto frame = read_indd_item_tree(ctx, 10, std::nullopt);
    ASSERT_TRUE(frame && *frame);
    ASSERT_EQ((*frame)->media_items.size(), 2u);
    EXPECT_TRUE((*frame)->children.empty());
    const InddMediaItem& sound = (*frame)->media_items[0];
    EXPECT_TRUE(sound.is_sound);
    EXPECT_EQ(sound.transform, (ItemTransform{1, 0, 0, 1, 5, 6}));
    EXPECT_EQ(sound.graphic_bounds, (Rect{1, 2, 3, 4}));
    const InddPlaybackSettings& p = sound.playback;
    EXPECT_FALSE(p.repeat);  // the later entry wins
    EXPECT_FALSE(p.embed_in_pdf);  // only 1 is true
    EXPECT_TRUE(p.play_on_page_turn);
    EXPECT_TRUE(p.known_layout);
    EXPECT_EQ(p.name, "Snd");
    EXPECT_EQ(p.description, "About");
    ASSERT_TRUE(sound.link);
    EXPECT_EQ(sound.link->id, 70u);
    EXPECT_FALSE(sound.link->embedded_data);
    EXPECT_EQ(sound.object_style_uid, 44u);
    const InddMediaItem& movie = (*frame)->media_items[1];
    EXPECT_FALSE(movie.is_sound);
    EXPECT_TRUE(movie.playback.show_controller);
    EXPECT_FALSE(movie.playback.known_layout);
    EXPECT_FALSE(movie.playback.name);
    ASSERT_TRUE(movie.poster);
    EXPECT_EQ(movie.poster->uid, 41u);
    EXPECT_EQ(movie.poster->graphic_bounds, (Rect{0, 0, 8, 8}));

    auto cut = read_indd_item_tree(ctx, 11, std::nullopt);
    ASSERT_EQ((*cut)->media_items.size(), 1u);
    EXPECT_FALSE((*cut)->media_items[0].playback.repeat);  // defaults: nothing kept
    EXPECT_FALSE(*read_indd_item_tree(ctx, 12, std::nullopt));
    // Reading image 41 as a media item gives nothing and adds no warning.
    EXPECT_FALSE(*read_indd_media_item(ctx, 41));
    EXPECT_EQ(ctx.warnings,
              (std::vector<std::string>{"media 32: playback settings left out: corrupt database: chunk data ends "
                                        "while reading bytes at " + std::to_string(cut_playback.b.size()),
                                        item_left_out(12, "chunk data ends while reading bytes at 24")}));
    EXPECT_EQ(ctx.notes, std::vector<std::string>{"media 31: playback settings of unknown layout; strings left out"});
  }
}

// Text on a path and animation are optional parts of an item: when either is damaged it is left
// out with a warning, and the item and its other parts stay.
TEST(InddItemExtras, TextOnPathAndAnimation) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    auto text_path = [&](uint32_t path, uint32_t effect_last, uint8_t flip) {
      W w(be);
      // An effect_last of 3 is expected to read as the default effect and 2 as another one. The
      // flip byte counts only when it is 1; item 13 passes 2 and is not flipped.
      w.u32(path).u32(0).u16(1).u16(4).u32(effect_last).u8(flip).u8(0).f64(0.25).f64(0.75);
      return w.b;
    };
    // Item 10 runs text along path object 50, whose column 51 holds the frame 53 of story 60.
    W animation(be);
    // The fixed part, ending with the two transform offsets. Three counted lists follow it: key
    // frames, motion path points and properties.
    animation.u16(0).u16(1).u32(9).f64(2.5).zeros(8).u32(2).zeros(4).u32(3).u16(0).u32(4).f64(1).f64(2);
    animation.u32(1).u32(0).u32(0).f64(5).f64(6);
    animation.u32(1).u32(0).f64(7).f64(8);
    // A property has two strings before its values, and only the first is kept, as its name.
    animation.u32(1).counted(u"Alpha_Amount").counted(u"dropped").u32(1).u32(0).u32(0).f64(100);
    std::vector<uint8_t> spare = animation.b;
    spare.push_back(0);
    b.add_chunks(10, kSpline, {{45834, text_path(50, 3, 1)}, {132447, animation.b}});
    // At both levels a group stands first in the child list, so the reader has to pick the column
    // and the frame by class and not by position.
    b.add_chunks(50, 45856, {{45876, child_list(be, {52, 51})}});
    b.add_chunks(51, 611, {{347, child_list(be, {54, 53}, 10)}});
    b.add_chunks(52, kGroup, {});
    b.add_chunks(53, 45848, {{347, child_list(be, {}, 51)}, {544, W(be).u32(55).b}});
    b.add_chunks(54, kGroup, {});
    // The chunk names story 60 and then lists one frame, 53. With no other frame in the list there
    // is no previous or next item.
    b.add_chunks(55, 2000, {{517, W(be).u32(60).u32(1).u32(53).b}});
    // Path 0 means no text on a path, and an animation chunk of just two bytes means no animation;
    // neither causes a warning. With a third byte, as in item 12, the chunk is read on and fails
    // at offset 2.
    b.add_chunks(11, kSpline, {{45834, text_path(0, 3, 1)}, {132447, {0, 1}}});
    b.add_chunks(12, kSpline, {{45834, text_path(52, 3, 1)}, {132447, {0, 1, 0}}});
    // Path object 56 has no children, so the text is kept without a story, while the spare byte
    // costs item 13 its animation.
    b.add_chunks(13, kSpline, {{45834, text_path(56, 2, 2)}, {132447, spare}});
    b.add_chunks(56, 45856, {});
    b.add_chunks(14, kSpline, {{45834, W(be).u32(56).u16(0).b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto item = read_indd_item_tree(ctx, 10, std::nullopt);
    ASSERT_TRUE(item && *item);
    ASSERT_TRUE((*item)->text_on_path);
    const InddTextOnPath& t = *(*item)->text_on_path;
    EXPECT_EQ(t.path_uid, 50u);
    EXPECT_TRUE(t.default_effect);
    EXPECT_TRUE(t.flipped);
    EXPECT_EQ(std::pair(t.start_bracket, t.end_bracket), std::pair(0.25, 0.75));
    EXPECT_EQ(t.story_uid, 60u);
    EXPECT_FALSE(t.previous_item || t.next_item);
    ASSERT_TRUE((*item)->animation);
    const InddAnimation& a = *(*item)->animation;
    EXPECT_TRUE(a.has_custom_settings);
    EXPECT_EQ(std::tuple(a.preset_uid, a.duration, a.design_option, a.plays, a.ease_type),
              std::tuple(9u, 2.5, 2u, 3u, 4u));
    EXPECT_EQ(a.transform_offsets, std::pair(1.0, 2.0));
    EXPECT_EQ(a.key_frames, (std::vector<std::tuple<uint32_t, double, double>>{{0, 5, 6}}));
    EXPECT_EQ(a.motion_path_points, (std::vector<std::pair<double, double>>{{7, 8}}));
    ASSERT_EQ(a.properties.size(), 1u);
    EXPECT_EQ(a.properties[0].first, "Alpha_Amount");
    EXPECT_EQ(a.properties[0].second, (std::vector<std::pair<uint32_t, double>>{{0, 100}}));
    EXPECT_TRUE(ctx.warnings.empty()) << ::testing::PrintToString(ctx.warnings);

    auto none = read_indd_item_tree(ctx, 11, std::nullopt);
    EXPECT_FALSE((*none)->text_on_path || (*none)->animation);
    EXPECT_FALSE((*read_indd_item_tree(ctx, 12, std::nullopt))->text_on_path);
    auto plain = read_indd_item_tree(ctx, 13, std::nullopt);
    ASSERT_TRUE((*plain)->text_on_path);
    EXPECT_FALSE((*plain)->text_on_path->default_effect || (*plain)->text_on_path->flipped);
    EXPECT_FALSE((*plain)->text_on_path->story_uid);
    EXPECT_FALSE((*plain)->animation);
    auto cut = read_indd_item_tree(ctx, 14, std::nullopt);
    ASSERT_TRUE(cut && *cut);
    EXPECT_FALSE((*cut)->text_on_path);
    EXPECT_EQ(ctx.warnings,
              (std::vector<std::string>{
                  "item 12: animation left out: corrupt database: chunk data ends while reading bytes at 2",
                  "item 13: animation left out: corrupt database: 1 bytes left after the data at " +
                      std::to_string(animation.b.size()),
                  "item 14: text on its path left out: corrupt database: chunk data ends while reading bytes at 4",
              }));
  }
}
