#include "shell.h"

#include <cctype>
#include <cstdio>

#include "app/invoke_key.h"
#include "app/uri_list.h"

namespace app::shell {

using nlohmann::json;

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost/";
constexpr const char* kHandler = "quillmere";

// For script text: ASCII only, so no character can end a string literal early.
std::string script_json(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string plain_error(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

bool app_page_uri(const char* uri) {
  if (!uri) return false;
  std::string u(uri);
  return u.rfind(kOrigin, 0) == 0;
}

// "indd" -> "*.[iI][nN][dD][dD]": GTK 3 patterns are case-sensitive.
std::string case_free_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace

// ---- MainQueue ----

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  // Always through the loop, also from the main thread: an answer never runs inside the call.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                  [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
}

gboolean MainQueue::drain(gpointer data) {
  MainQueue& q = **static_cast<std::shared_ptr<MainQueue>*>(data);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex_);
      if (q.items_.empty()) {
        q.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.items_.front());
      q.items_.pop_front();
    }
    fn();
  }
}

// ---- Shell ----

std::expected<std::unique_ptr<Shell>, std::string> Shell::create() {
  auto key = make_invoke_key();
  if (!key) return std::unexpected(key.error());
  std::unique_ptr<Shell> shell(new Shell());
  shell->invoke_key_ = std::move(*key);
  return shell;
}

Shell::~Shell() {
  application_.reset();  // workers end before the web view goes
  *alive_ = false;
  for (auto& d : deferred_) webkit_script_message_reply_unref(d.reply);
  deferred_.clear();
  for (auto* r : unanswered_) webkit_script_message_reply_unref(r);
  unanswered_.clear();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_manager_) g_object_unref(content_manager_);
  if (web_context_) g_object_unref(web_context_);
}

std::expected<void, std::string> Shell::build(AppContext context, Settings settings, Application::Hooks hooks) {
  context_ = std::move(context);
  std::weak_ptr<MainQueue> queue = queue_;
  std::weak_ptr<bool> alive = alive_;
  auto channel_send = [this, queue, alive](uint64_t channel, const std::string& message) {
    auto q = queue.lock();
    if (!q) return false;
    std::string script = "window.__QM__._deliver(" + std::to_string(channel) + "," +
                         script_json(json::parse(message, nullptr, false)) + ");";
    // The queue outlives the shell while a drain is scheduled: a message left in it after the
    // shell went is dropped.
    q->post([this, alive, script = std::move(script)] {
      if (alive.expired() || !*alive.lock()) return;
      evaluate(script);
    });
    return true;
  };
  application_ = std::make_unique<Application>(std::move(settings), channel_send, std::move(hooks));

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &Shell::on_scheme_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_), kScheme);

  content_manager_ = webkit_user_content_manager_new();
  const gchar* allow[] = {"app://localhost/*", nullptr};
  std::string bridge = bridge_script(context_, invoke_key_, kOsName);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kHandler, nullptr))
    return std::unexpected(std::string("the command bridge could not be registered"));
  g_signal_connect(content_manager_, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(&Shell::on_message), this);

  const WindowConfig& w = context_.window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, w.title.c_str());
  gtk_window_set_default_size(window_, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_decorated(window_, w.decorations);
  if (!context_.assets->window_icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, context_.assets->window_icon.data(), context_.assets->window_icon.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      gtk_window_set_icon(window_, gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     shell->window_ = nullptr;
                     shell->web_view_ = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           content_manager_, nullptr));
  WebKitSettings* ws = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  webkit_settings_set_enable_developer_extras(ws, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(ws, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(ws, FALSE);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  // A crashed page process must not leave an empty window: load the page again.
  g_signal_connect(web_view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
                   }),
                   nullptr);

  if (w.file_drop) {
    // The window takes file drops itself: the page gets drag events with paths, and the web
    // view never navigates to a dropped file.
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(GTK_WIDGET(web_view_), GtkDestDefaults(0), &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(web_view_, "drag-motion", G_CALLBACK(&Shell::on_drag_motion), this);
    g_signal_connect(web_view_, "drag-leave", G_CALLBACK(&Shell::on_drag_leave), this);
    g_signal_connect(web_view_, "drag-drop", G_CALLBACK(&Shell::on_drag_drop), this);
    g_signal_connect(web_view_, "drag-data-received", G_CALLBACK(&Shell::on_drag_data), this);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  webkit_web_view_load_uri(web_view_, (std::string(kOrigin) + w.page).c_str());
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (w.focus) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  return {};
}

void Shell::run() { gtk_main(); }

// ---- the page's scheme ----

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedFile> file;
  if (app_page_uri(uri)) file = serve_page_file(shell->context_, webkit_uri_scheme_request_get_path(request));
  std::string body = file ? std::move(file->body) : std::string("Not found");
  gsize size = body.size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), size), size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (file) {
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    if (file->csp) soup_message_headers_append(headers, "Content-Security-Policy", file->csp->c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  // The window shows the app's own page and nothing else.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && app_page_uri(webkit_uri_request_get_uri(req)))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- commands ----

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!jsc_value_is_string(value)) return TRUE;
  char* text = jsc_value_to_string(value);
  json message = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object()) return TRUE;
  auto key = message.find("key");
  auto cmd = message.find("cmd");
  if (key == message.end() || !key->is_string() || cmd == message.end() || !cmd->is_string()) return TRUE;
  if (!invoke_key_matches(shell->invoke_key_, key->get_ref<const std::string&>())) {
    // Never the keys themselves: they would let whoever reads the log call commands.
    std::fputs("quillmere: invoke key mismatch; the call was not answered\n", stderr);
    // Held, not answered: a released reply would answer the call by itself. A few are kept;
    // past that the oldest is let go.
    shell->unanswered_.push_back(webkit_script_message_reply_ref(reply));
    if (shell->unanswered_.size() > 32) {
      webkit_script_message_reply_unref(shell->unanswered_.front());
      shell->unanswered_.pop_front();
    }
    return TRUE;
  }
  auto args = message.find("args");
  shell->handle_call(cmd->get<std::string>(), args == message.end() ? json::object() : *args, reply);
  return TRUE;
}

