#include "services/storage/pstorage_provider.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/environment.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_helpers {

using namespace yla;

namespace {

// What every node of one document shares: the document's one lock, whether
// anything changed since the last write, and the file the document goes to.
struct DocumentState {
  std::recursive_mutex mutex;
  bool dirty = false;
  std::string path;  // UTF-8
  objptr_t<ITracer> tracer;
  objptr_t<IStorage> root;
  // What the file holds, as far as this document knows: a write that would not
  // change it is left out.
  std::optional<std::string> written;
};

// A text of everything the document holds (names, values, nesting), or nothing
// when a value is of a kind it cannot render; equal texts mean equal files.
bool Sign(IStorage* node, std::string& out, int depth) {
  if (depth > 256) return false;
  auto name = [&](auto&& get) {
    uint32_t size = 0;
    if (Failed(get(nullptr, &size))) return false;
    std::string text(size + 1, '\0');
    uint32_t length = size + 1;
    if (Failed(get(&text[0], &length))) return false;
    out.append(text.c_str());
    out.push_back('\x01');
    return true;
  };
  if (!name([&](char* b, uint32_t* n) { return node->GetName(b, n); })) return false;
  uint32_t values = 0;
  if (Failed(node->GetValueCount(&values))) return false;
  for (uint32_t i = 0; i < values; ++i) {
    if (!name([&](char* b, uint32_t* n) { return node->GetValueName(i, b, n); })) return false;
    variant_t value;
    if (Failed(node->GetValueByIndex(i, &value, nullptr))) return false;
    out.append(std::to_string(value.type));
    out.push_back('\x02');
    switch (value.type) {
      case vt::kEmpty: break;
      case vt::kString: out.append(value.str().data(), value.str().size()); break;
      case vt::kWString:
        out.append(reinterpret_cast<const char*>(value.wstr().data()), value.wstr().size() * sizeof(char16_t));
        break;
      default:
        if (value.type < vt::kBool || value.type > vt::kDateTime) return false;
        out.append(reinterpret_cast<const char*>(&value.u64), sizeof value.u64);
        break;
    }
    out.push_back('\x03');
  }
  uint32_t nodes = 0;
  if (Failed(node->GetNodeCount(&nodes))) return false;
  out.append(std::to_string(nodes));
  out.push_back('\x04');
  for (uint32_t i = 0; i < nodes; ++i) {
    objptr_t<IStorage> child;
    if (Failed(node->OpenNodeByIndex(i, child.receive())) || !child) return false;
    if (!Sign(child.get(), out, depth + 1)) return false;
  }
  out.push_back('\x05');
  return true;
}

std::optional<std::string> Signature(IStorage* root) {
  std::string text;
  if (!root || !Sign(root, text, 0)) return std::nullopt;
  return text;
}

void TraceError(ITracer* tracer, const char* what, const std::string& path, result_t r) {
  if (tracer) Trace(tracer, 300, "\tLaSp\t", what, " '", path.c_str(), "': ", ResultCode(r));
}

// The name the last damaged state file was kept under, until a run tells it.
std::mutex g_setAsideMutex;
std::string g_setAside;

// A state file that is a link, or anything but a plain file, is never written
// through: it is moved aside, and the document goes to a plain file of the name.
// The rename moves the link itself, never what it points at. `moved` gets the
// name it was kept under.
bool MoveAside(const std::string& path, const char* kind, ITracer* tracer, std::string* moved = nullptr) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 0; n < 100; ++n) {
    std::string aside = path + "." + kind + "-" + stamp;
    if (n > 0) aside += "-" + std::to_string(n);
    struct stat st;
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      if (tracer) Trace(tracer, 300, "\tLaSp\tstate file '", path.c_str(), "' moved aside to '", aside.c_str(), "'");
      if (moved) *moved = aside;
      return true;
    }
    break;
  }
  TraceError(tracer, "cannot move aside state file", path, ResultFromErrno(errno));
  return false;
}

// The whole file at `path`; false with errno set when it cannot be read.
bool ReadWhole(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[64 << 10];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return n == 0;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
}

