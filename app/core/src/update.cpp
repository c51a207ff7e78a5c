#include "app/update.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/http.h"
#include "support/fs.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/zip.h"

namespace app::update {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr uint64_t kMaxManifestBytes = 1 << 20;
constexpr uint64_t kMaxUnpackedBytes = 8ull << 30;
constexpr uint64_t kMaxPackageEntries = 100000;
constexpr const char* kProgramName = "quillmere";

std::string errno_text(int err) { return support::error_text(std::error_code(err, std::generic_category())); }

std::string json_text(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// ---- versions ----

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool parse_number(std::string_view s, uint64_t& out) {
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(sep, pos);
    parts.push_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) return parts;
    pos = at + 1;
  }
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::optional<Version> parse_version(std::string_view text) {
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  std::string_view core = text;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  auto nums = split(core, '.');
  if (nums.size() != 3 || !parse_number(nums[0], v.major) || !parse_number(nums[1], v.minor) ||
      !parse_number(nums[2], v.patch))
    return std::nullopt;
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- dates ----

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// ---- package ----

// A package entry name that stays inside the folder it is unpacked to.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  std::string_view body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  for (auto part : split(body, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::expected<void, std::string> unpack(const fs::path& package, const fs::path& into) {
  auto mapped = support::MappedFile::open(package);
  if (!mapped) return std::unexpected("the package cannot be read: " + support::error_text(mapped.error()));
  auto archive = support::ZipReader::open(mapped->bytes());
  if (!archive) return std::unexpected("the package is not a readable ZIP archive (" + archive.error().message + ")");
  if (archive->entries().size() > kMaxPackageEntries)
    return std::unexpected(std::string("the package holds too many files"));
  uint64_t total = 0;
  for (const support::ZipEntryInfo& entry : archive->entries()) {
    const std::string& name = entry.raw_name;
    if (!safe_entry_name(name)) return std::unexpected("the package holds an unsafe file name: " + name);
    constexpr uint8_t kUnix = 3;
    mode_t mode = entry.made_by_system == kUnix ? static_cast<mode_t>(entry.external_attributes >> 16) : 0;
    if (mode && !S_ISREG(mode) && !S_ISDIR(mode))
      return std::unexpected("the package holds a link or special file: " + name);
    fs::path target = into / name;
    std::error_code ec;
    if (name.back() == '/' || (mode && S_ISDIR(mode))) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected("unpacking " + name + ": " + support::error_text(ec));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("unpacking " + name + ": " + support::error_text(ec));
    if (entry.size > kMaxUnpackedBytes - total) return std::unexpected(std::string("the package unpacks to more than 8 GiB"));
    mode_t perms = (mode & 0111) ? 0755 : 0644;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    if (fd < 0) return std::unexpected("unpacking " + name + ": " + errno_text(errno));
    // The entry goes to its file a piece at a time: a large file is never held in memory whole.
    std::string failure;
    auto written = archive->read_to(entry, kMaxUnpackedBytes - total, [&](std::span<const uint8_t> piece) {
      for (size_t done = 0; done < piece.size();) {
        ssize_t w = ::write(fd, piece.data() + done, piece.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          failure = "unpacking " + name + ": " + errno_text(errno);
          return false;
        }
        done += static_cast<size_t>(w);
      }
      return true;
    });
    if (!written && failure.empty()) failure = "unpacking " + name + ": " + written.error().message;
    total += entry.size;
    ::fchmod(fd, perms);  // the umask must not take the executable bit away
    if (::close(fd) != 0 && failure.empty()) failure = "unpacking " + name + ": " + errno_text(errno);
    if (!failure.empty()) return std::unexpected(failure);
  }
  return {};
}

}  // namespace

// ---- Pending ----

void Pending::replace(std::optional<Release> release) {
  std::lock_guard lock(mutex_);
  slot_ = std::move(release);
}

std::optional<Release> Pending::take() {
  std::lock_guard lock(mutex_);
  std::optional<Release> r = std::move(slot_);
  slot_.reset();
  return r;
}

void Pending::put_back(Release release) {
  std::lock_guard lock(mutex_);
  slot_ = std::move(release);
}

bool Pending::holds() const {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

std::string Progress::to_json() const {
  ordered_json j;
  if (installing) {
    j["event"] = "installing";
  } else {
    j["event"] = "downloading";
    j["received"] = received;
    j["total"] = total ? ordered_json(*total) : ordered_json(nullptr);
  }
  return json_text(j);
}

std::string update_info_json(const Release& r) {
  ordered_json j;
  j["version"] = r.version;
  j["current"] = r.current;
  j["notes"] = r.notes && !support::trim_white_space(*r.notes).empty() ? ordered_json(*r.notes) : ordered_json(nullptr);
  j["date"] = r.date ? ordered_json(*r.date) : ordered_json(nullptr);
  return json_text(j);
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(va->major, vb->major)) return c;
  if (int c = cmp(va->minor, vb->minor)) return c;
  if (int c = cmp(va->patch, vb->patch)) return c;
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  return cmp(va->pre.size(), vb->pre.size());
}

