#include "interp.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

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

struct Instance {
  void* handle = nullptr;
  std::filesystem::path dir;
  bool compositor_used = false;
  std::string output;  // the interpreter's own text of the current run, bounded

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() {
    if (handle) {
      std::lock_guard lock(lifecycle_mutex());
      gs().exit(handle);
      gs().delete_instance(handle);
    }
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }

  // The interpreter's first line of complaint, else its code.
  std::string error_text(int code) const {
    std::string_view text(output);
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
};

namespace {

int on_input(void*, char*, int) { return 0; }

int on_output(void* self, const char* text, int len) {
  std::string& out = static_cast<Instance*>(self)->output;
  if (len > 0 && out.size() < kMaxOutput) out.append(text, std::min(static_cast<size_t>(len), kMaxOutput - out.size()));
  return len;
}

std::expected<std::unique_ptr<Instance>, std::string> start_instance() {
  const GsApi& api = gs();
  if (!api.error.empty()) return std::unexpected(api.error);
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::absolute(std::filesystem::temp_directory_path(ec), ec);
  if (ec) return std::unexpected("no temporary folder: " + ec.message());
  std::string pattern = (tmp / "quillmere-raster-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::unexpected("cannot create a temporary folder in " + tmp.string());
  auto inst = std::make_unique<Instance>();
  inst->dir = pattern;

  // The folder's name goes into the interpreter's output template: "%" is doubled, and the
  // absolute path cannot be read as a pipe.
  std::string out_arg = "-sOutputFile=";
  for (char c : inst->dir.string()) {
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
  if (api.new_instance(&inst->handle, inst.get()) < 0 || !inst->handle) {
    inst->handle = nullptr;
    return std::unexpected("the interpreter cannot start");
  }
  api.set_stdio(inst->handle, &on_input, &on_output, &on_output);
  api.set_arg_encoding(inst->handle, GS_ARG_ENCODING_UTF8);
  int code = api.init_with_args(inst->handle, static_cast<int>(std::size(args)), const_cast<char**>(args));
  if (code < 0) {
    std::string e = inst->error_text(code);
    api.exit(inst->handle);
    api.delete_instance(inst->handle);
    inst->handle = nullptr;
    return std::unexpected(e);
  }
  ++g_starts;
  return inst;
}

// Started instances between renderers: one whose compositor is unused and one whose compositor
// is used (it still serves programs without transparency). Once a renderer has used an
// instance's compositor, the next fresh instance is started in the background while drawing
// goes on.
class Pool {
 public:
  static Pool& get() {
    static Pool pool;
    return pool;
  }

  // A waiting instance (after the one being started, if any), else a new one. `fresh`: its
  // compositor must be unused.
  std::expected<std::unique_ptr<Instance>, std::string> take(bool fresh) {
    {
      std::unique_lock lock(m_);
      if (!fresh && used_) return std::move(used_);
      ready_.wait(lock, [&] { return !starting_; });
      if (fresh_) return std::move(fresh_);
    }
    return start_instance();
  }

  void give_back(std::unique_ptr<Instance> inst) {
    if (!inst) return;
    std::lock_guard lock(m_);
    std::unique_ptr<Instance>& slot = inst->compositor_used ? used_ : fresh_;
    if (!slot) slot = std::move(inst);
  }

  void start_spare() {
    std::lock_guard lock(m_);
    if (fresh_ || starting_) return;
    if (worker_.joinable()) worker_.join();  // finished: nothing is being started
    try {
      starting_ = true;
      worker_ = std::thread([this] {
        auto inst = start_instance();
        std::lock_guard lock(m_);
        if (inst && !fresh_) fresh_ = std::move(*inst);
        starting_ = false;
        ready_.notify_all();
      });
    } catch (const std::system_error&) {
      starting_ = false;  // no thread: the next renderer starts its own
    }
  }

  ~Pool() {
    if (worker_.joinable()) worker_.join();
  }

 private:
  // What the pool's instances end with outlives it.
  Pool() {
    (void)gs();
    (void)lifecycle_mutex();
  }

  std::mutex m_;
  std::condition_variable ready_;
  std::unique_ptr<Instance> fresh_, used_;
  bool starting_ = false;
  std::thread worker_;
};

}  // namespace

uint64_t Interpreter::starts() { return g_starts.load(); }

Interpreter::Interpreter() = default;

Interpreter::~Interpreter() { Pool::get().give_back(std::move(instance_)); }

std::expected<std::optional<Page>, std::string> Interpreter::render(std::string_view program, double dpi,
                                                                    bool transparency) {
  // Ghostscript 10.0 draws every page of its transparency compositor after the first without
  // antialiasing: such a program gets an instance whose compositor is still unused.
  if (instance_ && transparency && instance_->compositor_used) Pool::get().give_back(std::move(instance_));
  if (!instance_) {
    auto taken = Pool::get().take(transparency);
    if (!taken) return std::unexpected(taken.error());
    instance_ = std::move(*taken);
  }
  Instance& inst = *instance_;
  inst.output.clear();

  char prelude[96];
  std::snprintf(prelude, sizeof prelude, "<< /HWResolution [%.4f %.4f] >> setpagedevice\n", dpi, dpi);
  int exit_code = 0;
  const GsApi& api = gs();
  int code = api.run_string_begin(inst.handle, 0, &exit_code);
  auto feed = [&](std::string_view text) {
    while (code >= 0 && !text.empty()) {
      unsigned n = static_cast<unsigned>(std::min<size_t>(text.size(), kChunk));
      code = api.run_string_continue(inst.handle, text.data(), n, 0, &exit_code);
      if (code == gs_error_NeedInput) code = 0;
      text.remove_prefix(n);
    }
  };
  feed(prelude);
  feed(program);
  if (code >= 0) code = api.run_string_end(inst.handle, 0, &exit_code);
  if (code < 0) {
    // The instance's state after a failed program is unknown: the next program gets a new one.
    std::string e = inst.error_text(code);
    instance_.reset();
    return std::unexpected(e);
  }
  if (transparency && !inst.compositor_used) {
    inst.compositor_used = true;
    Pool::get().start_spare();
  }

  // Every page the program made lies in the folder; the first is the answer, all are removed.
  std::vector<std::pair<unsigned long, std::filesystem::path>> pages;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(inst.dir, ec)) {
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
