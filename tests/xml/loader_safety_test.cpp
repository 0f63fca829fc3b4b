// The loader on hostile or broken input: nothing outside the document is ever read,
// expansion and nesting are bounded, and every failure is an error value with no tree
// and nothing written to stderr.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "xml/loader.h"

namespace {

namespace fs = std::filesystem;

// Gives one test its own directory under the system temp path. Files made in it go away with the
// object, including when an ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string. It returns
    // a pointer into that same buffer, which path_ copies before the string goes away.
    std::string pattern = (fs::temp_directory_path() / "xml_loader_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    fs::path file = path_ / name;
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // path is returned. Writing a name again truncates the old file, which lets a loop reuse one
    // name.
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Watches a file for any open or read.
class AccessWatch {
 public:
  // Non-blocking, so that touched() returns at once with EAGAIN when no event is queued, instead
  // of waiting for one.
  explicit AccessWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~AccessWatch() { close(fd_); }
  bool touched() const {
    char buffer[4096];
    // A positive count means at least one event was queued since the watch was added. Reading
    // consumes events, so a second call reports only what came later.
    return read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
};

// A TCP listener on a free local port that records whether anyone connected.
class LocalListener {
 public:
  // Non-blocking, so that contacted() can poll with accept() and not hang when nobody has
  // connected.
  LocalListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which asks the kernel to pick a free port. getsockname below
    // reads the choice back in network byte order, hence ntohs.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LocalListener() { close(fd_); }
  std::string url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }
  bool contacted() const {
    // The kernel completes connections into the listen backlog by itself, so a client that
    // connected during a parse is found here afterwards. One call takes one connection off the
    // queue.
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_;
  int port_ = 0;
};

std::string string_value_of(const xml::DocumentPtr& doc) { return doc->root().string_value(); }

// A refused document: libxml2's error ("XML-N") or the loader's own (FODC0002), located.
void expect_refused(const common::Result<xml::DocumentPtr>& result) {
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on. It has
  // to come first because error() is read next.
  ASSERT_FALSE(result);
  const std::string& code = result.error().code;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_TRUE(code == "FODC0002" || code.rfind("XML-", 0) == 0) << code;
  EXPECT_GT(result.error().location.line, 0u);
}

TEST(LoaderSafety, ExternalEntitiesAndDtdsOnLocalFilesAreNeverOpened) {
  TempDir dir;
  std::string secret = dir.write("secret.txt", "SECRET");
  std::string dtd = dir.write("decls.dtd", "<!ENTITY e 'SECRET'>");
  struct Case {
    const char* name;
    std::string prolog;
    std::string body;
  };
  // The relative names resolve against the document's own directory, where both watched files lie,
  // so a loader that followed them would open exactly those files.
  const Case cases[] = {
      {"general entity in content", "<!DOCTYPE r [<!ENTITY x SYSTEM 'secret.txt'>]>", "<r>&x;</r>"},
      {"general entity by absolute URI", "<!DOCTYPE r [<!ENTITY x SYSTEM '" + xml::file_uri_for_path(secret) + "'>]>",
       "<r>&x;</r>"},
      {"general entity in attribute", "<!DOCTYPE r [<!ENTITY x SYSTEM 'secret.txt'>]>", "<r a='&x;'/>"},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM 'secret.txt'> %p;]>", "<r/>"},
      {"external subset", "<!DOCTYPE r SYSTEM 'decls.dtd'>", "<r>&e;</r>"},
      {"external subset, public id", "<!DOCTYPE r PUBLIC '-//X//Y' 'decls.dtd'>", "<r/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = dir.write("doc.xml", "<?xml version='1.0'?>" + c.prolog + c.body);
    // The watches start after the files are written, so the opens made by write() are not counted.
    // New ones are made for each case, so events cannot carry over from the case before.
    AccessWatch secret_watch(secret);
    AccessWatch dtd_watch(dtd);
    auto result = xml::load_file(doc);
    EXPECT_FALSE(secret_watch.touched());
    EXPECT_FALSE(dtd_watch.touched());
    // Whether a case loads is left open here, as some never refer to the external content. If
    // there is a tree, the file's text must not be in it.
    if (result) {
      EXPECT_EQ(string_value_of(*result).find("SECRET"), std::string::npos);
    }
  }
}

TEST(LoaderSafety, NetworkIsNeverContacted) {
  LocalListener listener;
  // These cover a general entity, a parameter entity, an external subset and an XInclude element.
  // The URLs are absolute, so the base URI passed below does not change their target.
  const std::string cases[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM '" + listener.url("x") + "'>]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + listener.url("p") + "'> %p;]><r/>",
      "<!DOCTYPE r SYSTEM '" + listener.url("r.dtd") + "'><r/>",
      "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + listener.url("i") + "'/></r>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto result = xml::parse_string(text, "file:///tmp/doc.xml");
    EXPECT_FALSE(listener.contacted());
  }
}

// A reference to an external entity is an error, not silently empty text.
TEST(LoaderSafety, ReferenceToExternalEntityFails) {
  auto result = xml::parse_string("<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><r>&x;</r>", "");
  ASSERT_FALSE(result);
  // The code is the loader's own, not a libxml2 number: the document is well-formed, and it is the
  // loader that refuses the reference.
  EXPECT_EQ(result.error().code, "FODC0002");
}

// Builds nested entities in which l0 is three characters and each later level refers ten times to
// the one before. So l1 expands to 30 characters, l2 to 300 and l9 to 3,000,000,000, from a
// document well under a kilobyte.
std::string laughs(const std::string& use) {
  std::string text = "<!DOCTYPE r [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) text += "&l" + std::to_string(i - 1) + ";";
    text += "'>";
  }
  return text + "]>" + use;
}

TEST(LoaderSafety, EntityExpansionIsBounded) {
  // The third case spreads the same total over ten references: l8 is 300,000,000 characters, and
  // ten of them again make 3,000,000,000. A bound on a single reference would not be enough.
  const std::string cases[] = {laughs("<r>&l9;</r>"), laughs("<r a='&l9;'/>"),
                               laughs("<r>&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;</r>")};
  for (const std::string& text : cases) {
    // Either libxml2's guard or the loader's may stop these first, so the helper accepts both
    // kinds of code.
    expect_refused(xml::parse_string(text, ""));
  }
  // Wide rather than deep: one large entity used many times, in content and in values.
  std::string wide = "<!DOCTYPE r [<!ENTITY e '" + std::string(100000, 'x') + "'>]>";
  std::string uses;
  // 200 uses of a 100,000-character entity come to 20,000,000 characters from a document of about
  // 100 KB, with no entity inside another.
  for (int i = 0; i < 200; ++i) uses += "&e;";
  for (const std::string& text : {wide + "<r>" + uses + "</r>", wide + "<r a='" + uses + "'/>"}) {
    auto result = xml::parse_string(text, "");
    ASSERT_FALSE(result);
    // Here the loader's own bound has to be the one that fires, so both the code and the wording
    // are fixed.
    EXPECT_EQ(result.error().code, "FODC0002");
    EXPECT_NE(result.error().message.find("entity expansion"), std::string::npos);
  }
}

TEST(LoaderSafety, InternalEntitiesAreExpanded) {
  auto result = xml::parse_string(
      "<!DOCTYPE r [<!ENTITY who 'W&amp;<b>x</b>'><!ENTITY q '&who;!'><!ENTITY v 'a&#38;#60;b'>]>"
      "<r a='&v;/&v;'>&q;&lt;&q;</r>",
      "");
  ASSERT_TRUE(result) << result.error().message;
  xml::Node r = (*result)->root().first_child();
  // The entity who keeps its &amp; until it is used and then yields "W&" and a b element holding
  // "x". q adds "!", so each use of q contributes "W&x!", with the &lt; between the two uses.
  EXPECT_EQ(r.string_value(), "W&x!<W&x!");
  // In v, &#38; is resolved when the entity is declared, leaving a&#60;b. On use that becomes a
  // literal "<" character, where a bare "<" in the replacement text would be ill-formed in an
  // attribute.
  EXPECT_EQ(r.attribute_at(0).value(), "a<b/a<b");
  EXPECT_EQ(r.first_child().next_sibling().local_name(), "b");  // markup inside the entity
}

TEST(LoaderSafety, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  struct Case {
    int depth;
    uint32_t limit;
    bool loads;
  };
  // The limit is inclusive: 256 levels load under 256 and 257 do not, and likewise 10 and 11 under
  // 10. The 600 case shows that a limit above 256 takes effect, and 100000 levels must still come
  // back as an error value.
  const Case cases[] = {{256, 256, true}, {257, 256, false}, {100000, 256, false}, {10, 10, true}, {11, 10, false},
                        {600, 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    xml::LoadOptions options;
    options.max_depth = c.limit;
    EXPECT_EQ(xml::parse_string(nested(c.depth), "", options).ok(), c.loads);
  }
  // Entities do not get around the limit.
  xml::LoadOptions options;
  options.max_depth = 3;
  // The reference stands inside one a and brings three more, so the depth is four against a limit
  // of three.
  EXPECT_FALSE(xml::parse_string("<!DOCTYPE a [<!ENTITY d '<a><a><a/></a></a>'>]><a>&d;</a>", "", options));
}

TEST(LoaderSafety, BrokenDocumentsFailSilently) {
  // Each of these breaks well-formedness, namespace rules or decoding. In the bad UTF-8 case, 0xE9
  // opens a three-byte sequence, but "t" is not a continuation byte.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"truncated", "<r><a>x</a"},
      {"unclosed", "<r><a>x</a>"},
      {"bad UTF-8", "<r>\xE9t\xE9</r>"},
      {"UTF-16 declared, UTF-8 given", "<?xml version='1.0' encoding='UTF-16'?><r/>"},
      {"unknown encoding", "<?xml version='1.0' encoding='x-no-such'?><r/>"},
      {"two roots", "<r/><r/>"},
      {"undeclared prefix", "<p:r/>"},
      {"undeclared entity", "<r>&nope;</r>"},
      {"duplicate attribute", "<r a='1' a='2'/>"},
      {"text only", "just text"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // libxml2's default error handler prints to stderr, so silence has to be checked. The capture
    // is ended before the ASSERT, whose early return would otherwise leave it running into the
    // next test.
    testing::internal::CaptureStderr();
    auto result = xml::parse_string(text, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code.rfind("XML-", 0), 0u) << result.error().code;  // libxml2's error number
    // Lines count from 1, so even empty input has to report a position.
    EXPECT_GT(result.error().location.line, 0u);
  }
}

// libxml2 stops at an over-long text node without marking the document ill-formed; the
// loader must not hand out the truncated tree.
TEST(LoaderSafety, OverLongTextFailsInsteadOfTruncating) {
  std::string text = "<r><a>";
  // Each round adds 1000 letters and one "&", so the text comes to 11,011,000 characters, past
  // libxml2's default limit of 10,000,000 for one text node.
  for (int i = 0; i < 11000; ++i) text += std::string(1000, 'x') + "&amp;";
  text += "</a><b/></r>";
  expect_refused(xml::parse_string(text, ""));
}

TEST(LoaderSafety, ToleratedIrregularities) {
  // All of these are well-formed XML. libxml2 may complain about the namespace names and ids, but
  // a complaint alone must neither fail the load nor reach stderr.
  const std::pair<const char*, const char*> cases[] = {
      {"relative namespace URI", "<r xmlns:p='rel'><p:x/></r>"},
      {"namespace name not a URI", "<r xmlns:p='a b' xmlns:q='%zz'><p:x/></r>"},
      {"repeated xml:id", "<r><a xml:id='i'/><b xml:id='i'/></r>"},
      {"xml:id not an NCName", "<r xml:id='1abc'/>"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    auto result = xml::parse_string(text, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(result) << result.error().message;
  }
}

TEST(LoaderSafety, UnreadablePathsFail) {
  TempDir dir;
  std::string unreadable = dir.write("locked.xml", "<r/>");
  // The directory keeps its own permissions, so TempDir can still delete the file.
  fs::permissions(unreadable, fs::perms::none);
  bool can_read_anyway = std::ifstream(unreadable).good();  // e.g. running as root
  std::string fifo = (dir.path() / "pipe.xml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading must not wait for a writer
  struct Case {
    std::string path;
    bool parsed;  // a stream the parser reads (and refuses), rather than a path refused before
  };
  // Paths with false fail before parsing, with the loader's code; those with true reach the parser
  // and fail with a libxml2 number. /dev/zero never ends, so the load has to give up without
  // waiting for the end of input.
  const Case cases[] = {{dir.path().string(), false}, {(dir.path() / "missing.xml").string(), false},
                        {"", false},
                        {unreadable, false},
                        {fifo, true},  // no writer: an empty document
                        {"/dev/null", true},
                        {"/dev/zero", true}};
  for (const Case& c : cases) {
    if (c.path == unreadable && can_read_anyway) continue;
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    auto result = xml::load_file(c.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(result);
    if (c.parsed) {
      EXPECT_EQ(result.error().code.rfind("XML-", 0), 0u) << result.error().code;
    } else {
      EXPECT_EQ(result.error().code, "FODC0002");
    }
    // The module is the path exactly as passed in, the empty one included, not a file URI.
    EXPECT_EQ(result.error().location.module, c.path);
    // The raw reader (unparsed text) takes regular files only: a device never ends.
    auto bytes = xml::read_regular_file(c.path);
    ASSERT_FALSE(bytes);
    // All paths get this code here, also the three that the parser was willing to read above.
    EXPECT_EQ(bytes.error().code, "FODC0002");
  }
  std::string plain = dir.write("plain.txt", "no markup\n");
  // Takes any text, without looking for markup, and returns the bytes unchanged.
  auto bytes = xml::read_regular_file(plain);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, "no markup\n");
}

// Writes to a pipe from another thread: a document, or (endless) markup until the
// reader goes away.
class PipeWriter {
 public:
  PipeWriter(std::string head, std::string repeated, std::string tail, bool endless) {
    int fds[2];
    // On failure read_fd_ stays -1 and no thread starts, so the destructor has nothing to close or
    // join.
    if (pipe(fds) != 0) return;
    read_fd_ = fds[0];
    int write_fd = fds[1];
    // Capturing by value gives the thread its own copies of the strings and the descriptor, so it
    // shares no member with the object.
    writer_ = std::thread([=] {
      auto put = [&](const std::string& s) {
        for (size_t done = 0; done < s.size();) {
          // write() may accept part of the data, so the loop goes on from what was taken. It
          // blocks while the pipe is full, and fails once no reader is left.
          ssize_t n = write(write_fd, s.data() + done, s.size() - done);
          if (n <= 0) return false;
          done += static_cast<size_t>(n);
        }
        return true;
      };
      bool open = put(head);
      for (int i = 0; open && (endless || i < 1000); ++i) open = put(repeated);
      if (open) put(tail);
      // Closing the write end is what gives the reader end-of-file; without it, reading a finished
      // document would never return.
      close(write_fd);
    });
  }
  ~PipeWriter() {
    // Must come before join(): an endless writer stops only when its write fails, and that needs
    // the read end closed.
    close_reader();
    if (writer_.joinable()) writer_.join();
  }
  // Opening this path gives the loader a descriptor of its own, so read_fd_ stays open after a
  // load and still has to be closed here.
  std::string path() const { return "/dev/fd/" + std::to_string(read_fd_); }
  void close_reader() {
    if (read_fd_ >= 0) close(read_fd_);
    // Makes a second call do nothing. The number may by then belong to another file, which must
    // not be closed.
    read_fd_ = -1;
  }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

TEST(LoaderSafety, PipesAreReadWithinTheSizeBound) {
  // The setting holds for the whole process and is not undone, so tests that run later see it too.
  signal(SIGPIPE, SIG_IGN);  // the endless writer learns of the closed pipe from EPIPE
  {
    PipeWriter writer("<r>", "<a>text</a>", "</r>", false);
    auto result = xml::load_file(writer.path());
    ASSERT_TRUE(result) << result.error().message;
    // 1000 elements of four characters each make 4000.
    EXPECT_EQ((*result)->root().first_child().string_value().size(), 4000u);
    EXPECT_EQ((*result)->document_uri(), xml::file_uri_for_path(writer.path()));
  }
  {
    PipeWriter writer("<r>", "<a>text</a>", "", true);
    xml::LoadOptions options;
    // One MiB. The input has no end, so this bound is the only thing that can stop the load.
    options.max_input_bytes = 1 << 20;
    auto result = xml::load_file(writer.path(), options);
    writer.close_reader();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "FODC0002");
    EXPECT_NE(result.error().message.find("limit"), std::string::npos) << result.error().message;
  }
  xml::LoadOptions options;
  // The bound applies to strings in memory as well: 200 letters and seven characters of tags make
  // 207 bytes against 100.
  options.max_input_bytes = 100;
  auto result = xml::parse_string("<r>" + std::string(200, 'x') + "</r>", "", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "FODC0002");
}

}  // namespace
