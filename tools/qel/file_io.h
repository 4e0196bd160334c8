// The files that qel's commands read and write, in large pieces and with the
// system's reason (an errno value) for every failure, so that a command can
// say "qel md5: scans: Is a directory". The name "-" stands for standard
// input or standard output.
//
//   int error = 0;
//   std::optional<qel::tool::InputFile> in = qel::tool::InputFile::Open(name, error);
//   if (!in) return context.FailWithFile(name, error);
//   while (true) {
//     const std::ptrdiff_t got = in->Read(buffer, sizeof buffer);
//     if (got < 0) return context.FailWithFile(name, in->Error());
//     if (got == 0) break;
//     ...
//   }
//
//   qel::tool::ReplacementFile out;  // becomes `target` only if Commit succeeds
//   if (!out.Create(target, /*ownerOnly=*/true, error)) ...
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace qel::tool {

/// The path that the operand `name` names: its bytes on Linux, the UTF-16
/// form of its UTF-8 on Windows (where the tool's arguments are UTF-8).
/// Throws std::filesystem::filesystem_error on Windows for a name that is
/// no UTF-8 (the arguments always are; a name read from a file may not be).
[[nodiscard]] std::filesystem::path OperandPath(const std::string& name);

/// How messages name the input file `name`: "standard input" for "-", as
/// the standard tools name it, else the name itself.
[[nodiscard]] std::string InputName(const std::string& name);

/// A file open for reading from its start, or standard input.
class InputFile {
 public:
  /// Opens `name` ("-": standard input). Returns nothing and sets `error`
  /// when the file cannot be opened (missing, no permission, ...; EILSEQ
  /// for a name that cannot name a file on Windows, being no UTF-8).
  [[nodiscard]] static std::optional<InputFile> Open(const std::string& name, int& error);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  /// Reads up to `size` bytes into `buffer`, filling it unless the input
  /// ends first. Returns the number of bytes read, 0 at the end, or -1 on a
  /// read error (a folder, an I/O fault): Error() then tells why.
  [[nodiscard]] std::ptrdiff_t Read(void* buffer, std::size_t size);
  [[nodiscard]] int Error() const noexcept { return m_error; }

 private:
  explicit InputFile(std::FILE* file, bool owned) noexcept : m_file(file), m_owned(owned) {}
  std::FILE* m_file;
  bool m_owned;
  int m_error = 0;
};

/// A new file that replaces `target` only when it is complete: it is written
/// in a folder of its own beside the target, where no other user can reach
/// it, and renamed over the target by Commit. Dropped without Commit, it
/// leaves the target as it was. A target that exists but is no regular file
/// (a terminal, a pipe, /dev/null, Windows' NUL) cannot be replaced: it is
/// written directly. A symbolic link is followed to the file it names.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  /// Without a Commit: closes and removes the new file and its folder.
  ~ReplacementFile();

  /// Creates the new file with the permissions of the target it replaces
  /// (without set-user-ID and set-group-ID), or the usual ones for a new
  /// target. When `ownerOnly`, only the owner's part of them is kept, and
  /// the owner may read and write it: set before anything is written.
  /// The target's owner and group are not carried over. Returns false and
  /// sets `error` when it cannot be made.
  [[nodiscard]] bool Create(const std::filesystem::path& target, bool ownerOnly, int& error);

  /// Writes all `size` bytes. Returns false and sets `error` on failure.
  [[nodiscard]] bool Write(const void* data, std::size_t size, int& error);

  /// Closes the new file and puts it in the target's place. Returns false
  /// and sets `error` when closing or renaming fails; the target is then as
  /// it was.
  [[nodiscard]] bool Commit(int& error);

  /// The folder the new file is made in; empty when the target is written
  /// directly. Removing it, from any thread, removes the new file.
  [[nodiscard]] const std::filesystem::path& Folder() const noexcept { return m_folder; }

 private:
  void Discard() noexcept;

  std::FILE* m_file = nullptr;
  std::filesystem::path m_folder;  // empty when writing the target directly
  std::filesystem::path m_path;
  std::filesystem::path m_target;
};

}  // namespace qel::tool
