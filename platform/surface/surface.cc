#include "platform/surface/surface.h"

#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace zem::surface {
namespace {

constexpr uint32_t kMagic = 0x5a656d53;  // "ZemS"
constexpr size_t kHeaderSize = 4096;     // keeps the pixels page-aligned

// The start of the shared memory, read by every process that maps it.
struct Header {
  uint32_t magic;
  uint32_t id;
  uint16_t width;
  uint16_t height;
  uint32_t bytesPerRow;
  std::atomic<uint32_t> useCount;
  // Who made it: the process id, with the process's start time and its pid
  // namespace, so that a process of the same id later, or one of another
  // namespace sharing the folder, is never taken for the maker.
  int32_t makerPid;
  uint64_t makerStart;
  uint64_t makerNamespace;
};
static_assert(sizeof(Header) <= kHeaderSize);
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the use count is shared between processes");

thread_local char errorText[256];

// The start time of process `pid` (clock ticks after boot, from /proc), or 0
// when there is no such process.
uint64_t startTimeOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return 0;
  text[length] = '\0';
  // The name in parentheses may hold spaces and parentheses: the fields
  // counted are those after its last ")". The start time is field 22.
  const char *field = strrchr(text, ')');
  if (!field) return 0;
  for (int number = 2; number < 22 && field; ++number) field = strchr(field + 1, ' ');
  return field ? strtoull(field + 1, nullptr, 10) : 0;
}

// The pid namespace of this process (its inode), or 0 when unknown.
uint64_t pidNamespace() {
  struct stat status {};
  return stat("/proc/self/ns/pid", &status) == 0 ? static_cast<uint64_t>(status.st_ino) : 0;
}

struct Maker {
  int32_t pid;
  uint64_t start;
  uint64_t pidNamespace;
};

const Maker &thisProcess() {
  // Looked up again in a child after fork, which is another maker.
  static thread_local Maker maker{};
  if (maker.pid != getpid()) maker = {getpid(), startTimeOf(getpid()), pidNamespace()};
  return maker;
}

void fail(const char *what) { snprintf(errorText, sizeof errorText, "%s: %s", what, strerror(errno)); }

void nameFor(uint32_t id, char (&name)[32]) { snprintf(name, sizeof name, "/zem-surface-%08x", id); }

size_t sizeFor(uint16_t height, uint32_t bytesPerRow) { return kHeaderSize + size_t{height} * bytesPerRow; }

// The names of the surfaces this process made and has not destroyed; they are
// removed when the process exits, so pooled surfaces leave nothing behind.
class OwnedNames {
 public:
  void add(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.insert(id);
  }
  void remove(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.erase(id);
  }
  void removeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t id : ids_) {
      char name[32];
      nameFor(id, name);
      shm_unlink(name);
    }
    ids_.clear();
  }
  ~OwnedNames() { removeAll(); }

 private:
  std::mutex mutex_;
  std::set<uint32_t> ids_;
};

OwnedNames &ownedNames() {
  static OwnedNames names;
  // A process that ends through quick_exit (the runtime's end after a clean
  // stop, which leaves process-wide objects alone) removes them there.
  static const bool removedAtQuickExit = at_quick_exit([] { names.removeAll(); }) == 0;
  (void)removedAtQuickExit;
  return names;
}

// Memory of a surface made in this process's own memory: no other process
// can open it, but this one can, by its id, as long as its maker has not
// destroyed it. Every surface over it holds it; the last one unmaps it.
struct PrivateMemory {
  void *memory = nullptr;
  size_t size = 0;
  PrivateMemory() = default;
  PrivateMemory(const PrivateMemory &) = delete;
  PrivateMemory &operator=(const PrivateMemory &) = delete;
  ~PrivateMemory() {
    if (memory) munmap(memory, size);
  }
};

class PrivateSurfaces {
 public:
  // A fresh id for `memory`, or 0 when none could be drawn.
  uint32_t add(const std::shared_ptr<PrivateMemory> &memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < 16; ++attempt) {
      uint32_t id = 0;
      if (getrandom(&id, sizeof id, 0) != sizeof id || id == 0 || surfaces_.count(id)) continue;
      surfaces_.emplace(id, memory);
      return id;
    }
    return 0;
  }
  std::shared_ptr<PrivateMemory> find(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = surfaces_.find(id);
    return found == surfaces_.end() ? nullptr : found->second;
  }
  void remove(uint32_t id) {
    std::shared_ptr<PrivateMemory> removed;  // unmapped, if last, after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = surfaces_.find(id);
    if (found == surfaces_.end()) return;
    removed = std::move(found->second);
    surfaces_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<PrivateMemory>> surfaces_;
};

PrivateSurfaces &privateSurfaces() {
  static PrivateSurfaces &surfaces = *new PrivateSurfaces;  // outlives every thread that may still use it
  return surfaces;
}

}  // namespace

