// The file mask as the parameter file writes it.
#include <gtest/gtest.h>

#include "platform/FileMask.h"

namespace {

TEST(FileMask, OctalAsUmaskTakesIt) {
  struct Case {
    const char* text;
    std::optional<unsigned> mask;
  };
  // Value alone does not decide: "00027" is refused though it equals the accepted "0027". "1000"
  // is octal but exceeds 0777. "0" is a real mask, distinct from the empty text's nullopt.
  const Case cases[] = {
      {"0027", 027u},
      {"027", 027u},
      {"7", 07u},
      {" 0007 ", 07u},
      {"0", 0u},
      {"0777", 0777u},
      {"", std::nullopt},
      {"1000", std::nullopt},
      {"08", std::nullopt},
      {"27a", std::nullopt},
      {"-027", std::nullopt},
      {"00027", std::nullopt},
      {"0x1f", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFileMask(c.text), c.mask) << c.text;
}

}  // namespace
