#include "type/url_fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "platform/regular_file.h"
#include "type/contract.h"
#include "type/data.h"
#include "type/url.h"

ZEM_MODULE_DETAILS(ZemUrlFetch, R"({"title":"ZemUrlFetch","description":"Reads the resource a URL names.",)"
                                R"("keywords":[],"version":"1.0.0","dependencies":["ZemUrl","ZemBase64","libcurl"]})")

namespace {

constexpr const char *kUserAgent = "Zem/1.2.7 (https://zem.invalid/poem-viewer)";
constexpr std::string_view kDataScheme = "data:";
constexpr std::string_view kBase64Marker = ";base64";
// Enough for any real chain of redirects; a loop ends with an error instead
// of running forever.
constexpr long kMaximumRedirects = 30;

std::mutex limitsMutex;
zem::type::UrlFetchLimits limits;

// libcurl and the TLS, LDAP, SSH and other libraries it brings are loaded
// when the first URL is fetched rather than with the program: they are
// nearly a fifth of what the dynamic loader maps and relocates before main()
// (a program that fetches nothing never waits for them). Its global state is
// set up right after loading, before any thread fetches.
struct CurlLibrary {
  bool loaded = false;
  decltype(&::curl_global_init) curl_global_init = nullptr;
  decltype(&::curl_easy_init) curl_easy_init = nullptr;
  decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
  decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
  decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
  decltype(&::curl_url) curl_url = nullptr;
  decltype(&::curl_url_set) curl_url_set = nullptr;
  decltype(&::curl_url_get) curl_url_get = nullptr;
  decltype(&::curl_url_cleanup) curl_url_cleanup = nullptr;
  decltype(&::curl_free) curl_free = nullptr;
};

const CurlLibrary &libcurl() {
  static const CurlLibrary library = [] {
    CurlLibrary l;
    void *handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char *error = dlerror();
      ZEM_LOG("Error: Couldn't load libcurl: %s", error ? error : "");
      return l;
    }
    bool complete = true;
    auto find = [&](auto &function, const char *name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function) {
        ZEM_LOG("Error: Couldn't find %s in libcurl.", name);
        complete = false;
      }
    };
    find(l.curl_global_init, "curl_global_init");
    find(l.curl_easy_init, "curl_easy_init");
    find(l.curl_easy_setopt, "curl_easy_setopt");
    find(l.curl_easy_perform, "curl_easy_perform");
    find(l.curl_easy_getinfo, "curl_easy_getinfo");
    find(l.curl_easy_strerror, "curl_easy_strerror");
    find(l.curl_easy_cleanup, "curl_easy_cleanup");
    find(l.curl_url, "curl_url");
    find(l.curl_url_set, "curl_url_set");
    find(l.curl_url_get, "curl_url_get");
    find(l.curl_url_cleanup, "curl_url_cleanup");
    find(l.curl_free, "curl_free");
    // The library stays loaded for the life of the process.
    if (complete) {
      l.loaded = l.curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
      if (!l.loaded) ZEM_LOG("Error: libcurl couldn't be set up.");
    }
    return l;
  }();
  return library;
}

// What one transfer has received: the bytes, always followed by a NUL that
// the count does not include, in storage that grows geometrically.
struct ReceiveBuffer {
  unsigned char *bytes = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  uint64_t maximum = 0;
  bool tooLarge = false;
};