// The sizes and id are copies, checked once: another process can rewrite the
// shared header at any time, and nothing here may read past the mapping.
class Surface {
 public:
  Header *header = nullptr;
  size_t mappedSize = 0;
  uint32_t id = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t bytesPerRow = 0;
  bool owner = false;
  GLuint glTexture = 0;
  // The shared memory's descriptor, kept while its memory is not reserved.
  int unreservedFd = -1;
  // Set for a surface in this process's own memory (createPrivate).
  std::shared_ptr<PrivateMemory> privateMemory;
};

namespace {

// Reserved, not just sized: a store into memory the system can't provide
// would end the process with SIGBUS instead of failing.
bool reserve(int fd, size_t size) {
  if (int error = posix_fallocate(fd, 0, static_cast<off_t>(size))) {
    errno = error;
    fail("posix_fallocate");
    return false;
  }
  return true;
}

}  // namespace

Surface *create(uint16_t width, uint16_t height, Reserve reservation) {
  if (width == 0 || height == 0) {
    snprintf(errorText, sizeof errorText, "a surface of %ux%u pixels has no pixels", width, height);
    return nullptr;
  }
  // What makers killed outright left behind goes before this process adds
  // its own.
  static std::once_flag swept;
  std::call_once(swept, removeStaleSurfaces);
  uint32_t bytesPerRow = uint32_t{width} * 4;
  size_t size = sizeFor(height, bytesPerRow);
  // Random ids, so that a reader cannot guess another surface's id from one
  // it was given; O_EXCL keeps two makers from sharing one.
  int fd = -1;
  uint32_t id = 0;
  char name[32];
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    if (getrandom(&id, sizeof id, 0) != sizeof id || id == 0) continue;
    nameFor(id, name);
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    fail("shm_open");
    return nullptr;
  }
  // Sized without reserving, the pixels stay holes that read as zeros; only
  // the header's page is made now.
  const bool now = reservation == Reserve::Now;
  bool made = true;
  if (now) {
    made = reserve(fd, size);
  } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    fail("ftruncate");
    made = false;
  } else {
    made = reserve(fd, kHeaderSize);
  }
  if (!made) {
    close(fd);
    shm_unlink(name);
    return nullptr;
  }
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    fail("mmap");
    close(fd);
    shm_unlink(name);
    return nullptr;
  }
  if (now) close(fd);
  const Maker &maker = thisProcess();
  auto *header =
      new (memory) Header{kMagic, id, width, height, bytesPerRow, {0}, maker.pid, maker.start, maker.pidNamespace};
  ownedNames().add(id);
  return new Surface{header, size, id, width, height, bytesPerRow, true, 0, now ? -1 : fd, nullptr};
}

Surface *createPrivate(uint16_t width, uint16_t height) {
  if (width == 0 || height == 0) {
    snprintf(errorText, sizeof errorText, "a surface of %ux%u pixels has no pixels", width, height);
    return nullptr;
  }
  uint32_t bytesPerRow = uint32_t{width} * 4;
  size_t size = sizeFor(height, bytesPerRow);
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    fail("mmap");
    return nullptr;
  }
  auto kept = std::make_shared<PrivateMemory>();
  kept->memory = memory;
  kept->size = size;
  uint32_t id = privateSurfaces().add(kept);
  if (!id) {
    snprintf(errorText, sizeof errorText, "no surface id could be drawn");
    return nullptr;
  }
  const Maker &maker = thisProcess();
  auto *header =
      new (memory) Header{kMagic, id, width, height, bytesPerRow, {0}, maker.pid, maker.start, maker.pidNamespace};
  return new Surface{header, size, id, width, height, bytesPerRow, true, 0, -1, std::move(kept)};
}

bool isShared(const Surface *surface) { return !surface->privateMemory; }

Surface *open(uint32_t id) {
  if (std::shared_ptr<PrivateMemory> kept = privateSurfaces().find(id)) {
    auto *header = static_cast<Header *>(kept->memory);
    return new Surface{header, kept->size, id, header->width, header->height, header->bytesPerRow, false, 0, -1,
                       std::move(kept)};
  }
  char name[32];
  nameFor(id, name);
  int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    fail("shm_open");
    return nullptr;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(kHeaderSize)) {
    snprintf(errorText, sizeof errorText, "surface %08x is not a surface", id);
    close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(status.st_size);
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED) {
    fail("mmap");
    return nullptr;
  }
  // The header comes from another process: read each field once, and trust
  // the sizes only when they fit the memory actually mapped.
  auto *header = static_cast<Header *>(memory);
  volatile const Header *shared = header;
  uint32_t magic = shared->magic, headerId = shared->id, bytesPerRow = shared->bytesPerRow;
  uint16_t width = shared->width, height = shared->height;
  bool wellFormed = magic == kMagic && headerId == id && width > 0 && height > 0 &&
                    bytesPerRow == uint32_t{width} * 4 && sizeFor(height, bytesPerRow) <= size;
  if (!wellFormed) {
    snprintf(errorText, sizeof errorText, "surface %08x has a malformed header", id);
    munmap(memory, size);
    return nullptr;
  }
  return new Surface{header, size, id, width, height, bytesPerRow, false, 0, -1, nullptr};
}

