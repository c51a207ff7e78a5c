#include "app/feedback.h"

#include <nlohmann/json.hpp>

#include "app/http.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace app::feedback {

using nlohmann::json;

namespace {

constexpr size_t kMaxCharacters = 4000;

ServiceError needs_network() {
  return ServiceError::make("feedback_needs_network", "Connect to the internet to send feedback.");
}

}  // namespace

std::string request_body(const Feedback& fb, const std::string& trimmed) {
  json meta = client_meta_json();
  meta["reply_ok"] = fb.reply_ok;
  json body{{"app_version", kAppVersion}, {"client_meta", meta}, {"kind", fb.kind}, {"message", trimmed}};
  if (fb.rating) body["rating"] = *fb.rating;
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<void, ServiceError> send_feedback(const FeedbackSettings& settings, const Feedback& fb) {
  std::string trimmed(support::trim_white_space(fb.message));
  if (trimmed.empty()) return std::unexpected(ServiceError::make("empty_message", "Please write a few words first."));
  if (support::count_scalars(trimmed) > kMaxCharacters)
    return std::unexpected(ServiceError::make("message_too_long", "Please keep it under 4000 characters."));
  if (fb.kind != "general" && fb.kind != "idea" && fb.kind != "bug")
    return std::unexpected(ServiceError::make("invalid_kind", "Please choose what kind of feedback this is."));
  if (fb.rating && (*fb.rating < 1 || *fb.rating > 5))
    return std::unexpected(ServiceError::make("invalid_rating", "The rating must be from 1 to 5."));

  http::Options options;
  options.ca_file = settings.ca_file;
  options.connect_timeout_ms = settings.connect_timeout_ms;
  options.total_timeout_ms = settings.total_timeout_ms;
  options.max_body = 64 * 1024;
  auto answer = http::post_json(settings.endpoint, request_body(fb, trimmed), options);
  if (!answer) return std::unexpected(needs_network());

  long status = answer->status;
  if (status == 200 || status == 201) return {};
  json body = json::parse(answer->body, nullptr, false);
  std::string error;
  if (body.is_object()) {
    auto it = body.find("error");
    if (it != body.end() && it->is_string()) error = it->get<std::string>();
  }
  if (status == 429) {
    if (error == "feedback_limit")
      return std::unexpected(ServiceError::make(
          "feedback_limit", "You have sent a lot of feedback today. Please try again tomorrow."));
    return std::unexpected(ServiceError::make("rate_limited", "Too many requests from this network. Try again later."));
  }
  if (status >= 500 && status <= 599) return std::unexpected(needs_network());
  return std::unexpected(ServiceError::make(
      "protocol", "The feedback service gave an unexpected answer (status " + std::to_string(status) + ", error \"" +
                      support::lossy_utf8(error) + "\")."));
}

}  // namespace app::feedback
