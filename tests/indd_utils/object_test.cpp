/*
 * Checks the byte-level reads of ObjectCursor, the attribute list reader and the two attribute
 * value decoders against small hand-made buffers. Most cases compare a value, the cursor position
 * or the exact error text, because the offset inside an error is part of what is being checked.
 * Many cases run in both byte orders, since strings and numbers are laid out differently in each.
 * The attribute tests first take whole lists through the by-key decoder, then feed single values
 * to each decoder. The last test holds no expected texts: it uses reading as the reference for
 * skipping.
 */
#include <gtest/gtest.h>

#include "indd/model/reader.h"
#include "indd/object.h"
#include "indd_builder.h"

using namespace indd;
using namespace indd_test;

namespace {

// Takes ints so that a braced list can mix hex and decimal without casts; each value is cut to its
// low 8 bits.
std::vector<uint8_t> B(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// Turns any result into text, so one comparison covers success and failure whatever type was read.
// A success gives "ok" and drops the value, which has to be checked separately.
template <typename T>
std::string err(const Read<T>& r) {
  return r ? std::string("ok") : r.error().display();
}

// Cases append the decimal offset at which the failing read began, which is not always the end of
// the data.
const std::string kEnd = "corrupt database: chunk data ends while reading bytes at ";

}  // namespace

TEST(InddCursor, StringHeaders) {
  // The little-endian string has four bytes before its first segment, the big-endian one five. The
  // segment header follows in the buffer's byte order: 0x4003 means three one-byte units.
  auto le = B({0x01, 0x00, 0x03, 0x00, 0x03, 0x40, 0x61, 0x62, 0x63});
  ObjectCursor c(le, false, 1);
  EXPECT_EQ(*c.read_string(), "abc");
  EXPECT_EQ(c.position, 9u);
  auto be = B({0x01, 0x00, 0x00, 0x00, 0x03, 0x40, 0x03, 0x61, 0x62, 0x63});
  ObjectCursor d(be, true, 1);
  EXPECT_EQ(*d.read_string(), "abc");

  // A tag pair read as a byte leaves the tag taken for the string.
  auto pair = B({0x02, 0x07, 0x00, 0x00, 0x00});
  // The first byte equals the cursor's tag 2 and another byte follows, so read_u8 passes over the
  // tag and returns the 7 behind it. The string read then starts at offset 2 without looking for a
  // tag again. In the lone case nothing follows the 2, so it is an ordinary value.
  ObjectCursor e(pair, true, 2);
  EXPECT_EQ(*e.read_u8(), 7);
  EXPECT_EQ(e.position, 2u);
  EXPECT_TRUE(e.tag_pending);
  EXPECT_EQ(*e.read_string(), "");
  EXPECT_EQ(e.position, 5u);
  auto lone = B({0x02});
  ObjectCursor f(lone, true, 2);
  EXPECT_EQ(*f.read_u8(), 2);
  EXPECT_EQ(f.position, 1u);
  EXPECT_FALSE(f.tag_pending);

  auto wrong = B({0x05, 0x00, 0x00, 0x00});
  // The same bytes give a different message in each byte order, so both are checked.
  ObjectCursor g(wrong, false, 1), h(wrong, true, 1);
  EXPECT_EQ(err(g.read_string()), "corrupt database: string tag 5 at 0, expected 1");
  EXPECT_EQ(err(h.read_string()), "corrupt database: no string tag at 0");
  // A count of 0 needs no segment.
  auto empty = B({0x02, 0x00, 0x00, 0x00});
  ObjectCursor i(empty, false, 2);
  EXPECT_EQ(*i.read_string(), "");

  // Flagged strings: the flag counts only for 1; a failing string after a good flag byte.
  for (int flag : {0, 1, 2}) {
    W w(false, 2);
    w.flagged(static_cast<uint8_t>(flag), u"x");
    ObjectCursor j(w.b, false, 2);
    EXPECT_EQ(j.read_flagged_string()->second, flag == 1);
  }
  W big(true, 2);
  big.flagged(1, u"Name");
  ObjectCursor k(big.b, true, 2);
  auto flagged = k.read_flagged_string();
  EXPECT_EQ(flagged->first, "Name");
  EXPECT_TRUE(flagged->second);
  // The flag byte takes offset 0, so the error about the string names offset 1.
  auto bad = B({0x01, 0x09});
  ObjectCursor l(bad, false, 2);
  EXPECT_EQ(err(l.read_flagged_string()), "corrupt database: string tag 9 at 1, expected 2");
}

TEST(InddCursor, TextSegments) {
  // The top bits of a segment header give the unit width, 0x4000 for one byte and 0x8000 for two,
  // and the low bits give the unit count. One-byte segments are checked as a block: 0x4005 with
  // two bytes behind it fails at 2, where its data starts. Two-byte segments fail at the unit that
  // is cut short: 0x8002 with one whole unit fails at 4.
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t units;
    std::string expected;
  } cases[] = {
      {B({0x01, 0xC0, 0x41}), 1, "corrupt database: unknown text segment header 0xc001 at 0"},
      {B({0x00, 0x40}), 1, "corrupt database: empty text segment at 0"},
      {B({0x05, 0x40, 1, 2, 3, 4, 5}), 3, "corrupt database: text segments hold 5 units, expected 3"},
      {B({0x05, 0x40, 1, 2}), 5, kEnd + "2"},
      {B({0x02, 0x80, 0x41, 0x00}), 2, kEnd + "4"},
      // A stray byte after the last whole unit: the unit it begins fails there.
      {B({0x03, 0x80, 0x41, 0x00, 0x42, 0x00, 0x43}), 3, kEnd + "6"},
      {B({}), 0, "ok"},
  };
  for (const Case& c : cases) {
    ObjectCursor cur(c.bytes, false, 2);
    EXPECT_EQ(err(cur.read_text_segments(c.units)), c.expected);
  }
  // Little-endian 16-bit units; an unpaired surrogate becomes U+FFFD; a pair is one character.
  W w(false);
  // Three units, the letter and a surrogate pair, then one unit in a segment of its own: 4 units
  // in all. With two 2-byte headers the buffer is 12 bytes long, which is the offset the
  // running-out case below expects.
  w.segments(u"a\U0001F600");
  w.segments(std::u16string(1, char16_t(0xD800)));
  ObjectCursor c(w.b, false, 2);
  EXPECT_EQ(*read_indd_text_value(c, 4), "a\xF0\x9F\x98\x80\xEF\xBF\xBD");
  // Big-endian units, ASCII and other letters mixed.
  auto big = B({0x80, 0x04, 0x00, 0x41, 0x00, 0xE9, 0x00, 0x62, 0x4E, 0x2D});
  ObjectCursor be(big, true, 2);
  // The literal is split because a hex escape takes every hex digit after it, so a "b" directly
  // behind \xA9 would become part of the escape.
  EXPECT_EQ(*read_indd_text_value(be, 4), "A\xC3\xA9" "b\xE4\xB8\xAD");
  // By characters, appended to what the text holds; damage keeps the characters read up to it
  // and in range.
  const struct {
    uint64_t characters;
    std::string expected;
    size_t units;  // after the unit already held
    uint64_t read;
  } by_characters[] = {
      {2, "ok", 3, 2},
      {3, "ok", 4, 3},
      {5, kEnd + "12", 4, 3},
      {1, "corrupt database: text segments hold 2 units, expected 1", 1, 1},
  };
  // Characters and units differ here: 2 characters are the letter and the pair, so 3 units. Asking
  // for 1 fails because the first segment holds 2 characters, yet the one in range is kept. The
  // 'z' put in beforehand shows that reading appends and does not clear, hence the + 1.
  for (const auto& k : by_characters) {
    ObjectCursor cur(w.b, false, 2);
    std::vector<uint16_t> units = {u'z'};
    uint64_t read = 0;
    EXPECT_EQ(err(cur.read_text_characters(k.characters, units, read)), k.expected) << k.characters;
    EXPECT_EQ(units.size(), k.units + 1) << k.characters;
    EXPECT_EQ(read, k.read) << k.characters;
  }
  // A bogus count never reserves more than the bytes hold.
  auto tiny = B({0x01, 0x40, 0x41});
  ObjectCursor t(tiny, false, 2);
  EXPECT_EQ(err(t.read_text_segments(0xFFFFFFFFull)), kEnd + "3");
}

