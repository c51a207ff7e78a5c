/*
 * Builds one link from the object named by a uid. The public function checks that the object
 * exists, fetches its link record and follows the uid stored at byte 8 of that record to the
 * resource object. The two helpers then fill the same InddLinkResource, one from each record. A
 * database error ends the read with an error, while an absent or too short link record gives
 * nullopt and truncated later parts merely leave their fields unset.
 */
#include "indd/model/link.h"

#include "indd/database.h"
#include "indd/model/reader.h"
#include "support/utf8.h"

namespace indd {
namespace {

// The resource record (chunk 35986): URI, stored state, contents, size and format. Only a
// database error fails; a damaged tail leaves the fields it holds absent.
std::expected<void, InddError> read_resource_record(ReaderContext& context, std::span<const uint8_t> bytes,
                                                    InddLinkResource& link, bool& contained) {
  ObjectCursor c = context.cursor(bytes);
  // The caller passes more than 4 bytes, so the u32 at bytes 1 to 4 can be read without a check.
  c.position = 1;
  uint32_t length = *c.read_u32();
  // The stored length is cut to what is left, so the read cannot run past the end: a length of 500
  // with 40 bytes left takes 40.
  auto uri = *c.read_bytes(std::min<uint64_t>(length, c.remaining()));
  link.uri = support::lossy_utf8(std::string_view(reinterpret_cast<const char*>(uri.data()), uri.size()));
  // The next steps use 16 bytes, 8 passed over and two u32, so this one test covers both unchecked
  // reads.
  if (c.remaining() < 16) return {};
  c.position += 8;
  contained = *c.read_u32() == 3;
  uint32_t contents = *c.read_u32();
  auto data = context.raw_object_data(contents);
  if (!data) return std::unexpected(data.error());
  link.embedded_data = std::move(*data);
  // The fields are assigned only after the last read succeeds, so size and format are set together
  // or not at all. The result is dropped on purpose, because a short tail is no error.
  auto tail = [&]() -> Read<void> {
    auto dropped = read_counted_text(c);
    if (!dropped) return std::unexpected(dropped.error());
    if (auto s = c.skip(8); !s) return s;
    auto first = c.read_u32();
    if (!first) return std::unexpected(first.error());
    auto second = c.read_u32();
    if (!second) return std::unexpected(second.error());
    if (auto tag = c.read_u8(); !tag) return std::unexpected(tag.error());
    auto format = c.read_string();
    if (!format) return std::unexpected(format.error());
    link.has_resource_size = true;
    link.resource_size = {*first, *second};
    link.resource_format = std::move(*format);
    return {};
  };
  (void)tail();
  return {};
}

// The codes and import data of the link record (chunk 35995); a failed read leaves them out.
void read_link_record(ReaderContext& context, std::span<const uint8_t> bytes, InddLinkResource& link) {
  ObjectCursor c = context.cursor(bytes);
  // The caller has checked for at least 12 bytes, so this position may be the very end; the first
  // read then fails and the function returns.
  c.position = 12;
  auto modified = c.read_u32();
  if (!modified || !c.skip(4)) return;
  auto shown = c.read_u16();
  if (!shown || !c.skip(10)) return;
  // The stored value is inverted: 0 gives resource_modified 1, and 1 gives 0. A larger value
  // leaves the field as it was.
  if (*modified <= 1) link.resource_modified = *modified == 0 ? 1 : 0;
  if (*shown <= 1) link.show_in_ui = static_cast<uint8_t>(*shown);
  auto units = c.read_u32();
  if (!units) return;
  std::string stamp;
  // A count of 0 means that no text follows, so the two times are read directly after it.
  if (*units != 0) {
    auto text = read_indd_text_value(c, *units);
    if (!text) return;
    stamp = std::move(*text);
  }
  auto modification = read_u64_halves(c);
  if (!modification) return;
  auto imported = read_u64_halves(c);
  if (!imported) return;
  // Stamp and times are stored only once both times are read, so a cut record leaves none of them
  // behind.
  if (!stamp.empty()) link.import_stamp = std::move(stamp);
  link.has_import_times = true;
  link.import_modification_time = *modification;
  link.import_time = *imported;
}

}  // namespace

std::expected<std::optional<InddLinkResource>, InddError> read_indd_link_resource(ReaderContext& context, uint32_t uid) {
  if (uid == 0) return std::nullopt;
  auto exists = context.check_object(uid);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::nullopt;
  auto record = context.chunk(uid, 35995);
  if (!record) return std::unexpected(record.error());
  // Twelve bytes cover the u32 at 8 read below and the starting position used by read_link_record.
  if (!*record || (*record)->size() < 12) return std::nullopt;
  const std::vector<uint8_t>& bytes = **record;

  InddLinkResource link;
  link.id = uid;
  link.class_id = context.class_of(uid).value_or(0);
  uint32_t resource = *read_u32_at(context.big_endian(), bytes, 8);
  // A stored uid of 0 names no resource object: the link keeps an empty URI.
  std::expected<std::optional<std::vector<uint8_t>>, InddError> resource_chunk = std::nullopt;
  if (resource) resource_chunk = context.chunk(resource, 35986);
  if (!resource_chunk) return std::unexpected(resource_chunk.error());
  bool contained = false;
  if (*resource_chunk && (*resource_chunk)->size() > 4)
    if (auto read = read_resource_record(context, **resource_chunk, link, contained); !read)
      return std::unexpected(read.error());
  read_link_record(context, bytes, link);

  auto pdf = context.chunk(uid, 438);
  if (!pdf) return std::unexpected(pdf.error());
  if (*pdf && (*pdf)->size() >= 4) {
    link.has_pdf_identifier = true;
    link.pdf_identifier = *read_u32_at(context.big_endian(), **pdf, 0);
  }
  link.embedded = link.embedded_data.has_value();
  link.contained = contained;
  return link;
}

}  // namespace indd
