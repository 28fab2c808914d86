// Blurs, colour mapping and resizing: fragment shaders drawn by the image
// renderer.

#include "library/image_filter.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/image_renderer.h"
#include "type/real.h"

namespace {

// ---- Shaders ------------------------------------------------------------------------------

// A weighted one-dimensional blur along `direction` (or along rays from or
// circles about `center`), the weights read from the strip. The output grows
// by `inset` pixels on every side, where samples outside the image are
// transparent.
const char kBlurFragment[] = R"(#version 120
include(ZemGlslAlpha)
include(ZemGlslRandom)
include(hsl)
uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform sampler2D gaussianWeights;
uniform float gaussianWeightCount;
uniform float quality;
uniform float inset;
uniform float width;
uniform float height;
uniform vec2 direction;
uniform bool radial;
uniform int symmetry;
uniform bool zoom;
uniform vec2 center;
uniform float aspectRatio;
varying vec4 fragmentTextureCoordinate;

vec4 sampleAt(vec2 uv)
{
  if (inset > 0.0 && (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0))
    return vec4(0.0);
  return ZemGlsl_sample(texture, uv);
}

float weightAt(float k)
{
  return texture2D(gaussianWeights, vec2((k + 0.5) / gaussianWeightCount, 0.5)).r;
}

vec2 turn(vec2 v, float angle)
{
  float c = cos(angle), s = sin(angle);
  return vec2(c * v.x - s * v.y, s * v.x + c * v.y);
}

void main()
{
  vec2 uv = fragmentTextureCoordinate.xy;
  uv.x = (uv.x - inset / width) * width / (width - 2.0 * inset);
  uv.y = (uv.y - inset / height) * height / (height - 2.0 * inset);
  vec2 dir = direction;
  if (zoom)
    dir *= uv - center;
  float scale = 1.0;
  if (hasMask)
  {
    scale = rgbToHsl(texture2D(mask, uv).rgb).z;
    dir *= scale;
  }
  float iterations = ceil(gaussianWeightCount * quality);
  vec2 fuzz = vec2(0.0);
  if (quality < 0.75)
  {
    vec2 f = ZemGlsl_random2D2D(uv);
    if (symmetry == 0)
      f *= 0.5;
    else if (symmetry == 1)
      f *= -0.5;
    else
      f -= vec2(0.5);
    fuzz = f * dir * gaussianWeightCount * 2.0 / (1.0 + iterations);
  }
  bool forward = symmetry == 0 || symmetry == 2;
  bool backward = symmetry == 1 || symmetry == 2;
  float first = weightAt(0.0);
  vec4 sum = first * sampleAt(uv + fuzz);
  float total = first;
  for (float i = 1.0; i < iterations; i += 1.0)
  {
    float s = floor(i / quality);
    float g = weightAt(s);
    if (radial)
    {
      vec2 n = uv - center;
      n.y /= aspectRatio;
      float d = distance(uv, center) * direction.x * scale;
      if (forward)
      {
        vec2 p = turn(n, s * d);
        p.y *= aspectRatio;
        sum += g * sampleAt(p + center + fuzz);
        total += g;
      }
      if (backward)
      {
        vec2 p = turn(n, -s * d);
        p.y *= aspectRatio;
        sum += g * sampleAt(p + center + fuzz);
        total += g;
      }
    }
    else
    {
      if (forward)
      {
        sum += g * sampleAt(uv + dir * s + fuzz);
        total += g;
      }
      if (backward)
      {
        sum += g * sampleAt(uv - dir * s + fuzz);
        total += g;
      }
    }
  }
  gl_FragColor = sum / total;
}
)";

// The mean of the samples within `radius` pixels, each weighted by how much
// of it the disc covers.
const char kDiscFragment[] = R"(#version 120
include(ZemGlslAlpha)
include(ZemGlslRandom)
include(hsl)
uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform float inset;
uniform float width;
uniform float height;
uniform float radius;
uniform float quality;
varying vec4 fragmentTextureCoordinate;