// True unless something other than a plain file is seen at `path`: a look-up
// that fails (the disk) shows nothing else there, and the read or write that
// follows fails in its own way.
bool PlainOrMissing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// Writes the document unless nothing changed since its last write. A planted
// link at the state file is moved aside first.
result_t FlushDocument(IStorage* node, DocumentState& state) {
  if (!state.dirty) return sOk;
  std::optional<std::string> now = Signature(state.root.get());
  struct stat st;
  const bool plainFile = ::lstat(state.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (now && state.written && *now == *state.written && plainFile) {
    state.dirty = false;
    return sOk;
  }
  if (!state.path.empty() && !PlainOrMissing(state.path) && !MoveAside(state.path, "unsafe", state.tracer.get()))
    return eAccessDenied;
  const result_t r = node->Flush();
  if (Succeeded(r)) {
    state.dirty = false;
    state.written = std::move(now);
  }
  return r;
}

// A node of the document; every operation and every Flush runs under the
// document's lock, and the nodes it hands out are wrapped the same way, so no
// user of the document reaches it unlocked.
template <class FaceT>
class LockedNode : public ObjectRootEx<FullServiceStrategy>, public FaceT {
 public:
  using interfaces = InterfaceList<FaceT>;

  LockedNode(IServiceLocator* locator, IStorage* node, std::shared_ptr<DocumentState> state)
      : ObjectRootEx(locator), m_node(node), m_state(std::move(state)) {}

  ~LockedNode() {
    Lock lock(m_state->mutex);
    m_node.reset();
  }

  result_t CreateNode(const char* name, IStorage** out) override {
    Lock lock(m_state->mutex);
    m_state->dirty = true;
    return Wrap(m_node->CreateNode(name, out), out);
  }
  result_t DeleteNode(const char* name) override {
    Lock lock(m_state->mutex);
    m_state->dirty = true;
    return m_node->DeleteNode(name);
  }
  result_t OpenNode(const char* name, IStorage** out) override {
    Lock lock(m_state->mutex);
    return Wrap(m_node->OpenNode(name, out), out);
  }
  result_t GetName(char* buffer, uint32_t* size) override {
    Lock lock(m_state->mutex);
    return m_node->GetName(buffer, size);
  }
  result_t GetNodeCount(uint32_t* count) override {
    Lock lock(m_state->mutex);
    return m_node->GetNodeCount(count);
  }
  result_t GetNodeName(uint32_t index, char* buffer, uint32_t* size) override {
    Lock lock(m_state->mutex);
    return m_node->GetNodeName(index, buffer, size);
  }
  result_t OpenNodeByIndex(uint32_t index, IStorage** out) override {
    Lock lock(m_state->mutex);
    return Wrap(m_node->OpenNodeByIndex(index, out), out);
  }
  result_t GetValueCount(uint32_t* count) override {
    Lock lock(m_state->mutex);
    return m_node->GetValueCount(count);
  }
  result_t GetValueName(uint32_t index, char* buffer, uint32_t* size) override {
    Lock lock(m_state->mutex);
    return m_node->GetValueName(index, buffer, size);
  }
  result_t SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) override {
    Lock lock(m_state->mutex);
    m_state->dirty = true;
    return m_node->SetValue(name, value, converter);
  }
  result_t GetValue(const char* name, variant_t* value, ValueTextConverter* converter) override {
    Lock lock(m_state->mutex);
    return m_node->GetValue(name, value, converter);
  }
  result_t GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) override {
    Lock lock(m_state->mutex);
    return m_node->GetValueByIndex(index, value, converter);
  }
  result_t Flush() override {
    Lock lock(m_state->mutex);
    return FlushDocument(m_node.get(), *m_state);
  }

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  // Replaces a node handed out by the document with a locked one.
  result_t Wrap(result_t r, IStorage** out) {
    if (Failed(r) || !out || !*out) return r;
    objptr_t<IStorage> inner = objptr_t<IStorage>::adopt(*out);
    *out = nullptr;
    result_t made = sOk;
    auto* wrapper = NewHeapObject<LockedNode<IStorage>>(this->GetLocator(), &made, this->GetLocator(), inner.get(),
                                                        m_state);
    if (!wrapper) return Failed(made) ? made : eOutOfMemory;
    *out = static_cast<IStorage*>(wrapper);
    return r;
  }

  objptr_t<IStorage> m_node;
  std::shared_ptr<DocumentState> m_state;
};

// The face a service gets: IPersistentStorage, also answering IStorage.
class PersistentStorageImpl : public LockedNode<IPersistentStorage> {
 public:
  using interfaces = InterfaceList<Face<IPersistentStorage, AlsoIds<IStorage::IID>>>;
  using LockedNode::LockedNode;
};

// "pstor.xml.<digits>.<digits>.tmp": a temporary copy that a killed save left.
bool IsLeftoverName(const char* name, const std::string& base) {
  if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') return false;
  const char* p = name + base.size() + 1;
  for (int part = 0; part < 2; ++part) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != '.') return false;
    ++p;
  }
  return std::strcmp(p, "tmp") == 0;
}

class TestPStorageProviderImpl : public ObjectRootEx<FullServiceStrategy>, public yla_helpers::ITestPStorageProvider {
 public:
  using interfaces = InterfaceList<yla_helpers::ITestPStorageProvider>;

  explicit TestPStorageProviderImpl(IServiceLocator* locator)
      : ObjectRootEx(locator), m_state(std::make_shared<DocumentState>()) {
    m_state->tracer = objptr_t<ITracer>(GetTracer());
  }

  ~TestPStorageProviderImpl() {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    if (m_root) FlushDocument(m_root.get(), *m_state);
    m_root.reset();
  }

