#include "platform/surface/surface.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
};
static_assert(sizeof(Header) <= kHeaderSize);
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the use count is shared between processes");

thread_local char errorText[256];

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
  ~OwnedNames() { removeAll(); }
  void removeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t id : ids_) {
      char name[32];
      nameFor(id, name);
      shm_unlink(name);
    }
    ids_.clear();
  }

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
  auto *header = new (memory) Header{kMagic, id, width, height, bytesPerRow, {0}};
  ownedNames().add(id);
  return new Surface{header, size, id, width, height, bytesPerRow, true, 0, now ? -1 : fd};
}

Surface *open(uint32_t id) {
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
  return new Surface{header, size, id, width, height, bytesPerRow, false, 0};
}

void destroy(Surface *surface) {
  if (!surface) return;
  if (surface->glTexture) glDeleteTextures(1, &surface->glTexture);
  if (surface->unreservedFd >= 0) close(surface->unreservedFd);
  if (surface->owner) {
    char name[32];
    nameFor(surface->id, name);
    shm_unlink(name);
    ownedNames().remove(surface->id);
  }
  munmap(surface->header, surface->mappedSize);
  delete surface;
}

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