vec4 sampleAt(vec2 uv)
{
  if (inset > 0.0 && (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0))
    return vec4(0.0);
  return ZemGlsl_sample(texture, uv);
}

void main()
{
  vec2 uv = fragmentTextureCoordinate.xy;
  float delta = fwidth(uv.x) * width / 2.0;
  uv.x = (uv.x - inset / width) * width / (width - 2.0 * inset);
  uv.y = (uv.y - inset / height) * height / (height - 2.0 * inset);
  float r = radius;
  if (hasMask)
    r *= rgbToHsl(texture2D(mask, uv).rgb).z;
  // At quality 0 the one sample is the pixel itself, not 0 / 0.
  float q = max(quality, 0.0001);
  vec2 fuzz = vec2(0.0);
  if (quality < 0.75)
    fuzz = (ZemGlsl_random2D2D(uv) - 0.5) * (0.75 - quality) * r / vec2(width, height) / 0.75;
  int reach = int(ceil(r * quality));
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int x = 0; x <= reach; ++x)
  {
    for (int y = 0; y <= reach; ++y)
    {
      float dist = length(vec2(float(x), float(y)) / q);
      float f = 1.0 - smoothstep(r - delta, r + delta, dist);
      vec2 o = vec2(float(x) / q / width, float(y) / q / height);
      sum += f * sampleAt(uv + o + fuzz);
      total += f;
      if (x > 0)
      {
        sum += f * sampleAt(uv + vec2(-o.x, o.y) + fuzz);
        total += f;
      }
      if (y > 0)
      {
        sum += f * sampleAt(uv + vec2(o.x, -o.y) + fuzz);
        total += f;
      }
      if (x > 0 && y > 0)
      {
        sum += f * sampleAt(uv - o + fuzz);
        total += f;
      }
    }
  }
  gl_FragColor = sum / total;
}
)";

// The colour of the strip at the pixel's brightness, mixed with the pixel.
// A fully transparent pixel has no brightness and stays transparent.
const char kMapColorsFragment[] = R"(#version 120
include(ZemGlslAlpha)
uniform sampler2D gradientStrip;
uniform sampler2D image;
uniform float gradientCount;
uniform float amount;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec4 orig = ZemGlsl_sample(image, fragmentTextureCoordinate.xy);
  if (orig.a <= 0.0)
  {
    gl_FragColor = vec4(0.0);
    return;
  }
  float lum = dot(orig.rgb / orig.a, vec3(0.299, 0.587, 0.114));
  float w = (1.0 / gradientCount) / 2.0;
  lum = lum * (1.0 - 2.0 * w) + w;
  vec4 color = ZemGlsl_sample(gradientStrip, vec2(clamp(lum, w, 1.0 - w), 0.5));
  gl_FragColor = mix(orig, color, amount) * orig.a;
}
)";

// Builds the resize shader for one sampler type; both arguments must be string literals, since
// they are joined to their neighbours. Each output coordinate is mapped back into the source, and
// whatever lands outside 0 to 1 is transparent. With scale (2, 1) and offset (0.25, 0), the image
// fills x from 0.25 to 0.75 and the rest is left as empty bars.
#define ZEM_RESIZE_FRAGMENT(declarations, sample)                          \
  "#version 120\n"                                                        \
  "include(ZemGlslAlpha)\n" declarations                                  \
  "uniform vec2 scale;\n"                                                 \
  "uniform vec2 offset;\n"                                                \
  "varying vec4 fragmentTextureCoordinate;\n"                             \
  "void main()\n"                                                         \
  "{\n"                                                                   \
  "  vec2 uv = (fragmentTextureCoordinate.xy - offset) * scale;\n"        \
  "  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0)\n"         \
  "    gl_FragColor = vec4(0.0);\n"                                       \
  "  else\n"                                                              \
  "    gl_FragColor = " sample ";\n"                                      \
  "}\n"

