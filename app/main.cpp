// quillmere: the desktop application. Sets up the shell (invoke key, services, the pending
// update, the command handler), builds the application context on a thread with an 8 MiB
// stack, opens the window and runs the event loop until the window closes.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/context.h"
#include "app/settings.h"
#include "shell.h"
#include "support/allocator.h"

namespace {

struct ContextJob {
  const app::PageAssets* assets;
  app::Settings settings;
  std::expected<app::AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = app::build_app_context(*job->assets, job->settings);
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_allocator();
  gtk_init(&argc, &argv);

  auto shell = app::shell::Shell::create();
  if (!shell) {
    std::fprintf(stderr, "quillmere: %s\n", shell.error().c_str());
    return 1;
  }

  app::Settings settings = app::default_settings();
  ContextJob job{&app::page_assets(), settings};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &build_context, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 1;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.result.error().c_str());
    return 101;
  }

  app::Application::Hooks hooks;
  hooks.restart = [argv](const std::filesystem::path& program) {
    // The new version takes over this process; the window goes with the old image.
    ::execv(program.c_str(), argv);
    std::perror("quillmere: restarting after the update");
    std::_Exit(1);
  };
  if (auto built = (*shell)->build(std::move(*job.result), std::move(settings), std::move(hooks)); !built) {
    std::fprintf(stderr, "error while running the application: %s\n", built.error().c_str());
    return 1;
  }
  (*shell)->run();
  return 0;
}