TEST(InddCursor, NumbersListsAndBounds) {
  auto bytes = B({0, 0, 1, 2, 9, 9, 9, 9, 9, 9, 9, 9});
  ObjectCursor le(bytes, false, 2), be(bytes, true, 2);
  // The bytes 0, 0, 1, 2 are 0x02010000 = 33619968 in little-endian order and 0x00000102 = 258 in
  // big-endian order.
  EXPECT_EQ(*le.read_u32(), 33619968u);
  EXPECT_EQ(*be.read_u32(), 258u);
  // read_u32 with 3 bytes left at position 9 fails there and does not move.
  le.position = 9;
  EXPECT_EQ(err(le.read_u32()), kEnd + "9");
  EXPECT_EQ(le.position, 9u);
  // Exactly 4 bytes left: read, then the next byte fails at the end.
  ObjectCursor four(std::span<const uint8_t>(bytes).first(4), false, 2);
  EXPECT_TRUE(four.read_u32());
  EXPECT_EQ(err(four.read_byte()), kEnd + "4");
  EXPECT_EQ(err(four.skip(1)), kEnd + "4");

  W list(false);
  list.u32(2).u32(5).u16(0);
  ObjectCursor l(list.b, false, 2);
  // A count of 2 needs 8 bytes and only 6 follow it, so the list is refused as a whole at 4, just
  // after the count. The run below carries no count of its own and fails at the value that is cut
  // short: two values fit, the third begins at 8.
  EXPECT_EQ(err(l.read_u32_list()), "corrupt database: list of 2 at 4 is too long");
  W run(false);
  run.u32(1).u32(2).u16(3);
  ObjectCursor r(run.b, false, 2);
  EXPECT_EQ(err(read_u32_run(r, 3)), kEnd + "8");
  ObjectCursor huge(list.b, false, 2);
  // Six bytes remain, too few for even one double, so the read must fail on the first value.
  // Making room for 2^40 doubles beforehand would ask for 8 TiB.
  huge.position = 4;
  EXPECT_EQ(err(read_f64_sequence(huge, 1ull << 40)), kEnd + "4");

  EXPECT_EQ(err(check_no_bytes_left(12, 12)), "ok");
  // The first argument is the size and the second the position reached: 20 - 12 = 8.
  EXPECT_EQ(err(check_no_bytes_left(20, 12)), "corrupt database: 8 bytes left after the data at 12");

  // The pairs are sorted by key, and for the repeated key 4 the last entry wins.
  std::vector<std::pair<uint32_t, uint32_t>> pairs = {{1, 10}, {4, 40}, {4, 41}, {9, 90}};
  EXPECT_EQ(lookup_sorted_u32_pairs(pairs, 4), 41u);
  EXPECT_EQ(lookup_sorted_u32_pairs(pairs, 5), std::nullopt);
  EXPECT_EQ(lookup_sorted_u32_pairs({}, 1), std::nullopt);

  EXPECT_EQ(read_chunk_u32(true, B({0, 0, 1, 2})), 258u);
  EXPECT_EQ(read_chunk_u32(false, B({0, 0, 1, 2})), 33619968u);
  EXPECT_EQ(read_chunk_u32(false, B({0, 0, 1})), std::nullopt);
  // The error offset counts from the start given to the call, not from the buffer: three bytes
  // remain from 2 on, and the failure is reported at 0.
  EXPECT_EQ(err(read_u32_at(false, B({1, 2, 3, 4, 5}), 2)), kEnd + "0");
  W halves(true);
  halves.u32(1).u32(2);
  ObjectCursor h(halves.b, true, 2);
  // In big-endian order the first half is the high one.
  EXPECT_EQ(*read_u64_halves(h), (1ull << 32) | 2);

  W tag(false);
  tag.u32(5).u32(0);
  ObjectCursor e(tag.b, false, 2);
  EXPECT_EQ(err(read_export_tag_string(e)), "corrupt database: export tag map string of 5");
  W zero(false);
  // A length of 0 ends the string right after its 4-byte length, so the 9 stays unread.
  zero.u32(0).u8(9);
  ObjectCursor z(zero.b, false, 2);
  EXPECT_EQ(*read_export_tag_string(z), "");
  EXPECT_EQ(z.position, 4u);
}

