#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "type/url_fetch.h"

namespace {

namespace fs = std::filesystem;

struct Fetched {
  bool ok = false;
  std::string bytes;
  uint64_t size = 0;
};

Fetched fetch(const std::string &url) {
  Fetched result;
  unsigned char *data = reinterpret_cast<unsigned char *>(0x1);  // must stay untouched on failure
  uint64_t size = 99;
  result.ok = ZemUrl_fetch(url.c_str(), &data, &size);
  if (!result.ok) {
    EXPECT_EQ(data, reinterpret_cast<unsigned char *>(0x1));
    EXPECT_EQ(size, 99u);
    return result;
  }
  result.size = size;
  if (data) result.bytes.assign(reinterpret_cast<char *>(data), size);
  free(data);
  return result;
}

// A TCP socket listening on a free port of 127.0.0.1, and that port.
int listenOnLoopback(int &port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
  EXPECT_EQ(listen(listener, 8), 0);
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// A small HTTP/1.0 server on 127.0.0.1 answering from a table of paths, one
// connection at a time, until it is destroyed. It records the user agent.
class TinyServer {
 public:
  struct Reply {
    int status;
    std::string headers;
    std::string body;
    bool withLength = true;  // without, the body ends when the connection does
  };

  explicit TinyServer(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string userAgent() const { return userAgent_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(connection, chunk, sizeof chunk);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
      }
      size_t agent = request.find("User-Agent: ");
      if (agent != std::string::npos) userAgent_ = request.substr(agent + 12, request.find("\r\n", agent) - agent - 12);
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      auto found = replies_.find(path);
      Reply reply = found != replies_.end() ? found->second : Reply{500, "", "no such path in the test"};
      std::string length = reply.withLength ? "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" : "";
      std::string response =
          "HTTP/1.0 " + std::to_string(reply.status) + " Test\r\n" + reply.headers + length + "\r\n" + reply.body;
      for (size_t sent = 0; sent < response.size();) {
        ssize_t n = write(connection, response.data() + sent, response.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(connection);
    }
  }

  std::map<std::string, Reply> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string userAgent_;
  std::thread thread_;
};

// First in this file, so that these are the process's first fetches: the
// library is loaded and set up by whichever comes first, and the others must
// neither load it again nor call into it before it is set up.
TEST(UrlFetch, ConcurrentFirstFetchesAllRead) {
  fs::path file = fs::temp_directory_path() / ("zem-first-fetch-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << "verse";
  const std::string url = "file://" + fs::canonical(file).string();
  std::atomic<int> waiting{8};
  std::vector<std::future<Fetched>> fetches;
  for (int i = 0; i < 8; ++i) {
    fetches.push_back(std::async(std::launch::async, [&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      return fetch(url);
    }));
  }
  for (auto &fetched : fetches) {
    Fetched got = fetched.get();
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.bytes, "verse");
  }
  fs::remove(file);
  // A local file is read without the URL library, and so without the TLS
  // and other libraries it would bring.
  void *curl = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(curl, nullptr) << "file URLs loaded libcurl";
  if (curl) dlclose(curl);
}

TEST(UrlFetch, DecodesDataUrls) {
  struct Case {
    const char *url;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"data:text/plain;base64,SGVsbG8sIHdvcmxkIQ==", true, "Hello, world!"},
      {"data:;base64,AP8=", true, std::string("\x00\xff", 2)},
      {"data:;base64,", true, ""},
      {"data:text/plain,Hello%2C%20world!", true, "Hello, world!"},
      {"data:text/plain,SGk=", true, "SGk="},
      {"data:text/plain;BASE64,SGk=", true, "SGk="},  // the marker is lower case
      {"data:base64,SGk=", true, "SGk="},             // no ";": a media type called base64
      {"data:,a+b", true, "a+b"},
      {"data:text/plain;base64,U0dr%0A", true, "SGk"},  // decoded, then Base64 skips the line feed
      {"data:text/plain", false, ""},
  };
  zem::test::LogCapture log;
  for (const Case &c : cases) {
    Fetched got = fetch(c.url);
    EXPECT_EQ(got.ok, c.ok) << c.url;
    EXPECT_EQ(got.bytes, c.bytes) << c.url;
    EXPECT_EQ(got.size, c.bytes.size()) << c.url;
  }
  EXPECT_FALSE(fetch("").ok);
  EXPECT_TRUE(log.errors().empty());
}

TEST(UrlFetch, ReadsFiles) {
  fs::path folder = fs::temp_directory_path() / ("zem-fetch-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string contents(1 << 20, 'x');
  for (size_t i = 0; i < contents.size(); i += 4099) contents[i] = static_cast<char>(i);
  std::ofstream(folder / "poem one.txt", std::ios::binary) << contents;
  std::ofstream(folder / "empty.txt");

  std::string base = fs::canonical(folder).string();
  Fetched poem = fetch(base + "/poem one.txt");  // a path, normalised to a file URL
  EXPECT_TRUE(poem.ok);
  EXPECT_EQ(poem.bytes, contents);
  EXPECT_TRUE(fetch("file://" + base + "/poem%20one.txt").ok);
  // A host naming this machine, a query and a fragment, and dot segments
  // (which the URL library resolves).
  EXPECT_EQ(fetch("file://localhost" + base + "/poem%20one.txt?q=1#end").bytes, contents);
  EXPECT_EQ(fetch("file://" + base + "/./missing/../poem%20one.txt").bytes, contents);
  Fetched empty = fetch("file://" + base + "/empty.txt");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.size, 0u);

  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(base.c_str()), 0);
  zem::test::LogCapture log;
  EXPECT_EQ(fetch("poem one.txt").bytes, contents);
  EXPECT_FALSE(fetch("missing.txt").ok);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0],
            "Error: Could not read path: \"file://" + base + "/missing.txt\" (No such file or directory).");
  fs::remove_all(folder);
}

