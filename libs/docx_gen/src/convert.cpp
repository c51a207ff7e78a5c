#include "docx/convert.h"

namespace docx {
namespace {

// Until the image pipeline lands every converter declines: pictures that need one become
// placeholders and are reported by the writer.
class UnavailableConverter final : public ImageConverter {
 public:
  explicit UnavailableConverter(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  bool available() const override { return false; }

 private:
  std::string_view name_;
};

}  // namespace

std::shared_ptr<ImageConverter> builtin_first_converter() { return std::make_shared<UnavailableConverter>("chain"); }
std::shared_ptr<ImageConverter> imagemagick_converter() { return std::make_shared<UnavailableConverter>("chain"); }
std::shared_ptr<ImageConverter> builtin_only_converter() { return std::make_shared<UnavailableConverter>("builtin"); }

}  // namespace docx
