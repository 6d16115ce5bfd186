#include "app/big_stack_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/embedded_assets.h"
#include "meterlo/endpoints.h"

namespace meterlo::shell {

// The context needs a deeper stack than the main thread's default, so it is
// built on a thread of its own with 8 MiB.
app::AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<meterlo::app::AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto& j = *static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "meterlo-context");
        try {
          j.context = meterlo::app::build_app_context(meterlo::app::embedded_ui_assets());
        } catch (const std::exception&) {
          j.failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "The generated application context failed while it was being built\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  // Test builds: METERLO_TEST_VERSION stands for another build's version
  // (the tests of a program upgraded while it runs), METERLO_TEST_BUILD_ID
  // for another build of the same version.
  if (meterlo::endpoints::is_test_build()) {
    auto& context = *job.context;
    const char* version = std::getenv("METERLO_TEST_VERSION");
    const char* build_id = std::getenv("METERLO_TEST_BUILD_ID");
    if (version != nullptr && *version != '\0') context.version = version;
    if ((version != nullptr && *version != '\0') || (build_id != nullptr && *build_id != '\0')) {
      const auto plus = context.build_identity.find('+');
      const std::string id = build_id != nullptr && *build_id != '\0'
                                 ? std::string(build_id)
                                 : context.build_identity.substr(plus == std::string::npos ? 0 : plus + 1);
      context.build_identity = context.version + "+" + id;
    }
  }
  return std::move(*job.context);
}

}  // namespace meterlo::shell
