// Small graphic files built in code: PDF documents and Photoshop documents.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

// A PDF of the given pages, each with its MediaBox, optional CropBox and /Rotate, and a content
// stream; a correct cross-reference table.
struct PdfPage {
  std::array<double, 4> media{0, 0, 200, 100};
  std::optional<std::array<double, 4>> crop;
  int rotate = 0;
  std::string content;  // e.g. "0 0 0 1 k 0 0 50 50 re f"
};

inline std::string pdf_of(const std::vector<PdfPage>& pages) {
  auto box = [](const std::array<double, 4>& b) {
    std::string s = "[";
    for (int i = 0; i < 4; ++i) s += (i ? " " : "") + std::to_string(b[i]);
    return s + "]";
  };
  std::vector<std::string> objs;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& p = pages[i];
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " + box(p.media);
    if (p.crop) page += " /CropBox " + box(*p.crop);
    if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
    page += " /Contents " + std::to_string(4 + 2 * i) + " 0 R >>";
    objs.push_back(page);
    objs.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// ---- Photoshop documents ------------------------------------------------------------------------

inline void put_be(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// PackBits of one row: literal runs only (always valid, rarely shortest).
inline std::vector<uint8_t> packbits_literal(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < row.size(); i += 128) {
    size_t n = std::min<size_t>(128, row.size() - i);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + n));
  }
  return out;
}

struct Psd {
  uint16_t version = 1;
  uint16_t mode = 3;  // 1 grey, 3 RGB, 4 CMYK, 8 duotone
  uint16_t depth = 8;
  uint32_t width = 2, height = 2;
  // Planes as stored, one per channel, width × height samples of depth/8 bytes (big-endian).
  std::vector<std::vector<uint8_t>> planes;
  uint16_t compression = 0;      // 0 raw, 1 RLE
  std::vector<uint8_t> mode_data;  // colour mode data (duotone options)
  std::vector<uint8_t> layers;     // the layer and mask section's content (without its length)
  std::optional<uint16_t> channels_override;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out{'8', 'B', 'P', 'S'};
    put_be(out, version, 2);
    out.insert(out.end(), 6, 0);
    put_be(out, channels_override.value_or(static_cast<uint16_t>(planes.size())), 2);
    put_be(out, height, 4);
    put_be(out, width, 4);
    put_be(out, depth, 2);
    put_be(out, mode, 2);
    put_be(out, mode_data.size(), 4);
    out.insert(out.end(), mode_data.begin(), mode_data.end());
    put_be(out, 0, 4);  // image resources
    put_be(out, layers.size(), version == 2 ? 8 : 4);
    out.insert(out.end(), layers.begin(), layers.end());
    put_be(out, compression, 2);
    const size_t row = static_cast<size_t>(width) * depth / 8;
    if (compression == 0) {
      for (const auto& p : planes) out.insert(out.end(), p.begin(), p.end());
    } else {
      std::vector<std::vector<uint8_t>> rows;
      for (const auto& p : planes)
        for (uint32_t y = 0; y < height; ++y)
          rows.push_back(packbits_literal(std::vector<uint8_t>(p.begin() + static_cast<long>(y * row),
                                                               p.begin() + static_cast<long>((y + 1) * row))));
      for (const auto& r : rows) put_be(out, r.size(), version == 2 ? 4 : 2);
      for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }
};

// One layer record of a layer section: rectangle, channels (id, raw 8-bit plane), blend key,
// opacity, flags, additional information blocks.
struct PsdLayer {
  std::array<int32_t, 4> rect{};  // top, left, bottom, right
  std::vector<std::pair<int16_t, std::vector<uint8_t>>> channels;
  std::string blend = "norm";
  uint8_t opacity = 255, clipping = 0, flags = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks;  // key, data
};

