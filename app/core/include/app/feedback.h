// The feedback command's task: check what the user wrote, post it to the feedback service and
// turn the answer into a sentence for the user.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/command_types.h"
#include "app/settings.h"

namespace app::feedback {

struct Feedback {
  std::string kind;
  std::string message;  // as typed
  std::optional<uint8_t> rating;
  bool reply_ok = false;
};

// The request body, keys in byte order: app_version, client_meta (with reply_ok), kind, the
// trimmed message, rating when given.
std::string request_body(const Feedback& feedback, const std::string& trimmed_message);

std::expected<void, ServiceError> send_feedback(const FeedbackSettings& settings, const Feedback& feedback);

}  // namespace app::feedback
