/*
 * Routes the page's commands, checks their arguments and turns each outcome into one Answer.
 * Arguments are decoded on the calling thread, where rejections are also answered; the actual work
 * goes through run_task to the pool, and its answer is sent from there. Jobs hold a plain pointer
 * to the Application, which is valid because the pool is destroyed before the other members.
 * Conversions are counted under conversions_mutex_, and an update's restart waits for that count
 * to reach zero.
 */
#include "app/commands.h"

#include <exception>

#include "app/args.h"
#include "app/feedback.h"

namespace app {

using nlohmann::json;

namespace {

// Invalid UTF-8 is replaced instead of making dump throw, so an error message with odd bytes in it
// can still be sent.
std::string text_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The parentheses in json(text) matter: braces could build a one-element array instead of a
// string.
Answer rejection(const std::string& text) { return Answer{false, text_of(json(text))}; }

Answer command_error(const CommandError& error) { return Answer{false, serialize(error)}; }

// The pointer leads into args and is valid only while args lives, so callers decode before they
// queue work. A key that is present with null gives a pointer to a JSON null, not nullptr.
const json* argument(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string serialize(const CommandError& error) { return text_of(json{{"message", error.message}}); }

json client_meta_json() { return json{{"app", kAppName}, {"os", kOsName}, {"version", kAppVersion}}; }

Application::Application(Settings settings, ChannelSend channel_send, Hooks hooks)
    : settings_(std::move(settings)), channel_send_(std::move(channel_send)), hooks_(std::move(hooks)) {}

Application::~Application() = default;

// The length picks the case and the comparison confirms the name, so a new command must go under
// the case of its exact length or it is never matched. The comma expressions call the void handler
// and then yield true.
bool Application::dispatch_command(std::string_view name, const json& args, Respond respond) {
  switch (name.size()) {
    case 7:
      if (name == "convert") return convert(args, std::move(respond)), true;
      break;
    case 8:
      if (name == "app_info") return respond(Answer{true, text_of(client_meta_json())}), true;
      break;
    case 12:
      if (name == "update_check") return update_check(std::move(respond)), true;
      break;
    case 13:
      if (name == "feedback_send") return feedback_send(args, std::move(respond)), true;
      break;
    case 14:
      if (name == "update_install") return update_install(args, std::move(respond)), true;
      break;
  }
  return false;
}

// Any exception from the body becomes a command error, so the page still gets its answer when the
// work throws.
void Application::run_task(Respond respond, std::function<Answer()> body) {
  pool_.submit([respond = std::move(respond), body = std::move(body)] {
    Answer answer;
    try {
      answer = body();
    } catch (const std::exception& e) {
      answer = command_error({std::string("background task failed: ") + e.what()});
    } catch (...) {
      answer = command_error({"background task failed: unknown error"});
    }
    // Kept outside the try: a throw from respond itself must not be taken for a failed body and
    // lead to a second answer.
    respond(std::move(answer));
  });
}

void Application::convert(const json& args, Respond respond) {
  const json* value = argument(args, "request");
  if (!value) return respond(rejection(args::missing_key("convert", "request")));
  auto request = args::decode_convert_request(*value);
  if (!request) return respond(rejection(args::invalid_args("convert", "request", request.error())));
  // The batch the file belongs to, by the page's name for it; none: a run of its own.
  std::optional<std::string> run_name;
  // A missing key and an explicit null both mean no batch.
  if (const json* run = argument(args, "run"); run && !run->is_null()) {
    auto name = args::decode_string(*run);
    if (!name) return respond(rejection(args::invalid_args("convert", "run", name.error())));
    run_name = std::move(*name);
  }
  {
    // Counted before the job is queued, so a restart also waits for conversions that have not
    // started yet. The first file of a batch finds an empty pointer in runs_ and creates the run;
    // later files with the same name share it.
    std::lock_guard lock(conversions_mutex_);
    ++conversions_;
    if (run_name) {
      auto& shared = runs_[*run_name];
      if (!shared) shared = std::make_shared<driver::ConversionRun>();
      request->run = shared;
    }
  }
  run_task(std::move(respond), [this, request = std::move(*request)] {
    // Lowers the count on every way out of the job, a throw from the hook included; otherwise
    // restart_when_idle would wait forever. It runs before run_task sends the answer.
    struct Done {
      Application* app;
      ~Done() {
        std::lock_guard lock(app->conversions_mutex_);
        --app->conversions_;
        app->conversions_done_.notify_all();
      }
    } done{this};
    auto result = hooks_.convert(request);
    return result ? Answer{true, result->to_json()} : command_error(result.error());
  });
}

// The result is already JSON text and is passed on as it is.
void Application::update_check(Respond respond) {
  run_task(std::move(respond), [this] {
    auto result = update::update_check(pending_, settings_.updater);
    return result ? Answer{true, *result} : command_error(result.error());
  });
}

// The channel is decoded before anything is queued, so a bad reference is rejected without
// touching the pending update.
void Application::update_install(const json& args, Respond respond) {
  const json* value = argument(args, "onProgress");
  if (!value) return respond(rejection(args::missing_key("update_install", "onProgress")));
  auto channel = args::decode_channel(*value);
  if (!channel) return respond(rejection(args::invalid_args("update_install", "onProgress", channel.error())));
  run_task(std::move(respond), [this, id = *channel] {
    // A page that stopped listening must not stop the install: send results are ignored.
    auto send = [this, id](const update::Progress& p) { (void)channel_send_(id, p.to_json()); };
    // Called from inside update::update_install on the worker thread, so waiting for conversions
    // blocks that thread and not the caller of dispatch_command.
    auto restart = [this](const std::filesystem::path& program) { restart_when_idle(program); };
    auto result = update::update_install(pending_, settings_.updater, send, restart);
    return result ? Answer{true, "null"} : command_error(result.error());
  });
}

void Application::restart_when_idle(const std::filesystem::path& program) {
  // Conversions already running finish writing before the program is replaced.
  std::unique_lock lock(conversions_mutex_);
  // The predicate covers a count that is already zero, when no notification would come, and
  // spurious wake-ups. Installs are not counted, so this job does not wait for itself.
  conversions_done_.wait(lock, [this] { return conversions_ == 0; });
  // Released first, so the hook does not run with the mutex held and block commands that need it.
  lock.unlock();
  if (hooks_.restart) hooks_.restart(program);
}

// Arguments are checked one after another and the first bad one is answered, with a return each
// time so that respond is called once. Only rating may be missing; what the texts contain is not
// examined here.
void Application::feedback_send(const json& args, Respond respond) {
  const char* command = "feedback_send";
  feedback::Feedback fb;
  const json* kind = argument(args, "kind");
  if (!kind) return respond(rejection(args::missing_key(command, "kind")));
  auto k = args::decode_string(*kind);
  if (!k) return respond(rejection(args::invalid_args(command, "kind", k.error())));
  fb.kind = std::move(*k);
  const json* message = argument(args, "message");
  if (!message) return respond(rejection(args::missing_key(command, "message")));
  auto m = args::decode_string(*message);
  if (!m) return respond(rejection(args::invalid_args(command, "message", m.error())));
  fb.message = std::move(*m);
  if (const json* rating = argument(args, "rating")) {
    auto r = args::decode_optional_u8(*rating);
    if (!r) return respond(rejection(args::invalid_args(command, "rating", r.error())));
    fb.rating = *r;
  }
  const json* reply = argument(args, "replyOk");
  if (!reply) return respond(rejection(args::missing_key(command, "replyOk")));
  auto ok = args::decode_bool(*reply);
  if (!ok) return respond(rejection(args::invalid_args(command, "replyOk", ok.error())));
  fb.reply_ok = *ok;
  // The decoded feedback moves into the job, which therefore does not depend on args.
  run_task(std::move(respond), [this, fb = std::move(fb)] {
    auto sent = feedback::send_feedback(settings_.feedback, fb);
    // Only the message reaches the page; the ServiceError's code is left out.
    return sent ? Answer{true, "null"} : command_error({sent.error().message});
  });
}

}  // namespace app
