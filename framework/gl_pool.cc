#include "framework/gl_pool.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/gl_program_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/surface/surface.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unused buffers, textures and surfaces are deleted once they have waited this
// long, and the oldest go first while they take more than the byte limit:
// a few times the largest object asked for (a window's worth of frames),
// within bounds. A sweep deletes them even when nothing more is asked of
// the pool, since then they would stay for good.
constexpr auto kIdleLife = std::chrono::seconds(10);
// Textures this large (a quarter of a 1024×1024 frame and up) are kept
// unused only as the one of their format and size, for a second: a render's
// new picture is taken while its output still holds the last one, which
// comes back just after, and the next render within that second (a key
// held down, lines stepped through) takes it instead of a new one. A new
// one is not cheap beside drawing: making one took 1.3 to 7 ms in a line
// change's path on a busy machine, more than the width render's drawing
// in it. Any other copy is deleted at once, and none waits the idle life,
// or a second copy of a window's picture would stay that long after every
// change.
constexpr auto kLargeIdleLife = std::chrono::seconds(1);
constexpr uint64_t kLargeTextureBytes = 1ull << 20;
constexpr uint64_t kIdleByteLimit = 256ull << 20;
constexpr uint64_t kSmallestIdleByteLimit = 16ull << 20;
constexpr uint64_t kLargestObjectsKept = 8;
std::atomic<uint64_t> largestObjectBytes{0};
std::atomic<int64_t> idleLifeMilliseconds{std::chrono::milliseconds(kIdleLife).count()};

Clock::duration idleLife() { return std::chrono::milliseconds(idleLifeMilliseconds.load()); }
Clock::duration largeIdleLife() { return std::min<Clock::duration>(idleLife(), kLargeIdleLife); }

uint64_t idleByteLimit() {
  return std::clamp(kLargestObjectsKept * largestObjectBytes.load(std::memory_order_relaxed), kSmallestIdleByteLimit,
                    kIdleByteLimit);
}

void noteObjectBytes(uint64_t bytes) {
  uint64_t largest = largestObjectBytes.load(std::memory_order_relaxed);
  while (bytes > largest && !largestObjectBytes.compare_exchange_weak(largest, bytes, std::memory_order_relaxed)) {
  }
}
// A surface handed to a reader that never signals it (one that died) is let
// go after this long; a reader that has it open keeps its own mapping.
constexpr auto kAbandonedLife = std::chrono::seconds(60);

// Bookkeeping is guarded by this mutex; GL work happens inside performs. A
// perform may take it, but nothing holding it starts a perform. The pool's
// state below is never destroyed: images and meshes may be freed while the
// process exits, after static destructors ran.
std::mutex poolMutex;

// Unused objects, reused by key (the most recently freed first) and expired
// in the order they were freed (the oldest first). A key goes when its last
// object does, so the cost of a use stays the same however many distinct
// sizes have come and gone.
template <typename Key, typename Value>
class IdleSet {
 public:
  // Takes the most recently freed object of the key that `usable` accepts.
  template <typename Usable>
  bool take(const Key &key, Value *value, Usable usable) {
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return false;
    std::deque<EntryRef> &entries = found->second;
    for (auto entry = entries.end(); entry != entries.begin();) {
      --entry;
      if (!usable((*entry)->value)) continue;
      *value = (*entry)->value;
      bytes_ -= (*entry)->bytes;
      byAge_.erase(*entry);
      entries.erase(entry);
      if (entries.empty()) byKey_.erase(found);
      return true;
    }
    return false;
  }
  bool take(const Key &key, Value *value) {
    return take(key, value, [](const Value &) { return true; });
  }

  void put(const Key &key, Value value, uint64_t bytes) {
    byAge_.push_back({key, value, bytes, Clock::now()});
    byKey_[key].push_back(std::prev(byAge_.end()));
    bytes_ += bytes;
  }

  // Moves into `expired` what has waited longer than `life(value)` allows
  // (never less than `shortest`), and the oldest while over the byte limit.
  template <typename Life>
  void expire(std::vector<Value> &expired, Clock::duration shortest, Life life) {
    auto now = Clock::now();
    const uint64_t limit = idleByteLimit();
    for (auto entry = byAge_.begin(); entry != byAge_.end();) {
      bool overLimit = bytes_ > limit;
      if (!overLimit && now - entry->since <= shortest) return;
      if (!overLimit && now - entry->since <= life(entry->value)) {
        ++entry;
        continue;
      }
      expired.push_back(entry->value);
      entry = remove(entry);
    }
  }
  void expire(std::vector<Value> &expired, Clock::duration life = idleLife()) {
    expire(expired, life, [life](const Value &) { return life; });
  }

