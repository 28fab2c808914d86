// The built-in shaders: their GLSL stages, the fragments their include
// directives name, the makers and the value setters of the gradients and the
// frosted glass.
//
// Vertex and fragment stages are GLSL 1.20. The point and line programs turn
// each point or line into two triangles in a geometry stage, which is a whole
// GLSL 1.50 stage with layout qualifiers (the drivers we run on have no
// geometry stages for 1.20); it links with the 1.20 stages. No fragment
// carries an #extension line: it would land in the middle of a source.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/shader.h"

namespace zem::shader {
// ZemShader_makeDefaultShader passes true for `singleton`, since its one instance stays in a
// static and is handed out unretained. The other makers in this file go through ZemShader_make or
// through a maker that does.
ZemShader makeShader(const char *name, bool singleton);
// `builtIn` true is for texts of static storage, such as the literals below, which are shared and
// not copied. A source built at run time belongs in ZemShader_addSource, which stores copies, or
// the program could be left with a text that has gone.
void addSource(ZemShader shader, ZemMesh_ElementAssemblyMethod method, const char *vertexSource,
               const char *geometrySource, const char *fragmentSource, bool builtIn);
}  // namespace zem::shader

namespace {

// ---- Include fragments ----------------------------------------------------------------------

// Where a position in the scene lands on screen. With a fisheye camera the
// angle between the view direction and the camera's -z axis maps linearly to
// the distance from the centre of the view: the projection matrix then holds
// that angle's scale in [0][0] and [1][1] and maps the distance from the
// camera to depth through [2][2] and [3][2].
const char kProjection[] = R"(
uniform mat4 projectionMatrix;
uniform mat4 cameraMatrixInverse;
uniform int useFisheyeProjection;
vec4 ZemGlsl_projectPosition(vec4 position)
{
  vec4 eye = cameraMatrixInverse * position;
  if (useFisheyeProjection == 0)
    return projectionMatrix * eye;
  float distanceToEye = length(eye.xyz);
  vec3 direction = distanceToEye > 0.0 ? eye.xyz / distanceToEye : vec3(0.0, 0.0, -1.0);
  float angle = acos(clamp(-direction.z, -1.0, 1.0));
  float across = length(direction.xy);
  vec2 planar = across > 0.0 ? direction.xy / across * angle : vec2(0.0);
  return vec4(planar.x * projectionMatrix[0][0], planar.y * projectionMatrix[1][1],
              distanceToEye * projectionMatrix[2][2] + projectionMatrix[3][2], 1.0);
}
)";

// A sampler2DRect is addressed in pixels and not from 0 to 1, so callers of ZemGlsl_sampleRect
// multiply by the image's size first. ZemGlsl_discardInvisible drops the whole fragment, depth
// included, so an invisible part of a layer does not hide what is drawn behind it later. The limit
// is 0.5 / 255, about 0.002.
const char kAlpha[] = R"(
vec4 ZemGlsl_sample(sampler2D sampler, vec2 coordinate)
{
  return texture2D(sampler, coordinate);
}
vec4 ZemGlsl_sampleRect(sampler2DRect sampler, vec2 coordinateInPixels)
{
  return texture2DRect(sampler, coordinateInPixels);
}
// Below half a step of 8-bit alpha a fragment would not show.
void ZemGlsl_discardInvisible(float alpha)
{
  if (alpha < 0.5 / 255.0)
    discard;
}
)";

// The value depends on the coordinate alone, so the same place gets the same grain in every frame.
// The results lie from 0 up to but not including 1, and a caller that wants noise around zero
// subtracts 0.5. The added offsets read the hash at other places, so that the channels do not all
// carry the same value.
const char kRandom[] = R"(
float ZemGlsl_random(vec2 coordinate)
{
  return fract(sin(dot(coordinate, vec2(12.9898, 78.233))) * 43758.5453);
}
vec3 ZemGlsl_random2D3D(vec2 coordinate)
{
  return vec3(ZemGlsl_random(coordinate), ZemGlsl_random(coordinate + vec2(17.13, 3.71)),
              ZemGlsl_random(coordinate + vec2(5.37, 29.11)));
}
vec2 ZemGlsl_random2D2D(vec2 coordinate)
{
  return vec2(ZemGlsl_random(coordinate), ZemGlsl_random(coordinate + vec2(17.13, 3.71)));
}
)";

// Hue is counted in sixths of the colour circle and then scaled to 0..1. Pure green (0, 1, 0) has
// range 1 and lightness 0.5, so saturation is 1 / 1 = 1 and hue is (0 - 0) / 1 + 2 = 2, returned
// as 1/3. Greys, black and white return early, because their range of 0 would be divided by.
// Adding 6 when red leads and green is below blue keeps hue from going negative: (1, 0, 0.5) gives
// 5.5 / 6 and not -0.5 / 6.
const char kHsl[] = R"(
vec3 rgbToHsl(vec3 color)
{
  float maximum = max(max(color.r, color.g), color.b);
  float minimum = min(min(color.r, color.g), color.b);
  float lightness = (maximum + minimum) * 0.5;
  float range = maximum - minimum;
  if (range <= 0.0)
    return vec3(0.0, 0.0, lightness);
  float saturation = lightness > 0.5 ? range / (2.0 - maximum - minimum) : range / (maximum + minimum);
  float hue;
  if (maximum == color.r)
    hue = (color.g - color.b) / range + (color.g < color.b ? 6.0 : 0.0);
  else if (maximum == color.g)
    hue = (color.b - color.r) / range + 2.0;
  else
    hue = (color.r - color.g) / range + 4.0;
  return vec3(hue / 6.0, saturation, lightness);
}
)";

// Simplex noise over three dimensions. Texel (x, y) of perlinTexture holds
// the permutation P[x + P[y]] in alpha and a gradient g as 64 g + 64 in
// red, green and blue, so a lattice point's gradient takes two lookups.
const char kNoise3D[] = R"(
uniform sampler2D perlinTexture;
float ZemGlsl_simplexCorner(vec3 lattice, vec3 offset)
{
  float falloff = 0.6 - dot(offset, offset);
  if (falloff <= 0.0)
    return 0.0;
  float hash = texture2D(perlinTexture, (lattice.xy + 0.5) / 256.0).a * 255.0;
  vec3 gradient = texture2D(perlinTexture, (vec2(hash, lattice.z) + 0.5) / 256.0).rgb * (255.0 / 64.0) - 1.0;
  falloff *= falloff;
  return falloff * falloff * dot(gradient, offset);
}
float ZemGlsl_simplexNoise3D(vec3 p)
{
  const float skew = 1.0 / 3.0;
  const float unskew = 1.0 / 6.0;
  vec3 lattice = floor(p + dot(p, vec3(skew)));
  vec3 x0 = p - lattice + dot(lattice, vec3(unskew));
  vec3 larger = step(x0.yzx, x0.xyz);
  vec3 smaller = 1.0 - larger;
  vec3 first = min(larger, smaller.zxy);
  vec3 second = max(larger, smaller.zxy);
  vec3 x1 = x0 - first + unskew;
  vec3 x2 = x0 - second + 2.0 * unskew;
  vec3 x3 = x0 - 1.0 + 3.0 * unskew;
  return 32.0 * (ZemGlsl_simplexCorner(lattice, x0) + ZemGlsl_simplexCorner(lattice + first, x1) +
                 ZemGlsl_simplexCorner(lattice + second, x2) + ZemGlsl_simplexCorner(lattice + 1.0, x3));
}
// Two independent fractal sums of the noise, each level at `spacing` times
// the frequency and `roughness` times the amplitude of the one before.
vec2 snoise3D2DFractal(vec3 coordinate, int levels, float roughness, float spacing)
{
  vec2 sum = vec2(0.0);
  float amplitude = 1.0;
  float frequency = 1.0;
  float total = 0.0;
  for (int level = 0; level < levels; ++level)
  {
    vec3 p = coordinate * frequency;
    sum += amplitude * vec2(ZemGlsl_simplexNoise3D(p), ZemGlsl_simplexNoise3D(p + vec3(31.416, 47.853, 12.793)));
    total += amplitude;
    amplitude *= roughness;
    frequency *= spacing;
  }
  return total > 0.0 ? sum / total : sum;
}
)";

