#include "qel/io/process/program_exec.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "qel/platform/child_process.h"
#include "qel/platform/locale_encoding.h"

namespace qel::IO {

namespace {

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
// pieces to the caller's callback.
class OutputKeeper final : public Platform::ChildOutputReceiver {
 public:
  OutputKeeper(const ProgramExecOptions& options, ProgramExecResult& result) noexcept
      : m_options(options), m_result(result) {}

  void Received(EProgramStream stream, std::string_view bytes) override {
    if (m_options.onOutput) return m_options.onOutput(stream, bytes);
    const bool isOutput = stream == EProgramStream::Output;
    String& kept = isOutput ? m_result.output : m_result.error;
    const std::size_t room = m_options.captureLimit - kept.size();
    if (bytes.size() > room) (isOutput ? m_result.outputTruncated : m_result.errorTruncated) = true;
    kept.append(bytes.substr(0, room));
  }

 private:
  const ProgramExecOptions& m_options;
  ProgramExecResult& m_result;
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
  return result;
}

}  // namespace qel::IO