  size_t keys() const { return byKey_.size(); }
  bool has(const Key &key) const { return byKey_.count(key) != 0; }
  size_t size() const { return byAge_.size(); }

 private:
  struct Entry {
    Key key;
    Value value;
    uint64_t bytes;
    Clock::time_point since;
  };
  using EntryRef = typename std::list<Entry>::iterator;

  EntryRef remove(EntryRef entry) {
    auto found = byKey_.find(entry->key);
    std::erase(found->second, entry);
    if (found->second.empty()) byKey_.erase(found);
    bytes_ -= entry->bytes;
    return byAge_.erase(entry);
  }

  std::list<Entry> byAge_;
  std::map<Key, std::deque<EntryRef>> byKey_;
  uint64_t bytes_ = 0;
};

// ---- Buffers ---------------------------------------------------------------------

using BufferKey = std::pair<int, unsigned long>;
IdleSet<BufferKey, GLuint> &idleBuffers = *new IdleSet<BufferKey, GLuint>;
std::unordered_map<GLuint, int> &bufferHolders = *new std::unordered_map<GLuint, int>;

void deleteBuffers(const std::vector<GLuint> &names) {
  if (!names.empty()) glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data());
}

// ---- Textures --------------------------------------------------------------------

using TextureKey = std::tuple<GLenum, unsigned short, unsigned short>;
IdleSet<TextureKey, GLuint> &idleTextures = *new IdleSet<TextureKey, GLuint>;
IdleSet<TextureKey, GLuint> &idleLargeTextures = *new IdleSet<TextureKey, GLuint>;

uint64_t textureBytes(GLenum internalFormat, unsigned short width, unsigned short height) {
  return uint64_t{width} * height * ZemGlTexture_getBytesPerPixel(internalFormat, internalFormat);
}
// Where unused textures of a format and size wait (always the same set).
IdleSet<TextureKey, GLuint> &idleTexturesOf(uint64_t bytes) {
  return bytes >= kLargeTextureBytes ? idleLargeTextures : idleTextures;
}
struct TextureHolders {
  int count = 0;
  ZemGlTextureFreeCallback freeCallback = nullptr;
  void *freeCallbackContext = nullptr;
};
std::unordered_map<GLuint, TextureHolders> &textureHolders = *new std::unordered_map<GLuint, TextureHolders>;

void deleteTextures(const std::vector<GLuint> &names) {
  if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

void resetSampling(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

unsigned char bytesPerChannel(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_RGB16F: case GL_RGBA16F: case GL_LUMINANCE16F_ARB: case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_RGB16: case GL_RGBA16: case GL_R16: case GL_RGBA16I: case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
      return 2;
    case GL_RGB32F: case GL_RGBA32F: case GL_LUMINANCE32F_ARB: case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_DEPTH_COMPONENT32: case GL_DEPTH_COMPONENT32F:
      return 4;
    case GL_DEPTH_COMPONENT24:
      return 3;
    default:
      return 1;
  }
}

// ---- Shaders and programs ---------------------------------------------------------

std::map<std::string, std::string> &includes = *new std::map<std::string, std::string>;
std::map<std::pair<GLenum, std::string>, GLuint> &shaders = *new std::map<std::pair<GLenum, std::string>, GLuint>;

struct Program {
  GLuint name;
  std::mutex uniformMutex;
  std::unordered_map<std::string, GLint> uniformLocations;
};
using ProgramKey = std::tuple<GLuint, GLuint, GLuint, int, unsigned int>;
std::map<ProgramKey, Program *> &programs = *new std::map<ProgramKey, Program *>;
// The same programs by what they were made from (the program store's keys),
// whether compiled or loaded from a stored binary.
std::map<std::string, Program *> &programsBySource = *new std::map<std::string, Program *>;

// Replaces every include(<name>) by its fragment, which may include others.
bool expandIncludes(const std::string &source, std::string &out, int depth) {
  if (depth > 16) {
    ZEM_LOG("Error: GLSL include directives nest too deeply (a fragment includes itself?)");
    return false;
  }
  size_t at = 0;
  while (true) {
    size_t directive = source.find("include(", at);
    if (directive == std::string::npos) break;
    size_t close = source.find(')', directive);
    if (close == std::string::npos) break;
    out.append(source, at, directive - at);
    std::string name = source.substr(directive + 8, close - directive - 8);
    auto found = includes.find(name);
    if (found == includes.end()) {
      ZEM_LOG("Error: GLSL source includes \"%s\", which is not defined.", name.c_str());
      return false;
    }
    if (!expandIncludes(found->second, out, depth + 1)) return false;
    at = close + 1;
  }
  out.append(source, at, std::string::npos);
  return true;
}

const char *stageName(GLenum type) {
  switch (type) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_GEOMETRY_SHADER: return "geometry";
    case GL_FRAGMENT_SHADER: return "fragment";
    default: return "unknown";
  }
}

