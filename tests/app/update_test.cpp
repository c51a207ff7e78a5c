#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <future>

#include "app/commands.h"
#include "app/update.h"
#include "https_server.h"
#include "update_fixtures.h"

namespace fs = std::filesystem;
using namespace app::update;
using qmtest::b64;
using qmtest::Entry;
using qmtest::TestKey;
using qmtest::zip_package;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An update service with one release of version 0.5.0 and an installed 0.4.0 to replace.
struct Service {
  qmtest::Scratch dir;
  TestKey key;
  std::string package = zip_package({{"quillmere", "#!/bin/sh\necho new\n", 0100755}, {"share/readme.txt", "new"}});
  std::string manifest_override;
  std::string package_url;
  std::string signature;
  bool chunked = false;
  int manifest_status = 200;
  qmtest::HttpsServer server{[this](const qmtest::HttpRequest& r) { return answer(r); }};

  Service() {
    fs::create_directories(dir.path() / "install");
    dir.write("install/quillmere", "old program");
    dir.write("install/old-only.txt", "old");
    package_url = server.url("/pkg.zip");
    signature = key.sign(package);
  }

  std::string manifest() const {
    if (!manifest_override.empty()) return manifest_override;
    return R"({"version":"0.5.0","notes":"Faster tables.\n","pub_date":"2025-05-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           package_url + R"(","signature":")" + signature + R"("}}})";
  }

  qmtest::HttpReply answer(const qmtest::HttpRequest& r) {
    if (r.path == "/latest/update-linux-x86_64.json") return {manifest_status, manifest()};
    if (r.path == "/pkg.zip") return {200, package, {}, chunked};
    if (r.path == "/to-http") return {302, "", {"Location: http://127.0.0.1:1/pkg.zip"}};
    return {404, ""};
  }

  app::UpdaterSettings settings() const {
    app::UpdaterSettings s;
    s.endpoint = server.url("/latest/update-{{target}}.json");
    s.public_key = key.setting();
    s.ca_file = server.ca_file();
    s.install_dir = dir.path() / "install";
    return s;
  }

  bool install_is_old() const {
    return read_text(dir.path() / "install/quillmere") == "old program" && fs::exists(dir.path() / "install/old-only.txt");
  }
};

struct InstallRun {
  std::vector<std::string> progress;
  std::optional<fs::path> restarted;
  std::expected<void, app::CommandError> result;
};

InstallRun install(Pending& pending, const app::UpdaterSettings& s) {
  InstallRun run;
  run.result = update_install(
      pending, s, [&](const Progress& p) { run.progress.push_back(p.to_json()); },
      [&](const fs::path& program) { run.restarted = program; });
  return run;
}

TEST(UpdateTexts, DatesVersionsAndMessages) {
  struct DateCase {
    const char* in;
    const char* out;
  } dates[] = {{"2025-05-01T00:00:00Z", "2025-05-01 0:00:00.0 +00:00:00"},
               {"2024-02-29T13:05:09.250+09:00", "2024-02-29 13:05:09.25 +09:00:00"},
               {"2025-12-31t23:59:59.123456789123-05:30", "2025-12-31 23:59:59.123456789 -05:30:00"},
               {"2025-01-01T00:00:00.000-00:00", "2025-01-01 0:00:00.0 +00:00:00"},
               {"2025-02-29T00:00:00Z", nullptr},
               {"2025-05-01", nullptr},
               {"2025-05-01T24:00:00Z", nullptr},
               {"2025-05-01T00:00:00", nullptr}};
  for (const auto& c : dates) {
    auto got = format_release_date(c.in);
    if (c.out)
      EXPECT_EQ(got.value_or("<none>"), c.out) << c.in;
    else
      EXPECT_FALSE(got.has_value()) << c.in;
  }

  struct VersionCase {
    const char* a;
    const char* b;
    int order;
  } versions[] = {{"0.5.0", "0.4.0", 1}, {"0.4.0", "0.4.0", 0}, {"0.10.0", "0.9.9", 1},
                  {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                  {"1.0.0+build.5", "1.0.0", 0}};
  for (const auto& c : versions) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "x.y.z", ""}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;

  Release r{"0.5.0", "0.4.0", std::string(" \n\t\u3000"), std::nullopt, "", ""};
  EXPECT_EQ(update_info_json(r), R"({"version":"0.5.0","current":"0.4.0","notes":null,"date":null})");
  r.notes = "  Fixes \n";
  EXPECT_EQ(update_info_json(r), R"({"version":"0.5.0","current":"0.4.0","notes":"  Fixes \n","date":null})");
  EXPECT_EQ((Progress{false, 10, std::nullopt}.to_json()), R"({"event":"downloading","received":10,"total":null})");
  EXPECT_EQ((Progress{false, 10, 20}.to_json()), R"({"event":"downloading","received":10,"total":20})");
  EXPECT_EQ((Progress{true, 0, {}}.to_json()), R"({"event":"installing"})");
}

