#include "interp.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/library.h"

namespace raster::detail {

namespace {

// Creating and ending instances touches the library's process-wide state.
std::mutex& lifecycle_mutex() {
  static std::mutex m;
  return m;
}

std::atomic<uint64_t> g_starts{0};
std::atomic<uint64_t> g_runs{0};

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
constexpr std::string_view kPageTag = "QMPAGE ";
constexpr uint64_t kMaxPagePixels = uint64_t{1} << 28;  // far above any budget
constexpr size_t kMaxIdle = 4;                           // started instances kept between renderers

// Pages are never printed: the programs' closing showpage sends the device's own pixels (red,
// green, blue and inverted alpha, rows from the top) to standard output after a line with the
// page's size, which spares the encoding of a PNG file and its decoding. Rows go in blocks of
// about 1 MB (one operator call each) through one string the instance keeps (a new string per
// block was allocated and cleared in the interpreter's memory for every page). The page is not
// erased here: every program begins by setting its page size and erasing the page.
constexpr std::string_view kPageProcs = R"(/QMrows 0 string def
/showpage {
  7 dict begin
  /d currentdevice def
  d getdeviceprops >> /HWSize get aload pop /h exch def /w exch def
  /f (%stdout) (w) file def
  f (QMPAGE ) writestring f w 12 string cvs writestring f ( ) writestring
  f h 12 string cvs writestring f (\n) writestring
  /k 1048576 w 4 mul idiv 1 max h min def
  QMrows length w 4 mul k mul lt { userdict /QMrows w 4 mul k mul string put } if
  0 k h 1 sub { /y exch def d y QMrows 0 w 4 mul k h y sub min mul getinterval copyscanlines f exch writestring } for
  f flushfile
  end
  initgraphics
} bind def
)";

}  // namespace

struct Instance {
  void* handle = nullptr;
  double dpi = 0;      // the device's resolution, set by an earlier program
  std::string output;  // the interpreter's own text of the current run, bounded

  // The page of the current run as it arrives on standard output.
  std::string line;       // the text line being read before the page's pixels
  bool in_page = false;   // the size line was read: what follows are pixels
  bool bad_size = false;  // the size line was unreadable or absurd
  uint32_t width = 0, height = 0;
  RowSink* sink = nullptr;   // where the page's rows go
  std::vector<uint8_t> row;  // the row being filled
  uint64_t bytes = 0;        // pixel bytes taken within the announced size
  uint64_t extra = 0;        // bytes beyond it

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() {
    if (handle) {
      std::lock_guard lock(lifecycle_mutex());
      gs().exit(handle);
      gs().delete_instance(handle);
    }
  }

  void begin_run(RowSink& to) {
    output.clear();
    line.clear();
    in_page = bad_size = false;
    width = height = 0;
    sink = &to;
    row = {};
    bytes = extra = 0;
  }

  void note(const char* text, size_t len) {
    if (output.size() < kMaxOutput) output.append(text, std::min(len, kMaxOutput - output.size()));
  }

  // Standard output: text, then at most one page after its size line, then text again. The
  // text (the size line aside) is the interpreter's to say, and is kept apart from the pixels.
  void take(const char* data, size_t len) {
    while (len > 0 && !in_page) {
      const char c = *data++;
      --len;
      if (c != '\n') {
        if (line.size() < kMaxOutput) line += c;
        continue;
      }
      if (line.starts_with(kPageTag)) {
        start_page(std::string_view(line).substr(kPageTag.size()));
      } else {
        note(line.data(), line.size());
        note("\n", 1);
      }
      line.clear();
    }
    if (len == 0 || !in_page) return;
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    const uint64_t room = bad_size ? 0 : uint64_t{width} * height * 4 - bytes;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, room));
    extra += len - n;
    note(data + n, len - n);
    bytes += n;
    const size_t stride = size_t{width} * 4;
    for (size_t left = n; left > 0;) {
      const size_t part = std::min(left, stride - row.size());
      row.insert(row.end(), in, in + part);
      in += part;
      left -= part;
      if (row.size() < stride) return;
      for (size_t i = 3; i < stride; i += 4) row[i] = static_cast<uint8_t>(255 - row[i]);
      sink->row(row.data());
      row.clear();
    }
  }

  void start_page(std::string_view size) {
    in_page = true;
    unsigned long long w = 0, h = 0;
    char more = 0;
    if (std::sscanf(std::string(size).c_str(), "%llu %llu%c", &w, &h, &more) != 2 || w == 0 || h == 0 ||
        w > kMaxPagePixels || h > kMaxPagePixels || w * h > kMaxPagePixels) {
      bad_size = true;
      return;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    row.reserve(size_t{width} * 4);
    sink->begin(width, height);
  }

  // The interpreter's first line of complaint, else its code.
  std::string error_text(int code) const {
    const std::string said = output + line;  // a last line without its end counts too
    std::string_view text(said);
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view l = text.substr(0, end);
      while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.remove_suffix(1);
      if (!l.empty()) return std::string(l.substr(0, 200));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    return "error " + std::to_string(code);
  }
};

