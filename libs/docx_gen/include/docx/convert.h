// The image converter interface the DOCX writer is given.
#pragma once

#include <memory>
#include <string_view>

namespace docx {

class ImageConverter {
 public:
  virtual ~ImageConverter() = default;
  virtual std::string_view name() const = 0;
  virtual bool available() const = 0;
};

// The in-process converter, then ImageMagick, then sips.
std::shared_ptr<ImageConverter> builtin_first_converter();
// ImageMagick, then sips.
std::shared_ptr<ImageConverter> imagemagick_converter();
// The in-process converter alone.
std::shared_ptr<ImageConverter> builtin_only_converter();

}  // namespace docx
