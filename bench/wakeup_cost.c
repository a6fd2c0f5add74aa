/* The cost of a thread's wake-up alone, the floor under every daemon that
 * wakes to work: bench/footprint.sh --growth runs it beside the agents.
 * THREADS threads (default 5) each wait on a condition variable for a
 * second at a time, as a sensor's thread does between its checks, and do
 * nothing else; the daemon's CPU over its wake-ups is what one costs on
 * this machine (on a virtual one far more than the few microseconds of the
 * kernel's own path).
 *
 *   wakeup_cost [THREADS]
 *
 * Runs until it is killed. Built by bench/footprint.sh: cc -O2 -pthread. */
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

static void* Wait(void* unused)
{
  (void)unused;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_condattr_t attributes;
  pthread_cond_t condition;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&condition, &attributes);
  pthread_mutex_lock(&mutex);
  for (;;) {
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    due.tv_sec += 1;
    /* Nobody signals: every return is the time-out. */
    while (pthread_cond_timedwait(&condition, &mutex, &due) == 0) {
    }
  }
  return NULL;
}

int main(int argc, char** argv)
{
  int threads = argc > 1 ? atoi(argv[1]) : 5;
  if (threads < 1 || threads > 64)
    return 1;
  pthread_t thread;
  for (int i = 0; i < threads; ++i)
    if (pthread_create(&thread, NULL, Wait, NULL) != 0)
      return 1;
  pthread_join(thread, NULL);
  return 0;
}
