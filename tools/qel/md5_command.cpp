// qel md5 [FILE]...: the MD5 digest of each file, one line each, in the
// format that md5sum prints and checks; qel md5 --check reads such lines
// back and checks the files they name, as md5sum -c does.
//
// Files are hashed in parallel on the library's task scheduler and reported
// in the order given, each with its line or its error.
#include <CLI/App.hpp>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "address_space_limit.h"
#include "command.h"
#include "file_io.h"
#include "qel/crypto/md5.h"
#include "qel/memory/containers.h"
#include "qel/multithread/task_scheduler.h"

namespace {

// Read at a time from each file.
constexpr std::size_t kPieceSize = 128 * 1024;

char LowerHexDigit(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// One file to hash: its name, and after hashing its digest or the errno
// value of the failure.
struct Job {
  std::string name;
  std::string expected;  // --check: the digest the list gives, lower case
  char digest[33] = {};
  int error = 0;
  bool hashed = false;
};

void Hash(Job& job) {
  job.hashed = true;
  std::optional<qel::tool::InputFile> in = qel::tool::InputFile::Open(job.name, job.error);
  if (!in) return;
  qel::Vector<unsigned char> piece(kPieceSize);
  qel::Crypto::MD5Digest md5;
  while (true) {
    const std::ptrdiff_t got = in->Read(piece.data(), piece.size());
    if (got < 0) {
      job.error = in->Error();
      return;
    }
    if (got == 0) break;
    md5.Update(piece.data(), static_cast<std::uint64_t>(got));
  }
  // The library writes upper-case digits; md5sum, whose lines these are,
  // prints lower case, and its users compare them as text.
  md5.Finish(job.digest);
  for (char& c : job.digest) c = LowerHexDigit(c);
}

// Hashes the jobs that `next` fills in (it returns false when there are no
// more, and that job is dropped) on the task scheduler, several at a time
// within the library's thread limit, and hands each to `report` in the
// order `next` gave them. Standard input is hashed as soon as `next` names
// it, in the serial stage: read once, in order, as md5sum reads it (a
// second "-" finds it at its end and gets the empty digest). The calling
// thread takes part: the pipeline runs in an arena that it joins, sized to
// the threads that the address space holds.
template <class Next, class Report>
void HashInOrder(Next next, Report report) {
  // Enough jobs in flight to keep every thread busy while the reports wait
  // for the oldest one.
  // Under a limit of address space, no more threads than it holds: one
  // that cannot start would end the process.
  const std::size_t threads =
      qel::tool::ThreadsWithinAddressLimit(qel::Multithread::TBBHelper::GetThreadCount());
  const std::size_t inFlight = 4 * threads;
  tbb::task_arena arena(static_cast<int>(threads));
  arena.execute([&] {
    tbb::parallel_pipeline(
        inFlight,
        tbb::make_filter<void, std::shared_ptr<Job>>(tbb::filter_mode::serial_in_order,
                                                     [&](tbb::flow_control& control) {
                                                       auto job = std::make_shared<Job>();
                                                       if (!next(*job)) control.stop();
                                                       else if (job->name == "-") Hash(*job);
                                                       return job;
                                                     }) &
            tbb::make_filter<std::shared_ptr<Job>, std::shared_ptr<Job>>(tbb::filter_mode::parallel,
                                                                         [](std::shared_ptr<Job> job) {
                                                                           if (!job->hashed) Hash(*job);
                                                                           return job;
                                                                         }) &
            tbb::make_filter<std::shared_ptr<Job>, void>(tbb::filter_mode::serial_in_order,
                                                         [&](const std::shared_ptr<Job>& job) { report(*job); }));
  });
}

// md5sum's escaped form of a name that holds a backslash or a line break:
// the line starts with a backslash, and those characters are written as
// \\, \n and \r. On Windows a backslash separates folders, as '/' does,
// and no name holds a line break: a line is escaped only for a line break,
// which the unescaped reading of a list cannot tell from the line's end.
bool NeedsEscape(std::string_view name, bool carriageReturnToo) {
  constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';
  std::string_view special = carriageReturnToo ? "\\\n\r" : "\n";
  if (carriageReturnToo && kBackslashSeparates) special.remove_prefix(1);
  return name.find_first_of(special) != std::string_view::npos;
}

std::string Escaped(std::string_view name) {
  std::string escaped;
  for (const char c : name) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

// Undoes Escaped; nothing for an escape that it never writes.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\') name += '\\';
    else if (text[i] == 'n') name += '\n';
    else if (text[i] == 'r') name += '\r';
    else return std::nullopt;
  }
  return name;
}

bool IsHexDigest(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// The untagged forms of a list line: "DIGEST  NAME" and "DIGEST *NAME", or
// "DIGEST NAME" with a single blank, as BSD's md5 -r prints it. A list keeps
// to the form of its first untagged line, as md5sum does, so that a file
// renamed to start with a blank or a star cannot make one form read as the
// other.
enum class UntaggedForm { Unknown, Standard, Reversed };

// A line of a digest list, after blanks: "DIGEST  NAME", "DIGEST *NAME",
// "DIGEST NAME" or the tagged "MD5 (NAME) = DIGEST" (the blanks around the
// tag's parts optional), each possibly escaped. Gives the name, up to a
// NUL it may hold, and the digest in lower case, or nothing for a line in
// no such form; `form` is the list's untagged form so far.
std::optional<std::pair<std::string, std::string>> ParseListLine(std::string_view line, UntaggedForm& form) {
  SkipBlanks(line);
  const bool escaped = line.starts_with('\\');
  if (escaped) line.remove_prefix(1);
  std::string_view digest;
  std::string_view name;
  if (line.starts_with("MD5")) {
    line.remove_prefix(3);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (!line.starts_with('(')) return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    name = line.substr(0, close);
    digest = line.substr(close + 1);
    SkipBlanks(digest);
    if (!digest.starts_with('=')) return std::nullopt;
    digest.remove_prefix(1);
    SkipBlanks(digest);
  } else {
    if (line.size() < 34 || !IsBlank(line[32])) return std::nullopt;
    digest = line.substr(0, 32);
    name = line.substr(33);
    if (name.size() == 1 || (name.front() != ' ' && name.front() != '*')) {
      if (form == UntaggedForm::Standard) return std::nullopt;
      form = UntaggedForm::Reversed;
    } else if (form != UntaggedForm::Reversed) {
      form = UntaggedForm::Standard;
      name.remove_prefix(1);
    }
  }
  if (!IsHexDigest(digest)) return std::nullopt;
  std::optional<std::string> unescaped = escaped ? Unescaped(name) : std::string(name);
  if (!unescaped) return std::nullopt;
  // The system takes a name up to its first NUL: so are it shown and opened.
  if (const std::size_t nul = unescaped->find('\0'); nul != std::string::npos) unescaped->resize(nul);
  std::string lower(digest);
  for (char& c : lower) c = LowerHexDigit(c);
  return std::pair{std::move(*unescaped), std::move(lower)};
}

// The lines of a list file, read in pieces.
class LineReader {
 public:
  explicit LineReader(qel::tool::InputFile& in) : m_in(in) {}
  // The next line without its line end; nothing at the end of the file.
  // After a read error, nothing either, and Failed() is true.
  std::optional<std::string> Next() {
    while (true) {
      // Each byte is searched once: a list without line breaks stays linear.
      const std::size_t end = m_buffer.find('\n', m_searched);
      if (end != std::string::npos) {
        std::string line = m_buffer.substr(m_start, end - m_start);
        m_start = m_searched = end + 1;
        return line;
      }
      m_buffer.erase(0, m_start);
      m_start = 0;
      m_searched = m_buffer.size();
      if (m_ended) break;
      char piece[64 * 1024];
      const std::ptrdiff_t got = m_in.Read(piece, sizeof piece);
      if (got < 0) m_failed = true;
      if (got <= 0) m_ended = true;
      if (got > 0) m_buffer.append(piece, static_cast<std::size_t>(got));
    }
    if (m_buffer.empty()) return std::nullopt;
    std::string last = std::move(m_buffer);
    m_buffer.clear();
    m_searched = 0;
    return last;
  }
  [[nodiscard]] bool Failed() const noexcept { return m_failed; }

 private:
  qel::tool::InputFile& m_in;
  std::string m_buffer;
  std::size_t m_start = 0;     // where the next line starts
  std::size_t m_searched = 0;  // where the search for its end goes on
  bool m_ended = false;
  bool m_failed = false;
};

std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

class Md5Command final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_flag("-c,--check", m_check, "read MD5 digests from the FILEs and check them");
    command.add_flag("--ignore-missing", m_ignoreMissing, "check: pass over files that do not exist");
    command.add_flag("--quiet", m_quiet, "check: print no line for a file that is OK");
    command.add_flag("--status", m_status, "check: print nothing; the exit status tells");
    command.add_flag("--strict", m_strict, "check: fail for lines that are not properly formatted");
    command.add_flag("-w,--warn", m_warn, "check: warn about lines that are not properly formatted");
    command.add_option("FILE", m_files, "the files to hash or, with --check, the lists to check; '-' or none: "
                                        "standard input");
  }

