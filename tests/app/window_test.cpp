// The real window under Xvfb: the page from the app scheme, the command bridge, a file drop
// converted with the real conversion run, a failing conversion that leaves everything working,
// and a screenshot of the window.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "driver/run.h"
#include "https_server.h"
#include "shell.h"
#include "test_files.h"
#include "update_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the main loop until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs an async function body in the page and answers its JSON-encoded result, or "<timeout>".
// The result lands in shared state: a call given up on may still finish later.
std::string run_js(WebKitWebView* view, const std::string& body, int timeout_ms = 20000) {
  struct Out {
    bool done = false;
    std::string text;
  };
  auto out = std::make_shared<Out>();
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> keep(static_cast<std::shared_ptr<Out>*>(data));
        Out& o = **keep;
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          o.text = std::string("<error> ") + error->message;
          g_error_free(error);
        } else {
          char* s = jsc_value_to_string(v);
          o.text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        o.done = true;
      },
      new std::shared_ptr<Out>(out));
  if (!spin_until([&] { return out->done; }, timeout_ms)) return "<timeout>";
  return out->text;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    app::Application::Hooks hooks;
    hooks.convert = [](const driver::ConvertRequest& r) {
      if (r.input.filename() == "panic.idml") throw std::runtime_error("boom");
      return driver::run_conversion(r);
    };
    start(app::Settings{}, hooks);
  }

  void start(const app::Settings& settings, app::Application::Hooks hooks) {
    shell_.reset();
    auto shell = app::shell::Shell::create();
    ASSERT_TRUE(shell.has_value());
    shell_ = std::move(*shell);
    auto context = app::build_app_context(app::page_assets(), settings);
    ASSERT_TRUE(context.has_value());
    ASSERT_TRUE(shell_->build(std::move(*context), settings, std::move(hooks)).has_value());
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(shell_->web_view()); }, 20000));
    // The footer is filled from app_info: the page script ran and the bridge answered.
    ASSERT_TRUE(spin_until([&] { return js("return document.getElementById('appVersion').textContent;") ==
                                        "\"QuillMere Converter 0.4.0\""; },
                           20000));
  }

  std::string js(const std::string& body) { return run_js(shell_->web_view(), body); }

  std::unique_ptr<app::shell::Shell> shell_;
};

// The status line the page prints for a result, as the user sees it.
std::string expected_status(const std::expected<driver::ConvertResult, driver::CommandError>& r) {
  if (!r) return r.error().message;
  size_t warn = 0;
  for (const auto& d : r->diagnostics) warn += d.level != "info";
  std::string line = r->source + " \u2192 " + r->output + " (" + std::to_string(r->pages) + " InDesign page(s), " +
                     std::to_string(r->blocks) + " blocks, " +
                     std::to_string(static_cast<long long>(std::floor(r->bytes / 1024.0 + 0.5))) + " KB)";
  if (warn) line += " \u00b7 " + std::to_string(warn) + " warning(s)";
  return line;
}

