/*
 * Turns names mangled by the rules of the Itanium C++ ABI into readable text, using fixed-size
 * tables and no heap memory. Demangle() and DemangleType() each build a Demangler, whose grammar
 * methods advance one shared input cursor, append to the output and return false as soon as the
 * input is not understood. Substitutions, template arguments and pack elements are recorded on the
 * way, and whatever moves or removes output has to correct those records. A name that is refused,
 * a full table and a full buffer all end alike, with a length of 0.
 */
#include "qel/process/demangler_internal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

// A recursive-descent reader of the mangling grammar that writes the
// demangled text straight into the caller's buffer. Substitutions and
// template parameters refer back to text written before, so they are kept
// as ranges of the output (or of a side buffer, for the text of a function
// type that the output shows only around a declarator).

namespace qel::detail {

namespace {

// Going past one of these capacities refuses the whole name; a shortened text is not returned as a
// result.
constexpr std::size_t kMaxSubstitutions = 128;
constexpr std::size_t kMaxTemplateArguments = 32;
constexpr std::size_t kMaxPackElements = 128;
// Stands for "no expansion running" in m_packIndex and "no pack met yet" in m_packSize. Zero would
// not do for either: it is the first index and also the size of an empty pack.
constexpr std::size_t kNoExpansion = static_cast<std::size_t>(-1);
constexpr std::size_t kStashCapacity = 1024;
constexpr int kMaxDepth = 64;

struct Operator {
  std::string_view code;
  std::string_view name;
};

// OperatorName() writes "operator" directly before the name, so the names that are words bring
// their own space: "operator new", but "operator+". Case matters in the codes: "pl" is + and "pL"
// is +=.
constexpr std::array<Operator, 49> kOperators{{
    {"nw", " new"},  {"na", " new[]"}, {"dl", " delete"}, {"da", " delete[]"}, {"ps", "+"},   {"ng", "-"},
    {"ad", "&"},     {"de", "*"},     {"co", "~"},      {"pl", "+"},        {"mi", "-"},   {"ml", "*"},
    {"dv", "/"},     {"rm", "%"},     {"an", "&"},      {"or", "|"},        {"eo", "^"},   {"aS", "="},
    {"pL", "+="},    {"mI", "-="},    {"mL", "*="},     {"dV", "/="},       {"rM", "%="},  {"aN", "&="},
    {"oR", "|="},    {"eO", "^="},    {"ls", "<<"},     {"rs", ">>"},       {"lS", "<<="}, {"rS", ">>="},
    {"eq", "=="},    {"ne", "!="},    {"lt", "<"},      {"gt", ">"},        {"le", "<="},  {"ge", ">="},
    {"ss", "<=>"},   {"nt", "!"},     {"aa", "&&"},     {"oo", "||"},       {"pp", "++"},  {"mm", "--"},
    {"cm", ","},     {"pm", "->*"},   {"pt", "->"},     {"cl", "()"},       {"ix", "[]"},  {"qu", "?"},
    {"aw", " co_await"},
}};

struct StandardAbbreviation {
  char code;  // after 'S'
  std::string_view name;
  std::string_view spelledOut;
};

// Both spellings of 'a' and 'b' are the same because they name templates. The others name
// specializations, whose constructors carry the template's name: "Ss" before a constructor must
// show "std::basic_string<...>" so that "basic_string" can be repeated after it.
constexpr std::array<StandardAbbreviation, 6> kStandardAbbreviations{{
    {'a', "std::allocator", "std::allocator"},
    {'b', "std::basic_string", "std::basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >"},
}};

// An empty result means that the letter is no builtin type, and TypeBody() then goes on to the
// other forms.
std::string_view BuiltinType(char code) {
  switch (code) {
    case 'v': return "void";
    case 'w': return "wchar_t";
    case 'b': return "bool";
    case 'c': return "char";
    case 'a': return "signed char";
    case 'h': return "unsigned char";
    case 's': return "short";
    case 't': return "unsigned short";
    case 'i': return "int";
    case 'j': return "unsigned int";
    case 'l': return "long";
    case 'm': return "unsigned long";
    case 'x': return "long long";
    case 'y': return "unsigned long long";
    case 'n': return "__int128";
    case 'o': return "unsigned __int128";
    case 'f': return "float";
    case 'd': return "double";
    case 'e': return "long double";
    case 'g': return "__float128";
    case 'z': return "...";
    default: return {};
  }
}

// Takes the letter after 'D', which has a meaning of its own there: 's' alone is short, "Ds" is
// char16_t.
std::string_view BuiltinDType(char code) {
  switch (code) {
    case 'n': return "decltype(nullptr)";
    case 'i': return "char32_t";
    case 's': return "char16_t";
    case 'u': return "char8_t";
    case 'a': return "auto";
    case 'c': return "decltype(auto)";
    default: return {};
  }
}

// The suffix of an integer literal's type, for the types shown without a cast.
bool IntegerLiteralSuffix(char code, std::string_view& suffix) {
  // The answer is apart from the suffix because int has an empty suffix and is still shown without
  // a cast.
  switch (code) {
    case 'i': suffix = ""; return true;
    case 'j': suffix = "u"; return true;
    case 'l': suffix = "l"; return true;
    case 'm': suffix = "ul"; return true;
    case 'x': suffix = "ll"; return true;
    case 'y': suffix = "ull"; return true;
    default: return false;
  }
}

// What a name said about the function it names.
struct NameInfo {
  bool endsWithTemplateArguments = false;
  bool constructorOrConversion = false;  // no return type is mangled for these
  // Points into qualifierText of the same object, so a copy would still refer to the original; the
  // methods pass NameInfo by reference. All five qualifiers together take 29 of the 32 characters.
  std::string_view qualifiers;           // of a member function: " const", " &&", ...
  std::array<char, 32> qualifierText{};
};

// One object demangles one name, as the cursor, the output length and the tables are not reset.
// After a method returns false, the cursor and the output are left wherever they were, so there is
// no going back to try another reading: each choice is made by looking ahead before anything is
// consumed.
class Demangler {
 public:
  Demangler(const char* input, std::span<char> out) : m_in(input), m_end(input + std::strlen(input)), m_out(out) {}

