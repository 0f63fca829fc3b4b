// The name pool's string table: one id per distinct string, stable while the table grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xml/name_pool.h"

namespace {

TEST(NamePool, OneIdPerStringAcrossGrowth) {
  xml::NamePool pool;
  // Strings that share long prefixes and differ only in the last, partial word, or only
  // by a trailing NUL (which the hash's zero padding does not see), interned far past the
  // table's first size.
  std::vector<std::string> strings;
  for (int i = 0; i < 5000; ++i) strings.push_back("urn:example:names:specification:" + std::to_string(i));
  for (size_t n = 0; n <= 17; ++n) strings.push_back(std::string(n, 'a'));
  strings.push_back(std::string("ab\0", 3));
  strings.push_back(std::string("ab\0\0", 4));
  strings.push_back(std::string("abcdefgh\0", 9));
  std::vector<xml::StrId> ids;
  for (const std::string& s : strings) ids.push_back(pool.intern(s));
  for (size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pool.intern(strings[i]), ids[i]);
    EXPECT_EQ(pool.str(ids[i]), strings[i]);
  }
  std::vector<xml::StrId> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(pool.intern(""), 0u);
  EXPECT_EQ(pool.intern("ab"), pool.intern(std::string("ab")));
  EXPECT_NE(pool.intern("ab"), pool.intern(std::string("ab\0", 3)));
}

}  // namespace