size_t ZemUrl_curlCallback(char *received, size_t size, size_t count, void *context) {
  ReceiveBuffer &buffer = *static_cast<ReceiveBuffer *>(context);
  const uint64_t n = static_cast<uint64_t>(size) * count;
  if (n > buffer.maximum - buffer.count) {
    buffer.tooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  const uint64_t needed = buffer.count + n + 1;
  if (needed > buffer.capacity) {
    uint64_t capacity = buffer.capacity ? buffer.capacity : 16384;
    while (capacity < needed) capacity *= 2;
    capacity = std::min(capacity, std::max(needed, buffer.maximum + 1));
    auto *grown = static_cast<unsigned char *>(realloc(buffer.bytes, capacity));
    if (!grown) {
      ZEM_LOG("Error: realloc() returned NULL (out of memory?).");
      return 0;  // libcurl ends the transfer with a write error
    }
    buffer.bytes = grown;
    buffer.capacity = capacity;
  }
  memcpy(buffer.bytes + buffer.count, received, n);
  buffer.count += n;
  buffer.bytes[buffer.count] = 0;
  return n;
}

// "data:[<media type>][;base64],<payload>"; the media type is not needed.
bool decodeDataUrl(const char *url, unsigned char **data, uint64_t *size) {
  const char *comma = strchr(url + kDataScheme.size(), ',');
  if (!comma) return false;
  const std::string_view header(url, static_cast<size_t>(comma - url));
  const bool isBase64 = header.size() >= kDataScheme.size() + kBase64Marker.size() &&
                        header.substr(header.size() - kBase64Marker.size()) == kBase64Marker;
  ZemText payload = ZemUrl_decodeRFC3986(comma + 1);
  ZemRetain(payload);
  unsigned char *bytes;
  uint64_t count;
  if (isBase64) {
    bytes = ZemBase64_decode(payload, &count);
  } else {
    count = strlen(payload);
    bytes = static_cast<unsigned char *>(malloc(count + 1));
    if (bytes) memcpy(bytes, payload, count + 1);
  }
  ZemRelease(payload);
  if (!bytes) {
    ZEM_LOG("Error: Couldn't allocate the %llu bytes of a data URL.", static_cast<unsigned long long>(count));
    return false;
  }
  *data = bytes;
  *size = count;
  return true;
}

// The URL without its user information, which may hold a password.
std::string withoutCredentials(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t hostEnd = url.find_first_of("/?#", start);
  size_t at = url.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

// For a file URL: its file, opened without waiting (a pipe, a terminal or a
// device would hold a blocking read for ever, out of reach of the transfer's
// limits), and the URL that names that very file through the descriptor, so
// that libcurl reads it even if the path is changed meanwhile. -1 when the
// URL is no file URL that the URL parser accepts (libcurl reports those
// itself); -2, after logging why, when it names something other than a
// regular file, or nothing readable.
int openFileUrl(const char *url, std::string &pinnedUrl) {
  CURLU *parsed = libcurl().curl_url();
  if (!parsed) return -1;
  char *scheme = nullptr, *path = nullptr;
  int fd = -1;
  if (libcurl().curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      libcurl().curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && strcmp(scheme, "file") == 0) {
    fd = -2;
    struct stat status;
    int opened = -1;
    const char *reason = "the URL names no path";
    if (libcurl().curl_url_get(parsed, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK) {
      if ((opened = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 || fstat(opened, &status) != 0)
        reason = strerror(errno);
      else
        reason = zem::platform::whyNotARegularFile(status);
    }
    if (!reason) {
      fd = opened;
      pinnedUrl = "file:///proc/self/fd/" + std::to_string(fd);
    } else {
      if (opened >= 0) close(opened);
      ZEM_LOG("Error: Could not read path: \"%s\" (%s).", ZemLog_quote(url).c_str(), reason);
    }
  }
  libcurl().curl_free(scheme);
  libcurl().curl_free(path);
  libcurl().curl_url_cleanup(parsed);
  return fd;
}

// A local file past the size limit: no transfer is involved, so the
// message names the file and the limit.
void logFileTooLarge(const char *shownUrl) {
  const uint64_t maximum = zem::type::urlFetchLimits().maximumBytes;
  const std::string limit = maximum % (1 << 20) == 0 ? std::to_string(maximum >> 20) + " MB"
                                                     : std::to_string(maximum) + " bytes";
  ZEM_LOG("Error: Could not read path: \"%s\" (the file is larger than the limit of %s).",
          ZemLog_quote(shownUrl).c_str(), limit.c_str());
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a plain local file URL, which is read here without libcurl:
// the program's own files (its poem, its pictures) then never load libcurl
// and the TLS, LDAP and other libraries it brings. Plain means "file://",
// no host or "localhost", and an absolute path without dot segments, whose
// escapes decode to no zero byte; its query and fragment name nothing. False
// for any other URL (an escape that isn't two hexadecimal digits too), which
// libcurl's parser judges as before.
bool plainFilePath(const char *url, std::string *path) {
  constexpr std::string_view kScheme = "file://";
  if (strncasecmp(url, kScheme.data(), kScheme.size()) != 0) return false;
  std::string_view rest(url + kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !(host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0)) return false;
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size() || hexDigit(rest[i + 1]) < 0 || hexDigit(rest[i + 2]) < 0) return false;
      c = static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2]));
      i += 2;
      if (c == '\0') return false;
    }
    *path += c;
  }
  // Dot segments, which a URL parser would resolve, are left to it.
  const std::string &p = *path;
  return p.find("/./") == std::string::npos && p.find("/../") == std::string::npos && !p.ends_with("/.") &&
         !p.ends_with("/..");
}

