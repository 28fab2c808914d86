#include "framework/gl_program_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"

namespace zem::gl::program_store {
namespace {

// No program of ours comes near this; a larger file is not one of ours.
constexpr size_t kLargestBinary = 64u << 20;

constexpr char kMagic[8] = {'Z', 'E', 'M', 'P', 'R', 'O', 'G', '1'};

struct Header {
  char magic[8];
  uint32_t format;
  uint32_t keyBytes;
  uint32_t binaryBytes;
  uint32_t unused;
  uint64_t checksum;  // of the format, the key and the binary
};
static_assert(sizeof(Header) == 32);

// FNV-1a: a torn or damaged file must not pass for a whole one, and the
// binary goes to a driver that may not check it itself.
uint64_t fnv(uint64_t hash, const void *data, size_t bytes) {
  const auto *byte = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ byte[i]) * 0x100000001b3ull;
  return hash;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

uint64_t checksumOf(uint32_t format, const char *key, size_t keyBytes, const char *binary, size_t binaryBytes) {
  uint64_t hash = fnv(kFnvStart, &format, sizeof format);
  hash = fnv(hash, key, keyBytes);
  return fnv(hash, binary, binaryBytes);
}

// A file's time is its last use: set when it is written, and moved on when
// a run loads it and it is older than a day, so that a start doesn't write
// to the disk each time.
constexpr time_t kDay = 24 * 60 * 60;
constexpr time_t kUnusedFor = 30 * kDay;
// A write takes milliseconds; a temporary file this old was left.
constexpr time_t kLeftFor = kDay;

bool isHex(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  }
  return true;
}

// Whether `name` is one this store gives a program's file (pathOf), or its
// temporary file (writeFile), which `temporary` then says.
bool isStoresName(const char *name, bool *temporary) {
  constexpr size_t kHex = 16;
  constexpr char kSuffix[] = ".program";
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  const size_t length = strlen(name);
  if (length < kHex + kSuffixLength || !isHex(name, kHex) || memcmp(name + kHex, kSuffix, kSuffixLength) != 0)
    return false;
  *temporary = length != kHex + kSuffixLength;
  return !*temporary || (length == kHex + kSuffixLength + 7 && name[kHex + kSuffixLength] == '.');  // ".XXXXXX"
}

std::atomic<void (*)()> whileSweeping{nullptr};

// Set for the run when the cache folder has no room.
std::atomic<bool> turnedOff{false};

// What the driver's cache and a few programs take at first.
constexpr off_t kRoomNeeded = off_t{4} << 20;

// 0 when `base` (made if need be) takes a write of kRoomNeeded bytes, else
// the error number of what failed. The trial file has no name where the
// file system allows it, so that nothing is left if the process ends here.
int roomIn(const std::string &base) {
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0) return errno;
  std::string named;
  int file = open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    named = base + "/.zem-room-XXXXXX";
    file = mkostemp(named.data(), O_CLOEXEC);
  }
  if (file < 0) return errno;
  const int error = posix_fallocate(file, 0, kRoomNeeded);
  close(file);
  if (!named.empty()) unlink(named.c_str());
  return error;
}

