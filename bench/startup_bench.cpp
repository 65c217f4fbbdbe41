// Median wall time of starting `quillbox version` against /bin/true, each run to its end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace {

void run_once(const char* path, const char* arg) {
  char* argv[] = {const_cast<char*>(path), const_cast<char*>(arg), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_StartTrue(benchmark::State& state) {
  for (auto _ : state) run_once("/bin/true", nullptr);
}
BENCHMARK(BM_StartTrue)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_StartQuillboxVersion(benchmark::State& state) {
  for (auto _ : state) run_once(QUILLBOX_BINARY, "version");
}
BENCHMARK(BM_StartQuillboxVersion)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
