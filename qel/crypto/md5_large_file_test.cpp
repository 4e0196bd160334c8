// MD5 of a file beyond 4 GiB against md5sum (coreutils): a sparse file made
// with the system's own calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qel/crypto/md5.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::Crypto::MD5FromFile;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A sparse file beyond 4 GiB, so the byte count needs its upper 32 bits;
// md5sum (coreutils) is the reference.
TEST(Md5FromFileTest, MatchesMd5sumForAFileLargerThan4GiB) {
  qel::testing::TemporaryDirectory dir;
  const fs::path path = dir.Path() / "large.bin";
  const off_t size = (off_t{1} << 32) + 4099;
  {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, size), 0);
    // Some content at both ends, so the digest is not that of zeros alone.
    const char mark[] = "start and end of a large sparse file";
    ASSERT_EQ(::pwrite(descriptor, mark, sizeof mark, 0), static_cast<ssize_t>(sizeof mark));
    ASSERT_EQ(::pwrite(descriptor, mark, sizeof mark, size - static_cast<off_t>(sizeof mark)),
              static_cast<ssize_t>(sizeof mark));
    ASSERT_EQ(::close(descriptor), 0);
  }
  char hex[33] = {};
  ASSERT_EQ(MD5FromFile(path, hex), 0);

  const std::string command = "md5sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool gotLine = std::fgets(line, sizeof line, pipe) != nullptr;
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_TRUE(gotLine);
  EXPECT_EQ(std::string(hex), Upper(std::string(line, 32)));
}

}  // namespace
