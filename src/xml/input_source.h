// The bytes of a document as the parser pulls them, from a file or from memory, never
// more than a bound. Internal to the loader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace xml::detail {

class InputSource {
 public:
  // A regular file, or a pipe, FIFO or character device read to its end (a FIFO with
  // no writer reads as empty instead of waiting for one). Directories, sockets and block
  // devices fail, as does a regular file over max_bytes.
  static common::Result<std::unique_ptr<InputSource>> open_file(const std::string& path, size_t max_bytes);
  static std::unique_ptr<InputSource> from_memory(std::string_view bytes, size_t max_bytes);

  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  ~InputSource();

  // Up to capacity next bytes: their count, 0 at the end, -1 on failure (see error).
  // The first read gives at least 4 bytes unless the input is shorter, so that the
  // encoding can be told from them.
  int read(char* buffer, int capacity);
  bool failed() const { return failed_; }
  const common::Error& error() const { return error_; }
  // The whole size when known in advance (regular files, memory), else 0.
  size_t size_hint() const { return size_hint_; }
  size_t bytes_read() const { return offset_; }

 private:
  InputSource() = default;
  int read_some(char* buffer, size_t capacity);
  int fail(std::string message);

  int fd_ = -1;
  // libxml2 asks for a few kilobytes at a time: a file is read in larger blocks and
  // handed out from here, for fewer system calls.
  std::unique_ptr<char[]> block_;
  size_t block_next_ = 0;
  size_t block_end_ = 0;
  std::string_view memory_;
  size_t offset_ = 0;
  size_t max_bytes_ = 0;
  size_t size_hint_ = 0;
  bool first_ = true;
  bool regular_ = false;
  bool failed_ = false;
  std::string path_;
  common::Error error_;
};

}  // namespace xml::detail
