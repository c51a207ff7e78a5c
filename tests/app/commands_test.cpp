/*
 * Drives the application's command dispatcher with JSON arguments and compares the answers as
 * exact text. `Calls` turns the callback-style dispatch into a blocking call, so each test reads
 * as a request and its answer. Conversion is tested at three depths: argument decoding alone,
 * dispatch with a hook standing in for the conversion, and a real package converted in a scratch
 * directory. The last tests call the invoke key and URI list functions directly, without an
 * application.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>

#include "app/args.h"
#include "app/commands.h"
#include "app/invoke_key.h"
#include "app/uri_list.h"
#include "test_files.h"

using nlohmann::json;

namespace {

// Collects the answers of an application's commands.
class Calls {
 public:
  // The lambda accepts whatever the application hands it by returning true and keeps nothing, so
  // these tests see only what comes back through the answer callback.
  explicit Calls(app::Application::Hooks hooks = {})
      : app_(app::Settings{}, [](uint64_t, const std::string&) { return true; }, std::move(hooks)) {}

  // Dispatches and waits for the one answer; nothing when the name is not a command.
  std::optional<app::Answer> call(std::string_view name, const json& args) {
    // The future is taken before the promise moves; it stays tied to the same shared state. A
    // promise cannot be copied, so the callback holds it through a shared_ptr, which also keeps it
    // alive if the answer arrives after the wait below has given up.
    std::promise<app::Answer> answer;
    auto future = answer.get_future();
    auto shared = std::make_shared<std::promise<app::Answer>>(std::move(answer));
    // A false return means no answer is awaited. A command that answered twice would make
    // `set_value` throw `std::future_error`, so the helper relies on a single answer.
    if (!app_.dispatch_command(name, args, [shared](app::Answer a) { shared->set_value(std::move(a)); }))
      return std::nullopt;
    // A command that hangs becomes a failed answer with a text no test expects, so the test
    // reports a mismatch instead of waiting without end.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return app::Answer{false, "<timeout>"};
    return future.get();
  }
  app::Application& app() { return app_; }

 private:
  app::Application app_;
};

// Argument errors are answered as a bare JSON string, not as an object with a `message`. Dumping
// adds the outer quotes and escapes the inner ones: string "a.idml" inside the text becomes string
// \"a.idml\".
std::string plain(const std::string& text) { return json(text).dump(); }

TEST(Dispatch, AppInfoAnswersTheClientDescription) {
  Calls calls;
  auto a = calls.call("app_info", json::object());
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->ok);
  // The whole text is compared, so key order, spacing, the version and the system name all count.
  EXPECT_EQ(a->json, R"({"app":"quillmere","os":"linux","version":"0.4.0"})");
  // Names are matched exactly: case, blanks and near-misses are no command.
  for (const char* name : {"Convert", "convert ", "app_inf", "update_checks", "", "feedback-send"})
    EXPECT_FALSE(calls.call(name, json::object()).has_value()) << name;
}

// The cases also fix the order of the checks. For `feedback_send`, empty arguments name `kind`,
// then `message` is missed, then `replyOk`; a missing `rating` is not reported. A number outside 0
// to 255 is an invalid value, while text in its place is an invalid type. Arguments of `null`
// behave like an empty object.
TEST(Dispatch, ArgumentErrorsAreTheBridgesPlainTexts) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"convert", "{}", "command convert missing required key request"},
      {"convert", "null", "command convert missing required key request"},
      {"convert", R"({"request":"a.idml"})",
       "invalid args `request` for command `convert`: invalid type: string \"a.idml\", expected struct ConvertRequest"},
      {"convert", R"({"request":{"output":"x"}})", "invalid args `request` for command `convert`: missing field `input`"},
      {"convert", R"({"request":{"input":5}})",
       "invalid args `request` for command `convert`: invalid type: integer `5`, expected path string"},
      {"convert", R"({"request":{"input":"a","output":1.5}})",
       "invalid args `request` for command `convert`: invalid type: floating point `1.5`, expected path string"},
      {"convert", R"({"request":{"input":"a","pageMode":"yes"}})",
       "invalid args `request` for command `convert`: invalid type: string \"yes\", expected a boolean"},
      {"convert", R"({"request":{"input":"a","pageMode":null}})",
       "invalid args `request` for command `convert`: invalid type: null, expected a boolean"},
      {"convert", R"({"request":["a"]})",
       "invalid args `request` for command `convert`: invalid length 1, expected struct ConvertRequest with 3 elements"},
      {"convert", R"({"request":["a",null,true,1]})",
       "invalid args `request` for command `convert`: invalid length 4, expected fewer elements in array"},
      {"convert", R"({"request":{"input":"a"},"run":5})",
       "invalid args `run` for command `convert`: invalid type: integer `5`, expected a string"},
      {"feedback_send", "{}", "command feedback_send missing required key kind"},
      {"feedback_send", R"({"kind":"bug"})", "command feedback_send missing required key message"},
      {"feedback_send", R"({"kind":"bug","message":"m"})", "command feedback_send missing required key replyOk"},
      {"feedback_send", R"({"kind":1,"message":"m","replyOk":true})",
       "invalid args `kind` for command `feedback_send`: invalid type: integer `1`, expected a string"},
      {"feedback_send", R"({"kind":"bug","message":"m","rating":256,"replyOk":true})",
       "invalid args `rating` for command `feedback_send`: invalid value: integer `256`, expected u8"},
      {"feedback_send", R"({"kind":"bug","message":"m","rating":-1,"replyOk":true})",
       "invalid args `rating` for command `feedback_send`: invalid value: integer `-1`, expected u8"},
      {"feedback_send", R"({"kind":"bug","message":"m","rating":"5","replyOk":true})",
       "invalid args `rating` for command `feedback_send`: invalid type: string \"5\", expected u8"},
      {"feedback_send", R"({"kind":"bug","message":"m","replyOk":"yes"})",
       "invalid args `replyOk` for command `feedback_send`: invalid type: string \"yes\", expected a boolean"},
      {"update_install", "{}", "command update_install missing required key onProgress"},
      {"update_install", R"({"onProgress":"__CHANNEL__:x"})",
       "invalid args `onProgress` for command `update_install`: invalid value: string \"__CHANNEL__:x\", expected a "
       "channel reference written as `__CHANNEL__:{id}`"},
  };
  // Set only if a request gets as far as the conversion. The `run` case has a valid `request`, so
  // the final check also shows that `run` is decoded before the conversion starts. It is declared
  // before `calls`, so it outlives the application that holds the hook.
  bool converted = false;
  app::Application::Hooks hooks;
  hooks.convert = [&](const driver::ConvertRequest&) -> std::expected<driver::ConvertResult, driver::CommandError> {
    converted = true;
    return std::unexpected(driver::CommandError{"no"});
  };
  Calls calls(hooks);
  for (const auto& c : cases) {
    auto a = calls.call(c.command, json::parse(c.args));
    ASSERT_TRUE(a.has_value()) << c.args;
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->json, plain(c.text)) << c.args;
  }
  EXPECT_FALSE(converted);
}

// A request may be an object or an array in the order input, output, page mode. Unknown keys are
// ignored and a null output equals an absent one. Two elements are enough and leave page mode
// false, whereas the one-element array in the test above is refused.
TEST(Dispatch, ConvertRequestForms) {
  struct Case {
    const char* json;
    const char* input;
    const char* output;  // nullptr: none
    bool page_mode;
  } cases[] = {
      {R"({"input":"/b/u.indd","extra":1})", "/b/u.indd", nullptr, false},
      {R"({"input":"u.idml","output":null,"pageMode":true})", "u.idml", nullptr, true},
      {R"({"input":"u.idml","output":"/tmp/out.txt"})", "u.idml", "/tmp/out.txt", false},
      {R"(["u.idml",null])", "u.idml", nullptr, false},
      {R"(["u.idml","o.docx",true])", "u.idml", "o.docx", true},
  };
  for (const auto& c : cases) {
    auto r = app::args::decode_convert_request(json::parse(c.json));
    // `r.error()` is evaluated only when the assertion fails, as gtest streams the message only
    // then; on a decoded value it must not be called.
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(r->input, c.input);
    EXPECT_EQ(r->output.has_value(), c.output != nullptr);
    if (c.output) { EXPECT_EQ(*r->output, c.output); }
    EXPECT_EQ(r->page_mode, c.page_mode);
  }
}

// The three inputs take the three ways out of the hook: a result, a returned error and an
// exception. The exception's text is answered behind the prefix "background task failed: ", in the
// same object form as an ordinary command error.
TEST(Dispatch, ConvertAnswersTheResultOrItsErrorAndSurvivesAFatalError) {
  app::Application::Hooks hooks;
  hooks.convert = [](const driver::ConvertRequest& r) -> std::expected<driver::ConvertResult, driver::CommandError> {
    if (r.input == "boom.idml") throw std::runtime_error("index out of range");
    if (r.input == "bad.idml") return std::unexpected(driver::CommandError{"reading bad.idml: No such file"});
    driver::ConvertResult res;
    res.output = r.input.string() + ".docx";
    // Page mode is echoed through `source`, so the answer shows that the flag reached the hook.
    // Blocks, pages and diagnostics are left unset and appear as 0, 0 and an empty list.
    res.source = r.page_mode ? "INDD" : "IDML";
    res.bytes = 2048;
    res.notes = {"n"};
    return res;
  };
  Calls calls(hooks);
  struct Case {
    json request;
    bool ok;
    const char* answer;
  } cases[] = {
      {{{"input", "a.idml"}, {"pageMode", true}},
       true,
       R"({"output":"a.idml.docx","source":"INDD","blocks":0,"pages":0,"bytes":2048,"notes":["n"],"diagnostics":[]})"},
      {{{"input", "bad.idml"}}, false, R"({"message":"reading bad.idml: No such file"})"},
      {{{"input", "boom.idml"}}, false, R"({"message":"background task failed: index out of range"})"},
  };
  for (const auto& c : cases) {
    auto a = calls.call("convert", {{"request", c.request}});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->ok, c.ok);
    EXPECT_EQ(a->json, c.answer);
  }
  // Runs on the same application after the hook has thrown, which shows that the exception did not
  // stop later commands.
  EXPECT_TRUE(calls.call("app_info", json::object())->ok);
}

// The first hook call raises `running` to 1 and releases the lock while waiting; the second raises
// it to 2 and wakes the first. The count is never lowered, so the condition still holds when the
// first call gets the lock back. Run one after the other, the first would give up after 20 seconds
// with "alone", before the 30-second limit in `call`.
TEST(Dispatch, ConversionsRunSideBySide) {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  app::Application::Hooks hooks;
  hooks.convert = [&](const driver::ConvertRequest& r) -> std::expected<driver::ConvertResult, driver::CommandError> {
    std::unique_lock lock(m);
    ++running;
    cv.notify_all();
    // Each waits for the other: only two at once can finish.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return running == 2; }))
      return std::unexpected(driver::CommandError{"alone"});
    // Echoing the input lets the checks below tell whether each caller got its own answer.
    return std::unexpected(driver::CommandError{r.input.string()});
  };
  Calls calls(hooks);
  // `call` blocks until its answer comes, so the first request needs its own thread for the second
  // to be sent meanwhile.
  auto first = std::async(std::launch::async, [&] { return calls.call("convert", {{"request", {{"input", "1"}}}}); });
  auto second = calls.call("convert", {{"request", {{"input", "2"}}}});
  EXPECT_EQ(second->json, R"({"message":"2"})");
  EXPECT_EQ(first.get()->json, R"({"message":"1"})");
}

// The page names each batch; a batch is one run of the real conversion: its later files never
// replace what its earlier ones wrote, while another batch, or a file sent alone, replaces as before.
TEST(Dispatch, ABatchIsOneRun) {
  qmtest::Scratch dir;
  std::ifstream f(std::string(QM_SOURCE_DIR) + "/tests/fixtures/tables/tables.idml", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string package((std::istreambuf_iterator<char>(f)), {});
  dir.write("a.idml", package);
  // The same bytes under both names give two valid inputs that compete for `a.docx`.
  dir.write("a.indd", package);
  Calls calls;
  // Returns the output path on success and the error message on failure, so both kinds of outcome
  // compare as text. A null `run` leaves the key out altogether.
  auto convert = [&](const char* name, const json& run) {
    json args = {{"request", {{"input", (dir.path() / name).string()}, {"pageMode", false}}}};
    if (!run.is_null()) args["run"] = run;
    auto a = calls.call("convert", args);
    if (!a) return std::string("<no answer>");
    json answer = json::parse(a->json);
    return answer.value(a->ok ? "output" : "message", std::string("<no text>"));
  };
  const std::string d = dir.path().string() + "/";
  // Run "one" takes `a.docx`, so its `a.indd` falls back to `a.indd.docx`. Run "two" has written
  // nothing yet and replaces `a.docx`. Back in "one", both names for `a.indd` are taken, so it
  // fails, while `a.idml` still has `a.idml.docx` free. Without a run, the same file replaces
  // `a.docx` twice.
  EXPECT_EQ(convert("a.idml", "one"), d + "a.docx");
  EXPECT_EQ(convert("a.indd", "one"), d + "a.indd.docx");
  EXPECT_EQ(convert("a.indd", "two"), d + "a.docx");
  EXPECT_EQ(convert("a.indd", "one"), "writing " + d + "a.indd.docx: an earlier input of this run wrote this file");
  EXPECT_EQ(convert("a.idml", "one"), d + "a.idml.docx");
  EXPECT_EQ(convert("a.idml", nullptr), d + "a.docx");
  EXPECT_EQ(convert("a.idml", nullptr), d + "a.docx");
}

TEST(Dispatch, FeedbackFailureIsACommandError) {
  Calls calls;
  // The null rating passes decoding as no rating, so the failure comes from the blank message. It
  // is therefore an object with `message`, not the bare string of an argument error.
  auto a = calls.call("feedback_send", {{"kind", "bug"}, {"message", " \n "}, {"rating", nullptr}, {"replyOk", false}});
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, R"({"message":"Please write a few words first."})");
}

// Four bytes become five characters, so eight give ten. The first four form 0x864FD26F, whose
// leading base-85 digit is 43, and position 43 of the alphabet, counted from 0, is H.
TEST(InvokeKey, Z85AndFreshKeys) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(app::z85_encode(hello), "HelloWorld");
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    auto key = app::make_invoke_key();
    ASSERT_TRUE(key.has_value());
    // Twenty characters correspond to 16 bytes at five characters for four bytes.
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos);
    keys.insert(*key);
  }
  // The set drops duplicates, so a size of 2 means the two keys differ.
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(app::invoke_key_matches("abcde", "abcde"));
  EXPECT_FALSE(app::invoke_key_matches("abcde", "abcdf"));
  EXPECT_FALSE(app::invoke_key_matches("abcde", "abcd"));
}

// Three of the eight lines survive. An empty host or `localhost` is accepted and the scheme may be
// in capitals; the comment, the https link, the other host, the cut-off escape `%2` and the
// encoded NUL are dropped without ending the list. Escapes decode to raw bytes, so `%ED%95%9C`
// becomes one three-byte UTF-8 character. The last line needs no line end.
TEST(UriList, DroppedFilesBecomePaths) {
  auto paths = app::paths_from_uri_list(
      "# comment\r\nfile:///home/u/Unit%201/book.indd\r\nfile://localhost/tmp/a%3Cb%3E%26.idml\r\n"
      "https://example.com/x.idml\r\nfile://otherhost/x.idml\r\nfile:///bad%2\r\nfile:///nul%00x\r\n"
      "FILE:///%ED%95%9C.idml");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/Unit 1/book.indd", "/tmp/a<b>&.idml", "/\xED\x95\x9C.idml"}));
}

}  // namespace
