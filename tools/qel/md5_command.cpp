// qel md5 FILE...: the MD5 digest of each file, one line each.
#include <filesystem>
#include <ostream>

#include "command.h"
#include "qel/crypto/md5.h"

namespace {

int RunMd5(const qel::tool::Invocation& call) {
  int status = qel::tool::kExitSuccess;
  for (const std::string& name : call.Operands()) {
    char hex[33];
    if (qel::Crypto::MD5FromFile(std::filesystem::path(name), hex) != 0) {
      // Every file gets its line or its error; one failure does not stop the rest.
      status = call.Fail("cannot read '" + name + "'");
      continue;
    }
    call.Out() << hex << "  " << name << '\n';
  }
  return status;
}

const qel::tool::Registration registration{{
    .name = "md5",
    .summary = "print the MD5 digest of files",
    .operands = "FILE...",
    .minOperands = 1,
    .maxOperands = -1,
    .options = {},
    .details = "Prints one line per file: the digest in 32 upper-case hexadecimal digits, two blanks and the\n"
               "file's name. The exit status is 1 when a file could not be read; the others are still printed.\n",
    .run = RunMd5,
}};

}  // namespace
