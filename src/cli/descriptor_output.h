// An output stream buffer over a file descriptor that remembers why writing failed, so
// the tool can tell a listing that reached its reader from one that did not (full disk,
// closed descriptor, reader gone).
#pragma once

#include <array>
#include <streambuf>

namespace cli {

class DescriptorOutputBuffer : public std::streambuf {
 public:
  explicit DescriptorOutputBuffer(int fd);
  ~DescriptorOutputBuffer() override;
  DescriptorOutputBuffer(const DescriptorOutputBuffer&) = delete;
  DescriptorOutputBuffer& operator=(const DescriptorOutputBuffer&) = delete;

  // The errno of the first failed write; 0 while every write has succeeded. After a
  // failure everything further is dropped and the stream reports failure.
  int error() const { return error_; }
  // Marks the descriptor failed before anything is written (e.g. found closed).
  void fail(int error) {
    if (error_ == 0) error_ = error;
  }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  int error_ = 0;
  // Left uninitialised: a listing is usually a few lines, and zero-filling all of it
  // would bring every page of it in.
  std::array<char, 1 << 16> buffer_;
};

}  // namespace cli