const char kResizeFragment[] = ZEM_RESIZE_FRAGMENT("uniform sampler2D texture;\n", "ZemGlsl_sample(texture, uv)");
// Rectangle textures are addressed in pixels rather than 0 to 1, so the coordinate is multiplied
// by textureSize, which renderResized must set before drawing.
const char kResizeRectangleFragment[] = ZEM_RESIZE_FRAGMENT(
    "uniform sampler2DRect texture;\nuniform vec2 textureSize;\n", "ZemGlsl_sampleRect(texture, uv * textureSize)");

// The shader comes back unretained: the caller retains it before drawing with it and releases it
// afterwards.
ZemShader makeFragmentShader(const char *name, const char *fragment) {
  ZemShader shader = ZemShader_make(name);
  ZemShader_addSource(shader, ZemMesh_IndividualTriangles, nullptr, nullptr, fragment);
  return shader;
}

// A shader a blur object or resizer keeps for its life.
ZemShader heldShader(const char *name, const char *fragment) {
  ZemShader shader = makeFragmentShader(name, fragment);
  ZemShader_retain(shader);
  return shader;
}

// ---- Blurs -----------------------------------------------------------------------------

constexpr double kGaussianCutoff = 1.0 / 2550;

// Written as a negated test so that NaN gives 0 as well. The upper limit is checked before the
// cast, because converting a double that doesn't fit the integer type is undefined.
uint64_t clampedCount(double count) {
  if (!(count > 0)) return 0;
  return count >= ZEM_IMAGE_BLUR_MAX_WEIGHTS ? ZEM_IMAGE_BLUR_MAX_WEIGHTS : static_cast<uint64_t>(count);
}

// NaN, infinite, negative and tiny radii all fail, and blurImage then hands back its input. The
// lower limit also keeps the division by the radius in blurWeights finite.
bool isBlurRadius(double radius) { return isfinite(radius) && radius >= 0.0001; }

// Quality sets the share of the weights that the blur shader visits. With 20 weights, quality 1
// visits them all, 0.5 makes 10 steps at offsets 0, 2, 4 up to 18, and 0 leaves just the centre
// sample.
double unitQuality(double quality) { return ZemReal_clamp(quality, 0, 1); }

// The weights strip: the weights as 32-bit floats in an N × 1 luminance
// image of 16 bits per channel.
ZemImage makeWeightsStrip(const std::vector<float> &weights) {
  // The pixels are handed to the image, which frees them through the callback, so they need a heap
  // copy that doesn't depend on the caller's vector. If no image is made, the buffer is still ours
  // to free.
  auto *texels = static_cast<float *>(malloc(weights.size() * sizeof(float)));
  if (!texels) return nullptr;
  std::copy(weights.begin(), weights.end(), texels);
  ZemImage strip = ZemImage_makeFromBuffer(texels, GL_LUMINANCE, static_cast<uint32_t>(weights.size()), 1,
                                           ZemImageColorDepth_16, [](void *pixels) { free(pixels); });
  if (!strip) free(texels);
  return strip;
}

// What every pass of the blur shader is told.
struct Pass {
  // The image this pass reads: the source, or the first pass's result in the second pass of a
  // two-pass blur.
  ZemImage texture;
  uint64_t width, height;  // of the output
  // Margin in pixels on each side of the output that lies outside the input texture; 0 when the
  // input already includes it.
  double inset;
  // Offset between neighbouring weights, in texture coordinates. Rotation takes its angle step
  // from x alone.
  ZemPoint2d direction;
  bool radial = false;
  // Which side of the pixel is sampled: 0 forward along the direction, 1 backward, 2 both.
  int64_t symmetry = 2;
  // Multiplies the direction by the pixel's offset from the centre, so that the blur grows with
  // distance and vanishes at the centre.
  bool zoom = false;
  // In texture coordinates, like the positions the shader compares it with.
  ZemPoint2d center = {0, 0};
};

