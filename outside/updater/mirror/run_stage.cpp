// What the plan asks for, fetched into the staging folder.
#include "mirror/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <functional>

#include "index/regular_file.h"

namespace updater_module {
namespace run {

bool MirrorRun::StageAll() {
  Progress();
  for (Fetched& f : m_plan.fetched)
    if (!StageGroup(&f)) return false;
  int error = Fault("sync");
  if (!error) error = m_stage.syncs.Finish();
  // The staged names too, for the placement that moves them (an
  // up-to-date run has none: its folder is not synced for nothing).
  if (!error && m_stage.staged && ::fsync(m_folder.staging) != 0) error = errno;
  if (error) return CannotWrite(std::strerror(error));
  return !Stopping() || Cancelled();
}

// Hashes the first `size` bytes of the file, through `buffer` (kHashChunk bytes).
bool MirrorRun::HashPrefix(int fd, uint64_t size, Sha256Stream* hash, char* buffer) {
  for (uint64_t at = 0; at < size;) {
    if (Halted()) return false;
    const ssize_t n =
        ::pread(fd, buffer, static_cast<size_t>(std::min<uint64_t>(kHashChunk, size - at)), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hash->Update(buffer, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return hash->Ok();
}

// What the index's selected entries need, staged with the index itself.
// The files of a folder source are copied a few at a time on threads of
// their own; the run's thread still takes each file in the list's order
// (its journal line, what it said, its result), so the journal, the
// progress and the first failure are those of a run one file at a time.
bool MirrorRun::StageGroup(Fetched* fetched) {
  Fetched& f = *fetched;
  const Group& group = *f.group;
  // The files to fetch in order; a job has a slot of its own only while
  // it is out (at most as many as threads), so a large run holds little per file.
  std::vector<const StagedFile*> order;
  std::vector<bool> takenUp;
  for (const StagedFile& s : f.files) {
    if (s.copy || s.kept) continue;
    order.push_back(&s);
    takenUp.push_back(m_folder.kept.erase(HexOf(s.File().sha256) + kPartSuffix) > 0);
  }
  const size_t threads = Stagers(order.size());
  std::unique_ptr<StageJob[]> slots(new StageJob[std::max<size_t>(1, threads)]);
  const auto slot = [&](size_t job) -> StageJob& { return slots[job % std::max<size_t>(1, threads)]; };
  std::unique_ptr<OrderedPool> pool;
  if (threads)
    pool.reset(new OrderedPool(order.size(), threads, [&](size_t job, size_t worker) {
      StageJob& j = slot(job);
      j.Reset(order[job], takenUp[job], false);
      try {
        Stage(&j, m_stage.stagers[worker].get());
      } catch (const std::exception& e) {
        Give(&j, RunFinish::kInternal, e.what());  // out of memory, on another thread
      }
    }));
  size_t next = 0;
  bool ok = true;
  for (const StagedFile& s : f.files) {
    if (Stopping()) {
      ok = Cancelled();
      break;
    }
    if (s.copy) {
      if (!(ok = StageCopy(s))) break;
    } else if (!s.kept) {
      StageJob& job = slot(next++);
      ++m_stage.fileNumber;
      // The host reads the progress when it takes the line.
      Progress();
      m_observer->Journal(updater::kJournalCodeFileName,
                          "Downloading file " + std::to_string(m_stage.fileNumber) + " of " +
                              std::to_string(m_plan.filesToFetch),
                          s.Path());
      m_stage.head = &job;
      if (pool) {
        pool->Wait(next - 1, kProgressInterval, [this] { Progress(); });
      } else {
        if (!m_stage.runStager) m_stage.runStager.reset(new Stager(m_plan.source.get()));
        job.Reset(order[next - 1], takenUp[next - 1], true);
        Stage(&job, m_stage.runStager.get());
      }
      m_stage.head = nullptr;
      if (!(ok = TakeStaged(&job))) break;
    }
  }
  if (pool) {
    // Files started ahead of where the run ended are ended too, and what
    // they made goes: the staging folder holds what a run one file at a
    // time would have left.
    m_stage.abort = true;
    const size_t started = pool->Stop();
    m_stage.abort = false;
    for (size_t j = next; j < started; ++j) DropAhead(&slot(j));
  }
  if (!ok) return false;
  // The index and its signature are staged when the mirror's copies differ.
  if (!SameAsMirror(group.index, f.text)) {
    f.stagedIndex = f.text.name;
    ToPlace(f.text.Release());
  } else {
    DropStaged(&f.text);
  }
  return !KeysTrusted() || StageIfChanged(SignaturePath(group.index), f.signature, ".sig", &f.stagedSignature);
}

// Another path with the content of a file staged before: a copy of it.
bool MirrorRun::StageCopy(const StagedFile& s) {
  const std::string from = HexOf(s.File().sha256);
  const std::string name = StagedName(s);
  ClearEntry(m_folder.staging, name);
  const int in = OpenRegularFile(m_folder.staging, from);
  const int out = in < 0 ? -1
                         : ::openat(m_folder.staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0644);
  int error = in < 0 || out < 0 ? errno : Fault("write");
  for (uint64_t at = 0; !error && at < s.File().size;) {
    const ssize_t n = ::read(in, m_buffer.get(), kHashChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAll(out, m_buffer.get(), static_cast<size_t>(n))) error = n == 0 ? EIO : errno;
    at += n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  if (in >= 0) ::close(in);
  if (error) {
    if (out >= 0) ::close(out);
    ::unlinkat(m_folder.staging, name.c_str(), 0);
    return CannotWrite(s.Path() + ": " + std::strerror(error));
  }
  ToPlace(out);
  return true;
}

// The most a request for `bytes` of a file may take: what they need at the
// floor rate, and the connection time-out twice (to connect, and for an
// answer to begin). So a whole run is bounded by the sizes of its files.
// An index's at a rate of its own (`floor`), as its cap is far above its size.
uint64_t MirrorRun::TimeLimitMs(uint64_t bytes, uint32_t floor) const {
  const network_services::TransferOptions& t = m_request.transfer;
  const uint64_t rate = std::max<uint32_t>(1, floor ? floor : t.floorBytesPerSecond);
  return t.connectTimeoutMs + uint64_t{t.lowSpeedSeconds} * 1000 + bytes * 1000 / rate;
}

std::string MirrorRun::IndexTooLarge() const {
  const uint64_t cap = m_request.maxIndexBytes;
  return "index larger than " +
         (cap % (1u << 20) == 0 ? std::to_string(cap >> 20) + " MiB" : std::to_string(cap) + " bytes");
}

// A staged file the placement will move: on its way to the disk.
void MirrorRun::ToPlace(int fd) {
  m_stage.syncs.Add(fd);
  m_stage.staged = true;
}

// Threads to stage `count` files with (each with its own stager), or 0 to
// stage them one at a time on the run's thread.
size_t MirrorRun::Stagers(size_t count) {
  if (count < 2) return 0;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t want = std::min({kCopiesInFlight, cores, count});
  if (want < 2) return 0;
  while (m_stage.stagers.size() < want) {
    std::unique_ptr<UpdateSource> another = m_plan.source->Another();
    if (!another) break;
    m_stage.stagers.emplace_back(new Stager(another.get()));
    m_stage.stagers.back()->own = std::move(another);
  }
  return m_stage.stagers.size() < 2 ? 0 : std::min(want, m_stage.stagers.size());
}

// Whose turn it is: what it said goes out, and its result counts.
bool MirrorRun::TakeStaged(StageJob* job) {
  for (const Said& s : job->said)
    if (s.trace)
      m_observer->Trace(s.message);
    else
      m_observer->Journal(s.code, s.message, s.parameter);
  job->said.clear();
  m_stage.doneBytes += job->counted.load();
  if (!job->ok) return Fail(job->finish, job->detail, job->journal);
  ToPlace(job->fd);
  job->fd = -1;
  return true;
}

// A file staged ahead of a run that ended before its turn.
void MirrorRun::DropAhead(StageJob* job) {
  if (job->fd >= 0) ::close(job->fd);
  job->fd = -1;
  if (job->takenUp) return;  // an earlier run's part stays as it was kept
  const std::string name = HexOf(job->file->File().sha256);
  ::unlinkat(m_folder.staging, (name + kPartSuffix).c_str(), 0);
  if (job->ok) ::unlinkat(m_folder.staging, name.c_str(), 0);
}

void MirrorRun::Say(StageJob* job, int32_t code, const std::string& message, const std::string& parameter) {
  if (job->direct)
    m_observer->Journal(code, message, parameter);
  else
    job->said.push_back(Said{false, code, message, parameter});
}

void MirrorRun::Tell(StageJob* job, const std::string& line) {
  if (job->direct)
    m_observer->Trace(line);
  else
    job->said.push_back(Said{true, 0, line, std::string()});
}

// The file's failure, for the run's thread to report in its turn.
bool MirrorRun::Give(StageJob* job, RunFinish finish, const std::string& detail,
                 const std::string& journal) {
  job->ok = false;
  job->finish = finish;
  job->detail = detail;
  job->journal = journal;
  return false;
}

// The file from the source into the staging folder as "<sha256>.part"
// (taking up what an earlier try left of it), hashed and counted while it
// is written, and once whole and verified renamed to "<sha256>". A cut
// transfer goes on from where it stopped; a part that does not verify is
// fetched once more whole before the file counts as damaged. Runs on the
// run's thread or on a stager's; the outcome is left in `job`.
bool MirrorRun::Stage(StageJob* job, Stager* stager) {
  const std::string path = job->file->Path();
  const ListedFile& e = job->file->File();
  const std::string name = HexOf(e.sha256);
  const std::string part = name + kPartSuffix;
  int fd = -1;
  struct stat st;
  if (job->takenUp) {
    // Only a file of the staging folder alone: a link to one elsewhere
    // would have that file written through.
    fd = ::openat(m_folder.staging, part.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !TakesUp(fd, &st)) {
      ::close(fd);
      fd = -1;
    }
  }
  for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
    fd = ::openat(m_folder.staging, part.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Whatever stands there (a part that could not be taken up) goes.
    if (fd < 0 && errno == EEXIST) ClearEntry(m_folder.staging, part);
    st.st_size = 0;
  }
  if (fd < 0) return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(errno));

  BufferedWriter& writer = stager->writer;
  writer.Reset(fd);
  Sha256Stream hash;
  uint64_t received = static_cast<uint64_t>(st.st_size);
  // Of the bytes the plan counted for this file, those done (never more:
  // the progress does not go back when a server starts a file over).
  const uint64_t need = e.size - std::min(received, e.size);
  uint64_t counted = 0;
  bool tooLarge = false;
  int writeError = 0;
  // Whether what the file holds was pieced together (taken up from before, or
  // the rest of a cut transfer) rather than fetched whole at once.
  bool resumed = received > 0;
  const auto startOver = [&]() {
    writer.Drop();
    if (::ftruncate(fd, 0) != 0) {
      writeError = errno;
      return false;
    }
    hash.Reset();
    received = 0;
    resumed = false;
    return true;
  };
  // What the buffer holds reaches the file before the file is looked at,
  // asked for again, or closed.
  const auto flush = [&]() {
    if (writer.Flush()) return true;
    if (!writeError) writeError = errno ? errno : EIO;
    return false;
  };
  if (resumed && !stager->buffer) stager->buffer.reset(new char[kHashChunk]);
  if (resumed && (received > e.size || !HashPrefix(fd, received, &hash, stager->buffer.get()))) {
    if (Halted()) {
      ::close(fd);
      return Give(job, RunFinish::kCancelled);
    }
    if (!startOver()) {
      ::close(fd);
      return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(writeError));
    }
  }
  const UpdateSource::Receiver receive = [&](const char* data, size_t size) {
    if (Halted()) return false;
    if (received + size > e.size) {
      tooLarge = true;
      return false;
    }
    hash.Update(data, size);
    if ((writeError = Fault("write")) != 0 || !writer.Append(data, size)) {
      if (!writeError) writeError = errno;
      return false;
    }
    received += size;
    const uint64_t add = std::min<uint64_t>(size, need - counted);
    counted += add;
    job->counted.store(counted);
    m_stage.totalBytes += size;
    if (job->direct) MaybeProgress();
    return true;
  };

  FetchResult r;
  Sha256 digest{};
  bool verified = false;
  for (int pass = 0; pass < 2 && !verified; ++pass) {
    if (pass == 1) {
      // Pieced together, it did not verify: the whole file once more.
      if (!resumed || !startOver()) break;
      Say(job, 0, "A file put together from pieces did not check out; it is fetched again whole", path);
    }
    // A part an earlier run left whole needs no request.
    r = FetchResult();
    if (received < e.size || e.size == 0)
      r = FetchWithResume(job, stager->source, path, e, receive, &received, startOver, flush, &resumed);
    if (r.status == FetchStatus::kOk && !flush()) r.status = FetchStatus::kStoppedByReceiver;
    if (r.status != FetchStatus::kOk) break;
    verified = received == e.size && hash.Final(&digest) && digest == e.sha256;
    if (!verified) hash.Reset();
  }
  if (r.status != FetchStatus::kOk) {
    if (!tooLarge && !writeError) flush();
    ::close(fd);
    // What came whole so far stays for the next try, a run's or a later one's.
    if (received == 0 || tooLarge || writeError) ::unlinkat(m_folder.staging, part.c_str(), 0);
    if (r.status == FetchStatus::kCancelled || (r.status == FetchStatus::kStoppedByReceiver && Halted()))
      return Give(job, RunFinish::kCancelled);
    if (tooLarge) return Give(job, RunFinish::kDamagedFile, path, "Damaged file: larger than the index says");
    if (writeError) return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(writeError));
    if (r.status == FetchStatus::kNotFound)
      return Give(job, RunFinish::kMissingFile, r.message, "Damaged update source: a listed file is missing");
    return Give(job, RunFinish::kSourceUnavailable, r.message);
  }
  if (!verified) {
    ::close(fd);
    ::unlinkat(m_folder.staging, part.c_str(), 0);
    if (writeError) return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(writeError));
    if (!hash.Ok()) return Give(job, RunFinish::kInternal, "SHA-256 failed");
    if (received != e.size)
      return Give(job, RunFinish::kDamagedFile, path, "Damaged file: smaller than the index says");
    return Give(job, RunFinish::kDamagedFile, path, "Damaged file: its SHA-256 differs from the index");
  }
  if (::renameat(m_folder.staging, part.c_str(), m_folder.staging, name.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(error));
  }
  job->fd = fd;
  job->ok = true;
  return true;
}

// One request for the file from byte `*received` on, and again for the
// rest while a transfer is cut off after bringing more of it; a server
// that sends the whole file instead, or the wrong part, starts it over.
FetchResult MirrorRun::FetchWithResume(StageJob* job, UpdateSource* source, const std::string& path, const ListedFile& e,
                            const UpdateSource::Receiver& receive, uint64_t* received,
                            const std::function<bool()>& startOver, const std::function<bool()>& flush,
                            bool* pieced) {
  FetchResult r;
  for (uint32_t attempt = 0;; ++attempt) {
    const uint64_t before = *received;
    UpdateSource::Options options;
    options.from = before;
    options.timeLimitMs = TimeLimitMs(e.size - before);
    options.start = [&](uint64_t offset) {
      if (offset == before) {
        *pieced = *pieced || before > 0;
        return true;
      }
      return offset == 0 && startOver();
    };
    r = source->Fetch(path, receive, options);
    if (r.status == FetchStatus::kOk || r.status == FetchStatus::kCancelled || Halted()) break;
    Tell(job, FetchLine("Download of", path, r, source));
    if (attempt >= kResumeAttempts) break;
    if (!flush()) {
      r.status = FetchStatus::kStoppedByReceiver;
      break;
    }
    if (r.badRange && before > 0) {
      if (!startOver()) break;
      Say(job, 0, "The server answered with another part of the file; it is asked for whole", path);
    } else if (r.cut && *received > before) {
      Say(job, 0, "The transfer broke off; the rest of the file is asked for from byte " + std::to_string(*received),
          path);
    } else {
      break;
    }
  }
  return r;
}

// Stages `text` for `path` unless the mirror holds exactly that already.
bool MirrorRun::StageIfChanged(const std::string& path, const std::string& text, const char* suffix,
                               std::string* staged) {
  std::string old;
  if (ReadMirrorFile(path, m_request.maxIndexBytes, &old) && old == text) return true;
  const int fd = CreateStaged(suffix, staged);
  int error = fd < 0 ? errno : Fault("write");
  if (fd >= 0 && !error && !WriteAll(fd, text.data(), text.size())) error = errno;
  if (error) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(m_folder.staging, staged->c_str(), 0);
    return CannotWrite(path + ": " + std::strerror(error));
  }
  ToPlace(fd);
  return true;
}

// Whether the mirror holds exactly the staged file at `path` already,
// compared a piece at a time.
bool MirrorRun::SameAsMirror(const std::string& path, const StagedText& file) {
  int dir = -1;
  if (!m_folder.tree.OpenParent(path, false, &dir).Ok()) return false;
  const int fd = OpenRegularFile(dir, SafeTree::LastSegment(path));
  struct stat st;
  bool same = fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == file.size;
  const size_t half = kHashChunk / 2;
  char* const ours = m_buffer.get();
  char* const theirs = ours + half;
  for (uint64_t at = 0; same && at < file.size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(half, file.size - at));
    if (!ReadAt(file.fd, ours, want, at) || !ReadAt(fd, theirs, want, at) || std::memcmp(ours, theirs, want) != 0)
      same = false;
    at += want;
  }
  if (fd >= 0) ::close(fd);
  return same;
}

bool MirrorRun::ReadAt(int fd, char* data, size_t size, uint64_t at) {
  while (size) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

bool MirrorRun::ReadMirrorFile(const std::string& path, size_t limit, std::string* text) {
  int dir = -1, error = 0;
  return m_folder.tree.OpenParent(path, false, &dir).Ok() &&
         ReadRegularFile(dir, SafeTree::LastSegment(path), limit, text, &error);
}

}  // namespace run
}  // namespace updater_module