std::optional<std::string> format_release_date(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return std::nullopt;
    fraction = std::string(s.substr(start, std::min<size_t>(at - start, 9)));
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  if (at >= s.size()) return std::nullopt;
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    if (!digits(s, at + 1, 2, off_h) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, off_m) ||
        off_h > 23 || off_m > 59)
      return std::nullopt;
    if (s[at] == '-' && (off_h || off_m)) sign = '-';
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour, minute,
                second, fraction.c_str(), sign, off_h, off_m);
  return std::string(buf);
}

// ---- Updater ----

std::expected<Updater, std::string> Updater::setup(const UpdaterSettings& settings, std::string current_version,
                                                   std::string target) {
  auto key = minisign::parse_public_key_setting(settings.public_key);
  if (!key) return std::unexpected(key.error());
  if (settings.endpoint.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  if (auto ok = http::check_https_url(settings.endpoint); !ok)
    return std::unexpected("the update endpoint must use https: " + settings.endpoint);
  Updater u;
  u.settings_ = settings;
  u.current_ = std::move(current_version);
  u.target_ = std::move(target);
  u.key_ = *key;
  u.url_ = settings.endpoint;
  replace_all(u.url_, "{{target}}", u.target_);
  replace_all(u.url_, "{{current_version}}", u.current_);
  replace_all(u.url_, "{{bundle_type}}", "zip");
  return u;
}

fs::path Updater::program_path() const { return settings_.install_dir / kProgramName; }

std::expected<std::optional<Release>, std::string> Updater::check() const {
  http::Options options;
  options.ca_file = settings_.ca_file;
  options.connect_timeout_ms = settings_.connect_timeout_ms;
  options.total_timeout_ms = settings_.manifest_timeout_ms;
  options.max_body = kMaxManifestBytes;
  auto answer = http::get(url_, options);
  if (!answer) return std::unexpected(answer.error().text);
  if (answer->status == 204) return std::optional<Release>{};
  if (answer->status != 200)
    return std::unexpected("the update server answered with status " + std::to_string(answer->status));
  json manifest = json::parse(answer->body, nullptr, false);
  if (!manifest.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));

  auto text_field = [&](const json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_field(manifest, "version");
  if (!version) return std::unexpected(std::string("the release manifest has no version"));
  // A leading "v" is common in release tags.
  std::string offered = (!version->empty() && (*version)[0] == 'v') ? version->substr(1) : *version;
  auto newer = compare_versions(offered, current_);
  if (!newer) return std::unexpected("the release manifest's version " + *version + " is not a version number");
  if (*newer <= 0) return std::optional<Release>{};

  Release r;
  r.version = offered;
  r.current = current_;
  r.notes = text_field(manifest, "notes");
  if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()) {
    auto raw = text_field(manifest, "pub_date");
    r.date = raw ? format_release_date(*raw) : std::nullopt;
    if (!r.date) return std::unexpected(std::string("the release manifest's pub_date is not an RFC 3339 date"));
  }
  auto platforms = manifest.find("platforms");
  const json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    auto it = platforms->find(target_);
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (!entry) return std::unexpected("the release manifest has no package for " + target_);
  auto url = text_field(*entry, "url");
  auto signature = text_field(*entry, "signature");
  if (!url || !signature) return std::unexpected("the release manifest's package for " + target_ + " lacks its url or signature");
  r.url = *url;
  r.signature = *signature;
  return std::optional<Release>(std::move(r));
}

