#pragma once
// The newest serial each source has served for each signed index path (the
// serial an index says of itself, index/update_index.h), kept in the mirror's
// own folder beside its state, so that a source cannot later hand the mirror
// an older index in place of one it took. The file is replaced atomically. A
// damaged one, or anything but a regular file in its place, holds nothing
// and is replaced at the next save; the run does not go on from it, since
// what it held cannot be known (mirror/run_plan.cpp).
//
// Format 1, one record a line, fields separated by tabs:
//   larkspan index serials 1
//   <serial> <index path> <source>
// The source as the run names it in its journal, with control characters and
// '%' written as "%XX".
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace updater_module {

class IndexSerials {
 public:
  // False when the file was there but damaged or could not be read (it then
  // holds nothing), with why in `why`.
  bool Load(int dirFd, const std::string& name, std::string* why = nullptr);
  bool LoadText(const std::string& text);
  std::string Text() const;
  bool Save(int dirFd, const std::string& name, std::string* error);

  // 0: none known.
  uint64_t Of(const std::string& source, const std::string& index) const;
  void Set(const std::string& source, const std::string& index, uint64_t serial);
  // Whether anything differs from what was loaded or last saved.
  bool Changed() const { return m_changed; }
  size_t Count() const { return m_serials.size(); }

 private:
  // By (source as written, index path).
  std::map<std::pair<std::string, std::string>, uint64_t> m_serials;
  bool m_changed = false;
};

}  // namespace updater_module
