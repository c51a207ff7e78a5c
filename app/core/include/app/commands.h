// The application's command handler: the five commands the page calls, each answered exactly
// once; convert, update_check, update_install and feedback_send run on worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_types.h"
#include "app/settings.h"
#include "app/tasks.h"
#include "app/update.h"
#include "driver/run.h"

namespace app {

// One answer: the JSON text of the result, or of the error value (an object with "message" for
// a command's own failure, a plain string for the bridge's rejections).
struct Answer {
  bool ok = false;
  std::string json;
};

using Respond = std::function<void(Answer)>;
// Sends one message (JSON text) into a page channel; false when it could not be delivered.
using ChannelSend = std::function<bool(uint64_t channel, const std::string& json)>;

class Application {
 public:
  struct Hooks {
    std::function<std::expected<driver::ConvertResult, CommandError>(const driver::ConvertRequest&)> convert =
        driver::run_conversion;
    // After an installed update: start the program at this path in place of this process.
    std::function<void(const std::filesystem::path&)> restart;
  };

  Application(Settings settings, ChannelSend channel_send, Hooks hooks);
  ~Application();  // waits for running commands

  // Handles one call of an application command; false (and no answer) for any other name.
  bool dispatch_command(std::string_view name, const nlohmann::json& args, Respond respond);

  update::Pending& pending() { return pending_; }
  const Settings& settings() const { return settings_; }

 private:
  void convert(const nlohmann::json& args, Respond respond);
  void update_check(Respond respond);
  void update_install(const nlohmann::json& args, Respond respond);
  void feedback_send(const nlohmann::json& args, Respond respond);
  void run_task(Respond respond, std::function<Answer()> body);
  void restart_when_idle(const std::filesystem::path& program);

  Settings settings_;
  ChannelSend channel_send_;
  Hooks hooks_;
  update::Pending pending_;
  std::mutex conversions_mutex_;
  std::condition_variable conversions_done_;
  int conversions_ = 0;
  // The page's batches by the name it gives each: a file of a batch never replaces what an
  // earlier file of it wrote. Kept for the window's life, one path per file written, like the
  // page's own result rows. Guarded by conversions_mutex_.
  std::map<std::string, std::shared_ptr<driver::ConversionRun>> runs_;
  TaskPool pool_;  // last: joined first on destruction
};

}  // namespace app
