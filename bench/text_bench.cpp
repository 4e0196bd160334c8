// The library's UTF-8 <-> UTF-16 conversions against std::wstring_convert
// (the converter they replace) and glibc's iconv, and ShellExec against a
// plain popen + fread loop.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <clocale>
#include <codecvt>
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

#include "comparison.h"
#include "qel/io/shell/shell_exec.h"
#include "qel/io/text/encoding.h"

namespace {

// Both pointers refer to string literals, so a Sample owns nothing and can be copied freely.
struct Sample {
  const char* name;
  const char* utf8;  // repeated up to the size asked for
};

// The samples differ in UTF-8 width: one byte per character, a mix of one and two, three, and
// mostly four. Literals are split before letters such as "a" and "e" because a hex escape swallows
// every hex digit that follows it.
const Sample kSamples[] = {
    {"ASCII", "Point clouds are sets of points in space, measured by scanners. "},
    {"accented Latin", "\xC3\x87" "a a \xC3\xA9t\xC3\xA9 une tr\xC3\xA8s belle journ\xC3\xA9" "e \xC3\xA0 Z\xC3\xBCrich, na\xC3\xAFve fa\xC3\xA7" "ade, Stra\xC3\x9F" "e. "},
    {"CJK", "\xE7\x82\xB9\xE4\xBA\x91\xE6\x95\xB0\xE6\x8D\xAE\xE6\x98\xAF\xE7\xA9\xBA\xE9\x97\xB4\xE4\xB8\xAD\xE7\x9A\x84\xE7\x82\xB9\xE9\x9B\x86\xE5\x90\x88\xE3\x80\x82\xE6\xB8\xAC\xE5\xAE\x9A\xE3\x81\x97\xE3\x81\x9F\xE7\x82\xB9\xE7\xBE\xA4\xE3\x80\x82"},
    {"emoji-heavy", "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 \xF0\x9F\x8C\x8D\xF0\x9F\x93\xA1\xF0\x9F\x94\xAD ok \xF0\x9F\x98\x8E\xF0\x9F\x8E\x89 "},
};

// `sample` repeated to about `bytes` bytes, cut on a character boundary.
std::string Repeated(const char* sample, std::size_t bytes) {
  // `sample` must not be empty, or the loop below would never end.
  std::string text;
  while (text.size() < bytes) text += sample;
  // Steps back while the first byte cut off is a continuation byte (10xxxxxx). The CJK sample is
  // 60 bytes of three-byte characters: at 1024 the cut would fall inside one, so the text ends at
  // 1023. When the text is exactly `bytes` long, text[end] is the terminating null and nothing
  // moves.
  std::size_t end = bytes;
  while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using StandardConverter = std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>>;
#pragma GCC diagnostic pop

// A user of iconv opens the descriptor once and converts into a buffer sized
// for the worst case; its UTF-16 is the two-byte form.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_descriptor(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(m_descriptor); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // `worstCaseUnits` counts elements of Output, not bytes, and must cover the whole result: too
  // small a buffer makes iconv fail, which aborts.
  template <class Output, class Input>
  Output Convert(const Input& input, std::size_t worstCaseUnits) const {
    Output output(worstCaseUnits, {});
    char* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    std::size_t inLeft = input.size() * sizeof(input[0]);
    char* out = reinterpret_cast<char*>(output.data());
    std::size_t outLeft = output.size() * sizeof(output[0]);
    // Returns the descriptor to its initial state, since one descriptor serves all iterations.
    iconv(m_descriptor, nullptr, nullptr, nullptr, nullptr);
    if (iconv(m_descriptor, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) std::abort();
    // iconv counts bytes, the string counts units. For 1023 bytes of CJK to UTF-16, 1364 of 2046
    // bytes stay unused, so 1023 - 682 = 341 units remain.
    output.resize(output.size() - outLeft / sizeof(output[0]));
    return output;
  }

 private:
  iconv_t m_descriptor;
};

// The result is built and destroyed inside the timed loop, so its allocation and release count for
// every converter alike.
template <class Convert>
void Measure(benchmark::State& state, std::size_t bytes, Convert convert) {
  for (auto _ : state) {
    auto result = convert();
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The benchmark bodies capture their texts by value, so they stay valid after this function's
// locals are gone.
void RegisterConversions(const Sample& sample, std::size_t bytes, const char* sizeName) {
  const std::string utf8 = Repeated(sample.utf8, bytes);
  const qel::WString wide = qel::IO::Utf8ToWideString(utf8.c_str());
  const std::wstring standardWide(wide.begin(), wide.end());
  // Each element of `wide` is a UTF-16 unit, so narrowing it to char16_t loses nothing.
  const std::u16string utf16(wide.begin(), wide.end());
  const std::string prefix = std::string(sample.name) + " " + sizeName;

  const qel::bench::Comparison toWide{
      prefix + " UTF-8 to UTF-16",
      {"qel::IO::Utf8ToWideString",
       [utf8](benchmark::State& s) { Measure(s, utf8.size(), [&] { return qel::IO::Utf8ToWideString(utf8.c_str()); }); }},
      {{"std::wstring_convert", 5.0,
        [utf8](benchmark::State& s) {
          // Built before Measure starts timing, so only the conversion is measured, as with the
          // iconv descriptor.
          StandardConverter converter;
          Measure(s, utf8.size(), [&] { return converter.from_bytes(utf8); });
        }},
       {"iconv", 1.0, [utf8](benchmark::State& s) {
          const Iconv iconv("UTF-16LE", "UTF-8");
          // One unit per input byte is enough: even a four-byte character becomes just two units.
          Measure(s, utf8.size(), [&] { return iconv.Convert<std::u16string>(utf8, utf8.size()); });
        }}}};

  const qel::bench::Comparison toUtf8{
      prefix + " UTF-16 to UTF-8",
      {"qel::IO::WideToUtf8String",
       [wide, bytes = utf8.size()](benchmark::State& s) {
         Measure(s, bytes, [&] { return qel::IO::WideToUtf8String(wide.c_str()); });
       }},
      {{"std::wstring_convert", 5.0,
        [standardWide, bytes = utf8.size()](benchmark::State& s) {
          StandardConverter converter;
          Measure(s, bytes, [&] { return converter.to_bytes(standardWide); });
        }},
       {"iconv", 1.0, [utf16, bytes = utf8.size()](benchmark::State& s) {
          const Iconv iconv("UTF-8", "UTF-16LE");
          // A single unit needs at most three bytes, and a surrogate pair four for its two units.
          Measure(s, bytes, [&] { return iconv.Convert<std::string>(utf16, 3 * utf16.size()); });
        }}}};
}

// The initialiser runs the registration before main: four samples, two sizes and two directions
// give 16 comparisons.
const bool g_conversionsRegistered = [] {
  for (const Sample& sample : kSamples) {
    RegisterConversions(sample, 1024, "1 KiB");
    RegisterConversions(sample, 1024 * 1024, "1 MiB");
  }
  return true;
}();

// 64 MiB of ASCII lines; yes and head keep up with any reader.
constexpr const char* kLargeOutputCommand =
    "yes 'a line of command output, long enough to be realistic......' | head -c 67108864";

void ShellExecLargeOutput(benchmark::State& state) {
  // This changes the locale of the whole process, and it stays set after this benchmark.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const qel::WString command = qel::IO::Utf8ToWideString(kLargeOutputCommand);
  for (auto _ : state) {
    // Declared inside the loop so that each iteration starts from an empty string.
    qel::WString output;
    if (qel::IO::ShellExec(command, &output) != 0) state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 67108864);
}

std::string PopenAndRead(benchmark::State& state) {
  std::FILE* pipe = ::popen(kLargeOutputCommand, "r");
  std::string output;
  char buffer[64 * 1024];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  // The shell reports the status of head, the last command of the pipeline, so yes being stopped
  // by the closed pipe is no failure.
  if (::pclose(pipe) != 0) state.SkipWithError("the command failed");
  return output;
}

void PopenLargeOutput(benchmark::State& state) {
  for (auto _ : state) {
    const std::string output = PopenAndRead(state);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 67108864);
}

// The same, ending with wide text as ShellExec does: the bytes-only peer
// holds a quarter of the memory the UTF-16 result needs in 32-bit wchar_t.
void PopenLargeOutputToWide(benchmark::State& state) {
  StandardConverter converter;
  for (auto _ : state) {
    // The narrow text lives until the conversion ends, so both forms are in memory at once.
    const std::wstring output = converter.from_bytes(PopenAndRead(state));
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 67108864);
}

// Real time is used because much of the work happens in child processes, which this thread's CPU
// time leaves out.
const qel::bench::Comparison g_shell{
    "ShellExec 64 MiB of output",
    {"qel::IO::ShellExec", ShellExecLargeOutput},
    {{"popen + fread", 0.9, PopenLargeOutput},
     {"popen + fread + std::wstring_convert", 1.0, PopenLargeOutputToWide}},
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }};

}  // namespace