// Light arriving at a surface from the lights the scene renderer hands over.
const char kLighting[] = R"(
varying vec4 vertexPosition;
varying mat3 vertexPlaneToWorld;
uniform vec3 cameraPosition;
uniform vec4 ambientColor;
uniform float ambientBrightness;
struct ZemGlslPointLight
{
  vec4 color;
  float brightness;
  vec3 position;
  float range;
  float sharpness;
};
struct ZemGlslSpotLight
{
  vec4 color;
  float brightness;
  vec3 position;
  vec3 direction;
  float cone;
  float range;
  float sharpness;
};
uniform int pointLightCount;
uniform ZemGlslPointLight pointLights[20];
uniform int spotLightCount;
uniform ZemGlslSpotLight spotLights[20];
// 1 up to the sharp part of the limit, fading to 0 at the limit; a sharpness
// of 1 gives a hard edge.
float ZemGlsl_edge(float value, float limit, float sharpness)
{
  if (limit <= 0.0)
    return 0.0;
  float inner = limit * clamp(sharpness, 0.0, 1.0);
  if (inner >= limit)
    return value < limit ? 1.0 : 0.0;
  return 1.0 - smoothstep(inner, limit, value);
}
void ZemGlsl_addLight(vec3 color, vec3 toLight, vec3 normal, vec3 toEye, float specularPower, float amount,
                      inout vec3 diffuse, inout vec3 specular)
{
  float facing = dot(normal, toLight);
  if (facing <= 0.0 || amount <= 0.0)
    return;
  diffuse += color * facing * amount;
  vec3 halfway = normalize(toLight + toEye);
  specular += color * pow(max(dot(normal, halfway), 0.0), specularPower) * amount;
}
void calculateLighting(float specularPower, vec3 normal, inout vec3 ambient, inout vec3 diffuse,
                       inout vec3 specular)
{
  vec3 position = vertexPosition.xyz;
  vec3 worldNormal = normalize(vertexPlaneToWorld * normal);
  vec3 toEye = normalize(cameraPosition - position);
  ambient += ambientColor.rgb * ambientBrightness;
  for (int i = 0; i < 20; ++i)
  {
    if (i >= pointLightCount)
      break;
    vec3 toLight = pointLights[i].position - position;
    float distanceToLight = length(toLight);
    float amount = pointLights[i].brightness *
                   ZemGlsl_edge(distanceToLight, pointLights[i].range, pointLights[i].sharpness);
    ZemGlsl_addLight(pointLights[i].color.rgb, toLight / max(distanceToLight, 1e-6), worldNormal, toEye,
                     specularPower, amount, diffuse, specular);
  }
  for (int i = 0; i < 20; ++i)
  {
    if (i >= spotLightCount)
      break;
    vec3 toLight = spotLights[i].position - position;
    float distanceToLight = length(toLight);
    vec3 lightDirection = toLight / max(distanceToLight, 1e-6);
    float offAxis = acos(clamp(dot(-lightDirection, normalize(spotLights[i].direction)), -1.0, 1.0));
    float amount = spotLights[i].brightness *
                   ZemGlsl_edge(distanceToLight, spotLights[i].range, spotLights[i].sharpness) *
                   ZemGlsl_edge(offAxis, spotLights[i].cone * 0.5, spotLights[i].sharpness);
    ZemGlsl_addLight(spotLights[i].color.rgb, lightDirection, worldNormal, toEye, specularPower, amount, diffuse,
                     specular);
  }
}
)";

// What the two geometry stages read and write.
#define ZEM_GEOMETRY_INTERFACE                       \
  "layout(triangle_strip, max_vertices = 4) out;\n" \
  "include(ZemGlslProjection)\n"                    \
  "uniform float primitiveHalfSize;\n"              \
  "in vec4 positionForGeometry[];\n"                \
  "in vec4 textureCoordinateForGeometry[];\n"       \
  "out vec4 fragmentTextureCoordinate;\n"           \
  "out vec4 vertexPosition;\n"                      \
  "out mat3 vertexPlaneToWorld;\n"

// Each point becomes a square of 2 × primitiveHalfSize facing the camera,
// textured from (0, 0) to (1, 1).
const char kTrianglePoint[] = "#version 150\n"
                              "layout(points) in;\n" ZEM_GEOMETRY_INTERFACE R"(void main()
{
  mat3 cameraToScene = inverse(mat3(cameraMatrixInverse));
  mat3 planeToScene = mat3(normalize(cameraToScene[0]), -normalize(cameraToScene[1]), normalize(cameraToScene[2]));
  for (int corner = 0; corner < 4; ++corner)
  {
    vec2 side = vec2((corner & 1) == 1 ? 1.0 : -1.0, corner >= 2 ? 1.0 : -1.0);
    vec2 offset = side * primitiveHalfSize;
    gl_Position = gl_in[0].gl_Position + projectionMatrix * vec4(offset, 0.0, 0.0);
    fragmentTextureCoordinate = vec4(side * 0.5 + 0.5, 0.0, 1.0);
    vertexPosition = positionForGeometry[0] + vec4(cameraToScene * vec3(offset, 0.0), 0.0);
    vertexPlaneToWorld = planeToScene;
    EmitVertex();
  }
  EndPrimitive();
}
)";

// Each line becomes a band of 2 × primitiveHalfSize across, facing the
// camera, textured with u along the line and v across it.
const char kTriangleLine[] = "#version 150\n"
                             "layout(lines) in;\n" ZEM_GEOMETRY_INTERFACE R"(void main()
{
  vec2 scale = vec2(projectionMatrix[0][0], projectionMatrix[1][1]);
  vec4 ends[2] = vec4[2](gl_in[0].gl_Position, gl_in[1].gl_Position);
  // The direction on screen in scene units at unit depth, so that the width
  // is measured as a point's size is.
  vec2 along = (ends[1].xy / ends[1].w - ends[0].xy / ends[0].w) / scale;
  vec2 across = length(along) > 0.0 ? normalize(vec2(-along.y, along.x)) : vec2(0.0, 1.0);
  vec4 offset = vec4(across * primitiveHalfSize * scale, 0.0, 0.0);

  mat3 cameraToScene = inverse(mat3(cameraMatrixInverse));
  vec3 tangent = positionForGeometry[1].xyz - positionForGeometry[0].xyz;
  tangent = length(tangent) > 0.0 ? normalize(tangent) : normalize(cameraToScene[0]);
  vec3 normal = normalize(cameraToScene[2]);
  vec3 upright = normal - tangent * dot(normal, tangent);
  normal = length(upright) > 0.0 ? normalize(upright) : normal;
  vec3 bitangent = cross(normal, tangent);
  mat3 planeToScene = mat3(tangent, -bitangent, normal);
  vec3 sceneOffset = cameraToScene * vec3(across * primitiveHalfSize, 0.0);

  for (int corner = 0; corner < 4; ++corner)
  {
    int end = corner & 1;
    float side = corner >= 2 ? 1.0 : -1.0;
    gl_Position = ends[end] + side * offset;
    fragmentTextureCoordinate = vec4(float(end), side * 0.5 + 0.5, 0.0, 1.0);
    vertexPosition = positionForGeometry[end] + vec4(side * sceneOffset, 0.0);
    vertexPlaneToWorld = planeToScene;
    EmitVertex();
  }
  EndPrimitive();
}
)";

