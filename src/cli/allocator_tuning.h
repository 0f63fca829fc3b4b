// How the memory allocator is set for the invoice at hand.
#pragma once

#include <string>

namespace cli {

// A large invoice is validated on several threads. The allocator keeps the memory each
// thread frees for a while before it gives it back, so that the threads' together would
// add up to well beyond one thread's peak: for an invoice file that large it gives freed
// memory back at once. Smaller files and streams keep the default, which costs less time.
void tune_allocator_for(const std::string& invoice_path);

}  // namespace cli