TEST(InddCursor, FindString) {
  W w(false, 2);
  w.u8(2).u8(9).u8(2);  // a tag that does not start a readable string
  w.str(u"Layer 1");
  EXPECT_EQ(find_indd_string(false, 2, w.b, 0), "Layer 1");
  EXPECT_EQ(find_indd_string(false, 2, B({1, 2, 3}), 0), "");
}

namespace {

// One attribute: key, then the value holding the items (code, bytes).
void attribute(W& w, uint32_t key, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& items) {
  W value(w.be, w.tag);
  value.u16(static_cast<uint16_t>(items.size()));
  for (const auto& [code, bytes] : items) value.u32(code).u16(static_cast<uint16_t>(bytes.size())).bytes(bytes);
  w.u32(key).u16(static_cast<uint16_t>(value.b.size())).bytes(value.b);
}

// Decodes a single value with item code 0. The default tag 1 matters only for values that hold
// tagged strings; those written with tag 2 must pass it.
std::optional<AttrValue> by_key(bool be, uint32_t key, const std::vector<uint8_t>& bytes, uint8_t tag = 1) {
  return decode_attr_value_by_key(be, tag, key, 0, bytes);
}

}  // namespace

TEST(InddAttributes, ListReading) {
  for (bool be : {false, true}) {
    W w(be, 2);
    w.u32(1).u16(0);                        // length 0: dropped
    w.u32(2).u16(1).u8(0);                  // length 1: dropped
    attribute(w, 3, {});                    // item count 0: dropped
    attribute(w, 4, {{0, W(be).u32(7).b}, {28260, W(be).u32(9).b}});      // U32 then a stroke type
    attribute(w, 5, {{0, W(be).u32(7).b}, {28260, W(be).u32(9).u8(0).b}});  // second item of 5 bytes
    attribute(w, 7029, {{0, W(be).u32(1).b}});  // a list key that does not fit: no value
    ObjectCursor c(w.b, be, 2);
    // The count of 6 includes the three dropped entries, so three are left. An entry whose value
    // cannot be decoded is different from a dropped one: key 7029 stays in the list without a
    // value.
    auto list = read_attribute_list(c, 6, decode_attr_value_by_key, 5, nullptr);
    ASSERT_TRUE(list) << list.error().display();
    // Stops the test here on a wrong size, since the lines below index the entries directly.
    ASSERT_EQ(list->entries.size(), 3u);
    // Two items merge into one value, 7 from the first and 9 from the second. For key 5 the second
    // item has the wrong size, so only the first counts. The outer parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(std::get<attr::StrokeType>(*list->entries[0].second), (attr::StrokeType{7, 9}));
    EXPECT_EQ(std::get<attr::U32>(*list->entries[1].second).value, 7u);
    EXPECT_EQ(list->entries[2].first, 7029u);
    EXPECT_FALSE(list->entries[2].second);
    EXPECT_EQ(list->kind, 5);
  }
  // A value that ends inside an item fails the list, the position counted from the value.
  W w(false);
  // The value is 8 bytes: item count, code and item size. The item claims 5 bytes but the value
  // ends there, so the error says 8, although the same place in the whole buffer is 14.
  w.u32(9).u16(8).u16(1).u32(0).u16(5);
  ObjectCursor c(w.b, false, 2);
  EXPECT_EQ(err(read_attribute_list(c, 1, decode_attr_value_by_key, 5, nullptr)), kEnd + "8");
  // 5000 entries are all read; a read log counts presences over lists.
  W many(false);
  for (int i = 0; i < 5000; ++i) attribute(many, 100, {{0, W(false).u16(1).b}});
  auto log = std::make_shared<ReadLog>();
  ObjectCursor m(many.b, false, 2);
  EXPECT_EQ(read_attribute_list(m, 5000, decode_attr_value_by_key, 6, log)->entries.size(), 5000u);
  // The second pass reads only 2 of the entries into the same log, so the count for kind 6 and key
  // 100 is 5000 + 2.
  ObjectCursor again(many.b, false, 2);
  ASSERT_TRUE(read_attribute_list(again, 2, decode_attr_value_by_key, 6, log));
  EXPECT_EQ((log->attr_presences[{6, 100}]), 5002u);
}