// What the driver says about a shader that did not compile or a program that
// did not link (never empty, so that the text is always a C string).
template <typename GetParameter, typename GetLog>
std::string infoLog(GLuint object, GetParameter getParameter, GetLog getLog) {
  GLint length = 0;
  getParameter(object, GL_INFO_LOG_LENGTH, &length);
  std::string info(length > 0 ? static_cast<size_t>(length) : 1, '\0');
  getLog(object, static_cast<GLsizei>(info.size()), nullptr, info.data());
  return info;
}

// ---- Surfaces -------------------------------------------------------------------------

using SurfaceKey = std::pair<unsigned short, unsigned short>;
IdleSet<SurfaceKey, ZemIoSurface> &idleSurfaces = *new IdleSet<SurfaceKey, ZemIoSurface>;

// ---- Sweeping -------------------------------------------------------------------------

// When the next sweep is due and the number naming it; set under poolMutex
// by whatever parks an object. A sweep armed to come sooner replaces the one
// due: that one finds its number gone when it runs, and does nothing.
Clock::time_point sweepDue = Clock::time_point::max();
uint64_t sweepNumber = 0;
// Held while a sweep runs. Sweeps end when the process does: the GL
// libraries' own state is gone once exit has run their destructors.
std::mutex &sweepMutex = *new std::mutex;
bool sweepsEnded = false;  // under sweepMutex

void endSweeps() {
  std::lock_guard<std::mutex> running(sweepMutex);
  sweepsEnded = true;
}

void sweep(uint64_t number);

// Called with poolMutex held, after an object was parked: what waits is
// looked at four times in the shortest life among it.
void armSweep() {
  const Clock::duration within = (idleLargeTextures.size() ? largeIdleLife() : idleLife()) / 4;
  const Clock::time_point due = Clock::now() + within;
  if (sweepDue <= due) return;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(endSweeps); });
  sweepDue = due;
  const uint64_t number = ++sweepNumber;
  zem::dispatch::after(zem::dispatch::time(zem::dispatch::kTimeNow, std::chrono::nanoseconds(within).count()),
                       zem::dispatch::globalQueue(), [number] { sweep(number); });
}

}  // namespace

struct ZemIoSurfaceRecord;

namespace {

void destroySurfaceRecords(const std::vector<ZemIoSurface> &surfaces);

// Deletes what has waited out its life, and sweeps again while anything is
// left. Once nothing is left, nothing was asked of the pool for a while: the
// process is idle, and the heap memory its threads freed meanwhile goes back
// to the system (the C library keeps it otherwise, in one arena per thread).
void sweep(uint64_t number) {
  std::lock_guard<std::mutex> running(sweepMutex);
  if (sweepsEnded) return;
  bool emptied = false;
  ZemGlContext_perform([&](ZemGlContextRef) {
    std::vector<GLuint> buffers, textures;
    std::vector<ZemIoSurface> surfaces;
    {
      std::lock_guard<std::mutex> lock(poolMutex);
      if (number != sweepNumber) return;
      idleBuffers.expire(buffers);
      idleTextures.expire(textures);
      idleLargeTextures.expire(textures, largeIdleLife());
      idleSurfaces.expire(surfaces, idleLife(), [](ZemIoSurface surface) {
        return ZemIoSurfacePool_getIOSurfaceRef(surface) &&
                       zem::surface::isInUse(ZemIoSurfacePool_getIOSurfaceRef(surface))
                   ? Clock::duration(kAbandonedLife)
                   : idleLife();
      });
      emptied = idleBuffers.size() == 0 && idleTextures.size() == 0 && idleLargeTextures.size() == 0 &&
                idleSurfaces.size() == 0;
      sweepDue = Clock::time_point::max();
      if (!emptied) armSweep();
    }
    deleteBuffers(buffers);
    deleteTextures(textures);
    destroySurfaceRecords(surfaces);
  });
  if (emptied) malloc_trim(0);
}

}  // namespace

struct ZemIoSurfaceRecord {
  zem::surface::Surface *surface;
  GLuint texture;
};

namespace {

void destroySurfaceRecords(const std::vector<ZemIoSurface> &surfaces) {
  for (ZemIoSurface surface : surfaces) {
    zem::surface::destroy(surface->surface);
    delete surface;
  }
}

}  // namespace

