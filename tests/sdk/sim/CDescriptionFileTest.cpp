/*
 * Checks the parser of the sectioned text that describes simulated cameras, from sections and
 * entries to error reports and number conversion.
 */
#include "sim/CDescriptionFile.h"

#include <gtest/gtest.h>

namespace sdksim {
namespace {

TEST(CDescriptionFile, ReadsSectionsEntriesAndComments) {
  CDescriptionFile file;
  ASSERT_TRUE(file.Parse("# cameras\n\n[dvr 10.0.0.1:8000]\n user = admin # owner\npassword=\n[channel  1 ]\r\nclip = a b.h264\n"));
  ASSERT_EQ(file.Sections().size(), 2u);
  const auto& dvr = file.Sections()[0];
  EXPECT_EQ(dvr.kind, "dvr");
  EXPECT_EQ(dvr.argument, "10.0.0.1:8000");
  EXPECT_EQ(dvr.line, 3);
  ASSERT_EQ(dvr.entries.size(), 2u);
  EXPECT_EQ(dvr.entries[0], std::make_pair(std::string("user"), std::string("admin")));
  EXPECT_EQ(dvr.entries[1], std::make_pair(std::string("password"), std::string()));
  EXPECT_EQ(file.Sections()[1].argument, "1");
  EXPECT_EQ(file.Sections()[1].entries[0].second, "a b.h264");
}

TEST(CDescriptionFile, RefusesStrayLines) {
  CDescriptionFile file;
  EXPECT_FALSE(file.Parse("user = admin\n"));
  EXPECT_NE(file.Error().find("line 1"), std::string::npos);
  EXPECT_FALSE(file.Parse("[dvr x]\njunk\n"));
  EXPECT_NE(file.Error().find("line 2"), std::string::npos);
  EXPECT_FALSE(file.Load("/nonexistent/description"));
}

TEST(CDescriptionFile, Numbers) {
  uint32_t value = 0;
  EXPECT_TRUE(CDescriptionFile::ToUnsigned("0x8003", value));
  EXPECT_EQ(value, 0x8003u);
  // A leading zero does not mean octal: "010" is 10, not 8.
  EXPECT_TRUE(CDescriptionFile::ToUnsigned("010", value));
  EXPECT_EQ(value, 10u);
  EXPECT_FALSE(CDescriptionFile::ToUnsigned("-1", value));
  // 4294967296 is 2^32, one more than a uint32_t can hold.
  EXPECT_FALSE(CDescriptionFile::ToUnsigned("4294967296", value));
  EXPECT_FALSE(CDescriptionFile::ToUnsigned("12a", value));
  double speed = 0;
  EXPECT_TRUE(CDescriptionFile::ToDouble("2.5", speed));
  EXPECT_EQ(speed, 2.5);
  EXPECT_FALSE(CDescriptionFile::ToDouble("fast", speed));
}

}  // namespace
}  // namespace sdksim
