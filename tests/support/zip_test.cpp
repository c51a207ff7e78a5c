#include "support/zip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <thread>

using namespace support;

// The folded CRC against zlib's: every length around the folding's steps (whole groups of four
// blocks, single blocks, a tail), unaligned starts, chained pieces and a continued value.
TEST(Zip, Crc32AsZlibComputesIt) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(70000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  auto zlib_crc = [](uint32_t crc, std::span<const uint8_t> b) { return static_cast<uint32_t>(crc32_z(crc, b.data(), b.size())); };
  for (size_t size = 0; size < 1200; ++size)
    for (size_t offset : {0, 1, 7}) {
      std::span<const uint8_t> b(bytes.data() + offset, size);
      ASSERT_EQ(crc32(0, b), zlib_crc(0, b)) << size << " from " << offset;
      ASSERT_EQ(crc32(0x12345678, b), zlib_crc(0x12345678, b)) << size << " from " << offset;
    }
  const std::span<const uint8_t> all(bytes);
  EXPECT_EQ(crc32(0, all), zlib_crc(0, all));
  uint32_t chained = 0;
  for (size_t at = 0; at < all.size(); at += 4099) chained = crc32(chained, all.subspan(at, std::min<size_t>(4099, all.size() - at)));
  EXPECT_EQ(chained, zlib_crc(0, all));
  const std::vector<uint8_t> zeros(5000, 0), ones(5000, 0xFF);
  EXPECT_EQ(crc32(0, zeros), zlib_crc(0, zeros));
  EXPECT_EQ(crc32(0, ones), zlib_crc(0, ones));
  const std::string check = "123456789";
  EXPECT_EQ(crc32(0, std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0xCBF43926u);
}

TEST(Zip, WritesAndReadsBack) {
  ZipWriter w;
  ASSERT_TRUE(w.add("mimetype", "application/test", ZipMethod::Store).has_value());
  std::string big(100000, 'x');
  ASSERT_TRUE(w.add("dir/big.xml", big).has_value());
  auto bytes = w.finish();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  ASSERT_GE(bytes->size(), 4u);
  EXPECT_EQ((*bytes)[0], 0x50);
  EXPECT_EQ((*bytes)[3], 0x04);

  auto r = ZipReader::open(*bytes);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->entries().size(), 2u);
  EXPECT_EQ(r->entries()[0].name, "mimetype");
  EXPECT_EQ(r->entries()[0].method, 0);
  EXPECT_EQ(r->entries()[1].method, 8);
  auto data = r->read(r->entries()[1], 1 << 20);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()), big);
  // The size cap is checked before and while reading.
  auto capped = r->read(r->entries()[1], 1000);
  EXPECT_FALSE(capped.has_value());
}

TEST(Zip, DetectsCorruptionAndGarbage) {
  ZipWriter w;
  ASSERT_TRUE(w.add("a.txt", std::string(1000, 'a'), ZipMethod::Store).has_value());
  auto bytes = *w.finish();
  // Flip a stored data byte: the CRC check fails when the entry is read to its end.
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 'a' && bytes[i + 1] == 'a' && bytes[i + 2] == 'a') {
      bytes[i + 1] = 'b';
      break;
    }
  }
  auto r = ZipReader::open(bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->read(r->entries()[0], 1 << 20).has_value());

  std::vector<uint8_t> junk{'P', 'K', 3, 4, 0, 0, 0};
  EXPECT_FALSE(ZipReader::open(junk).has_value());
}

// An archive of the entries, each deflated at `level` and dated 1980-01-01.
std::vector<uint8_t> archive_of(const std::vector<std::pair<std::string, std::string>>& entries, uint32_t level) {
  ZipWriter w;
  for (const auto& [name, data] : entries)
    EXPECT_TRUE(w.add(name, data, ZipMethod::Deflate, 0, (1 << 5) | 1, level).has_value()) << name;
  auto bytes = w.finish();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<uint8_t>();
}

uint32_t crc_of(std::span<const uint8_t> bytes) { return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size())); }

