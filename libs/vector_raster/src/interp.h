// The PostScript interpreter behind the renderer: Ghostscript through its C API, one instance
// kept for many programs, each page drawn by its pngalpha device and read from its memory through
// standard output. Instances outlive their renderer in a process-wide pool, so a process pays the
// start-up once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace raster::detail {

struct Page {
  std::vector<uint8_t> rgba;  // straight alpha, rows from the top; transparent where nothing painted
  uint32_t width = 0, height = 0;
  uint64_t bytes = 0;  // pixel bytes the interpreter sent: short of width × height × 4 when cut off
};

// Takes a page's rows as they come instead of the page whole.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void begin(uint32_t width, uint32_t height) = 0;  // before the rows
  virtual void row(const uint8_t* rgba) = 0;  // width pixels, straight alpha, from the top
};

// What came of a page given to a sink: rows that arrived whole went to it.
struct PageSize {
  uint32_t width = 0, height = 0;
  uint64_t bytes = 0;  // as in Page
};

struct Instance;  // one started interpreter and its output folder

class Interpreter {
 public:
  Interpreter();
  ~Interpreter();  // a healthy instance goes back to the pool
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Renders the program at dpi and gives its first page, none when it made no page, or the
  // interpreter's error text.
  std::expected<std::optional<Page>, std::string> render(std::string_view program, double dpi);
  // The same with the page's rows handed to the sink as they come.
  std::expected<std::optional<PageSize>, std::string> render(std::string_view program, double dpi, RowSink& sink);

  // Takes an instance for the programs to come: a waiting one, else, when may_start, a new one
  // (render() would otherwise take it at the first program). False when none was had.
  bool ready(bool may_start);

  // Starts an instance on another thread for later renders, which find it waiting.
  static void start_another();

  // Instances started so far (tests and the benchmark watch the start-up cost).
  static uint64_t starts();
  // Programs given to render() so far.
  static uint64_t runs();

 private:
  std::unique_ptr<Instance> instance_;
};

}  // namespace raster::detail