// ---- Buffers ---------------------------------------------------------------------------

GLuint ZemGlPool_use(ZemGlContextRef context, ZemGlPoolBufferType type, unsigned long size) {
  if (!context) return 0;
  std::vector<GLuint> expired;
  GLuint name = 0;
  bool recycled;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    recycled = idleBuffers.take({type, size}, &name);
    idleBuffers.expire(expired);
  }
  deleteBuffers(expired);
  if (recycled) return name;
  noteObjectBytes(size);
  glGenBuffers(1, &name);
  // The copy-write binding leaves the vertex array's element binding alone.
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  return name;
}

void ZemGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  ++bufferHolders[name];
}

void ZemGlPool_releaseF(ZemGlContextRef context, ZemGlPoolBufferType type, unsigned long size, GLuint name,
                        const char *file, unsigned int line, const char *function) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  auto holders = bufferHolders.find(name);
  if (holders == bufferHolders.end()) {
    ZemLog(file, line, function, "Error: Released GL buffer %u (%lu bytes), which nobody holds.", name, size);
    return;
  }
  if (--holders->second > 0) return;
  bufferHolders.erase(holders);
  idleBuffers.put({type, size}, name, size);
  armSweep();
}

// ---- Textures ---------------------------------------------------------------------------

GLuint ZemGlTexturePool_use(ZemGlContextRef context, GLenum internalFormat, unsigned short width,
                            unsigned short height, GLenum format) {
  if (!context || width == 0 || height == 0) return 0;
  const uint64_t bytes = textureBytes(internalFormat, width, height);
  std::vector<GLuint> expired;
  GLuint name = 0;
  bool recycled;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    recycled = idleTexturesOf(bytes).take({internalFormat, width, height}, &name);
    idleTextures.expire(expired);
    idleLargeTextures.expire(expired, largeIdleLife());
  }
  deleteTextures(expired);
  glBindTexture(GL_TEXTURE_2D, recycled ? name : 0);
  if (!recycled) {
    noteObjectBytes(bytes);
    glGenTextures(1, &name);
    if (!name) return 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                 ZemGlTexture_getType(format), nullptr);
  }
  resetSampling(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

void ZemGlTexture_retain(GLuint texture, ZemGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
  if (!texture) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  TextureHolders &holders = textureHolders[texture];
  ++holders.count;
  if (freeCallback && !holders.freeCallback) {
    holders.freeCallback = freeCallback;
    holders.freeCallbackContext = freeCallbackContext;
  }
}

void ZemGlTexture_release(GLenum internalFormat, unsigned short width, unsigned short height, GLuint texture,
                          GLenum target) {
  if (!texture) return;
  TextureHolders last;
  bool deleteIt = false;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    auto holders = textureHolders.find(texture);
    if (holders == textureHolders.end()) {
      ZEM_LOG("Error: Released GL texture %u, which nobody holds.", texture);
      return;
    }
    if (--holders->second.count > 0) return;
    last = holders->second;
    textureHolders.erase(holders);
    if (!last.freeCallback) {
      const TextureKey key{internalFormat, width, height};
      const uint64_t bytes = textureBytes(internalFormat, width, height);
      if (target == GL_TEXTURE_2D && width > 0 && height > 0 &&
          (bytes < kLargeTextureBytes || !idleLargeTextures.has(key))) {
        idleTexturesOf(bytes).put(key, texture, bytes);
        armSweep();
      } else {
        deleteIt = true;
      }
    }
  }
  if (last.freeCallback) {
    ZemGlTextureFreeRecord record{texture, last.freeCallbackContext};
    last.freeCallback(&record);
  } else if (deleteIt) {
    ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
  }
}

GLenum ZemGlTexture_getType(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
      return GL_UNSIGNED_SHORT;
    case GL_YCBCR_422_APPLE:
      return GL_UNSIGNED_SHORT_8_8_APPLE;
    default:
      return GL_UNSIGNED_BYTE;
  }
}

unsigned char ZemGlTexture_getChannelCount(GLenum format) {
  switch (format) {
    case GL_LUMINANCE: case GL_LUMINANCE8: case GL_LUMINANCE16F_ARB: case GL_LUMINANCE32F_ARB:
    case GL_RED: case GL_R8: case GL_R16: case GL_ALPHA: case GL_ALPHA8:
    case GL_DEPTH_COMPONENT: case GL_DEPTH_COMPONENT16: case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F:
      return 1;
    case GL_LUMINANCE_ALPHA: case GL_LUMINANCE8_ALPHA8: case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB: case GL_RG: case GL_RG8: case GL_YCBCR_422_APPLE:
      return 2;
    case GL_RGB: case GL_BGR: case GL_RGB8: case GL_RGB16: case GL_RGB16F: case GL_RGB32F:
      return 3;
    case GL_RGBA: case GL_BGRA: case GL_RGBA8: case GL_RGBA16: case GL_RGBA16F: case GL_RGBA32F:
    case GL_RGBA16I:
      return 4;
    default: {
      char *name = ZemGl_stringForConstant(format);
      ZEM_LOG("Error: Unknown format %s; counting 4 channels.", name);
      free(name);
      return 4;
    }
  }
}