TEST(UpdateCheck, SetupFailsClosedWithoutAValidKeyOrHttpsEndpoint) {
  Service svc;
  struct Case {
    std::function<void(app::UpdaterSettings&)> change;
    const char* message;
  } cases[] = {
      {[](auto& s) { s.public_key.clear(); }, "updater: no public key is configured for update signatures"},
      {[](auto& s) { s.public_key = "not base64!"; }, "updater: the configured public key is not valid Base64"},
      {[](auto& s) { s.public_key = b64("just one line\n"); }, "updater: the public key is not a minisign public key"},
      {[](auto& s) { s.endpoint = "http://127.0.0.1:1/latest/update-{{target}}.json"; },
       "updater: the update endpoint must use https: http://127.0.0.1:1/latest/update-{{target}}.json"},
      {[](auto& s) { s.endpoint.clear(); }, "updater: no update endpoint is configured"},
  };
  for (const auto& c : cases) {
    Pending pending;
    pending.replace(Release{"0.4.5", "0.4.0", {}, {}, {}, {}});
    auto s = svc.settings();
    c.change(s);
    auto r = update_check(pending, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(pending.holds());
  }
  EXPECT_TRUE(svc.server.requests().empty());
}

TEST(UpdateCheck, AnswersAndTheSlot) {
  Service svc;
  Pending pending;
  auto found = update_check(pending, svc.settings());
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found,
            R"({"version":"0.5.0","current":"0.4.0","notes":"Faster tables.\n","date":"2025-05-01 0:00:00.0 +00:00:00"})");
  EXPECT_TRUE(pending.holds());

  // A failed check keeps what an earlier one found.
  struct Failure {
    int status;
    std::string manifest;
    const char* message;
  } failures[] = {
      {500, "", "checking for updates: the update server answered with status 500"},
      {200, "[1]", "checking for updates: the release manifest is not a JSON object"},
      {200, R"({"version":"0.6.0","platforms":{"darwin-aarch64":{"url":"https://x/y","signature":"z"}}})",
       "checking for updates: the release manifest has no package for linux-x86_64"},
      {200, R"({"version":"0.6.0","pub_date":"yesterday","platforms":{}})",
       "checking for updates: the release manifest's pub_date is not an RFC 3339 date"},
      {200, R"({"version":"six"})", "checking for updates: the release manifest's version six is not a version number"},
  };
  for (const auto& f : failures) {
    svc.manifest_status = f.status;
    svc.manifest_override = f.manifest.empty() ? "{}" : f.manifest;
    auto r = update_check(pending, svc.settings());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, f.message);
    EXPECT_TRUE(pending.holds());
  }

  // Nothing newer empties the slot; an install then has nothing to do.
  svc.manifest_status = 200;
  for (const char* manifest : {R"({"version":"0.4.0"})", R"({"version":"0.3.9","platforms":{}})"}) {
    svc.manifest_override = manifest;
    pending.replace(Release{"0.4.5", "0.4.0", {}, {}, {}, {}});
    auto r = update_check(pending, svc.settings());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "null");
    EXPECT_FALSE(pending.holds());
  }
  auto run = install(pending, svc.settings());
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().message, "No update to install. Check for updates first.");
  EXPECT_TRUE(run.progress.empty());

  svc.manifest_override = R"({"version":"v0.4.1","notes":"   ","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})";
  auto plain = update_check(pending, svc.settings());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, R"({"version":"0.4.1","current":"0.4.0","notes":null,"date":null})");
}

