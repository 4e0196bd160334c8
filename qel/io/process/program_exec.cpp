/*
 * Runs a program by checking the request, translating it into the platform layer's terms and
 * translating the outcome back. ProgramExec turns away a request that cannot be passed on, or one
 * that is already stopped, before anything starts. Otherwise RunChildProcess does the work and
 * hands output pieces to an OutputKeeper, which writes them into the same result that the end,
 * exit code and failure are copied into afterwards. The captured bytes stay raw until DecodeOutput
 * or DecodeError turns them into wide text.
 */
#include "qel/io/process/program_exec.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "qel/platform/child_process.h"
#include "qel/platform/locale_encoding.h"

namespace qel::IO {

namespace {

// A NUL matters because the system takes C strings: "A=1\0B=2" would arrive as "A=1". Using the
// text's own value type makes the search work for narrow and wide path characters alike.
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
  // Keeps references only, so both objects must outlive the keeper.
  OutputKeeper(const ProgramExecOptions& options, ProgramExecResult& result) noexcept
      : m_options(options), m_result(result) {}

  void Received(Platform::ChildStream childStream, std::string_view bytes) override {
    const EProgramStream stream =
        childStream == Platform::ChildStream::Output ? EProgramStream::Output : EProgramStream::Error;
    if (m_options.onOutput) return m_options.onOutput(stream, bytes);
    const bool isOutput = stream == EProgramStream::Output;
    String& kept = isOutput ? m_result.output : m_result.error;
    // Cannot wrap, since no append goes past the limit: with a limit of 10 and 8 bytes kept, a
    // piece of 5 adds 2 and marks the stream cut, while a piece of 2 fits exactly and does not.
    const std::size_t room = m_options.captureLimit - kept.size();
    if (bytes.size() > room) (isOutput ? m_result.outputTruncated : m_result.errorTruncated) = true;
    kept.append(bytes.substr(0, room));
  }

 private:
  const ProgramExecOptions& m_options;
  ProgramExecResult& m_result;
};

Platform::ChildInput ChildInputOf(EProgramInput input) {
  switch (input) {
    case EProgramInput::Nothing:
      return Platform::ChildInput::Nothing;
    case EProgramInput::Bytes:
      return Platform::ChildInput::Bytes;
    case EProgramInput::Inherit:
      break;
  }
  return Platform::ChildInput::Inherit;
}

Platform::ChildOutput ChildOutputOf(EProgramOutput output) {
  switch (output) {
    case EProgramOutput::Capture:
      return Platform::ChildOutput::Capture;
    case EProgramOutput::Inherit:
      return Platform::ChildOutput::Inherit;
    case EProgramOutput::Discard:
      break;
  }
  return Platform::ChildOutput::Discard;
}

// The environment travels as a pointer into `options`, which must therefore outlive the request.
// Null stands for the caller's environment; a list that is set but empty gives a non-null pointer
// and so an empty environment.
Platform::ChildRequest ChildRequestOf(const ProgramExecOptions& options) {
  return {.environment = options.environment ? &*options.environment : nullptr,
          .workingDirectory = options.workingDirectory,
          .input = ChildInputOf(options.input),
          .inputBytes = options.inputBytes,
          .output = ChildOutputOf(options.output),
          .error = ChildOutputOf(options.error),
          .errorToOutput = options.errorToOutput,
          .verbatimArguments = options.verbatimArguments,
          .timeLimit = options.timeLimit,
          .stop = options.stop};
}

EProgramEnd EndOf(Platform::ChildEnd end) {
  switch (end) {
    case Platform::ChildEnd::Exited:
      return EProgramEnd::Exited;
    case Platform::ChildEnd::Signalled:
      return EProgramEnd::Signalled;
    case Platform::ChildEnd::TimedOut:
      return EProgramEnd::TimedOut;
    case Platform::ChildEnd::Stopped:
      return EProgramEnd::Stopped;
    // Shares the final return, so that a value outside the list also counts as a failure.
    case Platform::ChildEnd::Failed:
      break;
  }
  return EProgramEnd::Failed;
}

EProgramFailure FailureOf(Platform::ChildFailure failure) {
  switch (failure) {
    case Platform::ChildFailure::None:
      return EProgramFailure::None;
    case Platform::ChildFailure::InvalidRequest:
      return EProgramFailure::InvalidRequest;
    case Platform::ChildFailure::WorkingDirectory:
      return EProgramFailure::WorkingDirectory;
    case Platform::ChildFailure::Start:
      return EProgramFailure::Start;
    case Platform::ChildFailure::Resources:
      return EProgramFailure::Resources;
    case Platform::ChildFailure::Watching:
      break;
  }
  return EProgramFailure::Watching;
}

bool Decode(std::string_view bytes, WString& text) {
  // Decodes into a local so that `text` stays as it was when the bytes are invalid or end inside a
  // character.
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
  // Checked before the stop, so an invalid request is reported as such even when a stop is already
  // requested.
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
  Platform::ChildOutcome outcome;
  // The keeper fills the result's streams during this call, before the fields below are set; an
  // exception from the callback leaves through here and no result is returned.
  Platform::RunChildProcess(program, arguments, ChildRequestOf(options), keeper, outcome);
  result.end = EndOf(outcome.end);
  result.exitCode = outcome.exitCode;
  result.signal = outcome.signal;
  result.failure = FailureOf(outcome.failure);
  result.systemError = outcome.systemError;
  return result;
}

}  // namespace qel::IO