// The archive's bytes are fixed by what is added: a stored entry, a non-ASCII name (flagged
// UTF-8), a level's flag bits, the DOS time given, Unix "made by" and mode 0666. Recorded once.
TEST(Zip, WritesTheRecordedBytes) {
  ZipWriter w;
  ASSERT_TRUE(w.add("mimetype", "application/test", ZipMethod::Store, 0x1234, 0x5678).has_value());
  ASSERT_TRUE(w.add("word/d\xc3\xa9.xml", "hello hello hello hello", ZipMethod::Deflate, 0, (1 << 5) | 1, 9).has_value());
  // A name already in the archive, or one that is not UTF-8, is refused and leaves it as it was.
  EXPECT_EQ(w.add("mimetype", "again", ZipMethod::Store).error().code, kZipErrInvalid);
  EXPECT_EQ(w.add("bad\xff", "x").error().code, kZipErrInvalid);
  auto bytes = w.finish();
  ASSERT_TRUE(bytes.has_value());
  static constexpr char kRecorded[] =
      "PK\x03\x04\x0a\x00\x00\x00\x00\x00\x34\x12\x78\x56\x4b\xf6\x41\xd6\x10\x00\x00\x00\x10\x00\x00\x00\x08\x00\x00\x00"
      "mimetypeapplication/test"
      "PK\x03\x04\x14\x00\x02\x08\x08\x00\x00\x00\x21\x00\xe3\x51\x3d\x8d\x0a\x00\x00\x00\x17\x00\x00\x00\x0c\x00\x00\x00"
      "word/d\xc3\xa9.xml\xcb\x48\xcd\xc9\xc9\x57\xc8\x40\x27\x01"
      "PK\x01\x02\x3f\x03\x0a\x00\x00\x00\x00\x00\x34\x12\x78\x56\x4b\xf6\x41\xd6\x10\x00\x00\x00\x10\x00\x00\x00\x08\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xb6\x81\x00\x00\x00\x00mimetype"
      "PK\x01\x02\x3f\x03\x14\x00\x02\x08\x08\x00\x00\x00\x21\x00\xe3\x51\x3d\x8d\x0a\x00\x00\x00\x17\x00\x00\x00\x0c\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xb6\x81\x36\x00\x00\x00word/d\xc3\xa9.xml"
      "PK\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x70\x00\x00\x00\x6a\x00\x00\x00\x00\x00";
  const std::string_view recorded(kRecorded, sizeof kRecorded - 1);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), recorded);
  EXPECT_FALSE(w.finish().has_value());
}

// Entries compressed by the writer itself come out as recorded at every level, for text,
// incompressible bytes (long, and short enough that the stream outgrows the room first given to
// it) and nothing at all.
TEST(Zip, DeflatedEntriesAtEveryLevelAsRecorded) {
  std::string xml;
  for (int i = 0; i < 4000; ++i) xml += "<w:r><w:t xml:space=\"preserve\">run " + std::to_string(i * 7919 % 1000) + "</w:t></w:r>";
  std::string noise(300000, '\0');
  std::mt19937 rng(7);
  for (char& c : noise) c = static_cast<char>(rng());
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml", "<Types/>"}, {"empty", ""}, {"word/document.xml", xml}, {"word/media/image1.png", noise},
      {"word/media/image2.png", noise.substr(0, 50000)}};
  struct Recorded {
    uint32_t level;
    size_t size;
    uint32_t crc;
  };
  const Recorded recorded[] = {{0, 360875, 0xfe6fc29a}, {1, 360748, 0xc59c38c1}, {2, 360748, 0xc59c38c1},
                               {3, 360748, 0xaa59aea5}, {6, 360762, 0xe2a9a142}, {7, 360760, 0xfff8d473},
                               {8, 360875, 0xfe6fc29a}, {9, 360875, 0xfe6fc29a}};
  for (const Recorded& r : recorded) {
    auto bytes = archive_of(entries, r.level);
    EXPECT_EQ(bytes.size(), r.size) << "level " << r.level;
    EXPECT_EQ(crc_of(bytes), r.crc) << "level " << r.level;
  }
}

