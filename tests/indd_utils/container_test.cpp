#include <gtest/gtest.h>

#include <functional>

#include "indd/container.h"
#include "indd/database.h"
#include "indd_builder.h"

using namespace indd;
using namespace indd_test;

namespace {

std::string open_error(const std::vector<uint8_t>& bytes) {
  auto opened = InddDatabase::open(bytes);
  return opened ? std::string("opened") : opened.error().display();
}

// A file of one object with the given segments, so that segment tests can shape tree 0 alone.
struct SegmentFile {
  FileBuilder f;
  std::vector<Entry> segments;
  std::vector<uint8_t> build() {
    f.roots = {f.tree(segments), f.tree({}), f.tree({})};
    f.counts = {static_cast<uint32_t>(segments.size()), 0, 0};
    return f.build();
  }
};

std::string object_result(const std::vector<uint8_t>& bytes, uint32_t uid, std::vector<uint8_t>* out = nullptr) {
  auto opened = InddDatabase::open(bytes);
  if (!opened) return "open: " + opened.error().display();
  // The check walks what the assembly walks and gives the same answer, copying and counting nothing.
  auto checked = opened->database.check_object(uid);
  EXPECT_EQ(opened->database.assembled_bytes(), 0u);
  auto data = opened->database.object_data(uid);
  EXPECT_EQ(checked.has_value(), data.has_value());
  if (checked && data) {
    EXPECT_EQ(*checked, data->has_value());
  }
  if (!checked && !data && data.error().display().find("objects hold more than") == std::string::npos) {
    EXPECT_EQ(checked.error().display(), data.error().display());
  }
  if (!data) return data.error().display();
  if (!*data) return "absent";
  if (out) *out = **data;
  return "data " + std::to_string((*data)->size());
}

// A slotted page with records at the given page offsets: (offset, slot word, payload, next slot
// and logical page for continued records).
struct Record {
  uint32_t offset;
  uint16_t slot_word;
  std::vector<uint8_t> payload;
  uint16_t next_slot = 0;
  uint32_t next_page = 0;
};
uint32_t slotted_page(FileBuilder& f, const std::vector<Record>& records) {
  uint32_t l = f.add_logical(9);
  uint32_t p = f.logical[l];
  for (const Record& r : records) {
    uint32_t slot = r.slot_word & 0x7FFF;
    f.put32(p, 4060 - 4 * slot, r.offset);
    bool continued = r.slot_word & 0x8000;
    uint32_t size = static_cast<uint32_t>(r.payload.size() + (continued ? 12 : 4));
    f.put32(p, r.offset, size | uint32_t{r.slot_word} << 16);
    size_t at = r.offset + 4;
    if (continued) {
      f.put32(p, r.offset + 4, uint32_t{r.next_slot} << 16);
      f.put32(p, r.offset + 8, r.next_page);
      at += 8;
    }
    std::copy(r.payload.begin(), r.payload.end(), f.pages[p].begin() + at);
  }
  return l;
}

std::vector<uint8_t> bytes_of(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

}  // namespace

TEST(InddContainer, HeaderChecks) {
  std::vector<uint8_t> guid(std::begin(kMasterGuid), std::end(kMasterGuid));
  auto with_guid = [&](size_t size, uint8_t order) {
    std::vector<uint8_t> b(size, 0);
    std::copy(guid.begin(), guid.end(), b.begin());
    b[24] = order;
    return b;
  };
  std::vector<uint8_t> old(120, 'x');
  std::memcpy(old.data() + 92, "DOCUMENT", 8);
  struct Case {
    std::vector<uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {std::vector<uint8_t>(36, 0), "file truncated: need 37 bytes, got 36"},
      {std::vector<uint8_t>(37, 'x'), "not an INDD file"},
      {std::vector<uint8_t>(99, 'x'), "not an INDD file"},
      {std::vector<uint8_t>(300, 'x'), "not an INDD file"},
      {old, "not supported yet: InDesign 1.x file layout"},
      {with_guid(100, 0), "unknown byte-order flag 0x00"},
      {with_guid(100, 3), "unknown byte-order flag 0x03"},
      {with_guid(5000, 1), "file truncated: need 8192 bytes, got 5000"},
  };
  for (const Case& c : cases) EXPECT_EQ(open_error(c.bytes), c.expected);

  // Master page 1 gets the same checks.
  auto b = with_guid(8192, 1);
  EXPECT_EQ(open_error(b), "not an INDD file");
  std::memcpy(b.data() + 4096 + 92, "DOCUMENT", 8);
  EXPECT_EQ(open_error(b), "not supported yet: InDesign 1.x file layout");
  std::copy(guid.begin(), guid.end(), b.begin() + 4096);
  b[4096 + 24] = 7;
  EXPECT_EQ(open_error(b), "unknown byte-order flag 0x07");
}

TEST(InddContainer, CurrentMasterPageAndVersions) {
  for (bool be : {false, true}) {
    DatabaseBuilder db(be, 16, 4);
    db.add(5, 513, {1, 2, 3});
    auto bytes = db.build();
    auto opened = InddDatabase::open(bytes);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->master.major_version, 16u);
    EXPECT_EQ(opened->master.minor_version, 4u);
    EXPECT_EQ(opened->database.big_endian, be ? 1 : 0);
    EXPECT_EQ(opened->database.string_tag, 2);
    EXPECT_EQ(opened->database.class_of(5), 513u);
    EXPECT_EQ(opened->database.class_of(6), std::nullopt);
  }
  // Equal sequence numbers choose master page 0; a higher one on page 1 chooses it and its
  // page count.
  DatabaseBuilder db;
  db.add(5, 513, {1});
  auto bytes = db.build();
  auto set_seq = [&](size_t base, uint64_t s) { for (int i = 0; i < 8; ++i) bytes[base + 264 + i] = uint8_t(s >> (8 * i)); };
  auto set_count = [&](size_t base, uint32_t c) { for (int i = 0; i < 4; ++i) bytes[base + 280 + i] = uint8_t(c >> (8 * i)); };
  set_seq(0, 4), set_seq(4096, 4), set_count(4096, 9999);
  EXPECT_EQ(open_error(bytes), "opened");
  set_seq(4096, 5);
  EXPECT_EQ(open_error(bytes), "file truncated: need " + std::to_string(9999 * 4096) + " bytes, got " + std::to_string(bytes.size()));

