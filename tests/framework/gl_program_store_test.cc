#include "framework/gl_program_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/gl_pool.h"
#include "tests/support/gl_platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

[[maybe_unused]] const bool onX11 = zem::test::selectGlPlatform();

namespace store = zem::gl::program_store;
namespace fs = std::filesystem;

const char kVertex[] =
    "#version 120\nattribute vec4 position;\nuniform vec2 offset;\n"
    "void main() { gl_Position = position + vec4(offset, 0.0, 0.0); }\n";
// Enough arithmetic that a program the driver rebuilt wrongly would show.
const char kFragment[] =
    "#version 120\nuniform vec4 tint;\n"
    "void main() {\n"
    "  vec2 p = gl_FragCoord.xy / 16.0;\n"
    "  gl_FragColor = vec4(pow(p.x, 2.2), 0.5 + 0.5 * sin(p.y * 6.0), fract(p.x * p.y * 3.0), 1.0) * tint;\n"
    "}\n";

// Each case gets a cache folder of its own, so that what one stores is never
// what another loads.
class GlProgramStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver settles where its own cache goes when the context is made:
    // made first, it stays out of the folders these cases remove.
    ZemGlContext_perform([&](ZemGlContextRef) { available_ = store::available(); });
    if (!available_) GTEST_SKIP() << "the driver gives no program binaries";
    char pattern[] = "/tmp/zem-program-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char *old = getenv("XDG_CACHE_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CACHE_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (root_.empty()) return;
    if (hadOld_) {
      setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string root_;
  bool available_ = false;

 private:
  std::string old_;
  bool hadOld_ = false;
};

// The 16×16 picture a program draws over the whole target.
std::vector<uint32_t> drawWith(GLuint program) {
  GLuint texture = 0, framebuffer = 0, buffer = 0, vertexArray = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const float corners[] = {-1.1f, -1.1f, 1.1f, -1.1f, -1.1f, 1.1f, 1.1f, 1.1f};
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glViewport(0, 0, 16, 16);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glUniform4f(glGetUniformLocation(program, "tint"), 1.0f, 0.75f, 0.5f, 1.0f);
  glUniform2f(glGetUniformLocation(program, "offset"), 0.05f, 0.0f);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  std::vector<uint32_t> pixels(16 * 16);
  glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  glEnable(GL_BLEND);
  glEnable(GL_CULL_FACE);
  return pixels;
}

// What a program of these sources draws when compiled here, without the store.
std::vector<uint32_t> compiledPicture(ZemGlContextRef context, const std::string &fragment) {
  GLuint vertexShader = ZemGlShader_use(context, GL_VERTEX_SHADER, kVertex);
  GLuint fragmentShader = ZemGlShader_use(context, GL_FRAGMENT_SHADER, fragment.c_str());
  ZemGlProgram program = ZemGlProgram_use(context, "store test", vertexShader, 0, fragmentShader, 0, 1);
  EXPECT_NE(program.programName, 0u);
  return drawWith(program.programName);
}

std::string readAll(const std::string &path) {
  std::string contents;
  EXPECT_TRUE(store::readFile(path, &contents)) << path;
  return contents;
}

TEST_F(GlProgramStore, AStoredProgramDrawsWhatTheCompiledOneDraws) {
  zem::test::LogCapture log;
  const std::string fragment = std::string(kFragment) + "// first\n";
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram compiled = ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1);
    ASSERT_NE(compiled.programName, 0u);
    EXPECT_EQ(ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1).programName,
              compiled.programName);
    const std::string key = store::keyOf(kVertex, nullptr, fragment.c_str(), 0, 1);
    const std::string path = store::pathOf(store::folder(), key);
    EXPECT_EQ(path.rfind(root_ + "/", 0), 0u) << path;
    GLenum format = 0;
    std::string binary;
    ASSERT_TRUE(store::decode(readAll(path), key, &format, &binary));

    // What a later start gets: the program from the file alone.
    GLuint loaded = glCreateProgram();
    ASSERT_TRUE(store::load(key, loaded));
    EXPECT_EQ(glGetAttribLocation(loaded, "position"), 0);
    const std::vector<uint32_t> expected = drawWith(compiled.programName);
    EXPECT_NE(expected[8 * 16 + 8], 0u) << "the program draws something";
    EXPECT_EQ(drawWith(loaded), expected);
    glDeleteProgram(loaded);

    // Another method or count is another program.
    EXPECT_NE(store::keyOf(kVertex, nullptr, fragment.c_str(), 0, 2), key);
    EXPECT_NE(store::keyOf(kVertex, "", fragment.c_str(), 0, 1), key);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  });
  EXPECT_TRUE(log.errors().empty());
  EXPECT_TRUE(log.warnings().empty());
}