unsigned char ZemGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format) {
  if (internalFormat == GL_RGB || internalFormat == GL_RGB8) return 4;  // stored padded to 32 bits
  return static_cast<unsigned char>(ZemGlTexture_getChannelCount(internalFormat) * bytesPerChannel(internalFormat));
}

unsigned long ZemGlTexture_getMaximumTextureBytes(ZemGlContextRef context) {
  if (!context) return 0;
  if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
    GLint kilobytes = 0;
    glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &kilobytes);
    return static_cast<unsigned long>(kilobytes) * 1024;
  }
  return 0;
}

// ---- Shaders and programs -------------------------------------------------------------

void ZemGlShader_defineInclude(const char *name, const char *source) {
  if (!name || !source) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  includes[name] = source;
}

namespace {

// The compiled shader of an expanded source, shared by equal sources.
GLuint useExpanded(GLenum type, const std::string &expanded) {
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    auto found = shaders.find({type, expanded});
    if (found != shaders.end()) return found->second;
  }
  GLuint shader = glCreateShader(type);
  if (!shader) {
    ZEM_LOG("Error: Couldn't create a %s shader.", stageName(type));
    return 0;
  }
  const char *text = expanded.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    std::string info = infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
    ZEM_LOG("Error: Failed to compile the %s shader:\n%s\nSource:\n%s", stageName(type), info.c_str(), text);
    glDeleteShader(shader);
    return 0;
  }
  // Performs run one at a time, so no other thread compiled the same source meanwhile.
  std::lock_guard<std::mutex> lock(poolMutex);
  shaders[{type, expanded}] = shader;
  return shader;
}

// Whether programs are kept between runs: the driver must give binaries.
// Asked once; every context here is of the one driver.
bool storesPrograms() {
  static const bool stores = zem::gl::program_store::available();
  return stores;
}

}  // namespace

GLuint ZemGlShader_use(ZemGlContextRef context, GLenum type, const char *source) {
  if (!context || !source) return 0;
  std::string expanded;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!expandIncludes(source, expanded, 0)) return 0;
  }
  return useExpanded(type, expanded);
}

ZemGlProgram ZemGlProgram_use(ZemGlContextRef context, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount) {
  if (!context || !vertexShader) return {0, nullptr};
  ProgramKey key{vertexShader, geometryShader, fragmentShader, elementAssemblyMethod, expectedOutputPrimitiveCount};
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    auto found = programs.find(key);
    if (found != programs.end()) return {found->second->name, found->second};
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  if (geometryShader) {
    glAttachShader(program, geometryShader);
    // Geometry stages without layout qualifiers need their primitive kinds
    // from the program, where the driver offers that.
    if (epoxy_has_gl_extension("GL_ARB_geometry_shader4")) {
      GLint input = elementAssemblyMethod <= 2 ? GL_TRIANGLES : elementAssemblyMethod <= 4 ? GL_LINES : GL_POINTS;
      glProgramParameteriARB(program, GL_GEOMETRY_INPUT_TYPE_ARB, input);
      glProgramParameteriARB(program, GL_GEOMETRY_OUTPUT_TYPE_ARB, GL_TRIANGLE_STRIP);
      glProgramParameteriARB(program, GL_GEOMETRY_VERTICES_OUT_ARB,
                             static_cast<GLint>(3 * (expectedOutputPrimitiveCount ? expectedOutputPrimitiveCount : 1)));
    }
  }
  if (fragmentShader) glAttachShader(program, fragmentShader);
  // Attribute 0 must be an array that every draw enables.
  glBindAttribLocation(program, 0, "position");
  if (storesPrograms()) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    std::string info = infoLog(program, glGetProgramiv, glGetProgramInfoLog);
    ZEM_LOG("Error: Failed to link the program of \"%s\":\n%s", name ? name : "(unnamed)", info.c_str());
    glDeleteProgram(program);
    return {0, nullptr};
  }
  auto *record = new Program{program, {}, {}};
  std::lock_guard<std::mutex> lock(poolMutex);
  programs[key] = record;
  return {program, record};
}