  DatabaseBuilder v2(false, 2, 0);
  auto old = v2.build();
  EXPECT_EQ(InddDatabase::open(old)->database.string_tag, 1);
}

TEST(InddContainer, DirectoryAndPageMap) {
  DatabaseBuilder db;
  db.add(5, 513, {1});
  auto bytes = db.build();
  uint32_t pages = static_cast<uint32_t>(bytes.size() / 4096);
  auto directory = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes[936 + i] = bytes[4096 + 936 + i] = uint8_t(v >> (8 * i)); };
  directory(pages);
  EXPECT_EQ(open_error(bytes), "no object database: the page directory is page " + std::to_string(pages) +
                                   ", but the file has only " + std::to_string(pages) + " database pages");
  directory(2);  // a data page
  EXPECT_EQ(open_error(bytes), "corrupt database: page 2 has type 8, expected 4");

  // A zero directory entry skips 989 logical pages: the second entry maps 989 onwards.
  FileBuilder f;
  f.next_logical = 989;
  f.roots = {f.leaf({}), f.leaf({}), f.leaf({})};
  auto spaced = f.build();
  auto opened = InddDatabase::open(spaced);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->database.page_map.size(), 3u);
  EXPECT_TRUE(opened->database.page_map.find(989));
  EXPECT_FALSE(opened->database.page_map.find(0));
}

