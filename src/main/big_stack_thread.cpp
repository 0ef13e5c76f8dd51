#include "big_stack_thread.h"

#include <pthread.h>

namespace cn::host {

static void* run_job(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

bool run_on_big_stack(const std::function<void()>& job, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    bool created = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                   pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job)) == 0;
    pthread_attr_destroy(&attr);
    if (!created) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace cn::host