TEST_F(WindowTest, OpensTheWindowAndConvertsADroppedFile) {
  int w = 0, h = 0;
  gtk_window_get_size(shell_->window(), &w, &h);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 560);
  EXPECT_STREQ(gtk_window_get_title(shell_->window()), "QuillMere Converter");
  GdkPixbuf* icon = gtk_window_get_icon(shell_->window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
  EXPECT_EQ(js("return window.__QM__.os;"), "\"linux\"");

  // The same corpus file converted directly and dropped on the window: the row shows exactly
  // what the conversion answered, success or failure.
  qmtest::Scratch direct, dropped;
  std::string corpus = qmtest::corpus("okapi/10-tables.idml");
  fs::copy_file(corpus, direct.path() / "10-tables.idml");
  fs::copy_file(corpus, dropped.path() / "10-tables.idml");
  auto reference = driver::run_conversion({direct.path() / "10-tables.idml", std::nullopt, false});
  if (reference) reference->output = (dropped.path() / "10-tables.docx").string();

  shell_->deliver_drop({(dropped.path() / "10-tables.idml").string(), (dropped.path() / "notes.txt").string()});
  ASSERT_TRUE(spin_until([&] { return js("return document.querySelectorAll('#results .status.run').length;") == "0" &&
                                      js("return document.querySelectorAll('#results li').length;") == "2"; },
                         120000));
  // Newest first: the refused text file on top, the converted document below it.
  json rows = json::parse(js("return [...document.querySelectorAll('#results li')].map(li => ({"
                             "path: li.querySelector('.path').textContent,"
                             "status: li.querySelector('.status').textContent,"
                             "cls: li.querySelector('.status').className,"
                             "diags: li.querySelectorAll('.diag').length}));"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["status"], "Not an .indd, .indt or .idml file");
  EXPECT_EQ(rows[1]["path"], (dropped.path() / "10-tables.idml").string());
  EXPECT_EQ(rows[1]["status"], expected_status(reference));
  EXPECT_EQ(rows[1]["cls"], reference ? "status ok" : "status err");
  if (reference) {
    EXPECT_EQ(rows[1]["diags"], reference->notes.size() + reference->diagnostics.size());
    EXPECT_TRUE(fs::exists(dropped.path() / "10-tables.docx"));
  }

  // A screenshot of the window as the user sees it.
  // Shared with the callback, which may still run after a timed-out wait.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    ~Shot() {
      if (surface) cairo_surface_destroy(surface);
    }
  };
  auto ctx = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      shell_->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> keep(static_cast<std::shared_ptr<Shot>*>(data));
        (*keep)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*keep)->done = true;
      },
      new std::shared_ptr<Shot>(ctx));
  ASSERT_TRUE(spin_until([&] { return ctx->done; }, 20000));
  cairo_surface_t* shot = ctx->surface;
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(shot), 720);
  std::string png = std::string(QM_BINARY_DIR) + "/window.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot, png.c_str()), CAIRO_STATUS_SUCCESS);

  // The window cannot be made smaller than 520 × 420.
  gtk_window_resize(shell_->window(), 300, 200);
  spin_until([] { return false; }, 300);
  gtk_window_get_size(shell_->window(), &w, &h);
  EXPECT_EQ(w, 520);
  EXPECT_EQ(h, 420);
}

// An InDesign document dropped on the window takes the INDD road and lands as a DOCX beside it;
// an IDML package of the same name dropped with it lands under its full name, and its row says so.
TEST_F(WindowTest, ConvertsADroppedInddDocumentAndAnIdmlOfItsName) {
  qmtest::Scratch dir;
  fs::path input = dir.path() / "testINDD.indd", twin = dir.path() / "testINDD.idml";
  fs::copy_file(qmtest::corpus("indd/tika/testINDD.indd"), input);
  fs::copy_file(qmtest::corpus("okapi/10-tables.idml"), twin);
  shell_->deliver_drop({input.string(), twin.string()});
  ASSERT_TRUE(spin_until([&] { return js("return document.querySelectorAll('#results .status.run').length;") == "0" &&
                                      js("return document.querySelectorAll('#results li').length;") == "2"; },
                         120000));
  json rows = json::parse(js("return [...document.querySelectorAll('#results li')].map(li => ["
                             "li.querySelector('.path').textContent, li.querySelector('.status').className,"
                             "li.querySelector('.status').textContent]);"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], input.string());
  EXPECT_EQ(rows[1][1], "status ok");
  EXPECT_EQ(rows[1][2].get<std::string>().rfind("INDD \u2192 " + (dir.path() / "testINDD.docx").string() + " (", 0), 0u);
  EXPECT_EQ(rows[0][0], twin.string());
  EXPECT_EQ(rows[0][2].get<std::string>().rfind("IDML \u2192 " + (dir.path() / "testINDD.idml.docx").string() + " (", 0),
            0u);
  EXPECT_TRUE(fs::exists(dir.path() / "testINDD.docx"));
  EXPECT_TRUE(fs::exists(dir.path() / "testINDD.idml.docx"));
}

TEST_F(WindowTest, AFailingConversionLeavesTheWindowAndCommandsWorking) {
  qmtest::Scratch dir;
  fs::path input = dir.write("panic.idml", std::string("PK\x03\x04 not really a package"));
  fs::path old_output = dir.write("panic.docx", "old contents");
  shell_->deliver_drop({input.string()});
  ASSERT_TRUE(spin_until([&] { return js("return document.querySelector('#results .status').textContent;") ==
                                      "\"background task failed: boom\""; },
                         20000));
  EXPECT_EQ(js("return document.querySelector('#results .status').className;"), "\"status err\"");
  EXPECT_EQ(js("return await window.__QM__.invoke('app_info');"),
            R"({"app":"quillmere","os":"linux","version":"0.4.0"})");
  std::ifstream kept(old_output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old contents");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(input)), {}),
            std::string("PK\x03\x04 not really a package"));
}

