#include "file_io.h"

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "device_name.h"

namespace qel::tool {

namespace fs = std::filesystem;

namespace {

// The pieces are large and read or written whole: the C library's own
// buffer would only add a copy.
void Unbuffered(std::FILE* file) noexcept { (void)std::setvbuf(file, nullptr, _IONBF, 0); }

int ErrorOr(int error, int fallback) noexcept { return error != 0 ? error : fallback; }

// Opens a file by its path's own form: paths are UTF-16 on Windows, which
// only the runtime's wide fopen takes.
std::FILE* OpenPath(const fs::path& path, std::string_view mode) {
#if defined(_WIN32)
  const std::wstring wideMode(mode.begin(), mode.end());
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), std::string(mode).c_str());
#endif
}

// The errno value of a failed opening of `path`. Windows refuses to open a
// folder as a file with EACCES: it is named as a folder, as on Linux.
int OpenError(const fs::path& path) noexcept {
  const int error = ErrorOr(errno, EIO);
  std::error_code ignored;
  return error == EACCES && fs::is_directory(path, ignored) ? EISDIR : error;
}

}  // namespace

fs::path OperandPath(const std::string& name) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

std::string InputName(const std::string& name) { return name == "-" ? std::string("standard input") : name; }

std::optional<InputFile> InputFile::Open(const std::string& name, int& error) {
  if (name == "-") return InputFile(stdin, false);
  fs::path path;
  try {
    path = OperandPath(name);
  } catch (const fs::filesystem_error&) {
    // A name from a list that is no UTF-8, which no Windows name spells.
    error = EILSEQ;
    return std::nullopt;
  }
  errno = 0;
  std::FILE* file = OpenPath(path, "rb");
  if (file == nullptr) {
    error = OpenError(path);
    return std::nullopt;
  }
  Unbuffered(file);
  return InputFile(file, true);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_owned(other.m_owned), m_error(other.m_error) {}

InputFile::~InputFile() {
  if (m_file != nullptr && m_owned) std::fclose(m_file);
}

std::ptrdiff_t InputFile::Read(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  // A pipe or a terminal gives less than asked at a time: keep reading
  // until the buffer is full or the input ends.
  while (filled < size) {
    errno = 0;
    const std::size_t got = std::fread(bytes + filled, 1, size - filled, m_file);
    filled += got;
    if (got != 0) continue;
    if (std::ferror(m_file) != 0) {
      m_error = ErrorOr(errno, EIO);
      return -1;
    }
    break;  // the end of the input
  }
  return static_cast<std::ptrdiff_t>(filled);
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() noexcept {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  if (m_folder.empty()) return;
  std::error_code ignored;
  fs::remove_all(m_folder, ignored);
  m_folder.clear();
}

bool ReplacementFile::Create(const fs::path& target, bool ownerOnly, int& error) {
  std::error_code code;
  m_target = target;
  if (fs::is_symlink(fs::symlink_status(target, code))) {
    m_target = fs::weakly_canonical(target, code);
    if (code) {
      error = code.value();
      return false;
    }
  }
  const fs::file_status status = fs::status(m_target, code);
  if ((fs::exists(status) && !fs::is_regular_file(status)) || IsDeviceName(m_target)) {
    // Nothing to replace (a device or a pipe) or nothing to replace it
    // with (a folder, which the opening below refuses).
    errno = 0;
    m_file = OpenPath(m_target, "wb");
    if (m_file == nullptr) {
      error = OpenError(m_target);
      return false;
    }
    Unbuffered(m_file);
    return true;
  }

  // A folder that only the owner may enter: once its permissions are set,
  // nobody else can open what is made inside, whatever the file's own
  // permissions were for a moment.
  const fs::path parent = m_target.has_parent_path() ? m_target.parent_path() : fs::path(".");
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100 && m_folder.empty(); ++attempt) {
    const fs::path candidate = parent / (".qel-" + std::to_string(random() % 1000000000000ULL));
    if (fs::create_directory(candidate, code)) {
      m_folder = candidate;
    } else if (code) {
      error = code.value();
      return false;
    }
  }
  if (m_folder.empty()) {
    error = EEXIST;
    return false;
  }
  fs::permissions(m_folder, fs::perms::owner_all, code);
  m_path = m_folder / m_target.filename();
  errno = 0;
  if (!code) m_file = OpenPath(m_path, "wbx");
  if (m_file == nullptr) {
    error = code ? code.value() : ErrorOr(errno, EIO);
    Discard();
    return false;
  }
  Unbuffered(m_file);
  // The new file has the permissions of the file it replaces; a private
  // one keeps only their owner's part, and its owner may always read and
  // write it. The folder is private, so nobody sees the file in between.
  constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;
  std::optional<fs::perms> mode;
  if (fs::is_regular_file(status)) mode = status.permissions() & (fs::perms::all | fs::perms::sticky_bit);
  if (ownerOnly) mode = (mode.value_or(fs::perms::none) & fs::perms::owner_all) | kOwnerReadWrite;
  if (mode) fs::permissions(m_path, *mode, code);
  if (code) {
    error = code.value();
    Discard();
    return false;
  }
  return true;
}

bool ReplacementFile::Write(const void* data, std::size_t size, int& error) {
  errno = 0;
  if (std::fwrite(data, 1, size, m_file) == size) return true;
  error = ErrorOr(errno, EIO);
  return false;
}

bool ReplacementFile::Commit(int& error) {
  errno = 0;
  const int closed = std::fclose(m_file);
  m_file = nullptr;
  if (closed != 0) {
    error = ErrorOr(errno, EIO);
    Discard();
    return false;
  }
  if (m_folder.empty()) return true;
  std::error_code code;
  fs::rename(m_path, m_target, code);
  if (code) {
    error = code.value();
    Discard();
    return false;
  }
  Discard();  // the folder, empty now
  return true;
}

}  // namespace qel::tool