// Sets the uniforms afresh on each call, because the one shader serves both passes and every kind
// of blur, and would otherwise keep values from the last use. Width and height include the margin,
// which the shader takes off again: for a 100 pixel image with inset 10, the output is 120 wide,
// and its pixels 10 and 110 map to 0 and 1 in the source.
ZemImage renderPass(ZemImageBlur blur, const Pass &pass, ZemImage mask, ZemImage strip, double quality,
                    ZemImageColorDepth depth) {
  ZemShader shader = blur->blurShader;
  ZemShader_setUniform_ZemReal(shader, "inset", pass.inset);
  ZemShader_setUniform_ZemReal(shader, "width", static_cast<double>(pass.width));
  ZemShader_setUniform_ZemReal(shader, "height", static_cast<double>(pass.height));
  ZemShader_setUniform_ZemImage(shader, "texture", pass.texture);
  ZemShader_setUniform_ZemImage(shader, "mask", mask);
  ZemShader_setUniform_ZemBoolean(shader, "hasMask", mask != nullptr);
  ZemShader_setUniform_ZemImage(shader, "gaussianWeights", strip);
  // The strip holds one weight per pixel, so its width is the number of weights.
  ZemShader_setUniform_ZemReal(shader, "gaussianWeightCount", static_cast<double>(strip->pixelsWide));
  ZemShader_setUniform_ZemReal(shader, "quality", quality);
  ZemShader_setUniform_ZemBoolean(shader, "radial", pass.radial);
  ZemShader_setUniform_ZemInteger(shader, "symmetry", pass.symmetry);
  ZemShader_setUniform_ZemBoolean(shader, "zoom", pass.zoom);
  ZemShader_setUniform_ZemPoint2d(shader, "direction", pass.direction);
  ZemShader_setUniform_ZemPoint2d(shader, "center", pass.center);
  return ZemImageRenderer_render(shader, static_cast<uint32_t>(pass.width), static_cast<uint32_t>(pass.height), depth);
}

// The images a call handed its shaders go back once it is done, so that the
// blur object holds no image between calls.
void forgetImages(ZemShader shader) {
  for (const char *name : {"texture", "mask", "gaussianWeights"}) ZemShader_setUniform_ZemImage(shader, name, nullptr);
}

// Output sizes a GL texture can't have are left for the renderer to refuse.
uint64_t grown(uint64_t side, uint64_t inset) { return side + 2 * inset; }

// TwoPass blurs along x and then along y. The other kinds draw once, with the direction, symmetry
// and centre their caller put in the Pass.
enum class Kind { TwoPass, Directional, Radial };

