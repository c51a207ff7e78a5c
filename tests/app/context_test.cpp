/*
 * Compares the built application context with the page files in the source tree, read at run time
 * through `QM_SOURCE_DIR`. The stored copies, the served bodies and the script hash in the policy
 * must all agree with those files, so stale embedded assets fail here. Window settings, command
 * permissions and the bridge script are checked on the same kind of context.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>

#include "app/context.h"

namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // A 32-byte digest takes 44 base64 characters plus the terminator, which fits in 64.
  char out[64];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return out;
}

app::AppContext context() { return *app::build_app_context(app::page_assets(), app::Settings{}); }

TEST(PageAssets, StoredCompressedAndServedWithThePolicy) {
  auto c = context();
  struct Case {
    const char* key;
    const char* file;
    const char* type;
  } cases[] = {{"/index.html", "ui/index.html", "text/html"},
               {"/main.js", "ui/main.js", "text/javascript"},
               {"/style.css", "ui/style.css", "text/css"}};
  for (const auto& k : cases) {
    std::string original = source_file(k.file);
    ASSERT_FALSE(original.empty()) << k.file;
    // Without this flag a missing key would pass unnoticed, as the loop would simply compare
    // nothing.
    bool stored = false;
    for (const auto& f : app::page_assets().files)
      if (f.key == k.key) {
        stored = true;
        EXPECT_LT(f.compressed.size(), original.size()) << k.key;
        EXPECT_EQ(app::brotli_unpack(f.compressed).value_or(""), original) << k.key;
      }
    EXPECT_TRUE(stored) << k.key;
    auto served = app::serve_page_file(c, k.key);
    ASSERT_TRUE(served.has_value()) << k.key;
    EXPECT_EQ(served->content_type, k.type);
    EXPECT_EQ(served->body, original);
    // Only the HTML page carries the policy; the script and the style sheet are served without
    // one.
    EXPECT_EQ(served->csp.has_value(), std::string(k.type) == "text/html");
  }
  // The hash is computed from the current source, so editing `main.js` needs no change here, but
  // the served policy must follow.
  std::string digest = sha256_base64(source_file("ui/main.js"));
  EXPECT_EQ(digest.size(), 44u);
  EXPECT_EQ(app::serve_page_file(c, "/index.html")->csp.value_or(""),
            "default-src 'self'; style-src 'self'; script-src 'self' 'sha256-" + digest + "'");
  // Keys must match exactly: `/` does not lead to the index, the leading slash is required and
  // `..` is not resolved.
  for (const char* missing : {"/", "/index.htm", "index.html", "/../index.html", "/icons/32x32.png"})
    EXPECT_FALSE(app::serve_page_file(c, missing).has_value()) << missing;
}

// The policy allows no inline styles, and inline script only by hash, so a browser would refuse
// such markup in the page.
TEST(PageAssets, ThePageHasNoInlineScriptOrStyle) {
  std::string html = source_file("ui/index.html");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("style="), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_NE(html.find("<script src=\"main.js\" defer></script>"), std::string::npos);
}

TEST(AppContext, WindowPermissionsAndBridge) {
  auto c = context();
  EXPECT_EQ(c.identity.identifier, "com.quillmere.app");
  EXPECT_EQ(c.identity.version, "0.4.0");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "QuillMere Converter");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(std::make_pair(c.window.width, c.window.height), std::make_pair(720, 560));
  EXPECT_EQ(std::make_pair(c.window.min_width, c.window.min_height), std::make_pair(520, 420));
  // Permission depends on both the window label and the command: changing either one is enough for
  // a refusal.
  EXPECT_TRUE(app::shell_command_allowed(c, "main", "plugin:dialog|open"));
  EXPECT_FALSE(app::shell_command_allowed(c, "main", "plugin:updater|check"));
  EXPECT_FALSE(app::shell_command_allowed(c, "other", "plugin:dialog|open"));

  // The quote in the key must arrive escaped, or it would end the script's string literal early.
  std::string script = app::bridge_script(c, "ab\"cd", "linux");
  EXPECT_NE(script.find(R"(const KEY = "ab\"cd";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const OS = "linux";)"), std::string::npos);
  EXPECT_EQ(script.find("__QM_INVOKE_KEY__"), std::string::npos);
}

}  // namespace
