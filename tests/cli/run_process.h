// Runs a program as a child process and captures what it writes, for tests that check
// the tool from the outside.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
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

// Where the child's standard output goes. Anything but Captured leaves `out` empty.
enum class StandardOutput {
  Captured,            // a pipe read by the caller
  FullDevice,          // /dev/full: every write fails with ENOSPC
  Closed,              // no descriptor 1 at all
  PipeClosedByReader,  // a pipe whose reading end is closed before the child starts
};

struct ProcessOptions {
  std::string path_variable;  // set: the child's PATH, also used to find a bare `program`
  StandardOutput standard_output = StandardOutput::Captured;
  bool ignore_sigpipe = false;  // start the child with SIGPIPE ignored, as some shells do
  // Fed to the child through a pipe on descriptor `input_descriptor` (0: standard input,
  // 3: what a shell's process substitution hands over as /dev/fd/3); /dev/null on
  // standard input when unset.
  std::optional<std::string> input;
  int input_descriptor = STDIN_FILENO;
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
};

// Starts `program` with `args` (argv[0] included, so a test can choose how the program
// sees its own name) and waits for it. A `program` without "/" is searched in PATH as
// given by `options.path_variable` when that is not empty. A child still running after
// the timeout is killed, so one hanging run cannot stall a whole suite.
inline ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options);

inline ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& path_variable = {},
                                  std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
  ProcessOptions options;
  options.path_variable = path_variable;
  options.timeout = timeout;
  return run_process(program, args, options);
}

inline ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  const std::string& path_variable = options.path_variable;
  ProcessOutcome outcome;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return outcome;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return outcome;
  }
  int in_pipe[2] = {-1, -1};
  if (options.input && pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (options.standard_output) {
    case StandardOutput::Captured:
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
      break;
    case StandardOutput::FullDevice:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case StandardOutput::Closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
    case StandardOutput::PipeClosedByReader:
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
      close(out_pipe[0]);
      out_pipe[0] = -1;
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  if (!options.input || options.input_descriptor != STDIN_FILENO)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.input) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], options.input_descriptor);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  if (options.ignore_sigpipe) {
    // Dispositions set to "ignore" survive exec; the caller's own one is put back below.
    signal(SIGPIPE, SIG_IGN);
  } else {
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }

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
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (!path_variable.empty()) setenv("PATH", saved_path.c_str(), 1);
  if (options.ignore_sigpipe) signal(SIGPIPE, SIG_DFL);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.input) close(in_pipe[0]);

  if (spawned == 0) {
    // The input is written between reads, so a child that writes before it has read
    // everything cannot deadlock against us.
    std::size_t input_written = 0;
    if (options.input) fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    auto feed_input = [&] {
      // A child that stops reading must not kill the caller with SIGPIPE: the signal is
      // held back for this thread and the one it may have raised is taken off again.
      sigset_t pipe_signal, previous;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
      struct Restore {
        sigset_t& pipe_signal;
        sigset_t& previous;
        ~Restore() {
          timespec no_wait{0, 0};
          while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
          }
          pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
      } restore{pipe_signal, previous};
      while (in_pipe[1] >= 0 && input_written < options.input->size()) {
        ssize_t n = write(in_pipe[1], options.input->data() + input_written, options.input->size() - input_written);
        if (n > 0) {
          input_written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          return;
        } else if (!(n < 0 && errno == EINTR)) {
          break;  // the child stopped reading
        }
      }
      if (in_pipe[1] >= 0) close(in_pipe[1]);
      in_pipe[1] = -1;
    };
    std::array<pollfd, 3> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0},
                              pollfd{in_pipe[1], POLLOUT, 0}};
    std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
    int open_count = out_pipe[0] >= 0 ? 2 : 1;
    std::array<char, 65536> buffer;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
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
      if (fds[2].fd >= 0 && fds[2].revents != 0) {
        feed_input();
        fds[2].fd = in_pipe[1];
      }
      for (std::size_t i = 0; i < sinks.size(); ++i) {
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
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    in_pipe[1] = -1;
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) == pid) {
      if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
      else if (WIFSIGNALED(wait_status)) outcome.status = 128 + WTERMSIG(wait_status);
    }
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  return outcome;
}

}  // namespace eick_test