// Little-endian fields for archives written by hand.
void put(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// What other writers make: data descriptors (sizes and CRC after the data, zeros in the local
// header), ZIP64 sizes, offsets and end records, code page 437 names and the Unicode Path field
// that overrides them.
TEST(Zip, ReadsDataDescriptorsZip64AndOldNames) {
  const std::string text = "<Document/>";
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  struct Record {
    std::string raw_name;
    uint16_t flags;
    std::string extra;  // of the central record
    bool zip64;
  };
  std::string unicode;  // "naïve.xml" for the stored name "na?ve.xml"
  {
    const std::string stored = "na?ve.xml", real = "na\xc3\xafve.xml";
    put(unicode, 0x7075, 2);
    put(unicode, 5 + real.size(), 2);
    put(unicode, 1, 1);
    put(unicode, crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size()), 4);
    unicode += real;
  }
  const Record records[] = {{"descriptor.xml", 0x0008, "", false},
                            {"big.xml", 0, "", true},
                            {"caf\x82.xml", 0, "", false},
                            {"na?ve.xml", 0, unicode, false}};
  std::string body, central;
  for (const Record& r : records) {
    const uint64_t offset = body.size();
    put(body, 0x04034b50, 4);
    put(body, 20, 2);
    put(body, r.flags, 2);
    put(body, 0, 2);
    put(body, 0, 4);
    put(body, r.flags & 8 ? 0 : crc, 4);
    put(body, r.flags & 8 ? 0 : text.size(), 4);
    put(body, r.flags & 8 ? 0 : text.size(), 4);
    put(body, r.raw_name.size(), 2);
    put(body, 0, 2);
    body += r.raw_name + text;
    if (r.flags & 8) {
      put(body, 0x08074b50, 4);
      put(body, crc, 4);
      put(body, text.size(), 4);
      put(body, text.size(), 4);
    }
    std::string extra = r.extra;
    if (r.zip64) {
      put(extra, 1, 2);
      put(extra, 24, 2);
      put(extra, text.size(), 8);
      put(extra, text.size(), 8);
      put(extra, offset, 8);
    }
    put(central, 0x02014b50, 4);
    put(central, 20, 2);
    put(central, r.zip64 ? 45 : 20, 2);
    put(central, r.flags, 2);
    put(central, 0, 2);
    put(central, 0, 4);
    put(central, crc, 4);
    put(central, r.zip64 ? 0xFFFFFFFF : text.size(), 4);
    put(central, r.zip64 ? 0xFFFFFFFF : text.size(), 4);
    put(central, r.raw_name.size(), 2);
    put(central, extra.size(), 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 4);
    put(central, r.zip64 ? 0xFFFFFFFF : offset, 4);
    central += r.raw_name + extra;
  }
  std::string archive = body + central;
  const uint64_t end64 = archive.size();
  put(archive, 0x06064b50, 4);
  put(archive, 44, 8);
  put(archive, 45, 2);
  put(archive, 45, 2);
  put(archive, 0, 4);
  put(archive, 0, 4);
  put(archive, std::size(records), 8);
  put(archive, std::size(records), 8);
  put(archive, central.size(), 8);
  put(archive, body.size(), 8);
  put(archive, 0x07064b50, 4);
  put(archive, 0, 4);
  put(archive, end64, 8);
  put(archive, 1, 4);
  put(archive, 0x06054b50, 4);
  put(archive, 0, 4);
  put(archive, 0xFFFF, 2);
  put(archive, 0xFFFF, 2);
  put(archive, 0xFFFFFFFF, 4);
  put(archive, 0xFFFFFFFF, 4);
  put(archive, 0, 2);

  const std::vector<uint8_t> bytes(archive.begin(), archive.end());
  auto r = ZipReader::open(bytes);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->entries().size(), std::size(records));
  const char* names[] = {"descriptor.xml", "big.xml", "caf\xc3\xa9.xml", "na\xc3\xafve.xml"};
  for (size_t i = 0; i < std::size(records); ++i) {
    const ZipEntryInfo& e = r->entries()[i];
    EXPECT_EQ(e.name, names[i]);
    EXPECT_EQ(e.raw_name, records[i].raw_name);
    EXPECT_EQ(e.size, text.size()) << e.name;
    auto data = r->read(e, 1 << 20);
    ASSERT_TRUE(data.has_value()) << e.name << ": " << data.error().message;
    EXPECT_EQ(std::string(data->begin(), data->end()), text) << e.name;
  }
}