TEST_F(WindowTest, TheBridgeRefusesWhatThePageMayNotDo) {
  auto rejected = [&](const std::string& call) {
    return js("try { await " + call + "; return 'answered'; } catch (e) { return e; }");
  };
  EXPECT_EQ(rejected("window.__QM__.invoke('Convert', {})"), "\"Command Convert not found\"");
  EXPECT_EQ(rejected("window.__QM__.invoke('convert', {})"), "\"command convert missing required key request\"");
  EXPECT_EQ(rejected("window.__QM__.invoke('plugin:updater|check', {})"), "\"plugin:updater|check not allowed\"");
  EXPECT_EQ(rejected("window.__QM__.invoke('update_install', {})"),
            "\"command update_install missing required key onProgress\"");

  // A call with another key is never answered.
  EXPECT_EQ(js("const p = window.webkit.messageHandlers.quillmere.postMessage("
               "JSON.stringify({key: 'x'.repeat(20), cmd: 'app_info', args: {}})).then(() => 'answered', () => 'refused');"
               "return await Promise.race([p, new Promise(r => setTimeout(() => r('silent'), 500))]);"),
            "\"silent\"");

  // Only the page's own files are served, and the window never leaves the page.
  EXPECT_EQ(js("return (await fetch('app://localhost/nothing.js')).status;"), "404");
  EXPECT_EQ(js("const r = await fetch('app://localhost/main.js'); return [r.headers.get('content-type'), (await r.text()).length > 0];"),
            "[\"text/javascript\",true]");
  js("location.href = 'https://example.com/'; return 0;");
  spin_until([] { return false; }, 300);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view()), "app://localhost/index.html");
}

// Answers go out one after another with the same text, large and small, successes and
// failures, while the strings made for the earlier answers are collected: every one reaches the
// page whole.
TEST_F(WindowTest, ManyAnswersInARowReachThePageWhole) {
  driver::ConvertResult big;
  big.output = "/tmp/big.docx";
  big.source = "IDML";
  big.pages = 3;
  for (int i = 0; i < 400; ++i)
    big.notes.push_back("note " + std::to_string(i) + " \u2192 " + std::string(400, static_cast<char>('a' + i % 26)));
  app::Application::Hooks hooks;
  hooks.convert = [big](const driver::ConvertRequest& r) -> std::expected<driver::ConvertResult, driver::CommandError> {
    if (r.input.filename() == "fails.idml") return std::unexpected(driver::CommandError{"cannot read \u00e9 " + big.notes[7]});
    return big;
  };
  start(app::Settings{}, hooks);
  std::string want_big = big.to_json();
  std::string want_error = app::serialize(driver::CommandError{"cannot read \u00e9 " + big.notes[7]});
  ASSERT_EQ(js("window.__wantBig = JSON.stringify(JSON.parse(" + json(want_big).dump() + "));"
               "window.__wantError = JSON.stringify(JSON.parse(" + json(want_error).dump() + ")); return 0;"),
            "0");
  // Hundreds of round trips: a slow machine gets time for them.
  std::string text = run_js(shell_->web_view(),
      "const info = JSON.stringify({app: 'quillmere', os: 'linux', version: '0.4.0'});"
      "const counts = {info: 0, big: 0, error: 0, other: []};"
      "for (let i = 0; i < 150; ++i) {"
      "  const a = JSON.stringify(await window.__QM__.invoke('app_info'));"
      "  if (a === info) counts.info++; else counts.other.push(a.slice(0, 80));"
      "  const b = JSON.stringify(await window.__QM__.invoke('convert', {request: {input: '/tmp/big.idml', pageMode: false}}));"
      "  if (b === window.__wantBig) counts.big++; else counts.other.push(b.slice(0, 80));"
      "  try { await window.__QM__.invoke('convert', {request: {input: '/tmp/fails.idml', pageMode: false}}); counts.other.push('answered'); }"
      "  catch (e) { if (JSON.stringify(e) === window.__wantError) counts.error++; else counts.other.push(String(e).slice(0, 80)); }"
      "}"
      "return counts;",
      180000);
  json got = json::parse(text, nullptr, false);
  ASSERT_TRUE(got.is_object()) << text;
  EXPECT_EQ(got["info"], 150) << got.dump();
  EXPECT_EQ(got["big"], 150) << got.dump();
  EXPECT_EQ(got["error"], 150) << got.dump();
  EXPECT_TRUE(got["other"].empty()) << got.dump();
}

