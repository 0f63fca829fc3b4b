// Runs a program as a child process and captures what it writes, for tests that check
// the tool from the outside.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace eick_test {

struct ProcessOutcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number if killed; -1 if it never ran
  bool timed_out = false;
};

// Starts `program` with `args` (argv[0] included, so a test can choose how the program
// sees its own name) and waits for it. A `program` without "/" is searched in PATH as
// given by `path_variable` when that is not empty. A child still running after
// `timeout` is killed, so one hanging run cannot stall a whole suite.
inline ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& path_variable = {},
                                  std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
  ProcessOutcome outcome;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return outcome;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!path_variable.empty() && entry.rfind("PATH=", 0) == 0) continue;
    env_strings.push_back(std::move(entry));
  }
  if (!path_variable.empty()) env_strings.push_back("PATH=" + path_variable);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // posix_spawnp looks the program up in the PATH of the calling process, so the
  // child's PATH is put in place for the call.
  std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
  if (!path_variable.empty()) setenv("PATH", path_variable.c_str(), 1);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  if (!path_variable.empty()) setenv("PATH", saved_path.c_str(), 1);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);

  if (spawned == 0) {
    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
    int open_count = 2;
    std::array<char, 65536> buffer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (open_count > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int ready = left.count() > 0 ? poll(fds.data(), fds.size(), static_cast<int>(left.count())) : 0;
      if (ready == 0) {
        kill(pid, SIGKILL);
        outcome.timed_out = true;
        break;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n > 0) {
          sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) == pid) {
      if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
      else if (WIFSIGNALED(wait_status)) outcome.status = 128 + WTERMSIG(wait_status);
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return outcome;
}

}  // namespace eick_test