// What a damaged entry fails with, and that nothing more than allowed is produced or reserved.
TEST(Zip, ReadFailuresHaveTheirCodes) {
  const std::string text(3000, 'q');
  // One entry, its central record's fields changed by `change` (given the record's offset).
  auto damaged = [&](ZipMethod method, const std::function<void(std::vector<uint8_t>&, size_t central)>& change) {
    ZipWriter w;
    EXPECT_TRUE(w.add("part.xml", text, method).has_value());
    std::vector<uint8_t> bytes = *w.finish();
    change(bytes, zip_le32(bytes, bytes.size() - 6));
    return bytes;
  };
  auto set32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t max_bytes;
    int code;  // 0: reads
  };
  const Case cases[] = {
      {"deflated, whole", damaged(ZipMethod::Deflate, [](auto&, size_t) {}), 1 << 20, 0},
      {"declared over the cap", damaged(ZipMethod::Deflate, [](auto&, size_t) {}), 2999, kZipErrTooLarge},
      {"deflated, declares one byte more",
       damaged(ZipMethod::Deflate, [&](auto& b, size_t cd) { set32(b, cd + 24, 3001); }), 1 << 20, kZipErrTooShort},
      {"deflated, declares one byte less",
       damaged(ZipMethod::Deflate, [&](auto& b, size_t cd) { set32(b, cd + 24, 2999); }), 1 << 20, kZipErrTooLarge},
      {"stored, declares one byte more",
       damaged(ZipMethod::Store, [&](auto& b, size_t cd) { set32(b, cd + 24, 3001); }), 1 << 20, kZipErrTooShort},
      {"stored, declares one byte less",
       damaged(ZipMethod::Store, [&](auto& b, size_t cd) { set32(b, cd + 24, 2999); }), 1 << 20, kZipErrTooLarge},
      {"deflate stream cut short",
       damaged(ZipMethod::Deflate, [&](auto& b, size_t cd) { set32(b, cd + 20, zip_le32(b, cd + 20) - 3); }), 1 << 20,
       kZipErrData},
      {"deflate stream damaged", damaged(ZipMethod::Deflate, [&](auto& b, size_t) { b[30 + 8] = 0xFF; }), 1 << 20,
       kZipErrData},
      {"checksum", damaged(ZipMethod::Store, [&](auto& b, size_t cd) { set32(b, cd + 16, 7); }), 1 << 20, kZipErrCrc},
      {"method 12", damaged(ZipMethod::Store, [&](auto& b, size_t cd) { b[cd + 10] = 12; }), 1 << 20, kZipErrMethod},
      {"encrypted", damaged(ZipMethod::Store, [&](auto& b, size_t cd) { b[cd + 8] |= 1; }), 1 << 20, kZipErrEncrypted},
      {"local header not where the directory says",
       damaged(ZipMethod::Deflate, [&](auto& b, size_t cd) { b[cd + 42] = 1; }), 1 << 20, kZipErrInconsistent},
  };
  for (const Case& c : cases) {
    auto r = ZipReader::open(c.bytes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    auto data = r->read(r->entries()[0], c.max_bytes);
    EXPECT_EQ(data ? 0 : data.error().code, c.code) << c.name;
    if (data) { EXPECT_EQ(std::string(data->begin(), data->end()), text) << c.name; }
    // Read piece by piece, the entry passes and fails the same checks.
    std::string pieces;
    auto streamed = r->read_to(r->entries()[0], c.max_bytes, [&](std::span<const uint8_t> piece) {
      pieces.append(piece.begin(), piece.end());
      return true;
    });
    EXPECT_EQ(streamed ? 0 : streamed.error().code, c.code) << c.name << " (in pieces)";
    if (streamed) { EXPECT_EQ(pieces, text) << c.name; }
  }

  // Archives that cannot be opened.
  std::vector<uint8_t> whole = damaged(ZipMethod::Store, [](auto&, size_t) {});
  std::vector<uint8_t> junk{'P', 'K', 3, 4, 0, 0, 0};
  EXPECT_EQ(ZipReader::open(junk).error().code, kZipErrNotZip);
  std::vector<uint8_t> beyond = whole;
  set32(beyond, beyond.size() - 6, 1 << 20);  // the directory's offset past the bytes
  EXPECT_EQ(ZipReader::open(beyond).error().code, kZipErrInconsistent);
  std::vector<uint8_t> counted = whole;
  counted[counted.size() - 12] = 200;  // more records than the directory holds
  counted[counted.size() - 14] = 200;
  EXPECT_EQ(ZipReader::open(counted).error().code, kZipErrInconsistent);
}

