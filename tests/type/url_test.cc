/*
 * Tests the ZemUrl functions from the value contract through splitting, escaping and normalising
 * to the check for application bundles. The fixture watches the heap around each test, so the
 * texts the functions hand over must pass through a helper such as take, which copies the contents
 * and gives up the original. Tests that need real files build a TemporaryFolder, and those that
 * depend on the working directory or HOME also hold a Place. The Place is declared after the
 * folder it points into, so it is destroyed first and the process has left that folder before it
 * is deleted. Many tests are tables of rows, where the text "<null>" stands for a part that is
 * absent rather than empty.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"
#include "type/url.h"

namespace {

namespace fs = std::filesystem;
using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

// Takes a new text the caller owns: gives its contents ("<null>" for null)
// and frees it.
std::string take(ZemText text) {
  // Null and empty must stay distinguishable, because several tests depend on the difference
  // between an absent part and an empty one.
  if (!text) return "<null>";
  std::string copy = text;
  // The copy above has to come first, since the release may free the characters. The retain gives
  // the release a matching partner.
  ZemText_retain(text);
  ZemText_release(text);
  return copy;
}

std::string normalized(const char *text, int flags = 0) { return take(ZemUrl_normalize(text, flags)); }

// A fresh folder (resolved, so symbolic links in the temporary folder do not
// differ from what normalisation gives), removed with what it holds.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zem-url-XXXXXX";
    path_ = fs::canonical(mkdtemp(pattern)).string();
  }
  // Runs on every way out of the scope, including the early return of a failed ASSERT.
  ~TemporaryFolder() { fs::remove_all(path_); }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name, const std::string &contents = "") const {
    std::string path = path_ + "/" + name;
    // The name may contain folders, as in "Viewer.app/bin/viewer". Opening a stream does not
    // create them, so they are made first.
    fs::create_directories(fs::path(path).parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(path) << contents;
    return path;
  }

 private:
  std::string path_;
};

// Changes the working directory and HOME for the length of a scope.
class Place {
 public:
  // Saves both old values before changing either one, so the destructor can put them back.
  Place(const std::string &directory, const std::string &home) {
    char buffer[PATH_MAX];
    previous_ = getcwd(buffer, sizeof buffer);
    const char *oldHome = getenv("HOME");
    hadHome_ = oldHome != nullptr;
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    if (oldHome) oldHome_ = oldHome;
    EXPECT_EQ(chdir(directory.c_str()), 0);
    setenv("HOME", home.c_str(), 1);
  }
  ~Place() {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    // An unset HOME is restored as unset and not as an empty string, which a program can tell
    // apart.
    if (hadHome_)
      setenv("HOME", oldHome_.c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::string previous_, oldHome_;
  bool hadHome_;
};

// GoogleTest builds a new fixture object for each test, so the heap count starts afresh every
// time.
class Url : public testing::Test {
 protected:
  // Runs after the locals of the test body are gone. It also runs after a failed ASSERT, so a test
  // that stopped early may report a leak as a second failure.
  void TearDown() override { EXPECT_EQ(heap_.leaked(), 0) << "texts made by the URL functions were not freed"; }
  zem::test::HeapCheck heap_;
};

TEST_F(Url, FollowsTheContract) {
  auto type = ZEM_TYPE_CONTRACT(ZemUrl);
  expectDefault(type, R"("")");
  ZemUrl url = ZemText_make("http://example.com/a b?q=1&r=<2>");
  // Held for the whole contract check and let go right after it, so that the fixture finds nothing
  // left over.
  ZemUrl_retain(url);
  // The JSON form writes each slash as \/, while the last argument expects the plain characters,
  // angle brackets included.
  expectContract(type, url, R"("http:\/\/example.com\/a b?q=1&r=<2>")", "http://example.com/a b?q=1&r=<2>");
  ZemUrl_release(url);
  EXPECT_EQ(takeText(ZemUrl_getString(nullptr)), R"("")");
  EXPECT_EQ(takeText(ZemUrl_getSummary(nullptr)), "");
  // JSON that is valid but not a string, such as null or a number, gives an empty text.
  EXPECT_EQ(take(ZemUrl_makeFromString("null")), "");
  EXPECT_EQ(take(ZemUrl_makeFromString("42")), "");

  // The prefix has 19 characters, so the whole is 2019 long and well past the summary limit.
  std::string longUrl = "http://example.com/" + std::string(2000, 'x');
  std::string summary = takeText(ZemUrl_getSummary(longUrl.c_str()));
  // Cut near 1024 characters, with the ellipsis; neither escaped nor tagged.
  ASSERT_GE(summary.size(), 1023u + 3);
  // The 3 is the length in bytes of the ellipsis in UTF-8, so 1023 or 1024 bytes of the URL itself
  // remain.
  ASSERT_LE(summary.size(), 1024u + 3);
  EXPECT_EQ(summary, longUrl.substr(0, summary.size() - 3) + "\u2026");

  EXPECT_TRUE(ZemUrl_areEqual("file:///a", "file:///a"));
  // A trailing slash is enough to make two URLs different; equality does not normalise.
  EXPECT_FALSE(ZemUrl_areEqual("file:///a", "file:///a/"));
  EXPECT_TRUE(ZemUrl_isLessThan("file:///a", "file:///b"));
}

TEST_F(Url, SplitsIntoParts) {
  // Parts come back still escaped, as "/a%20b" shows. A port that is not written becomes 80 for
  // http and 443 for https, but 0 for ftp and data. A URL without a path gives null, not "/", and
  // a data URL yields its scheme alone. The empty strings in the rows that fail are never
  // compared.
  struct Case {
    const char *url;
    bool ok;
    const char *scheme, *user, *host;
    ZemInteger port;
    const char *path, *query, *fragment;
  } cases[] = {
      {"http://example.com/index.html", true, "http", "<null>", "example.com", 80, "/index.html", "<null>", "<null>"},
      {"https://u:p@example.com:8443/a%20b?x=1#top", true, "https", "u:p", "example.com", 8443, "/a%20b", "x=1",
       "top"},
      {"https://example.com", true, "https", "<null>", "example.com", 443, "<null>", "<null>", "<null>"},
      {"ftp://files.example.com/pub", true, "ftp", "<null>", "files.example.com", 0, "/pub", "<null>", "<null>"},
      {"data:text/plain;base64,SGk=", true, "data", "<null>", "<null>", 0, "<null>", "<null>", "<null>"},
      {"word", false, "", "", "", 0, "", "", ""},
      {"", false, "", "", "", 0, "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    ZemText scheme = nullptr, user = nullptr, host = nullptr, path = nullptr, query = nullptr, fragment = nullptr;
    // Starts at a value no row expects, so an expected port of 0 proves that the function wrote
    // it.
    ZemInteger port = -1;
    ASSERT_EQ(ZemUrl_getParts(c.url, &scheme, &user, &host, &port, &path, &query, &fragment), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(take(scheme), c.scheme);
    EXPECT_EQ(take(user), c.user);
    EXPECT_EQ(take(host), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(take(path), c.path);
    EXPECT_EQ(take(query), c.query);
    EXPECT_EQ(take(fragment), c.fragment);
  }
  EXPECT_FALSE(ZemUrl_getParts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Out-parameters are optional.
  ZemText host = nullptr;
  EXPECT_TRUE(ZemUrl_getParts("http://a.b:81/", nullptr, nullptr, &host, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(take(host), "a.b");
}

TEST_F(Url, SplitsFilePaths) {
  // The folder keeps its final slash, and the last dot separates name from extension:
  // "archive.tar.gz" gives "archive.tar" and "gz". A leading dot counts too, so ".profile" has an
  // empty name. A final dot gives an empty extension, while no dot gives null. Unlike the parts
  // from ZemUrl_getParts, these are decoded.
  struct Case {
    const char *url;
    const char *path, *folder, *name, *extension;
  } cases[] = {
      {"file:///Users/me/Documents/", "/Users/me/Documents/", "/Users/me/Documents/", "", "<null>"},
      {"file:///home/me/.profile", "/home/me/.profile", "/home/me/", "", "profile"},
      {"file:///tmp/archive.tar.gz", "/tmp/archive.tar.gz", "/tmp/", "archive.tar", "gz"},
      {"file:///tmp/README", "/tmp/README", "/tmp/", "README", "<null>"},
      {"file:///tmp/trailing.", "/tmp/trailing.", "/tmp/", "trailing", ""},
      {"file://poem.txt", "poem.txt", "<null>", "poem", "txt"},
      {"file:///a%20b/caf%C3%A9.txt", "/a b/caf\u00e9.txt", "/a b/", "caf\u00e9", "txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    // Left without values on purpose of the check below: they are read only once ASSERT_TRUE has
    // confirmed success.
    ZemText path, folder, name, extension;
    ASSERT_TRUE(ZemUrl_getFileParts(c.url, &path, &folder, &name, &extension));
    EXPECT_EQ(take(path), c.path);
    EXPECT_EQ(take(folder), c.folder);
    EXPECT_EQ(take(name), c.name);
    EXPECT_EQ(take(extension), c.extension);
  }
  // Two kinds of failure differ here. An empty URL leaves the out-parameter as it was, while a URL
  // with another scheme sets it to null.
  ZemText path = "untouched";
  EXPECT_FALSE(ZemUrl_getFileParts("", &path, nullptr, nullptr, nullptr));
  EXPECT_STREQ(path, "untouched");
  EXPECT_FALSE(ZemUrl_getFileParts("http://example.com/a.txt", &path, nullptr, nullptr, nullptr));
  EXPECT_EQ(path, nullptr);
}

// Every out-parameter may be left out; the others get the same parts, and
// what was left out is neither handed over nor kept.
TEST_F(Url, EachPartMayBeLeftOut) {
  const std::vector<std::string> fileParts = {"/tmp/archive.tar.gz", "/tmp/", "archive.tar", "gz"};
  for (size_t omitted = 0; omitted < fileParts.size(); ++omitted) {
    SCOPED_TRACE(omitted);
    // Fresh nulls in each round, so no part from the round before can satisfy a comparison.
    ZemText parts[4] = {};
    ZemText *out[4] = {&parts[0], &parts[1], &parts[2], &parts[3]};
    out[omitted] = nullptr;
    ASSERT_TRUE(ZemUrl_getFileParts("file:///tmp/archive.tar.gz", out[0], out[1], out[2], out[3]));
    for (size_t i = 0; i < fileParts.size(); ++i) {
      if (i != omitted) {
        EXPECT_EQ(take(parts[i]), fileParts[i]);
      }
    }
  }

  // Scheme, user, host, path, query, fragment, then the port.
  const std::vector<std::string> urlParts = {"https", "u:p", "example.com", "/a", "x=1", "top"};
  // Runs one round more than there are texts: when omitted is 6, all six texts are requested and
  // the port is the one left out.
  for (size_t omitted = 0; omitted <= urlParts.size(); ++omitted) {
    SCOPED_TRACE(omitted);
    ZemText parts[6] = {};
    ZemText *out[6] = {&parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]};
    ZemInteger port = 0;
    ZemInteger *portOut = omitted == urlParts.size() ? nullptr : &port;
    if (omitted < urlParts.size()) out[omitted] = nullptr;
    // The port sits between host and path in the argument list, so out[3] is the path although it
    // follows the host directly in the array.
    ASSERT_TRUE(ZemUrl_getParts("https://u:p@example.com:8443/a?x=1#top", out[0], out[1], out[2], portOut, out[3],
                                out[4], out[5]));
    for (size_t i = 0; i < urlParts.size(); ++i) {
      if (i != omitted) {
        EXPECT_EQ(take(parts[i]), urlParts[i]);
      }
    }
    if (portOut) {
      EXPECT_EQ(port, 8443);
    }
  }
}

TEST_F(Url, ConvertsBetweenPathsAndUrls) {
  // A colon, plain or escaped, becomes U+A789 in a path, and back to %3A.
  EXPECT_EQ(take(ZemUrl_getPosixPath("file:///tmp/10:30%3A00.txt")), "/tmp/10\uA78930\uA78900.txt");
  EXPECT_EQ(take(ZemUrl_escapePosixPath("/tmp/10\uA78930:00.txt")), "/tmp/10%3A30%3A00.txt");
  // An escape cut off at the end is dropped together with its percent sign.
  EXPECT_EQ(take(ZemUrl_getPosixPath("file:///a%2")), "/a");
  // An escaped zero byte would cut the path short of what the URL names
  // (here its extension): no path.
  EXPECT_EQ(take(ZemUrl_getPosixPath("file:///tmp/a%00.png")), "<null>");
  ZemText path = nullptr, extension = nullptr;
  EXPECT_FALSE(ZemUrl_getFileParts("file:///tmp/a%00.png", &path, nullptr, nullptr, &extension));
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(take(ZemUrl_getPosixPath("http://example.com/")), "<null>");
  EXPECT_EQ(take(ZemUrl_getPosixPath(nullptr)), "<null>");
  // Escapes the reserved ASCII characters but leaves the bytes of é alone. The percent sign is
  // escaped as well, so "%e" becomes "%25e".
  EXPECT_EQ(take(ZemUrl_escapePosixPath("/a b#c?d%e\t\"$&+,;=@/\u00e9")),
            "/a%20b%23c%3Fd%25e%09%22%24%26%2B%2C%3B%3D%40/\u00e9");
  // Only a whole U+A789 is a colon; a lone first byte stays.
  EXPECT_EQ(take(ZemUrl_escapePosixPath("\xea\x9e")), "\xea\x9e");
  // The counterpart of the call above: only the non-ASCII bytes change, while space and percent
  // stay. It can therefore follow ZemUrl_escapePosixPath without escaping anything twice.
  EXPECT_EQ(take(ZemUrl_escapeUTF8("caf\u00e9 ~/%")), "caf%C3%A9 ~/%");
}

TEST_F(Url, DecodesPercentEscapes) {
  // A plus sign stays a plus and is not read as a space. Decoding ends at a broken escape or a
  // zero byte, so "%zzx" gives an empty text and not "x".
  struct Case {
    const char *text, *decoded;
  } cases[] = {
      {"a%20b%2fc", "a b/c"}, {"1+1%3D2", "1+1=2"}, {"end%4", "end"},   {"end%", "end"},
      {"a%00b", "a"},         {"%zzx", ""},         {"%C3%A9", "\u00e9"}, {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(take(ZemUrl_decodeRFC3986(c.text)), c.decoded) << c.text;
}

TEST_F(Url, TellsRelativePaths) {
  // A colon marks a scheme only when no slash comes before it: "notes/10:30.txt" is relative,
  // "a.b-c:rest" is not. "C:file" still counts as relative. Empty text, home paths and bytes that
  // are not UTF-8 do not.
  struct Case {
    const char *text;
    bool relative;
  } cases[] = {
      {"poem.txt", true},      {"sounds/1-2-3.wav", true}, {"notes/10:30.txt", true}, {"C:file", true},
      {"./a", true},           {"", false},                {"/tmp/a", false},         {"~/a", false},
      {"http://a.b/", false},  {"data:,x", false},         {"svn+ssh://h/r", false},  {"a.b-c:rest", false},
      {"\xff\xfe", false},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemUrl_isRelativePath(c.text), c.relative) << c.text;
  EXPECT_FALSE(ZemUrl_isRelativePath(nullptr));
}

TEST_F(Url, AppendsAMissingExtension) {
  const char *const extensions[] = {"png", "jpg"};
  EXPECT_EQ(take(ZemUrl_appendFileExtension("file:///a/B.PNG", extensions, 2)), "file:///a/B.PNG");
  EXPECT_EQ(take(ZemUrl_appendFileExtension("file:///a/b.jpg", extensions, 2)), "file:///a/b.jpg");
  // With no match, the first extension in the list is appended after the existing one.
  EXPECT_EQ(take(ZemUrl_appendFileExtension("file:///a/b.gif", extensions, 2)), "file:///a/b.gif.png");
  EXPECT_EQ(take(ZemUrl_appendFileExtension("image", extensions, 2)), "image.png");
  const char *const upper[] = {"PNG"};
  // The case of the file's extension is ignored, but the list must be in lower case: "PNG" does
  // not match even "b.PNG".
  EXPECT_EQ(take(ZemUrl_appendFileExtension("b.PNG", upper, 1)), "b.PNG.PNG");
}

TEST_F(Url, NormalisesWebAddressesAndAbsolutePaths) {
  EXPECT_EQ(normalized(nullptr), "<null>");
  // Existing escapes such as %41 are kept, so an already escaped address is not escaped again.
  EXPECT_EQ(normalized("http://example.com/a b/%41?x=y z"), "http://example.com/a%20b/%41?x=y%20z");
  EXPECT_EQ(normalized("https://example.com/"), "https://example.com");
  EXPECT_EQ(normalized("http://example.com/caf\u00e9"), "http://example.com/caf%C3%A9");
  // The final slash is dropped here too, which leaves nothing after the scheme.
  EXPECT_EQ(normalized("/"), "file://");

  TemporaryFolder folder;
  // The file must exist for the path below to be resolved through the link. Its "#" belongs to the
  // name and becomes %23 instead of starting a fragment.
  folder.file("a b#1.txt");
  EXPECT_EQ(normalized((folder.path() + "/a b#1.txt").c_str()), "file://" + folder.path() + "/a%20b%231.txt");
  EXPECT_EQ(normalized((folder.path() + "/./sub/../caf\u00e9:x").c_str()),
            "file://" + folder.path() + "/./sub/../caf%C3%A9%3Ax");  // cannot be resolved: used as built
  fs::create_directory_symlink(folder.path(), folder.path() + "/link");
  // Resolving replaces the link with its target and collapses the double slash.
  EXPECT_EQ(normalized((folder.path() + "/link//a b#1.txt").c_str()), "file://" + folder.path() + "/a%20b%231.txt");
  EXPECT_EQ(normalized((folder.path() + "/link/").c_str()), "file://" + folder.path());
}

TEST_F(Url, NormalisesRelativeAndHomePaths) {
  TemporaryFolder folder;
  folder.file("poem.txt", "a poem");
  // The home folder named here is never created, so the tilde cases below show that expansion does
  // not need it to exist.
  Place place(folder.path(), folder.path() + "/home");
  std::string base = "file://" + folder.path();
  EXPECT_EQ(normalized("poem.txt"), base + "/poem.txt");
  EXPECT_EQ(normalized(""), base);
  EXPECT_EQ(normalized("soundfiles/1 2.wav"), base + "/soundfiles/1%202.wav");
  // A colon after a folder name is no scheme: the path is resolved here.
  EXPECT_EQ(normalized("notes/10:30.txt"), base + "/notes/10%3A30.txt");
  // The flag turns a text without a scheme into a web address instead of a path below the working
  // directory.
  EXPECT_EQ(normalized("example.com/page", ZemUrlNormalize_AssumeHttp), "http://example.com/page");
  EXPECT_EQ(normalized("~/poem.txt"), base + "/home/poem.txt");
  // Inside the home folder, not a sibling of it.
  EXPECT_EQ(normalized("~poem.txt"), base + "/home/poem.txt");
  EXPECT_EQ(normalized("~"), base + "/home");
}

// The only test that runs in the root folder and makes a Resources folder
// beside the test's own folder, so no other test sees it.
TEST_F(Url, RelativePathsFromTheRootFolderUseTheResourcesFolder) {
  TemporaryFolder home;
  // On Linux this link leads to the running executable, whatever the working directory is.
  fs::path executableFolder = fs::canonical("/proc/self/exe").parent_path();
  fs::path resources = executableFolder.parent_path() / "Resources";
  // Stops before anything changes if the folder is already there; otherwise the removal at the end
  // would hit a folder this test did not make.
  ASSERT_FALSE(fs::exists(resources)) << resources;
  Place place("/", home.path());
  EXPECT_EQ(normalized("poem.txt"), "file:///poem.txt");

  fs::create_directory(resources);
  std::string inResources = "file://" + fs::canonical(resources).string();
  // The same input gave the root folder a moment ago, so the lookup must not remember its earlier
  // answer.
  EXPECT_EQ(normalized("poem.txt"), inResources + "/poem.txt");
  EXPECT_EQ(normalized(""), inResources);
  // For saving, the Desktop below HOME is chosen even though the Resources folder exists.
  EXPECT_EQ(normalized("poem.txt", ZemUrlNormalize_ForSaving), "file://" + home.path() + "/Desktop/poem.txt");
  // The checks since the folder was made are EXPECT and not ASSERT, so a failure still reaches
  // this removal.
  fs::remove(resources);
}

TEST_F(Url, TellsBundles) {
  TemporaryFolder folder;
  // Each folder other than Viewer.app lacks exactly one requirement: Plain.app an executable file,
  // Other.app the Resources folder, and Viewer the ".app" ending.
  std::string viewer = folder.file("Viewer.app/bin/viewer", "#!/bin/sh\n");
  fs::create_directory(folder.path() + "/Viewer.app/Resources");
  folder.file("Plain.app/bin/readme.txt");
  fs::create_directory(folder.path() + "/Plain.app/Resources");
  folder.file("Viewer/bin/viewer", "#!/bin/sh\n");
  fs::create_directory(folder.path() + "/Viewer/Resources");
  fs::copy(folder.path() + "/Viewer.app", folder.path() + "/Other.app", fs::copy_options::recursive);
  fs::remove_all(folder.path() + "/Other.app/Resources");
  // Files written through a stream are not executable. The copy was made before this line, so it
  // needs its own chmod below.
  chmod(viewer.c_str(), 0755);
  chmod((folder.path() + "/Other.app/bin/viewer").c_str(), 0755);
  chmod((folder.path() + "/Viewer/bin/viewer").c_str(), 0755);

  zem::test::LogCapture log;
  std::string base = "file://" + folder.path();
  EXPECT_TRUE(ZemUrl_isBundle((base + "/Viewer.app").c_str()));
  EXPECT_TRUE(ZemUrl_isBundle((base + "/Viewer.app/").c_str()));
  EXPECT_FALSE(ZemUrl_isBundle((base + "/Plain.app").c_str()));  // nothing to run
  EXPECT_FALSE(ZemUrl_isBundle((base + "/Other.app").c_str()));  // no resources
  EXPECT_FALSE(ZemUrl_isBundle((base + "/Viewer").c_str()));     // not named as a bundle
  EXPECT_FALSE(ZemUrl_isBundle((base + "/Viewer.app/bin/viewer").c_str()));
  EXPECT_FALSE(ZemUrl_isBundle("http://example.com/Viewer.app"));
  EXPECT_FALSE(ZemUrl_isBundle(""));
  // Every refusal so far is an ordinary answer and logs nothing. Only the path that does not
  // exist, checked next, reports an error.
  EXPECT_TRUE(log.errors().empty());
  EXPECT_FALSE(ZemUrl_isBundle((base + "/Missing.app").c_str()));
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Error: Couldn't check '" + base + "/Missing.app': No such file or directory");
}

}  // namespace
