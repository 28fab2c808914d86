#pragma once
// ZemShader: how a mesh is coloured. A reference-counted heap value with a
// name, three GLSL programs (points, lines, triangles, chosen by the element
// assembly method of the submesh drawn), and named uniform values that its
// owner sets on the CPU at any time.
//
// Programs are compiled and linked lazily, the first time one is needed in a
// GL context, through the GL pool, which also expands include(<name>)
// directives. A program that fails to compile or link is remembered as
// failed: it draws nothing and is not tried again until its sources change.
//
// Locking: every field is guarded by the shader's lock (a semaphore of count
// 1). Activation takes it and returns holding it; deactivation gives it back,
// so a shader is drawn by one thread at a time and a setter waits for a draw
// in progress. Activation runs inside a GL perform, so the order is always
// the GL context first, then the shader's lock; nothing here releases a heap
// value (which may enter the GL context) while holding the lock.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "library/image.h"
#include "library/mesh.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/integer.h"
#include "type/point.h"
#include "type/real.h"
#include "type/text.h"

typedef struct ZemShaderProgram {
  ZemText vertexSource;  // null: no program for this kind of primitive
  ZemText geometrySource;
  unsigned int expectedOutputPrimitiveCount;
  bool mayChangeOutputPrimitiveCount;
  ZemText fragmentSource;
  ZemGlProgram program;  // programName 0 until linked
  // Where the linked program takes what activation supplies itself (-1: it
  // does not), looked up once at link time.
  GLint perlinTextureLocation;
  GLint gradTextureLocation;
  GLint colorBufferLocation;
  GLint depthBufferLocation;
  // Set when a stage did not compile or the program did not link; cleared
  // when a source of this program changes.
  bool failed;
} ZemShaderProgram;

typedef struct ZemShaderUniform {
  ZemText name;
  ZemText type;  // "ZemImage", "ZemBoolean", "ZemInteger", "ZemReal", "ZemPoint2d" … "ZemColor"
  union {
    ZemImage image;  // retained
    ZemBoolean boolean;
    ZemInteger integer;
    ZemReal real;
    float floats[4];  // points, and colours premultiplied
  } value;
} ZemShaderUniform;

typedef struct ZemShaderRecord {
  ZemText name;
  ZemShaderProgram pointProgram;
  ZemShaderProgram lineProgram;
  ZemShaderProgram triangleProgram;
  ZemShaderUniform *uniforms;  // in the order they were first set
  unsigned int uniformsCount;
  float objectScale;  // the fraction of its mesh the shader visibly covers
  bool isTransparent;
  bool useAlphaAsCoverage;
  ZemImage colorBufferImage;  // set only between activation and deactivation
  ZemImage depthBufferImage;
  void *lock;  // a dispatch semaphore of count 1
} *ZemShader;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Programs -----------------------------------------------------------------------

// A new shader named by a copy of `name`, with no programs and no uniforms.
ZemShader ZemShader_make(const char *name);
// Stores copies of the sources in the program `elementAssemblyMethod`
// selects: the vertex stage (the default one when null), and the geometry and
// fragment stages when not null. Changing a program's sources lets a program
// that failed be tried again; a linked program keeps the stages it was
// linked from.
void ZemShader_addSource(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                         const char *vertexSource, const char *geometrySource, const char *fragmentSource);
void ZemShader_setExpectedOutputPrimitiveCount(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                               unsigned int expectedOutputPrimitiveCount);
void ZemShader_setMayChangeOutputPrimitiveCount(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                                bool mayChangeOutputPrimitiveCount);
unsigned int ZemShader_getExpectedOutputPrimitiveCount(ZemShader shader,
                                                       ZemMesh_ElementAssemblyMethod elementAssemblyMethod);
bool ZemShader_getMayChangeOutputPrimitiveCount(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod);
// True when no program has a compiled fragment stage (also before any compile).
bool ZemShader_isTransformFeedback(ZemShader shader);
// Inside a perform: compiles and links the selected program if need be and
// writes the locations of "position", "normal", "tangent", "bitangent" and
// "textureCoordinate" (-1 when absent) into the outputs that are not null.
// False, writing nothing, without a usable program for the method.
bool ZemShader_getAttributeLocations(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                     ZemGlContextRef glContext, int *positionLocation, int *normalLocation,
                                     int *tangentLocation, int *bitangentLocation, int *textureCoordinateLocation);

// ---- Uniforms and activation -----------------------------------------------------------

// Set or replace the named uniform (a name keeps its first place in the list).
// An image is retained; a colour is stored premultiplied. Set a shader's
// values before it is handed on, or only from the one thread that activates
// it: an image still to be drawn set while another thread activates the
// shader is drawn in the middle of that activation. An image drawn on first
// use must not be given to a shader its own tree draws with: drawing it would
// need it drawn.
void ZemShader_setUniform_ZemImage(ZemShader shader, const char *name, ZemImage value);
void ZemShader_setUniform_ZemBoolean(ZemShader shader, const char *name, ZemBoolean value);
void ZemShader_setUniform_ZemInteger(ZemShader shader, const char *name, ZemInteger value);
void ZemShader_setUniform_ZemReal(ZemShader shader, const char *name, ZemReal value);
void ZemShader_setUniform_ZemPoint2d(ZemShader shader, const char *name, ZemPoint2d value);
void ZemShader_setUniform_ZemPoint3d(ZemShader shader, const char *name, ZemPoint3d value);
void ZemShader_setUniform_ZemPoint4d(ZemShader shader, const char *name, ZemPoint4d value);
void ZemShader_setUniform_ZemColor(ZemShader shader, const char *name, ZemColor value);
// The image of the first image uniform of that name, or null. Retained for
// the caller, who releases it: the shader's owner may replace it meanwhile.
ZemImage ZemShader_getUniform_ZemImage(ZemShader shader, const char *name);
// The real uniform `name` into *value; false when the shader has none.
bool ZemShader_getUniform_ZemReal(ZemShader shader, const char *name, ZemReal *value);

