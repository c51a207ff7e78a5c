// Placed graphics: the image, PDF, EPS, SVG and imported page objects in a frame.
#include "indd/model/graphic.h"

#include <algorithm>

#include "indd/model/geometry.h"
#include "indd/model/item_settings.h"
#include "indd/model/link.h"
#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

// An unknown class is treated like code 0 and gives no kind, which makes read_indd_graphic_item
// report that the object is not a graphic.
std::optional<InddGraphicKind> graphic_kind(std::optional<uint32_t> class_code) {
  switch (class_code.value_or(0)) {
    case 5890: return InddGraphicKind::Image;
    case 9473: return InddGraphicKind::Pdf;
    case 26113: return InddGraphicKind::Eps;
    case 26169: return InddGraphicKind::Svg;
    case 26119: return InddGraphicKind::ImportedPage;
    default: return std::nullopt;
  }
}

// The uid a chunk's first u32 names, when the chunk holds one.
Read<std::optional<uint32_t>> named_uid(ReaderContext& context, uint32_t uid, uint32_t tag) {
  QM_TRY(chunk, context.chunk(uid, tag));
  if (!*chunk) return std::nullopt;
  return read_chunk_u32(context.big_endian(), **chunk);
}

// Contents the graphic keeps itself when it has no link.
Read<std::optional<std::vector<uint8_t>>> own_contents(ReaderContext& context, uint32_t uid, InddGraphicKind kind) {
  if (kind == InddGraphicKind::Image || kind == InddGraphicKind::Pdf || kind == InddGraphicKind::Eps) {
    // The holder object is tried first, under a different tag for PDF than for images and EPS. If
    // it yields no data, an image can still go on to the route below, while the other kinds end
    // with nothing.
    QM_TRY(holder, named_uid(context, uid, kind == InddGraphicKind::Pdf ? 9505 : 35875));
    if (*holder) {
      QM_TRY(data, context.raw_object_data(**holder));
      if (*data) return data;
    }
  }
  if (kind != InddGraphicKind::Image) return std::nullopt;
  QM_TRY(none, named_uid(context, uid, 35867));
  // A nonzero uid here rules out the image's second route. A missing chunk or a zero uid lets it
  // continue.
  if (*none && **none != 0) return std::nullopt;
  // The route through the image's information object: its fetch errors only cost the contents.
  auto info = named_uid(context, uid, 5901);
  // The class is checked before the uid is followed, so a reference to some other kind of object
  // is not read as image information. An object whose class is unknown fails the comparison too.
  if (!info || !*info || context.class_of(**info) != 5896u) return std::nullopt;
  auto raw = named_uid(context, **info, 281);
  if (!raw || !*raw || context.class_of(**raw) != 297u) return std::nullopt;
  return context.raw_object_data(**raw);
}

}  // namespace

// The record is a count followed by entries of tag, length, one skipped byte and that many data
// bytes. Unknown tags are stepped over by their length. An entry cut short discards the whole
// result, including fields already read.
std::optional<InddImageInfo> read_indd_image_info(bool big_endian, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, big_endian, 2);
  auto count = c.read_u32();
  if (!count) return std::nullopt;
  InddImageInfo info;
  bool ppi_x = false, ppi_y = false;
  for (uint32_t i = 0; i < *count; ++i) {
    auto tag = c.read_u32();
    auto n = c.read_u32();
    if (!tag || !n || !c.skip(1)) return std::nullopt;
    auto data = c.read_bytes(*n);
    if (!data) return std::nullopt;
    // Gives the entry's first four bytes as a number, or nothing when the entry is shorter, so a
    // short entry is told apart from a stored zero.
    auto value = [&]() -> std::optional<uint32_t> {
      if (data->size() < 4) return std::nullopt;
      return *read_u32_at(big_endian, *data, 0);
    };
    switch (*tag) {
      case 0x67:
        info.has_color_space = value().has_value();
        info.color_space = value().value_or(0);
        break;
      case 0x6C:
        ppi_x = value().has_value();
        // The resolution is a signed 16.16 fixed-point number: 19660800 / 65536 gives 300.
        info.ppi_x = static_cast<int32_t>(value().value_or(0)) / 65536.0;
        break;
      case 0x6D:
        ppi_y = value().has_value();
        info.ppi_y = static_cast<int32_t>(value().value_or(0)) / 65536.0;
        break;
      case 0x6F:
        info.indexed = true;
        break;
      case 0x7D: {
        info.path_name.reset();
        if (data->empty()) break;
        size_t k = (*data)[0];
        // The first byte is the length of the text after it. Bytes 3, a, b, c give the name abc,
        // while a length of 4 on the same data would run past the end and is refused.
        if (k == 0 || k > data->size() - 1) break;
        std::string name(data->begin() + 1, data->begin() + 1 + static_cast<std::ptrdiff_t>(k));
        // A name with any byte outside printable ASCII is dropped, and path_name stays unset.
        if (std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; })) info.path_name = name;
        break;
      }
      default:
        break;
    }
  }
  // One axis alone does not count as a resolution; both entries must have held a full value.
  info.has_ppi = ppi_x && ppi_y;
  return info;
}

