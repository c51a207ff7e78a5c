#include "app/settings.h"

#include <system_error>

namespace app {

Settings default_settings() {
  Settings s;
  s.updater.endpoint = QM_DEFAULT_UPDATE_ENDPOINT;
  s.updater.public_key = QM_DEFAULT_UPDATER_PUBKEY;
  s.feedback.endpoint = QM_DEFAULT_FEEDBACK_ENDPOINT;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) s.updater.install_dir = exe.parent_path();
  return s;
}

}  // namespace app
