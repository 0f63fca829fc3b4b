// The command line both suite drivers take: suite directory, known-failures list, -j,
// --timeout, --budget, --sets, --test, --write-known-failures, --list, --verbose.
#pragma once

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "worker_pool.h"

namespace suite {

struct DriverOptions {
  std::string root;
  std::string known_failures;
  std::string write_known_failures;
  std::vector<std::string> sets;  // as given to --sets, split at commas
  std::string test_name;
  bool verbose = false;
  bool list_only = false;
  PoolOptions pool;
};

// The online processor count, at most `cap`; 4 when it cannot be read.
int default_jobs(int cap = INT_MAX);

// A driver's own option: gets the argument and a function that takes the next one as
// its value; false rejects the command line.
using ExtraOption = std::function<bool(const std::string& arg, const std::function<std::string()>& value)>;

// False on a usage error (unknown option, bad count of positional arguments, a limit
// below 1).
bool parse_driver_options(int argc, char** argv, int jobs, DriverOptions& o, const ExtraOption& extra = {});

}  // namespace suite
