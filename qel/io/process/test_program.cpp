// The program the ProgramExec tests start, to see from inside a child what
// it was given.
//
//   test_program args ARG...   writes each ARG followed by a NUL byte
//   test_program fds           writes the numbers of its open descriptors, each followed by a blank
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "args") == 0) {
    for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "fds") == 0) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return 1;
    const std::string own = std::to_string(::dirfd(folder));
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] != '.' && entry->d_name != own) std::printf("%s ", entry->d_name);
    }
    ::closedir(folder);
    return 0;
  }
  return 2;
}