ZemGlProgram ZemGlProgram_useSources(ZemGlContextRef context, const char *name, const char *vertexSource,
                                     const char *geometrySource, const char *fragmentSource,
                                     int elementAssemblyMethod, unsigned int expectedOutputPrimitiveCount) {
  if (!context || !vertexSource) return {0, nullptr};
  std::string vertex, geometry, fragment;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!expandIncludes(vertexSource, vertex, 0)) return {0, nullptr};
    if (geometrySource && !expandIncludes(geometrySource, geometry, 0)) return {0, nullptr};
    if (fragmentSource && !expandIncludes(fragmentSource, fragment, 0)) return {0, nullptr};
  }
  std::string key = zem::gl::program_store::keyOf(vertex.c_str(), geometrySource ? geometry.c_str() : nullptr,
                                                  fragmentSource ? fragment.c_str() : nullptr,
                                                  elementAssemblyMethod, expectedOutputPrimitiveCount);
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    auto found = programsBySource.find(key);
    if (found != programsBySource.end()) return {found->second->name, found->second};
  }
  const bool stores = storesPrograms();
  if (stores) {
    GLuint program = glCreateProgram();
    if (zem::gl::program_store::load(key, program)) {
      auto *record = new Program{program, {}, {}};
      std::lock_guard<std::mutex> lock(poolMutex);
      programsBySource[key] = record;
      return {program, record};
    }
    // A refused binary leaves the object unlinked; the compiled program gets a fresh one.
    glDeleteProgram(program);
  }
  GLuint vertexShader = useExpanded(GL_VERTEX_SHADER, vertex);
  GLuint geometryShader = geometrySource ? useExpanded(GL_GEOMETRY_SHADER, geometry) : 0;
  GLuint fragmentShader = fragmentSource ? useExpanded(GL_FRAGMENT_SHADER, fragment) : 0;
  if (!vertexShader || (geometrySource && !geometryShader) || (fragmentSource && !fragmentShader))
    return {0, nullptr};
  ZemGlProgram linked = ZemGlProgram_use(context, name, vertexShader, geometryShader, fragmentShader,
                                         elementAssemblyMethod, expectedOutputPrimitiveCount);
  if (!linked.programName) return linked;
  if (stores) zem::gl::program_store::store(key, linked.programName);
  std::lock_guard<std::mutex> lock(poolMutex);
  programsBySource[key] = static_cast<Program *>(linked.handle);
  return linked;
}

GLint ZemGlProgram_getUniformLocation(GLuint programName, void *handle, const char *uniformName) {
  if (!programName || !uniformName) return -1;
  auto *program = static_cast<Program *>(handle);
  if (!program) return glGetUniformLocation(programName, uniformName);
  std::lock_guard<std::mutex> lock(program->uniformMutex);
  auto found = program->uniformLocations.find(uniformName);
  if (found != program->uniformLocations.end()) return found->second;
  GLint location = glGetUniformLocation(programName, uniformName);
  program->uniformLocations.emplace(uniformName, location);
  return location;
}

// ---- Shared surfaces ----------------------------------------------------------------------

ZemIoSurface ZemIoSurfacePool_use(ZemGlContextRef context, unsigned short width, unsigned short height,
                                  GLuint *outTexture) {
  if (outTexture) *outTexture = 0;
  if (!context || width == 0 || height == 0) {
    ZEM_LOG("Error: Can't make a %ux%u surface.", width, height);
    return nullptr;
  }
  ZemIoSurface result = nullptr;
  std::vector<ZemIoSurface> expired;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    // One still handed out to a reader is neither reused nor, for a while, let go.
    auto inUse = [](ZemIoSurface surface) { return zem::surface::isInUse(surface->surface); };
    idleSurfaces.take({width, height}, &result, [&](ZemIoSurface surface) { return !inUse(surface); });
    idleSurfaces.expire(expired, idleLife(), [&](ZemIoSurface surface) {
      return inUse(surface) ? Clock::duration(kAbandonedLife) : idleLife();
    });
  }
  destroySurfaceRecords(expired);
  if (!result) {
    noteObjectBytes(uint64_t{width} * height * 4);
    // The memory is needed only once the id is handed out (a view draws the
    // texture itself): until then it is neither reserved nor zero-filled.
    zem::surface::Surface *surface = zem::surface::create(width, height, zem::surface::Reserve::OnFirstStore);
    if (!surface) {
      // A full shared-memory folder must not leave every window black: what
      // this process draws and shows itself works as well in its own memory.
      const std::string whyNotShared = zem::surface::lastError();
      surface = zem::surface::createPrivate(width, height);
      static std::atomic<bool> saidSo{false};
      if (surface && !saidSo.exchange(true))
        ZEM_LOG("Warning: Couldn't make a shared surface (%s), so surfaces are made in this process's own memory, "
                "where other processes can't read them.",
                whyNotShared.c_str());
    }
    if (!surface) {
      ZEM_LOG("Error: Couldn't make a %ux%u surface: %s", width, height, zem::surface::lastError());
      return nullptr;
    }
    GLuint texture = zem::surface::texture(surface);
    if (!texture) {
      ZEM_LOG("Error: Couldn't make the texture of a %ux%u surface: %s", width, height,
              zem::surface::lastError());
      zem::surface::destroy(surface);
      return nullptr;
    }
    result = new ZemIoSurfaceRecord{surface, texture};
  }
  if (outTexture) *outTexture = result->texture;
  return result;
}

