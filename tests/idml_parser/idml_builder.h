// Small IDML packages built in code, and raw ZIP archives whose bytes a test can damage.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "idml/package.h"
#include "idml/reader.h"
#include "test_files.h"

namespace qmtest {

// An IDML package: designmap.xml lists the resource parts and the stories in the order added.
struct IdmlBuilder {
  // Inserted between the tags as it stands, like the other XML strings here: nothing is escaped,
  // so it must be a well-formed fragment. Empty gives an element without children.
  std::string styles_xml;    // inner XML of idPkg:Styles
  std::string graphic_xml;   // inner XML of idPkg:Graphic
  std::string fonts_xml;     // inner XML of idPkg:Fonts
  std::string designmap_extra;  // extra children of Document (TextVariable, Section ...)
  // The id also goes into the part's file name. An id added twice is listed twice in the
  // designmap, but the later inner XML replaces the earlier one in parts().
  std::vector<std::pair<std::string, std::string>> stories;  // id, inner XML of <Story>
  // Part name to the whole text of the part. The designmap gains no reference to these; a test
  // that needs one adds it through designmap_extra.
  std::map<std::string, std::string> extra_parts;

  // Returns the builder so that calls can be chained.
  IdmlBuilder& story(std::string id, std::string inner) {
    stories.emplace_back(std::move(id), std::move(inner));
    return *this;
  }

  static std::string story_part(const std::string& id, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<idPkg:Story xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"7.5\"><Story Self=\"" +
           id + "\">" + inner + "</Story></idPkg:Story>";
  }

  std::string designmap() const {
    std::string d =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"7.5\" Self=\"d\">";
    d += "<idPkg:Graphic src=\"Resources/Graphic.xml\"/><idPkg:Fonts src=\"Resources/Fonts.xml\"/>"
         "<idPkg:Styles src=\"Resources/Styles.xml\"/>";
    d += designmap_extra;
    // The src must be spelled exactly as parts() names the story, or the reference points at
    // nothing.
    for (const auto& [id, inner] : stories) d += "<idPkg:Story src=\"Stories/Story_" + id + ".xml\"/>";
    d += "</Document>";
    return d;
  }

  idml::PackageParts parts() const {
    idml::PackageParts p;
    auto put = [&](const std::string& name, const std::string& text) { p[name] = std::vector<uint8_t>(text.begin(), text.end()); };
    put("designmap.xml", designmap());
    const std::string ns = " xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\"";
    put("Resources/Styles.xml", "<idPkg:Styles" + ns + ">" + styles_xml + "</idPkg:Styles>");
    put("Resources/Graphic.xml", "<idPkg:Graphic" + ns + ">" + graphic_xml + "</idPkg:Graphic>");
    put("Resources/Fonts.xml", "<idPkg:Fonts" + ns + ">" + fonts_xml + "</idPkg:Fonts>");
    for (const auto& [id, inner] : stories) put("Stories/Story_" + id + ".xml", story_part(id, inner));
    // Written last, so an extra part named like a generated one, such as designmap.xml, replaces
    // it.
    for (const auto& [name, text] : extra_parts) put(name, text);
    return p;
  }

  std::vector<uint8_t> zip() const {
    // The package format wants mimetype as the first entry of the archive, so it is put in ahead
    // of the parts.
    std::vector<std::pair<std::string, std::string>> entries{{"mimetype", "application/vnd.adobe.indesign-idml-package"}};
    for (const auto& [name, bytes] : parts()) entries.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    return zip_of(entries);
  }
};

// A ZIP archive written byte by byte, so that tests can declare wrong sizes or checksums.
struct RawZipEntry {
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored, 8 deflated; anything else is written as stored bytes
  // Copied to both headers and nothing more: setting bit 3, for example, writes no data descriptor
  // after the data.
  uint16_t flags = 0;
  std::optional<uint32_t> crc;            // declared CRC (default: the real one)
  std::optional<uint32_t> declared_size;  // declared uncompressed size (default: the real one)
  // Taken as given, even for method 8. The compressed size follows these bytes, while the default
  // CRC and uncompressed size still come from data.
  std::optional<std::string> stored_bytes;  // the bytes as stored (default: data, deflated for method 8)
};

// ZIP numbers are little-endian: 0x0102 becomes the bytes 02 01.
inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib header and trailer, which is what
  // ZIP method 8 holds.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call below must finish the stream, so the buffer has to hold the worst case
  // from the start.
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::vector<uint8_t> raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string body, central;
  for (const RawZipEntry& e : entries) {
    std::string stored = e.stored_bytes ? *e.stored_bytes : e.method == 8 ? raw_deflate(e.data) : e.data;
    // The CRC covers the uncompressed data, not the stored bytes.
    uint32_t crc = e.crc.value_or(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                              static_cast<uInt>(e.data.size()))));
    uint32_t size = e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    // Taken before this entry is appended, so it points at its local header. After a first entry
    // with a 5-byte name and 3 stored bytes, the second starts at 30 + 5 + 3 = 38.
    uint32_t offset = static_cast<uint32_t>(body.size());
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, e.flags);
    put16(local, e.method);
    put16(local, 0);
    // DOS date for 1 January 1980, month 1 and day 1; a zero here would name no real day.
    put16(local, 0x21);
    put32(local, crc);
    put32(local, static_cast<uint32_t>(stored.size()));
    put32(local, size);
    put16(local, static_cast<uint16_t>(e.name.size()));
    put16(local, 0);
    body += local + e.name + stored;
    // Repeats the local header's values, so a wrong CRC or size is declared alike in both places.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(stored.size()));
    put32(central, size);
    put16(central, static_cast<uint16_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // The directory follows the last entry directly, so body.size() below is also its offset.
  // Without entries only the 22-byte end record remains.
  std::string out = body + central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, static_cast<uint32_t>(body.size()));
  put16(out, 0);
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace qmtest
