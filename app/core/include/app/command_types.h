// What every command shares: its error answer, the feedback task's error record and the
// client description that app_info answers and feedback carries.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/run.h"

namespace app {

using driver::CommandError;

// {"message": …}
std::string serialize(const CommandError& error);

struct ServiceError {
  std::string code;
  std::string message;
  static ServiceError make(std::string_view code, std::string_view message) {
    return ServiceError{std::string(code), std::string(message)};
  }
};

// {"app":"quillmere","os":"linux","version":"0.4.0"}: a key-sorted object.
nlohmann::json client_meta_json();

}  // namespace app
