/*
 * Builds a logger in memory from the library allocator and wraps it in a movable handle that can
 * be linked to others. Log walks the links and skips empty handles, while the other calls go
 * through Own, which throws when nothing is held. Construction, moving and Release keep one owner
 * for each block.
 */
#include "qel/log/logger.h"

#include <new>
#include <utility>

#include "qel/log/logger_extended.h"
#include "qel/memory/allocation.h"
#include "qel/memory/exceptions.h"

namespace qel::Log {

Logger::Logger(Verbosity verbosity, Logger* next) : m_logger(nullptr), m_next(next) {
  void* block = qel::Malloc(sizeof(LoggerExtended));
  // ~Logger does not run for an object whose constructor threw, so the block has to be freed here.
  try {
    m_logger = new (block) LoggerExtended(verbosity);
  } catch (...) {
    qel::Free(block);
    throw;
  }
}

Logger::Logger(Logger&& other) noexcept : m_logger(std::exchange(other.m_logger, nullptr)), m_next(other.m_next) {}

Logger& Logger::operator=(Logger&& other) noexcept {
  if (this == &other) return *this;
  Release();
  m_logger = std::exchange(other.m_logger, nullptr);
  m_next = other.m_next;
  return *this;
}

Logger::~Logger() { Release(); }

void Logger::Release() noexcept {
  if (m_logger == nullptr) return;
  // Placement new leaves the destructor call to the handle; it must come before Free, because it
  // still flushes the sinks.
  m_logger->~LoggerExtended();
  qel::Free(m_logger);
  m_logger = nullptr;
}

void Logger::Log(Verbosity verbosity, const char* message) {
  for (Logger* handle = this; handle != nullptr; handle = handle->m_next)
    if (handle->m_logger != nullptr) handle->m_logger->Log(verbosity, message);
}

LoggerExtended& Logger::Own() const {
  if (m_logger == nullptr) throw Exception::NullptrException();
  return *m_logger;
}

void Logger::ToConsole(bool enable) { Own().ToConsole(enable); }

bool Logger::ToFile(const char* fileName, bool truncate, bool keepOtherFiles) {
  return Own().ToFile(fileName, truncate, keepOtherFiles);
}

void Logger::ToVariable(bool enable, bool clear) { Own().ToVariable(enable, clear); }

void Logger::SetPattern(const char* pattern) { Own().SetPattern(pattern); }

void Logger::SetVerbosityLevel(Verbosity verbosity) { Own().SetVerbosityLevel(verbosity); }

Verbosity Logger::GetVerbosityLevel() const { return Own().GetVerbosityLevel(); }

}  // namespace qel::Log