// ---- Vertex stages ------------------------------------------------------------------------------

const char kDefaultVertex[] = R"(#version 120
include(ZemGlslProjection)
attribute vec4 position;
attribute vec4 textureCoordinate;
uniform mat4 modelviewMatrix;
varying vec4 fragmentTextureCoordinate;
void main()
{
  fragmentTextureCoordinate = textureCoordinate;
  gl_Position = ZemGlsl_projectPosition(modelviewMatrix * position);
}
)";

// Vertex stage for the point and line programs. The two ...ForGeometry varyings arrive in the
// geometry stage as arrays with one entry per vertex, so their names and types must match
// ZEM_GEOMETRY_INTERFACE or the program does not link. fragmentTextureCoordinate is not written
// here, because the geometry stage makes it for each corner. The position given to
// ZemGlsl_projectPosition is still in the scene, as that function applies cameraMatrixInverse
// itself.
const char kDefaultVertexForGeometry[] = R"(#version 120
include(ZemGlslProjection)
attribute vec4 position;
attribute vec4 textureCoordinate;
uniform mat4 modelviewMatrix;
varying vec4 positionForGeometry;
varying vec4 textureCoordinateForGeometry;
void main()
{
  positionForGeometry = cameraMatrixInverse * modelviewMatrix * position;
  textureCoordinateForGeometry = textureCoordinate;
  gl_Position = ZemGlsl_projectPosition(modelviewMatrix * position);
}
)";

// Both parameters are pasted between string literals, so they must be literals themselves, each a
// complete GLSL line ending in a newline, or "". Directions are transformed with w = 0 so that the
// matrix's translation does not shift them, and normalized so that its scale does not change their
// length. The columns are tangent, negated bitangent and normal, the same order and sign as in the
// geometry stages; a normal of (0, 0, 1) therefore comes out as the surface's own normal. Changing
// one place means changing all three.
#define ZEM_LIGHTING_VERTEX(textureCoordinateAttribute, textureCoordinateOutput)                    \
  "#version 120\n"                                                                                   \
  "include(ZemGlslProjection)\n"                                                                     \
  "attribute vec4 position;\n"                                                                       \
  "attribute vec4 normal;\n"                                                                         \
  "attribute vec4 tangent;\n"                                                                        \
  "attribute vec4 bitangent;\n" textureCoordinateAttribute                                           \
  "uniform mat4 modelviewMatrix;\n"                                                                  \
  "varying vec4 fragmentTextureCoordinate;\n"                                                        \
  "varying vec4 vertexPosition;\n"                                                                   \
  "varying mat3 vertexPlaneToWorld;\n"                                                               \
  "void main()\n"                                                                                    \
  "{\n"                                                                                              \
  "  vertexPosition = modelviewMatrix * position;\n" textureCoordinateOutput                         \
  "  vertexPlaneToWorld = mat3(normalize((modelviewMatrix * vec4(tangent.xyz, 0.0)).xyz),\n"         \
  "                            normalize((modelviewMatrix * -vec4(bitangent.xyz, 0.0)).xyz),\n"      \
  "                            normalize((modelviewMatrix * vec4(normal.xyz, 0.0)).xyz));\n"         \
  "  gl_Position = ZemGlsl_projectPosition(vertexPosition);\n"                                       \
  "}\n"

// Triangles of the two lit image shaders. It writes every varying that the lighting fragment and
// the image lookup read: vertexPosition, vertexPlaneToWorld and fragmentTextureCoordinate.
const char kLightingVertex[] = ZEM_LIGHTING_VERTEX(
    "attribute vec4 textureCoordinate;\n", "  fragmentTextureCoordinate = textureCoordinate;\n");
// The lit colour shader has no texture coordinates.
const char kLitColorVertex[] = ZEM_LIGHTING_VERTEX("", "  fragmentTextureCoordinate = vec4(0.0);\n");

// positionForGeometry stays in scene coordinates here, because the geometry stage adds an offset
// in scene coordinates to it and the result becomes the vertexPosition that the lights' positions
// are compared with. The basis for lighting does not come from the mesh: the geometry stage builds
// one for the square or band it emits.
const char kLightingVertexForGeometry[] = R"(#version 120
include(ZemGlslProjection)
attribute vec4 position;
attribute vec4 normal;
attribute vec4 tangent;
attribute vec4 bitangent;
attribute vec4 textureCoordinate;
uniform mat4 modelviewMatrix;
varying vec4 positionForGeometry;
varying vec4 textureCoordinateForGeometry;
void main()
{
  positionForGeometry = modelviewMatrix * position;
  textureCoordinateForGeometry = textureCoordinate;
  gl_Position = ZemGlsl_projectPosition(positionForGeometry);
}
)";

// Passes no texture coordinate on, so a mesh without any can be drawn. It can only be paired with
// a fragment stage that reads no varying, as kUnlitColorFragment does; one that reads
// fragmentTextureCoordinate would find nothing writing it.
const char kUnlitColorVertex[] = R"(#version 120
include(ZemGlslProjection)
attribute vec4 position;
uniform mat4 modelviewMatrix;
void main()
{
  gl_Position = ZemGlsl_projectPosition(modelviewMatrix * position);
}
)";

// The directive is the whole stage. Its expansion starts with the #version line, which GLSL wants
// before any other code, so nothing may be put in front of it. The expanded text holds
// include(ZemGlslProjection) in turn, so directives inside a fragment have to be expanded as well.
const char kPointGeometry[] = "include(trianglePoint)";
// Expands to kTriangleLine, under the same conditions as the point stage above.
const char kLineGeometry[] = "include(triangleLine)";

// ---- Fragment stages -----------------------------------------------------------------------------

// The point and line programs nudge the cell so that a derivative of 0 does
// not meet the empty edge of smoothstep(0, 0, 0).
#define ZEM_CHECKERBOARD_FRAGMENT(cellOffset)                                                              \
  "#version 120\n"                                                                                        \
  "varying vec4 fragmentTextureCoordinate;\n"                                                             \
  "void main()\n"                                                                                         \
  "{\n"                                                                                                   \
  "  vec2 uv = fragmentTextureCoordinate.xy;\n"                                                           \
  "  vec3 color0 = vec3(1.0 - uv.x, uv.y, 1.0);\n"                                                        \
  "  vec3 color1 = vec3(0.75 - uv.x, uv.y - 0.25, 0.75);\n"                                               \
  "  const float frequency = 8.0;\n"                                                                      \
  "  vec2 filterWidth = fwidth(uv) * frequency;\n"                                                        \
  "  vec2 cell = fract(uv * frequency);\n"                                                                \
  "  vec2 p = smoothstep(vec2(0.5), filterWidth + 0.5, cell) +\n"                                         \
  "           (1.0 - smoothstep(vec2(0.0), filterWidth, cell" cellOffset "));\n"                           \
  "  gl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1.0 - p.x) * (1.0 - p.y)), 1.0);\n"             \
  "}\n"

// p is near 0 in the first half of a cell and near 1 in the second, and p.x * p.y + (1 - p.x) * (1
// - p.y) is 1 where both halves agree. At uv (0.05, 0.05) the cell is (0.4, 0.4), p is (0, 0) and
// color1 shows; at (0.1, 0.05) the cell is (0.8, 0.4), p is (1, 0) and color0 shows. A frequency
// of 8 thus gives 16 squares each way. filterWidth softens the borders over about one pixel.
const char kCheckerboardFragment[] = ZEM_CHECKERBOARD_FRAGMENT("");
const char kCheckerboardFragmentForGeometry[] = ZEM_CHECKERBOARD_FRAGMENT(" + 0.00001");