// Whatever lies in the file, the program is compiled when the file isn't a
// whole one of these sources that the driver takes, it draws as compiled,
// and the file is then replaced by a good one.
TEST_F(GlProgramStore, DamagedShortOrForeignFilesAreCompiledAgainAndReplaced) {
  zem::test::LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // A real binary of another program, to damage.
    const std::string other = std::string(kFragment) + "// other\n";
    ZemGlProgram donor = ZemGlProgram_useSources(context, "store test", kVertex, nullptr, other.c_str(), 0, 1);
    ASSERT_NE(donor.programName, 0u);
    const std::string otherKey = store::keyOf(kVertex, nullptr, other.c_str(), 0, 1);
    GLenum format = 0;
    std::string binary;
    ASSERT_TRUE(store::decode(readAll(store::pathOf(store::folder(), otherKey)), otherKey, &format, &binary));
    ASSERT_GT(binary.size(), 64u);

    struct Case {
      const char *name;
      std::string (*damage)(const std::string &key, const std::string &otherKey, GLenum format,
                            const std::string &binary);
    } cases[] = {
        {"empty", [](auto &, auto &, GLenum, auto &) { return std::string(); }},
        {"header only",
         [](auto &key, auto &, GLenum format, auto &binary) { return store::encode(key, format, binary).substr(0, 32); }},
        {"one byte short",
         [](auto &key, auto &, GLenum format, auto &binary) {
           std::string file = store::encode(key, format, binary);
           file.pop_back();
           return file;
         }},
        {"one byte longer",
         [](auto &key, auto &, GLenum format, auto &binary) { return store::encode(key, format, binary) + "x"; }},
        {"a byte changed",
         [](auto &key, auto &, GLenum format, auto &binary) {
           std::string file = store::encode(key, format, binary);
           file[file.size() - binary.size() / 2] ^= 0x10;
           return file;
         }},
        {"another program's file",
         [](auto &, auto &otherKey, GLenum format, auto &binary) { return store::encode(otherKey, format, binary); }},
        {"a format the driver doesn't list",
         [](auto &key, auto &, GLenum, auto &binary) { return store::encode(key, 0x1234, binary); }},
        // Whole files, as far as the store can tell, that the driver must refuse.
        {"another driver's binary",
         [](auto &key, auto &, GLenum format, auto &binary) {
           std::string changed = binary;
           for (size_t i = 4; i < 24; ++i) changed[i] ^= 0x5a;
           return store::encode(key, format, changed);
         }},
        {"half a binary",
         [](auto &key, auto &, GLenum format, auto &binary) {
           return store::encode(key, format, binary.substr(0, binary.size() / 2));
         }},
        {"garbage", [](auto &, auto &, GLenum, auto &) { return std::string(4096, '\xa5'); }},
    };
    int number = 0;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // New sources for each case, so that nothing earlier serves it.
      const std::string fragment = std::string(kFragment) + "// case " + std::to_string(++number) + "\n";
      const std::string key = store::keyOf(kVertex, nullptr, fragment.c_str(), 0, 1);
      const std::string path = store::pathOf(store::folder(), key);
      ASSERT_TRUE(store::writeFile(path, c.damage(key, otherKey, format, binary)));

      GLuint refused = glCreateProgram();
      EXPECT_FALSE(store::load(key, refused));
      GLint linked = GL_TRUE;
      glGetProgramiv(refused, GL_LINK_STATUS, &linked);
      EXPECT_EQ(linked, GL_FALSE);
      glDeleteProgram(refused);

      ZemGlProgram program = ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1);
      ASSERT_NE(program.programName, 0u);
      EXPECT_EQ(drawWith(program.programName), compiledPicture(context, fragment));
      GLenum storedFormat = 0;
      std::string stored;
      EXPECT_TRUE(store::decode(readAll(path), key, &storedFormat, &stored)) << "replaced by a good file";
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  });
  EXPECT_TRUE(log.errors().empty());
  EXPECT_TRUE(log.warnings().empty());
}