TEST(InddAttributes, DecodeByKey) {
  // FontStyle: the first byte is not looked at.
  auto font_style = by_key(false, 6914, B({0x00, 0x01, 0x00, 0x03, 0x00, 0x03, 0x40, 0x42, 0x6F, 0x6C}));
  EXPECT_EQ(std::get<attr::Text>(*font_style).value, "Bol");
  W be_text(true, 2);
  be_text.flagged(0, u"Italic");
  EXPECT_EQ(std::get<attr::Text>(*by_key(true, 6914, be_text.b, 2)).value, "Italic");
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*by_key(false, 6914, B({}))));
  // Rule types need exactly 8 bytes.
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*by_key(false, 7025, W(false).u32(1).b)));
  EXPECT_EQ(std::get<attr::StrokeType>(*by_key(true, 7025, W(true).u32(1).u32(2).b)), (attr::StrokeType{1, 2}));
  // This key accepts ten bytes; the trailing 16-bit 1 does not show up in the result.
  EXPECT_EQ(std::get<attr::EdgeStrokeType>(*by_key(false, 46669, W(false).u32(3).u32(0).u16(1).b)),
            (attr::EdgeStrokeType{3, 0}));
  EXPECT_EQ(std::get<attr::NumberingRestart>(*by_key(false, 107550, W(false).u32(1).u32(1).u32(1).b)),
            (attr::NumberingRestart{{1, 1, 1}}));
  EXPECT_EQ(std::get<attr::BulletChar>(*by_key(false, 107526, W(false).u32(1).u32(8226).b)), (attr::BulletChar{1, 8226}));
  EXPECT_EQ(std::get<attr::F64Pair>(*by_key(false, 6985, W(false).f64(1.5).f64(-2).b)), (attr::F64Pair{1.5, -2}));
  // General rule by length.
  EXPECT_EQ(std::get<attr::U16>(*by_key(true, 1, W(true).u16(300).b)).value, 300);
  EXPECT_EQ(std::get<attr::F64>(*by_key(false, 1, W(false).f64(12.5).b)).value, 12.5);
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*by_key(false, 1, B({1, 2, 3}))));

  // Tab stops: alignment 3 carries its character; one byte too many gives Raw.
  W tabs(false);
  // One stop at 36 with alignment 3, so its character '.' comes next, followed by a 1 and the
  // leader '-'.
  tabs.u16(1).f64(36).u16(3).u16('.').u16(1).u16('-');
  auto stops = std::get<attr::TabStops>(*by_key(false, 6953, tabs.b)).stops;
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].alignment_character, ".");
  EXPECT_EQ(stops[0].leader, "-");
  tabs.u8(0);
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*by_key(false, 6953, tabs.b)));
  EXPECT_TRUE(std::get<attr::TabStops>(*by_key(false, 6953, W(false).u16(0).b)).stops.empty());

  W features(false);
  features.u16(1).text("liga").u32(1);
  EXPECT_EQ(std::get<attr::OpenTypeFeatures>(*by_key(false, 17070, features.b)).features[0].tag, "liga");
  W bad_feature(false);
  // Same length as the good feature, so only the control byte 0x19 in the tag can be the reason
  // for Raw.
  bad_feature.u16(1).u8(0x19).text("iga").u32(1);
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*by_key(false, 17070, bad_feature.b)));

  W ruby(true);
  ruby.u32(2).segments(u"ab");
  EXPECT_EQ(std::get<attr::SegmentText>(*by_key(true, 16942, ruby.b)).value, "ab");
  W glyph(false);
  // The 3 counts UTF-8 bytes, not characters: the euro sign is one character of three bytes.
  glyph.u16(3).text("\xE2\x82\xAC").u32(0);
  EXPECT_EQ(std::get<attr::Utf8Text>(*by_key(false, 7006, glyph.b)).value, "\xE2\x82\xAC");
  W bad_glyph(false);
  // 0xFF never occurs in UTF-8, so the value falls back to Raw although its lengths fit.
  bad_glyph.u16(1).u8(0xFF).u32(0);
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*by_key(false, 7006, bad_glyph.b)));
}

