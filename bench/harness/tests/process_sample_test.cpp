#include "orlenta_bench_harness/process_sample.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

namespace orlenta::bench {
namespace {

using namespace std::chrono_literals;

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Spins until this thread has used `seconds` of CPU.
void burn(double seconds) {
  const double until = thread_cpu_seconds() + seconds;
  volatile std::uint64_t sink = 0;
  while (thread_cpu_seconds() < until)
    for (int i = 0; i < 10000; ++i)
      sink = sink + static_cast<std::uint64_t>(i);
}

double rusage_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(ProcessSample, ProcessFiguresAgreeWithTheKernelsOwnAccount) {
  burn(0.2);
  // The process also holds the CPU of threads that earlier tests started and ended, so the main
  // thread is held against its own clock, not the process's.
  const double process_expected = rusage_cpu_seconds();
  const double main_expected = thread_cpu_seconds();
  const auto sample = sample_process(::getpid());
  ASSERT_TRUE(sample.has_value());
  EXPECT_NEAR(sample->cpu_seconds(), process_expected, 0.05);
  EXPECT_GT(sample->rss_kib, 0u);
  EXPECT_GE(sample->peak_rss_kib, sample->rss_kib);
  ASSERT_TRUE(sample->threads.contains(::getpid()));
  EXPECT_NEAR(
      sample->threads.at(::getpid()).user_seconds + sample->threads.at(::getpid()).system_seconds,
      main_expected, 0.05);
}

TEST(ProcessSample, ThreadsShowTheirNameAndTheCallTheyWaitIn) {
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  std::promise<pid_t> started;
  std::thread reader([&] {
    ::pthread_setname_np(::pthread_self(), "harness-probe");
    started.set_value(::gettid());
    char byte = 0;
    (void)::read(pipe_fds[0], &byte, 1);
  });
  const pid_t tid = started.get_future().get();

  // Until the thread has got into its read.
  std::optional<ThreadSample> probe;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const auto sample = sample_process(::getpid());
    ASSERT_TRUE(sample.has_value());
    ASSERT_TRUE(sample->threads.contains(tid));
    probe = sample->threads.at(tid);
    if (probe->blocked_in != "running") break;
    std::this_thread::sleep_for(1ms);
  }
  (void)::write(pipe_fds[1], "x", 1);
  reader.join();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  EXPECT_EQ(probe->name, "harness-probe");
#if defined(__x86_64__)
  EXPECT_EQ(probe->blocked_in, "read");
#endif
  EXPECT_TRUE(probe->on_cpu_seconds.has_value());
}

TEST(ProcessSample, CpuOfAThreadThatEndedStaysWithTheProcess) {
  std::promise<void> go;
  std::promise<void> counted;
  std::thread burner([&] {
    counted.set_value();
    go.get_future().wait();
    burn(0.2);
  });
  counted.get_future().wait();
  const auto before = sample_process(::getpid());
  go.set_value();
  burner.join();
  const auto after = sample_process(::getpid());
  ASSERT_TRUE(before && after);

  const ProcessDelta delta = difference(*before, *after);
  EXPECT_EQ(delta.threads_ended, 1);
  EXPECT_GE(delta.cpu_seconds(), 0.15);
  EXPECT_LT(delta.living_threads.cpu_seconds(), 0.1);  // the main thread only waited
  EXPECT_GT(delta.wall_seconds, 0);
}

TEST(ProcessSample, DifferenceCountsAThreadThatStartedMeanwhileFromZero) {
  ProcessSample before;
  before.user_seconds = 1.0;
  before.system_seconds = 0.5;
  before.threads[10] = ThreadSample{"main", "epoll_wait", 0.75, 0.25, 2.0, 100, 7};
  before.threads[11] = ThreadSample{"gone", "futex", 0.25, 0.25, 0.5, 3, 1};
  ProcessSample after = before;
  after.taken = before.taken + 2s;
  after.user_seconds = 1.5;
  after.system_seconds = 0.75;
  after.threads.erase(11);
  after.threads[10] = ThreadSample{"main", "poll", 1.0, 0.25, 2.25, 120, 9};
  after.threads[12] = ThreadSample{"new", "read", 0.125, 0.0, 0.125, 5, 2};

  const ProcessDelta delta = difference(before, after);
  EXPECT_DOUBLE_EQ(delta.wall_seconds, 2.0);
  EXPECT_DOUBLE_EQ(delta.user_seconds, 0.5);
  EXPECT_DOUBLE_EQ(delta.system_seconds, 0.25);
  const ThreadsTotal& living = delta.living_threads;
  EXPECT_DOUBLE_EQ(living.user_seconds, 0.25 + 0.125);
  EXPECT_DOUBLE_EQ(living.system_seconds, 0.0);
  EXPECT_EQ(living.voluntary, 20u + 5u);
  EXPECT_EQ(living.involuntary, 2u + 2u);
  EXPECT_EQ(living.context_switches(), 29u);
  ASSERT_TRUE(living.on_cpu_seconds.has_value());
  EXPECT_DOUBLE_EQ(*living.on_cpu_seconds, 0.25 + 0.125);
  EXPECT_EQ(delta.threads_ended, 1);
  ASSERT_EQ(delta.threads.size(), 2u);
  EXPECT_EQ(delta.threads.at(10).blocked_in, "poll");
  EXPECT_DOUBLE_EQ(delta.threads.at(10).cpu_seconds, 0.25);
  EXPECT_EQ(delta.threads.at(12).name, "new");
  EXPECT_DOUBLE_EQ(delta.threads.at(12).cpu_seconds, 0.125);
  EXPECT_EQ(delta.threads.at(12).voluntary, 5u);

  after.threads[12].on_cpu_seconds.reset();
  EXPECT_FALSE(difference(before, after).living_threads.on_cpu_seconds.has_value());
}

TEST(ProcessSample, GoneProcessGivesNothing) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(sample_process(child).has_value());
}

}  // namespace
}  // namespace orlenta::bench