std::expected<void, std::string> Updater::download_and_install(
    const Release& release, const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
    const std::function<void()>& on_downloaded) const {
  if (auto ok = http::check_https_url(release.url); !ok) return std::unexpected(ok.error().text);
  auto sig_text = minisign::base64_decode(release.signature);
  if (!sig_text) return std::unexpected(std::string("the package's signature is not valid Base64"));
  auto signature = minisign::parse_signature(*sig_text);
  if (!signature) return std::unexpected(signature.error());
  if (sodium_init() < 0) return std::unexpected(std::string("the crypto library did not start"));

  auto temp = support::TempDir::create("quillmere-update");
  if (!temp) return std::unexpected("creating a temporary folder: " + support::error_text(temp.error()));
  fs::path package = temp->path() / "package.zip";
  int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("creating the download file: " + errno_text(errno));

  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, 64);
  std::optional<uint64_t> total;
  std::string write_failure;
  http::Options options;
  options.ca_file = settings_.ca_file;
  options.connect_timeout_ms = settings_.connect_timeout_ms;
  options.stall_timeout_ms = settings_.stall_timeout_ms;
  options.max_body = settings_.max_download_bytes;
  auto got = http::download(
      release.url, options, [&](std::optional<uint64_t> size) { total = size; },
      [&](std::span<const uint8_t> data) {
        crypto_generichash_update(&hash, data.data(), data.size());
        for (size_t done = 0; done < data.size();) {
          ssize_t w = ::write(fd, data.data() + done, data.size() - done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            write_failure = "writing the download: " + errno_text(errno);
            return false;
          }
          done += static_cast<size_t>(w);
        }
        on_chunk(data.size(), total);
        return true;
      });
  if (::close(fd) != 0 && write_failure.empty() && got) write_failure = "writing the download: " + errno_text(errno);
  if (!write_failure.empty()) return std::unexpected(write_failure);
  if (!got) {
    if (got.error().kind == http::Failure::Kind::TooLarge)
      return std::unexpected("the download is larger than the limit of " +
                             std::string(settings_.max_download_bytes % (1ull << 30) == 0
                                             ? std::to_string(settings_.max_download_bytes >> 30) + " GiB"
                                             : std::to_string(settings_.max_download_bytes) + " bytes"));
    return std::unexpected(got.error().text);
  }
  on_downloaded();

  uint8_t digest[64];
  crypto_generichash_final(&hash, digest, sizeof digest);
  if (auto ok = minisign::verify(key_, *signature, std::span<const uint8_t, 64>(digest)); !ok)
    return std::unexpected(ok.error());
  return install_package(package, settings_.install_dir);
}

std::expected<void, std::string> install_package(const fs::path& package, const fs::path& install_dir) {
  std::error_code ec;
  if (install_dir.empty() || !fs::is_directory(install_dir, ec))
    return std::unexpected("the install folder " + support::path_text(install_dir) + " does not exist");
  fs::path dir = install_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  std::string pattern = (dir.parent_path() / ("." + dir.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    return std::unexpected("creating a folder beside " + support::path_text(dir) + ": " + errno_text(errno));
  fs::path staging(buf.data());
  auto discard = [&] { fs::remove_all(staging, ec); };

  if (auto ok = unpack(package, staging); !ok) {
    discard();
    return ok;
  }
  struct stat st;
  fs::path program = staging / kProgramName;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    discard();
    return std::unexpected(std::string("the package holds no quillmere program"));
  }
  struct stat old;
  if (::stat(dir.c_str(), &old) == 0) ::chmod(staging.c_str(), old.st_mode & 07777);

  // One atomic exchange: the old version stays whole in place until it succeeds.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staging, ec);  // now the old version
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    int err = errno;
    discard();
    return std::unexpected("replacing " + support::path_text(dir) + ": " + errno_text(err));
  }
  // File systems without exchange: move the old folder aside, then the new one in.
  fs::path aside = staging;
  aside += ".old";
  if (::rename(dir.c_str(), aside.c_str()) != 0) {
    int err = errno;
    discard();
    return std::unexpected("replacing " + support::path_text(dir) + ": " + errno_text(err));
  }
  if (::rename(staging.c_str(), dir.c_str()) != 0) {
    int err = errno;
    ::rename(aside.c_str(), dir.c_str());
    discard();
    return std::unexpected("replacing " + support::path_text(dir) + ": " + errno_text(err));
  }
  fs::remove_all(aside, ec);
  return {};
}

// ---- commands ----

std::expected<std::string, CommandError> update_check(Pending& pending, const UpdaterSettings& settings) {
  auto updater = Updater::setup(settings, kAppVersion, kUpdateTarget);
  if (!updater) return std::unexpected(CommandError{"updater: " + updater.error()});
  auto found = updater->check();
  if (!found) return std::unexpected(CommandError{"checking for updates: " + found.error()});
  if (!*found) {
    pending.replace(std::nullopt);
    return std::string("null");
  }
  std::string info = update_info_json(**found);
  pending.replace(std::move(**found));
  return info;
}

std::expected<void, CommandError> update_install(Pending& pending, const UpdaterSettings& settings,
                                                 const std::function<void(const Progress&)>& send_progress,
                                                 const std::function<void(const fs::path&)>& restart) {
  std::optional<Release> release = pending.take();
  if (!release) return std::unexpected(CommandError{"No update to install. Check for updates first."});
  auto updater = Updater::setup(settings, kAppVersion, kUpdateTarget);
  if (!updater) {
    pending.put_back(std::move(*release));
    return std::unexpected(CommandError{"installing the update: " + updater.error()});
  }
  uint64_t received = 0;
  auto installed = updater->download_and_install(
      *release,
      [&](uint64_t chunk, std::optional<uint64_t> total) {
        received += chunk;
        send_progress(Progress{false, received, total});
      },
      [&] { send_progress(Progress{true, 0, std::nullopt}); });
  if (!installed) {
    pending.put_back(std::move(*release));
    return std::unexpected(CommandError{"installing the update: " + installed.error()});
  }
  if (restart) restart(updater->program_path());
  return {};
}

}  // namespace app::update