// Reads a regular file as libcurl's file reader would, with the same limit
// and the same messages. The file is opened without waiting (a pipe, a
// terminal or a device would hold a blocking read for ever).
bool readPlainFile(const std::string &path, const char *shownUrl, unsigned char **data, uint64_t *size) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status;
  const char *reason = fd < 0 || fstat(fd, &status) != 0 ? strerror(errno) : zem::platform::whyNotARegularFile(status);
  if (reason) {
    if (fd >= 0) close(fd);
    ZEM_LOG("Error: Could not read path: \"%s\" (%s).", ZemLog_quote(shownUrl).c_str(), reason);
    return false;
  }
  ReceiveBuffer buffer;
  buffer.maximum = zem::type::urlFetchLimits().maximumBytes;
  bool ok = true;
  int readError = 0;
  if (static_cast<uint64_t>(status.st_size) > buffer.maximum) {
    buffer.tooLarge = true;
  } else {
    // At least one byte more than the file holds, so that its end is seen
    // by the first read that returns nothing.
    std::vector<char> chunk(std::min<uint64_t>(static_cast<uint64_t>(status.st_size) + 1, 1 << 20));
    for (;;) {
      const ssize_t got = read(fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        readError = errno;
        ok = false;
        break;
      }
      if (got == 0) break;
      if (ZemUrl_curlCallback(chunk.data(), 1, static_cast<size_t>(got), &buffer) != static_cast<size_t>(got)) {
        ok = false;
        break;
      }
    }
  }
  close(fd);
  if (buffer.tooLarge) {
    logFileTooLarge(shownUrl);
    free(buffer.bytes);
    return false;
  }
  if (!ok) {
    ZEM_LOG("Error: Could not read path: \"%s\" (%s).", ZemLog_quote(shownUrl).c_str(),
            readError ? strerror(readError) : "it could not be read whole");
    free(buffer.bytes);
    return false;
  }
  *data = buffer.bytes;
  *size = buffer.count;
  return true;
}