void Shell::handle_call(const std::string& command, const json& args, WebKitScriptMessageReply* reply) {
  if (command.rfind("plugin:", 0) == 0) {
    if (!shell_command_allowed(context_, context_.window.label, command)) {
      this->reply(webkit_script_message_reply_ref(reply), Answer{false, plain_error(command + " not allowed")});
      return;
    }
    if (command == "plugin:dialog|open") {
      auto options = args.is_object() && args.contains("options") ? args["options"] : json::object();
      open_dialog(options, webkit_script_message_reply_ref(reply));
      return;
    }
  }
  webkit_script_message_reply_ref(reply);
  std::weak_ptr<MainQueue> queue = queue_;
  std::weak_ptr<bool> alive = alive_;
  bool handled = application_->dispatch_command(command, args, [this, queue, alive, reply](Answer answer) {
    auto q = queue.lock();
    if (!q) return;
    q->post([this, alive, reply, answer = std::move(answer)] {
      if (alive.expired() || !*alive.lock()) return;
      this->reply(reply, answer);
    });
  });
  if (!handled) this->reply(reply, Answer{false, plain_error("Command " + command + " not found")});
}

void Shell::reply(WebKitScriptMessageReply* reply, const Answer& answer) {
  if (evaluations_done_ < evaluations_issued_) {
    deferred_.push_back({evaluations_issued_, reply, answer});
    return;
  }
  // Every answer goes back as the reply's message text, {"ok":...,"value":...}, which the bridge
  // script unpacks. A reply value would have to be a JavaScript value of WebKit's own private
  // context: WebKit copies a value from any other context under that context's lock, which
  // corrupts its string tables and ends in a double free some answers later.
  std::string text = std::string(answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":") + answer.json + "}";
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  webkit_script_message_reply_unref(reply);
}

void Shell::flush_replies() {
  while (!deferred_.empty() && deferred_.front().after <= evaluations_done_) {
    DeferredReply d = std::move(deferred_.front());
    deferred_.pop_front();
    reply(d.reply, d.answer);
  }
}

void Shell::evaluate(const std::string& script) {
  if (!web_view_) return;
  ++evaluations_issued_;
  struct Pending {
    Shell* shell;
    std::weak_ptr<bool> alive;
  };
  webkit_web_view_evaluate_javascript(
      web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);
        if (p->alive.expired() || !*p->alive.lock()) return;
        ++p->shell->evaluations_done_;
        p->shell->flush_replies();
      },
      new Pending{this, alive_});
}

void Shell::emit(const std::string& event, const std::string& payload_json) {
  evaluate("window.__QM__ && window.__QM__._emit(" + script_json(json(event)) + "," +
           script_json(json::parse(payload_json, nullptr, false)) + ");");
}

// ---- the open dialog ----

void Shell::open_dialog(const json& options, WebKitScriptMessageReply* reply) {
  bool multiple = options.is_object() && options.value("multiple", false);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Open", window_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      for (const auto& e : f["extensions"])
        if (e.is_string())
          if (std::string p = case_free_pattern(e.get<std::string>()); !p.empty())
            gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }
  struct Ctx {
    Shell* shell;
    WebKitScriptMessageReply* reply;
    bool multiple;
    std::weak_ptr<bool> alive;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* c = static_cast<Ctx*>(data);
        json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          json list = json::array();
          for (GSList* it = files; it; it = it->next) {
            list.push_back(static_cast<char*>(it->data));
            g_free(it->data);
          }
          g_slist_free(files);
          answer = c->multiple ? list : (list.empty() ? json(nullptr) : list[0]);
        }
        if (!c->alive.expired() && *c->alive.lock())
          c->shell->reply(c->reply, Answer{true, answer.dump(-1, ' ', false, json::error_handler_t::replace)});
        g_object_unref(d);
      }),
      new Ctx{this, reply, multiple, alive_}, +[](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- file drops ----

void Shell::deliver_drop(const std::vector<std::string>& paths) {
  json list = json::array();
  for (const auto& p : paths) list.push_back(p);
  emit("drag-drop", json{{"paths", list}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

gboolean Shell::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!shell->drag_over_) {
    shell->drag_over_ = true;
    shell->emit("drag-enter", "{\"paths\":[]}");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void Shell::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->drag_over_) {
    shell->drag_over_ = false;
    shell->emit("drag-leave", "null");
  }
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean Shell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void Shell::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                         guint time, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  if (bytes && length > 0) paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  shell->drag_over_ = false;
  shell->deliver_drop(paths);
}

}  // namespace app::shell
