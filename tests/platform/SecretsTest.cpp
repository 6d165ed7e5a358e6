/*
 * Checks two helpers that keep secrets from staying behind. One is a directory that takes its
 * files along when it goes out of scope, the other a wipe that zeroes a buffer or a string's whole
 * capacity.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/PrivateDirectory.h"
#include "platform/SecretWipe.h"

namespace {

bool SecretTestPathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string SecretTestRead(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(PrivateDirectory, HoldsOwnFilesAndTakesThemAlong) {
  std::string dir;
  std::string file;
  {
    // The inner scope ends the directory's life before the last two checks, which use the paths
    // kept outside.
    zemrix::PrivateDirectory directory(testing::TempDir(), "secrets-test");
    dir = directory.Path();
    ASSERT_FALSE(dir.empty());
    file = directory.WriteFile("description.txt", "password = s3cret\n");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(SecretTestRead(file), "password = s3cret\n");
    // A file of that name exists now: the directory never writes through one.
    EXPECT_TRUE(directory.WriteFile("description.txt", "other").empty());
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: owner only, for directory and
    // file alike.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  }
  EXPECT_FALSE(SecretTestPathExists(file));
  EXPECT_FALSE(SecretTestPathExists(dir));
}

TEST(PrivateDirectory, AParentThatIsMissingGivesNoDirectory) {
  // The missing parent is not created, so the path stays empty and writing fails too.
  zemrix::PrivateDirectory directory(testing::TempDir() + "no-such-parent/deeper", "secrets-test");
  EXPECT_TRUE(directory.Path().empty());
  EXPECT_TRUE(directory.WriteFile("x.txt", "y").empty());
}

TEST(SecretWipe, ZeroesAllOfTheStorage) {
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  zemrix::SecretWipe(buffer, sizeof buffer);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0);

  // A password that shrank leaves its old tail beyond size(): that goes too.
  std::string secret(40, 'p');
  // Puts the terminator at index 3; the characters from index 4 on can still be there.
  secret.resize(3);
  const char* storage = secret.data();
  const size_t capacity = secret.capacity();
  zemrix::SecretWipe(secret);
  EXPECT_TRUE(secret.empty());
  // The loop reads through the old pointer, so it may run only if the string kept its allocation.
  ASSERT_EQ(secret.data(), storage);
  for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(storage[i], '\0') << i;
}

}  // namespace
