// Checks a formatting result against a table's expected column: the text, or "!CODE"
// for the error code the call must fail with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/result.h"

inline void expect_outcome(const common::Result<std::string>& result, std::string_view expected) {
  if (expected[0] == '!') {
    ASSERT_FALSE(result.ok()) << "got " << result.value();
    EXPECT_EQ(result.error().code, expected.substr(1));
  } else {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), expected);
  }
}
