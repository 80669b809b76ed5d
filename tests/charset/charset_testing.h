// What the character-set tests of every system share: a table of counts to
// check, and the sets each system counts (its part lists its own).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "charset/charset.h"

namespace velqor::charset::charset_testing {

struct CountCase {
  const char* name;
  std::string bytes;
  std::size_t count;
};

inline void ExpectCounts(const NarrowCharset& set, const std::vector<CountCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(set.Count(c.bytes), c.count) << set.name() << ": " << c.name;
  }
}

struct SetCase {
  const char* codeset;
  std::vector<std::string> characters;  // a few valid multibyte characters of the set
  bool derived;                         // whether the count after is derived
};

const std::vector<SetCase>& Sets();

}  // namespace velqor::charset::charset_testing
