// The source, the indexes and what they ask for.
#include "mirror/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <map>
#include <system_error>

#include "index/regular_file.h"
#include "index/relative_path.h"

namespace updater_module {
namespace run {

void MirrorRun::PlanGroups() {
  std::map<std::string, size_t> byIndex;
  for (uint32_t i = 0; i < m_request.entries.size(); ++i) {
    const MirrorEntry& e = m_request.entries[i];
    if (e.indexPath.empty() || !e.selection.hasComponents) continue;
    auto found = byIndex.find(e.indexPath);
    if (found == byIndex.end()) {
      found = byIndex.emplace(e.indexPath, m_plan.groups.size()).first;
      m_plan.groups.push_back(Group{e.indexPath, {}});
    }
    m_plan.groups[found->second].entries.push_back(i);
  }
}

// Every index of the run read and checked, then what they need staged.
bool MirrorRun::PlanAll() {
  PlanGroups();
  for (const Group& g : m_plan.groups) {
    // Its signature's path must be a usable path too.
    std::string why;
    if (!CheckRelativePath(g.index, &why) || !CheckRelativePath(SignaturePath(g.index), &why))
      return Fail(RunFinish::kBadIndex, g.index, "Bad index path: " + why);
  }
  // A bad index, or indexes that clash, cost no download.
  m_plan.fetched.reserve(m_plan.groups.size());
  for (const Group& g : m_plan.groups)
    if (!FetchGroup(g)) return false;
  m_plan.indexesRead = true;
  if (!StateReadable() || !ReadPublished() || !CheckClashes()) return false;
  // What every index needs is known before the first download, so the
  // progress follows the bytes of the whole run.
  for (Fetched& f : m_plan.fetched)
    if (!SelectWanted(&f)) return false;
  return PlanStaging();
}

std::unique_ptr<UpdateSource> MirrorRun::OpenSource(const MirrorSourceEntry& given, std::string* why) {
  SourceAddress address;
  if (!ParseSourceAddress(given.address, &address, why)) return nullptr;
  if (!address.remote) return MakeFolderSource(address.folder, &m_stop, why);
  network_services::TransferOptions options = m_request.transfer;
  options.cancel = &m_stop;
  if (given.useProxy && m_request.proxyFor) {
    if (!m_request.proxyFor(address.baseUrl + "/", &options.proxy, why)) return nullptr;
    if (!options.proxy.url.empty())
      m_observer->Journal(0, "Connecting through the proxy", RedactedAddress(options.proxy.url));
  }
  m_observer->Trace(options.proxy.url.empty() ? address.baseUrl + ": direct connection"
                                              : address.baseUrl + ": through the proxy " +
                                                    RedactedAddress(options.proxy.url));
  return MakeHttpSource(address.baseUrl, std::move(options));
}

// Fetches a whole small file into memory (at most `limit` bytes).
FetchResult MirrorRun::FetchWhole(UpdateSource* source, const std::string& path, size_t limit, std::string* text,
                       bool* tooLarge) {
  text->clear();
  *tooLarge = false;
  UpdateSource::Options options;
  options.timeLimitMs = TimeLimitMs(limit);
  FetchResult r = source->Fetch(path, [&](const char* data, size_t size) {
    if (text->size() + size > limit) {
      *tooLarge = true;
      return false;
    }
    text->append(data, size);
    return !Stopping();
  }, options);
  if (r.status == FetchStatus::kStoppedByReceiver) r.status = *tooLarge ? FetchStatus::kRefused : FetchStatus::kCancelled;
  return r;
}

// The index from the source into a staged file of its own ("<n>.index").
// A write that fails stops the fetch with `*writeError` set.
FetchResult MirrorRun::FetchIndex(UpdateSource* source, const std::string& path, StagedText* file, bool* tooLarge,
                       int* writeError) {
  *tooLarge = false;
  DropStaged(file);
  int fd = CreateStaged(".index", &file->name);
  *writeError = fd < 0 ? errno : Fault("write");
  if (*writeError) {
    if (fd >= 0) ::close(fd);
    DropStaged(file);
    FetchResult r;
    r.status = FetchStatus::kRefused;
    return r;
  }
  file->fd = fd;
  file->size = 0;
  UpdateSource::Options options;
  options.timeLimitMs = TimeLimitMs(m_request.maxIndexBytes, kIndexBytesPerSecond);
  FetchResult r = source->Fetch(path, [&](const char* data, size_t size) {
    if (file->size + size > m_request.maxIndexBytes) {
      *tooLarge = true;
      return false;
    }
    if (!WriteAll(fd, data, size)) {
      *writeError = errno;
      return false;
    }
    file->size += size;
    return !Stopping();
  }, options);
  if (r.status == FetchStatus::kStoppedByReceiver)
    r.status = *tooLarge || *writeError ? FetchStatus::kRefused : FetchStatus::kCancelled;
  if (r.status != FetchStatus::kOk) DropStaged(file);
  return r;
}

void MirrorRun::DropStaged(StagedText* file) {
  file->Close();
  if (!file->name.empty()) ::unlinkat(m_folder.staging, file->name.c_str(), 0);
  file->name.clear();
}

// The first source that serves the first index; the index with it.
bool MirrorRun::ChooseSource(const std::string& firstIndex, StagedText* text) {
  if (m_request.sources.empty()) return Unavailable("no update source is set");
  size_t number = 0;
  std::string failures;  // why each source failed, for the run's last line
  auto failed = [&failures](const std::string& why) { failures += (failures.empty() ? "" : "; ") + why; };
  for (const MirrorSourceEntry& given : m_request.sources) {
    if (Stopping()) return Cancelled();
    const std::string which =
        "Update source " + std::to_string(++number) + " of " + std::to_string(m_request.sources.size());
    m_observer->Trace(which + ": " + (given.address.empty() ? std::string("the maker's update servers")
                                                            : RedactedAddress(given.address)));
    std::string why = given.error;
    std::unique_ptr<UpdateSource> source = given.address.empty() || !why.empty() ? nullptr : OpenSource(given, &why);
    if (given.address.empty() && why.empty()) why = "the maker's update servers are not known to this updater";
    if (!source) {
      m_observer->Journal(0, "Update source skipped: " + why, "");
      m_observer->Trace(which + " skipped: " + why);
      failed(why);
      continue;
    }
    bool tooLarge = false;
    int writeError = 0;
    const FetchResult r = FetchIndex(source.get(), firstIndex, text, &tooLarge, &writeError);
    TraceFetch("Index", firstIndex, r, source.get());
    if (writeError) return CannotWrite(firstIndex + ": " + std::strerror(writeError));
    if (r.status == FetchStatus::kOk) {
      m_plan.source = std::move(source);
      m_observer->Journal(0, "Update source", m_plan.source->Describe());
      return true;
    }
    if (r.status == FetchStatus::kCancelled) return Cancelled();
    if (r.status == FetchStatus::kNotFound || r.status == FetchStatus::kUnavailable) {
      m_observer->Journal(0, "Update source is not available: " + r.message, source->Describe());
      failed(r.message);
      continue;
    }
    if (tooLarge) return BadIndex(IndexTooLarge(), firstIndex);
    return Unavailable(r.message);
  }
  return Unavailable("no update source answered: " + failures);
}

// The index's signature from the source, checked against the trusted keys.
bool MirrorRun::CheckSignature(Fetched* f) {
  const std::string path = SignaturePath(f->group->index);
  bool tooLarge = false;
  const FetchResult r = FetchWhole(m_plan.source.get(), path, kSignatureBytes, &f->signature, &tooLarge);
  TraceFetch("Signature", path, r);
  if (r.status == FetchStatus::kCancelled) return Cancelled();
  if (r.status == FetchStatus::kNotFound) return BadIndex("the index is not signed", f->group->index);
  if (r.status != FetchStatus::kOk && !tooLarge) return Unavailable(r.message);
  std::string text;
  if (!tooLarge) {
    int error = 0;
    if (!ReadStaged(f->text, &text, &error)) return CannotWrite(f->group->index + ": " + std::strerror(error));
  }
  if (tooLarge || !m_request.trustedKeys->Verifies(text, f->signature))
    return BadIndex("the index is not signed by a trusted key", f->group->index);
  return true;
}

bool MirrorRun::ReadStaged(const StagedText& file, std::string* text, int* error) {
  text->resize(file.size);
  for (uint64_t at = 0; at < file.size;) {
    const ssize_t n = ::pread(file.fd, &(*text)[at], file.size - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n == 0 ? EIO : errno;
      return false;
    }
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// An index file of `size` bytes read in pieces, the stop looked at between them.
IndexParseResult MirrorRun::ParseFile(int fd, uint64_t size, UpdateIndex* index) {
  IndexReader reader(index);
  IndexParseResult r;
  for (uint64_t at = 0; at < size;) {
    if (Stopping()) {
      index->Clear();
      r.status = IndexStatus::kCancelled;
      r.error = "stopped";
      return r;
    }
    const ssize_t n = ::pread(fd, m_buffer.get(), static_cast<size_t>(std::min<uint64_t>(kHashChunk, size - at)),
                              static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      index->Clear();
      r.status = IndexStatus::kInvalid;
      r.error = std::string("the index cannot be read: ") + std::strerror(n == 0 ? EIO : errno);
      return r;
    }
    at += static_cast<uint64_t>(n);
    if (!reader.Feed(m_buffer.get(), static_cast<size_t>(n))) break;
  }
  return reader.Finish();
}

// The index (and its signature) from the source, read.
bool MirrorRun::FetchGroup(const Group& group) {
  Fetched f;
  f.group = &group;
  if (!m_plan.source) {
    if (!ChooseSource(group.index, &f.text)) return false;
  } else {
    bool tooLarge = false;
    int writeError = 0;
    const FetchResult r = FetchIndex(m_plan.source.get(), group.index, &f.text, &tooLarge, &writeError);
    TraceFetch("Index", group.index, r);
    if (writeError) return CannotWrite(group.index + ": " + std::strerror(writeError));
    if (r.status == FetchStatus::kCancelled) return Cancelled();
    if (tooLarge) return BadIndex(IndexTooLarge(), group.index);
    if (r.status != FetchStatus::kOk) return Unavailable(r.message);
  }
  // Nothing of an index is used before its signature is checked.
  if (KeysTrusted() && !CheckSignature(&f)) return false;

  const IndexParseResult parsed = ParseFile(f.text.fd, f.text.size, &f.index);
  if (parsed.status == IndexStatus::kCancelled) return Cancelled();
  if (parsed.status == IndexStatus::kNewFormat) {
    m_observer->Journal(updater::kJournalCodeNewFormat, "New update index format detected", group.index);
    return Fail(RunFinish::kNewFormat, group.index);
  }
  if (parsed.status != IndexStatus::kOk) return BadIndex(parsed.error, group.index);
  if (!CheckWrittenFor(f)) return false;
  m_plan.fetched.push_back(std::move(f));
  return true;
}

// What the index says it was written for: its own path, and, when it is
// signed, a serial no older than the newest this source has served for that
// path nor than that of the signed index the mirror publishes there (the
// source's is remembered from here on, whatever the run does next). With
// trusted keys it must say both, inside what its signature covers: an index
// signed without them could stand in for another, or for a newer one.
bool MirrorRun::CheckWrittenFor(const Fetched& f) {
  const std::string& path = f.group->index;
  const UpdateIndex& index = f.index;
  if (!index.path.empty() && index.path != path)
    return BadIndex("the index was written for '" + index.path + "'", path);
  // What an unsigned index says of its serial anyone on its way could have
  // said: it binds no later run, and nothing binds it.
  if (!KeysTrusted()) return true;
  if (index.path.empty() || index.serial == 0)
    return BadIndex("the index does not say the path and serial it was signed for (written by an older "
                    "larkspan-index: write it again)",
                    path);
  // A serial ahead of every right clock would hold back each index written
  // after it: a wrong clock shows now, and is never recorded.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const uint64_t latest = SerialAt(now + kSerialLeadSeconds);
  if (index.serial > latest)
    return BadIndex("the index's serial " + std::to_string(index.serial) +
                        " lies more than a day ahead of this machine's clock (" + std::to_string(SerialAt(now)) +
                        " UTC): the clock of the source, or of this machine, is wrong",
                    path);
  if (!m_plan.serialsRead) {
    m_plan.serialsRead = true;
    std::string why;
    const int injected = Fault("serials");
    if (injected) why = std::strerror(injected);
    if (injected || !m_plan.serials.Load(m_folder.own, kSerialsName, &why))
      return Fail(RunFinish::kSerials, m_request.target + "/" + kMirrorOwnFolder + "/" + kSerialsName + ": " + why,
                  "The serials of the published indexes cannot be read, so an older index cannot be told; the next "
                  "run tries again, and while the file cannot be read, removing it lets runs go on from the serials "
                  "the published indexes state");
  }
  // A serial ahead of the clock was taken from a wrong clock by an earlier
  // updater: it holds nothing back.
  const auto floor = [&](uint64_t serial) {
    if (serial <= latest) return serial;
    m_observer->Journal(0, "The serial " + std::to_string(serial) + " taken for the index lies ahead of this "
                           "machine's clock, so a wrong clock gave it; it holds nothing back", path);
    return uint64_t{0};
  };
  const std::string source = m_plan.source->Describe();
  const uint64_t newest = floor(m_plan.serials.Of(source, path));
  if (index.serial < newest)
    return BadIndex("the index (serial " + std::to_string(index.serial) + ") is older than the one this mirror took "
                    "from the same source (serial " + std::to_string(newest) + ")",
                    path);
  uint64_t above = 0;
  if (!PublishedSerialAbove(path, index.serial, &above)) return false;
  const uint64_t published = floor(above);
  if (index.serial < published)
    return BadIndex("the index (serial " + std::to_string(index.serial) + ") is older than the signed index the "
                    "mirror publishes (serial " + std::to_string(published) + ")",
                    path);
  m_plan.serials.Set(source, path, index.serial);
  std::string error;
  if (m_plan.serials.Changed() && !m_plan.serials.Save(m_folder.own, kSerialsName, &error)) return CannotWrite(error);
  return true;
}

namespace {

// Where nothing the mirror placed stands (nothing, or a link or folder, which
// it never places): no index is published there.
bool NothingPublished(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP || code == EINVAL; }

}  // namespace

// The serial that the index the mirror publishes at `path` states, when it
// is above `serial` and a trusted key signed it for that path. Only an index
// that is not there, was never signed, or whose signature is checked and
// false binds nothing: one that cannot be read (the index or its signature)
// ends the run, since an older index cannot be told.
bool MirrorRun::PublishedSerialAbove(const std::string& path, uint64_t serial, uint64_t* above) {
  *above = 0;
  const auto unreadable = [&](const std::string& why) {
    return Fail(RunFinish::kPublishedIndex, why,
                "A signed index the mirror publishes cannot be read, so an older index cannot be told; the next run "
                "goes on once it can be read, or once it is removed with its signature (the record of serials then "
                "stands alone)");
  };
  const auto failed = [&](const std::string& file, int error) {
    return unreadable(m_folder.tree.RootPath() + "/" + file + ": " + std::strerror(error));
  };
  int fd = -1;
  FsError e = m_folder.tree.OpenRegularFile(path, &fd);
  if (NothingPublished(e.code)) return true;
  if (!e.Ok()) return unreadable(e.message);
  // Read from its start: the root says the path and serial, and mostly it
  // binds nothing, so the rest is read, for the signature, only when it does.
  constexpr size_t kPiece = 64u << 10;
  std::string text;
  UpdateIndex head;
  ssize_t n = 0;
  {
    IndexReader reader(&head);
    while (head.format == 0 && (n = ReadPiece(fd, "published index", kPiece, &text)) > 0)
      if (!reader.Feed(text.data() + text.size() - static_cast<size_t>(n), static_cast<size_t>(n))) break;
  }
  if (n >= 0 && head.serial > serial && head.path == path)
    while (text.size() <= m_request.maxIndexBytes && (n = ReadPiece(fd, "published index", kHashChunk, &text)) > 0) {
    }
  ::close(fd);
  if (n < 0) return failed(path, static_cast<int>(-n));
  if (head.serial <= serial || head.path != path) return true;
  if (text.size() > m_request.maxIndexBytes) return failed(path, EFBIG);

  const std::string signaturePath = SignaturePath(path);
  e = m_folder.tree.OpenRegularFile(signaturePath, &fd);
  if (NothingPublished(e.code)) return true;
  if (!e.Ok()) return unreadable(e.message);
  std::string signature;
  while (signature.size() <= kSignatureBytes &&
         (n = ReadPiece(fd, "published signature", kSignatureBytes + 1, &signature)) > 0) {
  }
  ::close(fd);
  if (n < 0) return failed(signaturePath, static_cast<int>(-n));
  // One of another size is checked too, and false.
  if (m_request.trustedKeys->Verifies(text, signature)) *above = head.serial;
  return true;
}

// Appends the next piece of the open file, of at most `size` bytes, to
// `text`, the fault `step` asked first: its size, 0 at the end, or the
// errno of a read that failed, negated.
ssize_t MirrorRun::ReadPiece(int fd, const char* step, size_t size, std::string* text) {
  const size_t at = text->size();
  for (;;) {
    if (const int injected = Fault(step)) return -injected;
    text->resize(at + size);
    const ssize_t n = ::read(fd, &(*text)[at], size);
    const int error = n < 0 ? (errno ? errno : EIO) : 0;
    text->resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    if (error == EINTR) continue;
    return n < 0 ? -error : n;
  }
}

// What the filters select of the index that the mirror does not hold
// current, and what the mirror holds of the rest that is not current: a
// file of a component no longer selected is kept current while it stands
// in the mirror, since the index published with it lists it.
bool MirrorRun::SelectWanted(Fetched* f) {
  const Group& group = *f->group;
  // Entries mostly share their traits: each distinct one is matched once.
  std::vector<int8_t> selects(f->index.TraitsCount(), -1);
  std::vector<uint32_t> chosen(f->index.Count());
  std::vector<bool> held(chosen.size());  // not selected: only a file that stands there counts
  for (size_t at = 0; at < f->index.Count(); ++at) {
    int8_t& selected = selects[f->index.File(at).traits];
    if (selected < 0) {
      selected = 0;
      for (uint32_t i : group.entries) selected = selected || Selects(m_request.entries[i].selection, f->index.Traits(at));
    }
    chosen[at] = static_cast<uint32_t>(at);
    held[at] = !selected;
  }
  std::vector<Look> looks(chosen.size(), Look::kAsk);
  LookAhead(f->index, chosen, &looks);
  std::string path;
  for (size_t k = 0; k < chosen.size(); ++k) {
    if (Stopping()) return Cancelled();
    if (held[k] && looks[k] == Look::kNoFile) continue;
    bool current = looks[k] == Look::kCurrent;
    if (looks[k] == Look::kAsk) {
      path.assign(f->index.Path(chosen[k]));
      bool present = false;
      if (!IsCurrent(path, f->index.File(chosen[k]), &current, &present)) return false;
      if (held[k] && !present) continue;
    }
    if (!current) f->files.push_back(StagedFile{&f->index, chosen[k]});
  }
  return true;
}

// A long list is looked at on a few threads, each with folders of its own
// (the state is only read meanwhile); what the run's thread then does with
// each file, in the list's order, is what it would have done alone.
void MirrorRun::LookAhead(const UpdateIndex& index, const std::vector<uint32_t>& chosen, std::vector<Look>* looks) {
  const size_t threads = std::min<size_t>(kLookThreads, std::max(1u, std::thread::hardware_concurrency()));
  if (chosen.size() < kParallelLookMin || threads < 2) return;
  const MirrorState& state = State();
  std::atomic<size_t> next{0};
  const auto look = [&](SafeTree* tree) {
    std::string path;
    struct stat st;
    for (;;) {
      const size_t begin = next.fetch_add(kLookChunk);
      if (begin >= chosen.size() || Stopping()) return;
      for (size_t k = begin, end = std::min(begin + kLookChunk, chosen.size()); k < end; ++k) {
        const ListedFile& e = index.File(chosen[k]);
        path.assign(index.Path(chosen[k]));
        const FsError found = tree->Stat(path, &st);
        Look v = Look::kAsk;
        if (found.code == ENOENT || found.code == ENOTDIR) {
          v = Look::kNoFile;
        } else if (found.Ok()) {
          if (!S_ISREG(st.st_mode))
            v = Look::kNoFile;
          else if (static_cast<uint64_t>(st.st_size) != e.size)
            v = Look::kStale;
          else if (const Sha256* known = state.Known(path, FileIdentity::Of(st)))
            v = *known == e.sha256 ? Look::kCurrent : Look::kStale;
        }
        (*looks)[k] = v;
      }
    }
  };
  // What a thread could not take stays kAsk.
  const auto guarded = [&](SafeTree* tree) {
    try {
      look(tree);
    } catch (const std::exception&) {
    }
  };
  std::vector<std::unique_ptr<SafeTree>> trees;
  std::vector<std::thread> helpers;
  for (size_t i = 0; i < threads; ++i) {
    std::unique_ptr<SafeTree> tree(new SafeTree);
    if (!tree->OpenRootOf(m_folder.tree).Ok()) break;
    tree->LimitOpenDirectories(kLookFolders);
    trees.push_back(std::move(tree));
  }
  helpers.reserve(trees.size());  // from here on only a thread's start can fail
  for (size_t i = 1; i < trees.size(); ++i) {
    try {
      helpers.emplace_back(guarded, trees[i].get());
    } catch (const std::system_error&) {
      break;  // fewer helpers
    }
  }
  if (!trees.empty()) guarded(trees[0].get());
  for (std::thread& t : helpers) t.join();
}

// Which wanted files are whole in the staging folder already, which repeat
// the content of another path, and so how many bytes the run must fetch.
bool MirrorRun::PlanStaging() {
  std::vector<StagedFile*> all;
  for (Fetched& f : m_plan.fetched)
    for (StagedFile& s : f.files) all.push_back(&s);
  std::stable_sort(all.begin(), all.end(),
                   [](const StagedFile* a, const StagedFile* b) { return a->File().sha256 < b->File().sha256; });
  uint32_t kept = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    StagedFile& s = *all[i];
    if (i > 0 && all[i - 1]->File().sha256 == s.File().sha256) {
      if (all[i - 1]->File().size != s.File().size)
        return BadIndex("'" + all[i - 1]->Path() + "' and '" + s.Path() + "' are listed with one SHA-256 and two sizes",
                        s.Path());
      s.copy = all[i - 1]->copy + 1;
      continue;
    }
    if (Stopping()) return Cancelled();
    if (m_folder.kept.empty()) {
      m_plan.needBytes += s.File().size;
      ++m_plan.filesToFetch;
      continue;
    }
    const std::string name = HexOf(s.File().sha256);
    if (m_folder.kept.count(name)) {
      m_folder.kept.erase(name);
      s.kept = VerifyKept(s.File(), name);
      if (Stopping()) return Cancelled();
      if (s.kept) {
        ++kept;
        continue;
      }
    }
    uint64_t have = 0;
    auto part = m_folder.kept.find(name + kPartSuffix);
    if (part != m_folder.kept.end()) {
      struct stat st;
      if (::fstatat(m_folder.staging, part->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_nlink == 1)
        have = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), s.File().size);
    }
    m_plan.needBytes += s.File().size - have;
    ++m_plan.filesToFetch;
  }
  if (kept) m_observer->Journal(0, "Files fetched by an earlier run are used", std::to_string(kept));
  return true;
}

// A whole file an earlier run left under its digest's name: used only when
// its content still has that digest (a crash may have left it damaged).
bool MirrorRun::VerifyKept(const ListedFile& e, const std::string& name) {
  const int fd = OpenRegularFile(m_folder.staging, name);
  struct stat st;
  bool good = fd >= 0 && TakesUp(fd, &st) && static_cast<uint64_t>(st.st_size) == e.size;
  Sha256Stream hash;
  Sha256 digest;
  good = good && HashPrefix(fd, e.size, &hash, m_buffer.get()) && hash.Final(&digest) && digest == e.sha256;
  if (!good) {
    if (fd >= 0) ::close(fd);
    // A stop halfway through the check leaves it for the next run.
    if (!Stopping()) ::unlinkat(m_folder.staging, name.c_str(), 0);
    return false;
  }
  // It goes to the disk with the files fetched now, before it is placed.
  ToPlace(fd);
  return true;
}

// Whether the mirror's copy is a regular file of the listed size and digest.
// One lstat per file: a file whose device, inode, size and modification
// time (to the nanosecond) are those the state recorded with its digest is
// taken to hold that content unread, as rsync trusts size and time. A write
// that changes the file moves its time, so only someone who also sets the
// time back (as a test does) can make it pass; any file the state does not
// know, or knows otherwise, is read and hashed once.
// `present`: a regular file stands there.
bool MirrorRun::IsCurrent(const std::string& path, const ListedFile& e, bool* current, bool* present) {
  *current = false;
  *present = false;
  struct stat st;
  const FsError found = m_folder.tree.Stat(path, &st);
  if (found.code == ENOENT || found.code == ENOTDIR) return true;
  if (!found.Ok()) return CannotWrite(found.message);
  *present = S_ISREG(st.st_mode);
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != e.size) return true;
  const FileIdentity identity = FileIdentity::Of(st);
  if (const Sha256* known = State().Known(path, identity)) {
    *current = *known == e.sha256;
    return true;
  }
  // Unknown to the state: its content decides, and is remembered.
  int fd = -1;
  if (!m_folder.tree.OpenRegularFile(path, &fd).Ok()) return true;
  Sha256Stream hash;
  bool ok = true;
  for (;;) {
    if (Stopping()) {
      ::close(fd);
      return Cancelled();
    }
    const ssize_t n = ::read(fd, m_buffer.get(), kHashChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    hash.Update(m_buffer.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  Sha256 digest;
  if (!ok || !hash.Final(&digest)) return true;
  State().Remember(path, identity, digest);
  *current = digest == e.sha256;
  return true;
}

// A new file in the staging folder, its name in `name`.
int MirrorRun::CreateStaged(const char* suffix, std::string* name) {
  *name = std::to_string(m_stage.stagedCount++) + suffix;
  return ::openat(m_folder.staging, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The indexes an earlier run published that this one does not read.
bool MirrorRun::ReadPublished() {
  std::set<std::string> ours;
  for (const Group& g : m_plan.groups) ours.insert(g.index);
  for (const std::string& index : State().Indexes()) {
    if (ours.count(index)) continue;
    int fd = -1;
    FsError e;
    if (const int injected = Fault("other index")) e.code = injected;
    else e = m_folder.tree.OpenRegularFile(index, &fd);
    if (NothingPublished(e.code)) continue;  // gone: it lists nothing
    m_plan.published.insert(index);
    // One that is there but cannot be read still lists what it lists: the
    // files it may hold back are not told, so none is removed.
    const auto unreadable = [&] {
      m_plan.removalsBlocked = true;
      m_observer->Journal(0, "An index in the updates folder cannot be read; no file is removed", index);
    };
    struct stat st;
    if (!e.Ok() || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > m_request.maxIndexBytes) {
      if (fd >= 0) ::close(fd);
      unreadable();
      continue;
    }
    UpdateIndex parsed;
    const IndexParseResult r = ParseFile(fd, static_cast<uint64_t>(st.st_size), &parsed);
    ::close(fd);
    if (r.status == IndexStatus::kCancelled) return Cancelled();
    if (r.status != IndexStatus::kOk) {
      unreadable();
      continue;
    }
    m_plan.others.emplace_back(index, std::move(parsed));
  }
  return true;
}

// Clashes of every path the published indexes will list, found before anything moves.
bool MirrorRun::CheckClashes() {
  std::vector<Listed> listed;
  std::vector<size_t> runs;  // where each run in PathOrder ends
  auto addIndex = [&](const std::string& index, const UpdateIndex& parsed) {
    m_plan.reserved.push_back(index);
    m_plan.reserved.push_back(SignaturePath(index));
    // Each index is in PathOrder already (its reader found it): only the runs are merged.
    for (size_t k = 0; k < parsed.Count(); ++k) {
      const size_t i = parsed.Sorted(k);
      listed.push_back(Listed{parsed.Path(i), &parsed.File(i), &index});
    }
    runs.push_back(listed.size());
  };
  size_t count = 0;
  for (const Fetched& f : m_plan.fetched) count += f.index.Count();
  for (const auto& o : m_plan.others) count += o.second.Count();
  listed.reserve(count + 2 * (m_plan.fetched.size() + m_plan.others.size() + m_plan.published.size()));
  m_plan.reserved.reserve(2 * (m_plan.fetched.size() + m_plan.others.size() + m_plan.published.size()));
  for (const Fetched& f : m_plan.fetched) addIndex(f.group->index, f.index);
  for (const auto& o : m_plan.others) addIndex(o.first, o.second);
  for (const std::string& index : m_plan.published) {
    // Unreadable ones still hold their paths.
    if (std::none_of(m_plan.others.begin(), m_plan.others.end(), [&](const auto& o) { return o.first == index; })) {
      m_plan.reserved.push_back(index);
      m_plan.reserved.push_back(SignaturePath(index));
    }
  }
  const auto before = [](const Listed& x, const Listed& y) { return PathOrder(x.path, y.path); };
  const size_t reservedAt = listed.size();
  for (size_t i = 0; i < m_plan.reserved.size(); ++i)
    listed.push_back(Listed{m_plan.reserved[i], nullptr, &m_plan.reserved[i & ~size_t(1)]});
  std::sort(listed.begin() + static_cast<ptrdiff_t>(reservedAt), listed.end(), before);
  runs.push_back(listed.size());
  for (size_t r = 1; r < runs.size(); ++r)
    std::inplace_merge(listed.begin(), listed.begin() + static_cast<ptrdiff_t>(runs[r - 1]),
                       listed.begin() + static_cast<ptrdiff_t>(runs[r]), before);
  for (size_t i = 1; i < listed.size(); ++i) {
    const Listed& a = listed[i - 1];
    const Listed& b = listed[i];
    if (b.path == a.path) {
      const std::string p(a.path);
      if (a.entry && b.entry) {
        if (a.entry->sha256 == b.entry->sha256 && a.entry->size == b.entry->size) continue;
        return BadIndex("'" + p + "' is listed with two digests, by '" + *a.index + "' and '" + *b.index + "'",
                        *b.index);
      }
      const Listed& entry = a.entry ? a : b;
      if (entry.entry)
        return BadIndex("'" + *entry.index + "' lists '" + p + "', the path of an index or its signature",
                        *entry.index);
      return BadIndex("two indexes of the mirror share the path '" + p + "'", p);
    }
    if (PathsClash(a.path, b.path))
      return BadIndex("'" + std::string(a.path) + "' (of '" + *a.index + "') is also the folder of '" + std::string(b.path) + "' (of '" +
                          *b.index + "')",
                      *b.index);
  }
  return true;
}

}  // namespace run
}  // namespace updater_module