TEST(InddAttributes, StyleLists) {
  // Builds one entry with character style 77 and the given delimiter text, which is what the cases
  // vary.
  auto nested = [](std::u16string delimiter) {
    W w(false);
    w.u32(1).u32(77).counted(delimiter);
    return by_key(false, 7029, w.b);
  };
  // Parentheses make the delimiter inclusive and square brackets do not; the number behind them is
  // the repetition, 1 if left out. The entry is copied out with auto because the decoded value is
  // a temporary; a reference to it would dangle on the next line.
  auto word = std::get<attr::NestedStyles>(*nested(u"(^w)3")).entries.at(0);
  EXPECT_EQ(word.special, attr::NestedDelimiter::AnyWord);
  EXPECT_EQ(word.repetition, 3u);
  EXPECT_TRUE(word.inclusive);
  EXPECT_EQ(word.character_style, 77u);
  auto x = std::get<attr::NestedStyles>(*nested(u"[x]")).entries.at(0);
  EXPECT_EQ(x.character, "x");
  EXPECT_EQ(x.repetition, 1u);
  EXPECT_FALSE(x.inclusive);
  auto dropcap = std::get<attr::NestedStyles>(*nested(u"^c")).entries.at(0);
  EXPECT_EQ(dropcap.special, attr::NestedDelimiter::Dropcap);
  // In order: two characters inside the parentheses, a caret with no letter, a negative
  // repetition, a sign without digits, a repetition above the 32-bit maximum of 4294967295, and a
  // plain character without brackets. A plus sign with digits is accepted, as the next line shows.
  for (std::u16string bad : {u"(ab)2", u"(^)", u"(x)-1", u"(x)+", u"(x)99999999999", u"x"}) EXPECT_FALSE(nested(bad));
  EXPECT_EQ(std::get<attr::NestedStyles>(*nested(u"(x)+4")).entries[0].repetition, 4u);

  W grep(true);
  grep.u32(1).u32(5).counted(u"\\d+");
  EXPECT_EQ(std::get<attr::GrepStyles>(*by_key(true, 7098, grep.b)).entries[0].expression, "\\d+");
  W lines(false);
  lines.u32(1).u32(5).u32(2);
  EXPECT_EQ(std::get<attr::LineStyles>(*by_key(false, 7099, lines.b)).entries[0].line_count, 2u);
  // One byte too many leaves a style list with no value at all, whereas tab stops fall back to
  // Raw.
  lines.u8(0);
  EXPECT_FALSE(by_key(false, 7099, lines.b));
}