namespace {

int on_input(void*, char*, int) { return 0; }

int on_stdout(void* self, const char* data, int len) {
  if (len > 0) static_cast<Instance*>(self)->take(data, static_cast<size_t>(len));
  return len;
}

int on_stderr(void* self, const char* text, int len) {
  if (len > 0) static_cast<Instance*>(self)->note(text, static_cast<size_t>(len));
  return len;
}

// Runs program text on the instance; the interpreter's code (below 0 on failure).
int run(Instance& inst, std::initializer_list<std::string_view> parts) {
  const GsApi& api = gs();
  int exit_code = 0;
  int code = api.run_string_begin(inst.handle, 0, &exit_code);
  for (std::string_view text : parts) {
    while (code >= 0 && !text.empty()) {
      unsigned n = static_cast<unsigned>(std::min<size_t>(text.size(), kChunk));
      code = api.run_string_continue(inst.handle, text.data(), n, 0, &exit_code);
      if (code == gs_error_NeedInput) code = 0;
      text.remove_prefix(n);
    }
  }
  if (code >= 0) code = api.run_string_end(inst.handle, 0, &exit_code);
  return code;
}

std::expected<std::unique_ptr<Instance>, std::string> start_instance() {
  const GsApi& api = gs();
  if (!api.error.empty()) return std::unexpected(api.error);
  auto inst = std::make_unique<Instance>();
  const char* args[] = {"quillmere",           "-dSAFER",          "-dALLOWPSTRANSPARENCY",
                        "-q",                  "-dNOPAUSE",        "-dBATCH",
                        "-sDEVICE=pngalpha",   "-dGraphicsAlphaBits=4",
                        "-dUseFastColor",      // no ICC colour management
                        "-dMaxBitmap=2000000000",  // one band: the compositor fails on banded pages
                        "-sOutputFile=/dev/null"};  // nothing is printed (see kPageProcs)
  std::lock_guard lock(lifecycle_mutex());
  if (api.new_instance(&inst->handle, inst.get()) < 0 || !inst->handle) {
    inst->handle = nullptr;
    return std::unexpected("the interpreter cannot start");
  }
  api.set_stdio(inst->handle, &on_input, &on_stdout, &on_stderr);
  api.set_arg_encoding(inst->handle, GS_ARG_ENCODING_UTF8);
  int code = api.init_with_args(inst->handle, static_cast<int>(std::size(args)), const_cast<char**>(args));
  if (code >= 0) code = run(*inst, {kPageProcs});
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

// Started instances between renderers.
class Pool {
 public:
  static Pool& get() {
    static Pool pool;
    return pool;
  }

  // A waiting instance, else none.
  std::unique_ptr<Instance> take_waiting() {
    std::lock_guard lock(m_);
    if (idle_.empty()) return nullptr;
    auto inst = std::move(idle_.back());
    idle_.pop_back();
    return inst;
  }

  // A waiting instance, else a new one.
  std::expected<std::unique_ptr<Instance>, std::string> take() {
    if (auto inst = take_waiting()) return inst;
    return start_instance();
  }

  void give_back(std::unique_ptr<Instance> inst) {
    if (!inst) return;
    std::lock_guard lock(m_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(inst));
  }

  // Starts one more instance on a thread of its own for the drawings to come, unless one is on
  // its way: nobody waits for it but the pool's end.
  void grow() {
    std::lock_guard lock(m_);
    if (growing_ || closing_) return;
    if (grower_.joinable()) grower_.join();  // the last one, done
    growing_ = true;
    try {
      grower_ = std::thread([this] {
        auto inst = start_instance();
        if (inst) give_back(std::move(*inst));
        std::lock_guard done(m_);
        growing_ = false;
      });
    } catch (const std::system_error&) {
      growing_ = false;
    }
  }

  ~Pool() {
    std::thread grower;
    {
      std::lock_guard lock(m_);
      closing_ = true;
      grower = std::move(grower_);
    }
    if (grower.joinable()) grower.join();
  }

 private:
  // What the pool's instances end with outlives it.
  Pool() {
    (void)gs();
    (void)lifecycle_mutex();
  }

  std::mutex m_;
  std::vector<std::unique_ptr<Instance>> idle_;
  std::thread grower_;
  bool growing_ = false, closing_ = false;
};

}  // namespace

uint64_t Interpreter::starts() { return g_starts.load(); }
uint64_t Interpreter::runs() { return g_runs.load(); }

Interpreter::Interpreter() = default;

// A renderer that drew nothing leaves the pool unmade: making it loads the library.
Interpreter::~Interpreter() {
  if (instance_) Pool::get().give_back(std::move(instance_));
}

void Interpreter::start_another() { Pool::get().grow(); }

bool Interpreter::ready(bool may_start) {
  if (!instance_) instance_ = Pool::get().take_waiting();
  if (!instance_ && may_start)
    if (auto taken = Pool::get().take()) instance_ = std::move(*taken);
  return instance_ != nullptr;
}

namespace {

// Gathers the rows into one page.
class PageRows final : public RowSink {
 public:
  Page page;
  void begin(uint32_t width, uint32_t height) override {
    page.width = width;
    page.height = height;
    page.rgba.reserve(size_t{width} * height * 4);
  }
  void row(const uint8_t* rgba) override { page.rgba.insert(page.rgba.end(), rgba, rgba + size_t{page.width} * 4); }
};

}  // namespace

std::expected<std::optional<Page>, std::string> Interpreter::render(std::string_view program, double dpi) {
  PageRows rows;
  auto size = render(program, dpi, rows);
  if (!size) return std::unexpected(size.error());
  if (!*size) return std::optional<Page>{};
  // A short page is handed on as it came: the renderer tests its byte count.
  rows.page.bytes = (*size)->bytes;
  return std::optional<Page>(std::move(rows.page));
}

std::expected<std::optional<PageSize>, std::string> Interpreter::render(std::string_view program, double dpi, RowSink& sink) {
  ++g_runs;
  if (!instance_) {
    auto taken = Pool::get().take();
    if (!taken) return std::unexpected(taken.error());
    instance_ = std::move(*taken);
  }
  Instance& inst = *instance_;
  inst.begin_run(sink);

  // Every change of the device's properties reopens it: the resolution is set only when it
  // changes, on the device alone (the program's page set-up puts it back into service).
  char prelude[2 * 320 + 64] = "";  // room for any two numbers written at four decimals
  if (dpi != inst.dpi)
    std::snprintf(prelude, sizeof prelude, "mark /HWResolution [%.4f %.4f] currentdevice putdeviceprops pop\n", dpi, dpi);
  const int code = run(inst, {prelude, program});
  inst.sink = nullptr;
  if (code < 0) {
    // The instance's state after a failed program is unknown: the next program gets a new one.
    std::string e = inst.error_text(code);
    instance_.reset();
    return std::unexpected(e);
  }
  inst.dpi = dpi;
  if (!inst.in_page) return std::optional<PageSize>{};
  if (inst.bad_size) return std::unexpected(std::string("page unreadable: no usable size"));
  if (inst.extra) return std::unexpected("page unreadable: " + std::to_string(inst.extra) + " bytes beyond its size");
  inst.row = {};
  return std::optional<PageSize>(PageSize{inst.width, inst.height, inst.bytes});
}

}  // namespace raster::detail
