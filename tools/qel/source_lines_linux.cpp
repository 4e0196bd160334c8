// The ELF and DWARF side of SourceLines, through elfutils' libdwfl: each
// module is reported offline, from its file, once.
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "source_lines.h"

namespace qel::tool {

namespace {

// Debug information beside the module, in its .debug folder, or by build id
// under /usr/lib/debug, as debuggers look for it.
const Dwfl_Callbacks kOfflineCallbacks{
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = nullptr,
};

struct Session {
  Dwfl* dwfl = nullptr;
  Dwfl_Module* module = nullptr;
  GElf_Addr bias = 0;  // what the session adds to the file's addresses
};

// The module file, open for reading, or -1 when it cannot be opened or is
// no regular file: a report may name anything, and opening a FIFO would
// wait for a writer for ever (O_NONBLOCK makes it return at once).
int OpenRegularFile(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (descriptor < 0 || (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))) return descriptor;
  close(descriptor);
  return -1;
}

}  // namespace

struct SourceLines::Modules {
  std::map<std::string, Session> sessions;

  ~Modules() {
    for (auto& [path, session] : sessions)
      if (session.dwfl != nullptr) dwfl_end(session.dwfl);
  }

  const Session& Open(const std::string& path) {
    const auto found = sessions.find(path);
    if (found != sessions.end()) return found->second;
    Session session;
    session.dwfl = dwfl_begin(&kOfflineCallbacks);
    const int descriptor = OpenRegularFile(path);
    if (descriptor >= 0 && session.dwfl == nullptr) close(descriptor);
    if (descriptor >= 0 && session.dwfl != nullptr) {
      // The session owns the descriptor from here on.
      session.module = dwfl_report_offline(session.dwfl, path.c_str(), path.c_str(), descriptor);
      dwfl_report_end(session.dwfl, nullptr, nullptr);
      if (session.module == nullptr || dwfl_module_getelf(session.module, &session.bias) == nullptr)
        session.module = nullptr;
    }
    return sessions.emplace(path, session).first->second;
  }
};

SourceLines::SourceLines() : m_modules(std::make_unique<Modules>()) {}
SourceLines::~SourceLines() = default;

std::string SourceLines::Find(const std::string& path, std::uint64_t offset) {
  const Session& session = m_modules->Open(path);
  if (session.module == nullptr) return {};
  Dwfl_Line* line = dwfl_module_getsrc(session.module, offset + session.bias);
  int lineNumber = 0;
  const char* file = line == nullptr ? nullptr : dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
  if (file == nullptr || lineNumber <= 0) return {};
  return std::string(file) + ":" + std::to_string(lineNumber);
}

const char* const SourceLines::kWhatIsRead =
    "The file and line are added where the frame's module has debug information (beside it, or under "
    "/usr/lib/debug)";

}  // namespace qel::tool