TEST(InddContainer, TreeWalkFailures) {
  // 33 levels are read, 34 are too deep.
  for (int levels : {33, 34}) {
    FileBuilder f;
    uint32_t l = f.leaf({{1, 1, 1, 1}});
    for (int i = 1; i < levels; ++i) l = f.interior({l});
    f.roots = {f.leaf({}), l, f.leaf({})};
    f.counts = {0, 1, 0};
    EXPECT_EQ(open_error(f.build()), levels == 33 ? "opened" : "corrupt database: object tree is too deep");
  }
  {
    FileBuilder f;
    uint32_t bad = f.add_logical(5);
    f.roots = {f.leaf({}), bad, f.leaf({})};
    auto b = f.build();
    EXPECT_EQ(open_error(b), "corrupt database: tree page " + std::to_string(f.logical[bad]) + " has type 5");
  }
  {
    FileBuilder f;
    f.roots = {f.leaf({{1, 5, 0, 0}, {1, 6, 0, 0}}), f.leaf({}), f.leaf({})};
    f.counts = {1, 0, 0};
    EXPECT_EQ(open_error(f.build()), "corrupt database: tree 0 has 2 entries, master page says 1");
  }
  {
    FileBuilder f;
    f.roots = {f.leaf({{1, 5, 0, 0}}), f.leaf({}), f.leaf({})};
    f.counts = {2, 0, 0};
    EXPECT_EQ(open_error(f.build()), "corrupt database: tree 0 has 1 entries, master page says 2");
  }
  {
    // A page met twice in one tree, and an interior page naming itself.
    FileBuilder f;
    uint32_t l = f.leaf({{1, 5, 0, 0}});
    f.roots = {f.interior({l, l}), f.leaf({}), f.leaf({})};
    f.counts = {2, 0, 0};
    auto b = f.build();
    EXPECT_EQ(open_error(b), "corrupt database: tree 0 visits page " + std::to_string(f.logical[l]) + " twice");
    FileBuilder g;
    uint32_t self = g.add_logical(7);
    g.put32(g.logical[self], 0, 1);
    g.put32(g.logical[self], 4, self);
    g.roots = {self, g.leaf({}), g.leaf({})};
    auto c = g.build();
    EXPECT_EQ(open_error(c), "corrupt database: tree 0 visits page " + std::to_string(g.logical[self]) + " twice");
  }
  {
    // Counts the page cannot hold.
    FileBuilder f;
    uint32_t leaf = f.leaf({});
    f.put32(f.logical[leaf], 0, 256);
    f.roots = {leaf, f.leaf({}), f.leaf({})};
    f.counts = {256, 0, 0};
    auto b = f.build();
    EXPECT_EQ(open_error(b), "corrupt database: tree page " + std::to_string(f.logical[leaf]) + " has 256 entries");
  }
  {
    FileBuilder f;
    f.roots = {77, f.leaf({}), f.leaf({})};
    EXPECT_EQ(open_error(f.build()), "corrupt database: logical page 77 is not mapped");
  }
  {
    // A map entry naming a page past the end of the file.
    FileBuilder f;
    f.roots = {f.leaf({}), f.leaf({}), f.leaf({})};
    f.logical[40] = 100000;
    f.roots[0] = 40;
    EXPECT_EQ(open_error(f.build()), "corrupt database: read past end of file at " + [] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx", 100000ull * 4096);
      return std::string(buf);
    }());
  }
}

TEST(InddContainer, UnorderedTreesAreSortedByUid) {
  FileBuilder f;
  uint32_t p1 = f.data_page({1, 1});
  uint32_t p2 = f.data_page({2, 2});
  uint32_t p3 = f.data_page({3, 3});
  f.roots = {f.leaf({{1, 9, 2, p1}, {1, 4, 2, p2}, {2, 9, 2, p3}}), f.leaf({{0, 9, 100, 0}, {0, 4, 200, 0}}), f.leaf({})};
  f.counts = {3, 2, 0};
  auto bytes = f.build();
  auto opened = InddDatabase::open(bytes);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->database.class_of(4), 200u);
  EXPECT_EQ(opened->database.class_of(9), 100u);
  auto nine = opened->database.object_data(9);
  ASSERT_TRUE(nine && *nine);
  EXPECT_EQ(**nine, (std::vector<uint8_t>{1, 1, 3, 3}));
}

