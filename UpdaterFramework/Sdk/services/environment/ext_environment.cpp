/*
 * Keeps a table of named variables, expands %Name% references in text, and at start-up fills the
 * table with the installation's folder variables. ExtEnvironmentImpl stores each value in an
 * ordered map with a flag saying whether the value is expanded again or copied as it stands. Names
 * are stored as given but matched ignoring ASCII case during expansion, so names that differ only
 * in case are separate entries, and expansion uses the first in map order. SetProcessEnvironment
 * finds the service through the locator, so it only works once the service is registered, for
 * example by RegisterExtEnvironment. Start-up steps throw SystemException; the object's own
 * methods trace and return result codes.
 */
#include "services/environment/ext_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "services/common/source_names.h"
#include "services/common/host_failures.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/util/file_helpers.h"

namespace larkspan {
namespace services {

using namespace yla;

namespace {

constexpr const char* kEnvironmentSource = larkspan::source_names::kExtEnvironment;
constexpr const char* kProcessorSource = larkspan::source_names::kUpdateProcessor;
// Values may name other variables; a chain deeper than this is taken as a loop.
constexpr int kMaxNesting = 32;

// Zero when files can be made in the folder, else the errno that says why not.
int CannotWriteIn(const wstring_t& folder) {
  string_t path;
  // Text that cannot be converted to UTF-8 is reported as EINVAL.
  if (Failed(Utf16ToUtf8(folder.data(), folder.data() + folder.size(), path, 0))) return EINVAL;
  // O_TMPFILE opens an unnamed file inside the folder, which proves that files can be made there
  // without leaving one behind; closing it discards the file.
  const int fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Filesystems without unnamed files are asked the plain way.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  // The fallback asks for write and search permission on the folder itself.
  return ::access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Lengths are compared first, so "data" matches "DATA" but "dat" does not.
bool NamesMatch(const std::u16string& key, const char16_t* name, size_t length) {
  if (key.size() != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (FoldAscii(key[i]) != FoldAscii(name[i])) return false;
  return true;
}

class ExtEnvironmentImpl : public SimpleObjectBase<FullServiceStrategy, IEnvironment, ILarkspanExtEnvironment> {
 public:
  explicit ExtEnvironmentImpl(IServiceLocator* locator) : SimpleObjectBase(locator) {}

  // A null text is treated as empty: end stays null, Expand returns sOk at once and out is
  // unchanged. Results are appended to whatever out already holds.
  result_t ExpandEnvironmentVars(const char16_t* text, wstring_t* out) override {
    if (!out) return eInvalidArgument;
    try {
      const char16_t* end = text;
      if (end)
        while (*end) ++end;
      result_t r = Expand(text, end, *out, 0);
      if (Succeeded(r)) return sOk;
      if (text)
        Trace(GetTracer(), 300, "\t", kHostTracePrefix, "\tfailed to expand variable '", text, "', expanded='", *out,
              "'");
      else
        Trace(GetTracer(), 300, "\t", kHostTracePrefix, "\tfailed to expand variable '", "(null)", "', expanded='",
              *out, "'");
      // On failure out keeps the text appended before the failing step, and the trace line above
      // prints that partial result.
      return r;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "ExpandEnvironmentVars");
    }
  }

  result_t AddVariable(const wstring_t& name, const wstring_t& value) override {
    try {
      m_table.emplace(Key(name), Value{Key(value), false});
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "AddVariable");
    }
  }

  result_t AddLiteralVariable(const wstring_t& name, const wstring_t& value) override {
    try {
      m_table.emplace(Key(name), Value{Key(value), true});
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "AddLiteralVariable");
    }
  }

  result_t RemoveVariable(const wstring_t& name) override {
    try {
      // The call returns sOk whether or not the name was present.
      m_table.erase(Key(name));
    } catch (...) {
      // Building the lookup key is the only thing that can fail; nothing was removed.
    }
    return sOk;
  }

  result_t SetVariable(const wstring_t& name, const wstring_t& value) override {
    try {
      // The new value replaces any earlier one and is always marked for expansion, even if the
      // earlier value was literal.
      m_table[Key(name)] = Value{Key(value), false};
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "SetVariable");
    }
  }

 private:
  struct Value {
    std::u16string text;
    bool literal;
  };