// The tint, a premultiplied colour, is opaque white but for text images
// (drawn white, then tinted by the text's colour): one program serves both,
// so the software rasteriser compiles one.
const char kUnlitImageFragment[] = R"(#version 120
include(ZemGlslAlpha)
uniform sampler2D texture;
uniform float alpha;
uniform vec4 tint;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec4 color = ZemGlsl_sample(texture, fragmentTextureCoordinate.xy) * alpha * tint;
  ZemGlsl_discardInvisible(color.a);
  gl_FragColor = color;
}
)";

// `coordinate` is GLSL text that is pasted in as the lookup's second argument and may use uv.
// There is no alpha uniform: the image's premultiplied pixels go out as they are, apart from the
// invisible ones, which are discarded.
#define ZEM_PASSTHRU_FRAGMENT(coordinate)                                  \
  "#version 120\n"                                                        \
  "include(ZemGlslAlpha)\n"                                               \
  "uniform sampler2D texture;\n"                                          \
  "varying vec4 fragmentTextureCoordinate;\n"                             \
  "void main()\n"                                                         \
  "{\n"                                                                   \
  "  vec2 uv = fragmentTextureCoordinate.xy;\n"                           \
  "  vec4 color = ZemGlsl_sample(texture, " coordinate ");\n"             \
  "  ZemGlsl_discardInvisible(color.a);\n"                                \
  "  gl_FragColor = color;\n"                                             \
  "}\n"

// Reads the image the way up that the mesh's texture coordinates say.
const char kPassthruFragment[] = ZEM_PASSTHRU_FRAGMENT("uv");
// Turns the image upside down in the lookup, leaving the mesh alone: a fragment at v = 0.25 reads
// the row at 0.75.
const char kPassthruFlippedFragment[] = ZEM_PASSTHRU_FRAGMENT("vec2(uv.x, 1.0 - uv.y)");

// The mesh's 0..1 coordinates become pixels here: (0.5, 0.25) in an image of 640 by 480 is read at
// (320, 120). textureSize must therefore be the size of the image that is bound, or the wrong part
// of it is shown.
const char kRectangleFragment[] = R"(#version 120
include(ZemGlslAlpha)
uniform sampler2DRect texture;
uniform vec2 textureSize;
uniform float alpha;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec4 color = ZemGlsl_sampleRect(texture, fragmentTextureCoordinate.xy * textureSize) * alpha;
  ZemGlsl_discardInvisible(color.a);
  gl_FragColor = color;
}
)";

// `coordinate` is pasted straight in front of "* textureSize", so it has to be a single term such
// as uv or a vec2(...) call. With a bare sum or difference only the last operand would be scaled
// to pixels.
#define ZEM_RECTANGLE_PASSTHRU_FRAGMENT(coordinate)                                    \
  "#version 120\n"                                                                    \
  "include(ZemGlslAlpha)\n"                                                           \
  "uniform sampler2DRect texture;\n"                                                  \
  "uniform vec2 textureSize;\n"                                                       \
  "varying vec4 fragmentTextureCoordinate;\n"                                         \
  "void main()\n"                                                                     \
  "{\n"                                                                               \
  "  vec2 uv = fragmentTextureCoordinate.xy;\n"                                       \
  "  vec4 color = ZemGlsl_sampleRect(texture, " coordinate " * textureSize);\n"        \
  "  ZemGlsl_discardInvisible(color.a);\n"                                            \
  "  gl_FragColor = color;\n"                                                         \
  "}\n"

// The plain uv, scaled to pixels by the macro.
const char kRectanglePassthruFragment[] = ZEM_RECTANGLE_PASSTHRU_FRAGMENT("uv");
// The flip happens in 0..1, before the scaling to pixels: v = 0.25 in an image 480 high becomes
// 0.75 and then row 360.
const char kRectanglePassthruFlippedFragment[] = ZEM_RECTANGLE_PASSTHRU_FRAGMENT("vec2(uv.x, 1.0 - uv.y)");

// The colour arrives premultiplied from ZemShader_setUniform_ZemColor and is written unchanged.
const char kUnlitColorFragment[] = R"(#version 120
uniform vec4 color;
void main()
{
  gl_FragColor = color;
}
)";

// 2 * d runs from 0 at the centre to 1 at the middle of each side of the quad. The fade's two
// limits lie evenly about 0.5, so half strength is always at 2 * d = 0.5, a quarter of the quad
// from the centre. With sharpness 1 both limits are 0.5 and only delta, about a pixel, keeps them
// apart; with sharpness 0 the fade runs from the centre to the side. Mixing toward vec4(0.0) fades
// colour and alpha together, as premultiplied colour needs.
const char kCircleFragment[] = R"(#version 120
uniform vec4 color;
uniform float sharpness;
varying vec4 fragmentTextureCoordinate;
void main()
{
  float d = distance(fragmentTextureCoordinate.xy, vec2(0.5));
  float delta = fwidth(d);
  gl_FragColor = mix(color, vec4(0.0), smoothstep(sharpness / 2.0 - delta, 1.0 - sharpness / 2.0 + delta, 2.0 * d));
}
)";

// The rectangle fills the middle half of the quad (0.25 to 0.75 both ways).
const char kRoundedRectangleFragment[] = R"(#version 120
uniform vec4 color;
uniform float sharpness;
uniform float roundness;
uniform float aspect;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec2 uv = fragmentTextureCoordinate.xy;
  float u = uv.x;
  float v = uv.y;
  float r2 = min(aspect, max(1.0 - sharpness, roundness));
  float diameter = max(r2 / 2.0, 0.001);
  float radius = diameter / 2.0;
  vec2 r = vec2(radius / aspect, radius);
  vec2 corner = vec2(0.0);
  bool inCorner = false;
  if (u > 0.75 - r.x)
  {
    if (v > 0.75 - r.y) { corner = vec2(0.75 - r.x, 0.75 - r.y); inCorner = true; }
    else if (v < 0.25 + r.y) { corner = vec2(0.75 - r.x, 0.25 + r.y); inCorner = true; }
  }
  else if (u < 0.25 + r.x)
  {
    if (v > 0.75 - r.y) { corner = vec2(0.25 + r.x, 0.75 - r.y); inCorner = true; }
    else if (v < 0.25 + r.y) { corner = vec2(0.25 + r.x, 0.25 + r.y); inCorner = true; }
  }
  float d;
  if (inCorner)
    d = distance((uv - corner) * vec2(aspect, 1.0) + corner, corner) / diameter;
  else
  {
    float f = 1.0 - (1.0 - sharpness) * (1.0 - sharpness);
    if (aspect < 1.0)
      f = 1.0 / f;
    float n = (u - 0.5) * f;
    if (v < 0.5 + n)
      d = v > 0.5 - n ? (u - (0.75 - r.x)) * aspect : (0.25 + r.y) - v;
    else
      d = v > 0.5 - n ? v - (0.75 - r.y) : ((0.25 + r.x) - u) * aspect;
    d = d / diameter;
  }
  float delta = fwidth(d) / 2.0;
  if (delta > 0.1)
    delta = 0.0;
  gl_FragColor = mix(color, vec4(0.0), smoothstep(sharpness / 2.0 - delta, 1.0 - sharpness / 2.0 + delta, d));
}
)";

// ambient, diffuse and specular start at zero because calculateLighting adds to them. The normal
// (0, 0, 1) is in the surface's plane and means the surface's own normal. Ambient and diffuse
// light are scaled by the premultiplied diffuse colour; the specular term is added without
// diffuseColor.a, so a highlight stays visible on a nearly transparent surface.
const char kLitColorFragment[] = R"(#version 120
include(lighting)
uniform vec4 diffuseColor;
uniform vec4 specularColor;
uniform float specularPower;
void main()
{
  vec3 ambient = vec3(0.0);
  vec3 diffuse = vec3(0.0);
  vec3 specular = vec3(0.0);
  calculateLighting(specularPower, vec3(0.0, 0.0, 1.0), ambient, diffuse, specular);
  gl_FragColor = vec4(ambient * diffuseColor.rgb + diffuse * diffuseColor.rgb +
                      specular * specularColor.rgb * specularColor.a, diffuseColor.a);
}
)";

