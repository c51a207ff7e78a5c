// The in-process converter: PSD, PSB and TIFF decoded here, bitmap and greyscale graphics
// painted with their ink, crop, reduction and encoding.
#include "images/feather.h"
#include "images/media.h"
#include "images/decode.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace images {

// Turns a placed PSD, PSB or TIFF, or a JPEG or PNG that is to be inked, into encoded PNG or JPEG
// bytes inside the process. A conversion reads the whole file, decodes it to one RGBA raster, then
// inks, crops, reduces and encodes that raster in this order. Remarks on CMYK handling and layer
// visibility gather in a mutex-guarded list behind a shared pointer, so copies of a converter add
// to the same list.
BuiltinConverter BuiltinConverter::with_simple_cmyk() {
  BuiltinConverter c;
  c.simple_cmyk = true;
  return c;
}

// Decides by the first four bytes alone, so a file that cannot be opened or is shorter than that
// is declined. A JPEG or PNG passes here even though convert turns it down when the request has no
// ink.
bool BuiltinConverter::handles(const std::filesystem::path& path) const {
  uint8_t head[4];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  size_t n = std::fread(head, 1, 4, f);
  std::fclose(f);
  if (n < 4) return false;
  std::span<const uint8_t> b(head, 4);
  return is_psd(b) || is_tiff(b) || is_jpeg_or_png(b);
}

void BuiltinConverter::note(std::string code, std::string message) const {
  std::lock_guard g(notes_->lock);
  notes_->list.emplace_back(std::move(code), std::move(message));
}

std::vector<ConversionNote> BuiltinConverter::conversion_notes() const {
  std::lock_guard g(notes_->lock);
  return notes_->list;
}

void BuiltinConverter::replay_notes(std::string_view, const std::vector<ConversionNote>& notes,
                                    const std::vector<std::string>&) const {
  // Each note takes the lock for itself, so notes from other threads may land between the replayed
  // ones.
  for (const auto& [code, message] : notes) note(code, message);
}

std::expected<Converted, ConvertError> BuiltinConverter::convert(const convert::ConvertRequest& request) const {
  auto bytes = support::read_file(request.path);
  if (!bytes)
    return std::unexpected(ConvertError::failed("cannot read " + support::path_text(request.path) + ": " +
                                                support::error_text(bytes.error())));
  const std::span<const uint8_t> b(*bytes);
  if (is_jpeg_or_png(b) && !request.ink)
    return std::unexpected(ConvertError::unavailable("builtin backend colours JPEG and PNG only"));
  const CmykIcc* icc = nullptr;
  std::string why = "disabled";
  if (!simple_cmyk) {
    const auto& def = cmyk_icc_default();
    // The pointer stays valid after this block because the profile is a process-wide object held
    // by reference.
    if (def) icc = &*def;
    else why = def.error();
  }
  std::string name = request.path.filename().native();
  // The name goes into note messages, so one that is empty, a dot entry or not valid UTF-8 becomes
  // a question mark.
  if (name.empty() || name == "." || name == ".." || !support::is_valid_utf8(name)) name = "?";

  std::optional<Rgba> image;
  if (!request.layers.empty() && is_psd(b)) {
    auto layered = decode_psd_layers(b, icc, request.layers);
    if (layered) image = std::move(*layered);
    else
      note("DOCX084", name + ": Photoshop layer visibility set in InDesign not applied (" + layered.error() +
                          "); the saved composite image is used, so hidden layers show");
  }
  // Still empty when no layers were asked for, the file is no PSD, or compositing the layers
  // failed; the last case falls back to the saved composite.
  if (!image) {
    static constexpr uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (request.ink && b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
      auto r = decode_jpeg(b);
      if (!r) return std::unexpected(ConvertError::failed(r.error()));
      image = std::move(*r);
    } else if (request.ink && b.size() >= 8 && std::equal(kPngSig, kPngSig + 8, b.begin())) {
      auto r = decode_png(b);
      if (!r) return std::unexpected(ConvertError::failed(r.error()));
      image = std::move(*r);
    } else {
      auto r = decode_with(b, icc);
      if (!r) return std::unexpected(r.error());
      image = std::move(*r);
    }
  }
  // Frees the file's bytes before the pixel steps, so they do not add to the memory of the raster
  // copies; b must not be read after this.
  bytes->clear();
  bytes->shrink_to_fit();
  if (request.ink) apply_ink(*image, *request.ink);
  // A simple conversion is noted only when the profile failed to load, not when simple_cmyk asked
  // for it.
  if (image->cmyk == CmykConversion::Simple && !icc && !simple_cmyk)
    note("DOCX029", name + ": CMYK profile override unreadable, used the simple profile-less conversion (" + why + ")");
  else if (image->cmyk == CmykConversion::Icc && icc)
    note("DOCX030", name + ": CMYK converted with ICC profile " + icc->path + " (Perceptual)");
  bool cropped = false;
  if (request.crop) {
    bool any = false;
    // Fractions within 1e-6 of zero count as no crop: 0, 0, 5e-7, 0 leaves the raster whole and
    // cropped false.
    for (double v : *request.crop) any = any || std::abs(v) > 1e-6;
    if (any) {
      image = crop_rgba(*image, *request.crop);
      cropped = true;
    }
  }
  // The cap is held against the cropped size: 4000 px cut to 2000 px fits a 2000 px cap and keeps
  // its pixels.
  if (request.max_px && (image->width > request.max_px->first || image->height > request.max_px->second))
    image = downscale(*image, request.max_px->first, request.max_px->second);
  Converted out;
  out.width = image->width;
  out.height = image->height;
  out.cropped = cropped;
  if (image->has_alpha) {
    auto png = feather::encode_png(image->data, image->width, image->height);
    if (!png) return std::unexpected(ConvertError::failed("png: " + png.error()));
    out.bytes = std::move(*png);
    out.format = ImageFormat::Png;
  } else {
    // JPEG stores each side in 16 bits, so a larger opaque raster is refused before encoding.
    if (image->width > 65535 || image->height > 65535) return std::unexpected(unsupported("JPEG larger than 65535 px"));
    auto jpeg = encode_jpeg_rgb(image->data, image->width, image->height);
    if (!jpeg) return std::unexpected(ConvertError::failed("jpeg: " + jpeg.error()));
    out.bytes = std::move(*jpeg);
    out.format = ImageFormat::Jpeg;
  }
  return out;
}

}  // namespace images