uint32_t ZemIoSurfacePool_getId(ZemIoSurface surface) {
  if (!surface) return 0;
  // The reader maps the memory without GL: it must hold the finished frame.
  bool stored = false;
  ZemGlContext_perform([&](ZemGlContextRef) { stored = zem::surface::storeTexture(surface->surface); });
  if (!stored) {
    ZEM_LOG("Error: Couldn't store a %ux%u surface's pixels for another process: %s",
            zem::surface::width(surface->surface), zem::surface::height(surface->surface), zem::surface::lastError());
    return 0;
  }
  zem::surface::markInUse(surface->surface);
  return zem::surface::id(surface->surface);
}

unsigned short ZemIoSurfacePool_getWidth(ZemIoSurface surface) {
  return surface ? zem::surface::width(surface->surface) : 0;
}

unsigned short ZemIoSurfacePool_getHeight(ZemIoSurface surface) {
  return surface ? zem::surface::height(surface->surface) : 0;
}

zem::surface::Surface *ZemIoSurfacePool_getIOSurfaceRef(ZemIoSurface surface) {
  return surface ? surface->surface : nullptr;
}

GLuint ZemIoSurfacePool_getTexture(ZemIoSurface surface) { return surface ? surface->texture : 0; }

void ZemIoSurfacePool_disuse(ZemIoSurface surface) {
  if (!surface) return;
  ZemIoSurface spare = nullptr;
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    SurfaceKey key{zem::surface::width(surface->surface), zem::surface::height(surface->surface)};
    // One free surface of a size is enough for the next use (a window's
    // frames take turns with the one it shows); a further one only holds
    // memory. One a reader still has stays until it is signalled.
    auto isFree = [](ZemIoSurface each) { return !zem::surface::isInUse(each->surface); };
    if (isFree(surface)) idleSurfaces.take(key, &spare, isFree);
    idleSurfaces.put(key, surface, uint64_t{key.first} * key.second * 4);
    armSweep();
  }
  if (spare) {
    ZemGlContext_perform([&](ZemGlContextRef) { zem::surface::destroy(spare->surface); });
    delete spare;
  }
}

void ZemIoSurfacePool_signal(zem::surface::Surface *surface) {
  if (surface) zem::surface::signal(surface);
}

namespace zem::glpool {

void setIdleLifeForTesting(std::chrono::milliseconds life) {
  idleLifeMilliseconds.store(life.count() > 0 ? life.count() : std::chrono::milliseconds(kIdleLife).count());
}

uint64_t idleByteLimit() { return ::idleByteLimit(); }

IdleCounts idleCounts() {
  std::lock_guard<std::mutex> lock(poolMutex);
  return {idleBuffers.size(), idleBuffers.keys(), idleTextures.size() + idleLargeTextures.size(),
          idleTextures.keys() + idleLargeTextures.keys(), idleSurfaces.size(),
          idleSurfaces.keys()};
}

}  // namespace zem::glpool

// ---- Names ------------------------------------------------------------------------------------