// The name follows a nonzero u32 and one byte whose value is not used. A zero marker, a failed
// read and an empty name all give the same result, no channel.
std::optional<std::string> read_indd_clip_alpha_channel(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, big_endian, string_tag);
  auto marker = c.read_u32();
  if (!marker || *marker == 0 || !c.read_u8()) return std::nullopt;
  auto name = c.read_string();
  if (!name || name->empty()) return std::nullopt;
  return *name;
}

Read<std::pair<std::vector<InddGraphicLayer>, bool>> read_indd_graphic_layers(bool big_endian, uint8_t string_tag,
                                                                              std::span<const uint8_t> bytes) {
  // InDesign CS writes a record of four zero bytes for an image without layers: a record that
  // ends before its layer count holds none.
  if (bytes.size() < 14) return std::pair{std::vector<InddGraphicLayer>{}, false};
  ObjectCursor c(bytes, big_endian, string_tag);
  QM_TRY(flag, c.read_u16());
  if (auto s = c.skip(8); !s) return std::unexpected(s.error());
  QM_TRY(n, c.read_u32());
  // Each layer needs at least its five u32 words, 20 bytes, so a 100-byte record can hold no more
  // than 5 layers. Checking this first keeps a damaged count from driving a huge reserve below.
  if (*n > bytes.size() / 20) return std::unexpected(InddError::corrupt(std::to_string(*n) + " graphic layers"));
  std::vector<InddGraphicLayer> layers;
  layers.reserve(*n);
  for (uint32_t i = 0; i < *n; ++i) {
    InddGraphicLayer layer;
    QM_TRY(name_flag, c.read_u8());
    QM_TRY(name, c.read_string());
    layer.name_is_id = *name_flag == 1;
    layer.name = std::move(*name);
    QM_TRY(words, read_u32_run(c, 5));
    layer.id = (*words)[0];
    layer.original_visible = (*words)[1] == 1;
    layer.current_visible = (*words)[2] == 1;
    layer.parent_id = (*words)[3];
    layer.flags = (*words)[4];
    layers.push_back(std::move(layer));
  }
  return std::pair{std::move(layers), *flag == 1};
}

// Each chunk is optional, and a missing one leaves the frame's default value in place. A chunk
// that is present but cannot be decoded fails the whole frame.
Read<InddPlacedFrame> read_indd_placed_frame(ReaderContext& context, uint32_t uid) {
  InddPlacedFrame frame;
  QM_TRY(transform, context.chunk(uid, 337));
  if (*transform) {
    ObjectCursor c = context.cursor(**transform);
    QM_TRY(m, read_indd_geometry(c));
    frame.transform = *m;
  }
  QM_TRY(bounds, context.chunk(uid, 5683));
  if (*bounds) {
    ObjectCursor c = context.cursor(**bounds);
    QM_TRY(values, read_f64_sequence(c, 4));
    std::copy(values->begin(), values->end(), frame.graphic_bounds.begin());
  }
  QM_TRY(link, context.chunk(uid, 36028));
  // The link resource's uid is the u32 at offset 8, hence the minimum of 12 bytes.
  if (*link && (*link)->size() >= 12) {
    QM_TRY(resource, read_indd_link_resource(context, *read_u32_at(context.big_endian(), **link, 8)));
    if (*resource) {
      // The embedded bytes are taken out before the link itself is moved, and the reset then
      // leaves the link without any. They are held in one place only, the frame.
      frame.embedded_data = std::move((*resource)->embedded_data);
      (*resource)->embedded_data.reset();
      frame.link = std::move(**resource);
    }
  }
  return frame;
}