// A large entry reaches the sink in bounded pieces, whole and in order; a sink that refuses ends it.
TEST(Zip, ReadsLargeEntriesPieceByPiece) {
  std::string text;
  std::mt19937 random(7);
  for (int i = 0; i < 300000; ++i) text.push_back(static_cast<char>('a' + random() % 7));
  for (ZipMethod method : {ZipMethod::Store, ZipMethod::Deflate}) {
    ZipWriter w;
    ASSERT_TRUE(w.add("big.bin", text, method).has_value());
    std::vector<uint8_t> bytes = *w.finish();
    auto r = ZipReader::open(bytes);
    ASSERT_TRUE(r.has_value());
    std::string got;
    size_t largest = 0, calls = 0;
    auto read = r->read_to(r->entries()[0], 1 << 20, [&](std::span<const uint8_t> piece) {
      largest = std::max(largest, piece.size());
      got.append(piece.begin(), piece.end());
      return true;
    });
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(got, text);
    EXPECT_LE(largest, size_t{64} << 10);
    auto refused = r->read_to(r->entries()[0], 1 << 20, [&](std::span<const uint8_t>) { return ++calls < 2; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kZipErrInternal);
    EXPECT_EQ(calls, 2u);
  }
}

// An entry larger than the room first reserved for it is never held twice while it grows: read in
// a child whose address space has room for it once and a little more, it reads whole.
TEST(Zip, EntriesBeyondTheirFirstRoomAreHeldOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory do not mix";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory do not mix";
#endif
#endif
  constexpr size_t kEntry = 40 << 20, kFirstRoom = 8 << 20, kSpare = 16 << 20;
  std::string text;
  text.reserve(kEntry);
  for (uint32_t i = 0; text.size() < kEntry; ++i) text += "<Cell Name=\"" + std::to_string(i % 1024) + ":0\"/>";
  text.resize(kEntry);
  ZipWriter w;
  ASSERT_TRUE(w.add("big.xml", text, ZipMethod::Deflate, 0, (0 << 9) | (1 << 5) | 1, 1).has_value());
  const std::vector<uint8_t> bytes = *w.finish();
  auto r = ZipReader::open(bytes);
  ASSERT_TRUE(r.has_value());
  const pid_t pid = ::fork();
  if (pid == 0) {
    uint64_t mapped_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) mapped_kb = std::stoull(line.substr(7));
    const rlim_t limit = (mapped_kb << 10) + kEntry + kSpare;
    rlimit as{limit, limit};
    bool whole = false;
    if (mapped_kb != 0 && ::setrlimit(RLIMIT_AS, &as) == 0) {
      try {
        auto data = r->read(r->entries()[0], kEntry, kFirstRoom);
        whole = data && data->size() == kEntry && std::equal(data->begin(), data->end(), text.begin());
      } catch (const std::bad_alloc&) {
      }
    }
    ::_exit(whole ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The text a raw DEFLATE stream inflates to; empty with `ok` false when it is not a whole stream.
std::string inflate_raw(std::string_view stream, bool& ok) {
  z_stream zs{};
  ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  while (ok && rc == Z_OK) {
    char buffer[1 << 15];
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  ok = ok && rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

std::string zlib_stream(std::string_view text, int level);

// Holds the shared worker and every pooled thread busy for as long as it lives.
struct AllThreadsBusy {
  std::atomic<bool> release{false};
  std::vector<SharedWorker::Task> tasks;
  AllThreadsBusy() {
    auto wait = [this] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    tasks.push_back(SharedWorker::try_start(wait));
    while (SharedWorker::Task t = SharedWorker::try_start_pooled(wait)) tasks.push_back(std::move(t));
  }
  ~AllThreadsBusy() {
    release = true;
    for (SharedWorker::Task& t : tasks) t.wait();
  }
};

// A text handed over in pieces is compressed in blocks on other threads. Whatever the cut, the
// queue length and the threads to be had, the stream inflates to the text, is the same bytes, and
// is within a fraction of a percent of one stream over the whole text; a text of one block is
// that very stream.
TEST(Zip, ConcurrentDeflaterStreamDependsOnlyOnTheText) {
  constexpr size_t kBlock = ConcurrentDeflater::kBlockBytes;
  std::string xml;
  for (int i = 0; i < 12000; ++i)
    xml += "<w:p><w:r><w:t>line " + std::to_string(i * 7919 % 10007) + "</w:t></w:r></w:p>";
  ASSERT_GT(xml.size(), 3 * kBlock);
  std::string noise(200000, '\0');
  std::mt19937 rng(11);
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string two_blocks = xml.substr(0, 2 * kBlock), one_more = xml.substr(0, kBlock + 1),
                    one_block = xml.substr(0, kBlock);
  struct Case {
    const char* name;
    const std::string* text;
    size_t piece;       // 0: everything in close()
    size_t max_queued;
    bool threads_busy;  // no thread to be had: every block compressed on the caller's thread
    // After every third piece the caller pauses this long: longer than a millisecond, the
    // block's thread has stopped looking for the next piece and sleeps until it comes.
    std::chrono::microseconds pause{0};
  };
  const std::string empty, small = "<Types/>";
  const Case cases[] = {
      {"empty, closed at once", &empty, 0, 8, false},
      {"small, closed at once", &small, 0, 8, false},
      {"small, byte by byte", &small, 1, 1, false},
      {"one block in 16 KiB pieces", &one_block, 16 << 10, 8, false},
      {"one block and a byte, in 16 KiB pieces", &one_more, 16 << 10, 8, false},
      {"one block and a byte, closed at once", &one_more, 0, 8, false},
      {"two blocks in 16 KiB pieces", &two_blocks, 16 << 10, 8, false},
      {"two blocks in 16 KiB pieces, some after a pause", &two_blocks, 16 << 10, 8, false, std::chrono::milliseconds(3)},
      {"xml in odd pieces, queue of one, some after a short pause", &xml, 5000, 1, false, std::chrono::microseconds(300)},
      {"two blocks in odd pieces, no thread", &two_blocks, 1000, 2, true},
      {"xml in 16 KiB pieces", &xml, 16 << 10, 8, false},
      {"xml in odd pieces, queue of one", &xml, 1000, 1, false},
      {"xml in odd pieces, no thread", &xml, 7777, 8, true},
      {"xml whole in close", &xml, 0, 8, false},
      {"noise in 64 KiB pieces", &noise, 64 << 10, 2, false},
      {"noise whole in close, no thread", &noise, 0, 8, true},
  };
  std::map<const std::string*, std::string> first_bytes;
  for (const Case& c : cases) {
    const std::string& text = *c.text;
    std::optional<AllThreadsBusy> busy;
    if (c.threads_busy) busy.emplace();
    ConcurrentDeflater deflater(6, 4096, c.max_queued);
    size_t at = 0;
    if (c.piece)
      for (size_t n = 1; at + c.piece < text.size(); at += c.piece, ++n) {
        deflater.push(std::string_view(text).substr(at, c.piece));
        if (n % 3 == 0 && c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
      }
    deflater.close(std::string_view(text).substr(at));
    auto deflated = deflater.finish();
    busy.reset();
    ASSERT_TRUE(deflated.has_value()) << c.name;
    bool whole = false;
    EXPECT_EQ(inflate_raw(deflated->bytes, whole), text) << c.name;
    EXPECT_TRUE(whole) << c.name;
    EXPECT_EQ(deflated->size, text.size()) << c.name;
    EXPECT_EQ(deflated->crc, crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size())) << c.name;
    const std::string single = zlib_stream(text, 6);
    if (text.size() <= kBlock) {
      EXPECT_EQ(deflated->bytes, single) << c.name;
    }
    EXPECT_LE(deflated->bytes.size(), single.size() + single.size() / 200 + 16) << c.name;
    auto [seen, fresh] = first_bytes.emplace(c.text, deflated->bytes);
    if (!fresh) {
      EXPECT_EQ(deflated->bytes, seen->second) << c.name;
    }

    // The archive holds the stream as it was made, and reads back.
    ZipWriter writer;
    ASSERT_TRUE(writer.add_deflated("word/document.xml", std::move(*deflated)).has_value()) << c.name;
    auto archive = writer.finish();
    ASSERT_TRUE(archive.has_value()) << c.name;
    auto reader = ZipReader::open(*archive);
    ASSERT_TRUE(reader.has_value()) << c.name;
    auto back = reader->read(reader->entries().at(0), text.size());
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(std::string(back->begin(), back->end()), text) << c.name;
  }
}

// Blocks compressed apart, each going on from the 32 KiB before it and ended with a sync flush,
// join into one stream, each block the same bytes whatever output room its compressor had (room
// running out just as the block ends included).
TEST(Zip, DeflateBlocksJoinWhateverTheRoom) {
  std::string xml;
  for (int i = 0; i < 9000; ++i) xml += "<w:p><w:t>row " + std::to_string(i * 104729 % 7919) + "</w:t></w:p>";
  const size_t cuts[] = {0, 70001, 140000, xml.size()};
  // Kept compressors held in streams of their own: each block below gets a fresh compressor,
  // whose output room is the room it is given.
  DeflateStream held[2];
  for (DeflateStream& h : held) ASSERT_TRUE(h.begin(6));
  auto block = [&](size_t k, size_t room) {
    const std::string_view text = std::string_view(xml).substr(cuts[k], cuts[k + 1] - cuts[k]);
    const std::string_view before = std::string_view(xml).substr(0, cuts[k]);
    DeflateStream s;
    EXPECT_TRUE(s.begin(6, before.substr(before.size() - std::min<size_t>(before.size(), 32 << 10))));
    // A first byte that makes no output yet, then room for `room` bytes (4 KiB at least).
    EXPECT_TRUE(s.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), 1), false));
    s.reserve(room);
    EXPECT_TRUE(s.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()) + 1, text.size() - 1), true,
                       k + 2 < std::size(cuts)));
    return s.take().bytes;
  };
  std::string joined;
  for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
    const std::string want = block(k, 0);
    ASSERT_GT(want.size(), 4096u + 24);
    joined += want;
    for (size_t room = want.size() - 24; room <= want.size() + 8; ++room) EXPECT_EQ(block(k, room), want) << k << " " << room;
    EXPECT_EQ(block(k, 1 << 20), want) << k;
  }
  bool whole = false;
  EXPECT_EQ(inflate_raw(joined, whole), xml);
  EXPECT_TRUE(whole);
}

