#pragma once
// Shared GPU surfaces: a BGRA pixel buffer in shared memory with an id that
// another process of ours can open, and a GL rectangle texture that mirrors it
// in the process's shared GL context.
//
// The texture and the memory are two copies of one image: whoever draws into
// the texture stores it to memory before the surface is read elsewhere
// (storeTexture), and a process that opened a surface loads the memory into
// its own texture (loadTexture). Both run inside the GL context service's
// perform, on whichever thread holds it.
//
// In-use protocol: a surface whose id was handed to another process is
// marked in use (markInUse); the process that read it signals it (signal),
// which clears the mark in the shared memory, so that its maker may reuse it.
// The mark is a count, so several readers may hold it.

#include <epoxy/gl.h>
#include <stdint.h>

namespace zem::surface {

class Surface;

// When a new surface's memory is reserved: at once, so that its pixels may
// be written straight away, or by its first storeTexture, for a surface whose
// memory is read only after its texture is stored (until then the memory
// costs nothing, and a surface whose id is never handed out never has any).
enum class Reserve { Now, OnFirstStore };

// A new surface of width × height BGRA pixels (rows packed, 4 bytes per
// pixel), zero-filled, with no texture yet. Null when either size is 0 or the
// shared memory cannot be made or (with Reserve::Now) reserved in full (see
// lastError()). A surface reserved on first store has its pixels written
// only by storeTexture.
Surface *create(uint16_t width, uint16_t height, Reserve reserve = Reserve::Now);
// A surface like create's, in this process's own memory rather than shared
// memory, for when no shared memory can be had: this process can open it by
// its id, no other process can. Null when either size is 0 or there is no
// memory for it.
Surface *createPrivate(uint16_t width, uint16_t height);
// False for a surface of createPrivate (and one opened over it).
bool isShared(const Surface *surface);
// Opens a surface another process (or this one) made, by its id. Null when
// there is none by that id or its memory is not a well-formed surface. The
// sizes are read once, here: a later change to the shared header is ignored.
Surface *open(uint32_t id);
// Unmaps the surface and deletes its texture (which needs a current context
// when the surface has one). The process that made it also removes its name, so it can no longer
// be opened; processes that have it open keep their mapping.
void destroy(Surface *surface);

// The process id of the surface's maker, as its memory says.
int makerProcess(const Surface *surface);

// Removes the names of this user's surfaces whose makers have ended without
// removing them (a process killed outright can't), and returns how many. A
// maker is known by its process id, start time and pid namespace: the
// surfaces of live processes, of other users and of other pid namespaces
// stay. The first create of a process calls it.
unsigned removeStaleSurfaces();
// Removes the names of every surface this process made and has not
// destroyed, as the end of the process does; for an end that runs no
// destructors of static objects.
void removeOwnedNames();

uint32_t id(const Surface *surface);
uint16_t width(const Surface *surface);
uint16_t height(const Surface *surface);
uint32_t bytesPerRow(const Surface *surface);
uint8_t *pixels(Surface *surface);
const uint8_t *pixels(const Surface *surface);

// The rectangle texture (GL_RGBA8, GL_TEXTURE_RECTANGLE) mirroring the
// surface, made on first use; 0 when GL cannot make it. Needs a current context.
GLuint texture(Surface *surface);
// Copies the texture's pixels into the shared memory / the memory into the
// texture. Need a current context. False when there is no texture, and
// (storeTexture) when memory not yet reserved can't be (see lastError()).
bool storeTexture(Surface *surface);
bool loadTexture(Surface *surface);

void markInUse(Surface *surface);
void signal(Surface *surface);
bool isInUse(const Surface *surface);

// What the last failing call on the calling thread found, for the caller to
// log: this layer sits below the log.
const char *lastError();

}  // namespace zem::surface
