// Real fonts from Debian's packages (fonts-noto-cjk, fonts-nanum, fonts-dejavu-core).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fs.h"

namespace fonttest {

inline const std::filesystem::path kNotoSans = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline const std::filesystem::path kNotoSansBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
inline const std::filesystem::path kNanumGothic = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
inline const std::filesystem::path kNanumGothicBold = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";
inline const std::filesystem::path kNanumMyeongjo = "/usr/share/fonts/truetype/nanum/NanumMyeongjo.ttf";
inline const std::filesystem::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::filesystem::path kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const std::filesystem::path kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// The file must exist and be readable, as the result of read_file is dereferenced without a check;
// a test that uses a font path needs its package installed.
inline std::vector<uint8_t> bytes_of(const std::filesystem::path& p) { return *support::read_file(p); }

// Sets (or, with none, removes) an environment variable for a scope, restoring it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into a string before setenv or unsetenv runs, since either may
    // invalidate the pointer getenv gave. A variable that was not set leaves saved_ empty, which
    // makes the destructor remove it again.
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Guards on one variable may nest: they unwind in reverse order, each putting back what it
  // found.
  ~EnvGuard() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace fonttest
