#include "app/context.h"

#include <brotli/decode.h>

#include <nlohmann/json.hpp>

namespace app {

std::expected<AppContext, std::string> build_app_context(const PageAssets& assets, const Settings& settings) {
  AppContext c;
  c.assets = &assets;
  c.updater = settings.updater;
  c.allowed_shell_commands = {"plugin:dialog|open", "plugin:dialog|message", "plugin:dialog|save",
                              "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  for (const char* key : {"/index.html", "/main.js", "/style.css"}) {
    bool found = false;
    for (const auto& f : assets.files) found = found || f.key == key;
    if (!found) return std::unexpected(std::string("the page file ") + key + " is missing from the program");
  }
  return c;
}

std::expected<std::string, std::string> brotli_unpack(std::span<const unsigned char> compressed) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::unexpected(std::string("out of memory"));
  std::string out;
  size_t avail_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult r;
  do {
    uint8_t buf[16384];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("damaged page asset"));
  return out;
}

std::string page_policy(const AppContext& context, std::string_view path) {
  std::string sources;
  for (const auto& d : context.assets->script_digests) sources += " '" + d + "'";
  for (const auto& [page, digests] : context.assets->page_digests)
    if (page == path)
      for (const auto& d : digests) sources += " '" + d + "'";
  std::string policy = context.csp;
  const std::string directive = "script-src 'self'";
  size_t at = policy.find(directive);
  if (at != std::string::npos) policy.insert(at + directive.size(), sources);
  return policy;
}

std::optional<ServedFile> serve_page_file(const AppContext& context, std::string_view path) {
  for (const auto& f : context.assets->files) {
    if (f.key != path) continue;
    auto body = brotli_unpack(f.compressed);
    if (!body) return std::nullopt;
    ServedFile served{std::string(f.content_type), std::move(*body), std::nullopt};
    if (f.content_type == "text/html") served.csp = page_policy(context, path);
    return served;
  }
  return std::nullopt;
}

bool shell_command_allowed(const AppContext& context, std::string_view window_label, std::string_view command) {
  if (window_label != context.window.label) return false;
  for (const auto& c : context.allowed_shell_commands)
    if (c == command) return true;
  return false;
}

namespace {
void replace_all(std::string& text, std::string_view what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}
}  // namespace

std::string bridge_script(const AppContext& context, std::string_view invoke_key, std::string_view os_name) {
  std::string script(context.assets->bridge_script);
  replace_all(script, "\"__QM_INVOKE_KEY__\"", nlohmann::json(std::string(invoke_key)).dump());
  replace_all(script, "\"__QM_OS__\"", nlohmann::json(std::string(os_name)).dump());
  return script;
}

}  // namespace app