TEST(InddAttributes, DecodeByItemCode) {
  auto decode = [](bool be, uint32_t key, uint32_t code, const std::vector<uint8_t>& bytes) {
    return decode_attr_value_by_item_code(be, 2, key, code, bytes);
  };
  for (bool be : {false, true}) {
    W dash(be);
    // Two 32-bit fields, the count 2, two doubles and the 16-bit corner: 4 + 4 + 4 + 16 + 2 = 30
    // bytes.
    dash.u32(0).u32(0).u32(2).f64(4).f64(2).u16(3);
    auto dg = std::get<attr::DashAndGap>(*decode(be, 23093, 0, dash.b));
    EXPECT_EQ(dg.values, (std::vector<double>{4, 2}));
    EXPECT_EQ(dg.corner, 3);
    W triples(be);
    triples.u32(1).f64(1).f64(2).f64(3);
    EXPECT_EQ(std::get<attr::F64Triples>(*decode(be, 125845, 0, triples.b)).triples.size(), 1u);
    // This item code makes the four bytes signed, so all bits set gives -1 and not 4294967295.
    EXPECT_EQ(std::get<attr::I32>(*decode(be, 1, 28263, W(be).u32(0xFFFFFFFF).b)).value, -1);
    EXPECT_EQ(std::get<attr::F64>(*decode(be, 1, 28264, W(be).f64(2.5).b)).value, 2.5);
    EXPECT_EQ(std::get<attr::U16>(*decode(be, 1, 142879, W(be).u16(4).b)).value, 4);
    // Unlike the by-key decoder, two bytes alone are not enough for U16 here; it takes an item
    // code such as 142879 above. Four bytes still give U32 without a special code.
    EXPECT_TRUE(std::holds_alternative<attr::Raw>(*decode(be, 1, 1, W(be).u16(4).b)));
    EXPECT_EQ(std::get<attr::U32>(*decode(be, 1, 1, W(be).u32(4).b)).value, 4u);
    EXPECT_EQ(std::get<attr::F64Pair>(*decode(be, 1, 28265, W(be).f64(1).f64(2).b)), (attr::F64Pair{1, 2}));
    W text(be, 2);
    text.flagged(0, u"Bold");
    EXPECT_EQ(std::get<attr::Text>(*decode(be, 1, 83231, text.b)).value, "Bold");
  }
  // A dash list whose length does not fit its count falls through to the general rules.
  W dash(false);
  // A count of 3 would need 12 + 24 + 2 = 38 bytes, but there are 22, a size that no general rule
  // fits either.
  dash.u32(0).u32(0).u32(3).f64(4).u16(3);
  EXPECT_TRUE(std::holds_alternative<attr::Raw>(*decode(false, 23093, 0, dash.b)));
}