// `url` is what libcurl reads, `shownUrl` what the log names.
bool transfer(CURL *curl, const char *url, const char *shownUrl, ReceiveBuffer &buffer) {
  const zem::type::UrlFetchLimits fetchLimits = zem::type::urlFetchLimits();
  buffer.maximum = fetchLimits.maximumBytes;
  libcurl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A peer that accepts and stays silent, or trickles, must not hold the
  // fetching worker (and a stop waiting for it) for ever; nor may an endless
  // resource take all memory.
  libcurl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, fetchLimits.connectTimeoutSeconds);
  libcurl().curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl().curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, fetchLimits.stallSeconds);
  libcurl().curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(
                                                        std::min<uint64_t>(fetchLimits.maximumBytes, INT64_MAX)));
  libcurl().curl_easy_setopt(curl, CURLOPT_URL, url);
  libcurl().curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  libcurl().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  libcurl().curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaximumRedirects);
  libcurl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
  libcurl().curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  libcurl().curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  libcurl().curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  libcurl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ZemUrl_curlCallback);
  libcurl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);

  CURLcode result = libcurl().curl_easy_perform(curl);
  // Past the limit as it arrives: the same failure as a size announced past it.
  if (result == CURLE_WRITE_ERROR && buffer.tooLarge) result = CURLE_FILESIZE_EXCEEDED;
  if (result == CURLE_FILE_COULDNT_READ_FILE) {
    ZEM_LOG("Error: Could not read path: \"%s\" (%s).", ZemLog_quote(shownUrl).c_str(),
            libcurl().curl_easy_strerror(result));
    return false;
  }
  if (result == CURLE_FILESIZE_EXCEEDED && strncasecmp(shownUrl, "file:", 5) == 0) {
    logFileTooLarge(shownUrl);
    return false;
  }
  if (result != CURLE_OK) {
    ZEM_LOG("Error: cURL request failed: %s (%d)", libcurl().curl_easy_strerror(result), static_cast<int>(result));
    return false;
  }
  // An error page is no resource: a 404 must not pass for the poem.
  long status = 0;
  libcurl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    char *effective = nullptr;
    libcurl().curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    ZEM_LOG("Error: HTTP request for \"%s\" failed with status %ld.",
            ZemLog_quote(withoutCredentials(effective ? effective : shownUrl)).c_str(), status);
    return false;
  }
  return true;
}

}  // namespace

namespace zem::type {

UrlFetchLimits urlFetchLimits() {
  std::lock_guard lock(limitsMutex);
  return limits;
}

void setUrlFetchLimits(const UrlFetchLimits &newLimits) {
  std::lock_guard lock(limitsMutex);
  limits = newLimits;
}

std::string urlForMessages(const char *url) {
  if (!url) return "";
  ZemUrl normalized = ZemUrl_normalize(url, 0);
  ZemRetain(normalized);
  std::string shown = withoutCredentials(normalized ? normalized : url);
  ZemRelease(normalized);
  return shown;
}

}  // namespace zem::type

extern "C" {

bool ZemUrl_fetch(ZemText url, unsigned char **data, uint64_t *size) {
  if (!url || !*url) return false;
  if (strncmp(url, kDataScheme.data(), kDataScheme.size()) == 0) return decodeDataUrl(url, data, size);

  ZemUrl normalized = ZemUrl_normalize(url, 0);
  ZemRetain(normalized);
  if (std::string path; normalized && plainFilePath(normalized, &path)) {
    const bool read = readPlainFile(path, normalized, data, size);
    ZemRelease(normalized);
    return read;
  }

  if (!libcurl().loaded) {
    ZEM_LOG("Error: Couldn't fetch \"%s\": libcurl isn't available.", ZemLog_quote(withoutCredentials(url)).c_str());
    ZemRelease(normalized);
    return false;
  }
  CURL *curl = libcurl().curl_easy_init();
  if (!curl) {
    ZEM_LOG("Error: cURL initialization failed.");
    ZemRelease(normalized);
    return false;
  }
  std::string pinnedUrl;
  const int file = openFileUrl(normalized, pinnedUrl);
  ReceiveBuffer buffer;
  const bool received = file != -2 && transfer(curl, file >= 0 ? pinnedUrl.c_str() : normalized, normalized, buffer);
  if (file >= 0) close(file);
  ZemRelease(normalized);
  libcurl().curl_easy_cleanup(curl);
  if (!received) {
    free(buffer.bytes);
    return false;
  }
  *data = buffer.bytes;
  *size = buffer.count;
  return true;
}

}  // extern "C"