// The common body of the public blurs. It returns the input image itself, not null, when the
// radius is out of range or a strip or drawing can't be made, so a caller can't tell a failed blur
// from one that had nothing to do. Texture, size and inset in onePass are ignored and filled in
// here.
ZemImage blurImage(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape, bool expandBounds,
                   double radius, double quality, Kind kind, const Pass &onePass) {
  if (!image || !blur || !isBlurRadius(radius)) return image;
  std::vector<float> weights = zem::image_filter::blurWeights(shape, radius);
  // Weight i is applied i pixels from the centre, so the last index is the furthest the blur
  // reaches. Eight weights give an inset of 7, and a 100 pixel side grows to 114.
  uint64_t inset = expandBounds && !weights.empty() ? weights.size() - 1 : 0;
  uint64_t width = grown(image->pixelsWide, inset), height = grown(image->pixelsHigh, inset);
  quality = unitQuality(quality);
  ZemImageColorDepth depth = ZemImage_getColorDepth(image);
  ZemImage result = nullptr;

  // A disc can't be split into a horizontal and a vertical pass, so it has a shader that samples
  // in two dimensions. That shader works out coverage from the radius; the weights computed above
  // serve only to size the margin here. The directional and radial kinds do use the disc's
  // weights, in the branch below.
  if (shape == ZemImageBlurShape_Disc && kind == Kind::TwoPass) {
    ZemShader shader = blur->discShader;
    ZemShader_setUniform_ZemReal(shader, "inset", static_cast<double>(inset));
    ZemShader_setUniform_ZemReal(shader, "width", static_cast<double>(width));
    ZemShader_setUniform_ZemReal(shader, "height", static_cast<double>(height));
    ZemShader_setUniform_ZemImage(shader, "texture", image);
    ZemShader_setUniform_ZemImage(shader, "mask", mask);
    ZemShader_setUniform_ZemBoolean(shader, "hasMask", mask != nullptr);
    ZemShader_setUniform_ZemReal(shader, "radius", radius);
    ZemShader_setUniform_ZemReal(shader, "quality", quality);
    result = ZemImageRenderer_render(shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth);
    forgetImages(shader);
  } else {
    ZemImage strip = makeWeightsStrip(weights);
    if (!strip) return image;
    // Held across both passes, and released only after the shader has let go of it.
    ZemImage_retain(strip);
    Pass pass = onePass;
    pass.texture = image;
    pass.width = width;
    pass.height = height;
    pass.inset = static_cast<double>(inset);
    if (kind == Kind::TwoPass) {
      // The step is one pixel of the source, so it divides by the source's width and not by the
      // grown one.
      pass.direction = ZemPoint2d_make(static_cast<float>(1.0 / static_cast<double>(image->pixelsWide)), 0);
      ZemImage first = renderPass(blur, pass, mask, strip, quality, depth);
      if (first) {
        ZemImage_retain(first);
        // The second pass has inset 0, so its samples past the edge are not cut off by the shader;
        // the wrap mode decides what they read and has to match the source's.
        ZemImage_setWrapMode(first, ZemImage_getWrapMode(image));
        pass.texture = first;
        // The first result already contains the margin on all sides. Adding it again would shrink
        // the picture, and the vertical step is now one pixel of the grown height: for a 100 by 50
        // source with inset 7, the steps are 1/100 and then 1/64.
        pass.inset = 0;
        pass.direction = ZemPoint2d_make(0, static_cast<float>(1.0 / static_cast<double>(height)));
        result = renderPass(blur, pass, mask, strip, quality, depth);
        forgetImages(blur->blurShader);
        ZemImage_release(first);
      }
    } else {
      result = renderPass(blur, pass, mask, strip, quality, depth);
    }
    forgetImages(blur->blurShader);
    ZemImage_release(strip);
  }
  if (!result) return image;
  ZemImage_setWrapMode(result, ZemImage_getWrapMode(image));
  return result;
}

// ---- Colour mapping ------------------------------------------------------------------------

// A colour channel as a strip byte: clamped before it is cut, so that
// colours beyond 0 to 1 do not wrap round.
unsigned char stripByte(float value) {
  // The first test is negated so that NaN becomes 0 too. The cast cuts the fraction off: 0.5 gives
  // 127.5 and so 127.
  float scaled = value * 255;
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<unsigned char>(scaled);
}

// ---- Resizing ----------------------------------------------------------------------------------

ZemImage renderResized(ZemImageResize resizer, ZemImage image, ZemPoint2d scale, ZemPoint2d offset, uint32_t width,
                       uint32_t height) {
  // The sampler type is fixed in a shader's source, so the texture target decides which of the
  // resizer's two shaders draws. Any other target is logged and gives null.
  ZemShader shader;
  switch (image->glTextureTarget) {
    case GL_TEXTURE_2D: shader = resizer->shader2d; break;
    case GL_TEXTURE_RECTANGLE:
      shader = resizer->shaderRectangle;
      ZemShader_setUniform_ZemPoint2d(shader, "textureSize",
                                      ZemPoint2d_make(static_cast<float>(image->pixelsWide),
                                                      static_cast<float>(image->pixelsHigh)));
      break;
    default: {
      char *name = ZemGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
      ZemLog("ZemImageResize.c", __LINE__, __func__, "Error: Unknown texture target %s.", name);
      free(name);
      return nullptr;
    }
  }
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemPoint2d(shader, "scale", scale);
  ZemShader_setUniform_ZemPoint2d(shader, "offset", offset);
  ZemImage result = ZemImageRenderer_render(shader, width, height, ZemImage_getColorDepth(image));
  // Lets go of the image, so that the resizer doesn't hold it until the next call.
  ZemShader_setUniform_ZemImage(shader, "texture", nullptr);
  return result;
}

}  // namespace