// alpha scales all four channels, which keeps the pixel premultiplied. The invisible fragments are
// discarded before the lighting, so the loops over up to 20 point and 20 spot lights are not
// needed for them.
const char kLitImageFragment[] = R"(#version 120
include(ZemGlslAlpha)
include(lighting)
uniform sampler2D texture;
uniform float alpha;
uniform vec4 specularColor;
uniform float specularPower;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec4 color = ZemGlsl_sample(texture, fragmentTextureCoordinate.xy) * alpha;
  ZemGlsl_discardInvisible(color.a);
  vec3 ambient = vec3(0.0);
  vec3 diffuse = vec3(0.0);
  vec3 specular = vec3(0.0);
  calculateLighting(specularPower, vec3(0.0, 0.0, 1.0), ambient, diffuse, specular);
  gl_FragColor = vec4(ambient * color.rgb + diffuse * color.rgb + specular * specularColor.rgb * specularColor.a,
                      color.a);
}
)";

const char kLitImageDetailsFragment[] = R"(#version 120
include(ZemGlslAlpha)
include(lighting)
uniform sampler2D texture;
uniform float alpha;
uniform sampler2D specularImage;
uniform sampler2D normalImage;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec2 uv = fragmentTextureCoordinate.xy;
  vec4 color = ZemGlsl_sample(texture, uv) * alpha;
  ZemGlsl_discardInvisible(color.a);
  vec4 specularSample = texture2D(specularImage, uv);
  float specularPower = 1.0 / (1.0001 - specularSample.a);
  vec4 normalColor = texture2D(normalImage, uv);
  vec3 normal = normalize(vec3(2.0 * normalColor.r - 1.0, 2.0 * normalColor.g - 1.0, normalColor.b));
  vec3 ambient = vec3(0.0);
  vec3 diffuse = vec3(0.0);
  vec3 specular = vec3(0.0);
  calculateLighting(specularPower, normal, ambient, diffuse, specular);
  gl_FragColor = vec4(ambient * color.rgb + diffuse * color.rgb + specular * specularSample.rgb * specularSample.a,
                      color.a);
}
)";

// The lookup in the gradient strip that both gradients share: x from 0 (the
// first colour) to 1 (the last), eased between neighbouring colours. Without
// colours there is no strip and nothing is drawn; with one colour there is
// one texel.
#define ZEM_GRADIENT_FRAGMENT(uniforms, position)                                                 \
  "#version 120\n"                                                                               \
  "include(ZemGlslAlpha)\n"                                                                      \
  "include(ZemGlslRandom)\n"                                                                     \
  "uniform sampler2D gradientStrip;\n"                                                           \
  "uniform float inputColorCount;\n"                                                             \
  "uniform float stripColorCount;\n"                                                             \
  "uniform float noiseAmount;\n" uniforms                                                        \
  "varying vec4 fragmentTextureCoordinate;\n"                                                    \
  "void main()\n"                                                                                \
  "{\n"                                                                                          \
  "  if (inputColorCount < 1.0)\n"                                                               \
  "    discard;\n"                                                                               \
  "  vec2 uv = fragmentTextureCoordinate.xy;\n"                                                  \
  "  float x;\n" position                                                                        \
  "  float steps = inputColorCount - 1.0;\n"                                                     \
  "  if (steps > 0.0)\n"                                                                         \
  "  {\n"                                                                                        \
  "    x = x * steps;\n"                                                                         \
  "    x = (floor(x) + smoothstep(0.0, 1.0, fract(x))) / steps;\n"                               \
  "  }\n"                                                                                        \
  "  else\n"                                                                                     \
  "    x = 0.0;\n"                                                                               \
  "  float g = (1.0 / stripColorCount) / 2.0;\n"                                                 \
  "  x = x * (1.0 - 2.0 * g) + g;\n"                                                             \
  "  vec4 color = ZemGlsl_sample(gradientStrip, vec2(clamp(x, g, 1.0 - g), 0.5));\n"              \
  "  ZemGlsl_discardInvisible(color.a);\n"                                                       \
  "  color.rgb += (ZemGlsl_random2D3D(uv) - 0.5) * noiseAmount;\n"                                \
  "  gl_FragColor = color;\n"                                                                    \
  "}\n"

// The second argument must assign x, which the macro has declared, and may use uv. It drops the
// point onto the line from start to end. With start (0.25, 0.5) and end (0.75, 0.5), the point
// (0.5, 0.9) falls on (0.5, 0.5), so x = 0.25 / 0.5 = 0.5. Points before the start get 0; points
// past the end get more than 1, which the macro's clamp turns into the last colour. When start and
// end coincide, x is 0 and the first colour fills the whole area.
const char kLinearGradientFragment[] = ZEM_GRADIENT_FRAGMENT(
    "uniform vec2 start;\n"
    "uniform vec2 end;\n"
    "uniform float aspect;\n",
    "  vec2 t = vec2(uv.x, (uv.y - 0.5) * aspect + 0.5);\n"
    "  vec2 line = end - start;\n"
    "  float lengthSquared = dot(line, line);\n"
    "  vec2 projection = lengthSquared > 0.0 ? start + line * (dot(t - start, line) / lengthSquared) : t;\n"
    "  x = dot(projection - start, line) > 0.0 ? distance(start, projection) / distance(start, end) : 0.0;\n");

const char kRadialGradientFragment[] = ZEM_GRADIENT_FRAGMENT(
    "uniform vec2 center;\n"
    "uniform float radius;\n"
    "uniform vec2 scale;\n",
    "  x = distance(center * scale, uv * scale) / radius;\n");

// Looks through the glass at a copy of what is already drawn, which activation supplies as
// colorBuffer. Each iteration moves the noise coordinate by i, to get another displacement, and
// reads the copy three times, once per channel; each read adds a third of its alpha. An aberration
// of 0.3 displaces red by 0.9, green by 1 and blue by 1.1 times the offset. The mean is divided by
// its alpha, tinted, clamped and premultiplied again. The cost grows as iterations times levels: 4
// and 3 take 24 noise evaluations per fragment.
const char kFrostedGlassFragment[] = R"(#version 120
include(ZemGlslAlpha)
include(noise3D)
uniform sampler2D colorBuffer;
uniform vec2 viewportSize;
uniform float aspectRatio;
uniform vec4 color;
uniform float noiseTime;
uniform float noiseAmount;
uniform float noiseScale;
uniform float chromaticAberration;
uniform int levels;
uniform float roughness;
uniform float spacing;
uniform int iterations;
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec2 uv = fragmentTextureCoordinate.xy;
  vec2 vp = gl_FragCoord.xy / viewportSize;
  vec4 sum = vec4(0.0);
  for (int i = 0; i < iterations; ++i)
  {
    vec3 q = vec3(uv.x - 0.5 + float(i), (uv.y - 0.5) / aspectRatio, noiseTime);
    q.xy *= noiseScale;
    vec2 o = snoise3D2DFractal(q, levels, roughness, spacing);
    sum += ZemGlsl_sample(colorBuffer, vp + o * noiseAmount * (1.0 - chromaticAberration / 3.0)) *
           vec4(1.0, 0.0, 0.0, 1.0 / 3.0);
    sum += ZemGlsl_sample(colorBuffer, vp + o * noiseAmount) * vec4(0.0, 1.0, 0.0, 1.0 / 3.0);
    sum += ZemGlsl_sample(colorBuffer, vp + o * noiseAmount * (1.0 + chromaticAberration / 3.0)) *
           vec4(0.0, 0.0, 1.0, 1.0 / 3.0);
  }
  vec4 c = sum / max(float(iterations), 1.0);
  // Where nothing was drawn behind the glass there is no colour to recover.
  if (c.a > 0.0)
    c.rgb /= c.a;
  c *= color;
  c.rgb = clamp(c.rgb, 0.0, 1.0);
  c.rgb *= c.a;
  gl_FragColor = c;
}
)";