  int Run(qel::tool::Context& context) override {
    if (m_files.empty()) m_files.push_back("-");
    if (!m_check && (m_ignoreMissing || m_quiet || m_status || m_strict || m_warn))
      return context.UsageFail("--ignore-missing, --quiet, --status, --strict and --warn are for --check only");
    int status = qel::tool::kExitSuccess;
    if (!m_check) {
      std::size_t index = 0;
      HashInOrder(
          [&](Job& job) {
            // Once standard output failed, the rest would be hashed for nothing.
            if (index == m_files.size() || context.OutputFailed()) return false;
            job.name = m_files[index++];
            return true;
          },
          [&](const Job& job) {
            if (context.OutputFailed()) return;
            if (job.error != 0) {
              status = context.FailWithFile(qel::tool::InputName(job.name), job.error);
              return;
            }
            std::ostream& out = context.Out();
            if (NeedsEscape(job.name, true)) {
              out << '\\' << job.digest << "  " << Escaped(job.name) << '\n';
            } else {
              out << job.digest << "  " << job.name << '\n';
            }
            context.NoteOutput();
          });
      return status;
    }
    for (const std::string& list : m_files) {
      if (CheckList(context, list) != qel::tool::kExitSuccess) status = qel::tool::kExitFailure;
      if (context.OutputFailed()) break;
    }
    return status;
  }