// Weights for one side of the blur, from the centre outwards, where the index is the distance in
// pixels. They need not add up to 1, because the shader divides by the total of the weights it
// used.
std::vector<float> zem::image_filter::blurWeights(ZemImageBlurShape shape, double radius) {
  std::vector<float> weights;
  switch (shape) {
    case ZemImageBlurShape_Gaussian: {
      // The standard deviation is 0.6 times the radius. Each weight is the area of the bell curve
      // over one pixel, from j - 0.5 to j + 0.5, taken as a difference of two erf values. Radius
      // 10 gives a deviation of 6 and a centre weight of about 0.066.
      double k = 1 / (radius * 0.6 * sqrt(2.0));
      // Starts above the cutoff so that the centre weight is always computed. The loop ends after
      // the first weight at or below the cutoff, which is still included, or at the maximum count.
      double previous = 1;
      for (int j = 0; previous > kGaussianCutoff && weights.size() < ZEM_IMAGE_BLUR_MAX_WEIGHTS; ++j) {
        previous = 0.5 * (erf(k * (j + 0.5)) - erf(k * (j - 0.5)));
        weights.push_back(static_cast<float>(previous));
      }
      break;
    }
    case ZemImageBlurShape_Linear: {
      // Falls in a straight line from 1 at the centre to 0 at distance x. As i stays below x,
      // every weight is above 0. Radius 5 gives x = 8 and, if under the maximum count, the weights
      // 1, 0.875 and so on down to 0.125.
      double x = radius * 1.4 + 1;
      uint64_t count = clampedCount(ceil(x));
      for (uint64_t i = 0; i < count; ++i) weights.push_back(static_cast<float>(1 - static_cast<double>(i) / x));
      break;
    }
    default: {
      // Equal weights, with the last one carrying the fraction of the radius so that the blur
      // grows smoothly: 2.5 gives 1, 1, 1, 0.5. A whole radius has no fraction, and its last
      // weight stays 1 instead of becoming 0.
      uint64_t count = clampedCount(ceil(radius + 1));
      weights.assign(count, 1.f);
      double fraction = radius - floor(radius);
      if (count && fraction != 0) weights.back() = static_cast<float>(fraction);
      break;
    }
  }
  return weights;
}

// The object comes back unretained, to be held with ZemRetain and let go with ZemRelease as
// ZemImage_blur does. It keeps its two shaders for its whole life, so one object can serve many
// blurs.
ZemImageBlur ZemImageBlur_make(void) {
  auto *bi = static_cast<ZemImageBlurRecord *>(calloc(1, sizeof(ZemImageBlurRecord)));
  bi->blurShader = heldShader("Blur Shader", kBlurFragment);
  bi->discShader = heldShader("Disc Blur Shader", kDiscFragment);
  ZemRegisterF(bi, [](void *p) { ZemImageBlur_free(static_cast<ZemImageBlur>(p)); }, "ZemImageBlur.c", 145,
               "ZemImageBlur_make", "bi");
  return bi;
}

// Registered in ZemImageBlur_make as the object's free callback, and gives back the two shaders
// retained there. Holders use ZemRelease rather than calling this directly.
void ZemImageBlur_free(ZemImageBlur blur) {
  ZemShader_release(blur->blurShader);
  ZemShader_release(blur->discShader);
  free(blur);
}

// The default Pass samples both sides of each pixel, and blurImage sets the direction of each of
// the two passes itself.
ZemImage ZemImageBlur_blur(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape,
                           bool expandBounds, double radius, double quality) {
  return blurImage(blur, image, mask, shape, expandBounds, radius, quality, Kind::TwoPass, Pass{});
}