TEST(UpdateInstall, InstallsASignedPackageWithProgress) {
  for (bool chunked : {false, true}) {
    Service svc;
    svc.chunked = chunked;
    Pending pending;
    ASSERT_TRUE(update_check(pending, svc.settings()).has_value());
    auto run = install(pending, svc.settings());
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
    ASSERT_GE(run.progress.size(), 2u);
    std::string size = std::to_string(svc.package.size());
    std::string total = chunked ? "null" : size;
    EXPECT_EQ(run.progress.back(), R"({"event":"installing"})");
    EXPECT_EQ(run.progress[run.progress.size() - 2],
              R"({"event":"downloading","received":)" + size + R"(,"total":)" + total + "}");
    for (size_t i = 0; i + 1 < run.progress.size(); ++i)
      EXPECT_NE(run.progress[i].find(R"(,"total":)" + total + "}"), std::string::npos) << run.progress[i];
    ASSERT_TRUE(run.restarted.has_value());
    EXPECT_EQ(*run.restarted, svc.dir.path() / "install/quillmere");
    EXPECT_EQ(read_text(svc.dir.path() / "install/quillmere"), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(fs::status(svc.dir.path() / "install/quillmere").permissions() == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec));
    EXPECT_EQ(read_text(svc.dir.path() / "install/share/readme.txt"), "new");
    EXPECT_FALSE(fs::exists(svc.dir.path() / "install/old-only.txt"));
    // Nothing is left beside the install folder.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(svc.dir.path())) entries += e.path().filename() != "install";
    EXPECT_EQ(entries, 0u);
    EXPECT_FALSE(pending.holds());
  }
}

TEST(UpdateInstall, RefusesWhatIsNotSignedOrSafeAndKeepsTheOldVersion) {
  TestKey other;
  struct Case {
    const char* what;
    std::function<void(Service&, app::UpdaterSettings&)> change;
    std::string message;
    bool downloaded;  // the download ended before the refusal
  } cases[] = {
      {"bad signature", [](Service& s, auto&) { s.signature = s.key.sign(s.package + "x"); },
       "installing the update: the package's signature does not match the configured public key", true},
      {"forged trusted comment",
       [](Service& s, auto&) {
         auto text = *app::minisign::base64_decode(s.signature);
         text.replace(text.find("trusted comment: timestamp"), 26, "trusted comment: timestamX");
         s.signature = b64(text);
       },
       "installing the update: the signature's trusted comment does not match its global signature", true},
      {"another key", [&](Service& s, auto&) { s.signature = other.sign(s.package); }, "", true},
      {"plain http", [](Service& s, auto&) { s.package_url = "http://127.0.0.1:1/pkg.zip"; },
       "installing the update: only https addresses are allowed: http://127.0.0.1:1/pkg.zip", false},
      {"redirect to http", [](Service& s, auto&) { s.package_url = s.server.url("/to-http"); }, "", false},
      {"oversized", [](Service&, auto& settings) { settings.max_download_bytes = 100; },
       "installing the update: the download is larger than the limit of 100 bytes", false},
      {"unsafe name",
       [](Service& s, auto&) {
         s.package = zip_package({{"quillmere", "x", 0100755}, {"../escape.txt", "x"}});
         s.signature = s.key.sign(s.package);
       },
       "installing the update: the package holds an unsafe file name: ../escape.txt", true},
      {"link",
       [](Service& s, auto&) {
         s.package = zip_package({{"quillmere", "x", 0100755}, {"lib", "/etc/passwd", 0120777}});
         s.signature = s.key.sign(s.package);
       },
       "installing the update: the package holds a link or special file: lib", true},
      {"no program",
       [](Service& s, auto&) {
         s.package = zip_package({{"bin/quillmere", "x", 0100755}});
         s.signature = s.key.sign(s.package);
       },
       "installing the update: the package holds no quillmere program", true},
  };
  for (const auto& c : cases) {
    Service fresh;
    auto settings = fresh.settings();
    c.change(fresh, settings);
    Pending pending;
    ASSERT_TRUE(update_check(pending, settings).has_value()) << c.what;
    auto run = install(pending, settings);
    ASSERT_FALSE(run.result.has_value()) << c.what;
    std::string expected = c.message;
    if (std::string(c.what) == "another key")
      expected = "installing the update: the package was signed with another key (key id " +
                 app::minisign::key_id_text(*reinterpret_cast<const std::array<uint8_t, 8>*>(other.id.data())) +
                 ", expected " +
                 app::minisign::key_id_text(*reinterpret_cast<const std::array<uint8_t, 8>*>(fresh.key.id.data())) + ")";
    if (!expected.empty())
      EXPECT_EQ(run.result.error().message, expected) << c.what;
    else
      EXPECT_EQ(run.result.error().message.rfind("installing the update: ", 0), 0u) << run.result.error().message;
    EXPECT_EQ(!run.progress.empty() && run.progress.back() == R"({"event":"installing"})", c.downloaded) << c.what;
    EXPECT_FALSE(run.restarted.has_value());
    EXPECT_TRUE(fresh.install_is_old()) << c.what;
    EXPECT_FALSE(fs::exists(fresh.dir.path() / "escape.txt"));
    EXPECT_TRUE(pending.holds()) << c.what;
  }
}

