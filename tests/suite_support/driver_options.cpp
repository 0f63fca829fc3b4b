/*
 * Turns the command line into DriverOptions, passing unknown dashed arguments to the driver's own
 * handler and checking limits and positional arguments only after the loop.
 */
#include "driver_options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace suite {

int default_jobs(int cap) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return cpus > 0 ? static_cast<int>(std::min<long>(cpus, cap)) : 4;
}

bool parse_driver_options(int argc, char** argv, int jobs, DriverOptions& o, const ExtraOption& extra) {
  o.pool.jobs = jobs;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own index, so the value taken is not parsed again as an argument. At the
    // end of the line it yields an empty string, which atoi reads as 0; a trailing -j is therefore
    // rejected by the check below.
    std::function<std::string()> value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "-v" || a == "--verbose") o.verbose = true;
    else if (a == "--list") o.list_only = true;
    else if (a == "-j") o.pool.jobs = std::atoi(value().c_str());
    else if (a.rfind("-j", 0) == 0 && a.size() > 2) o.pool.jobs = std::atoi(a.c_str() + 2);
    else if (a == "--timeout") o.pool.timeout_seconds = std::atoi(value().c_str());
    else if (a == "--budget") o.pool.budget_seconds = std::atoi(value().c_str());
    else if (a == "--write-known-failures") o.write_known_failures = value();
    else if (a == "--test") o.test_name = value();
    else if (a == "--sets") {
      std::stringstream list(value());
      for (std::string p; std::getline(list, p, ',');) o.sets.push_back(p);
    } else if (!a.empty() && a[0] == '-') {
      if (!extra || !extra(a, value)) return false;
    } else {
      positional.push_back(a);
    }
  }
  // One or two positional arguments are required: the root, then optionally the known-failures
  // list.
  if (positional.empty() || positional.size() > 2 || o.pool.jobs < 1 || o.pool.timeout_seconds < 1 ||
      o.pool.budget_seconds < 1) {
    return false;
  }
  o.root = positional[0];
  if (positional.size() == 2) o.known_failures = positional[1];
  return true;
}

}  // namespace suite
