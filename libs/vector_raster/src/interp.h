// The PostScript interpreter behind the renderer: Ghostscript through its C API, one instance
// kept for many programs, pages written by its pngalpha device into a private folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace raster::detail {

struct Page {
  std::vector<uint8_t> rgba;  // straight alpha, rows from the top; transparent where nothing painted
  uint32_t width = 0, height = 0;
};

class Interpreter {
 public:
  Interpreter() = default;
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Renders the program at dpi and gives its first page, none when it made no page, or the
  // interpreter's error text. `transparency`: the program pushes the transparency compositor.
  std::expected<std::optional<Page>, std::string> render(std::string_view program, double dpi, bool transparency);

  // Instances started so far (tests and the benchmark watch the start-up cost).
  static uint64_t starts();

 private:
  std::expected<void, std::string> start();
  void stop();
  std::string error_text(int code) const;
  static int on_input(void* self, char* buf, int len);
  static int on_output(void* self, const char* text, int len);

  void* instance_ = nullptr;
  std::filesystem::path dir_;
  bool compositor_used_ = false;
  std::string output_;  // the interpreter's own text of the current run, bounded
};

}  // namespace raster::detail