// The test server is local: no proxy of the environment may stand between.
void withoutProxies() {
  for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
}

TEST(UrlFetch, FetchesOverHttpAndFailsOnErrorStatuses) {
  withoutProxies();
  std::string big(3 << 20, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
  TinyServer server({
      {"/poem.txt", {200, "", "a poem\n"}},
      {"/big", {200, "", big}},
      {"/moved", {302, "Location: /poem.txt\r\n", "moved"}},
      {"/missing", {404, "", "<html>not here</html>"}},
      {"/broken", {500, "", "oops"}},
      {"/to-file", {302, "Location: file:///etc/hostname\r\n", ""}},
      {"/loop", {302, "Location: /loop\r\n", ""}},
  });
  zem::test::LogCapture log;

  Fetched poem = fetch(server.url("/poem.txt"));
  EXPECT_TRUE(poem.ok);
  EXPECT_EQ(poem.bytes, "a poem\n");
  EXPECT_EQ(server.userAgent(), "Zem/1.2.7 (https://zem.invalid/poem-viewer)");
  EXPECT_EQ(fetch(server.url("/big")).bytes, big);
  EXPECT_EQ(fetch(server.url("/moved")).bytes, "a poem\n");
  EXPECT_TRUE(log.errors().empty());

  EXPECT_FALSE(fetch(server.url("/missing")).ok);
  EXPECT_FALSE(fetch(server.url("/broken")).ok);
  ASSERT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(log.errors()[0], "Error: HTTP request for \"" + server.url("/missing") + "\" failed with status 404.");
  EXPECT_EQ(log.errors()[1], "Error: HTTP request for \"" + server.url("/broken") + "\" failed with status 500.");

  // A redirect may not lead out of the web, and a loop ends.
  log.clear();
  EXPECT_FALSE(fetch(server.url("/to-file")).ok);
  EXPECT_FALSE(fetch(server.url("/loop")).ok);
  ASSERT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(log.errors()[0], "Error: cURL request failed: Unsupported protocol (1)");
  EXPECT_EQ(log.errors()[1], "Error: cURL request failed: Number of redirects hit maximum amount (47)");

  // Credentials in the address stay out of the log.
  log.clear();
  std::string withPassword = server.url("/missing").insert(7, "reader:secret@");
  EXPECT_FALSE(fetch(withPassword).ok);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0].find("secret"), std::string::npos) << log.errors()[0];
}

// Shorter limits for a test, put back after it.
class ShortFetchLimits {
 public:
  explicit ShortFetchLimits(uint64_t maximumBytes) : saved_(zem::type::urlFetchLimits()) {
    zem::type::setUrlFetchLimits({2, 1, maximumBytes});
  }
  ~ShortFetchLimits() { zem::type::setUrlFetchLimits(saved_); }

 private:
  zem::type::UrlFetchLimits saved_;
};

// A peer that accepts and then says nothing holds no fetch for ever.
TEST(UrlFetch, GivesUpOnASilentServer) {
  withoutProxies();
  ShortFetchLimits limits(1 << 20);
  // Listening, never accepting: the kernel completes the connection and the
  // request goes unanswered.
  int port;
  int silent = listenOnLoopback(port);
  zem::test::LogCapture log;
  EXPECT_FALSE(fetch("http://127.0.0.1:" + std::to_string(port) + "/poem.txt").ok);
  close(silent);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Error: cURL request failed: Timeout was reached (28)"});
}