  // Reads a full symbol. "_Z1fv.constprop.0.isra.0" gives "f() [clone .constprop.0] [clone
  // .isra.0]": each pass of the loop takes one suffix word with the numbers that follow it. A
  // suffix of another form stays unread, and Result() then refuses the name.
  std::size_t Symbol() {
    if (!Consume("_Z") || !Encoding()) return 0;
    // GCC's clones: ".cold", ".isra.0", ".constprop.0.isra.0", ...
    while (Peek('.') && m_in + 1 != m_end && ((m_in[1] >= 'a' && m_in[1] <= 'z') || m_in[1] == '_')) {
      const char* clone = m_in++;
      while (m_in != m_end && ((*m_in >= 'a' && *m_in <= 'z') || *m_in == '_')) ++m_in;
      while (Peek('.') && m_in + 1 != m_end && m_in[1] >= '0' && m_in[1] <= '9') {
        ++m_in;
        while (PeekDigit()) ++m_in;
      }
      Emit(" [clone ");
      Emit(std::string_view(clone, static_cast<std::size_t>(m_in - clone)));
      Emit("]");
    }
    return Result();
  }

  // Reads a bare type without "_Z": "St6vectorIiSaIiEE" gives "std::vector<int,
  // std::allocator<int> >". Template parameters cannot be resolved here, since arguments are
  // recorded only outside types.
  std::size_t TypeName() { return Type() ? Result() : 0; }

 private:
  struct Range {
    // Half-open offsets, into m_stash when stashed is true and into m_out otherwise. Offsets can
    // be corrected when text moves.
    std::size_t start;
    std::size_t end;
    bool stashed;
  };

  // A template argument; a pack's elements are kept one by one as well,
  // for the pack expansions that repeat a pattern for each.
  struct Argument {
    Range text;
    bool pack;
    std::size_t firstElement;
    std::size_t elementCount;
  };

  // Depth of the grammar's recursion, bounded against hostile input.
  class Nesting {
   public:
    // Counts a level for as long as the object lives, so that early returns give it back too.
    // Encoding(), Name() and Type() each hold one; the 65th level is refused.
    explicit Nesting(Demangler& demangler) : m_demangler(demangler) { ++m_demangler.m_depth; }
    ~Nesting() { --m_demangler.m_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    [[nodiscard]] bool TooDeep() const { return m_demangler.m_depth > kMaxDepth; }

   private:
    Demangler& m_demangler;
  };

  // Input left over counts as a failure, so a name that is understood only in its first part gives
  // 0 and not a partial text.
  std::size_t Result() const { return m_in == m_end && !m_failed ? m_used : 0; }

  // Input.
  bool AtEnd() const { return m_in == m_end; }
  bool Peek(char expected) const { return m_in != m_end && *m_in == expected; }
  bool PeekDigit() const { return m_in != m_end && *m_in >= '0' && *m_in <= '9'; }
  bool Consume(char expected) {
    if (!Peek(expected)) return false;
    ++m_in;
    return true;
  }
  bool Consume(std::string_view expected) {
    if (static_cast<std::size_t>(m_end - m_in) < expected.size() || std::string_view(m_in, expected.size()) != expected)
      return false;
    m_in += expected.size();
    return true;
  }
  bool Number(std::uint64_t& value) {
    if (!PeekDigit()) return false;
    value = 0;
    while (PeekDigit()) {
      value = value * 10 + static_cast<std::uint64_t>(*m_in++ - '0');
      // Tested after each digit, so the value is at most 1048576 before the next multiplication
      // and cannot overflow. Lengths, offsets and discriminators all pass through here.
      if (value > (1u << 20)) return false;
    }
    return true;
  }
  // A sequence id: digits and upper-case letters in base 36, then '_'.
  bool SequenceId(std::size_t& index) {
    // "_" is 0, "0_" is 1, "A_" is 11 and "10_" is 37: the digits give a number one below the
    // index, because the first entry has no digits.
    if (Consume('_')) {
      index = 0;
      return true;
    }
    std::size_t value = 0;
    while (m_in != m_end && *m_in != '_') {
      const char digit = *m_in++;
      if (digit >= '0' && digit <= '9') {
        value = value * 36 + static_cast<std::size_t>(digit - '0');
      } else if (digit >= 'A' && digit <= 'Z') {
        value = value * 36 + static_cast<std::size_t>(digit - 'A' + 10);
      } else {
        return false;
      }
      // Keeps the value small enough that the multiplication cannot overflow. Whether the index
      // exists is for the caller to check against its own count.
      if (value > kMaxSubstitutions) return false;
    }
    index = value + 1;
    return Consume('_');
  }