// The builders' databases, packed into slotted pages or a data page an object, and with more
// objects than two levels of tree pages hold, read back object for object.
TEST(InddDatabaseBuilder, PackedObjectsAndDeepTrees) {
  for (bool packed : {false, true}) {
    DatabaseBuilder b;
    b.packed = packed;
    const uint32_t count = packed ? 255 * 340 + 1000 : 600;
    for (uint32_t uid = 1; uid <= count; ++uid) b.add(uid, uid % 7, std::vector<uint8_t>(uid % 13, static_cast<uint8_t>(uid)));
    b.add(count + 1, 1, std::vector<uint8_t>(5000, 9));  // larger than a page: data pages
    const std::vector<uint8_t> bytes = b.build();
    auto opened = InddDatabase::open(bytes);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->database.uid_list.size(), count + 1);
    for (uint32_t uid : {1u, 2u, 12u, 13u, 290u, 291u, count / 2, count, count + 1}) {
      auto data = opened->database.object_data(uid);
      ASSERT_TRUE(data && *data) << uid;
      const size_t size = uid == count + 1 ? 5000 : uid % 13;
      EXPECT_EQ(**data, std::vector<uint8_t>(size, uid == count + 1 ? 9 : static_cast<uint8_t>(uid))) << uid;
      EXPECT_EQ(opened->database.class_of(uid), uid == count + 1 ? 1 : uid % 7) << uid;
    }
  }
}

TEST(InddObjectData, Segments) {
  // Absent uid; segment numbering.
  {
    SegmentFile s;
    uint32_t p = s.f.data_page(bytes_of(10));
    s.segments = {{1, 7, 4, p}, {2, 7, 4, p}, {4, 7, 4, p}, {2, 8, 4, p}};
    auto b = s.build();
    EXPECT_EQ(object_result(b, 6), "absent");
    EXPECT_EQ(object_result(b, 7), "corrupt database: object 7 is missing segment 3");
    EXPECT_EQ(object_result(b, 8), "corrupt database: object 8 is missing segment 1");
  }
  // Data page capacity and page type.
  {
    SegmentFile s;
    uint32_t p = s.f.data_page(bytes_of(3952));
    uint32_t slotted = s.f.add_page(9);
    s.segments = {{1, 1, 3952, p}, {1, 2, 3953, p}, {1, 3, 10, slotted}};
    auto b = s.build();
    EXPECT_EQ(object_result(b, 1), "data 3952");
    EXPECT_EQ(object_result(b, 2), "corrupt database: segment of 3953 bytes on a data page");
    EXPECT_EQ(object_result(b, 3), "corrupt database: page " + std::to_string(slotted) + " has type 9, expected 8");
  }
}

