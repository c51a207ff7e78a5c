// The conversion driver: one input file in, one DOCX package (in memory) out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "docx/package/package.h"
#include "idml/package.h"
#include "support/worker.h"
#include "udm/document.h"

namespace driver {

// Where the font root of a conversion comes from.
struct FontSource {
  enum class Kind { Default, Root, None };
  Kind kind = Kind::None;
  std::filesystem::path root;  // Root only

  static FontSource default_source() { return {Kind::Default, {}}; }
  static FontSource from_root(std::filesystem::path p) { return {Kind::Root, std::move(p)}; }
  static FontSource none() { return {Kind::None, {}}; }
};

struct DriverOptions {
  std::optional<std::filesystem::path> font_map_file;
  std::optional<std::filesystem::path> font_aliases_file;
  std::optional<std::filesystem::path> sidecar;
  FontSource font_source = FontSource::none();
  double image_dpi = 220.0;
  double shape_dpi = 150.0;
  uint64_t shape_pixel_budget = 50'000'000;
  bool include_unplaced = false;
  bool system_fonts = true;
  bool grep_styles = true;
  bool decode_math_fonts = true;
  bool write_equations = true;
  bool convert_images = true;
  bool page_mode = false;
  uint8_t image_backend = 2;
};

struct ConversionOutput {
  std::vector<uint8_t> docx;
  std::vector<udm::ModelDiagnostic> parse_diagnostics;
  std::vector<docx::DocxDiagnostic> docx_diagnostics;
  std::vector<std::string> notes;
  std::optional<std::vector<uint8_t>> idml;
  std::optional<std::string> source_version;
  uint64_t blocks = 0;
  uint64_t pages = 0;
  bool from_indd = false;
};

// The error of loading the input; `path` is the input path as text.
struct InputError {
  struct Io {
    std::string path;
    std::error_code source;
  };
  struct UnknownFormat {
    std::string path;
  };
  struct Indd {
    std::string path;
    std::string message;
  };
  struct Idml {
    std::string path;
    idml::IdmlPackageError source;
  };
  std::variant<Io, UnknownFormat, Indd, Idml> value;

  std::string display() const;
  std::string debug() const;
};

// A chain of messages, head first; shown joined by ": ".
struct DriverError {
  std::vector<std::string> chain;

  static DriverError of(std::string head) { return DriverError{{std::move(head)}}; }
  DriverError& caused_by(std::string cause) {
    chain.push_back(std::move(cause));
    return *this;
  }
  std::string display() const;
};

std::expected<ConversionOutput, DriverError> convert_document(const std::filesystem::path& input,
                                                              const DriverOptions& options);

// The counts a conversion reports: body blocks of all sections, and the page count (the
// "page_count" counter when it is a number >= 0, else the pages of all sections).
uint64_t count_blocks(const udm::Document& document);
uint64_t count_pages(const udm::Document& document);

// The reading diagnostics the INDD road puts ahead of the IDML reader's: INDD001 per warning,
// INDD001 as an Info per note (a record the reader does not know, left out), then one INDD002
// when previews went unused.
std::vector<udm::ModelDiagnostic> indd_reading_diagnostics(std::vector<std::string> warnings,
                                                           std::vector<std::string> notes, size_t preview_count,
                                                           uint64_t preview_graphic_count);

namespace detail {
struct InstalledFonts;  // the installed fonts as the process keeps them
}

class InstalledFontsWarmUp;

// The font set-up of a conversion: fills the writer's fonts block and appends notes. The
// conversion's warm-up, once waited for, hands over the installed fonts its worker has just
// read: they are not checked against their folders a second time.
std::expected<void, DriverError> setup_fonts(const DriverOptions& options, const udm::Document& document,
                                             fonts::FontSetup& fonts, std::vector<std::string>& notes,
                                             const InstalledFontsWarmUp* warm_up = nullptr);

// Reading the installed fonts means opening every font file of the system folders; the first
// conversion of a process does it on a worker thread while the document is being read. The
// list is then kept for the process, and later conversions start no worker: a pooled thread
// checks the kept list against its folders while the document is read instead. `then`, when
// given, runs on the first conversion's worker after the list (a thread costs more than a short
// job). wait() waits for the list; going out of scope waits for the worker.
class InstalledFontsWarmUp {
 public:
  explicit InstalledFontsWarmUp(const DriverOptions& options, std::function<void()> then = {});
  ~InstalledFontsWarmUp();
  InstalledFontsWarmUp(const InstalledFontsWarmUp&) = delete;
  InstalledFontsWarmUp& operator=(const InstalledFontsWarmUp&) = delete;
  void wait();
  // Whether a worker was started (and so runs `then`).
  bool started() const { return worker_.joinable(); }
  // What the worker read, once waited for; none without a worker or when it failed.
  const std::shared_ptr<const detail::InstalledFonts>& found() const { return found_; }

 private:
  std::thread worker_;
  support::SharedWorker::Task check_;  // the kept list's check, on a pooled thread
  std::mutex lock_;
  std::condition_variable read_;
  bool list_read_ = false;
  std::shared_ptr<const detail::InstalledFonts> found_;
};

}  // namespace driver