// ---- Assembling shaders ----------------------------------------------------------------------------

// Stores the three programs: points and lines through the geometry stages
// (with `geometryVertex` and `geometryFragment`), triangles with
// `triangleVertex` (null: the default) and `triangleFragment`. A null
// `geometryVertex` gives a shader of triangles only.
// The stages are this file's literals: every shader of a kind shares their
// texts rather than copying kilobytes of source per layer made.
void addPrograms(ZemShader shader, const char *geometryVertex, const char *geometryFragment,
                 const char *triangleVertex, const char *triangleFragment) {
  // Without a geometry vertex stage the shader has no point or line program, so activating it for
  // those methods returns false.
  if (geometryVertex) {
    zem::shader::addSource(shader, ZemMesh_Points, geometryVertex, kPointGeometry, geometryFragment, true);
    zem::shader::addSource(shader, ZemMesh_IndividualLines, geometryVertex, kLineGeometry, geometryFragment, true);
    // The geometry stage emits one strip of four vertices for each point, which makes two
    // triangles. This number and the stage's loop have to be changed together.
    ZemShader_setExpectedOutputPrimitiveCount(shader, ZemMesh_Points, 2);
    // Two for the same reason: the band along a line is also a strip of four vertices.
    ZemShader_setExpectedOutputPrimitiveCount(shader, ZemMesh_IndividualLines, 2);
  }
  // No geometry stage here, so each triangle stays a single primitive and no expected output count
  // has to be set.
  zem::shader::addSource(shader, ZemMesh_IndividualTriangles, triangleVertex, nullptr, triangleFragment, true);
}

// Sharpness has to stay within 0..1, because the stages derive smoothstep's two limits from it. A
// value of 1.5 would give 0.75 and 0.25, and GLSL leaves the result undefined when the first limit
// is not below the second.
double clampUnit(double value) { return ZemReal_clamp(value, 0, 1); }

// Turns a shininess from 0 to 1 into the exponent of the highlight: 0 gives about 1, 0.9 gives 1 /
// 0.1001, about 10, and 1 gives 10000. The extra 0.0001 is what keeps a shininess of 1 from
// dividing by zero.
double specularPowerOf(double shininess) { return 1 / (1.0001 - shininess); }

// (x, y) in composition coordinates (-1 to 1) to texture space (0 to 1).
ZemPoint2d toTextureSpace(ZemPoint2d point) {
  // (-1, -1) becomes (0, 0) and (0, 0) becomes (0.5, 0.5). y is not stretched to the image's
  // height: the top of a 16:9 image, y = 0.5625, becomes 0.78125. The linear gradient stage
  // squeezes uv.y by the same ratio before it compares the two.
  return ZemPoint2d_make((point.x + 1) / 2, (point.y + 1) / 2);
}

// Scales the caller's amount to what the stages add: 1 becomes 0.1, which shifts a gradient's
// channels by at most 0.05 either way. A negative amount means no noise.
double noiseAmountOf(double noiseAmount) { return noiseAmount < 0 ? 0 : noiseAmount / 10; }

// Truncates and does not round, so 0.5 gives 127. The limits are tested before the cast because
// converting a float outside the byte's range is undefined in C++; writing the first test as
// !(scaled > 0) also sends NaN to 0.
unsigned char channelByte(float value) {
  float scaled = value * 255;
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<unsigned char>(scaled);
}

// The strip of 16 steps from each colour to the next, the last colour alone
// at its end, as premultiplied BGRA bytes; what the gradient stages sample.
void setGradientStrip(ZemShader shader, ZemList_ZemColor colors) {
  // An empty list leads to a null strip and counts of 0, on which the fragment stage discards
  // everything.
  uint64_t count = ZemListGetCount_ZemColor(colors);
  // Without colours there is nothing to draw, and a strip of 16 (n - 1) + 1
  // texels would wrap around.
  uint64_t texels = count ? 16 * (count - 1) + 1 : 0;
  // Stays null on each path that yields no usable strip; the end of the function relies on that.
  ZemImage strip = nullptr;
  // 4096 colours need 16 * 4095 + 1 = 65521 texels and still fit; 4097 would need 65537.
  if (texels > 65535) {
    ZemLog("ZemShader.c", __LINE__, __func__,
           "Error: A gradient of %llu colours is more than a gradient strip can hold (4096); it draws nothing.",
           static_cast<unsigned long long>(count));
  } else if (texels) {
    // Four bytes per texel, at most 262084 in all. The buffer belongs to this function until
    // ZemImage_makeFromBuffer succeeds.
    auto *bytes = static_cast<unsigned char *>(malloc(4 * texels));
    for (uint64_t i = 0; i < texels; ++i) {
      // List positions count from 1. With two colours there are 17 texels: 0 to 15 blend colour 1
      // into colour 2 in sixteenths, and texel 16 has first = 2 and a weight of 0, so it is colour
      // 2 alone. For that last texel first + 1 is one past the end of the list, so
      // ZemListGetValue_ZemColor has to accept such an index.
      uint64_t first = 1 + i / 16;
      ZemColor mixed = ZemColor_lerp(ZemListGetValue_ZemColor(colors, first),
                                     ZemListGetValue_ZemColor(colors, first + 1), (i % 16) / 16.f);
      // The colours are blended first and multiplied by the blended alpha afterwards. The byte
      // order must match the GL_BGRA given below: blue, green, red, alpha. White at alpha 0.5 is
      // stored as 127 in all four.
      unsigned char *texel = bytes + 4 * i;
      texel[0] = channelByte(mixed.b * mixed.a);
      texel[1] = channelByte(mixed.g * mixed.a);
      texel[2] = channelByte(mixed.r * mixed.a);
      texel[3] = channelByte(mixed.a);
    }
    // From here the image owns the pixels and frees them through the callback, so they must not be
    // freed or written here once this succeeds.
    strip = ZemImage_makeFromBuffer(bytes, GL_BGRA, static_cast<uint32_t>(texels), 1, ZemImageColorDepth_8,
                                    [](void *pixels) { free(pixels); });
    // On failure the callback is not counted on and the buffer is freed here.
    if (!strip) {
      free(bytes);
      texels = 0;
      count = 0;
    }
  }
  // Also covers the list that was too long, whose counts are still the large ones. Left alone,
  // they would let the stage go on and sample a strip that does not exist.
  if (!strip) count = texels = 0;
  // A null strip is set as well, so that it replaces the strip of an earlier call when the list
  // becomes empty.
  ZemShader_setUniform_ZemImage(shader, "gradientStrip", strip);
  // The number of colours gives the stage its number of steps to ease between; below 1 it discards
  // the fragment.
  ZemShader_setUniform_ZemReal(shader, "inputColorCount", static_cast<double>(count));
  // The number of texels lets the stage aim at texel centres. For 17 texels g is 1/34, so x = 0
  // reads the middle of the first texel, x = 1 the middle of the last, and x = 0.5 the middle of
  // texel 8, the even mix of two colours.
  ZemShader_setUniform_ZemReal(shader, "stripColorCount", static_cast<double>(texels));
}

}  // namespace

// ---- Fragments and the default vertex stage ---------------------------------------------------------

const char *const zem::shader::kDefaultVertexSource = kDefaultVertex;

