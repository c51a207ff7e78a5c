// The converter interface, the chain, the external converters (ImageMagick, sips) and the
// standard chains.
#include "images/convert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "images/decode.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/utf8.h"

// posix_spawn takes the child's environment as an argument. run() hands over this one, so external
// programs see the same variables as the current process.
extern char** environ;

namespace images {

std::string_view ext(ImageFormat f) { return f == ImageFormat::Png ? "png" : "jpeg"; }
std::string_view content_type(ImageFormat f) { return f == ImageFormat::Png ? "image/png" : "image/jpeg"; }

// The kind picks the prefix. Chain::convert relies on the same split: an Unavailable member is
// passed over, while the text of any other error is kept for the fallback note or the final
// message.
std::string ConvertError::display() const {
  return (kind == Kind::Unavailable ? "no image converter available: " : "conversion failed: ") + text;
}

// Pairs each note with this converter's own name(). Chain has its own version, because its members
// must appear under their names and not under the chain's.
std::vector<NamedNote> ImageConverter::named_notes() const {
  std::vector<NamedNote> out;
  for (auto& [code, message] : conversion_notes()) out.emplace_back(std::string(name()), code, message);
  return out;
}

namespace {

// Notes carry the bare file name without its directories, so "/a/b/logo.tif" becomes "logo.tif".
// An empty name, "." or "..", or bytes that are not UTF-8 give "?", which keeps the label itself
// valid UTF-8.
std::string file_label(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !support::is_valid_utf8(name)) return "?";
  return name;
}

}  // namespace

// ---- chain --------------------------------------------------------------------------------------

bool Chain::available() const {
  // Asking can be costly, since ImageMagick may run its detection and Sips may start a process, so
  // the loop stops at the first yes. An empty chain is unavailable.
  for (const auto& item : items_)
    if (item->available()) return true;
  return false;
}

// Tries the members in order and returns the first success. Failures met on the way end up in one
// of two places: in a fallback note when a later member succeeds, or joined with "; " in the final
// error when none does.
std::expected<Converted, ConvertError> Chain::convert(const convert::ConvertRequest& request) const {
  std::vector<std::string> failures;
  bool tried = false;
  for (const auto& item : items_) {
    // available() is asked before handles(), so a deferred ImageMagick does its detection here,
    // the first time a file gets past the members before it. A member skipped on this line leaves
    // no failure text.
    if (!item->available() || !item->handles(request.path)) continue;
    auto r = item->convert(request);
    if (r) {
      // A success with no earlier failure writes no note. If A fails with "bad header" and B then
      // succeeds on logo.tif, the note reads "logo.tif: A: bad header → fell back to B".
      if (!failures.empty()) {
        std::string note = file_label(request.path) + ": ";
        for (size_t i = 0; i < failures.size(); ++i) note += (i ? "; " : "") + failures[i];
        note += " \u2192 fell back to " + std::string(item->name());
        // The lock covers just the append and not the conversion above, so threads sharing the
        // chain do not wait here for each other's converters.
        std::lock_guard g(lock_);
        fallbacks_.push_back(std::move(note));
      }
      return r;
    }
    // A member can report itself available and still answer Unavailable, as ImageMagick does when
    // `convert` is found without `identify`. The next member gets its turn, and neither the note
    // nor the final error mentions this one.
    if (r.error().kind == ConvertError::Kind::Unavailable) {
      tried = true;
      continue;
    }
    tried = true;
    failures.push_back(std::string(item->name()) + ": " + r.error().text);
  }
  std::string names;
  for (size_t i = 0; i < items_.size(); ++i) names += (i ? ", " : "") + std::string(items_[i]->name());
  // Members that were all unavailable leave nothing to report as a failure.
  if (!tried || failures.empty())
    return std::unexpected(ConvertError::unavailable("none of [" + names + "] is installed or handles this file"));
  std::string text;
  for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
  return std::unexpected(ConvertError::failed(std::move(text)));
}

// Returns a copy made under the lock, so the caller can read it while other threads go on
// converting.
std::vector<std::string> Chain::fallback_notes() const {
  std::lock_guard g(lock_);
  return fallbacks_;
}

// Members return their notes by value, so moving out of the temporary vector leaves a member's own
// store intact.
std::vector<ConversionNote> Chain::conversion_notes() const {
  std::vector<ConversionNote> out;
  for (const auto& item : items_)
    for (auto& n : item->conversion_notes()) out.push_back(std::move(n));
  return out;
}