// Why the files of `folder` can't be trusted to hold programs, or null when
// they can; `directory` is the folder opened. A folder others may write to
// may hold anything, put there by anyone.
const char *distrustOfFolder(int directory) {
  struct stat status;
  if (fstat(directory, &status) != 0) return "the folder can't be examined";
  if (status.st_uid != geteuid()) return "the folder belongs to another user";
  if (status.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to the folder";
  return nullptr;
}

const char *distrustOfFile(const struct stat &status) {
  if (status.st_uid != geteuid()) return "a file there belongs to another user";
  if (status.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to a file there";
  return nullptr;
}

// Said once: every later program would be refused for the same reason.
void warnDistrust(const std::string &folder, const char *why) {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    ZEM_LOG("Warning: Compiled programs in %s aren't loaded, since %s; they are compiled instead.",
            ZemLog_quote(folder).c_str(), why);
  }
}

// Sweeps handed to the pool, for those that wait for them.
zem::dispatch::Group *sweeps() {
  static zem::dispatch::Group *group = zem::dispatch::groupCreate();
  return group;
}

std::string text(const GLubyte *string) { return string ? reinterpret_cast<const char *>(string) : ""; }

void appendStage(std::string &key, const char *stage, const char *source) {
  key += stage;
  if (!source) {
    key += " none\n";
    return;
  }
  key += ' ' + std::to_string(strlen(source)) + '\n';
  key += source;
  key += '\n';
}

// The contents of the open `file`, which is closed; false unless it is a
// regular file of a size a program may have. `status` gets its status.
bool readOpened(int file, struct stat *status, std::string *contents) {
  const size_t largest = sizeof(Header) + (1u << 20) + kLargestBinary;
  if (fstat(file, status) != 0 || !S_ISREG(status->st_mode) || static_cast<size_t>(status->st_size) > largest) {
    close(file);
    return false;
  }
  contents->resize(static_cast<size_t>(status->st_size));
  size_t got = 0;
  while (got < contents->size()) {
    ssize_t read = ::read(file, contents->data() + got, contents->size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  close(file);
  contents->resize(got);
  return true;
}

// The stored file of `key` in `where`, when it is there and the user's
// alone; a link is no file. `touch` is set when the file is in use but
// old enough that its time should move on. The warning about a file or
// folder that isn't the user's alone is said here.
bool readTrusted(const std::string &where, const std::string &key, std::string *contents, bool *touch) {
  int directory = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  const std::string path = pathOf(where, key);
  const char *name = path.c_str() + where.size() + 1;
  const char *distrust = distrustOfFolder(directory);
  bool read = false;
  struct stat status;
  if (!distrust) {
    // Not blocking: a pipe where the file should be would otherwise hold
    // the start (and the GL lock) until something writes into it.
    int file = openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    read = file >= 0 && readOpened(file, &status, contents);
    if (read) distrust = distrustOfFile(status);
  }
  close(directory);
  if (distrust) {
    warnDistrust(where, distrust);
    return false;
  }
  *touch = read && time(nullptr) - status.st_mtime >= kDay;
  return read;
}

}  // namespace

std::string cacheFolder() {
  const char *cache = getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return cache;
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') {
    const struct passwd *user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return "";
  return std::string(home) + "/.cache";
}

std::string folder() {
  if (turnedOff.load()) return "";
  const std::string base = cacheFolder();
  if (base.empty()) return "";
  char *name = ZemApp_getName();
  std::string result = base + '/' + (name && *name ? name : "zem") + "/programs";
  free(name);
  return result;
}

bool checkCacheRoom() {
  const std::string base = cacheFolder();
  if (base.empty()) return true;
  const int error = roomIn(base);
  if (error == 0) return true;
  // Read by the driver when it starts, which is why this runs before GL does.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  turnedOff.store(true);
  ZEM_LOG("Warning: The cache folder %s can't take a write of %d MB (%s), so the graphics driver's shader cache and "
          "the compiled programs kept there are off for this run.",
          ZemLog_quote(base).c_str(), static_cast<int>(kRoomNeeded >> 20), strerror(error));
  return false;
}

std::string keyOf(const char *vertex, const char *geometry, const char *fragment, int elementAssemblyMethod,
                  unsigned int expectedOutputPrimitiveCount) {
  std::string key = "vendor " + text(glGetString(GL_VENDOR)) + "\nrenderer " + text(glGetString(GL_RENDERER)) +
                    "\nversion " + text(glGetString(GL_VERSION)) + "\nlanguage " +
                    text(glGetString(GL_SHADING_LANGUAGE_VERSION)) + "\nassembly " +
                    std::to_string(elementAssemblyMethod) + ' ' + std::to_string(expectedOutputPrimitiveCount) + '\n';
  appendStage(key, "vertex", vertex);
  appendStage(key, "geometry", geometry);
  appendStage(key, "fragment", fragment);
  return key;
}

std::string pathOf(const std::string &folder, const std::string &key) {
  char name[32];
  snprintf(name, sizeof name, "%016llx.program",
           static_cast<unsigned long long>(fnv(kFnvStart, key.data(), key.size())));
  return folder + '/' + name;
}

std::string encode(const std::string &key, GLenum format, const std::string &binary) {
  Header header{};
  memcpy(header.magic, kMagic, sizeof kMagic);
  header.format = format;
  header.keyBytes = static_cast<uint32_t>(key.size());
  header.binaryBytes = static_cast<uint32_t>(binary.size());
  header.checksum = checksumOf(header.format, key.data(), key.size(), binary.data(), binary.size());
  std::string contents(reinterpret_cast<const char *>(&header), sizeof header);
  contents += key;
  contents += binary;
  return contents;
}

bool decode(const std::string &contents, const std::string &key, GLenum *format, std::string *binary) {
  Header header;
  if (contents.size() < sizeof header) return false;
  memcpy(&header, contents.data(), sizeof header);
  if (memcmp(header.magic, kMagic, sizeof kMagic) != 0) return false;
  if (header.keyBytes != key.size() || header.binaryBytes == 0 || header.binaryBytes > kLargestBinary) return false;
  if (contents.size() != sizeof header + size_t{header.keyBytes} + header.binaryBytes) return false;
  const char *storedKey = contents.data() + sizeof header;
  const char *storedBinary = storedKey + header.keyBytes;
  if (memcmp(storedKey, key.data(), key.size()) != 0) return false;
  if (checksumOf(header.format, storedKey, header.keyBytes, storedBinary, header.binaryBytes) != header.checksum)
    return false;
  *format = header.format;
  binary->assign(storedBinary, header.binaryBytes);
  return true;
}

bool writeFile(const std::string &path, const std::string &contents) {
  const std::string folder = path.substr(0, path.rfind('/'));
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  std::string temporary = path + ".XXXXXX";
  int file = mkostemp(temporary.data(), O_CLOEXEC);
  if (file < 0) return false;
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t wrote = write(file, contents.data() + written, contents.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    written += static_cast<size_t>(wrote);
  }
  const bool whole = written == contents.size();
  const int writeError = errno;
  if (close(file) != 0 || !whole || rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = whole ? errno : writeError;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

bool readFile(const std::string &path, std::string *contents) {
  // Not blocking: a pipe where the file should be would otherwise hold the
  // start (and the GL lock) until something writes into it.
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return false;
  struct stat status;
  return readOpened(file, &status, contents);
}

void removeStale(const std::string &folder) {
  if (void (*hook)() = whileSweeping.load()) hook();
  int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) return;
  DIR *entries = fdopendir(directory);
  if (!entries) {
    close(directory);
    return;
  }
  const time_t now = time(nullptr);
  std::vector<std::pair<std::string, ino_t>> stale;
  while (const dirent *entry = readdir(entries)) {
    bool temporary = false;
    if (!isStoresName(entry->d_name, &temporary)) continue;
    struct stat status;
    if (fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (now - status.st_mtime >= (temporary ? kLeftFor : kUnusedFor)) stale.emplace_back(entry->d_name, status.st_ino);
  }
  // A store of this run may have renamed a new file into a stale one's
  // place since the folder was read: that one stays.
  for (const auto &[name, inode] : stale) {
    struct stat status;
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_ino == inode)
      unlinkat(directory, name.c_str(), 0);
  }
  closedir(entries);
}

bool available() {
  if (turnedOff.load()) return false;
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  return formats > 0;
}

bool load(const std::string &key, GLuint program) {
  const std::string where = folder();
  if (where.empty()) return false;
  std::string contents, binary;
  GLenum format = 0;
  bool touch = false;
  if (!readTrusted(where, key, &contents, &touch) || !decode(contents, key, &format, &binary)) return false;
  // A format the driver doesn't list (another driver's file that matched
  // by chance) would be a GL error rather than a refused load.
  GLint count = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
  if (count <= 0) return false;
  std::vector<GLint> formats(static_cast<size_t>(count));
  glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
  if (std::find(formats.begin(), formats.end(), static_cast<GLint>(format)) == formats.end()) return false;
  glProgramBinary(program, format, binary.data(), static_cast<GLsizei>(binary.size()));
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return false;
  // In use: not stale.
  if (touch) utimensat(AT_FDCWD, pathOf(where, key).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return true;
}

void store(const std::string &key, GLuint program) {
  const std::string where = folder();
  if (where.empty()) return;
  // What no later run would load is not written (nor the folder swept).
  if (int directory = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
    const char *distrust = distrustOfFolder(directory);
    close(directory);
    if (distrust) {
      warnDistrust(where, distrust);
      return;
    }
  }
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  if (length <= 0 || static_cast<size_t>(length) > kLargestBinary) return;
  std::string binary(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  GLenum format = 0;
  glGetProgramBinary(program, length, &written, &format, binary.data());
  if (written <= 0) return;
  binary.resize(static_cast<size_t>(written));
  const std::string path = pathOf(where, key);
  {
    // Only a run that stores adds files; once per folder is enough. The
    // sweep reads every entry of the folder (tens of milliseconds for a
    // large one) and needs no GL: on the pool, it holds no drawing.
    static std::mutex sweeping;
    static std::string swept;
    std::lock_guard<std::mutex> lock(sweeping);
    if (swept != where) {
      swept = where;
      zem::dispatch::groupAsync(sweeps(), zem::dispatch::globalQueue(), [where] { removeStale(where); });
    }
  }
  if (writeFile(path, encode(key, format, binary))) return;
  // Said once: every later program would fail the same way, and running
  // without stored programs costs only start-up time.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    ZEM_LOG("Warning: Couldn't keep compiled programs in %s (%s); each start compiles them again.",
            ZemLog_quote(where).c_str(), strerror(errno));
  }
}

bool waitForSweeps(double seconds) {
  return zem::dispatch::groupWait(sweeps(), zem::dispatch::time(zem::dispatch::kTimeNow,
                                                                static_cast<int64_t>(seconds * 1e9))) == 0;
}

}  // namespace zem::gl::program_store

namespace zem::gl::program_store::testing {

void setWhileSweeping(void (*hook)()) { whileSweeping = hook; }

}  // namespace zem::gl::program_store::testing