// Two starts at once write the same files: a reader finds a whole file of
// one of them or none, never a mix, and no temporary file stays behind.
TEST_F(GlProgramStore, FilesWrittenAtOnceAreReadWholeOrNotAtAll) {
  const std::string key = "a program";
  const std::string path = store::pathOf(root_ + "/writers", key);
  constexpr int kWriters = 4;
  std::atomic<bool> writing{true}, readerEnded{false};
  std::atomic<int> failures{0}, whole{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      // Binaries of different lengths, so that a torn file can't look whole.
      const std::string contents = store::encode(key, 1, std::string(20000 + 3000 * writer, char('a' + writer)));
      // On a busy machine the reader may not run at all during 200 writes:
      // the writers go on until it has read one file while they write.
      for (int i = 0; i < 200 || (whole.load() == 0 && !readerEnded.load()); ++i)
        if (!store::writeFile(path, contents)) failures.fetch_add(1);
    });
  }
  std::thread reader([&] {
    while (writing.load()) {
      std::string contents, binary;
      GLenum format = 0;
      if (!store::readFile(path, &contents)) continue;
      if (!store::decode(contents, key, &format, &binary)) {
        ADD_FAILURE() << "a file of " << contents.size() << " bytes that isn't whole";
        readerEnded.store(true);
        return;
      }
      const size_t writer = static_cast<size_t>(binary[0] - 'a');
      EXPECT_EQ(binary, std::string(20000 + 3000 * writer, binary[0]));
      ++whole;
    }
  });
  for (std::thread &writer : writers) writer.join();
  writing.store(false);
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(whole.load(), 0);
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(root_ + "/writers")) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{path});
}

// What lies where a program's file should be is no file: the program is
// compiled, draws as compiled, and the start doesn't wait on it. (A folder
// there is refused the same way, but storing over it warns, and the warning
// is said once per process, which the case below counts on.)
TEST_F(GlProgramStore, SomethingOtherThanAFileWhereOneShouldBeIsCompiledAround) {
  zem::test::LogCapture log;
  struct Case {
    const char *name;
    void (*make)(const std::string &path);
  } cases[] = {
      // Opening a pipe for reading waits for a writer that never comes.
      {"a pipe", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const std::string &path) { fs::create_symlink("/dev/zero", path); }},
      {"a link to itself", [](const std::string &path) { fs::create_symlink(path, path); }},
  };
  int number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fragment = std::string(kFragment) + "// not a file " + std::to_string(++number) + "\n";
    std::string key;
    ZemGlContext_perform([&](ZemGlContextRef) { key = store::keyOf(kVertex, nullptr, fragment.c_str(), 0, 1); });
    const std::string path = store::pathOf(store::folder(), key);
    ASSERT_TRUE(fs::create_directories(store::folder()) || fs::is_directory(store::folder()));
    c.make(path);

    std::atomic<bool> done{false};
    std::vector<uint32_t> drawn, expected;
    std::thread start([&] {
      ZemGlContext_perform([&](ZemGlContextRef context) {
        ZemGlProgram program =
            ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1);
        if (program.programName) drawn = drawWith(program.programName);
        expected = compiledPicture(context, fragment);
      });
      done.store(true);
    });
    const bool hung =
        !zem::test::waitUntil([&] { return done.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(10));
    if (hung) {
      // Lets a reader stuck on the pipe go, so that the case fails rather than hangs.
      int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    start.join();
    EXPECT_FALSE(hung) << "the start waited on what lies at " << path;
    EXPECT_FALSE(drawn.empty()) << "no program";
    EXPECT_EQ(drawn, expected);
  }
  EXPECT_TRUE(log.errors().empty());
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(GlProgramStore, AFolderThatCantBeMadeIsSaidOnceAndProgramsStillLink) {
  zem::test::LogCapture log;
  // A file where the executable's folder would go.
  std::ofstream(root_ + "/test_gl_pool") << "in the way";
  ZemGlContext_perform([&](ZemGlContextRef context) {
    for (const char *which : {"// blocked 1\n", "// blocked 2\n"}) {
      const std::string fragment = std::string(kFragment) + which;
      EXPECT_NE(ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1).programName,
                0u);
    }
  });
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(log.count("Warning: Couldn't keep compiled programs in"), 1u);
}

