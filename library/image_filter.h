#pragma once
// Image filters, each a fragment shader drawn over a new image by the image
// renderer: blurs (Gaussian, linear, box and disc; two separable passes,
// one direction, or along rays from or circles about a centre), colour
// mapping by brightness, and resizing.
//
// Results have the input's colour depth; blurred results also take its wrap
// mode. A blur object or resizer keeps the uniforms of its last call, so one
// must not be used by two threads at once.

#include <stdbool.h>
#include <stdint.h>

#include "library/image.h"
#include "library/shader.h"
#include "type/color.h"
#include "type/integer.h"
#include "type/point.h"

// Blur shapes: 0 Gaussian, 1 linear falloff, 3 disc, any other value box.
typedef int32_t ZemImageBlurShape;
enum { ZemImageBlurShape_Gaussian = 0, ZemImageBlurShape_Linear = 1, ZemImageBlurShape_Box = 2, ZemImageBlurShape_Disc = 3 };
// Radial dispersion: 1 rotation about the centre, any other value zoom.
typedef int32_t ZemImageBlurDispersion;
enum { ZemImageBlurDispersion_Zoom = 0, ZemImageBlurDispersion_Rotation = 1 };
// Direction of radial blurs: 0 forward only, 1 backward only, 2 both ways.
typedef int32_t ZemImageBlurDirection;
enum { ZemImageBlurDirection_Forward = 0, ZemImageBlurDirection_Backward = 1, ZemImageBlurDirection_Both = 2 };
// Sizing of resizes: 1 fit, 2 fill, any other value stretch.
typedef int32_t ZemSizingMode;
enum { ZemSizingMode_Stretch = 0, ZemSizingMode_Fit = 1, ZemSizingMode_Fill = 2 };

typedef struct ZemImageBlurRecord {
  ZemShader blurShader;  // retained
  ZemShader discShader;  // retained
} *ZemImageBlur;

typedef struct ZemImageResizeRecord {
  ZemShader shader2d;         // retained; for GL_TEXTURE_2D images
  ZemShader shaderRectangle;  // retained; for GL_TEXTURE_RECTANGLE images
} *ZemImageResize;

// Weights are at most this many.
#define ZEM_IMAGE_BLUR_MAX_WEIGHTS 16384

#ifdef __cplusplus
extern "C" {
#endif

// A new blur object (not retained).
ZemImageBlur ZemImageBlur_make(void);
// A new image blurred by the radius in pixels, or the input itself when it
// is null or the radius is below 0.0001 or not finite, and when the drawing
// fails. With `expandBounds` the image grows on every side by the blur's
// reach. The mask's lightness scales the radius per pixel. Quality (0 to 1)
// trades samples for noise below 0.75.
ZemImage ZemImageBlur_blur(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape,
                           bool expandBounds, double radius, double quality);
// Along one direction (degrees, counter-clockwise from x), both ways when
// symmetric, else backward only.
ZemImage ZemImageBlur_blurDirectionally(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape,
                                        bool symmetric, bool expandBounds, double radius, double quality,
                                        double angle);
// Along rays from the centre (zoom) or circles about it (rotation); the
// centre in composition coordinates of the image.
ZemImage ZemImageBlur_blurRadially(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape,
                                   ZemImageBlurDispersion dispersion, ZemImageBlurDirection direction,
                                   ZemPoint2d center, double radius, double quality, bool expandBounds);
// A Gaussian blur without mask or growth, at full quality.
ZemImage ZemImage_blur(ZemImage image, double radius);
// The heap service's deallocator; never called directly.
void ZemImageBlur_free(ZemImageBlur blur);

// Each pixel's brightness picks a colour from the list, mixed with the pixel
// by `amount`; transparent pixels stay transparent. The input itself for a
// null image or an empty list, and when the drawing fails.
ZemImage ZemImage_mapColors(ZemImage image, ZemList_ZemColor colors, double amount);

// A new resizer (not retained).
ZemImageResize ZemImageResize_make(void);
// A new image of width × height with the image stretched, fitted (bands of
// transparent pixels) or filled (cropped). Null for a null image, a texture
// target other than 2D and rectangle, or a size that is not positive or too
// large (logged).
ZemImage ZemImageResize_resize(ZemImage image, ZemImageResize resizer, ZemSizingMode sizingMode, ZemInteger width,
                               ZemInteger height);
// The heap service's deallocator; never called directly.
void ZemImageResize_free(ZemImageResize resizer);

#ifdef __cplusplus
}  // extern "C"

#include <vector>

namespace zem::image_filter {
// The blur weights of a shape and radius (what the weights strip holds).
std::vector<float> blurWeights(ZemImageBlurShape shape, double radius);
}  // namespace zem::image_filter
#endif