TEST(UpdateInstall, RetriesTheSameUpdateWithoutANewCheck) {
  Service svc;
  Pending pending;
  ASSERT_TRUE(update_check(pending, svc.settings()).has_value());
  std::string good = svc.package;
  svc.package = zip_package({{"quillmere", "tampered", 0100755}});
  auto first = install(pending, svc.settings());
  ASSERT_FALSE(first.result.has_value());
  EXPECT_TRUE(svc.install_is_old());
  svc.package = good;
  auto second = install(pending, svc.settings());
  ASSERT_TRUE(second.result.has_value()) << second.result.error().message;
  EXPECT_EQ(read_text(svc.dir.path() / "install/quillmere"), "#!/bin/sh\necho new\n");
  size_t manifest_fetches = 0;
  for (const auto& r : svc.server.requests()) manifest_fetches += r.path.find("latest") != std::string::npos;
  EXPECT_EQ(manifest_fetches, 1u);
}

TEST(UpdateInstall, RestartWaitsForRunningConversions) {
  Service svc;
  std::promise<void> release_conversion;
  std::shared_future<void> conversion_may_end = release_conversion.get_future().share();
  std::promise<void> conversion_started;
  std::atomic<bool> restarted{false};
  std::mutex m;
  std::vector<std::pair<uint64_t, std::string>> messages;
  std::vector<app::Answer> answers;
  std::condition_variable answered;

  app::Settings settings;
  settings.updater = svc.settings();
  app::Application::Hooks hooks;
  hooks.convert = [&](const driver::ConvertRequest&) -> std::expected<driver::ConvertResult, driver::CommandError> {
    conversion_started.set_value();
    conversion_may_end.wait();
    return std::unexpected(driver::CommandError{"stopped"});
  };
  hooks.restart = [&](const fs::path&) { restarted = true; };
  app::Application application(
      settings,
      [&](uint64_t channel, const std::string& json) {
        std::lock_guard lock(m);
        messages.emplace_back(channel, json);
        return false;  // a page that stopped listening
      },
      hooks);
  auto respond = [&](app::Answer a) {
    std::lock_guard lock(m);
    answers.push_back(std::move(a));
    answered.notify_all();
  };
  auto wait_answers = [&](size_t n) {
    std::unique_lock lock(m);
    return answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() >= n; });
  };
  ASSERT_TRUE(application.dispatch_command("update_check", nlohmann::json::object(), respond));
  ASSERT_TRUE(wait_answers(1));
  ASSERT_TRUE(answers[0].ok) << answers[0].json;

  ASSERT_TRUE(application.dispatch_command("convert", {{"request", {{"input", "/x/a.idml"}}}}, respond));
  conversion_started.get_future().wait();
  ASSERT_TRUE(application.dispatch_command("update_install", {{"onProgress", "__CHANNEL__:7"}}, respond));
  // Installed, but the program is not replaced while the conversion writes.
  for (int i = 0; i < 100 && read_text(svc.dir.path() / "install/quillmere") == "old program"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(restarted);
  release_conversion.set_value();
  ASSERT_TRUE(wait_answers(3));
  EXPECT_TRUE(restarted);
  std::lock_guard lock(m);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().first, 7u);
  EXPECT_EQ(messages.back().second, R"({"event":"installing"})");
  EXPECT_TRUE(std::any_of(answers.begin() + 1, answers.end(), [](const app::Answer& a) { return a.ok && a.json == "null"; }));
}

}  // namespace