// An empty result means the object is not a graphic, while an error means it is one that could not
// be read. Failed chunk fetches end the read. Decoding trouble in the clipping path, settings,
// attributes or layers only adds a warning and leaves that part out, so the rest of the graphic
// survives.
std::expected<std::optional<InddPlacedGraphic>, InddError> read_indd_graphic_item(ReaderContext& context, uint32_t uid) {
  auto kind = graphic_kind(context.class_of(uid));
  if (!kind) return std::nullopt;
  bool be = context.big_endian();
  InddPlacedGraphic g;
  g.uid = uid;
  g.kind = *kind;
  QM_TRY(frame, read_indd_placed_frame(context, uid));
  g.transform = frame->transform;
  g.graphic_bounds = frame->graphic_bounds;
  g.link = std::move(frame->link);
  g.contents = std::move(frame->embedded_data);
  // Contents stored with the graphic are looked up only when there is no link. With a link,
  // contents is whatever the link had embedded, possibly nothing.
  if (!g.link) {
    QM_TRY(contents, own_contents(context, uid, *kind));
    g.contents = std::move(*contents);
  }
  QM_TRY(clipping, context.chunk(uid, 11290));
  // The flags byte at offset 25 is the last one read, so at least 26 bytes are needed. The u16
  // index sits at the odd offset 23.
  if (*clipping && (*clipping)->size() > 25) {
    const std::vector<uint8_t>& b = **clipping;
    InddClippingSettings s;
    s.clip_type = *read_u32_at(be, b, 0);
    s.tolerance = *read_f64_at(be, b, 4);
    s.inset_frame = *read_f64_at(be, b, 12);
    s.threshold = b[20];
    s.index = *chunk_u16(be, std::span(b).subspan(23));
    s.flags = b[25];
    g.clipping = s;
    // Clip type 0 skips the path read. For other types the path comes from the graphic's own uid.
    if (s.clip_type != 0) {
      auto path = read_indd_path_geometry(context, uid);
      if (path)
        g.clipping_path = std::move(*path);
      else
        context.warn("graphic " + std::to_string(uid) + ": clipping path not read (" + path.error().display() + ")");
    }
  }
  QM_TRY(wrap, read_indd_text_wrap_path(context, uid));
  g.text_wrap = std::move(*wrap);
  QM_TRY(contour, context.chunk(uid, 14141));
  if (*contour && (*contour)->size() >= 18) {
    g.contour_type = *read_u32_at(be, **contour, 0);
    uint8_t inside = (**contour)[17];
    // Values 0 and 1 are kept and everything higher is folded into 2, so a stored 7 becomes 2.
    g.contour_inside_edges = inside <= 1 ? inside : 2;
  }
  if (auto settings = read_indd_item_settings(context, uid))
    g.settings = std::move(*settings);
  else
    context.warn("graphic " + std::to_string(uid) + ": settings left out: " + settings.error().display());
  QM_TRY(style, named_uid(context, uid, 112918));
  // A zero uid means no object style, the same as a missing chunk.
  if (*style && **style != 0) g.object_style_uid = *style;
  QM_TRY(attrs, context.chunk(uid, 28163));
  if (*attrs) {
    auto list = read_attribute_list_from(be, context.string_tag(), **attrs, context.database().read_log);
    if (list)
      g.attributes = std::move(*list);
    else
      context.warn("graphic " + std::to_string(uid) + ": attribute list left out: " + list.error().display());
  }
  if (*kind == InddGraphicKind::Image) {
    QM_TRY(info, context.chunk(uid, 5896));
    if (*info) g.image_info = read_indd_image_info(be, **info);
  }
  QM_TRY(profile, named_uid(context, uid, 31759));
  g.profile = *profile;
  QM_TRY(policies, context.chunk(uid, 31810));
  // Four u32 values take 16 bytes, so the array is stored complete or not at all.
  if (*policies && (*policies)->size() >= 16) {
    std::array<uint32_t, 4> p;
    for (size_t i = 0; i < 4; ++i) p[i] = *read_u32_at(be, **policies, i * 4);
    g.color_policies = p;
  }
  QM_TRY(pdf, context.chunk(uid, 9499));
  if (*pdf && (*pdf)->size() >= 12)
    g.pdf_attributes = InddPdfAttributes{*read_u32_at(be, **pdf, 0), (**pdf)[6], *read_u32_at(be, **pdf, 8)};
  QM_TRY(layers, context.chunk(uid, 6010));
  if (*layers) {
    auto read = read_indd_graphic_layers(be, context.string_tag(), **layers);
    if (read) {
      g.graphic_layers = std::move(read->first);
      g.layers_flag = read->second;
    } else {
      context.warn("graphic " + std::to_string(uid) + ": layers left out: " + read.error().display());
    }
  }
  QM_TRY(comp, context.chunk(uid, 37385));
  if (*comp && (*comp)->size() >= 8) g.layer_comp = *read_u32_at(be, **comp, 4);
  QM_TRY(io, context.chunk(uid, 5908));
  if (*io && (*io)->size() >= 9) {
    ObjectCursor c = context.cursor(**io);
    c.position = 4;
    // The size check above covers bytes 4 and 5, so this read cannot fail. The string at offset 8
    // can, and its result is tested below.
    uint16_t code = *c.read_u16();
    c.position = 8;
    auto name = c.read_flagged_string();
    // Only codes 0 and 1 are accepted, as false and true. Any other code, or an unreadable name,
    // leaves the preference unset without a warning.
    if (code <= 1 && name) g.io_preference = InddImageIoPreference{code == 1, std::move(name->first), name->second};
  }
  if (*kind == InddGraphicKind::Image) {
    QM_TRY(alpha, context.chunk(uid, 6012));
    if (*alpha) g.clip_alpha_channel = read_indd_clip_alpha_channel(be, context.string_tag(), **alpha);
  }
  if (*kind == InddGraphicKind::ImportedPage) {
    QM_TRY(page, named_uid(context, uid, 9477));
    g.imported_page_number = *page;
  }
  return g;
}

}  // namespace indd