  // Output.
  void Emit(std::string_view text) {
    if (text.empty()) return;
    // Compared with the space left, which cannot wrap because m_used never exceeds the buffer's
    // size. Text that does not fit is dropped whole and m_failed stays set, so callers may write
    // several pieces in a row and test once.
    if (text.size() > m_out.size() - m_used) {
      m_failed = true;
      return;
    }
    std::memcpy(m_out.data() + m_used, text.data(), text.size());
    m_used += text.size();
    m_lastEmitted = text.back();
  }
  // Writes a list's elements with ", " between them. Elements that show
  // nothing (empty packs) at the list's end take their separators back;
  // elsewhere the separators stay, as the C++ ABI's own demangler has it.
  class List {
   public:
    explicit List(Demangler& demangler) : m_demangler(demangler) {}
    template <class Element>
    bool Add(Element element) {
      // Taken before the separator, while `after` is taken behind it: the first tells where to
      // cut, the second whether the element wrote anything. With "int" and two empty packs the
      // output grows to "int, , ", m_emptyTail stays at 3, and End() cuts back to "int".
      const std::size_t before = m_demangler.m_used;
      if (!m_first) m_demangler.Emit(", ");
      m_first = false;
      const std::size_t after = m_demangler.m_used;
      if (!element()) return false;
      if (m_demangler.m_used != after) {
        m_emptyTail = kNoEmptyTail;
      } else if (m_emptyTail == kNoEmptyTail) {
        m_emptyTail = before;
      }
      return !m_demangler.m_failed;
    }
    void End() {
      if (m_emptyTail != kNoEmptyTail) m_demangler.m_used = m_emptyTail;
    }

