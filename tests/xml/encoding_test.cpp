// Documents in the encodings invoices arrive in all give the same UTF-8 text.
#include <string>

#include <gtest/gtest.h>

#include "xml/loader.h"

namespace {

// Writes the byte order mark, then each character as two bytes with a zero high byte: "<" becomes
// 00 3C in big-endian order and 3C 00 in little-endian. This holds for ASCII input only.
std::string utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

TEST(Encoding, DecodedToUtf8) {
  // "é€" in UTF-16: U+00E9 U+20AC, appended by hand after the ASCII markup.
  std::string le = utf16("<?xml version='1.0' encoding='UTF-16'?><r>", false) + std::string("\xE9\x00\xAC\x20", 4) +
                   std::string("<\0/\0r\0>\0", 8);
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain
  // conversion to std::string would stop.
  std::string be = utf16("<r>", true) + std::string("\x00\xE9\x20\xAC", 4) + std::string("\0<\0/\0r\0>", 8);
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Byte 0x80 is U+0080 in ISO-8859-1 but the euro sign in windows-1252, so these rows fail if one
  // is decoded as the other.
  const Case cases[] = {
      {"UTF-16LE with BOM", le, "\u00E9\u20AC"},
      {"UTF-16BE with BOM, no declaration", be, "\u00E9\u20AC"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF<r>\xC3\xA9</r>", "\u00E9"},
      {"UTF-8 declared", "<?xml version='1.0' encoding='utf-8'?><r>\xE2\x82\xAC</r>", "\u20AC"},
      {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xE9'>\xE9\xFC\x80</r>", "\u00E9\u00FC\u0080"},
      {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r a='\xE9'>\x80\x93\xE9</r>",
       "\u20AC\u201C\u00E9"},
      {"ISO-8859-15", "<?xml version='1.0' encoding='ISO-8859-15'?><r>\xA4</r>", "\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = xml::parse_string(c.bytes, "");
    ASSERT_TRUE(result) << result.error().message;
    xml::Node root = (*result)->root().first_child();
    EXPECT_EQ(root.local_name(), "r");
    EXPECT_EQ(root.string_value(), c.text);
    // Rows that have an attribute use the same letter in it, which checks that attribute values
    // are decoded like text.
    if (root.attribute_count() > 0) {
      EXPECT_EQ(root.attribute_at(0).value(), "\u00E9");
    }
  }
}

}  // namespace