// The open dialog the page's "Choose files…" uses: its filter, a cancel and a pick.
TEST_F(WindowTest, TheOpenDialogAnswersThePickedFiles) {
  qmtest::Scratch dir;
  auto b = dir.write("b.indd", "x");
  auto find_dialog = []() -> GtkFileChooser* {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* it = windows; it; it = it->next)
      if (GTK_IS_FILE_CHOOSER(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
        found = GTK_FILE_CHOOSER(it->data);
    g_list_free(windows);
    return found;
  };
  auto pick = [&](const std::vector<fs::path>& files) {
    js("window.__picked = window.__QM__.dialog.open({multiple: true, filters: [{name: 'InDesign documents', "
           "extensions: ['indd', 'indt', 'idml']}]}); return 0;");
    GtkFileChooser* chooser = nullptr;
    EXPECT_TRUE(spin_until([&] { return (chooser = find_dialog()) != nullptr; }, 10000));
    if (!chooser) return std::string();
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    EXPECT_EQ(g_slist_length(filters), 1u);
    if (filters) {
      GtkFileFilter* filter = GTK_FILE_FILTER(filters->data);
      EXPECT_STREQ(gtk_file_filter_get_name(filter), "InDesign documents");
      for (auto [name, shown] : {std::pair{"a.IDML", true}, {"b.indd", true}, {"c.Indt", true}, {"d.txt", false},
                                 {"e.idml.zip", false}}) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
      }
    }
    g_slist_free(filters);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    if (!files.empty()) gtk_file_chooser_set_current_folder(chooser, files[0].parent_path().c_str());
    // The folder loads in the background; select once its files are listed.
    auto selected = [&] {
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      guint n = g_slist_length(names);
      g_slist_free_full(names, g_free);
      return n;
    };
    spin_until([] { return false; }, 1000);
    for (const auto& f : files) gtk_file_chooser_select_filename(chooser, f.c_str());
    EXPECT_TRUE(spin_until([&] { return selected() == files.size(); }, 5000)) << selected();
    gtk_dialog_response(GTK_DIALOG(chooser), files.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    return js("return await window.__picked;");
  };
  EXPECT_EQ(pick({}), "null");
  EXPECT_EQ(json::parse(pick({b})), json::array({b.string()}));
}

TEST_F(WindowTest, UpdateProgressReachesThePageBeforeTheAnswer) {
  qmtest::Scratch dir;
  qmtest::TestKey key;
  fs::create_directories(dir.path() / "install");
  dir.write("install/quillmere", "old program");
  std::string noise(300000, '\0');
  randombytes_buf(noise.data(), noise.size());  // stays large in the ZIP: many chunks
  std::string package = qmtest::zip_package({{"quillmere", "new program", 0100755}, {"data.bin", noise}});
  qmtest::HttpsServer server([&](const qmtest::HttpRequest& r) -> qmtest::HttpReply {
    if (r.path == "/pkg.zip") return {200, package};
    return {200, R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":")" + server.url("/pkg.zip") +
                     R"(","signature":")" + key.sign(package) + R"("}}})"};
  });
  app::Settings settings;
  settings.updater.endpoint = server.url("/latest/update-{{target}}.json");
  settings.updater.public_key = key.setting();
  settings.updater.ca_file = server.ca_file();
  settings.updater.install_dir = dir.path() / "install";
  std::optional<fs::path> restarted;
  app::Application::Hooks hooks;
  hooks.restart = [&](const fs::path& program) { restarted = program; };
  start(settings, hooks);

  // The page's own check at load announces the release.
  ASSERT_TRUE(spin_until([&] { return js("return document.getElementById('update').hidden;") == "false"; }, 20000));
  EXPECT_EQ(js("return document.querySelector('#updateSummary strong').textContent;"),
            "\"QuillMere Converter 0.5.0 is available\"");
  json got = json::parse(js("const events = []; const ch = new window.__QM__.Channel();"
                            "ch.onmessage = (m) => events.push(m);"
                            "const answer = await window.__QM__.invoke('update_install', {onProgress: ch});"
                            "return {answer, events};"));
  ASSERT_TRUE(got["events"].size() > 2) << got.dump();
  EXPECT_EQ(got["answer"], nullptr);
  EXPECT_EQ(got["events"].back(), json({{"event", "installing"}}));
  const json& last_chunk = got["events"][got["events"].size() - 2];
  EXPECT_EQ(last_chunk["received"], package.size());
  EXPECT_EQ(last_chunk["total"], package.size());
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(*restarted, dir.path() / "install/quillmere");
  std::ifstream program(dir.path() / "install/quillmere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "new program");
}

}  // namespace