TEST(InddObjectData, SlottedRecords) {
  auto hex = [](uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  // One object whose only segment starts at `slot` of the first slotted page; `patch` may change
  // the pages before the file is built.
  auto run = [&](std::vector<std::vector<Record>> pages, uint32_t slot, uint32_t count, std::vector<uint8_t>* out,
                 std::function<void(SegmentFile&, std::vector<uint32_t>&)> patch = nullptr) {
    SegmentFile s;
    std::vector<uint32_t> logical;
    for (auto& records : pages) logical.push_back(slotted_page(s.f, records));
    if (patch) patch(s, logical);
    s.segments = {{1, 1, slot << 16 | count, logical[0]}};
    auto b = s.build();
    return std::pair<std::string, uint32_t>{object_result(b, 1, out), s.f.logical[logical[0]]};
  };
  std::vector<uint8_t> out;
  EXPECT_EQ(run({{{100, 1, bytes_of(120)}}}, 1, 100, &out).first, "data 100");
  EXPECT_EQ(out, bytes_of(100));
  auto [short_record, page] = run({{{400, 2, bytes_of(80)}}}, 2, 100, nullptr);
  EXPECT_EQ(short_record, "corrupt database: record at " + hex(page * 4096ull + 400) + " is shorter than 100");

  // A continued record of 50 bytes (slot word 0x8003 for slot 3) and a simple one of 30.
  auto link = [](SegmentFile& s, std::vector<uint32_t>& l) { s.f.put32(s.f.logical[l[0]], 608, l[1]); };
  EXPECT_EQ(run({{{600, 0x8003, bytes_of(50, 100), 5, 0}}, {{200, 5, bytes_of(30, 200)}}}, 3, 80, &out, link).first,
            "data 80");
  std::vector<uint8_t> joined = bytes_of(50, 100), tail = bytes_of(30, 200);
  joined.insert(joined.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, joined);
  auto [covering, covering_page] = run({{{600, 0x8003, bytes_of(80), 5, 0}}, {{200, 5, bytes_of(30)}}}, 3, 80, nullptr, link);
  EXPECT_EQ(covering, "corrupt database: bad continuation at " + hex(covering_page * 4096ull + 600));

  // Slot 3's table entry pointing at the record of slot 4.
  auto misfiled = [](SegmentFile& s, std::vector<uint32_t>& l) { s.f.put32(s.f.logical[l[0]], 4060 - 12, 800); };
  EXPECT_EQ(run({{{800, 4, bytes_of(10)}}}, 3, 10, nullptr, misfiled).first,
            "corrupt database: slot 3 of logical page 1 holds record 0x4");
  EXPECT_EQ(run({{{800, 4, bytes_of(10)}}}, 1016, 1, nullptr).first, "corrupt database: slot 1016 is outside its page");
  // Slot 1015's table entry is the page's first word, here the offset of the record of slot 1015.
  auto at_start = [](SegmentFile& s, std::vector<uint32_t>& l) {
    uint32_t p = s.f.logical[l[0]];
    s.f.put32(p, 0, 16);
    s.f.put32(p, 16, 5u | 1015u << 16);
    s.f.pages[p][20] = 42;
  };
  EXPECT_EQ(run({{}}, 1015, 1, &out, at_start).first, "data 1");
  EXPECT_EQ(out, std::vector<uint8_t>{42});
}

TEST(InddObjectData, SharedPagesAreBounded) {
  // Many segments of one object on the same data page: the object cannot outgrow the file.
  SegmentFile s;
  uint32_t p = s.f.data_page(bytes_of(3952));
  for (uint32_t k = 1; k <= 40; ++k) s.segments.push_back({k, 1, 3952, p});
  auto b = s.build();
  EXPECT_EQ(object_result(b, 1), "corrupt database: object 1 is larger than the file");
}

TEST(InddObjectData, DamageOfOneObjectIsMarkedAsItsOwn) {
  // What an object's own segment entries and records lead to costs that object alone; the size
  // check that bounds the reading stays the document's. The bytes of an object that fails are not
  // counted as assembled.
  SegmentFile s;
  uint32_t data = s.f.data_page(bytes_of(3952));
  uint32_t slotted = slotted_page(s.f, {{800, 4, bytes_of(10)}});
  s.f.put32(s.f.logical[slotted], 4060 - 12, 800);  // slot 3's table word points at slot 4's record
  s.segments = {{1, 1, 10, data}, {1, 2, 10, data}, {3, 2, 10, data}, {1, 3, 3953, data},
                {1, 4, 10, s.f.logical[slotted]}, {1, 5, 1u << 16 | 10, 77}, {1, 6, 3u << 16 | 10, slotted}};
  for (uint32_t k = 1; k <= 40; ++k) s.segments.push_back({k, 7, 3952, data});
  auto bytes = s.build();
  auto opened = InddDatabase::open(bytes);
  ASSERT_TRUE(opened);
  const InddDatabase& db = opened->database;
  for (uint32_t uid = 2; uid <= 7; ++uid) {
    SCOPED_TRACE(uid);
    auto read = db.object_data(uid);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().one_object, uid != 7) << read.error().display();
    auto checked = db.check_object(uid);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().one_object, uid != 7);
  }
  EXPECT_EQ(db.assembled_bytes(), 0u);
  auto first = db.object_data(1);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(db.assembled_bytes(), 10u);
}

