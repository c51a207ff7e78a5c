// The desktop shell on GTK 3 and WebKitGTK 4.1: one window showing the page from the program's
// own app:// scheme, the command bridge (script message handler with reply, checked against the
// invoke key), channel messages and window events into the page, file drops and the open
// dialog. Everything here runs on the main thread; worker threads hand work to it through a
// queue that keeps their order.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/context.h"

namespace app::shell {

// Runs functions on the main thread, in the order they were posted, from any thread.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  void post(std::function<void()> fn);

 private:
  static gboolean drain(gpointer self);
  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
};

class Shell {
 public:
  // Makes the invoke key; fails when the system's random source does.
  static std::expected<std::unique_ptr<Shell>, std::string> create();
  ~Shell();

  // Creates the window the context describes, with the page, the bridge and the services.
  std::expected<void, std::string> build(AppContext context, Settings settings, Application::Hooks hooks);

  // The event loop, until the window closes.
  void run();

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  Application& application() { return *application_; }

  // What a drop of these files on the window does.
  void deliver_drop(const std::vector<std::string>& paths);
  // Sends a window event to the page.
  void emit(const std::string& event, const std::string& payload_json);

 private:
  Shell() = default;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer self);

  void handle_call(const std::string& command, const nlohmann::json& args, WebKitScriptMessageReply* reply);
  void open_dialog(const nlohmann::json& options, WebKitScriptMessageReply* reply);
  void evaluate(const std::string& script);
  void reply(WebKitScriptMessageReply* reply, const Answer& answer);
  void flush_replies();

  std::string invoke_key_;
  AppContext context_;
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  bool drag_over_ = false;

  // Channel messages go out by script evaluation; an answer waits until every evaluation
  // issued before it has run, so a page sees a command's messages before its answer.
  uint64_t evaluations_issued_ = 0;
  uint64_t evaluations_done_ = 0;
  struct DeferredReply {
    uint64_t after;
    WebKitScriptMessageReply* reply;
    Answer answer;
  };
  std::deque<DeferredReply> deferred_;
  std::deque<WebKitScriptMessageReply*> unanswered_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::unique_ptr<Application> application_;  // last: its workers stop first
};

}  // namespace app::shell
