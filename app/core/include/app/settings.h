// Settings of the desktop application that its Parts leave open: where the update and
// feedback services live, the key that signs updates, and where the program is installed.
// Defaults come from build options; nothing here is read from the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace app {

inline constexpr const char* kAppName = "quillmere";
inline constexpr const char* kOsName = "linux";
inline constexpr const char* kAppVersion = "0.4.0";
inline constexpr const char* kUpdateTarget = "linux-x86_64";

struct UpdaterSettings {
  // https URL; "{{target}}", "{{current_version}}" and "{{bundle_type}}" are filled in.
  std::string endpoint;
  // Base64 of a minisign public-key file (a comment line and the key line). Empty: no
  // update can be checked or installed.
  std::string public_key;
  // Extra trusted CA bundle (PEM); empty: the system's.
  std::string ca_file;
  uint64_t max_download_bytes = 1ull << 30;
  // The folder the program runs from; an update replaces it as a whole.
  std::filesystem::path install_dir;
  long connect_timeout_ms = 15000;
  long manifest_timeout_ms = 30000;
  // A download that stays below 1 byte/s for this long is given up.
  long stall_timeout_ms = 60000;
};

struct FeedbackSettings {
  std::string endpoint;  // https URL of the service's feedback action
  std::string ca_file;
  long connect_timeout_ms = 8000;
  long total_timeout_ms = 20000;
};

struct Settings {
  UpdaterSettings updater;
  FeedbackSettings feedback;
};

// The build's defaults; the install folder is the folder of the running program.
Settings default_settings();

}  // namespace app
