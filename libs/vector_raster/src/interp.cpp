#include "interp.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "support/fs.h"
#include "support/library.h"

namespace raster::detail {

namespace {

// Creating and ending instances touches the library's process-wide state.
std::mutex& lifecycle_mutex() {
  static std::mutex m;
  return m;
}

std::atomic<uint64_t> g_starts{0};

// The interpreter library and the many libraries it needs are loaded at the first drawing, not
// at the start of every process: most conversions draw nothing.
struct GsApi {
  decltype(&gsapi_new_instance) new_instance = nullptr;
  decltype(&gsapi_delete_instance) delete_instance = nullptr;
  decltype(&gsapi_set_stdio) set_stdio = nullptr;
  decltype(&gsapi_set_arg_encoding) set_arg_encoding = nullptr;
  decltype(&gsapi_init_with_args) init_with_args = nullptr;
  decltype(&gsapi_run_string_begin) run_string_begin = nullptr;
  decltype(&gsapi_run_string_continue) run_string_continue = nullptr;
  decltype(&gsapi_run_string_end) run_string_end = nullptr;
  decltype(&gsapi_exit) exit = nullptr;
  std::string error;  // why the library is unusable; empty when it loaded
};

GsApi load_gs() {
  GsApi api;
  auto lib = support::open_library(QM_GHOSTSCRIPT_SONAME, "the interpreter library");
  if (!lib) {
    api.error = lib.error();
    return api;
  }
  using support::bind_symbol;
  void* l = *lib;
  if (!bind_symbol(l, "gsapi_new_instance", api.new_instance) || !bind_symbol(l, "gsapi_delete_instance", api.delete_instance) ||
      !bind_symbol(l, "gsapi_set_stdio", api.set_stdio) || !bind_symbol(l, "gsapi_set_arg_encoding", api.set_arg_encoding) ||
      !bind_symbol(l, "gsapi_init_with_args", api.init_with_args) ||
      !bind_symbol(l, "gsapi_run_string_begin", api.run_string_begin) ||
      !bind_symbol(l, "gsapi_run_string_continue", api.run_string_continue) ||
      !bind_symbol(l, "gsapi_run_string_end", api.run_string_end) || !bind_symbol(l, "gsapi_exit", api.exit))
    api.error = "the interpreter library " QM_GHOSTSCRIPT_SONAME " lacks its C interface";
  return api;
}

const GsApi& gs() {
  static const GsApi api = load_gs();
  return api;
}

constexpr size_t kMaxOutput = 4096;
constexpr unsigned kChunk = 65535;  // the most one string piece may hold

std::expected<Page, std::string> decode_png(const std::vector<uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::unexpected(std::string("page unreadable: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  Page page;
  page.width = image.width;
  page.height = image.height;
  page.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, page.rgba.data(), 0, nullptr)) {
    std::string e = std::string("page unreadable: ") + image.message;
    png_image_free(&image);
    return std::unexpected(e);
  }
  return page;
}

}  // namespace

uint64_t Interpreter::starts() { return g_starts.load(); }

Interpreter::~Interpreter() { stop(); }

int Interpreter::on_input(void*, char*, int) { return 0; }

int Interpreter::on_output(void* self, const char* text, int len) {
  auto* me = static_cast<Interpreter*>(self);
  if (len > 0 && me->output_.size() < kMaxOutput)
    me->output_.append(text, std::min(static_cast<size_t>(len), kMaxOutput - me->output_.size()));
  return len;
}

std::expected<void, std::string> Interpreter::start() {
  const GsApi& api = gs();
  if (!api.error.empty()) return std::unexpected(api.error);
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::absolute(std::filesystem::temp_directory_path(ec), ec);
  if (ec) return std::unexpected("no temporary folder: " + ec.message());
  std::string pattern = (tmp / "quillmere-raster-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::unexpected("cannot create a temporary folder in " + tmp.string());
  dir_ = pattern;

  // The folder's name goes into the interpreter's output template: "%" is doubled, and the
  // absolute path cannot be read as a pipe.
  std::string out_arg = "-sOutputFile=";
  for (char c : dir_.string()) {
    if (c == '%') out_arg += '%';
    out_arg += c;
  }
  out_arg += "/%d.png";

  const char* args[] = {"quillmere",           "-dSAFER",          "-dALLOWPSTRANSPARENCY",
                        "-q",                  "-dNOPAUSE",        "-dBATCH",
                        "-sDEVICE=pngalpha",   "-dGraphicsAlphaBits=4",
                        "-dUseFastColor",      // no ICC colour management
                        "-dMaxBitmap=2000000000",  // one band: the compositor fails on banded pages
                        out_arg.c_str()};
  std::lock_guard lock(lifecycle_mutex());
  void* inst = nullptr;
  if (api.new_instance(&inst, this) < 0 || !inst) {
    std::filesystem::remove_all(dir_, ec);
    return std::unexpected("the interpreter cannot start");
  }
  api.set_stdio(inst, &Interpreter::on_input, &Interpreter::on_output, &Interpreter::on_output);
  api.set_arg_encoding(inst, GS_ARG_ENCODING_UTF8);
  output_.clear();
  int code = api.init_with_args(inst, static_cast<int>(std::size(args)), const_cast<char**>(args));
  if (code < 0) {
    std::string e = error_text(code);
    api.exit(inst);
    api.delete_instance(inst);
    std::filesystem::remove_all(dir_, ec);
    return std::unexpected(e);
  }
  instance_ = inst;
  compositor_used_ = false;
  ++g_starts;
  return {};
}

void Interpreter::stop() {
  if (instance_) {
    std::lock_guard lock(lifecycle_mutex());
    gs().exit(instance_);
    gs().delete_instance(instance_);
    instance_ = nullptr;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string Interpreter::error_text(int code) const {
  // The interpreter's first line of complaint, else its code.
  std::string_view text(output_);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) return std::string(line.substr(0, 200));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "error " + std::to_string(code);
}

std::expected<std::optional<Page>, std::string> Interpreter::render(std::string_view program, double dpi,
                                                                    bool transparency) {
  // Ghostscript 10.0 draws every page of its transparency compositor after the first without
  // antialiasing: such a program gets an instance whose compositor is still unused.
  if (instance_ && transparency && compositor_used_) stop();
  if (!instance_)
    if (auto started = start(); !started) return std::unexpected(started.error());
  output_.clear();

  char prelude[96];
  std::snprintf(prelude, sizeof prelude, "<< /HWResolution [%.4f %.4f] >> setpagedevice\n", dpi, dpi);
  int exit_code = 0;
  const GsApi& api = gs();
  int code = api.run_string_begin(instance_, 0, &exit_code);
  auto feed = [&](std::string_view text) {
    while (code >= 0 && !text.empty()) {
      unsigned n = static_cast<unsigned>(std::min<size_t>(text.size(), kChunk));
      code = api.run_string_continue(instance_, text.data(), n, 0, &exit_code);
      if (code == gs_error_NeedInput) code = 0;
      text.remove_prefix(n);
    }
  };
  feed(prelude);
  feed(program);
  if (code >= 0) code = api.run_string_end(instance_, 0, &exit_code);
  if (transparency) compositor_used_ = true;
  if (code < 0) {
    // The instance's state after a failed program is unknown: the next program gets a new one.
    std::string e = error_text(code);
    stop();
    return std::unexpected(e);
  }

  // Every page the program made lies in the folder; the first is the answer, all are removed.
  std::vector<std::pair<unsigned long, std::filesystem::path>> pages;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".png")) continue;
    pages.emplace_back(std::strtoul(name.c_str(), nullptr, 10), entry.path());
  }
  if (pages.empty()) return std::optional<Page>{};
  std::sort(pages.begin(), pages.end());
  auto bytes = support::read_file(pages.front().second);
  for (const auto& p : pages) std::filesystem::remove(p.second, ec);
  if (!bytes) return std::unexpected("page unreadable: " + support::error_text(bytes.error()));
  auto page = decode_png(*bytes);
  if (!page) return std::unexpected(page.error());
  return std::optional<Page>(std::move(*page));
}

}  // namespace raster::detail
