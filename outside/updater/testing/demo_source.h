#pragma once
// An update source for tests: files with their index entries, written into a
// folder or served by the test HTTP server.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/index_writer.h"
#include "index/sha256_stream.h"
#include "testing/test_http_server.h"
#include "testing/temp_files.h"
#include "testing/xml_test_locator.h"

namespace updater_module {
namespace testing {

class DemoSource {
 public:
  explicit DemoSource(XmlTestLocator* locator) : m_locator(locator) {}

  // Adds or replaces a file; the index lists its true size and digest.
  IndexEntry& Put(const std::string& path, const std::string& content, std::vector<std::string> comps = {"AVS"},
                  std::vector<std::string> langs = {}) {
    m_content[path] = content;
    IndexEntry& e = m_entries[path];
    e.path = path;
    e.size = content.size();
    Sha256Stream hash;
    hash.Update(content.data(), content.size());
    hash.Final(&e.sha256);
    e.components = std::move(comps);
    e.languages = std::move(langs);
    return e;
  }
  void Drop(const std::string& path) {
    m_content.erase(path);
    m_entries.erase(path);
  }
  // The served bytes change while the index keeps the old digest and size.
  void Tamper(const std::string& path, const std::string& content) { m_content[path] = content; }
  // An index entry whose path is used as given.
  void PutEntry(const IndexEntry& e) { m_entries[e.path] = e; }

  // The index; with a serial set it says `path` and that serial, as our index tool writes it.
  std::string IndexText(const std::string& path = std::string(), uint32_t format = kIndexFormat) const {
    std::vector<IndexEntry> entries;
    for (const auto& e : m_entries) entries.push_back(e.second);
    IndexHeader header;
    header.format = format;
    if (serial) {
      header.path = path;
      header.serial = serial;
    }
    std::string text, error;
    WriteIndex(m_locator->Factory2(), header, entries, &text, &error);
    return text;
  }

  void WriteTo(const fs::path& folder, const std::string& indexPath, uint32_t format = kIndexFormat) const {
    for (const auto& f : m_content) WriteFile(folder / f.first, f.second);
    WriteFile(folder / indexPath, IndexText(indexPath, format));
  }

  void Serve(network_services::testing::TestHttpServer& server, const std::string& indexPath,
             const std::string& prefix = std::string()) const {
    for (const auto& f : m_content) server.SetRouteBody(prefix + "/" + f.first, f.second);
    server.SetRouteBody(prefix + "/" + indexPath, IndexText(indexPath));
  }

  // Not 0: the indexes written say their path and this serial.
  uint64_t serial = 0;

  const std::map<std::string, std::string>& Content() const { return m_content; }
  const IndexEntry& Entry(const std::string& path) const { return m_entries.at(path); }

 private:
  XmlTestLocator* m_locator;
  std::map<std::string, std::string> m_content;
  std::map<std::string, IndexEntry> m_entries;
};

}  // namespace testing
}  // namespace updater_module
