#include "support/zip.h"

#include <gtest/gtest.h>

using namespace support;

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