// A text given up half way (the writer failed or threw) stops and joins the worker without
// waiting for the rest, whether the worker is idle, behind with a full queue or not yet fed.
TEST(Zip, ConcurrentDeflaterAbandonedHalfWay) {
  const std::string piece(50000, 'x');
  for (size_t pushed : {0u, 1u, 40u}) {
    ConcurrentDeflater deflater(9, 0, 1);
    for (size_t i = 0; i < pushed; ++i) deflater.push(piece);
  }
}

// The raw DEFLATE stream zlib makes of a whole text with a compressor of its own, set up as
// the writer sets up its compressors.
std::string zlib_stream(std::string_view text, int level) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A kept compressor serves one open stream at a time: streams open at once on one thread
// (interleaved piece by piece, at the same or other levels, one of them given up half way, one
// of them a ConcurrentDeflater compressing on the caller's thread while the worker is busy) or
// on several threads each come out as zlib makes them alone, and so does every stream after them.
TEST(Zip, StreamsOpenAtOnce) {
  std::string xml, other;
  for (int i = 0; i < 6000; ++i) xml += "<w:p><w:t>line " + std::to_string(i * 7919 % 10007) + "</w:t></w:p>";
  for (int i = 0; i < 5000; ++i) other += "<Relationship Id=\"rId" + std::to_string(i * 31 % 977) + "\"/>";
  auto feed = [](DeflateStream& s, std::string_view text, size_t from, size_t to) {
    return s.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()) + from, to - from), to == text.size());
  };
  struct Case {
    const char* name;
    int level_a, level_b;
    bool abandon_b;  // b is dropped half way; a later stream on the thread still comes out whole
  };
  const Case cases[] = {
      {"same level", 6, 6, false},
      {"other levels", 6, 9, false},
      {"second given up", 6, 6, true},
      {"first of another level given up", 1, 6, true},
  };
  for (const Case& c : cases) {
    DeflateStream a;
    std::optional<DeflateStream> b(std::in_place);
    ASSERT_TRUE(a.begin(c.level_a)) << c.name;
    ASSERT_TRUE(b->begin(c.level_b)) << c.name;
    const size_t step = 7000;
    for (size_t at = 0; at < std::max(xml.size(), other.size()); at += step) {
      if (at < xml.size()) { ASSERT_TRUE(feed(a, xml, at, std::min(at + step, xml.size()))) << c.name; }
      if (c.abandon_b && at >= other.size() / 2) {
        b.reset();
        continue;
      }
      if (b && at < other.size()) { ASSERT_TRUE(feed(*b, other, at, std::min(at + step, other.size()))) << c.name; }
    }
    DeflatedData got_a = a.take();
    EXPECT_EQ(got_a.bytes, zlib_stream(xml, c.level_a)) << c.name;
    EXPECT_EQ(got_a.size, xml.size()) << c.name;
    EXPECT_EQ(got_a.crc, crc32_z(0, reinterpret_cast<const Bytef*>(xml.data()), xml.size())) << c.name;
    if (b) { EXPECT_EQ(b->take().bytes, zlib_stream(other, c.level_b)) << c.name; }
    DeflateStream after;
    ASSERT_TRUE(after.begin(6) && feed(after, other, 0, other.size())) << c.name;
    EXPECT_EQ(after.take().bytes, zlib_stream(other, 6)) << c.name;
  }

  // The worker held busy: the ConcurrentDeflater compresses on this thread, with a stream of
  // this thread open around it.
  std::atomic<bool> release{false};
  SharedWorker::Task busy = SharedWorker::try_start([&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  DeflateStream open;
  ASSERT_TRUE(open.begin(6) && feed(open, xml, 0, 9000));
  {
    const std::string_view block = std::string_view(other).substr(0, ConcurrentDeflater::kBlockBytes);
    ConcurrentDeflater here(6, 0, 2);
    for (size_t at = 0; at < block.size(); at += 4096) {
      here.push(block.substr(at, std::min<size_t>(4096, block.size() - at)));
      if (at == 4096 * 4) { ASSERT_TRUE(feed(open, xml, 9000, 20000)); }
    }
    auto got = here.finish();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, zlib_stream(block, 6));
  }
  ASSERT_TRUE(feed(open, xml, 20000, xml.size()));
  EXPECT_EQ(open.take().bytes, zlib_stream(xml, 6));
  release = true;
  busy.wait();

  // Threads taking and giving back compressors at once, some streams dropped half way.
  const std::string want_xml = zlib_stream(xml, 6), want_other = zlib_stream(other, 9);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        const bool first = (i + t) % 2 == 0;
        const std::string& text = first ? xml : other;
        DeflateStream s;
        if (!s.begin(first ? 6 : 9)) {
          ++wrong;
          continue;
        }
        if (i % 5 == 4) {
          (void)feed(s, text, 0, text.size() / 2);
          continue;
        }
        if (!feed(s, text, 0, text.size()) || s.take().bytes != (first ? want_xml : want_other)) ++wrong;
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A text given ahead is compressed as a stream of its own before the streamed text, on the worker
// or, when the worker is busy, on the caller's thread; either stream can be collected first, and
// a deflater dropped without collecting the text ahead still stops and joins its worker.
TEST(Zip, ConcurrentDeflaterTextAhead) {
  std::string styles, xml;
  for (int i = 0; i < 3000; ++i) styles += "<w:style w:styleId=\"S" + std::to_string(i * 31 % 1009) + "\"/>";
  // The streamed text of one block: one stream over the whole text.
  for (int i = 0; i < 3000; ++i) xml += "<w:p><w:t>line " + std::to_string(i * 7919 % 10007) + "</w:t></w:p>";
  ASSERT_LE(xml.size(), ConcurrentDeflater::kBlockBytes);
  struct Case {
    const char* name;
    bool worker_busy;
    bool ahead_first;  // finish_ahead() before finish()
    bool collect;      // false: the deflater is dropped with both streams uncollected
  };
  const Case cases[] = {
      {"on the worker, text ahead first", false, true, true},
      {"on the worker, streamed text first", false, false, true},
      {"worker busy, text ahead first", true, true, true},
      {"worker busy, streamed text first", true, false, true},
      {"on the worker, dropped", false, true, false},
  };
  for (const Case& c : cases) {
    std::atomic<bool> release{false};
    SharedWorker::Task busy;
    if (c.worker_busy) {
      busy = SharedWorker::try_start([&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      ASSERT_TRUE(busy) << c.name;
    }
    {
      ConcurrentDeflater deflater(6, 0, 2, &styles);
      for (size_t at = 0; at < xml.size(); at += 16 << 10)
        deflater.push(std::string_view(xml).substr(at, std::min<size_t>(16 << 10, xml.size() - at)));
      if (c.collect) {
        std::expected<DeflatedData, ZipError> ahead, streamed;
        if (c.ahead_first) ahead = deflater.finish_ahead();
        streamed = deflater.finish();
        if (!c.ahead_first) ahead = deflater.finish_ahead();
        ASSERT_TRUE(ahead.has_value() && streamed.has_value()) << c.name;
        EXPECT_EQ(ahead->bytes, zlib_stream(styles, 6)) << c.name;
        EXPECT_EQ(ahead->size, styles.size()) << c.name;
        EXPECT_EQ(ahead->crc, crc32_z(0, reinterpret_cast<const Bytef*>(styles.data()), styles.size())) << c.name;
        EXPECT_EQ(streamed->bytes, zlib_stream(xml, 6)) << c.name;
      }
    }
    release = true;
    busy.wait();
  }
  // Without a text ahead there is none to collect.
  ConcurrentDeflater plain(6);
  plain.close("<w:document/>");
  EXPECT_FALSE(plain.finish_ahead().has_value());
  EXPECT_TRUE(plain.finish().has_value());
}

// Every entry reads back as written from several threads at once on one reader; a damaged entry
// still fails.
TEST(Zip, ReadsEntriesFromSeveralThreadsAtOnce) {
  std::string xml;
  for (int i = 0; i < 3000; ++i) xml += "<Content>" + std::to_string(i * 7919 % 1000) + "</Content>";
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/vnd.adobe.indesign-idml-package"},
      {"empty.xml", ""},
      {"Stories/Story_u1.xml", xml},
      {"Stories/Story_u2.xml", xml.substr(0, 777)},
      {"damaged.xml", std::string(5000, 'd')}};
  auto bytes = archive_of(entries, 6);
  // Damage the last entry's stream (its bytes come last before the central directory).
  auto reader = ZipReader::open(bytes);
  ASSERT_TRUE(reader.has_value());
  const ZipEntryInfo& damaged = reader->entries().back();
  size_t cd = bytes.size() - 22;
  while (!(bytes[cd] == 'P' && bytes[cd + 1] == 'K' && bytes[cd + 2] == 1 && bytes[cd + 3] == 2)) --cd;
  size_t first_cd = cd;
  for (size_t i = 0; i + 4 < first_cd; ++i)
    if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2) {
      first_cd = i;
      break;
    }
  bytes[first_cd - damaged.compressed_size / 2] ^= 0x5A;
  auto r = ZipReader::open(bytes);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->entries().size(), entries.size());

  auto read_all = [&](std::vector<std::string>& out, std::vector<int>& codes) {
    for (const ZipEntryInfo& e : r->entries()) {
      auto data = r->read(e, 1 << 20);
      out.push_back(data ? std::string(data->begin(), data->end()) : std::string());
      codes.push_back(data ? 0 : data.error().code);
    }
  };
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::vector<int>> codes(4);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { read_all(got[t], codes[t]); });
  }
  for (size_t t = 0; t < got.size(); ++t) {
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
      EXPECT_EQ(codes[t][i], 0) << entries[i].first;
      EXPECT_EQ(got[t][i], entries[i].second) << entries[i].first;
    }
    EXPECT_NE(codes[t].back(), 0);
  }
}
