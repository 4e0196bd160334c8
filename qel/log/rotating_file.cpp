#include "qel/log/rotating_file_internal.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "qel/log/rotation_schedule_internal.h"

namespace qel::detail {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxArchives = 1000;
// After a failed rotation, the next automatic try waits this long (by the
// records' time), so that a lasting obstacle is not hit by every record.
constexpr std::chrono::minutes kRotationRetryDelay{1};

[[noreturn]] void ThrowOpenFailure(const std::string& path, std::error_code error) {
  throw spdlog::spdlog_ex(fmt::format("Failed opening file {} for writing: {}", path, error.message()));
}

// The file's names are kept as the platform layer's files take them: UTF-8
// (on Linux the bytes themselves, whatever they are).
fs::path PathOf(const std::string& name) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// Absolute, so that the file and its archives stay where they were when the
// application changes its working folder.
std::string AbsolutePath(std::string path) {
  std::error_code error;
  fs::path absolute = fs::absolute(PathOf(path), error);
  return error ? path : RotatingFile::NameOf(absolute);
}

}  // namespace

std::string RotatingFile::NameOf(const fs::path& file) {
  const std::u8string name = file.u8string();
  return std::string(name.begin(), name.end());
}

RotatingFile::RotatingFile(std::string path, const Log::RotationOptions& rotation, bool truncate)
    : m_path(AbsolutePath(std::move(path))), m_rotation(rotation) {
  if (m_rotation.dailyAt < std::chrono::minutes(0) || m_rotation.dailyAt >= std::chrono::hours(24))
    throw spdlog::spdlog_ex(fmt::format("Log rotation time of day out of range: {} minutes", m_rotation.dailyAt.count()));
  if (m_rotation.maxArchives > kMaxArchives)
    throw spdlog::spdlog_ex(fmt::format("Too many log archives asked for: {} (at most {})", m_rotation.maxArchives, kMaxArchives));

  const std::string fileName = NameOf(PathOf(m_path).filename());
  const std::size_t dot = fileName.rfind('.');
  // A leading dot names a hidden file and a trailing one ends the name:
  // neither begins an extension.
  if (dot != std::string::npos && dot != 0 && dot + 1 != fileName.size()) m_extension = fileName.substr(dot);
  m_stem = m_path.substr(0, m_path.size() - m_extension.size());

  if (const std::error_code error = m_file.Open(m_path.c_str(), truncate)) ThrowOpenFailure(m_path, error);
  m_rotates = m_file.IsRegularFile();
  m_size = m_file.Size();
  m_held.reserve(kWriteOutSize + kWriteOutSize / 4);
  if (m_size > 0 && m_rotation.period != Log::RotationPeriod::None) {
    std::error_code error;
    const fs::file_time_type changed = fs::last_write_time(PathOf(m_path), error);
    const Clock::time_point started =
        error ? Clock::now() : std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(changed));
    m_periodEnd = NextPeriodStart(m_rotation.period, m_rotation.dailyAt, started);
  }
  if (m_rotation.rotateOnOpen) (void)RotateFile(Clock::now());
}

RotatingFile::~RotatingFile() {
  try {
    (void)WriteOut();
  } catch (const spdlog::spdlog_ex&) {
    // Nothing is left to report to once the output goes.
  }
}

void RotatingFile::Write(std::string_view record, Clock::time_point time) {
  // Every step is tried whatever an earlier one did, so that the record is
  // kept; the first thing worth reporting is thrown at the end.
  std::string report;
  const auto keep = [&report](std::string notice) {
    if (report.empty()) report = std::move(notice);
  };
  if (RotationDue(record.size(), time)) {
    try {
      keep(RotateFile(time));
    } catch (const spdlog::spdlog_ex& error) {
      keep(error.what());
      m_retryRotationAt = time + kRotationRetryDelay;
    }
  }
  // The first record of a file starts its period.
  if (m_size == 0) m_periodEnd = NextPeriodStart(m_rotation.period, m_rotation.dailyAt, time);
  const auto writeOut = [&] {
    try {
      keep(WriteOut());
    } catch (const spdlog::spdlog_ex& error) {
      keep(error.what());
    }
  };
  // Room for a record beyond the bound is made by writing out, but while
  // the file cannot be written no more often than every kWriteOutSize bytes.
  if (!m_held.empty() && m_held.size() + record.size() > kHeldLimit && m_offered + record.size() >= kWriteOutSize)
    writeOut();

  m_offered += record.size();
  if (m_held.empty() || m_held.size() + record.size() <= kHeldLimit) {
    m_held.append(record);
    m_size += record.size();
  } else {
    ++m_lostRecords;
  }
  if (m_offered >= kWriteOutSize || m_writeOutEveryRecord) writeOut();
  if (!report.empty()) throw spdlog::spdlog_ex(report);
}

void RotatingFile::Flush() {
  if (std::string notice = WriteOut(); !notice.empty()) throw spdlog::spdlog_ex(notice);
}

