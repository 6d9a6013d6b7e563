// Every mode that prints its answer on the standard output makes sure the answer went out:
// into a device that refuses every write (/dev/full, as a full disk does) it says so and fails,
// where the same command into /dev/null succeeds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"

extern char** environ;

namespace vosklar::e2e {
namespace {

struct Ended {
  int status = -1;
  std::string err;
};

// Runs `argv` with no input, its standard output on `out` and its standard error kept; one
// that has not ended after 10 s is killed (a tester whose path went nowhere would wait for a
// console for ever).
Ended run_with_output(const std::vector<std::string>& argv, const char* out,
                      const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ended ended;
  if (spawned != 0) return ended;
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &raw, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ended.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  std::ifstream in(err_path);
  std::ostringstream text;
  text << in.rdbuf();
  ended.err = text.str();
  return ended;
}

TEST(PrintedAnswers, AStandardOutputThatRefusesTheAnswerIsAFailure) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vosklar-output-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string err = (dir / "stderr").string();
  const std::string log = (dir / "a.csv").string();
  // A short sweep's log, for a comparison to print.
  ASSERT_EQ(run_with_output({vosklar_binary(), "--simulate", "--sweep", "anode=100:200:100",
                             "--warm-up", "0", "--log", log},
                            "/dev/null", err)
                .status,
            0);

  const std::string console = vosklar_binary();
  const std::string tester = tester_binary();
  const std::vector<std::string> printing[] = {
      {console, "--help"},       {console, "--version"},           {console, "--list-valves"},
      {console, "--list-ports"}, {console, "--compare", log, log}, {tester, "--help"},
      {tester, "--version"},     {tester, "--list-valves"},
  };
  for (const std::vector<std::string>& command : printing) {
    const std::string shown = command[0].substr(command[0].rfind('/') + 1) + " " + command[1];
    EXPECT_EQ(run_with_output(command, "/dev/null", err).status, 0) << shown;
    const Ended refused = run_with_output(command, "/dev/full", err);
    EXPECT_EQ(refused.status, 1) << shown;
    EXPECT_NE(refused.err.find(": cannot write the standard output: No space left on device"),
              std::string::npos)
        << shown << ": " << refused.err;
  }
  // The tester's first line is the path the console is to open: with it lost, it does not wait.
  const Ended pathless = run_with_output({tester}, "/dev/full", err);
  EXPECT_EQ(pathless.status, 1);
  EXPECT_NE(pathless.err.find("vosklar-tester: cannot write the standard output"),
            std::string::npos)
      << pathless.err;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vosklar::e2e
