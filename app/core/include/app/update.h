// Self-update: the release manifest, the signed package, the atomic install, and the two
// commands that use them with the pending-update slot between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_types.h"
#include "app/minisign.h"
#include "app/settings.h"

namespace app::update {

// The update record a check found.
struct Release {
  std::string version;               // offered
  std::string current;               // running
  std::optional<std::string> notes;  // as the manifest gives them
  std::optional<std::string> date;   // written as "2025-05-01 0:00:00.0 +00:00:00"
  std::string url;
  std::string signature;             // the signature file's text
};

// The one piece of state that commands share: the update the last successful check found.
class Pending {
 public:
  void replace(std::optional<Release> release);
  std::optional<Release> take();
  void put_back(Release release);
  bool holds() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Release> slot_;
};

// One progress message: {"event":"downloading","received":N,"total":N|null} or
// {"event":"installing"}.
struct Progress {
  bool installing = false;
  uint64_t received = 0;
  std::optional<uint64_t> total;
  std::string to_json() const;
};

// {"version","current","notes","date"}; notes null when empty or only white space.
std::string update_info_json(const Release& release);

// RFC 3339 date-time → "YYYY-MM-DD H:MM:SS.F ±HH:MM:SS"; nothing when it is not one.
std::optional<std::string> format_release_date(std::string_view rfc3339);

// SemVer precedence; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  static std::expected<Updater, std::string> setup(const UpdaterSettings& settings, std::string current_version,
                                                   std::string target);

  // A newer release, nothing, or a failure text.
  std::expected<std::optional<Release>, std::string> check() const;

  // Downloads to a private temporary file (reporting each chunk, then the end of the download),
  // checks the signature, unpacks next to the install folder and swaps the two folders.
  std::expected<void, std::string> download_and_install(
      const Release& release, const std::function<void(uint64_t chunk, std::optional<uint64_t> total)>& on_chunk,
      const std::function<void()>& on_downloaded) const;

  std::filesystem::path program_path() const;

 private:
  UpdaterSettings settings_;
  std::string current_;
  std::string target_;
  std::string url_;
  minisign::PublicKey key_;
};

// Unpacks a ZIP package into a new folder beside `install_dir` and swaps it in; the old
// folder stays in place until the swap has succeeded.
std::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                 const std::filesystem::path& install_dir);

// The commands' bodies. update_check answers the UpdateInfo JSON or "null".
std::expected<std::string, CommandError> update_check(Pending& pending, const UpdaterSettings& settings);
// On success calls `restart`, which in the program does not return.
std::expected<void, CommandError> update_install(Pending& pending, const UpdaterSettings& settings,
                                                 const std::function<void(const Progress&)>& send_progress,
                                                 const std::function<void(const std::filesystem::path&)>& restart);

}  // namespace app::update
