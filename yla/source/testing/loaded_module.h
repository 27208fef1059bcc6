#pragma once
// A module loaded as the host loads it: by path from the build's module
// folder, reached only through its two exports.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "yla/rtl/object/module_entry.h"

namespace yla {
namespace testing {

// The build's module folder, as the test main sets it.
inline std::string ModulePath(const std::string& fileName) {
  const char* dir = std::getenv("LARKSPAN_MODULE_DIR");
  return std::string(dir ? dir : "bin/lib") + "/" + fileName;
}

// Names of the symbols the file defines in its dynamic table (nm -D), or an
// empty set when nm fails.
inline std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> symbols;
  FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  if (!pipe) return symbols;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    symbols.insert(s.substr(s.rfind(' ') + 1));
  }
  if (pclose(pipe) != 0) symbols.clear();
  return symbols;
}

class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() {
    if (m_handle) dlclose(m_handle);
  }

  // Loads lib<name>.so; false with Error() set when the file or an export is missing.
  bool Load(const std::string& fileName) {
    m_path = ModulePath(fileName);
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
      m_error = dlerror();
      return false;
    }
    getFactory = reinterpret_cast<GetObjectFactoryFn>(dlsym(m_handle, "ylaGetObjectFactory"));
    canUnload = reinterpret_cast<CanUnloadModuleFn>(dlsym(m_handle, "ylaCanUnloadModule"));
    if (!getFactory || !canUnload) m_error = "an entry point is missing";
    return getFactory && canUnload;
  }

  const std::string& Path() const { return m_path; }
  const std::string& Error() const { return m_error; }

  GetObjectFactoryFn getFactory = nullptr;
  CanUnloadModuleFn canUnload = nullptr;

 private:
  void* m_handle = nullptr;
  std::string m_path;
  std::string m_error;
};

inline const std::set<std::string>& ModuleEntryPoints() {
  static const std::set<std::string> names{"ylaGetObjectFactory", "ylaCanUnloadModule"};
  return names;
}

}  // namespace testing
}  // namespace yla
