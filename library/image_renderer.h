#pragma once
// The image renderer: draws a shader once over the whole of a new texture
// (one triangle larger than the viewport, texture coordinates 0 to 1 across
// it) and hands the texture out as an image, as a rectangle texture the
// caller owns, into a texture the caller names, or as a shared surface whose
// id is returned.
//
// The GL objects it draws with (framebuffer, vertex array, vertex buffer)
// are made on first use and deleted when the composition stops
// (ZemImageRenderer_fini); a drawing after that makes them again. The caller
// owns the shader: the renderer neither retains nor releases it.
//
// Sizes are refused beyond the GL maximum texture size (logged), so an image
// never differs in size from its texture; a size of 0 gives nothing, quietly.

#include <stdbool.h>
#include <stdint.h>

#include "library/image.h"
#include "library/image_color_depth.h"
#include "library/shader.h"

// The handle of old callers; it carries nothing.
typedef void *ZemImageRenderer;

#ifdef __cplusplus
extern "C" {
#endif

// A new 2D image of the shader drawn at that size (internal format from
// GL_BGRA and the depth, scale factor 1), or null when a size is 0 or too
// large, or the drawing failed.
ZemImage ZemImageRenderer_render(ZemShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 ZemImageColorDepth imageColorDepth);
// Null.
ZemImageRenderer ZemImageRenderer_make(void);
// ZemImageRenderer_render; the handle is ignored.
ZemImage ZemImageRenderer_draw(ZemImageRenderer imageRenderer, ZemShader shader, uint32_t pixelsWide,
                               uint32_t pixelsHigh, ZemImageColorDepth imageColorDepth);
// Draws into, first match wins: a pooled shared surface (the result is its
// id, given out to readers: ZemIoSurfacePool_getId), the texture the caller
// names (a 2D texture of that size; the result is its name), a new
// GL_TEXTURE_RECTANGLE texture the caller owns and deletes, or a pooled 2D
// texture that ZemImage_make wraps. 0 on failure, with what was obtained
// given back.
uint32_t ZemImageRenderer_draw_internal(ZemShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                        ZemImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture);
// Deletes the renderer's GL objects; registered to run when the composition
// stops. The next drawing makes them again.
void ZemImageRenderer_fini(void);

#ifdef __cplusplus
}
#endif