void destroy(Surface *surface) {
  if (!surface) return;
  if (surface->glTexture) glDeleteTextures(1, &surface->glTexture);
  if (surface->unreservedFd >= 0) close(surface->unreservedFd);
  if (surface->privateMemory) {
    if (surface->owner) privateSurfaces().remove(surface->id);
    delete surface;  // the memory goes with the last surface over it
    return;
  }
  if (surface->owner) {
    char name[32];
    nameFor(surface->id, name);
    shm_unlink(name);
    ownedNames().remove(surface->id);
  }
  munmap(surface->header, surface->mappedSize);
  delete surface;
}

int makerProcess(const Surface *surface) {
  volatile const Header *shared = surface->header;
  return shared->makerPid;
}

unsigned removeStaleSurfaces() {
  const Maker &self = thisProcess();
  DIR *folder = opendir("/dev/shm");
  if (!folder) return 0;
  unsigned removed = 0;
  while (dirent *entry = readdir(folder)) {
    unsigned id = 0;
    int consumed = 0;
    if (sscanf(entry->d_name, "zem-surface-%8x%n", &id, &consumed) != 1 || consumed != 20 ||
        entry->d_name[consumed] != '\0' || id == 0)
      continue;
    // Only this user's own surfaces, read without following links and
    // without waiting on whatever else a name may lead to.
    int fd = openat(dirfd(folder), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    unsigned char raw[sizeof(Header)];
    bool readable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                    status.st_size >= static_cast<off_t>(kHeaderSize) &&
                    pread(fd, raw, sizeof raw, 0) == static_cast<ssize_t>(sizeof raw);
    close(fd);
    if (!readable) continue;
    auto field = [&raw](size_t offset, auto &value) { memcpy(&value, raw + offset, sizeof value); };
    uint32_t magic = 0, headerId = 0;
    int32_t makerPid = 0;
    uint64_t makerStart = 0, makerNamespace = 0;
    field(offsetof(Header, magic), magic);
    field(offsetof(Header, id), headerId);
    field(offsetof(Header, makerPid), makerPid);
    field(offsetof(Header, makerStart), makerStart);
    field(offsetof(Header, makerNamespace), makerNamespace);
    bool stale = magic == kMagic && headerId == id && makerPid > 0 && makerNamespace != 0 &&
                 makerNamespace == self.pidNamespace && makerPid != self.pid &&
                 startTimeOf(makerPid) != makerStart;
    if (!stale) continue;
    char name[32];
    nameFor(id, name);
    if (shm_unlink(name) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

void removeOwnedNames() { ownedNames().removeAll(); }

uint32_t id(const Surface *surface) { return surface->id; }
uint16_t width(const Surface *surface) { return surface->width; }
uint16_t height(const Surface *surface) { return surface->height; }
uint32_t bytesPerRow(const Surface *surface) { return surface->bytesPerRow; }
uint8_t *pixels(Surface *surface) { return reinterpret_cast<uint8_t *>(surface->header) + kHeaderSize; }
const uint8_t *pixels(const Surface *surface) {
  return reinterpret_cast<const uint8_t *>(surface->header) + kHeaderSize;
}

GLuint texture(Surface *surface) {
  if (surface->glTexture) return surface->glTexture;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (!name) {
    snprintf(errorText, sizeof errorText, "glGenTextures gave no texture");
    return 0;
  }
  glBindTexture(GL_TEXTURE_RECTANGLE, name);
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width(surface), height(surface), 0, GL_BGRA,
               GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  surface->glTexture = name;
  return name;
}

bool storeTexture(Surface *surface) {
  if (!surface->glTexture) return false;
  if (surface->unreservedFd >= 0) {
    if (!reserve(surface->unreservedFd, surface->mappedSize)) return false;
    close(surface->unreservedFd);
    surface->unreservedFd = -1;
  }
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_RECTANGLE, surface->glTexture);
  glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels(surface));
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  return true;
}

bool loadTexture(Surface *surface) {
  GLuint name = texture(surface);
  if (!name) return false;
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_RECTANGLE, name);
  glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width(surface), height(surface), GL_BGRA,
                  GL_UNSIGNED_INT_8_8_8_8_REV, pixels(surface));
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  return true;
}

void markInUse(Surface *surface) { surface->header->useCount.fetch_add(1, std::memory_order_acq_rel); }

void signal(Surface *surface) {
  // A surface signalled more often than it was handed out stays at zero
  // rather than wrapping round to "in use" for ever.
  uint32_t count = surface->header->useCount.load(std::memory_order_acquire);
  while (count > 0 &&
         !surface->header->useCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
}

bool isInUse(const Surface *surface) { return surface->header->useCount.load(std::memory_order_acquire) > 0; }

const char *lastError() { return errorText; }

}  // namespace zem::surface