// A binary goes to the driver unchecked, so a file someone else may have
// written is no program of ours: it is compiled instead, said once for the
// run, and nothing is stored in a folder whose files would be refused.
TEST_F(GlProgramStore, ProgramsSomeoneElseMayHaveWrittenAreCompiledInstead) {
  zem::test::LogCapture log;
  struct Case {
    const char *name;
    void (*alter)(const std::string &folder, const std::string &file);
    bool folderRefused;
  };
  std::vector<Case> cases = {
      {"a folder others may write to", [](auto &folder, auto &) { fs::permissions(folder, fs::perms(0777)); }, true},
      {"a folder its group may write to", [](auto &folder, auto &) { fs::permissions(folder, fs::perms(0770)); },
       true},
      {"a file others may write to", [](auto &, auto &file) { fs::permissions(file, fs::perms(0602)); }, false},
  };
  // Only root can give a file away.
  if (geteuid() == 0) {
    cases.push_back({"a file of another user", [](auto &, auto &file) { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); },
                     false});
    cases.push_back({"a folder of another user",
                     [](auto &folder, auto &) { ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); }, true});
  }
  int number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fragment = std::string(kFragment) + "// trusted " + std::to_string(++number) + "\n";
    const std::string later = std::string(kFragment) + "// stored after " + std::to_string(number) + "\n";
    ZemGlContext_perform([&](ZemGlContextRef context) {
      ASSERT_NE(ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1).programName,
                0u);
      const std::string key = store::keyOf(kVertex, nullptr, fragment.c_str(), 0, 1);
      const std::string file = store::pathOf(store::folder(), key);
      ASSERT_TRUE(fs::exists(file));
      c.alter(store::folder(), file);

      GLuint refused = glCreateProgram();
      EXPECT_FALSE(store::load(key, refused));
      glDeleteProgram(refused);
      ZemGlProgram program = ZemGlProgram_useSources(context, "store test", kVertex, nullptr, later.c_str(), 0, 1);
      ASSERT_NE(program.programName, 0u);
      EXPECT_EQ(drawWith(program.programName), compiledPicture(context, later));
      const std::string laterFile = store::pathOf(store::folder(), store::keyOf(kVertex, nullptr, later.c_str(), 0, 1));
      EXPECT_EQ(fs::exists(laterFile), !c.folderRefused);
    });
    // Back to the folder and file as the store makes them, for the next case.
    ASSERT_EQ(chown(store::folder().c_str(), geteuid(), getegid()), 0);
    fs::permissions(store::folder(), fs::perms(0700));
  }
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(log.count("Warning: Compiled programs in"), 1u);
  EXPECT_EQ(log.warnings().size(), 1u);
}

