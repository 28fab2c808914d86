#pragma once
// Linked programs kept between runs: the driver's binary of each program goes
// into a file of the user's cache folder after it links, and a later run
// loads it instead of compiling, which spares that run the shading-language
// compiler (several megabytes that stay and most of a first frame's CPU).
//
// A stored program is used only when its file is whole and was made from the
// same sources by the same driver, and the driver accepts it; anything else
// (no file, a short, damaged or foreign one, a driver update) is compiled as
// if nothing were stored, and the new binary replaces the file. Files are
// written under another name and renamed into place, so a run reading while
// another writes sees the old file or the new one, never part of one.
//
// A binary goes to the driver unchecked, so only files the user owns and
// alone may write, in a folder the user owns and alone may write to, are
// loaded; anything else is compiled, with one warning.

#include <epoxy/gl.h>

#include <string>

namespace zem::gl::program_store {

// The user's cache folder: $XDG_CACHE_HOME (when absolute) or ~/.cache.
// Empty when there is no home.
std::string cacheFolder();
// Where program files go: the cache folder, then the executable's name and
// "programs". Empty when there is no home, or the store is off for the run.
std::string folder();

// Asks whether the cache folder (made if need be) takes a write of a few
// megabytes, before the GL driver starts. The driver keeps a cache of its
// own there, a file it maps, and a full disk kills the process at the
// driver's first write into it. When the folder can't take the write, the
// driver's cache and this store are off for the run, with one warning
// naming the folder, and false is returned. It may set the environment, so
// it is called while the process has one thread.
bool checkCacheRoom();

// What identifies a program: the driver, the expanded sources (null for an
// absent stage) and the link parameters. Inside a perform.
std::string keyOf(const char *vertex, const char *geometry, const char *fragment, int elementAssemblyMethod,
                  unsigned int expectedOutputPrimitiveCount);

// The file holding the program of `key` in `folder`.
std::string pathOf(const std::string &folder, const std::string &key);

// A file's contents, and reading them back: false unless `contents` is a
// whole file of `key`, in which case the format and binary are set.
std::string encode(const std::string &key, GLenum format, const std::string &binary);
bool decode(const std::string &contents, const std::string &key, GLenum *format, std::string *binary);

// Replaces the file at `path` whole (creating its folders); false when it
// couldn't, with errno set.
bool writeFile(const std::string &path, const std::string &contents);
// The file's contents; false when it is missing, unreadable or too large to
// be a program.
bool readFile(const std::string &path, std::string *contents);

// Removes from `folder` the program files no run has loaded or stored for a
// month, and temporary files a run that ended mid-write left a day ago or
// earlier. Every changed source or driver update adds files under new
// names, so without this the folder only grows. Only regular files named as
// this store names them go; links and other entries stay, and a folder that
// is itself a link is left alone. A run still reading a removed file reads
// on: the file goes when the last reader closes it.
void removeStale(const std::string &folder);

// Whether the driver can give and take program binaries. Inside a perform.
bool available();
// Links `program` (a new, empty program object) from the stored binary of
// `key`; false when there is none usable, and the program is then unlinked.
bool load(const std::string &key, GLuint program);
// Stores the binary of the linked `program` as `key`'s; the first store of a
// run in a folder has the stale files there removed, on the dispatch pool.
void store(const std::string &key, GLuint program);
// Waits up to `seconds` for the sweeps stores started to end; false when
// one is still going. Not inside a perform, which would hold the GL lock for
// the sweep.
bool waitForSweeps(double seconds);

}  // namespace zem::gl::program_store

namespace zem::gl::program_store::testing {

// Called as a sweep starts, on the thread that sweeps: null for none.
void setWhileSweeping(void (*hook)());

}  // namespace zem::gl::program_store::testing