std::vector<NamedNote> Chain::named_notes() const {
  std::vector<NamedNote> out;
  for (const auto& item : items_)
    for (auto& n : item->named_notes()) out.push_back(std::move(n));
  return out;
}

// Records notes as if the conversions had just happened: fallback lines go to the chain itself,
// conversion notes to the first member named `converter`. A name that matches no member drops the
// conversion notes without an error, and duplicates are not filtered.
void Chain::replay_notes(std::string_view converter, const std::vector<ConversionNote>& notes,
                         const std::vector<std::string>& fallbacks) const {
  {
    // The inner block releases the lock before a member is called, so no other object's code runs
    // while it is held.
    std::lock_guard g(lock_);
    fallbacks_.insert(fallbacks_.end(), fallbacks.begin(), fallbacks.end());
  }
  if (converter.empty()) return;
  for (const auto& item : items_)
    if (item->name() == converter) {
      // The fallback lines are already stored above. Passing them on as well would list them twice
      // if the member were itself a chain.
      item->replay_notes(converter, notes, {});
      return;
    }
}

std::expected<Converted, ConvertError> NoConverter::convert(const convert::ConvertRequest&) const {
  return std::unexpected(ConvertError::unavailable("image conversion disabled"));
}

// Reads the size from the header without decoding any pixels. ImageMagick and Sips use it both to
// check that a program really wrote a picture and to fill in the result's size. Other formats and
// headers cut short give nullopt.
std::optional<std::pair<uint32_t, uint32_t>> dimensions(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto be16 = [&](size_t i) { return static_cast<uint32_t>(b[i] << 8 | b[i + 1]); };
  auto be32 = [&](size_t i) { return be16(i) << 16 | be16(i + 2); };
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) {
    // The signature takes 8 bytes, and the length and type of the first chunk take 8 more. Width
    // therefore sits at 16 and height at 20, and 24 bytes are enough.
    if (b.size() < 24) return std::nullopt;
    return std::pair{be32(16), be32(20)};
  }
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    size_t i = 2;
    // The furthest byte read in one round is b[i + 8], which this bound covers. Each round moves i
    // forward by at least one, so the walk ends on damaged data too.
    while (i + 9 < b.size()) {
      if (b[i] != 0xFF) {
        ++i;
        continue;
      }
      // A marker may be preceded by extra 0xFF fill bytes. Moving one byte at a time makes the
      // last 0xFF pair up with the marker code.
      if (b[i + 1] == 0xFF) {
        ++i;
        continue;
      }
      uint8_t m = b[i + 1];
      uint32_t len = be16(i + 2);
      // Frame headers use the codes C0 to CF, but C4, C8 and CC in that range carry no picture
      // size. After the length at i + 2 and the precision byte at i + 4 comes the height at i + 5
      // and then the width at i + 7, hence the swapped order.
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return std::pair{be16(i + 7), be16(i + 5)};
      // The length counts its own two bytes but not the marker's, so a segment with length 16
      // moves i by 18.
      i += 2 + len;
    }
  }
  return std::nullopt;
}

// ---- external programs --------------------------------------------------------------------------

