#include "cli/allocator_tuning.h"

#include <mimalloc.h>
#include <sys/stat.h>

namespace cli {

namespace {
// About where the transformation starts to split an invoice's lines across threads.
constexpr off_t kLargeInvoiceBytes = off_t(2) << 20;
}  // namespace

void tune_allocator_for(const std::string& invoice_path) {
  struct stat st;
  if (::stat(invoice_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= kLargeInvoiceBytes)
    mi_option_set(mi_option_decommit_delay, 0);
}

}  // namespace cli