ZemImage ZemImageBlur_blurDirectionally(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape,
                                        bool symmetric, bool expandBounds, double radius, double quality,
                                        double angle) {
  // Checked here as well as in blurImage, because the direction below already reads the image's
  // size.
  if (!image) return image;
  Pass pass;
  // The one-sided form samples backward, against the direction, so the picture smears towards the
  // given angle.
  pass.symmetry = symmetric ? 2 : 1;
  double a = angle * M_PI / 180;
  // The angle is in degrees. Dividing each part by its own side makes a step one pixel long
  // whatever the image's proportions: in a 200 by 100 image, 0 degrees gives (0.005, 0) and 90
  // degrees gives about (0, 0.01).
  pass.direction = ZemPoint2d_make(static_cast<float>(cos(a) / static_cast<double>(image->pixelsWide)),
                                   static_cast<float>(sin(a) / static_cast<double>(image->pixelsHigh)));
  return blurImage(blur, image, mask, shape, expandBounds, radius, quality, Kind::Directional, pass);
}

ZemImage ZemImageBlur_blurRadially(ZemImageBlur blur, ZemImage image, ZemImage mask, ZemImageBlurShape shape,
                                   ZemImageBlurDispersion dispersion, ZemImageBlurDirection direction,
                                   ZemPoint2d center, double radius, double quality, bool expandBounds) {
  if (!image) return image;
  Pass pass;
  pass.radial = dispersion == ZemImageBlurDispersion_Rotation;
  // Must come before blurImage, which derives both the number of weights and the margin from the
  // radius.
  if (pass.radial) radius *= 2;
  // The enumeration's value goes to the shader as it is, so its values have to agree with the
  // shader's 0 for forward, 1 for backward and 2 for both.
  pass.symmetry = direction;
  pass.zoom = true;
  pass.center = ZemShader_samplerCoordinatesFromZemCoordinates(image, center);
  // One weight step moves a sample by 1/width of its distance from the centre, or turns it by that
  // distance over the width, in radians. When zooming a 100 pixel wide image, a pixel half the
  // width from the centre reads weight 10 at 0.5 * 10 / 100 = 0.05, which is 5 pixels away.
  auto step = static_cast<float>(1.0 / static_cast<double>(image->pixelsWide));
  pass.direction = ZemPoint2d_make(step, step);
  return blurImage(blur, image, mask, shape, expandBounds, radius, quality, Kind::Radial, pass);
}

// Makes a blur object, with its shaders, for this one call; the release frees it. Code that blurs
// repeatedly can keep a ZemImageBlur instead.
ZemImage ZemImage_blur(ZemImage image, double radius) {
  ZemImageBlur blur = ZemImageBlur_make();
  ZemRetain(blur);
  ZemImage result = ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Gaussian, false, radius, 1);
  ZemRelease(blur);
  return result;
}

// Lays the colours out as a strip one pixel high, which the shader looks up by brightness: the
// first colour stands for black and the last for white. With no colours, or when a step fails, the
// input image itself is returned.
ZemImage ZemImage_mapColors(ZemImage image, ZemList_ZemColor colors, double amount) {
  uint64_t count = ZemListGetCount_ZemColor(colors);
  if (!image || count == 0) return image;
  // Keeps 4 * count, and the strip's width, within 32 bits.
  if (count > UINT32_MAX / 4) return image;
  auto *bytes = static_cast<unsigned char *>(malloc(4 * count));
  if (!bytes) return image;
  for (uint64_t i = 0; i < count; ++i) {
    // List positions start at 1.
    ZemColor c = ZemListGetValue_ZemColor(colors, i + 1);
    unsigned char *texel = bytes + 4 * i;
    // Bytes go in blue, green, red, alpha order to match GL_BGRA below, with the colour multiplied
    // by its alpha. Red at half opacity becomes 0, 0, 127, 127.
    texel[0] = stripByte(c.a * c.b);
    texel[1] = stripByte(c.a * c.g);
    texel[2] = stripByte(c.a * c.r);
    texel[3] = stripByte(c.a);
  }
  ZemImage strip = ZemImage_makeFromBuffer(bytes, GL_BGRA, static_cast<uint32_t>(count), 1, ZemImageColorDepth_8,
                                           [](void *pixels) { free(pixels); });
  if (!strip) {
    free(bytes);
    return image;
  }
  ZemShader shader = makeFragmentShader("Map Image Colors Shader", kMapColorsFragment);
  ZemShader_retain(shader);
  ZemShader_setUniform_ZemImage(shader, "gradientStrip", strip);
  ZemShader_setUniform_ZemImage(shader, "image", image);
  // The shader uses the count to keep lookups between the centres of the first and last colours:
  // with 4 colours, brightness 0 to 1 is squeezed into 0.125 to 0.875.
  ZemShader_setUniform_ZemReal(shader, "gradientCount", static_cast<double>(count));
  ZemShader_setUniform_ZemReal(shader, "amount", amount);
  ZemImage result = ZemImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
                                            static_cast<uint32_t>(image->pixelsHigh), ZemImage_getColorDepth(image));
  ZemShader_release(shader);
  return result ? result : image;
}