// The names are matched by text with the include(...) directives in the stages, so renaming one
// means changing each stage that uses it. A second thread that calls this during the first run
// waits in call_once until all the fragments are defined.
void zem::shader::defineIncludes() {
  static std::once_flag once;
  std::call_once(once, [] {
    ZemGlShader_defineInclude("ZemGlslProjection", kProjection);
    ZemGlShader_defineInclude("ZemGlslAlpha", kAlpha);
    ZemGlShader_defineInclude("ZemGlslRandom", kRandom);
    ZemGlShader_defineInclude("hsl", kHsl);
    ZemGlShader_defineInclude("noise3D", kNoise3D);
    ZemGlShader_defineInclude("lighting", kLighting);
    ZemGlShader_defineInclude("trianglePoint", kTrianglePoint);
    ZemGlShader_defineInclude("triangleLine", kTriangleLine);
  });
}

// ---- Makers -------------------------------------------------------------------------------------------

ZemShader ZemShader_makeDefaultShader(void) {
  // A function static, filled in under call_once, so that threads asking at the same time all get
  // the one finished shader.
  static ZemShader shader;
  static std::once_flag once;
  std::call_once(once, [] {
    shader = zem::shader::makeShader("Default Shader (Checkerboard)", true);
    // The point and line programs need their own fragment text, with the nudged cell; the
    // triangles use the plain one and the default vertex stage.
    addPrograms(shader, kDefaultVertexForGeometry, kCheckerboardFragmentForGeometry, nullptr, kCheckerboardFragment);
  });
  return shader;
}