char *ZemGl_stringForConstant(GLenum constant) {
  // Spelled as the GL headers of the formats' extensions spell them, which is
  // what image CPU copies are keyed by and what summaries show.
  static const struct {
    GLenum value;
    const char *name;
  } kNames[] = {
    {0x0002, "GL_LINE_LOOP"},
    {0x0003, "GL_LINE_STRIP"},
    {0x0004, "GL_TRIANGLES"},
    {0x0005, "GL_TRIANGLE_STRIP"},
    {0x0006, "GL_TRIANGLE_FAN"},
    {0x0404, "GL_FRONT"},
    {0x0405, "GL_BACK"},
    {0x0408, "GL_FRONT_AND_BACK"},
    {0x0500, "GL_INVALID_ENUM"},
    {0x0501, "GL_INVALID_VALUE"},
    {0x0502, "GL_INVALID_OPERATION"},
    {0x0503, "GL_STACK_OVERFLOW"},
    {0x0504, "GL_STACK_UNDERFLOW"},
    {0x0505, "GL_OUT_OF_MEMORY"},
    {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
    {0x0DE1, "GL_TEXTURE_2D"},
    {0x1400, "GL_BYTE"},
    {0x1401, "GL_UNSIGNED_BYTE"},
    {0x1402, "GL_SHORT"},
    {0x1403, "GL_UNSIGNED_SHORT"},
    {0x1404, "GL_INT"},
    {0x1405, "GL_UNSIGNED_INT"},
    {0x1406, "GL_FLOAT"},
    {0x140B, "GL_HALF_FLOAT"},
    {0x1902, "GL_DEPTH_COMPONENT"},
    {0x1903, "GL_RED"},
    {0x1904, "GL_GREEN"},
    {0x1905, "GL_BLUE"},
    {0x1906, "GL_ALPHA"},
    {0x1907, "GL_RGB"},
    {0x1908, "GL_RGBA"},
    {0x1909, "GL_LUMINANCE"},
    {0x190A, "GL_LUMINANCE_ALPHA"},
    {0x2600, "GL_NEAREST"},
    {0x2601, "GL_LINEAR"},
    {0x2901, "GL_REPEAT"},
    {0x803C, "GL_ALPHA8"},
    {0x8040, "GL_LUMINANCE8"},
    {0x8042, "GL_LUMINANCE16"},
    {0x8045, "GL_LUMINANCE8_ALPHA8"},
    {0x8051, "GL_RGB8"},
    {0x8054, "GL_RGB16"},
    {0x8058, "GL_RGBA8"},
    {0x805B, "GL_RGBA16"},
    {0x80E0, "GL_BGR"},
    {0x80E1, "GL_BGRA"},
    {0x812D, "GL_CLAMP_TO_BORDER"},
    {0x812F, "GL_CLAMP_TO_EDGE"},
    {0x81A5, "GL_DEPTH_COMPONENT16"},
    {0x81A6, "GL_DEPTH_COMPONENT24"},
    {0x81A7, "GL_DEPTH_COMPONENT32"},
    {0x8227, "GL_RG"},
    {0x8229, "GL_R8"},
    {0x822A, "GL_R16"},
    {0x822B, "GL_RG8"},
    {0x8367, "GL_UNSIGNED_INT_8_8_8_8_REV"},
    {0x8370, "GL_MIRRORED_REPEAT"},
    {0x84F5, "GL_TEXTURE_RECTANGLE_ARB"},
    {0x85B9, "GL_YCBCR_422_APPLE"},
    {0x85BA, "GL_UNSIGNED_SHORT_8_8_APPLE"},
    {0x85BB, "GL_UNSIGNED_SHORT_8_8_REV_APPLE"},
    {0x8814, "GL_RGBA32F_ARB"},
    {0x8815, "GL_RGB32F_ARB"},
    {0x8816, "GL_ALPHA32F_ARB"},
    {0x8817, "GL_INTENSITY32F_ARB"},
    {0x8818, "GL_LUMINANCE32F_ARB"},
    {0x8819, "GL_LUMINANCE_ALPHA32F_ARB"},
    {0x881A, "GL_RGBA16F_ARB"},
    {0x881B, "GL_RGB16F_ARB"},
    {0x881C, "GL_ALPHA16F_ARB"},
    {0x881D, "GL_INTENSITY16F_ARB"},
    {0x881E, "GL_LUMINANCE16F_ARB"},
    {0x881F, "GL_LUMINANCE_ALPHA16F_ARB"},
    {0x8892, "GL_ARRAY_BUFFER"},
    {0x8893, "GL_ELEMENT_ARRAY_BUFFER"},
    {0x8B30, "GL_FRAGMENT_SHADER"},
    {0x8B31, "GL_VERTEX_SHADER"},
    {0x8CAC, "GL_DEPTH_COMPONENT32F"},
    {0x8CD5, "GL_FRAMEBUFFER_COMPLETE"},
    {0x8DD9, "GL_GEOMETRY_SHADER_EXT"},
    {0x8D88, "GL_RGBA16I_EXT"},
  };
  for (const auto &entry : kNames) {
    if (entry.value == constant) return strdup(entry.name);
  }
  char *text = nullptr;
  if (asprintf(&text, "0x%x", constant) < 0) return strdup("?");
  return text;
}