TEST(InddContiguousObjects, WalkAndPacket) {
  auto frame = [](uint32_t uid, const std::vector<uint8_t>& data, uint32_t trailer_uid) {
    W w(false);
    w.bytes({0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C, 0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38});
    w.u32(uid).u32(7).u32(static_cast<uint32_t>(data.size())).u32(0).bytes(data);
    w.bytes({0xFD, 0xCE, 0xDB, 0x70, 0xF7, 0x86, 0x4B, 0x4F, 0xA4, 0xD3, 0xC7, 0x28, 0xB3, 0x41, 0x71, 0x06});
    w.u32(trailer_uid).u32(0).u32(static_cast<uint32_t>(data.size())).u32(0);
    return w.b;
  };
  auto packet = [](const std::string& text, std::optional<uint32_t> length, bool be) {
    W w(be);
    w.u32(length.value_or(static_cast<uint32_t>(text.size()))).text(text);
    return w.b;
  };
  std::string xmp = "<?xpacket begin=\"\" id=\"x\"?><x:xmpmeta/><?xpacket end=\"w\"?>";
  for (bool be : {false, true}) {
    std::vector<uint8_t> file(64, 0);
    auto a = frame(1, std::vector<uint8_t>(10, 0), 1);
    auto p = frame(2, packet(xmp, std::nullopt, !be), 2);  // length written in the other byte order
    file.insert(file.end(), a.begin(), a.end());
    file.insert(file.end(), p.begin(), p.end());
    auto found = find_xmp_packet(file, 64, be);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->begin(), found->end()), xmp);
  }
  // A length matching the data exactly wins over a smaller reading: the prefix 00 01 00 00 reads
  // 256 little-endian and 65536 big-endian.
  {
    std::string text = xmp + std::string(65536 - xmp.size(), ' ');
    std::vector<uint8_t> data{0, 1, 0, 0};
    data.insert(data.end(), text.begin(), text.end());
    auto file = frame(2, data, 2);
    auto found = find_xmp_packet(file, 0, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 65536u);
  }
  // A packet shorter than 16 bytes after its length is passed over.
  {
    auto file = frame(2, packet(xmp, 5, false), 2);
    EXPECT_FALSE(find_xmp_packet(file, 0, false));
  }
  // A trailer with another uid ends the walk with NoTrailer and hides what follows.
  {
    std::vector<uint8_t> file = frame(1, std::vector<uint8_t>(20, 0), 9);
    auto p = frame(2, packet(xmp, std::nullopt, false), 2);
    file.insert(file.end(), p.begin(), p.end());
    ContiguousObjects walk(file, 0);
    auto first = walk.next();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "contiguous object at 0x0 has no matching trailer");
    EXPECT_TRUE(walk.next() && !*walk.next());
    EXPECT_FALSE(find_xmp_packet(file, 0, false));
  }
  // A file that ends right after its database pages has no packet.
  DatabaseBuilder db;
  auto bytes = db.build();
  EXPECT_FALSE(find_xmp_packet(bytes, bytes.size(), false));
}

TEST(InddContainer, EveryTruncationEndsInAnError) {
  for (bool be : {false, true}) {
    DatabaseBuilder db(be);
    db.add_chunks(1, std::nullopt, {{769, W(be).u32(0).b}});
    db.add(2, 513, std::vector<uint8_t>(5000, 7));
    auto bytes = db.build();
    for (size_t length = 0; length < bytes.size(); length += length < 8300 ? 1 : 509) {
      auto opened = InddDatabase::open(std::span<const uint8_t>(bytes).first(length));
      if (opened) {
        ADD_FAILURE() << "opened at " << length;
      } else if (length < 37) {
        EXPECT_EQ(opened.error().kind, InddError::Kind::Truncated);
      }
    }
    EXPECT_TRUE(InddDatabase::open(bytes));
  }
}