// The layer and mask section content for the layers (bottom first); `count` negative marks
// merged transparency.
inline std::vector<uint8_t> psd_layer_section(const std::vector<PsdLayer>& layers, bool negative_count = false) {
  std::vector<uint8_t> info;
  int16_t count = static_cast<int16_t>(layers.size());
  put_be(info, static_cast<uint16_t>(negative_count ? -count : count), 2);
  for (const PsdLayer& l : layers) {
    for (int32_t v : l.rect) put_be(info, static_cast<uint32_t>(v), 4);
    put_be(info, l.channels.size(), 2);
    for (const auto& [id, plane] : l.channels) {
      put_be(info, static_cast<uint16_t>(id), 2);
      put_be(info, plane.size() + 2, 4);
    }
    info.insert(info.end(), {'8', 'B', 'I', 'M'});
    info.insert(info.end(), l.blend.begin(), l.blend.end());
    info.push_back(l.opacity);
    info.push_back(l.clipping);
    info.push_back(l.flags);
    info.push_back(0);
    std::vector<uint8_t> extra;
    put_be(extra, 0, 4);  // mask data
    put_be(extra, 0, 4);  // blending ranges
    extra.insert(extra.end(), {0, 0, 0, 0});  // empty name padded to 4
    for (const auto& [key, data] : l.blocks) {
      extra.insert(extra.end(), {'8', 'B', 'I', 'M'});
      extra.insert(extra.end(), key.begin(), key.end());
      put_be(extra, data.size(), 4);
      extra.insert(extra.end(), data.begin(), data.end());
    }
    put_be(info, extra.size(), 4);
    info.insert(info.end(), extra.begin(), extra.end());
  }
  for (const PsdLayer& l : layers)
    for (const auto& [id, plane] : l.channels) {
      put_be(info, 0, 2);
      info.insert(info.end(), plane.begin(), plane.end());
    }
  std::vector<uint8_t> section;
  put_be(section, info.size(), 4);
  section.insert(section.end(), info.begin(), info.end());
  return section;
}

// ---- TIFF ---------------------------------------------------------------------------------------

// One page of a little-endian, uncompressed, single-strip TIFF.
struct TiffPage {
  uint32_t width = 1, height = 1;
  uint16_t bits = 8, samples = 1, photometric = 1;  // 0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 3 palette, 5 CMYK
  std::vector<uint16_t> extra;                      // ExtraSamples values
  std::vector<uint8_t> data;                        // the strip as stored
};

inline std::vector<uint8_t> tiff_of(const std::vector<TiffPage>& pages) {
  auto le = [](std::vector<uint8_t>& o, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto set_le = [](std::vector<uint8_t>& o, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) o[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::vector<uint8_t> out{'I', 'I', 42, 0, 0, 0, 0, 0};
  size_t link = 4;  // where the next IFD offset goes
  for (const TiffPage& p : pages) {
    size_t bits_at = 0;
    if (p.samples > 2) {  // BitsPerSample holds one value per sample: an array outside the IFD
      bits_at = out.size();
      for (int i = 0; i < p.samples; ++i) le(out, p.bits, 2);
    }
    size_t data_at = out.size();
    out.insert(out.end(), p.data.begin(), p.data.end());
    if (out.size() % 2) out.push_back(0);
    std::vector<std::array<uint32_t, 4>> e;  // tag, type, count, value
    e.push_back({256, 4, 1, p.width});
    e.push_back({257, 4, 1, p.height});
    e.push_back({258, 3, p.samples, p.samples > 2 ? static_cast<uint32_t>(bits_at) : p.bits});
    e.push_back({259, 3, 1, 1});
    e.push_back({262, 3, 1, p.photometric});
    e.push_back({273, 4, 1, static_cast<uint32_t>(data_at)});
    e.push_back({277, 3, 1, p.samples});
    e.push_back({278, 4, 1, p.height});
    e.push_back({279, 4, 1, static_cast<uint32_t>(p.data.size())});
    if (p.photometric == 3) {
      size_t map_at = out.size();
      for (int i = 0; i < 3 * (1 << p.bits); ++i) le(out, 0, 2);
      e.push_back({320, 3, static_cast<uint32_t>(3 * (1 << p.bits)), static_cast<uint32_t>(map_at)});
    }
    if (!p.extra.empty()) e.push_back({338, 3, static_cast<uint32_t>(p.extra.size()), p.extra[0]});
    std::sort(e.begin(), e.end());
    size_t ifd = out.size();
    set_le(out, link, ifd, 4);
    le(out, e.size(), 2);
    for (const auto& [tag, type, count, value] : e) {
      le(out, tag, 2);
      le(out, type, 2);
      le(out, count, 4);
      if (type == 3 && count == 1) le(out, value, 2), le(out, 0, 2);
      else if (type == 3 && count == 2) le(out, value, 2), le(out, value, 2);
      else le(out, value, 4);
    }
    link = out.size();
    le(out, 0, 4);
  }
  return out;
}

}  // namespace qmtest
