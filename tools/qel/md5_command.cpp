// qel md5 FILE...: the MD5 digest of each file, one line each.
#include <CLI/App.hpp>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "qel/crypto/md5.h"

namespace {

class Md5Command final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_option("FILE", m_files, "the files to hash")->required();
  }

  int Run(qel::tool::Context& context) override {
    int status = qel::tool::kExitSuccess;
    for (const std::string& name : m_files) {
      char hex[33];
      if (qel::Crypto::MD5FromFile(std::filesystem::path(name), hex) != 0) {
        // Every file gets its line or its error; one failure does not stop the rest.
        status = context.Fail("cannot read '" + name + "'");
        continue;
      }
      context.Out() << hex << "  " << name << '\n';
    }
    return status;
  }

 private:
  std::vector<std::string> m_files;
};

const qel::tool::Registration registration{{
    .name = "md5",
    .summary = "print the MD5 digest of files",
    .details = "Prints one line per file: the digest in 32 upper-case hexadecimal digits, two blanks and the "
               "file's name. The exit status is 1 when a file could not be read; the others are still printed.",
    .make = [] { return std::make_unique<Md5Command>(); },
}};

}  // namespace