// Passing over a string or its segments checks them exactly as reading them does: the same
// error, or success with the cursor left at the same place.
TEST(InddCursor, SkippingChecksAsReadingDoes) {
  // The rows cover good strings, wrong tags, bad headers, wrong counts and data that runs out.
  // Where a 0x09 ends the row, it lies behind the string, so a skip that goes too far shows up in
  // the position.
  struct Case {
    std::vector<uint8_t> bytes;
    bool big_endian;
  } strings[] = {
      {B({0x02, 0x00, 0x03, 0x00, 0x03, 0x40, 0x61, 0x62, 0x63, 0x09}), false},
      {B({0x02, 0x00, 0x02, 0x00, 0x02, 0x80, 0x41, 0x00, 0x42, 0x00}), false},
      {B({0x02, 0x00, 0x00, 0x00, 0x03, 0x40, 0x03, 0x61, 0x62, 0x63}), true},
      {B({0x02, 0x00, 0x00, 0x00}), false},
      {B({0x05, 0x00, 0x00, 0x00}), false},
      {B({0x05, 0x00, 0x00, 0x00}), true},
      {B({0x02, 0x00, 0x03}), false},
      {B({0x02, 0x00, 0x01, 0x00, 0x01, 0xC0, 0x41}), false},
      {B({0x02, 0x00, 0x01, 0x00, 0x00, 0x40}), false},
      {B({0x02, 0x00, 0x03, 0x00, 0x05, 0x40, 1, 2, 3, 4, 5}), false},
      {B({0x02, 0x00, 0x05, 0x00, 0x05, 0x40, 1, 2}), false},
      {B({0x02, 0x00, 0x03, 0x00, 0x03, 0x80, 0x41, 0x00, 0x42, 0x00, 0x43}), false},
      // Segments of both kinds one after another; then one too many.
      {B({0x02, 0x00, 0x03, 0x00, 0x01, 0x40, 0x61, 0x02, 0x80, 0x42, 0x00, 0x43, 0x00, 0x09}), false},
      {B({0x02, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x41, 0x40, 0x02, 0x62, 0x63}), true},
      {B({0x02, 0x00, 0x03, 0x00, 0x02, 0x40, 0x61, 0x62, 0x02, 0x40, 0x63, 0x64}), false},
  };
  for (const Case& c : strings) {
    ObjectCursor read(c.bytes, c.big_endian, 2), skipped(c.bytes, c.big_endian, 2);
    auto text = read.read_string();
    auto passed = skipped.skip_string();
    // Only success or the error text is compared here; the characters read do not matter, and the
    // position check below catches a skip of the wrong length.
    EXPECT_EQ(err(passed), err(text));
    EXPECT_EQ(skipped.position, read.position);
    ObjectCursor segments_read(c.bytes, c.big_endian, 2), segments_skipped(c.bytes, c.big_endian, 2);
    // Starts again behind a four-byte string header and asks for 3 units whatever the row's own
    // count says. For the three-byte row this is already past the end, and both calls must still
    // agree.
    segments_read.position = segments_skipped.position = 4;
    EXPECT_EQ(err(segments_skipped.skip_text_segments(3)), err(segments_read.read_text_segments(3)));
    EXPECT_EQ(segments_skipped.position, segments_read.position);
  }
  // A tag taken by a byte read before the string stays taken for the skip as for the read.
  auto pair = B({0x02, 0x07, 0x00, 0x00, 0x00, 0x09});
  ObjectCursor read(pair, true, 2), skipped(pair, true, 2);
  (void)read.read_u8();
  (void)skipped.read_u8();
  ASSERT_TRUE(skipped.skip_string().has_value());
  EXPECT_EQ(*read.read_string(), "");
  EXPECT_EQ(skipped.position, read.position);
  // The skip must use up the pending tag; left set, it would make the next string start as if its
  // tag had been read.
  EXPECT_FALSE(skipped.tag_pending);
  // Counted texts: a count of 0, a good text, and one that runs out.
  for (auto bytes : {B({0, 0, 0, 0}), B({2, 0, 0, 0, 0x02, 0x40, 0x61, 0x62}), B({4, 0, 0, 0, 0x04, 0x40, 0x61})}) {
    ObjectCursor text_read(bytes, false, 2), text_skipped(bytes, false, 2);
    EXPECT_EQ(err(skip_counted_text(text_skipped)), err(read_counted_text(text_read)));
    EXPECT_EQ(text_skipped.position, text_read.position);
  }
}