 private:
  // Checks the files that the digest list `list` names; md5sum's output,
  // warnings and status.
  int CheckList(qel::tool::Context& context, const std::string& list) const {
    int error = 0;
    std::optional<qel::tool::InputFile> in = qel::tool::InputFile::Open(list, error);
    if (!in) return context.FailWithFile(qel::tool::InputName(list), error);
    LineReader lines(*in);
    std::size_t lineNumber = 0;
    std::size_t misformatted = 0;
    std::size_t formatted = 0;
    std::size_t unreadable = 0;
    std::size_t mismatched = 0;
    std::size_t verified = 0;
    UntaggedForm form = UntaggedForm::Unknown;
    std::ostream& out = context.Out();
    HashInOrder(
        [&](Job& job) {
          while (!context.OutputFailed()) {
            std::optional<std::string> line = lines.Next();
            if (!line) break;
            ++lineNumber;
            std::string_view text(*line);
            if (text.ends_with('\r')) text.remove_suffix(1);
            if (text.empty() || text.front() == '#') continue;
            auto parsed = ParseListLine(text, form);
            if (!parsed) {
              ++misformatted;
              if (m_warn)
                context.Err() << "qel md5: " << qel::tool::InputName(list) << ": " << lineNumber
                              << ": improperly formatted MD5 checksum line\n";
              continue;
            }
            ++formatted;
            job.name = std::move(parsed->first);
            job.expected = std::move(parsed->second);
            return true;
          }
          return false;
        },
        [&](const Job& job) {
          if (context.OutputFailed()) return;
          const std::string shown = NeedsEscape(job.name, false) ? "\\" + Escaped(job.name) : job.name;
          if (job.error != 0) {
            if (m_ignoreMissing && job.error == ENOENT) return;
            ++unreadable;
            context.Err() << "qel md5: " << qel::tool::InputName(job.name) << ": " << std::strerror(job.error) << '\n';
            if (!m_status) out << shown << ": FAILED open or read\n";
            context.NoteOutput();
            return;
          }
          ++verified;
          const bool ok = job.expected == job.digest;
          if (!ok) ++mismatched;
          if (!m_status && (!ok || !m_quiet)) out << shown << ": " << (ok ? "OK" : "FAILED") << '\n';
          context.NoteOutput();
        });
    if (context.OutputFailed()) return qel::tool::kExitFailure;
    if (lines.Failed()) return context.FailWithFile(qel::tool::InputName(list), in->Error());
    if (formatted == 0) return context.Fail(qel::tool::InputName(list) + ": no properly formatted checksum lines found");
    if (!m_status) {
      if (misformatted != 0)
        context.Fail("WARNING: " + Counted(misformatted, "line is", "lines are") + " improperly formatted");
      if (unreadable != 0)
        context.Fail("WARNING: " + Counted(unreadable, "listed file", "listed files") + " could not be read");
      if (mismatched != 0)
        context.Fail("WARNING: " + Counted(mismatched, "computed checksum", "computed checksums") +
                     " did NOT match");
    }
    if (m_ignoreMissing && verified == 0 && unreadable == 0) return context.Fail(qel::tool::InputName(list) + ": no file was verified");
    const bool failed = unreadable != 0 || mismatched != 0 || (m_strict && misformatted != 0);
    return failed ? qel::tool::kExitFailure : qel::tool::kExitSuccess;
  }

  bool m_check = false;
  bool m_ignoreMissing = false;
  bool m_quiet = false;
  bool m_status = false;
  bool m_strict = false;
  bool m_warn = false;
  std::vector<std::string> m_files;
};

const qel::tool::Registration registration{{
    .name = "md5",
    .summary = "print or check MD5 digests",
    .details = "Prints one line per file: the digest in 32 lower-case hexadecimal digits, two blanks and the "
               "file's name, as md5sum prints it: a name holding a backslash (on Windows, where it separates "
               "folders, not so) or a line break is escaped (\\\\, \\n, \\r) and its line starts with a backslash. md5sum -c checks such lines, and so does "
               "qel md5 -c, which also reads md5sum's lines and its tagged ones, MD5 (NAME) = DIGEST. Files are "
               "hashed in parallel, within the library's thread limit, and reported in order.\n"
               "The exit status is 1 when a file could not be read (its error is printed and the others still "
               "are) or, with --check, when a digest did not match, a listed file could not be read or a list "
               "held no properly formatted line.",
    .make = [] { return std::make_unique<Md5Command>(); },
}};

}  // namespace
