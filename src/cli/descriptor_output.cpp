/*
 * Bytes gather in a fixed buffer, and a full buffer, a flush and destruction all go through
 * drain(), which passes them to write(2) and keeps the first error.
 */
#include "cli/descriptor_output.h"

#include <unistd.h>

#include <cerrno>

namespace cli {

DescriptorOutputBuffer::DescriptorOutputBuffer(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorOutputBuffer::~DescriptorOutputBuffer() { drain(); }

bool DescriptorOutputBuffer::drain() {
  const char* next = pbase();
  const char* end = pptr();
  // A write may accept only part: with 100 bytes pending and 60 taken, the next pass sends 40.
  while (error_ == 0 && next < end) {
    ssize_t written = ::write(fd_, next, static_cast<std::size_t>(end - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : EIO;
      break;
    }
    next += written;
  }
  // Resetting after a failure too discards the unsent bytes.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

DescriptorOutputBuffer::int_type DescriptorOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int DescriptorOutputBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace cli