// Makes both shaders up front, one for each texture target that renderResized accepts. As with the
// blur object, the caller has to retain the result.
ZemImageResize ZemImageResize_make(void) {
  auto *ir = static_cast<ZemImageResizeRecord *>(calloc(1, sizeof(ZemImageResizeRecord)));
  ir->shader2d = heldShader("Resize Image Shader", kResizeFragment);
  ir->shaderRectangle = heldShader("Resize Image Shader (Rect)", kResizeRectangleFragment);
  ZemRegisterF(ir, [](void *p) { ZemImageResize_free(static_cast<ZemImageResize>(p)); }, "ZemImageResize.c", 100,
               "ZemImageResize_make", "ir");
  return ir;
}

void ZemImageResize_free(ZemImageResize resizer) {
  ZemShader_release(resizer->shader2d);
  ZemShader_release(resizer->shaderRectangle);
  free(resizer);
}

// Draws the image into a new one of the given size and the same colour depth. Unlike the blurs, it
// gives null on failure and not the input, so the caller must check.
ZemImage ZemImageResize_resize(ZemImage image, ZemImageResize resizer, ZemSizingMode sizingMode, ZemInteger width,
                               ZemInteger height) {
  if (!image || !resizer) return nullptr;
  // A negative size would become a huge one as a texture side.
  uint32_t maxSide = zem::image::maxTextureSize();
  // Passing this test is also what makes the casts to uint32_t at the end lossless.
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
    ZemLog("ZemImageResize.c", __LINE__, __func__, "Error: Can't resize an image to %lldx%lld pixels.",
           static_cast<long long>(width), static_cast<long long>(height));
    return nullptr;
  }
  auto w = static_cast<float>(image->pixelsWide), h = static_cast<float>(image->pixelsHigh);
  auto W = static_cast<float>(width), H = static_cast<float>(height);
  // With these values the image covers the whole output, so any mode other than Fit and Fill
  // stretches it to the new proportions.
  ZemPoint2d scale = {1, 1}, offset = {0, 0};
  if (sizingMode == ZemSizingMode_Fit || sizingMode == ZemSizingMode_Fill) {
    // Choice A matches the heights and centres the scaled width w * k; choice B matches the widths
    // and centres the scaled height o. A 100 by 100 image in 200 by 100 has k = 1 and o = 200, so
    // A gives scale (2, 1) and offset (0.25, 0), while B gives scale (1, 0.5) and offset (0,
    // -0.5).
    float k = H / h;
    ZemPoint2d scaleA = {W / (w * k), 1}, offsetA = {(W - w * k) * 0.5f / W, 0};
    float o = W / w * h;
    ZemPoint2d scaleB = {1, H / o}, offsetB = {0, (H - o) * 0.5f / H};
    // Fit takes the choice that leaves the whole image inside the output, Fill the one that leaves
    // no bars. In the example above W / w is 2 and k is 1, so Fit takes A, with bars left and
    // right, and Fill takes B, which shows the middle half of the image's height.
    bool useA = sizingMode == ZemSizingMode_Fit ? (W / w >= k || H <= o) : W / w <= k;
    scale = useA ? scaleA : scaleB;
    offset = useA ? offsetA : offsetB;
  }
  return renderResized(resizer, image, scale, offset, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}