std::string exit_status_text(int status) {
  // `status` is the raw value from waitpid, not an exit code, so it has to go through these
  // macros. An exit with code 1 gives "exit status: 1", a death by SIGKILL "signal: 9".
  if (WIFEXITED(status)) return "exit status: " + support::format_int(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + support::format_int(WTERMSIG(status));
  return "status " + support::format_int(status);
}

namespace {

// The absolute path of a program: itself when it holds a slash, else the first executable
// regular file of that name on PATH.
std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is returned unchecked. If nothing can be started there, run() reports the
  // error from posix_spawn.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries are skipped, since what they find would depend on the current
    // directory. With "/usr/bin::tools" the search covers /usr/bin alone.
    if (!dir.empty() && dir.front() == '/') {
      std::string full = std::string(dir) + "/" + name;
      struct stat st {};
      // Execute permission is also set on ordinary directories, so the S_ISREG test keeps a
      // directory with the program's name from matching.
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string trimmed_text(const std::vector<uint8_t>& bytes) {
  std::string s = support::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Text made of whitespace alone gives npos for both searches, so testing `a` covers both.
  size_t a = s.find_first_not_of(" \t\r\n\f\v"), b = s.find_last_not_of(" \t\r\n\f\v");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// Runs a program to its end and collects both output streams. `program` holds the command plus
// fixed leading words, such as {"/usr/bin/magick", "identify"}, and `args` follow. An error means
// it could not be started or was stopped; a nonzero exit still returns a value, so callers must
// check `status` themselves.
std::expected<ProcessOutput, std::string> run(const std::vector<std::string>& program,
                                              const std::vector<std::string>& args, bool stdin_null) {
  if (program.empty()) return std::unexpected(std::string("empty program"));
  auto exe = find_program(program[0]);
  if (!exe) return std::unexpected(program[0] + ": " + std::strerror(ENOENT));
  std::vector<std::string> all(program.begin(), program.end());
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, which must not change from here until the spawn.
  // argv[0] is the name as the caller gave it, while the file started is `exe`.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec keeps these descriptors out of children that other threads spawn meanwhile. A
  // write end held by such a child would delay end of file here.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(program[0] + ": " + std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the close calls may overwrite errno.
    int e = errno;
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    return std::unexpected(program[0] + ": " + std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as input a program that reads stdin gets end of file at once. Otherwise the
  // child inherits this process's stdin.
  if (stdin_null) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates at 1 and 2 do not carry the close-on-exec flag, so they survive the exec while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe->c_str(), &fa, nullptr, argv.data(), environ);
  // The parent's write ends must go once the child has its own. While one stays open, read()
  // cannot report end of file and the loop would run until the deadline.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, so `rc` is used here and not errno.
  if (rc != 0) {
    ::close(out_pipe[0]), ::close(err_pipe[0]);
    return std::unexpected(program[0] + ": " + std::strerror(rc));
  }
  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + kProgramTimeLimit;
  std::string failure;
  // Both pipes are watched together. Draining one first could block for good once the child fills
  // the other pipe and stops to wait for a reader.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  uint8_t buf[65536];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = program[0] + ": no answer within " + support::format_int(kProgramTimeLimit.count()) + " s; stopped";
      break;
    }
    // Waits at most a second, or less when the deadline is nearer. A timeout returns 0 with no
    // events set, and the next round checks the deadline again.
    int pr = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) {
      failure = program[0] + ": " + std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read as well. The
      // stream counts as finished when read() returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        auto& sink = i == 0 ? result.out : result.err;
        // The cap counts both streams together and is tested before the append, so the stored
        // output stays within it. This break leaves the inner loop; the check after that loop ends
        // the outer one.
        if (result.out.size() + result.err.size() + static_cast<size_t>(n) > kProgramOutputCap) {
          failure = program[0] + ": output larger than " + support::format_uint(kProgramOutputCap >> 20) + " MiB; stopped";
          break;
        }
        sink.insert(sink.end(), buf, buf + n);
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // poll() ignores negative descriptors, and the cleanup below uses the same mark to avoid
        // closing one twice.
        fds[i].fd = -1;
        --open_fds;
      }
    }
    if (!failure.empty()) break;
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // Must come before waitpid, which would otherwise wait for a program that may still be running.
  if (!failure.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped after a failure too, so that it does not stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) return std::unexpected(failure);
  result.status = status;
  return result;
}

// ---- ImageMagick --------------------------------------------------------------------------------

namespace {

// Other programs are called `convert` too, so the name is not enough: the program must exit with 0
// and print "ImageMagick" for -version.
bool says_imagemagick(const std::vector<std::string>& program) {
  auto r = run(program, {"-version"}, true);
  if (!r || !WIFEXITED(r->status) || WEXITSTATUS(r->status) != 0) return false;
  return support::lossy_utf8(std::string_view(reinterpret_cast<const char*>(r->out.data()), r->out.size()))
             .find("ImageMagick") != std::string::npos;
}

// Program paths are resolved once, at detection: later runs start exactly those files.
std::optional<std::vector<std::string>> resolved(std::initializer_list<const char*> words) {
  std::vector<std::string> out(words.begin(), words.end());
  auto exe = find_program(out[0]);
  if (!exe) return std::nullopt;
  out[0] = *exe;
  return out;
}

std::string quote_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u{%x}", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Accepts plain decimal digits with an optional leading plus. Ten digits at most keep the sum far
// inside 64 bits, so the range test comes last: 4294967295 passes and 4294967296 does not. `v` is
// left alone on failure.
bool parse_u32(std::string_view s, uint32_t& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return false;
  uint64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
  }
  if (x > UINT32_MAX) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

}  // namespace

const ImageMagick& ImageMagick::detected() {
  // Initialised once, even when several threads arrive together. Later calls reuse the outcome,
  // including that nothing was found.
  static const ImageMagick found = [] {
    ImageMagick im;
    // `magick` is preferred and serves both jobs, with identify as its subcommand. Failing that,
    // `convert` and `identify` are separate programs, and the second may be absent while the first
    // exists.
    if (auto magick = resolved({"magick"}); magick && says_imagemagick(*magick)) {
      im.convert_cmd = magick;
      im.identify_cmd = std::vector<std::string>{(*magick)[0], "identify"};
    } else if (auto conv = resolved({"convert"}); conv && says_imagemagick(*conv)) {
      im.convert_cmd = conv;
      im.identify_cmd = resolved({"identify"});
    }
    return im;
  }();
  return found;
}

ImageMagick ImageMagick::detect() { return detected(); }

// Starts nothing itself. available() and convert() see the flag and forward to detected(), so a
// process that converts no picture with ImageMagick need not pay for the lookup.
ImageMagick ImageMagick::on_first_use() {
  ImageMagick im;
  im.deferred_ = true;
  return im;
}

bool ImageMagick::available() const { return deferred_ ? detected().available() : convert_cmd.has_value(); }

// Takes the program as given without checking it. "/opt/bin/magick" gets `identify` as a
// subcommand; for another name, `identify` is looked up on PATH when it runs.
ImageMagick ImageMagick::with_program(std::string program) {
  ImageMagick im;
  bool magick = program.size() >= 6 && program.ends_with("magick");
  im.convert_cmd = std::vector<std::string>{program};
  im.identify_cmd = magick ? std::vector<std::string>{program, "identify"} : std::vector<std::string>{"identify"};
  return im;
}

std::expected<Converted, ConvertError> ImageMagick::convert(const convert::ConvertRequest& request) const {
  if (deferred_) return detected().convert(request);
  if (!convert_cmd) return std::unexpected(ConvertError::unavailable("ImageMagick (magick/convert) not found on PATH"));
  const std::string shown = support::path_text(request.path);
  // Only an absolute path to an existing regular file reaches the program: no coder prefix
  // ("png:…") and no leading "-" can change what it does.
  std::error_code ec;
  if (!request.path.is_absolute() || !std::filesystem::is_regular_file(request.path, ec))
    return std::unexpected(ConvertError::failed(shown + " is not a file"));
  // Reached when `convert` was found without `identify`. Answering Unavailable lets a chain go on
  // without recording a failure.
  if (!identify_cmd) return std::unexpected(ConvertError::unavailable("ImageMagick not found"));
  // The suffix selects the first image, so a file with several pages or layers yields one picture.
  const std::string input = request.path.string() + "[0]";
  // A separate first run, because size and alpha decide the arguments of the second. It prints
  // something like "4000 3000 Blend".
  auto probe = run(*identify_cmd, {"-format", "%w %h %A", input}, true);
  if (!probe) return std::unexpected(ConvertError::failed(probe.error()));
  if (!WIFEXITED(probe->status) || WEXITSTATUS(probe->status) != 0)
    return std::unexpected(ConvertError::failed("identify failed: " + trimmed_text(probe->err)));
  std::string text = support::lossy_utf8(std::string_view(reinterpret_cast<const char*>(probe->out.data()), probe->out.size()));
  std::vector<std::string> pieces;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) pieces.push_back(text.substr(i, j - i));
    i = j;
  }
  uint32_t pw = 0, ph = 0;
  if (pieces.size() < 2 || !parse_u32(pieces[0], pw) || !parse_u32(pieces[1], ph))
    return std::unexpected(ConvertError::failed("identify output " + quote_text(text)));
  // A missing third word counts as opaque.
  std::string trait = pieces.size() > 2 ? pieces[2] : "False";
  // These states mean that transparency is in use. The result is then PNG, since JPEG cannot hold
  // it; anything else becomes JPEG.
  const bool alpha = trait == "True" || trait == "Blend" || trait == "Activate" || trait == "Associate" ||
                     trait == "Disassociate";
  std::vector<std::string> args{input, "-colorspace", "sRGB"};
  // Each limit is raised to at least 1, and the ">" flag lets ImageMagick shrink but not enlarge.
  // A 4000x3000 picture with a limit of 2000x2000 gets "2000x2000>" and comes out as 2000x1500.
  if (request.max_px && (pw > request.max_px->first || ph > request.max_px->second))
    args.insert(args.end(), {"-resize", support::format_uint(std::max<uint32_t>(request.max_px->first, 1)) + "x" +
                                            support::format_uint(std::max<uint32_t>(request.max_px->second, 1)) + ">"});
  args.insert(args.end(), {"-depth", "8", "-strip"});
  if (alpha) args.push_back("png:-");
  else args.insert(args.end(), {"-quality", "90", "jpg:-"});
  auto r = run(*convert_cmd, args, true);
  if (!r) return std::unexpected(ConvertError::failed(r.error()));
  const std::string cmd = std::filesystem::path((*convert_cmd)[0]).filename().string();
  // A clean exit with no output counts as a failure as well.
  if (!WIFEXITED(r->status) || WEXITSTATUS(r->status) != 0 || r->out.empty())
    return std::unexpected(ConvertError::failed(cmd + " failed: " + trimmed_text(r->err)));
  // The size is read from the bytes produced and not computed from the limits, so it matches
  // whatever rounding the program applied.
  auto size = dimensions(r->out);
  if (!size) return std::unexpected(ConvertError::failed("output is not PNG/JPEG"));
  return Converted{std::move(r->out), alpha ? ImageFormat::Png : ImageFormat::Jpeg, size->first, size->second, false};
}