   private:
    static constexpr std::size_t kNoEmptyTail = static_cast<std::size_t>(-1);
    Demangler& m_demangler;
    bool m_first = true;
    std::size_t m_emptyTail = kNoEmptyTail;
  };
  void EmitNumber(std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value. The digits are filled in from the back, and the
    // loop runs at least once so that 0 shows as "0".
    std::array<char, 20> digits{};
    std::size_t start = digits.size();
    do {
      digits[--start] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    Emit(std::string_view(digits.data() + start, digits.size() - start));
  }
  bool EmitRange(const Range& range) {
    if (range.stashed) {
      Emit(std::string_view(m_stash.data() + range.start, range.end - range.start));
      return !m_failed;
    }
    // The source lies wholly before the end of the output, where it goes.
    for (std::size_t index = range.start; index < range.end && !m_failed; ++index) Emit({m_out.data() + index, 1});
    return !m_failed;
  }
  // Reads the output as it stands, whereas m_lastEmitted keeps the last character written even
  // after output has been taken back or moved.
  bool LastCharacterIs(char character) const { return m_used > 0 && m_out[m_used - 1] == character; }

  // Records the output from `start` to its end as the next numbered candidate. The mangled name
  // refers to candidates by position, so one too many or too few shifts the meaning of later
  // references. The repeats of a pack pattern are not in the mangled name and so must not count.
  void AddSubstitution(std::size_t start) {
    if (m_repeatingPattern) return;
    if (m_substitutionCount == kMaxSubstitutions) {
      m_failed = true;
      return;
    }
    m_substitutions[m_substitutionCount++] = {start, m_used, false};
  }

  // Moves the output from `middle` on before the output from `start` on,
  // keeping the ranges that refer to either part: the return type of a
  // function template is mangled after its name and shown before it.
  void MoveBefore(std::size_t start, std::size_t middle) {
    // For "f<int>void " with the return type at 6, front is 6 and back is 5. The result is "void
    // f<int>", and the argument "int" moves from 2..5 to 7..10, where a later "T_" finds it.
    const std::size_t front = middle - start;
    const std::size_t back = m_used - middle;
    std::rotate(m_out.data() + start, m_out.data() + middle, m_out.data() + m_used);
    const auto shift = [&](Range& range) {
      // Stashed text does not move, and neither does output that ends before the first of the two
      // parts.
      if (range.stashed || range.end <= start) return;
      if (range.start >= middle) {
        range.start -= front;
        range.end -= front;
      } else {
        range.start += back;
        range.end += back;
      }
    };
    for (std::size_t index = 0; index < m_substitutionCount; ++index) shift(m_substitutions[index]);
    for (std::size_t index = 0; index < m_templateArgumentCount; ++index) shift(m_templateArguments[index].text);
    for (std::size_t index = 0; index < m_packElementCount; ++index) shift(m_packElements[index]);
    shift(m_lastName);
  }

  // Moves the output from `start` on aside, where the ranges into it stay
  // readable, and takes it out of the output.
  bool Stash(std::size_t start) {
    // The stash only grows: space taken here is not given back while the object lives, and running
    // out of it refuses the name.
    const std::size_t length = m_used - start;
    if (length > kStashCapacity - m_stashUsed) return false;
    std::memcpy(m_stash.data() + m_stashUsed, m_out.data() + start, length);
    const auto move = [&](Range& range) {
      if (!range.stashed && range.start >= start)
        range = {range.start - start + m_stashUsed, range.end - start + m_stashUsed, true};
    };
    for (std::size_t index = 0; index < m_substitutionCount; ++index) move(m_substitutions[index]);
    for (std::size_t index = 0; index < m_templateArgumentCount; ++index) move(m_templateArguments[index].text);
    for (std::size_t index = 0; index < m_packElementCount; ++index) move(m_packElements[index]);
    m_stashUsed += length;
    m_used = start;
    return true;
  }

  // An encoding ends with the input, at the 'E' that closes a local name's function, or at the '.'
  // of a clone suffix.
  bool AtEncodingEnd() const { return m_in == m_end || *m_in == 'E' || *m_in == '.'; }

  // `showReturnType`: false inside a local name, which shows the function
  // it is local to without its return type.
  bool Encoding(bool showReturnType = true) {
    const Nesting nesting(*this);
    if (nesting.TooDeep()) return false;
    if (Peek('T') || Peek('G')) return SpecialName();
    NameInfo info;
    const std::size_t start = m_used;
    if (!Name(info)) return false;
    // No parameter types follow, so this is a variable and gets no parentheses. A function without
    // parameters has a 'v' here.
    if (AtEncodingEnd()) return !m_failed;
    // Only a function whose name ends in template arguments has its return type mangled, and it
    // stands before the parameters. Constructors, destructors and conversion operators have none
    // even then. Reading "_Z1fIiEvT_" without this step would take the 'v' for a parameter; with
    // it the result is "void f<int>(int)".
    if (info.endsWithTemplateArguments && !info.constructorOrConversion) {
      const std::size_t returnType = m_used;
      if (!Type()) return false;
      if (!showReturnType) {
        // The return type is hidden but still has to be read and kept, since later substitutions
        // may refer to types inside it. "_ZZ1fIiEvT_E1x" gives "f<int>(int)::x".
        if (!Stash(returnType)) return false;
      } else {
        Emit(" ");
        if (m_failed) return false;
        MoveBefore(start, returnType);
      }
    }
    Emit("(");
    if (!(Consume('v') && AtEncodingEnd())) {
      List parameters(*this);
      while (!AtEncodingEnd())
        if (!parameters.Add([&] { return Type(); })) return false;
      parameters.End();
    }
    Emit(")");
    Emit(info.qualifiers);
    return !m_failed;
  }

  bool SpecialName() {
    if (Consume("TV")) return Emit("vtable for "), Type();
    if (Consume("TT")) return Emit("VTT for "), Type();
    if (Consume("TI")) return Emit("typeinfo for "), Type();
    if (Consume("TS")) return Emit("typeinfo name for "), Type();
    if (Consume("GV")) {
      Emit("guard variable for ");
      NameInfo info;
      return Name(info);
    }
    // The offsets of a thunk are read to get past them and are not shown: "_ZThn16_N1A1fEv" gives
    // "non-virtual thunk to A::f()".
    std::uint64_t ignored = 0;
    if (Consume("Th")) {
      Consume('n');
      if (!Number(ignored) || !Consume('_')) return false;
      return Emit("non-virtual thunk to "), Encoding();
    }
    if (Consume("Tv")) {
      Consume('n');
      if (!Number(ignored) || !Consume('_')) return false;
      Consume('n');
      if (!Number(ignored) || !Consume('_')) return false;
      return Emit("virtual thunk to "), Encoding();
    }
    return false;
  }

  bool Name(NameInfo& info) {
    const Nesting nesting(*this);
    if (nesting.TooDeep()) return false;
    if (Peek('N')) return NestedName(info);
    if (Peek('Z')) return LocalName(info);
    const std::size_t start = m_used;
    if (Consume("St")) {
      Emit("std::");
      if (!UnqualifiedName(info)) return false;
    } else if (Peek('S')) {
      if (!Substitution()) return false;
      // A substitution stands for a name here only as a template with arguments after it. The
      // template is a candidate already, or has an abbreviation, so it is not added again.
      return Peek('I') && TemplateArguments(info);
    } else if (!UnqualifiedName(info)) {
      return false;
    }
    if (!Peek('I')) return true;
    // The template without its arguments is a candidate of its own and has to be numbered before
    // those found inside the arguments.
    AddSubstitution(start);
    return TemplateArguments(info);
  }

  bool NestedName(NameInfo& info) {
    Consume('N');
    std::size_t length = 0;
    const auto qualify = [&](std::string_view text) {
      std::memcpy(info.qualifierText.data() + length, text.data(), text.size());
      length += text.size();
    };
    if (Consume('r')) qualify(" restrict");
    if (Consume('V')) qualify(" volatile");
    if (Consume('K')) qualify(" const");
    if (Consume('R')) qualify(" &");
    if (Consume('O')) qualify(" &&");
    info.qualifiers = std::string_view(info.qualifierText.data(), length);
    const std::size_t start = m_used;
    // Each pass reads one component, and the output from `start` on is the prefix so far. Each new
    // prefix becomes a candidate, except "std" and those that came from a substitution.
    for (bool first = true; !Consume('E'); first = false) {
      if (AtEnd() || m_failed) return false;
      if (Peek('I')) {
        // A constructor after the arguments takes the template's name, not
        // the last name inside them.
        const Range templateName = m_lastName;
        if (first || !TemplateArguments(info)) return false;
        m_lastName = templateName;
        // The complete name is not added here. When it names a type, Type() adds it, and adding it
        // twice would shift the later numbers; the name of a function is no candidate.
        if (!Peek('E')) AddSubstitution(start);
        continue;
      }
      // Only the last component decides: A<int>::f has no return type in its mangled name, while
      // A<int>::f<char> has one.
      info.endsWithTemplateArguments = false;
      info.constructorOrConversion = false;
      if (!first) Emit("::");
      if (Consume("St")) {
        Emit("std");
        continue;
      }
      if (Peek('S')) {
        const std::size_t substituted = m_used;
        if (!Substitution()) return false;
        // A constructor may follow directly, and its name then has to be taken out of the
        // substituted text.
        RememberLastName(substituted);
        continue;
      }
      if (Peek('T')) {
        if (!TemplateParameter()) return false;
      } else if (!UnqualifiedName(info)) {
        return false;
      }
      if (!Peek('E')) AddSubstitution(start);
    }
    return !m_failed;
  }

  bool LocalName(NameInfo& info) {
    Consume('Z');
    if (!Encoding(false) || !Consume('E')) return false;
    Emit("::");
    if (Consume('s')) {
      Emit("string literal");
    } else if (!Name(info)) {
      return false;
    }
    // The discriminator: which of several entities of that name it is.
    std::uint64_t ignored = 0;
    // The form with two underscores is tried first, because the single one would match its
    // beginning.
    if (Consume("__")) return Number(ignored) && Consume('_');
    if (Consume('_')) return PeekDigit() && Number(ignored);
    return true;
  }

  bool UnqualifiedName(NameInfo& info) {
    Consume('L');  // a name with internal linkage
    if (PeekDigit()) {
      if (!SourceName(true)) return false;
    } else if (Peek('C') || Peek('D')) {
      const bool destructor = *m_in == 'D';
      ++m_in;
      Consume('I');  // an inheriting constructor
      if (AtEnd() || *m_in < '0' || *m_in > '5') return false;
      ++m_in;
      if (destructor) Emit("~");
      // The mangled name holds only a kind and a digit for these, so the class name is repeated
      // from the output: "_ZN1AD1Ev" gives "A::~A()".
      if (!EmitRange(m_lastName)) return false;
      info.constructorOrConversion = true;
    } else if (Consume("Ut")) {
      Emit("{unnamed type");
      if (!EntityNumber()) return false;
      Emit("}");
    } else if (Consume("Ul")) {
      if (!Lambda()) return false;
    } else if (!OperatorName(info)) {
      return false;
    }
    while (Consume('B')) {
      Emit("[abi:");
      if (!SourceName(false)) return false;
      Emit("]");
    }
    return !m_failed;
  }

  // The number that ends the name of an unnamed type or a closure: "_" for
  // the first, "n_" for the (n+2)-th.
  bool EntityNumber() {
    std::uint64_t number = 0;
    const bool numbered = Number(number);
    if (!Consume('_')) return false;
    Emit("#");
    EmitNumber(numbered ? number + 2 : 1);
    return !m_failed;
  }

  bool Lambda() {
    Emit("{lambda(");
    if (!(Consume('v') && Peek('E')) && !Parameters()) return false;
    if (!Consume('E')) return false;
    Emit(")");
    if (!EntityNumber()) return false;
    Emit("}");
    return true;
  }

  // Parameter types up to (not including) an 'E'.
  bool Parameters() {
    List parameters(*this);
    while (!Peek('E')) {
      // A ref-qualified function type ("FvvRE") is refused.
      if (AtEnd() || ((Peek('R') || Peek('O')) && m_in + 1 != m_end && m_in[1] == 'E')) return false;
      if (!parameters.Add([&] { return Type(); })) return false;
    }
    parameters.End();
    return true;
  }

  // Takes the last name of the text written from `start` on (its part after
  // the last "::" outside template arguments, without its arguments) as the
  // name a constructor or destructor repeats.
  void RememberLastName(std::size_t start) {
    // In "std::basic_string<char, ...>" the "::" at depth 0 sets the start to 5 and the first '<'
    // sets the end to 17, which leaves "basic_string". A "::" inside the angle brackets is passed
    // over, as depth is not 0 there.
    std::size_t nameStart = start;
    std::size_t nameEnd = m_used;
    int depth = 0;
    for (std::size_t index = start; index < m_used; ++index) {
      const char character = m_out[index];
      if (character == '<' && depth++ == 0) nameEnd = index;
      if (character == '>') --depth;
      if (depth == 0 && character == ':' && index + 1 < m_used && m_out[index + 1] == ':') {
        nameStart = index + 2;
        nameEnd = m_used;
      }
    }
    m_lastName = {nameStart, nameEnd, false};
  }

  // `remember` is false for ABI tags, literal operator suffixes and vendor types, so that a
  // constructor after a tagged class still repeats the class name and not the tag.
  bool SourceName(bool remember) {
    std::uint64_t length = 0;
    if (!Number(length) || length > static_cast<std::uint64_t>(m_end - m_in)) return false;
    const std::string_view name(m_in, length);
    m_in += length;
    const std::size_t start = m_used;
    Emit(name.starts_with("_GLOBAL__N") ? std::string_view("(anonymous namespace)") : name);
    if (remember) m_lastName = {start, m_used, false};
    return !m_failed;
  }

  bool OperatorName(NameInfo& info) {
    if (Consume("cv")) {
      Emit("operator ");
      info.constructorOrConversion = true;
      return Type();
    }
    if (Consume("li")) {
      Emit("operator\"\" ");
      return SourceName(false);
    }
    if (static_cast<std::size_t>(m_end - m_in) < 2) return false;
    const std::string_view code(m_in, 2);
    for (const Operator& candidate : kOperators) {
      if (candidate.code != code) continue;
      m_in += 2;
      Emit("operator");
      Emit(candidate.name);
      return true;
    }
    return false;
  }

  bool TemplateArguments(NameInfo& info) {
    Consume('I');
    // "operator<< <int>", and "A<B<int> >", as the C++ ABI's own
    // demangler writes them.
    if (m_lastEmitted == '<') Emit(" ");
    Emit("<");
    // Collected locally first: while the list is being read, a parameter inside it still refers to
    // the arguments recorded before.
    std::array<Argument, kMaxTemplateArguments> arguments{};
    std::size_t count = 0;
    List list(*this);
    while (!Consume('E')) {
      if (AtEnd() || count == arguments.size()) return false;
      Argument& argument = arguments[count++];
      if (!list.Add([&] { return TemplateArgument(argument); })) return false;
    }
    list.End();
    if (m_lastEmitted == '>') Emit(" ");
    Emit(">");
    info.endsWithTemplateArguments = true;
    // Template parameters refer to the arguments of the name being
    // demangled, not to those of the types inside it.
    if (m_typeDepth == 0) {
      // A later list replaces an earlier one, so in "_ZN1AIiE1fIcEEvT_" the parameter is char,
      // from f<char>, and not int, from A<int>.
      m_templateArguments = arguments;
      m_templateArgumentCount = count;
    }
    return !m_failed;
  }

  bool TemplateArgument(Argument& argument) {
    const std::size_t start = m_used;
    argument = {{start, start, false}, false, 0, 0};
    if (Consume('J')) {
      argument.pack = true;
      // The elements go to the list once all are read: those of packs
      // nested in them are added first.
      std::array<Range, kMaxTemplateArguments> elements{};
      List list(*this);
      while (!Consume('E')) {
        if (AtEnd() || argument.elementCount == elements.size()) return false;
        Range& element = elements[argument.elementCount++];
        if (!list.Add([&] {
              // Taken inside the callback because Add() has written the separator by then, and the
              // separator must not be part of the element.
              element.start = m_used;
              Argument inner{};
              const bool parsed = TemplateArgument(inner);
              element.end = m_used;
              return parsed;
            }))
          return false;
      }
      list.End();
      if (argument.elementCount > m_packElements.size() - m_packElementCount) return false;
      argument.firstElement = m_packElementCount;
      for (std::size_t index = 0; index < argument.elementCount; ++index)
        m_packElements[m_packElementCount++] = elements[index];
    } else if (Peek('L')) {
      if (!Literal()) return false;
    } else if (!Type()) {
      return false;
    }
    // Set after the list of a pack has ended, so separators that End() took back are not part of
    // the text.
    argument.text.end = m_used;
    return !m_failed;
  }

  bool Literal() {
    Consume('L');
    // Tried before the general form, which would show these values with a cast.
    if (Consume("b0E")) return Emit("false"), true;
    if (Consume("b1E")) return Emit("true"), true;
    if (Consume("DnE") || Consume("Dn0E")) return Emit("nullptr"), true;
    if (AtEnd()) return false;
    const char code = *m_in;
    std::string_view suffix;
    const bool plain = IntegerLiteralSuffix(code, suffix);
    if (plain) {
      ++m_in;
    } else {
      Emit("(");
      if (!Type()) return false;
      Emit(")");
    }
    if (Consume('n')) Emit("-");
    if (!PeekDigit()) return false;
    // The digits are copied as text, so a large value is not subject to the limit in Number().
    // "Lin3E" gives "-3", "Lm8E" gives "8ul" and "Lc65E" gives "(char)65".
    const char* digits = m_in;
    while (PeekDigit()) ++m_in;
    Emit(std::string_view(digits, static_cast<std::size_t>(m_in - digits)));
    Emit(suffix);
    return Consume('E');
  }

  bool TemplateParameter() {
    Consume('T');
    std::size_t index = 0;
    if (!SequenceId(index) || index >= m_templateArgumentCount) return false;
    const Argument& argument = m_templateArguments[index];
    if (argument.pack && m_packIndex != kNoExpansion) {
      // The first pack met in the pattern sets the number of repeats. A shorter pack beside it
      // shows nothing once its elements run out, and a pack outside an expansion shows its whole
      // text.
      if (m_packSize == kNoExpansion) m_packSize = argument.elementCount;
      if (m_packIndex >= argument.elementCount) return true;
      return EmitRange(m_packElements[argument.firstElement + m_packIndex]);
    }
    return EmitRange(argument.text);
  }

  // "Dp": the pattern that follows is shown once for each element of the
  // pack it names, with that element in place of the pack.
  bool PackExpansion(std::size_t start) {
    const char* pattern = m_in;
    const std::size_t outerIndex = m_packIndex;
    const std::size_t outerSize = m_packSize;
    const bool outerRepeating = m_repeatingPattern;
    m_packIndex = 0;
    m_packSize = kNoExpansion;
    // The first reading shows element 0, adds the pattern's substitutions and finds the pack's
    // size. For "_Z1fIJidEEvDpT_" it writes "int" and sets the size to 2; the loop then reads "T_"
    // again for "double".
    if (!Type()) return false;
    const char* end = m_in;
    const std::size_t size = m_packSize;
    // The pattern of an empty pack was read for its substitutions only. Its text leaves the output
    // but stays readable in the stash. If no pack was met the size is kNoExpansion, and the text
    // stays once.
    if (size == 0 && !Stash(start)) return false;
    for (std::size_t index = 1; index < size && size != kNoExpansion; ++index) {
      Emit(", ");
      m_in = pattern;
      m_packIndex = index;
      m_repeatingPattern = true;
      if (!Type()) return false;
    }
    m_in = end;
    // An expansion may stand inside the pattern of another, so the outer one gets its index, size
    // and repeat state back.
    m_packIndex = outerIndex;
    m_packSize = outerSize;
    m_repeatingPattern = outerRepeating;
    AddSubstitution(start);
    return !m_failed;
  }

  bool Substitution() {
    Consume('S');
    if (AtEnd()) return false;
    // Before a constructor or destructor the abbreviations of the standard
    // streams and string are spelled out, as the class the member is of.
    const bool spelledOut = m_in + 1 != m_end && (m_in[1] == 'C' || m_in[1] == 'D');
    for (const StandardAbbreviation& abbreviation : kStandardAbbreviations) {
      if (*m_in != abbreviation.code) continue;
      ++m_in;
      Emit(spelledOut ? abbreviation.spelledOut : abbreviation.name);
      return true;
    }
    std::size_t index = 0;
    // Abbreviations use lower-case letters, while sequence ids use digits and capitals, so the two
    // do not clash. In "_Z1f1AS_" the first candidate is "A", as the plain function name is none,
    // and the result is "f(A, A)".
    if (!SequenceId(index) || index >= m_substitutionCount) return false;
    return EmitRange(m_substitutions[index]);
  }

  bool Type() {
    const Nesting nesting(*this);
    if (nesting.TooDeep() || AtEnd()) return false;
    // Above 0 while a type is being read, which keeps TemplateArguments() from recording the
    // arguments of that type. There is no return between the two changes, so a failure leaves the
    // count right too.
    ++m_typeDepth;
    const bool parsed = TypeBody();
    --m_typeDepth;
    return parsed && !m_failed;
  }

  bool TypeBody() {
    const std::size_t start = m_used;
    const char code = *m_in;
    // Builtin types are not substitution candidates, so this returns without adding one.
    if (const std::string_view builtin = BuiltinType(code); !builtin.empty()) {
      ++m_in;
      Emit(builtin);
      return true;
    }
    switch (code) {
      case 'r':
      case 'V':
      case 'K': {
        std::array<std::string_view, 3> qualifiers{};
        std::size_t count = 0;
        if (Consume('r')) qualifiers[count++] = " restrict";
        if (Consume('V')) qualifiers[count++] = " volatile";
        if (Consume('K')) qualifiers[count++] = " const";
        if (!Type()) return false;
        while (count > 0) Emit(qualifiers[--count]);
        // One set of qualifiers makes one candidate, whatever its size. They are written behind
        // the type and in reverse: "VKi" gives "int const volatile".
        AddSubstitution(start);
        return true;
      }
      case 'P':
      case 'R':
      case 'O': {
        ++m_in;
        if (Peek('F')) return PointerToFunction(code, start);
        // A declarator would go inside a function pointer's text: refused.
        if (!Type() || LastCharacterIs(')')) return false;
        // References to references collapse: & wins over &&.
        if (code == 'R' && m_used >= 2 && std::string_view(m_out.data() + m_used - 2, 2) == "&&") {
          --m_used;
        } else if (code == 'P' || !LastCharacterIs('&')) {
          Emit(code == 'P' ? "*" : code == 'R' ? "&" : "&&");
        }
        AddSubstitution(start);
        return true;
      }
      case 'D': {
        ++m_in;
        if (Consume('p')) return PackExpansion(start);
        const std::string_view builtin = AtEnd() ? std::string_view() : BuiltinDType(*m_in);
        if (builtin.empty()) return false;
        ++m_in;
        Emit(builtin);
        return true;
      }
      case 'u':
        ++m_in;
        if (!SourceName(false)) return false;
        AddSubstitution(start);
        return true;
      case 'T': {
        if (!TemplateParameter()) return false;
        // The parameter is a candidate, and if arguments follow it, the template it stands for
        // with those arguments is a second one.
        AddSubstitution(start);
        if (!Peek('I')) return true;
        NameInfo ignored;
        if (!TemplateArguments(ignored)) return false;
        AddSubstitution(start);
        return true;
      }
      case 'S':
        // "St" is not a complete substitution but a prefix, so it is left to Name() below. Another
        // substitution is not added again when it stands alone; with template arguments it is a
        // new type and is.
        if (m_in + 1 != m_end && m_in[1] != 't') {
          if (!Substitution()) return false;
          if (!Peek('I')) return true;
          NameInfo ignored;
          if (!TemplateArguments(ignored)) return false;
          AddSubstitution(start);
          return true;
        }
        break;
      case 'F':
        return FunctionType(start);
      case 'A':
      // Arrays and pointers to members are refused.
      case 'M':
        return false;
      default:
        break;
    }
    NameInfo ignored;
    if (!Name(ignored)) return false;
    AddSubstitution(start);
    return true;
  }

  // "ret (params)", as in std::function<void (int)>.
  bool FunctionType(std::size_t start) {
    Consume('F');
    Consume('Y');  // extern "C"
    if (!Type()) return false;
    Emit(" (");
    if (!(Consume('v') && Peek('E')) && !Parameters()) return false;
    Emit(")");
    if (!Consume('E')) return false;
    AddSubstitution(start);
    return !m_failed;
  }

  // "ret (*)(params)": the declarator goes inside the function type, which
  // is a substitution candidate of its own, as "ret (params)".
  bool PointerToFunction(char declarator, std::size_t start) {
    Consume('F');
    Consume('Y');  // extern "C"
    if (!Type()) return false;
    const std::size_t returnEnd = m_used;
    Emit(declarator == 'P' ? " (*)(" : declarator == 'R' ? " (&)(" : " (&&)(");
    const std::size_t parametersStart = m_used;
    if (!(Consume('v') && Peek('E')) && !Parameters()) return false;
    const std::size_t parametersEnd = m_used;
    Emit(")");
    // Two candidates are added below, so room for both is checked before the first is written.
    if (!Consume('E') || m_failed || m_substitutionCount + 2 > kMaxSubstitutions) return false;
    // For "PFviE" the output is "void (*)(int)". The stash gets "void (int)", put together from
    // the two parts around the declarator: 4 + 2 + 3 + 1 = 10 characters.
    const std::string_view returnType(m_out.data() + start, returnEnd - start);
    const std::string_view parameters(m_out.data() + parametersStart, parametersEnd - parametersStart);
    const std::size_t length = returnType.size() + 2 + parameters.size() + 1;
    if (length > kStashCapacity - m_stashUsed) return false;
    char* stash = m_stash.data() + m_stashUsed;
    std::memcpy(stash, returnType.data(), returnType.size());
    std::memcpy(stash + returnType.size(), " (", 2);
    std::memcpy(stash + returnType.size() + 2, parameters.data(), parameters.size());
    stash[length - 1] = ')';
    // The function type comes before the pointer to it, in the order in which the mangling numbers
    // them.
    m_substitutions[m_substitutionCount++] = {m_stashUsed, m_stashUsed + length, true};
    m_stashUsed += length;
    AddSubstitution(start);
    return true;
  }

  const char* m_in;
  const char* m_end;
  std::span<char> m_out;
  std::size_t m_used = 0;
  char m_lastEmitted = '\0';
  bool m_failed = false;
  int m_depth = 0;
  int m_typeDepth = 0;
  std::array<Range, kMaxSubstitutions> m_substitutions{};
  std::size_t m_substitutionCount = 0;
  std::array<Argument, kMaxTemplateArguments> m_templateArguments{};
  std::size_t m_templateArgumentCount = 0;
  std::array<Range, kMaxPackElements> m_packElements{};
  std::size_t m_packElementCount = 0;
  // The pack element a pattern is shown with, and the size of the pack.
  std::size_t m_packIndex = kNoExpansion;
  std::size_t m_packSize = kNoExpansion;
  bool m_repeatingPattern = false;  // its repeats add no substitutions
  Range m_lastName{0, 0, false};
  std::array<char, kStashCapacity> m_stash{};
  std::size_t m_stashUsed = 0;
};

}  // namespace

// Returns the length of the text in `out`, or 0 for null and for a name that is refused. No
// terminating zero is written, and after a 0 the buffer may hold part of a text.
std::size_t Demangle(const char* mangled, std::span<char> out) noexcept {
  return mangled == nullptr ? 0 : Demangler(mangled, out).Symbol();
}

std::size_t DemangleType(const char* mangled, std::span<char> out) noexcept {
  return mangled == nullptr || *mangled == '\0' ? 0 : Demangler(mangled, out).TypeName();
}

}  // namespace qel::detail
