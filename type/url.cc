#include "type/url.h"

#include <dirent.h>
#include <errno.h>
#include <http_parser.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/heap.h"
#include "framework/runtime_hooks.h"
#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemUrl, R"({"title":"URL","description":"Uniform Resource Locator.","keywords":["link"],)"
                           R"("version":"1.0.0","dependencies":["ZemText","ZemInteger","ZemUrlParser"]})")

extern "C" {
const char *const ZemUrl_fileScheme = "file://";
const char *const ZemUrl_httpScheme = "http://";
const char ZemUrl_reservedCharacters[] =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a"
    "\x1b\x1c\x1d\x1e\x1f\"$&+,:;=?@# %";
}

namespace {

// U+A789 MODIFIER LETTER COLON: a colon in a file name, as a POSIX path holds it.
constexpr std::string_view kModifierColon = "\xea\x9e\x89";
constexpr const char kHexDigits[] = "0123456789ABCDEF";

ZemText makeText(std::string_view bytes) { return ZemText_makeWithMaxLength(bytes.data(), bytes.size()); }

bool startsWith(const char *text, std::string_view prefix) { return strncmp(text, prefix.data(), prefix.size()) == 0; }

void appendEscape(std::string &out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

bool isReserved(unsigned char byte) {
  return byte != 0 && memchr(ZemUrl_reservedCharacters, byte, sizeof ZemUrl_reservedCharacters - 1) != nullptr;
}

// A scheme is a letter, one or more letters, digits, "+", "-" or ".", and a
// colon. Two characters at least, so that a drive letter such as "C:" is no
// scheme; and no "/" or other punctuation, so that a relative path holding a
// colon further on ("notes/10:30.txt") is no URL.
bool containsScheme(const char *text) {
  if (!isalpha(static_cast<unsigned char>(text[0]))) return false;
  size_t i = 1;
  while (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.') ++i;
  return i >= 2 && text[i] == ':';
}

bool isAbsoluteFilePath(const char *text) { return text[0] == '/'; }
bool isUserRelativeFilePath(const char *text) { return text[0] == '~'; }

// Percent-decoding shared by paths and RFC 3986 text: an escape with fewer
// than two characters after it ends the result.
template <typename Sink>
void percentDecode(const char *text, Sink sink) {
  for (const char *p = text; *p; ++p) {
    if (*p != '%') {
      sink(*p);
      continue;
    }
    if (!p[1] || !p[2]) return;
    sink(static_cast<char>(ZemInteger_makeFromHexByte(p[1]) * 16 + ZemInteger_makeFromHexByte(p[2])));
    p += 2;
  }
}

// realpath, or the path as it was when it cannot be resolved (a file about
// to be made, for instance).
std::string resolved(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The working directory of the runtime that runs the calling composition: a
// host running compositions in its own process gives its own, whatever the
// process's current directory is. Without a runtime, the process's.
std::string runtimeWorkingDirectory() {
  const zem::app::RuntimeHooks *runtime = zem::app::runtimeHooks();
  if (!runtime) return ZemGetWorkingDirectory();
  ZemCompositionState *state = zemCopyCompositionStateFromThreadLocalStorage();
  char *directory = runtime->getWorkingDirectory(state);
  zemFreeCompositionState(state);
  std::string workingDirectory = directory && *directory ? directory : ZemGetWorkingDirectory();
  free(directory);
  return workingDirectory;
}

std::string home() {
  const char *value = getenv("HOME");
  return value ? value : "";
}

// The folder "Resources" beside the folder of the executable, resolved; empty
// when there is none.
std::string resourcesFolder() {
  char executable[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", executable, PATH_MAX);
  if (length <= 0) return {};
  std::string path(executable, static_cast<size_t>(length));
  std::string folder = path.substr(0, path.find_last_of('/'));
  char buffer[PATH_MAX];
  if (!realpath((folder + "/../Resources").c_str(), buffer)) return {};
  struct stat status;
  if (stat(buffer, &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  return buffer;
}

std::string fileUrl(const std::string &path) {
  ZemText escaped = ZemUrl_escapePosixPath(resolved(path).c_str());
  std::string url = std::string(ZemUrl_fileScheme) + escaped;
  ZemRetain(escaped);
  ZemRelease(escaped);
  return url;
}

bool isDirectory(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether some entry of `folder` (by its name) satisfies `match`.
template <typename Match>
bool anyEntry(const std::string &folder, Match match) {
  DIR *directory = opendir(folder.c_str());
  if (!directory) return false;
  bool found = false;
  dirent *entry;
  while (!found && (entry = readdir(directory))) found = match(std::string_view(entry->d_name));
  closedir(directory);
  return found;
}

bool holdsExecutable(const std::string &folder) {
  return anyEntry(folder, [&](std::string_view name) {
    std::string path = folder + "/" + std::string(name);
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR);
  });
}

// Some folder inside `bundle`, other than Resources, that holds an executable.
bool holdsExecutableFolder(const std::string &bundle) {
  return anyEntry(bundle, [&](std::string_view name) {
    if (name == "." || name == ".." || name == "Resources") return false;
    std::string folder = bundle + "/" + std::string(name);
    return isDirectory(folder) && holdsExecutable(folder);
  });
}

ZemText takePart(const char *url, const http_parser_url &parts, http_parser_url_fields field) {
  if (!(parts.field_set & (1 << field))) return nullptr;
  return makeText(std::string_view(url + parts.field_data[field].off, parts.field_data[field].len));
}

void setPart(ZemText *out, ZemText value) {
  if (out)
    *out = value;
  else if (value) {
    ZemRetain(value);
    ZemRelease(value);
  }
}

}  // namespace

extern "C" {

ZemUrl ZemUrl_makeFromJson(json_object *js) {
  return ZemText_make(json_object_is_type(js, json_type_string) ? json_object_get_string(js) : "");
}

json_object *ZemUrl_getJson(ZemUrl url) { return json_object_new_string(url ? url : ""); }

char *ZemUrl_getSummary(ZemUrl url) {
  if (!url) return zem::type::copySummary("");
  ZemText cut = ZemText_truncateWithEllipsis(url, 1024, 1);
  char *summary = zem::type::copySummary(cut);
  if (cut != url) {
    ZemRetain(cut);
    ZemRelease(cut);
  }
  return summary;
}

ZemUrl ZemUrl_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemUrl_makeFromJson); }

char *ZemUrl_getString(ZemUrl url) { return zem::type::getString(url, ZemUrl_getJson); }

void ZemUrl_retain(ZemUrl url) { ZemRetain(url); }
void ZemUrl_release(ZemUrl url) { ZemRelease(url); }

bool ZemUrl_areEqual(ZemUrl a, ZemUrl b) { return ZemText_areEqual(a, b); }
bool ZemUrl_isLessThan(ZemUrl a, ZemUrl b) { return ZemText_isLessThan(a, b); }

bool ZemUrl_getParts(ZemUrl url, ZemText *scheme, ZemText *user, ZemText *host, ZemInteger *port, ZemText *path,
                     ZemText *query, ZemText *fragment) {
  if (!url || !*url) return false;
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(url, strlen(url), 0, &parts) != 0) {
    if (!startsWith(url, "data:")) return false;
    setPart(scheme, ZemText_make("data"));
    for (ZemText *out : {user, host, path, query, fragment}) setPart(out, nullptr);
    if (port) *port = 0;
    return true;
  }
  ZemText schemePart = takePart(url, parts, UF_SCHEMA);
  if (port) {
    if (parts.field_set & (1 << UF_PORT))
      *port = parts.port;
    else if (schemePart && strcmp(schemePart, "http") == 0)
      *port = 80;
    else if (schemePart && strcmp(schemePart, "https") == 0)
      *port = 443;
    else
      *port = 0;
  }
  setPart(scheme, schemePart);
  setPart(user, takePart(url, parts, UF_USERINFO));
  setPart(host, takePart(url, parts, UF_HOST));
  setPart(path, takePart(url, parts, UF_PATH));
  setPart(query, takePart(url, parts, UF_QUERY));
  setPart(fragment, takePart(url, parts, UF_FRAGMENT));
  return true;
}

bool ZemUrl_getFileParts(ZemUrl url, ZemText *path, ZemText *folder, ZemText *fileName, ZemText *extension) {
  if (!url || !*url) return false;
  ZemText posixPath = ZemUrl_getPosixPath(url);
  if (!posixPath) {
    setPart(path, nullptr);
    return false;
  }
  // "/" and "." are single bytes in UTF-8, so byte positions split the path
  // where UTF-16 positions would.
  std::string_view whole = posixPath;
  std::string_view nameWithExtension;
  bool hasName = true;
  size_t slash = whole.rfind('/');
  if (slash == std::string_view::npos) {
    setPart(folder, nullptr);
    nameWithExtension = whole;
  } else {
    setPart(folder, makeText(whole.substr(0, slash + 1)));
    nameWithExtension = whole.substr(slash + 1);
    hasName = !nameWithExtension.empty();
  }
  size_t dot = hasName ? nameWithExtension.rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos) {
    setPart(fileName, makeText(nameWithExtension));
    setPart(extension, nullptr);
  } else {
    setPart(fileName, makeText(nameWithExtension.substr(0, dot)));
    setPart(extension, makeText(nameWithExtension.substr(dot + 1)));
  }
  // Last: handing the path over frees it when the caller doesn't want it.
  setPart(path, posixPath);
  return true;
}

ZemText ZemUrl_getPosixPath(ZemUrl url) {
  if (!url || !startsWith(url, ZemUrl_fileScheme)) return nullptr;
  std::string path;
  percentDecode(url + strlen(ZemUrl_fileScheme), [&path](char byte) {
    if (byte == ':')
      path += kModifierColon;
    else
      path += byte;
  });
  // No file's path holds a zero byte: cut there, it would name another file
  // than the URL does (whose extension, say, is after the escape).
  if (path.find('\0') != std::string::npos) return nullptr;
  return makeText(path);
}

bool ZemUrl_isRelativePath(ZemUrl url) {
  // Emptiness is measured in characters: bytes that are not UTF-8 hold none.
  return ZemText_length(url) > 0 && !containsScheme(url) && !isAbsoluteFilePath(url) &&
         !isUserRelativeFilePath(url);
}

ZemText ZemUrl_escapePosixPath(const char *path) {
  std::string escaped;
  std::string_view bytes = path ? path : "";
  escaped.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (isReserved(byte)) {
      appendEscape(escaped, byte);
    } else if (bytes.substr(i, kModifierColon.size()) == kModifierColon) {
      escaped += "%3A";
      i += kModifierColon.size() - 1;
    } else {
      escaped += bytes[i];
    }
  }
  return makeText(escaped);
}

ZemText ZemUrl_escapeUTF8(const char *text) {
  std::string escaped;
  for (const char *p = text ? text : ""; *p; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    if (byte >= 0x80)
      appendEscape(escaped, byte);
    else
      escaped += *p;
  }
  return makeText(escaped);
}

ZemUrl ZemUrl_normalize(const char *urlOrPath, int flags) {
  if (!urlOrPath) return nullptr;
  std::string url;
  if (containsScheme(urlOrPath)) {
    for (const char *p = urlOrPath; *p; ++p) {
      if (*p == ' ')
        url += "%20";
      else
        url += *p;
    }
  } else if (isAbsoluteFilePath(urlOrPath)) {
    url = fileUrl(urlOrPath);
  } else if (isUserRelativeFilePath(urlOrPath)) {
    // "~name" is a path inside the home folder, as "~/name" is: joined
    // without the slash it would name a sibling of the home folder.
    std::string inHome = urlOrPath + 1;
    std::string folder = home();
    if (!inHome.empty() && inHome.front() != '/' && (folder.empty() || folder.back() != '/')) folder += '/';
    url = fileUrl(folder + inHome);
  } else if (flags & ZemUrlNormalize_AssumeHttp) {
    url = std::string(ZemUrl_httpScheme) + urlOrPath;
  } else {
    const std::string workingDirectory = runtimeWorkingDirectory();
    std::string folder = workingDirectory;
    if (workingDirectory == "/") {
      std::string resources = resourcesFolder();
      if (!resources.empty()) folder = (flags & ZemUrlNormalize_ForSaving) ? home() + "/Desktop" : resources;
    }
    // The root folder ends with its slash already; "//poem.txt" would stay
    // doubled when the file does not exist.
    if (folder.back() != '/') folder += '/';
    url = fileUrl(folder + urlOrPath);
  }
  if (!url.empty() && url.back() == '/') url.pop_back();
  return ZemUrl_escapeUTF8(url.c_str());
}

ZemText ZemUrl_decodeRFC3986(const char *text) {
  std::string decoded;
  percentDecode(text ? text : "", [&decoded](char byte) { decoded += byte; });
  // A decoded zero byte ends the text.
  return ZemText_make(decoded.c_str());
}

bool ZemUrl_isBundle(ZemUrl url) {
  if (!url || !*url) return false;
  ZemText path = ZemUrl_getPosixPath(url);
  if (!path) return false;
  std::string bundle = path;
  ZemRetain(path);
  ZemRelease(path);
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  struct stat status;
  if (stat(bundle.c_str(), &status) != 0) {
    ZEM_LOG("Error: Couldn't check '%s': %s", ZemLog_quote(url).c_str(), strerror(errno));
    return false;
  }
  constexpr std::string_view suffix = ".app";
  if (!S_ISDIR(status.st_mode) || bundle.size() <= suffix.size() ||
      bundle.compare(bundle.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return isDirectory(bundle + "/Resources") && holdsExecutableFolder(bundle);
}

ZemUrl ZemUrl_appendFileExtension(ZemUrl url, const char *const *extensions, uint64_t count) {
  std::string_view text = url ? url : "";
  size_t dot = text.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(text.substr(dot + 1));
    for (char &c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (uint64_t i = 0; i < count; ++i) {
      if (extensions[i] && extension == extensions[i]) return makeText(text);
    }
  }
  return makeText(std::string(text) + "." + (count > 0 && extensions[0] ? extensions[0] : ""));
}

}  // extern "C"