// Inside a perform: makes the program for the method current, hands every
// uniform to GL, binds image textures, the noise textures and (when the
// program samples them) copies of the colour and depth buffers. On true the
// caller holds the shader's lock until ZemShader_deactivate, and `program`
// holds the linked program for the caller's own uniforms. False for a null
// shader, one without a program for the method, or one whose program failed
// to compile or link (logged once).
bool ZemShader_activate(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                        ZemGlContextRef glContext, ZemGlProgram *program);
// Undoes the bindings of the activation that returned true, releases the
// buffer copies and the lock. Does nothing for a method that has no linked
// program (a failed activation already let go of the lock); never compiles.
void ZemShader_deactivate(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                          ZemGlContextRef glContext);
// Forgets which program activation last made current in the context (and
// makes none current there); for code that changes the program itself.
void ZemShader_resetContext(ZemGlContextRef glContext);

// ---- Type functions ---------------------------------------------------------------------

// {"pointer": address}: only a live shader of this process is accepted (not
// retained); any other address is logged and gives null. JSON null gives
// null; an object without "pointer" gives the default shader.
ZemShader ZemShader_makeFromJson(json_object *js);
json_object *ZemShader_getJson(ZemShader shader);
json_object *ZemShader_getInterprocessJson(ZemShader shader);
ZemShader ZemShader_makeFromString(const char *text);
char *ZemShader_getString(ZemShader shader);
char *ZemShader_getInterprocessString(ZemShader shader);
// A copy of the name, or "(no shader)".
char *ZemShader_getSummary(ZemShader shader);
void ZemShader_retain(ZemShader shader);
void ZemShader_release(ZemShader shader);
ZemShader ZemShader_make_ZemShader(ZemShader shader);
// The heap service's deallocator; never called directly.
void ZemShader_free(ZemShader shader);

// A size in composition units (an image spans 2) in texture units (it spans 1).
double ZemShader_samplerSizeFromZemSize(double size);
// A point in composition coordinates (x from -1 to 1, y scaled by the image's
// aspect) in the image's texture coordinates (0 to 1).
ZemPoint2d ZemShader_samplerCoordinatesFromZemCoordinates(ZemImage image, ZemPoint2d point);

// ---- Built-in shaders --------------------------------------------------------------------

// One instance for the whole process, never freed; not retained for callers.
ZemShader ZemShader_makeDefaultShader(void);
// The image may be null (nothing is bound at activation).
ZemShader ZemShader_makeUnlitImageShader(ZemImage image, double alpha);
// The image's premultiplied pixels multiplied by `tint`, a premultiplied
// colour (not premultiplied again), as text images are drawn in colour.
ZemShader ZemShader_makeUnlitTintedImageShader(ZemImage image, ZemPoint4d tint);
ZemShader ZemShader_makeUnlitAlphaPassthruImageShader(ZemImage image, bool flipped);
// Null for a null image.
ZemShader ZemShader_makeGlTextureRectangleShader(ZemImage image, double alpha);
ZemShader ZemShader_makeGlTextureRectangleAlphaPassthruShader(ZemImage image, bool flipped);
ZemShader ZemShader_makeUnlitColorShader(ZemColor color);
// Sharpness clamped to 0..1; objectScale 0.5.
ZemShader ZemShader_makeUnlitCircleShader(ZemColor color, double sharpness);
ZemShader ZemShader_makeUnlitRoundedRectangleShader(ZemColor color, double sharpness, double roundness, double aspect);
ZemShader ZemShader_makeLitColorShader(ZemColor diffuseColor, ZemColor specularColor, double shininess);
// Null for a null image.
ZemShader ZemShader_makeLitImageShader(ZemImage image, double alpha, ZemColor specularColor, double shininess);
// Null when any image is null.
ZemShader ZemShader_makeLitImageDetailsShader(ZemImage image, double alpha, ZemImage specularImage,
                                              ZemImage normalImage);
ZemShader ZemShader_makeLinearGradientShader(void);
ZemShader ZemShader_makeRadialGradientShader(void);
ZemShader ZemShader_makeFrostedGlassShader(void);

ZemShader ZemShader_make_ZemColor(ZemColor color);
// Null for a null image.
ZemShader ZemShader_make_ZemImage(ZemImage image);

// Points (x, y) are given in composition coordinates and set in texture space.
// An empty colour list gives no gradient strip: the shader then draws nothing.
void ZemShader_setLinearGradientShaderValues(ZemShader shader, ZemList_ZemColor colors, ZemPoint2d start,
                                             ZemPoint2d end, double aspect, double noiseAmount);
void ZemShader_setRadialGradientShaderValues(ZemShader shader, ZemList_ZemColor colors, ZemPoint2d center,
                                             double radius, double width, double height, double noiseAmount);
void ZemShader_setFrostedGlassShaderValues(ZemShader shader, ZemColor color, double brightness, double noiseTime,
                                           double noiseAmount, double noiseScale, double chromaticAberration,
                                           int64_t levels, double roughness, double spacing, int64_t iterations);

#ifdef __cplusplus
}  // extern "C"

namespace zem::shader {
// Makes the GLSL fragments that the built-in shaders' include directives name
// known to the GL pool; once per process, before the first compile.
void defineIncludes();
// The default vertex stage (what ZemShader_addSource uses for a null one).
extern const char *const kDefaultVertexSource;
}  // namespace zem::shader
#endif
