// Bytes as an invoice through the whole validation run: the first byte picks the syntax
// (even: CII, odd: UBL), the rest is the invoice, validated with that syntax's official
// stylesheet and listed into a stream that discards the text. Both stylesheets are
// compiled once per process, from EICK_FUZZ_STYLESHEET_DIR or else the directory the
// build was configured with.
//
// Every outcome must be one of the tool's exit statuses; anything else traps. Memory is
// checked too: a run whose heap grows past a bound proportional to the input traps.
#include <sanitizer/allocator_interface.h>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/validation_profile.h"
#include "validation/prepared_stylesheet.h"
#include "validation/run_output.h"
#include "validation/validate_invoice.h"
#include "xml/loader.h"

#ifndef EICK_FUZZ_DEFAULT_STYLESHEET_DIR
#define EICK_FUZZ_DEFAULT_STYLESHEET_DIR ""
#endif

namespace {

using common::ExitStatus;
using common::ValidationProfile;

// Heap growth allowed for one run: a fixed allowance for the report and the engine's
// working sets, plus a multiple of the invoice's size for its tree and what the rules
// derive from it. The official invoices peak below 1 MiB, at most 140 bytes per byte.
constexpr std::size_t kFixedAllowance = std::size_t{64} << 20;
constexpr std::size_t kBytesPerInputByte = 1024;

// Live and peak heap bytes, kept by the sanitizer's allocation hooks.
// Signed: blocks allocated before the hooks were installed may be freed under them.
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};

void on_malloc(const volatile void*, std::size_t size) {
  const int64_t now = live_bytes.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
  int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* ptr) {
  if (ptr && __sanitizer_get_ownership(const_cast<const void*>(ptr)))
    live_bytes.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))),
                         std::memory_order_relaxed);
}

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Prepared {
  validation::PreparedStylesheetOwner cii;
  validation::PreparedStylesheetOwner ubl;
};

Prepared& prepared() {
  static Prepared p;
  return p;
}

std::string stylesheet_dir() {
  if (const char* dir = std::getenv("EICK_FUZZ_STYLESHEET_DIR"); dir && *dir) return dir;
  return EICK_FUZZ_DEFAULT_STYLESHEET_DIR;
}

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "fuzz_validation: %s\n", what.c_str());
  std::abort();
}

// A stylesheet that does not compile would turn every run into status 6 and hide the
// rest of the run from the fuzzer, so it stops the process instead.
void prepare(ValidationProfile profile, validation::PreparedStylesheetOwner& slot) {
  const std::string path = stylesheet_dir() + "/" + std::string(common::stylesheet_file_name(profile));
  NullBuffer buffer;
  std::ostream sink(&buffer);
  if (validation::PrepareStylesheet(path, {sink, sink}, slot) != ExitStatus::Ok || !slot->compiled())
    give_up("cannot prepare " + path + " (set EICK_FUZZ_STYLESHEET_DIR)");
}

bool is_table_status(ExitStatus status) {
  switch (status) {
    case ExitStatus::Ok:
    case ExitStatus::BadArguments:
    case ExitStatus::ComInitFailed:
    case ExitStatus::DocumentCreateFailed:
    case ExitStatus::StylesheetLoadFailed:
    case ExitStatus::InvoiceLoadFailed:
    case ExitStatus::TransformFailed:
    case ExitStatus::SelectionFailed:
      return true;
    case ExitStatus::OutputFailed:  // the command line's own output; this sink never fails
      return false;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  if (!xml::initialize_xml_library()) give_up("cannot initialise the XML library");
  prepare(ValidationProfile::Cii, prepared().cii);
  prepare(ValidationProfile::Ubl, prepared().ubl);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ValidationProfile profile = (data[0] & 1) ? ValidationProfile::Ubl : ValidationProfile::Cii;
  const validation::PreparedStylesheet& sheet = profile == ValidationProfile::Ubl ? *prepared().ubl : *prepared().cii;
  const auto invoice = validation::InvoiceSource::in_memory(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), "/nonexistent-fuzz-dir/invoice.xml");

  const int64_t heap_before = live_bytes.load(std::memory_order_relaxed);
  peak_bytes.store(heap_before, std::memory_order_relaxed);
  NullBuffer buffer;
  std::ostream sink(&buffer);
  ExitStatus status = validation::ValidateInvoice(sheet, invoice, profile, {sink, sink});
  if (!is_table_status(status)) give_up("exit status outside the table: " + std::to_string(common::to_int(status)));

  const int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  if (peak - heap_before > int64_t(kFixedAllowance + kBytesPerInputByte * size))
    give_up("heap peaked " + std::to_string(peak - heap_before) + " bytes above its start for " +
            std::to_string(size) + " input bytes");
  return 0;
}
