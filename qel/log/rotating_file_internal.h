// A log file that manages itself: it rotates by size, by period or when
// asked, keeping numbered archives (see file_output_options.h); it gathers
// records and writes them out in large pieces; it starts its file again when
// the file is removed or renamed under it; and what it cannot write it keeps,
// up to a bound, until it can.
//
//   RotatingFile file("/var/tmp/app/run.log", options.rotation, /*truncate=*/false);
//   file.Write("[...] started\r\n", spdlog::log_clock::now());
//   file.Flush();
//
// Failures are thrown as spdlog::spdlog_ex with a text that names the file
// and the reason; the file stays usable and no record it took is dropped
// until it holds kHeldLimit bytes that could not be written. Not thread-safe:
// its owner locks.
#pragma once

#include <spdlog/common.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qel/log/file_output_options.h"
#include "qel/platform/append_file.h"

namespace qel::detail {

class RotatingFile {
 public:
  using Clock = spdlog::log_clock;

  /// Records are written out once this many bytes are gathered.
  static constexpr std::size_t kWriteOutSize = std::size_t{64} << 10;
  /// While the file cannot be written, records are kept up to this many
  /// bytes; records beyond are counted as lost and the count is reported.
  static constexpr std::size_t kHeldLimit = std::size_t{4} << 20;

  /// The name of `file` in the form the constructor takes: UTF-8 (on Linux
  /// the path's bytes, whatever they are). Throws std::system_error for a
  /// path that has no such form.
  [[nodiscard]] static std::string NameOf(const std::filesystem::path& file);

  /// Opens `path` (a name as NameOf gives it) for appending (emptied first when `truncate`), and rotates
  /// it at once when `rotation.rotateOnOpen` and it is not empty. Throws
  /// spdlog::spdlog_ex when an option is out of range, when the file cannot
  /// be opened ("Failed opening file ...") or when that first rotation fails.
  RotatingFile(std::string path, const Log::RotationOptions& rotation, bool truncate);

  /// Writes out what it holds; a failure then is not reported.
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  /// Takes one whole record stamped `time`, rotating first when the size
  /// limit or the period asks for it. Throws when a rotation or a write-out
  /// fails; the record is kept all the same.
  void Write(std::string_view record, Clock::time_point time);

  /// Writes out everything held. Throws when it cannot; it stays held.
  void Flush();

  /// Writes out everything held, then rotates unless the file is empty or
  /// not a regular file. `now` starts the next period. Throws when it
  /// cannot; the file is then written on as it was.
  void Rotate(Clock::time_point now);

  /// From now on writes out each record as it takes it: at the end of the
  /// process, where no later write-out would come.
  void WriteOutEveryRecord() noexcept { m_writeOutEveryRecord = true; }

  /// Forgets what it holds without writing it (in a forked child, what the
  /// parent had not written yet is the parent's to write).
  void Discard() noexcept;

 private:
  // The steps below throw spdlog::spdlog_ex when they fail, and return
  // what is worth reporting although they succeeded (empty: nothing).
  [[nodiscard]] bool RotationDue(std::size_t recordSize, Clock::time_point time) const noexcept;
  [[nodiscard]] std::string RotateFile(Clock::time_point now);
  void ShiftArchives();
  [[nodiscard]] std::string ArchiveName(std::size_t number) const;
  [[nodiscard]] std::string WriteOut();
  [[nodiscard]] std::string ReopenIfMoved();

  const std::string m_path;
  const Log::RotationOptions m_rotation;
  // The name split where an archive number goes: "run" and ".log".
  std::string m_stem;
  std::string m_extension;
  Platform::AppendFile m_file;
  bool m_rotates = false;  // a regular file; pipes and devices never rotate
  std::string m_held;      // taken and not written yet
  std::uint64_t m_size = 0;       // of the file once everything held is written
  std::size_t m_offered = 0;      // bytes taken (or lost) since the last write-out
  std::uint64_t m_lostRecords = 0;  // records beyond kHeldLimit, not reported yet
  // When the file's period ends; unknown until the first record of a new file.
  std::optional<Clock::time_point> m_periodEnd;
  // After a failed rotation, no rotation by size or time before this.
  Clock::time_point m_retryRotationAt{};
  bool m_writeOutEveryRecord = false;
};

}  // namespace qel::detail