// When a run stores a program, files no run has used for a month go, and
// temporary files a run left mid-write a day ago; what was used lately,
// what another run is writing now, and whatever the store didn't name stay
// (a link is not followed out of the folder). A program loaded has its time
// moved on, so a file in use is never stale.
TEST_F(GlProgramStore, StaleFilesGoWhenARunStoresAndNothingElseDoes) {
  zem::test::LogCapture log;
  const std::string programs = store::folder();
  const std::string outside = root_ + "/elsewhere";
  ASSERT_TRUE(fs::create_directories(programs));
  ASSERT_TRUE(fs::create_directories(outside));
  auto age = [](const std::string &path, int days) {
    timespec times[2] = {{time(nullptr) - days * 86400L, 0}, {time(nullptr) - days * 86400L, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  auto daysOld = [](const std::string &path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return (time(nullptr) - status.st_mtime) / 86400.0;
  };
  enum Kind { kFile, kLink, kFolder };
  struct Entry {
    const char *name;
    Kind kind;
    int days;
    bool stays;
  } entries[] = {
      {"00000000000000a1.program", kFile, 31, false},
      {"00000000000000a2.program", kFile, 29, true},
      {"00000000000000a3.program", kFile, 0, true},
      {"00000000000000a4.program.Ab3dEf", kFile, 2, false},  // left by a run that ended mid-write
      {"00000000000000a5.program.Gh4jKl", kFile, 0, true},   // being written
      {"notes.txt", kFile, 400, true},
      {"00000000000000A6.program", kFile, 400, true},
      {"00000000000000a7.program.Gh4jKlm", kFile, 400, true},
      {"00000000000000a8.program", kLink, 400, true},
      {"00000000000000a9.program", kFolder, 400, true},
  };
  const std::string target = outside + "/00000000000000aa.program";
  std::ofstream(target) << "not ours to remove";
  age(target, 400);
  for (const Entry &entry : entries) {
    const std::string path = programs + "/" + entry.name;
    if (entry.kind == kFile) std::ofstream(path) << "old";
    if (entry.kind == kLink) fs::create_symlink(target, path);
    if (entry.kind == kFolder) fs::create_directory(path);
    age(path, entry.days);
  }

  const std::string fragment = std::string(kFragment) + "// stale\n";
  std::string key;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    EXPECT_NE(ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1).programName,
              0u);
    key = store::keyOf(kVertex, nullptr, fragment.c_str(), 0, 1);
  });
  ASSERT_TRUE(store::waitForSweeps(60)) << "the sweep never ended";
  for (const Entry &entry : entries) {
    EXPECT_EQ(fs::symlink_status(programs + "/" + entry.name).type() != fs::file_type::not_found, entry.stays)
        << entry.name;
  }
  EXPECT_TRUE(fs::exists(target));
  const std::string stored = store::pathOf(programs, key);
  ASSERT_TRUE(fs::exists(stored));

  age(stored, 40);
  ZemGlContext_perform([&](ZemGlContextRef) {
    GLuint loaded = glCreateProgram();
    EXPECT_TRUE(store::load(key, loaded));
    glDeleteProgram(loaded);
  });
  EXPECT_LT(daysOld(stored), 1.0);
  store::removeStale(programs);
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_TRUE(log.errors().empty());
  EXPECT_TRUE(log.warnings().empty());
}

// A sweep reads the whole folder, which for a large one takes a while:
// drawing goes on meanwhile (a perform on another thread gets the GL lock
// while the sweep runs).
std::promise<void> drawnDuringSweep;
std::atomic<bool> drewDuringSweep{false};
std::thread drawer;

TEST_F(GlProgramStore, DrawingGoesOnWhileTheSweepRuns) {
  drawnDuringSweep = std::promise<void>();
  drewDuringSweep = false;
  store::testing::setWhileSweeping([] {
    store::testing::setWhileSweeping(nullptr);
    drawer = std::thread([] {
      ZemGlContext_perform([](ZemGlContextRef) {});
      drawnDuringSweep.set_value();
    });
    drewDuringSweep = drawnDuringSweep.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  const std::string fragment = std::string(kFragment) + "// swept beside drawing\n";
  ZemGlContext_perform([&](ZemGlContextRef context) {
    EXPECT_NE(ZemGlProgram_useSources(context, "store test", kVertex, nullptr, fragment.c_str(), 0, 1).programName,
              0u);
  });
  const bool swept = store::waitForSweeps(60);
  store::testing::setWhileSweeping(nullptr);
  if (drawer.joinable()) drawer.join();
  ASSERT_TRUE(swept) << "the sweep never ended";
  EXPECT_TRUE(drewDuringSweep) << "the sweep held the GL lock";
}

}  // namespace