  static std::u16string Key(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

  // Copies text up to the first '%', looks up the name that runs to the next '%', appends the
  // value, then handles the rest. Example: with Data literal "/opt/p/Data", the text "x%data%/y"
  // appends "x", then "/opt/p/Data", then "/y". Only a variable's own value is expanded one level
  // deeper. A value "A" = "%A%" therefore recurses until depth reaches 33 and then fails with
  // eFail.
  result_t Expand(const char16_t* first, const char16_t* last, wstring_t& out, int depth) const {
    if (first == last) return sOk;
    if (depth > kMaxNesting) return eFail;
    const char16_t* open = first;
    while (open != last && *open != u'%') ++open;
    if (open == last) {
      out.append(first, static_cast<uint32_t>(last - first));
      return sOk;
    }
    const char16_t* close = open + 1;
    while (close != last && *close != u'%') ++close;
    // A lone '%' with no closing one, as in "50%", fails with eInvalidArgument.
    if (close == last) return eInvalidArgument;

    const char16_t* name = open + 1;
    const size_t nameLength = static_cast<size_t>(close - name);
    const Value* value = nullptr;
    // The map orders names by exact code units, not by folded case, so the lookup scans every
    // entry.
    for (const auto& entry : m_table) {
      if (NamesMatch(entry.first, name, nameLength)) {
        value = &entry.second;
        break;
      }
    }
    // An unknown name fails. "%%" gives an empty name, which matches only a variable whose name is
    // empty.
    if (!value) return eFail;

    out.append(first, static_cast<uint32_t>(open - first));
    const std::u16string& text = value->text;
    result_t r = sOk;
    if (value->literal)
      out.append(text.data(), static_cast<uint32_t>(text.size()));
    else
      r = Expand(text.data(), text.data() + text.size(), out, depth + 1);
    if (Failed(r)) return r;
    // The rest of the caller's text stays at the caller's depth.
    r = Expand(close + 1, last, out, depth);
    return Failed(r) ? r : sOk;
  }

  // Ordinal order of UTF-16 code units; a prefix sorts first.
  std::map<std::u16string, Value> m_table;
};

}  // namespace

result_t CreateExtEnvironment(IServiceLocator* locator, ILarkspanExtEnvironment** out) {
  if (!out) return eInvalidArgument;
  try {
    auto* env = new ExtEnvironmentImpl(locator);
    // The caller receives this one reference. A failed allocation is reported through the locator.
    env->AddRef();
    *out = static_cast<ILarkspanExtEnvironment*>(env);
    return sOk;
  } catch (...) {
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
}

void RegisterExtEnvironment(IServiceLocator* locator) {
  // A missing allocator or tracer leaves as GetInterfaceException.
  objptr_t<IEnvironment> env(new ExtEnvironmentImpl(locator));
  result_t r = RegisterReadyService(locator, kExtEnvironmentClsid, {IEnvironment::IID, ILarkspanExtEnvironment::IID},
                                    env.get());
  // Registration failure is rethrown as SystemException under the environment's source name.
  if (Failed(r)) ThrowSystemException(kEnvironmentSource, __LINE__, r, u"ExtEnvironment registration failed");
}

void SetProcessEnvironment(IServiceLocator* locator, const wstring_t& startDirectory) {
  objptr_t<ILarkspanExtEnvironment> env;
  // A null locator counts as eInvalidArgument; a successful lookup that yields a null pointer
  // counts as eNoInterface.
  result_t r = locator ? locator->GetInterface(ILarkspanExtEnvironment::IID, 0, env.receive_void()) : eInvalidArgument;
  if (Succeeded(r) && !env) r = eNoInterface;
  if (Failed(r)) ThrowSystemException(kProcessorSource, __LINE__, r, u"Get ILarkspanExtEnvironment failed");

  auto add = [&](const char16_t* name, const wstring_t& value, const char16_t* message) {
    // Folder names are the system's, not expansion text: a "%" in them stays.
    result_t added = env->AddLiteralVariable(wstring_t(name), value);
    if (Failed(added)) ThrowSystemException(kProcessorSource, __LINE__, added, message);
  };
  auto below = [&](const char16_t* leaf) {
    wstring_t path(startDirectory);
    // "/opt/p" gives "/opt/p/Data", and the root "/" gives "/Data" without a double slash.
    if (path.empty() || path[path.size() - 1] != u'/') path.push_back(u'/');
    path.append(leaf);
    return path;
  };

  add(u"ProductFolder", startDirectory, u"Adding product folder environment variable failed");
  const wstring_t data = below(u"Data");
  // The data folder is named with the reason when it cannot be made or written:
  // later steps would fail without saying which folder or why.
  r = MakeDirectories(data);
  if (Failed(r))
    ThrowSystemException(kProcessorSource, __LINE__, r,
                         PathFailure(u"Creating data directory failed", data, ReasonText(r)).c_str());
  // The folder is checked for writing even when it already exists, because an existing folder may
  // still refuse new files.
  if (const int error = CannotWriteIn(data))
    ThrowSystemException(kProcessorSource, __LINE__, ResultFromErrno(error),
                         PathFailure(u"The installation's data folder cannot be written", data, ErrnoText(error)).c_str());
  // Data and DataFolder are added only after the folder passes both checks, so an earlier throw
  // leaves only ProductFolder in the table. Adding keeps an existing value, so a second call with
  // another directory leaves the first folders in place.
  add(u"Data", data, u"Adding Data environment variable failed");
  add(u"DataFolder", data, u"Adding DataFolder environment variable failed");
  const wstring_t bases = below(u"Bases");
  add(u"SelfUpdateFolder", bases, u"Adding SelfUpdateFolder environment variable failed");
  add(u"BaseFolder", bases, u"Adding BaseFolder environment variable failed");
  add(u"Bases", bases, u"Adding Bases environment variable failed");
}

}  // namespace services
}  // namespace larkspan