void RotatingFile::Rotate(Clock::time_point now) {
  if (std::string notice = RotateFile(now); !notice.empty()) throw spdlog::spdlog_ex(notice);
}

void RotatingFile::Discard() noexcept {
  m_size -= m_held.size();
  m_held.clear();
  m_offered = 0;
  m_lostRecords = 0;
}

bool RotatingFile::RotationDue(std::size_t recordSize, Clock::time_point time) const noexcept {
  if (!m_rotates || m_size == 0) return false;
  // Waiting after a failure, unless the clock was set back meanwhile.
  if (time < m_retryRotationAt && time >= m_retryRotationAt - kRotationRetryDelay) return false;
  const bool bySize = m_rotation.maxFileSize > 0 && m_size + recordSize > m_rotation.maxFileSize;
  const bool byTime = m_periodEnd && time >= *m_periodEnd;
  return bySize || byTime;
}

std::string RotatingFile::RotateFile(Clock::time_point now) {
  // What the old file was given goes into it before it is renamed.
  std::string notice = WriteOut();
  if (!m_rotates || m_size == 0) return notice;
  ShiftArchives();
  Platform::AppendFile fresh;
  if (const std::error_code error = fresh.Open(m_path.c_str(), /*truncate=*/false)) {
    // The open file is the first archive now; records go on into it until
    // the name can be opened again (see ReopenIfMoved).
    ThrowOpenFailure(m_path, error);
  }
  m_file = std::move(fresh);
  m_size = m_file.Size();
  m_periodEnd = NextPeriodStart(m_rotation.period, m_rotation.dailyAt, now);
  return notice;
}

void RotatingFile::ShiftArchives() {
  const auto failure = [this](const char* what, const std::string& from, const std::string& to, std::error_code error) {
    return spdlog::spdlog_ex(fmt::format("Failed rotating log file {}: cannot {} {}{}{}: {}; it is written on as it is",
                                         m_path, what, from, to.empty() ? "" : " to ", to, error.message()));
  };
  std::error_code error;
  if (m_rotation.maxArchives == 0) {
    // Closed first: a system that keeps the name of a removed file while it
    // is open (Windows without its POSIX deletion, Wine) would otherwise
    // hand the same file back to the open that follows. Should the removal
    // fail, the next write opens the name again and goes on there.
    m_file.Close();
    fs::remove(PathOf(m_path), error);
    if (error) throw failure("remove", m_path, {}, error);
    return;
  }
  // Oldest first, so that each rename finds its target free (the last
  // archive is replaced); names missing in between are skipped.
  for (std::size_t number = m_rotation.maxArchives - 1; number >= 1; --number) {
    const std::string from = ArchiveName(number);
    if (!fs::exists(fs::symlink_status(PathOf(from), error))) continue;
    const std::string to = ArchiveName(number + 1);
    fs::rename(PathOf(from), PathOf(to), error);
    if (error) throw failure("rename", from, to, error);
  }
  const std::string first = ArchiveName(1);
  fs::rename(PathOf(m_path), PathOf(first), error);
  if (error) throw failure("rename", m_path, first, error);
}

std::string RotatingFile::ArchiveName(std::size_t number) const {
  return fmt::format("{}.{}{}", m_stem, number, m_extension);
}

std::string RotatingFile::WriteOut() {
  m_offered = 0;
  if (m_held.empty() && m_lostRecords == 0) return {};
  std::string notice = ReopenIfMoved();
  std::size_t written = 0;
  const std::error_code error = m_file.Write(m_held.data(), m_held.size(), written);
  m_held.erase(0, written);
  if (error) {
    std::string text = fmt::format("Failed writing to log file {}: {}; {} bytes are kept until it can be written",
                                   m_path, error.message(), m_held.size());
    if (m_lostRecords > 0) text += fmt::format(", {} records that did not fit were lost", m_lostRecords);
    throw spdlog::spdlog_ex(text);
  }
  if (m_lostRecords > 0) {
    if (!notice.empty()) notice += "; ";
    notice += fmt::format("Log file {} is written again; {} records that came while it could not be written were lost",
                          m_path, std::exchange(m_lostRecords, 0));
  }
  return notice;
}

std::string RotatingFile::ReopenIfMoved() {
  if (m_file.IsOpen() && (!m_rotates || m_file.IsAt(m_path.c_str()))) return {};
  // Removed, renamed away or replaced under its name: the name gets a file
  // of its own again, as it would have at a rotation.
  Platform::AppendFile reopened;
  if (const std::error_code error = reopened.Open(m_path.c_str(), /*truncate=*/false)) {
    if (!m_file.IsOpen()) ThrowOpenFailure(m_path, error);
    return fmt::format("Failed opening file {} for writing: {}; writing on to the file that had that name", m_path,
                       error.message());
  }
  m_file = std::move(reopened);
  m_rotates = m_file.IsRegularFile();
  m_size = m_file.Size() + m_held.size();
  return {};
}

}  // namespace qel::detail
