#include "qel/io/process/program_exec.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "qel/platform/child_process.h"
#include "qel/platform/locale_encoding.h"

namespace qel::IO {

namespace {

// Big enough that a large output costs few system calls.
constexpr std::size_t kReadSize = 64 * 1024;

template <class Text>
bool HoldsNul(const Text& text) {
  return text.find(typename Text::value_type{}) != Text::npos;
}

bool IsValidRequest(const std::filesystem::path& program, const Vector<String>& arguments,
                    const ProgramExecOptions& options) {
  if (program.empty() || HoldsNul(program.native()) || HoldsNul(options.workingDirectory.native())) return false;
  if (std::ranges::any_of(arguments, HoldsNul<String>)) return false;
  return !options.environment || std::ranges::none_of(*options.environment, HoldsNul<String>);
}

// Keeps the captured streams in the result, up to the cap, or hands their
// pieces to the caller's callback. The platform reads straight into the
// room given, so kept output is copied by nobody.
class OutputKeeper final : public Platform::ChildOutputReceiver {
 public:
  OutputKeeper(const ProgramExecOptions& options, ProgramExecResult& result) noexcept
      : m_options(options),
        m_kept{Kept{result.output, 0, result.outputTruncated}, Kept{result.error, 0, result.errorTruncated}} {}

  std::span<char> Room(EProgramStream stream) override {
    Kept& kept = Of(stream);
    if (!m_options.onOutput && kept.used < m_options.captureLimit) {
      if (kept.used == kept.bytes.size()) Grow(kept);
      return {kept.bytes.data() + kept.used, kept.bytes.size() - kept.used};
    }
    if (m_piece.empty()) m_piece.resize_and_overwrite(kReadSize, [](char*, std::size_t size) { return size; });
    return {m_piece.data(), m_piece.size()};
  }

  void Received(EProgramStream stream, std::size_t count) override {
    Kept& kept = Of(stream);
    if (m_options.onOutput) {
      m_options.onOutput(stream, std::string_view(m_piece.data(), count));
    } else if (kept.used < m_options.captureLimit) {
      kept.used += count;
    } else {
      kept.truncated = true;
    }
  }

  // Cuts the kept streams to what was received.
  void Finish() {
    for (Kept& kept : m_kept) kept.bytes.resize(kept.used);
  }

 private:
  struct Kept {
    String& bytes;  // its size is the room made so far, of which `used` holds output
    std::size_t used;
    bool& truncated;
  };

  Kept& Of(EProgramStream stream) noexcept { return m_kept[stream == EProgramStream::Output ? 0 : 1]; }

  // Doubles the room, at least by one read, at most to the cap. The new
  // bytes are left as they are: the platform writes them before they count.
  void Grow(Kept& kept) const {
    const std::size_t size = std::min(m_options.captureLimit, kept.used + std::max(kept.used, kReadSize));
    kept.bytes.resize_and_overwrite(size, [](char*, std::size_t grown) { return grown; });
  }

  const ProgramExecOptions& m_options;
  Kept m_kept[2];
  String m_piece;  // where pieces for the callback, and those beyond the cap, are read
};

bool Decode(std::string_view bytes, WString& text) {
  WString decoded;
  Platform::LocaleTextDecoder decoder;
  if (decoder.DecodeCompleteCharacters(bytes, decoded) != bytes.size()) return false;
  text = std::move(decoded);
  return true;
}

}  // namespace

bool ProgramExecResult::DecodeOutput(WString& text) const { return Decode(output, text); }

bool ProgramExecResult::DecodeError(WString& text) const { return Decode(error, text); }

ProgramExecResult ProgramExec(const std::filesystem::path& program, const Vector<String>& arguments,
                              const ProgramExecOptions& options) {
  ProgramExecResult result;
  if (!IsValidRequest(program, arguments, options)) {
    result.failure = EProgramFailure::InvalidRequest;
    result.systemError = std::make_error_code(std::errc::invalid_argument);
    return result;
  }
  if (options.stop.stop_requested()) {
    result.end = EProgramEnd::Stopped;
    return result;
  }
  OutputKeeper keeper(options, result);
  Platform::RunChildProcess(program, arguments, options, keeper, result);
  keeper.Finish();
  return result;
}

}  // namespace qel::IO