// A file URL reads regular files only: a pipe that nobody writes to, or whose
// writer keeps it open and silent, a device and a folder are refused at once
// rather than holding the fetch for ever on a read that no limit reaches.
// Each refusal, and each path that can't be opened, says why.
TEST(UrlFetch, ReadsOnlyRegularFiles) {
  ShortFetchLimits limits(1 << 20);
  fs::path folder = fs::temp_directory_path() / ("zem-fetch-pipe-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = (folder / "loop").string();
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct Case {
    const char *name;
    std::string url;
    bool withWriter;
    const char *reason;
  };
  const Case cases[] = {
      {"a pipe nobody writes to", "file://" + fifo, false, "it is a pipe"},
      {"a pipe whose writer stays silent", "file://" + fifo, true, "it is a pipe"},
      {"a device", "file:///dev/zero", false, "it is a device, not a regular file"},
      {"a folder", "file://" + folder.string() + "/", false, "it is a folder"},
      {"nothing there", "file://" + folder.string() + "/missing", false, "No such file or directory"},
      {"a symbolic link to itself", "file://" + loop, false, "Too many levels of symbolic links"},
      {"a path through a file", "file://" + fifo + "/poem.txt", false, "Not a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int writer = c.withWriter ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;  // read-write: opens at once
    zem::test::LogCapture log;
    auto fetched = std::async(std::launch::async, [&] { return fetch(c.url).ok; });
    bool returned = fetched.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the fetch still waits";
    if (!returned) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // lets it end
    if (writer >= 0) close(writer);
    EXPECT_FALSE(fetched.get());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_TRUE(log.errors()[0].starts_with("Error: Could not read path: \"file://")) << log.errors()[0];
    EXPECT_TRUE(log.errors()[0].ends_with(std::string("\" (") + c.reason + ").")) << log.errors()[0];
  }
  fs::remove_all(folder);
}

// No resource is read past the size limit, whether its size is known ahead
// or only as it arrives. A file past it is named, with the limit, whether
// read by libcurl (a URL with a dot segment) or not.
TEST(UrlFetch, StopsAtTheSizeLimit) {
  withoutProxies();
  constexpr uint64_t kLimit = 1 << 20;
  ShortFetchLimits limits(kLimit);
  fs::path folder = fs::temp_directory_path() / ("zem-fetch-limit-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "at", std::ios::binary) << std::string(kLimit, 'a');
  std::ofstream(folder / "over", std::ios::binary) << std::string(kLimit + 1, 'o');
  TinyServer server({{"/over", {200, "", std::string(kLimit + 1, 'h')}},
                     {"/endless", {200, "", std::string(kLimit + 1, 'e'), /*withLength=*/false}}});
  const std::string tooLarge = "Error: cURL request failed: Maximum file size exceeded (63)";
  struct Case {
    std::string url;
    std::string error;  // "" for none; a file's ends with the limit
  };
  const Case cases[] = {
      {"file://" + folder.string() + "/at", ""},
      {"file://" + folder.string() + "/over", "(the file is larger than the limit of 1 MB)."},
      {"file://" + folder.string() + "/./over", "(the file is larger than the limit of 1 MB)."},
      {server.url("/over"), tooLarge},
      {server.url("/endless"), tooLarge},  // its size unknown until it ends
  };
  for (const Case &c : cases) {
    zem::test::LogCapture log;
    Fetched got = fetch(c.url);
    EXPECT_EQ(got.ok, c.error.empty()) << c.url;
    if (c.error.empty()) {
      EXPECT_EQ(got.size, kLimit) << c.url;
      EXPECT_TRUE(log.errors().empty()) << c.url;
    } else if (c.error == tooLarge) {
      EXPECT_EQ(log.errors(), std::vector<std::string>{tooLarge}) << c.url;
    } else {
      ASSERT_EQ(log.errors().size(), 1u) << c.url;
      EXPECT_TRUE(log.errors()[0].starts_with("Error: Could not read path: \"file://" + folder.string()))
          << log.errors()[0];
      EXPECT_TRUE(log.errors()[0].ends_with("over\" " + c.error)) << log.errors()[0];
    }
  }
  fs::remove_all(folder);
}

TEST(UrlFetch, RefusesOtherProtocolsAndReportsTransferFailures) {
  withoutProxies();
  zem::test::LogCapture log;
  EXPECT_FALSE(fetch("ftp://127.0.0.1/pub/file").ok);
  EXPECT_FALSE(fetch("dict://127.0.0.1/d:word").ok);
  // A port nobody listens on: take one, then close it.
  int port;
  close(listenOnLoopback(port));
  EXPECT_FALSE(fetch("http://127.0.0.1:" + std::to_string(port) + "/").ok);
  ASSERT_EQ(log.errors().size(), 3u);
  EXPECT_EQ(log.errors()[0], "Error: cURL request failed: Unsupported protocol (1)");
  EXPECT_EQ(log.errors()[1], "Error: cURL request failed: Unsupported protocol (1)");
  EXPECT_EQ(log.errors()[2], "Error: cURL request failed: Couldn't connect to server (7)");
}

}  // namespace
