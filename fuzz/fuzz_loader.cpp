// Arbitrary bytes as an XML document: parsing must end with a tree or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml/loader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)xml::initialize_xml_library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = xml::parse_string(text, "file:///fuzz/input.xml");
  if (doc.ok()) (void)(*doc)->root().first_child();
  return 0;
}
