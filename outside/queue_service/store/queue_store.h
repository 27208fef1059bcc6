#pragma once
// One persistent queue: its items in memory and in one file that every change
// replaces atomically. Safe to use from several threads.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "yla/rtl/result/result.h"

namespace queue_service {

class QueueStore {
 public:
  // `folder` is the set's folder, `path` the queue's file in it.
  QueueStore(std::string folder, std::string path);
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  // Reads the file, or writes an empty one when there is none. A file that is
  // not a queue file counts as empty (sFalse) and is replaced at the next write.
  yla::result_t Open();

  // eOutOfSpace when the queue's bytes would pass byteLimit.
  yla::result_t Put(const uint8_t* data, uint32_t size, uint32_t byteLimit);
  // The oldest item that no holder has and this holder has not had before;
  // sFalse when there is none.
  yla::result_t Read(const void* holder, std::vector<uint8_t>* bytes, uint64_t* id);
  // eNotFound unless the holder has the item.
  yla::result_t Acknowledge(const void* holder, uint64_t id);
  yla::result_t Reject(const void* holder, uint64_t id);
  // The holder's items become readable again, and it forgets what it had.
  void ReleaseHolder(const void* holder);
  // Drops the items and the file.
  yla::result_t Remove();

  uint32_t Count();
  uint64_t Bytes();
  const std::string& Path() const { return m_path; }

 private:
  struct Item {
    uint64_t id;
    std::vector<uint8_t> bytes;
    const void* holder;
  };

  // Under m_mutex: the items as the file's bytes, written to a temporary file,
  // synced and renamed over the queue's file.
  yla::result_t Persist();
  std::deque<Item>::iterator Find(uint64_t id);

  const std::string m_folder;
  const std::string m_path;
  std::mutex m_mutex;
  std::deque<Item> m_items;
  // What each holder has been handed: a rejected item goes to other holders only.
  std::map<const void*, std::set<uint64_t>> m_seen;
  uint64_t m_bytes = 0;
  uint64_t m_nextId = 1;
};

// The file bytes of a queue and back; exposed for tests.
std::vector<uint8_t> EncodeQueueFile(uint64_t nextId, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& items);
bool DecodeQueueFile(const std::vector<uint8_t>& bytes, uint64_t* nextId,
                     std::vector<std::pair<uint64_t, std::vector<uint8_t>>>* items);

// Writes bytes to path through a temporary file, fsync and rename, then syncs
// the folder; the old file stays whole when anything fails.
yla::result_t ReplaceFileAtomically(const std::string& folder, const std::string& path,
                                    const std::vector<uint8_t>& bytes);
// mkdir -p with mode 0700 for new folders.
yla::result_t MakeFolders(const std::string& folder);

// A set or queue name usable as one path component: 1 to 128 characters of
// letters, digits, '_', '-' and '.', not starting with '.'.
bool IsSafeName(const char* name, uint32_t size);

// The store of a queue file, shared by everyone in the process who opens it.
std::shared_ptr<QueueStore> OpenQueueStore(const std::string& folder, const std::string& path,
                                           yla::result_t* result);

}  // namespace queue_service