  // Opens the document once; a missing or empty file gives an empty one, and a
  // file read whole that holds no document is kept aside and replaced by an
  // empty one. A file that cannot be read fails it, and stays as it is.
  result_t FinalConstruct() {
    result_t r = GetLocator()->GetInterface(IXmlStorageFactory::IID, 0, m_factory.receive_void());
    if (Failed(r)) return r;
    if (!m_factory) return eNoInterface;
    wstring_t path;
    r = StatePath(&path);
    if (Failed(r)) return r;
    string_t utf8;
    r = Utf16ToUtf8(path.data(), path.data() + path.size(), utf8, 0);
    if (Failed(r)) return r;
    m_state->path.assign(utf8.data(), utf8.size());
    RemoveLeftovers();
    if (!PlainOrMissing(m_state->path) && !MoveAside(m_state->path, "unsafe", GetTracer())) return eAccessDenied;

    r = m_factory->CreateXmlStorage(path, false, m_root.receive());
    if (Failed(r)) {
      m_root.reset();
      r = SetAsideIfDamaged(r);
      if (Succeeded(r)) r = m_factory->CreateXmlStorage(path, false, m_root.receive());
    }
    if (Succeeded(r) && !m_root) r = eFail;
    if (Failed(r)) return r;
    m_state->root = m_root;
    // A document read from its file is what the file holds.
    struct stat st;
    if (::stat(m_state->path.c_str(), &st) == 0 && st.st_size > 0) m_state->written = Signature(m_root.get());
    return r;
  }

  result_t GetStorage(uint32_t serviceKey, IPersistentStorage** out) override {
    if (!out) return eInvalidArgument;
    try {
      const std::string name = PStorageNodeName(serviceKey);
      objptr_t<IStorage> node;
      std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
      result_t r = m_root->OpenNode(name.c_str(), node.receive());
      if (Failed(r) || !node) {
        r = m_root->CreateNode(name.c_str(), node.receive());
        if (Failed(r)) return r;
        if (!node) return eFail;
        m_state->dirty = true;
      }
      auto* wrapper = NewHeapObject<PersistentStorageImpl>(GetLocator(), &r, GetLocator(), node.get(), m_state);
      node.reset();
      if (!wrapper) return r;
      *out = static_cast<IPersistentStorage*>(wrapper);
      return sOk;
    } catch (...) {
      return ReportCurrentExceptionToLocator(GetLocator(), kObjectConstructionPrefix);
    }
  }

 private:
  result_t StatePath(wstring_t* path) {
    const result_t r = PStorageFilePath(GetLocator(), path);
    if (Failed(r) && GetTracer()) Trace(GetTracer(), 300, "\tLaSp\tstate file path not available: ", ResultCode(r));
    return r;
  }

  // The document could not be made of the file (`failed`): a read error and
  // damage fail alike there. Read whole here, a file that holds no document
  // is damaged, and is moved aside (kept, with the time in its name) so that
  // the start goes on. One that cannot be read, or that holds a document
  // now, was not read the first time: it stays as it is, and the start stops.
  result_t SetAsideIfDamaged(result_t failed) {
    std::string text;
    if (!ReadWhole(m_state->path, &text)) {
      const result_t r = ResultFromErrno(errno);
      TraceError(GetTracer(), "state file cannot be read", m_state->path, r);
      return r;
    }
    objptr_t<IStorage> parsed;
    if (text.empty() || Succeeded(m_factory->CreateXmlStorageFromText(text.c_str(), parsed.receive()))) {
      TraceError(GetTracer(), "state file cannot be read", m_state->path, failed);
      return failed;
    }
    TraceError(GetTracer(), "state file is damaged", m_state->path, failed);
    std::string aside;
    if (!MoveAside(m_state->path, "corrupt", GetTracer(), &aside)) return failed;
    std::lock_guard<std::mutex> lock(g_setAsideMutex);
    g_setAside = aside;
    return sOk;
  }

  void RemoveLeftovers() {
    const std::string& path = m_state->path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* entry = ::readdir(dir)) {
      if (IsLeftoverName(entry->d_name, base)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }

  objptr_t<IXmlStorageFactory> m_factory;
  std::shared_ptr<DocumentState> m_state;
  objptr_t<IStorage> m_root;
};

}  // namespace

result_t PStorageFilePath(IServiceLocator* locator, wstring_t* path) {
  // The host's paths are taken as they are; a path that does not expand is an
  // error, never a file somewhere else.
  objptr_t<IEnvironment> env;
  result_t r = locator->GetInterface(IEnvironment::IID, 0, env.receive_void());
  if (Succeeded(r) && !env) r = eNoInterface;
  if (Succeeded(r)) r = env->ExpandEnvironmentVars(u"%Data%/pstor.xml", path);
  return r;
}

std::string TakeSetAsideStateFile() {
  std::lock_guard<std::mutex> lock(g_setAsideMutex);
  return std::exchange(g_setAside, std::string());
}

std::string PStorageNodeName(uint32_t serviceKey) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(serviceKey));
  return buffer;
}

result_t GetPStorageProviderFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  if (clsid != kTestPStorageProviderClsid) return eNotImplemented;
  return MakeClassFactory<TestPStorageProviderImpl>(locator, out);
}

}  // namespace updater_helpers
