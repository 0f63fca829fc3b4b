#include "xml/input_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xml::detail {

namespace {

// Past a few blocks per read the copy, not the call, is what costs.
constexpr size_t kBlockBytes = 16 * 1024;

common::Error read_error(std::string message) { return common::make_error("FODC0002", std::move(message)); }

std::string too_large(const std::string& what, size_t max_bytes) {
  return what + " is larger than " + std::to_string(max_bytes) + " bytes, the loader's limit";
}

}  // namespace

common::Result<std::unique_ptr<InputSource>> InputSource::open_file(const std::string& path, size_t max_bytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; reads then block
  // as for any pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return read_error("cannot open '" + path + "': " + std::strerror(errno));
  std::unique_ptr<InputSource> source(new InputSource());
  source->fd_ = fd;
  source->path_ = path;
  source->max_bytes_ = max_bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return read_error("cannot read '" + path + "': " + std::strerror(errno));
  if (S_ISREG(info.st_mode)) {
    if (static_cast<uint64_t>(info.st_size) > max_bytes) return read_error(too_large("'" + path + "'", max_bytes));
    source->size_hint_ = static_cast<size_t>(info.st_size);
    source->regular_ = true;
  } else if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
    return read_error("'" + path + "' is not a file, pipe or character device");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return read_error("cannot read '" + path + "': " + std::strerror(errno));
  }
  return source;
}

std::unique_ptr<InputSource> InputSource::from_memory(std::string_view bytes, size_t max_bytes) {
  std::unique_ptr<InputSource> source(new InputSource());
  // Only a view is kept: the bytes must outlive the source.
  source->memory_ = bytes;
  source->max_bytes_ = max_bytes;
  source->size_hint_ = bytes.size();
  // There is no Result to return here, so the failure is recorded and shows at the first read.
  if (bytes.size() > max_bytes) source->fail(too_large("the document", max_bytes));
  return source;
}

InputSource::~InputSource() {
  if (fd_ >= 0) ::close(fd_);
}

int InputSource::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = read_error(std::move(message));
  }
  return -1;
}

int InputSource::read_some(char* buffer, size_t capacity) {
  if (fd_ < 0) {
    size_t n = std::min(capacity, memory_.size() - offset_);
    std::memcpy(buffer, memory_.data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  if (block_next_ == block_end_) {
    if (!block_) block_.reset(new char[kBlockBytes]);
    while (true) {
      ssize_t n = ::read(fd_, block_.get(), kBlockBytes);
      if (n >= 0) {
        block_next_ = 0;
        block_end_ = static_cast<size_t>(n);
        break;
      }
      if (errno != EINTR) return fail("cannot read '" + path_ + "': " + std::strerror(errno));
    }
  }
  size_t n = std::min(capacity, block_end_ - block_next_);
  std::memcpy(buffer, block_.get() + block_next_, n);
  block_next_ += n;
  offset_ += n;
  return static_cast<int>(n);
}

int InputSource::read(char* buffer, int capacity) {
  if (failed_) return -1;
  if (capacity <= 0) return 0;
  // One byte more than allowed is asked for, to tell a stream at the bound from one over it.
  size_t room = max_bytes_ - std::min(max_bytes_, offset_) + 1;
  size_t want = std::min(static_cast<size_t>(capacity), room);
  size_t got = 0;
  // A regular file never keeps a reader waiting: its reads are filled across blocks, as
  // libxml2 does more work on the short chunks a block's end would leave.
  do {
    int n = read_some(buffer + got, want - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  } while (regular_ ? got < want : first_ && got < std::min<size_t>(4, want));
  first_ = false;
  if (offset_ > max_bytes_) return fail(too_large(path_.empty() ? "the document" : "'" + path_ + "'", max_bytes_));
  return static_cast<int>(got);
}

}  // namespace xml::detail