// ---- sips ---------------------------------------------------------------------------------------

bool Sips::available() const {
#ifdef __APPLE__
  // The answer comes from running the program, so each call on this platform starts a process.
  auto r = run({"sips"}, {"--help"}, false);
  return r && WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0;
#else
  return false;
#endif
}

std::expected<Converted, ConvertError> Sips::convert(const convert::ConvertRequest& request) const {
  if (!available()) return std::unexpected(ConvertError::unavailable("sips not available"));
  // macOS builds: a private folder per conversion (the shared fixed folder is not used).
  auto dir = support::TempDir::create("orvanel-media-");
  if (!dir) return std::unexpected(ConvertError::failed(support::error_text(dir.error())));
  std::string stem = request.path.stem().string();
  // The stem becomes part of the output name, so one that is empty or not UTF-8 is replaced by a
  // fixed word.
  if (stem.empty() || !support::is_valid_utf8(stem)) stem = "image";
  std::filesystem::path out = dir->path() / (stem + "-" + support::format_uint(request.path.string().size()) + ".png");
  std::vector<std::string> args{"-s", "format", "png"};
  // This option takes one number for the longer side, so the larger limit is passed: 800 by 600
  // becomes 800.
  if (request.max_px)
    args.insert(args.end(), {"-Z", support::format_uint(std::max<uint32_t>(std::max(request.max_px->first, request.max_px->second), 1))});
  args.insert(args.end(), {request.path.string(), "--out", out.string()});
  auto r = run({"sips"}, args, false);
  if (!r) return std::unexpected(ConvertError::failed("sips: " + r.error()));
  if (!WIFEXITED(r->status) || WEXITSTATUS(r->status) != 0)
    return std::unexpected(ConvertError::failed("sips failed with " + exit_status_text(r->status)));
  // The picture arrives in a file and not on stdout, so it has to be read while `dir` is still in
  // scope.
  auto bytes = support::read_file(out);
  if (!bytes) return std::unexpected(ConvertError::failed(support::error_text(bytes.error())));
  auto size = dimensions(*bytes);
  if (!size) return std::unexpected(ConvertError::failed("sips output is not PNG"));
  return Converted{std::move(*bytes), ImageFormat::Png, size->first, size->second, false};
}

// ---- factories ----------------------------------------------------------------------------------

std::shared_ptr<ImageConverter> builtin_first_converter() {
  // The order is the preference: Chain::convert turns to a later member when those before it
  // cannot take the file or fail. ImageMagick is added in deferred form, so building the chain
  // runs no detection.
  std::vector<std::unique_ptr<ImageConverter>> items;
  items.push_back(std::make_unique<BuiltinConverter>());
  items.push_back(std::make_unique<ImageMagick>(ImageMagick::on_first_use()));
  items.push_back(std::make_unique<Sips>());
  return std::make_shared<Chain>(std::move(items));
}

std::shared_ptr<ImageConverter> imagemagick_converter() {
  std::vector<std::unique_ptr<ImageConverter>> items;
  items.push_back(std::make_unique<ImageMagick>(ImageMagick::on_first_use()));
  items.push_back(std::make_unique<Sips>());
  return std::make_shared<Chain>(std::move(items));
}

std::shared_ptr<ImageConverter> builtin_only_converter() { return std::make_shared<BuiltinConverter>(); }

}  // namespace images