// For images with premultiplied pixels: alpha scales colour and opacity together. The same
// fragment text serves points, lines and triangles.
ZemShader ZemShader_makeUnlitImageShader(ZemImage image, double alpha) {
  ZemShader shader = ZemShader_make("Image Shader (Unlit)");
  addPrograms(shader, kDefaultVertexForGeometry, kUnlitImageFragment, nullptr, kUnlitImageFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemReal(shader, "alpha", alpha);
  // White at full alpha leaves the pixels as they are. It still has to be set: a uniform without a
  // value is 0 in a newly linked program, which would make every fragment invisible and discard
  // it.
  ZemShader_setUniform_ZemPoint4d(shader, "tint", {1, 1, 1, 1});
  return shader;
}

// Opacity is carried by the tint alone, so alpha is fixed at 1.
ZemShader ZemShader_makeUnlitTintedImageShader(ZemImage image, ZemPoint4d tint) {
  ZemShader shader = ZemShader_make("Image Shader (Unlit, Tinted)");
  addPrograms(shader, kDefaultVertexForGeometry, kUnlitImageFragment, nullptr, kUnlitImageFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemReal(shader, "alpha", 1);
  // Set as a point and not as a colour, because the colour setter would premultiply it a second
  // time. For half transparent red the caller passes (0.5, 0, 0, 0.5); a white edge pixel at half
  // coverage then gives (0.25, 0, 0, 0.25).
  ZemShader_setUniform_ZemPoint4d(shader, "tint", tint);
  return shader;
}

// Draws triangles only. The choice between upright and flipped is made by the program's text, so
// it cannot be changed on a finished shader by setting a uniform.
ZemShader ZemShader_makeUnlitAlphaPassthruImageShader(ZemImage image, bool flipped) {
  ZemShader shader = ZemShader_make("Image Shader (Unlit, AlphaPassthru)");
  addPrograms(shader, nullptr, nullptr, nullptr, flipped ? kPassthruFlippedFragment : kPassthruFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  return shader;
}

ZemShader ZemShader_makeGlTextureRectangleShader(ZemImage image, double alpha) {
  // Tested before the shader is made, since the size is read from the image below.
  if (!image) return nullptr;
  ZemShader shader = ZemShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
  addPrograms(shader, nullptr, nullptr, nullptr, kRectangleFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemReal(shader, "alpha", alpha);
  // The size is taken once, here. Whoever later replaces "texture" with an image of another size
  // has to set "textureSize" again.
  ZemShader_setUniform_ZemPoint2d(shader, "textureSize", ZemPoint2d_make(image->pixelsWide, image->pixelsHigh));
  return shader;
}

ZemShader ZemShader_makeGlTextureRectangleAlphaPassthruShader(ZemImage image, bool flipped) {
  // The same test as in the maker above, for the same reason: textureSize is read from the image.
  if (!image) return nullptr;
  ZemShader shader = ZemShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
  addPrograms(shader, nullptr, nullptr, nullptr,
              flipped ? kRectanglePassthruFlippedFragment : kRectanglePassthruFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemPoint2d(shader, "textureSize", ZemPoint2d_make(image->pixelsWide, image->pixelsHigh));
  return shader;
}

// The triangles use a vertex stage without texture coordinates. The points and lines keep the
// general one, whose outputs the geometry stage declares as its inputs.
ZemShader ZemShader_makeUnlitColorShader(ZemColor color) {
  ZemShader shader = ZemShader_make("Color Shader (Unlit)");
  addPrograms(shader, kDefaultVertexForGeometry, kUnlitColorFragment, kUnlitColorVertex, kUnlitColorFragment);
  ZemShader_setUniform_ZemColor(shader, "color", color);
  return shader;
}

ZemShader ZemShader_makeUnlitCircleShader(ZemColor color, double sharpness) {
  ZemShader shader = ZemShader_make("Circle Shader");
  addPrograms(shader, kDefaultVertexForGeometry, kCircleFragment, nullptr, kCircleFragment);
  ZemShader_setUniform_ZemColor(shader, "color", color);
  ZemShader_setUniform_ZemReal(shader, "sharpness", clampUnit(sharpness));
  // At full sharpness the circle is half as wide as the quad. The field is written without the
  // lock because the shader has not been handed to anyone yet.
  shader->objectScale = 0.5f;
  return shader;
}

// `aspect` is width over height: the stage divides the corner radius by it across and not down, so
// that the corners stay round. With sharpness 1, roundness 0.5 and aspect 2 the radius is 0.125 of
// the quad's height and 0.0625 of its width. The stage also limits roundness to `aspect`.
ZemShader ZemShader_makeUnlitRoundedRectangleShader(ZemColor color, double sharpness, double roundness,
                                                    double aspect) {
  ZemShader shader = ZemShader_make("Rounded Rectangle Shader");
  addPrograms(shader, nullptr, nullptr, nullptr, kRoundedRectangleFragment);
  ZemShader_setUniform_ZemColor(shader, "color", color);
  ZemShader_setUniform_ZemReal(shader, "sharpness", clampUnit(sharpness));
  ZemShader_setUniform_ZemReal(shader, "roundness", clampUnit(roundness));
  ZemShader_setUniform_ZemReal(shader, "aspect", aspect);
  // The rectangle covers the middle half of the quad each way, hence 0.5.
  shader->objectScale = 0.5f;
  return shader;
}

// Both colours are stored premultiplied by the setter. The shininess reaches the stage as an
// exponent and not as the caller's value.
ZemShader ZemShader_makeLitColorShader(ZemColor diffuseColor, ZemColor specularColor, double shininess) {
  ZemShader shader = ZemShader_make("Color Shader (Lit)");
  addPrograms(shader, kDefaultVertexForGeometry, kLitColorFragment, kLitColorVertex, kLitColorFragment);
  ZemShader_setUniform_ZemColor(shader, "diffuseColor", diffuseColor);
  ZemShader_setUniform_ZemColor(shader, "specularColor", specularColor);
  ZemShader_setUniform_ZemReal(shader, "specularPower", specularPowerOf(shininess));
  return shader;
}

ZemShader ZemShader_makeLitImageShader(ZemImage image, double alpha, ZemColor specularColor, double shininess) {
  // Gives null without an image, unlike the unlit image maker, so callers have to allow for a null
  // shader.
  if (!image) return nullptr;
  ZemShader shader = ZemShader_make("Image Shader (Lit)");
  addPrograms(shader, kLightingVertexForGeometry, kLitImageFragment, kLightingVertex, kLitImageFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemReal(shader, "alpha", alpha);
  ZemShader_setUniform_ZemColor(shader, "specularColor", specularColor);
  ZemShader_setUniform_ZemReal(shader, "specularPower", specularPowerOf(shininess));
  return shader;
}

ZemShader ZemShader_makeLitImageDetailsShader(ZemImage image, double alpha, ZemImage specularImage,
                                              ZemImage normalImage) {
  // All three images are tested before anything is made, so there is no half-built shader to
  // release on this path. Shininess is not a parameter because it comes from the specular image's
  // alpha.
  if (!image || !specularImage || !normalImage) return nullptr;
  ZemShader shader = ZemShader_make("Image Details Shader (Lit)");
  addPrograms(shader, kLightingVertexForGeometry, kLitImageDetailsFragment, kLightingVertex,
              kLitImageDetailsFragment);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  ZemShader_setUniform_ZemReal(shader, "alpha", alpha);
  ZemShader_setUniform_ZemImage(shader, "specularImage", specularImage);
  ZemShader_setUniform_ZemImage(shader, "normalImage", normalImage);
  return shader;
}

// Comes without values. ZemShader_setLinearGradientShaderValues has to be called before the shader
// is drawn, as it supplies the strip, its two counts and the line.
ZemShader ZemShader_makeLinearGradientShader(void) {
  ZemShader shader = ZemShader_make("Linear Gradient Shader");
  addPrograms(shader, nullptr, nullptr, nullptr, kLinearGradientFragment);
  return shader;
}

// Needs ZemShader_setRadialGradientShaderValues before it is drawn, just as the linear one needs
// its own setter.
ZemShader ZemShader_makeRadialGradientShader(void) {
  ZemShader shader = ZemShader_make("Radial Gradient Shader");
  addPrograms(shader, nullptr, nullptr, nullptr, kRadialGradientFragment);
  return shader;
}

ZemShader ZemShader_makeFrostedGlassShader(void) {
  ZemShader shader = ZemShader_make("Frosted Glass Shader");
  // The fragment stage takes only the texture coordinate from the stages before it, so triangles
  // can use the default vertex stage.
  addPrograms(shader, kLightingVertexForGeometry, kFrostedGlassFragment, nullptr, kFrostedGlassFragment);
  // The glass shows a copy of the colour buffer taken when it is activated, so whatever should be
  // seen through it must be drawn earlier.
  shader->isTransparent = true;
  return shader;
}

// A lit colour with white highlights; a shininess of 0.9 gives an exponent of about 10, a broad
// highlight.
ZemShader ZemShader_make_ZemColor(ZemColor color) {
  return ZemShader_makeLitColorShader(color, ZemColor_makeWithRGBA(1, 1, 1, 1), 0.9);
}

// The image at full opacity under the same white highlight.
ZemShader ZemShader_make_ZemImage(ZemImage image) {
  return ZemShader_makeLitImageShader(image, 1, ZemColor_makeWithRGBA(1, 1, 1, 1), 0.9);
}

// ---- Value setters ----------------------------------------------------------------------------------------

void ZemShader_setLinearGradientShaderValues(ZemShader shader, ZemList_ZemColor colors, ZemPoint2d start,
                                             ZemPoint2d end, double aspect, double noiseAmount) {
  if (!shader) return;
  setGradientStrip(shader, colors);
  // start and end pass through the same mapping, so the stage can measure between them and the
  // squeezed uv directly.
  ZemShader_setUniform_ZemPoint2d(shader, "start", toTextureSpace(start));
  ZemShader_setUniform_ZemPoint2d(shader, "end", toTextureSpace(end));
  // `aspect` is width over height and must not be 0. The stage multiplies by the inverse: for 16:9
  // it is 0.5625, which takes uv.y = 1 to 0.78125, where toTextureSpace puts the image's top edge.
  ZemShader_setUniform_ZemReal(shader, "aspect", 1 / aspect);
  ZemShader_setUniform_ZemReal(shader, "noiseAmount", noiseAmountOf(noiseAmount));
}

void ZemShader_setRadialGradientShaderValues(ZemShader shader, ZemList_ZemColor colors, ZemPoint2d center,
                                             double radius, double width, double height, double noiseAmount) {
  if (!shader) return;
  setGradientStrip(shader, colors);
  ZemShader_setUniform_ZemPoint2d(shader, "center", toTextureSpace(center));
  // Halved because an image spans 2 in composition coordinates and 1 in texture coordinates: 0.72
  // becomes 0.36. Negative values and NaN become 0.
  ZemShader_setUniform_ZemReal(shader, "radius", radius > 0 ? radius / 2 : 0);
  // Height over width, applied to y only; the width must not be 0.
  ZemShader_setUniform_ZemPoint2d(shader, "scale", ZemPoint2d_make(1, static_cast<float>(height / static_cast<float>(width))));
  ZemShader_setUniform_ZemReal(shader, "noiseAmount", noiseAmountOf(noiseAmount));
}

void ZemShader_setFrostedGlassShaderValues(ZemShader shader, ZemColor color, double brightness, double noiseTime,
                                           double noiseAmount, double noiseScale, double chromaticAberration,
                                           int64_t levels, double roughness, double spacing, int64_t iterations) {
  if (!shader) return;
  // Handed over as a point so that it is not premultiplied: the stage multiplies the straight
  // background colour by it and premultiplies afterwards. Brightness scales the colour but not the
  // alpha, and may take a channel above 1, since the stage clamps only the product: 0.8 at
  // brightness 2 is 1.6, which turns a background of 0.5 into 0.8.
  ZemShader_setUniform_ZemPoint4d(shader, "color",
                                  ZemPoint4d_make(static_cast<float>(color.r * brightness),
                                                  static_cast<float>(color.g * brightness),
                                                  static_cast<float>(color.b * brightness), color.a));
  // The third coordinate of the noise: changing it steadily makes the frosting move, and the same
  // value gives the same pattern again.
  ZemShader_setUniform_ZemReal(shader, "noiseTime", noiseTime);
  ZemShader_setUniform_ZemReal(shader, "noiseAmount", noiseAmountOf(noiseAmount));
  // Keeps the division below finite. copysign holds on to the side of zero the caller was on, so a
  // scale that passes through 0 does not change sign early.
  if (fabs(noiseScale) < 1e-6) noiseScale = copysign(1e-6, noiseScale);
  // Inverted because the stage multiplies its coordinates by it: a scale of 0.5 becomes a factor
  // of 2 and gives a finer pattern.
  ZemShader_setUniform_ZemReal(shader, "noiseScale", 1 / noiseScale);
  // At 2 the red offset is scaled by 1 - 2/3 = 1/3 and the blue by 5/3. The upper limit keeps red
  // displaced to the same side as the other channels; at 3 it would not move at all.
  ZemShader_setUniform_ZemReal(shader, "chromaticAberration", ZemReal_clamp(chromaticAberration, 0, 2));
  // With no iterations the sum would stay empty and the glass would come out fully transparent.
  ZemShader_setUniform_ZemInteger(shader, "iterations", iterations < 1 ? 1 : iterations);
  // With no levels the noise sum is 0, and the background would show through undisturbed.
  ZemShader_setUniform_ZemInteger(shader, "levels", levels < 1 ? 1 : levels);
  // The stage divides by the sum of the amplitudes, so roughness changes the share of fine detail
  // and not the overall strength: 0.5 over three levels gives weights of 1, 0.5 and 0.25 over
  // 1.75.
  ZemShader_setUniform_ZemReal(shader, "roughness", roughness);
  // A spacing of 2 reads the noise at 1, 2 and 4 times the base frequency over three levels.
  ZemShader_setUniform_ZemReal(shader, "spacing", spacing);
}
