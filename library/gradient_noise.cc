// Perlin and simplex noise. The mix of single and double precision below is
// deliberate: results must match those of every earlier build to the last
// bit, so each rounding step stays where it is.

#include "library/gradient_noise.h"

#include <math.h>
#include <stdint.h>

#include <type_traits>

#include "type/contract.h"

// Turns a position of one to four coordinates into smooth pseudo-random values, with no mutable
// state, so the same input gives the same result in whatever order calls come. The exported
// functions are stamped out by a macro at the end; each calls one core function, either directly
// or through a helper that samples the core at several positions to fill a point. The Perlin cores
// split a position into cell and fraction, hash the cell's corners through the shared table and
// blend the corner gradients with fade weights. The simplex cores skew the position to find its
// simplex, then sum a fading contribution from each corner.
ZEM_MODULE_DETAILS(ZemGradientNoiseCommon,
                   R"({"title":"ZemGradientNoiseCommon","description":"Perlin and simplex noise in 1 to 4 dimensions.",)"
                   R"("keywords":["noise","perlin","simplex","gradient"],"version":"1.0.0",)"
                   R"("dependencies":["ZemReal","ZemPoint2d","ZemPoint3d","ZemPoint4d"]})")

namespace {

// The permutation of the improved noise reference, twice in a row, so that a
// cell number plus a table value plus a small offset stays inside.
constexpr uint8_t kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

// The longest index used is a low byte plus a table entry plus 1, so 255 + 255 + 1 = 511, the last
// slot. Cell 255's right neighbour reads slot 256, which repeats slot 0, so callers need no second
// mask.
struct PermutationTable {
  uint8_t entries[512];
  constexpr PermutationTable() : entries() {
    for (int i = 0; i < 512; ++i) entries[i] = kPermutation[i & 255];
  }
};
constexpr PermutationTable kTable;

// Runs at compile time. 256 byte values without a duplicate must cover 0 to 255 exactly once. A
// list that is too short fails as well, since the missing entries become zeros and repeat the 0
// already there.
constexpr bool isPermutation() {
  bool seen[256] = {};
  for (uint8_t value : kPermutation) {
    if (seen[value]) return false;
    seen[value] = true;
  }
  return true;
}
static_assert(isPermutation(), "every cell must hash to a distinct entry");

// Does no bounds check: the index must lie in 0 to 511, which callers ensure by masking cell
// numbers to 8 bits before adding to them.
inline int P(int index) { return kTable.entries[index]; }

// Truncation to a signed 32-bit integer. Values the type cannot hold (far
// outside, or NaN) give INT32_MIN, as the processor's conversion does, rather
// than undefined behaviour; only the low bits are used, so any table index
// stays in range.
inline int32_t toInt32(double value) {
  // The upper bound is exclusive because 2147483648 is one more than the type holds. NaN fails
  // both comparisons and so falls through. The cast drops the fraction, which equals rounding down
  // here only because callers pass a value already floored.
  if (value >= -2147483648.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return INT32_MIN;
}

// The mask also works for negative cells: -1 gives 255 and -256 gives 0, so the pattern runs on
// across zero and repeats every 256 cells. A floor that does not fit 32 bits lands in cell 0.
inline int lowByteOf(double flooredValue) { return toInt32(flooredValue) & 255; }

// 6t^5 - 15t^4 + 10t^3, with fade(0) = 0, fade(0.5) = 0.5 and fade(1) = 1. Its first and second
// derivatives vanish at both ends, so neighbouring cells join without a visible crease. The
// grouping of the products fixes the rounding.
inline double fade(double t) { return (t * (t * t)) * (t * (t * 6 - 15) + 10); }
// The weight comes first, unlike std::lerp, which takes it last.
inline double lerp(double t, double a, double b) { return a + t * (b - a); }

// One-dimensional gradient: ±1 to ±8.
inline double gradient1(int hash, double x) {
  // Bits 0 to 2 give the size and bit 3 the sign: hash 13 has low bits 5, so size 6, and bit 3
  // set, so the result is -6x. The slope is never zero.
  int h = hash & 15;
  double gradient = (h & 7) + 1;
  if (h & 8) gradient = -gradient;
  return gradient * x;
}

// Eight directions, one component weighted 1 and the other 2. Hash 5 swaps the axes and negates
// the first term, giving 2x - y. Only simplex2 uses this; perlin2 goes through gradient3.
inline double gradient2(int hash, double x, double y) {
  int h = hash & 7;
  double u = h < 4 ? x : y;
  double v = h < 4 ? y : x;
  return ((h & 1) ? -u : u) + ((h & 2) ? -2.0 * v : 2.0 * v);
}

// Sixteen hashes share the twelve directions towards the edges of a cube: 12, 13, 14 and 15 repeat
// those of 0, 9, 1 and 11. This saves a division by twelve.
inline double gradient3(int hash, double x, double y, double z) {
  int h = hash & 15;
  double u = h < 8 ? x : y;
  double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// The Perlin flavour: bits 0 to 2 keep a component when set.
inline double perlinGradient4(int hash, double x, double y, double z, double w) {
  // Bits 3 and 4 pick which three components take part; values 0 and 3 both pick y, z, w. For hash
  // 10 the pick is w, x, y and only bit 1 is set, so the result is -w + x - y.
  int h = hash & 31;
  double a = y, b = z, c = w;
  switch ((h >> 3) & 3) {
    case 1: a = w, b = x, c = y; break;
    case 2: a = z, b = w, c = x; break;
    default: break;
  }
  return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

// The simplex flavour: bits 0 to 2 negate a component when set.
inline double simplexGradient4(int hash, double x, double y, double z, double w) {
  // Each block of eight hashes leaves out one component: 0 to 7 omit w, 8 to 15 omit z, 16 to 23
  // omit y and 24 to 31 omit x.
  int h = hash & 31;
  double u = h < 24 ? x : y;
  double v = h < 16 ? y : z;
  double r = h < 8 ? z : w;
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v) + ((h & 4) ? -r : r);
}

struct Cell {
  int index;        // low 8 bits of the floor
  double fraction;  // the coordinate minus its floor
};

inline Cell cellOf(float coordinate) {
  float floored = floorf(coordinate);
  // The subtraction happens in single precision and is widened afterwards; widening first would
  // change the result. For -0.25 the floor is -1, so the index is 255 and the fraction 0.75. A
  // tiny negative coordinate can round to a fraction of exactly 1, which the fade curve maps to
  // the far corner.
  return {lowByteOf(static_cast<double>(floored)), static_cast<double>(coordinate - floored)};
}

// The simplex corner contribution once t = r² − |d|² is known.
inline double falloff(double t, double gradient) {
  // A negative t means the point is outside this corner's reach. Without the early return the
  // fourth power would turn it positive and distant corners would add to the sum.
  if (t < 0) return 0;
  t *= t;
  return t * t * gradient;
}

constexpr double kSimplexRadius34 = 0.6f;  // single-precision 0.6, as a double

// Works in double throughout, unlike the other Perlin cores, which go through cellOf. At a whole
// number the fraction and its fade are both 0, so the result is 0.
double perlin1(double x) {
  double f = floor(x);
  int X = lowByteOf(f);
  double t = x - f;
  double left = gradient1(P(P(X)), t);
  double right = gradient1(P(P(X + 1)), t - 1);
  return 0.25 * lerp(fade(t), left, right);
}

double simplex1(double x) {
  double f = floor(x);
  int32_t i0 = toInt32(f);
  // Adds in unsigned arithmetic because i0 may be INT32_MAX, where a signed increment would be
  // undefined. The wrapped value still has the right low byte, 0 after 255.
  int32_t i1 = static_cast<int32_t>(static_cast<uint32_t>(i0) + 1);
  // The distance from the cell's floor, not from the 32-bit cell number: the
  // two differ only where the floor does not fit 32 bits, and there the cell
  // number's distance squared to infinity.
  double x0 = x - f;
  double x1 = x0 - 1;
  auto corner = [](int32_t i, double xc) {
    // Rounds to float here and after each squaring, while the gradient product is in double. No
    // test for a negative t is needed, since for finite input the distance to either end of the
    // cell is at most 1. At a distance of 0.5, t goes 0.75, 0.5625, 0.31640625.
    float t = static_cast<float>(1 - xc * xc);
    t *= t;
    t *= t;
    return t * gradient1(P(i & 255), xc);
  };
  return 0.395f * (corner(i0, x0) + corner(i1, x1));
}

double perlin2(ZemPoint2d p) {
  Cell cx = cellOf(p.x), cy = cellOf(p.y);
  int X = cx.index, Y = cy.index;
  double x = cx.fraction, y = cy.fraction;
  // The extra P around each corner hash stands for a third axis in cell 0, and gradient3 gets z =
  // 0, so the result is that of perlin3 on the plane z = 0.
  int A = P(X) + Y, B = P(X + 1) + Y;
  double u = fade(x), v = fade(y);
  return lerp(v, lerp(u, gradient3(P(P(A)), x, y, 0), gradient3(P(P(B)), x - 1, y, 0)),
              lerp(u, gradient3(P(P(A + 1)), x, y - 1, 0), gradient3(P(P(B + 1)), x - 1, y - 1, 0)));
}

double perlin3(ZemPoint3d p) {
  Cell cx = cellOf(p.x), cy = cellOf(p.y), cz = cellOf(p.z);
  int X = cx.index, Y = cy.index, Z = cz.index;
  double x = cx.fraction, y = cy.fraction, z = cz.fraction;
  // In the two-letter names the first letter is the x side and the second the y side; adding 1
  // later selects the far z side. Each sum stays at 510 or below, which leaves room for that 1.
  int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z;
  int B = P(X + 1) + Y, BA = P(B) + Z, BB = P(B + 1) + Z;
  double u = fade(x), v = fade(y), w = fade(z);
  return lerp(w,
              lerp(v, lerp(u, gradient3(P(AA), x, y, z), gradient3(P(BA), x - 1, y, z)),
                   lerp(u, gradient3(P(AB), x, y - 1, z), gradient3(P(BB), x - 1, y - 1, z))),
              lerp(v, lerp(u, gradient3(P(AA + 1), x, y, z - 1), gradient3(P(BA + 1), x - 1, y, z - 1)),
                   lerp(u, gradient3(P(AB + 1), x, y - 1, z - 1), gradient3(P(BB + 1), x - 1, y - 1, z - 1))));
}

double perlin4(ZemPoint4d p) {
  Cell c[4] = {cellOf(p.x), cellOf(p.y), cellOf(p.z), cellOf(p.w)};
  double x = c[0].fraction, y = c[1].fraction, z = c[2].fraction, w = c[3].fraction;
  // Corner (i, j, k, l) is entry i + 2j + 4k + 8l.
  double values[16];
  // The bits of the corner number are the offsets along x, y, z and w: corner 5 is binary 0101, so
  // i = 1, j = 0, k = 1, l = 0.
  for (int corner = 0; corner < 16; ++corner) {
    int i = corner & 1, j = (corner >> 1) & 1, k = (corner >> 2) & 1, l = (corner >> 3) & 1;
    int hash = P(P(P(P(c[0].index + i) + c[1].index + j) + c[2].index + k) + c[3].index + l);
    values[corner] = perlinGradient4(hash, x - i, y - j, z - k, w - l);
  }
  const double fades[4] = {fade(x), fade(y), fade(z), fade(w)};
  // Fold one axis at a time, x first: pairs of neighbours become one value.
  for (int axis = 0, count = 16; axis < 4; ++axis, count /= 2) {
    // Folding in place is sound because slot n is written from slots 2n and 2n + 1, which no
    // earlier step of this pass has overwritten. The order of fades must match the bit order of
    // the corners.
    for (int n = 0; n < count / 2; ++n) values[n] = lerp(fades[axis], values[2 * n], values[2 * n + 1]);
  }
  return values[0];
}

double simplex2(ZemPoint2d p) {
  constexpr double F2 = 0.366025403;
  constexpr double G2 = 0.211324865;
  double x = p.x, y = p.y;
  // Skewing by F2 maps the triangles onto a square grid, so floor can find the cell; G2 undoes the
  // skew. For (0.5, 0.2), s is about 0.256, the cell is (0, 0), and x0 and y0 stay 0.5 and 0.2.
  double s = (x + y) * F2;
  int32_t i = toInt32(floor(x + s));
  int32_t j = toInt32(floor(y + s));
  // Summed in 64 bits, since two cell numbers near the 32-bit limits would overflow an int.
  double t = static_cast<double>(static_cast<int64_t>(i) + j) * G2;
  double x0 = x - (i - t);
  double y0 = y - (j - t);
  // Picks the triangle of the cell: the middle corner is one step along the larger offset, and a
  // tie steps along y. For (0.5, 0.2) it is (1, 0), at the offset (-0.289, 0.411).
  int i1 = x0 > y0 ? 1 : 0;
  int j1 = x0 > y0 ? 0 : 1;
  double x1 = x0 - i1 + G2, y1 = y0 - j1 + G2;
  double x2 = x0 - 1 + 0.42264973, y2 = y0 - 1 + 0.42264973;
  int ii = i & 255, jj = j & 255;
  double n0 = falloff(0.5 - x0 * x0 - y0 * y0, gradient2(P(ii + P(jj)), x0, y0));
  double n1 = falloff(0.5 - x1 * x1 - y1 * y1, gradient2(P(ii + i1 + P(jj + j1)), x1, y1));
  double n2 = falloff(0.5 - x2 * x2 - y2 * y2, gradient2(P(ii + 1 + P(jj + 1)), x2, y2));
  return 46 * (n0 + n1 + n2);
}

double simplex3(ZemPoint3d p) {
  constexpr double F3 = 0.333333333;
  constexpr double G3 = 0.166666667;
  double x = p.x, y = p.y, z = p.z;
  double s = (x + y + z) * F3;
  int32_t i = toInt32(floor(x + s));
  int32_t j = toInt32(floor(y + s));
  int32_t k = toInt32(floor(z + s));
  double t = static_cast<double>(static_cast<int64_t>(i) + j + k) * G3;
  double x0 = x - (i - t), y0 = y - (j - t), z0 = z - (k - t);
  int i1, j1, k1, i2, j2, k2;
  // Sorts the offsets to choose the path from the first corner to the last: one step along the
  // largest, then a second along the next. For (0.1, 0.3, 0.2) the middle corners are (0, 1, 0)
  // and (0, 1, 1). Ties go to the earlier axis, unlike in simplex2 and simplex4.
  if (x0 >= y0) {
    if (y0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    } else if (x0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
    } else {
      i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
    }
  } else {
    if (y0 < z0) {
      i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
    } else if (x0 < z0) {
      i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
    } else {
      i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    }
  }
  double x1 = x0 - i1 + G3, y1 = y0 - j1 + G3, z1 = z0 - k1 + G3;
  // Each corner further along the path adds another G3 to undo the skew: 0.333333334 is twice G3
  // and 0.500000001 three times.
  double x2 = x0 - i2 + 0.333333334, y2 = y0 - j2 + 0.333333334, z2 = z0 - k2 + 0.333333334;
  double x3 = x0 - 1 + 0.500000001, y3 = y0 - 1 + 0.500000001, z3 = z0 - 1 + 0.500000001;
  int ii = i & 255, jj = j & 255, kk = k & 255;
  auto contribution = [](int hash, double a, double b, double c) {
    return falloff(kSimplexRadius34 - a * a - b * b - c * c, gradient3(hash, a, b, c));
  };
  double n0 = contribution(P(ii + P(jj + P(kk))), x0, y0, z0);
  double n1 = contribution(P(ii + i1 + P(jj + j1 + P(kk + k1))), x1, y1, z1);
  double n2 = contribution(P(ii + i2 + P(jj + j2 + P(kk + k2))), x2, y2, z2);
  double n3 = contribution(P(ii + 1 + P(jj + 1 + P(kk + 1))), x3, y3, z3);
  return 32 * (n0 + n1 + n2 + n3);
}

double simplex4(ZemPoint4d p) {
  constexpr double F4 = 0.309016994;
  constexpr double G4 = 0.138196601;
  double x = p.x, y = p.y, z = p.z, w = p.w;
  double s = (x + y + z + w) * F4;
  int32_t i = toInt32(floor(x + s));
  int32_t j = toInt32(floor(y + s));
  int32_t k = toInt32(floor(z + s));
  int32_t l = toInt32(floor(w + s));
  double t = static_cast<double>(static_cast<int64_t>(i) + j + k + l) * G4;
  double x0 = x - (i - t), y0 = y - (j - t), z0 = z - (k - t), w0 = w - (l - t);

  // How many of the other three each coordinate exceeds; ties go to the later.
  int rankX = 0, rankY = 0, rankZ = 0, rankW = 0;
  (x0 > y0 ? rankX : rankY)++;
  (x0 > z0 ? rankX : rankZ)++;
  (y0 > z0 ? rankY : rankZ)++;
  (x0 > w0 ? rankX : rankW)++;
  (y0 > w0 ? rankY : rankW)++;
  (z0 > w0 ? rankZ : rankW)++;

  auto contribution = [](int hash, double a, double b, double c, double d) {
    return falloff(kSimplexRadius34 - a * a - b * b - c * c - d * d, simplexGradient4(hash, a, b, c, d));
  };
  int ii = i & 255, jj = j & 255, kk = k & 255, ll = l & 255;
  double sum = contribution(P(ii + P(jj + P(kk + P(ll)))), x0, y0, z0, w0);
  // The three middle corners: offsets for the coordinates of rank 3, then of
  // ranks 2 and 3, then of ranks 1 to 3.
  const double shifts[3] = {G4, 0.276393202, 3 * G4};
  // The ranks are 0 to 3 in some order, so each pass lowers the threshold and steps along one more
  // axis. For (0.4, 0.1, 0.3, 0.2) they are 3, 0, 2, 1, giving the corners (1, 0, 0, 0), (1, 0, 1,
  // 0) and (1, 0, 1, 1).
  for (int corner = 0; corner < 3; ++corner) {
    int minimumRank = 3 - corner;
    int oi = rankX >= minimumRank, oj = rankY >= minimumRank, ok = rankZ >= minimumRank, ol = rankW >= minimumRank;
    double shift = shifts[corner];
    sum += contribution(P(ii + oi + P(jj + oj + P(kk + ok + P(ll + ol)))), x0 - oi + shift, y0 - oj + shift,
                        z0 - ok + shift, w0 - ol + shift);
  }
  // Four times G4, for the corner one step along all four axes.
  constexpr double kLast = 0.552786404;
  sum += contribution(P(ii + 1 + P(jj + 1 + P(kk + 1 + P(ll + 1)))), x0 - 1 + kLast, y0 - 1 + kLast, z0 - 1 + kLast,
                      w0 - 1 + kLast);
  return 27 * sum;
}

// Shifted positions for the multi-component results.
inline ZemReal shifted(ZemReal x, int k) { return x + k; }
inline ZemPoint2d shifted(ZemPoint2d p, int k) { return {p.x + k, p.y + k}; }
inline ZemPoint3d shifted(ZemPoint3d p, int k) { return {p.x + k, p.y + k, p.z + k}; }
inline ZemPoint4d shifted(ZemPoint4d p, int k) { return {p.x + k, p.y + k, p.z + k, p.w + k}; }
inline ZemPoint2d negated(ZemPoint2d p) { return {-p.x, -p.y}; }
inline ZemPoint3d negated(ZemPoint3d p) { return {-p.x, -p.y, -p.z}; }
inline ZemPoint4d negated(ZemPoint4d p) { return {-p.x, -p.y, -p.z, -p.w}; }

template <typename Position>
ZemPoint2d pairOf(double (*core)(Position), Position p) {
  // The first component is the scalar result rounded to float. The branch must be resolved at
  // compile time, because negated has no overload for a ZemReal. For points the second sample is
  // mirrored through the origin, so both components agree at the origin itself.
  if constexpr (std::is_same_v<Position, ZemReal>) {
    return {static_cast<float>(core(p)), static_cast<float>(core(shifted(p, 1)))};
  } else {
    return {static_cast<float>(core(p)), static_cast<float>(core(negated(p)))};
  }
}

template <typename Position>
ZemPoint3d tripleOf(double (*core)(Position), Position p) {
  // The scalar result sits in the middle component. Position 2.5 samples 1.5, 2.5 and 3.5, so
  // neighbouring calls one unit apart share samples.
  return {static_cast<float>(core(shifted(p, -1))), static_cast<float>(core(p)),
          static_cast<float>(core(shifted(p, 1)))};
}

template <typename Position>
ZemPoint4d quadrupleOf(double (*core)(Position), Position p) {
  // Here the scalar result is the second component, as the samples run from one step below to two
  // above.
  return {static_cast<float>(core(shifted(p, -1))), static_cast<float>(core(p)),
          static_cast<float>(core(shifted(p, 1))), static_cast<float>(core(shifted(p, 2)))};
}

}  // namespace

// Position is pasted into the names and also used as the type, so it must be a single identifier.
// The helpers deduce it from both the core and the argument, so the core's parameter type must
// match it exactly. Only the ZemReal variant keeps the core's double precision.
#define ZEM_GRADIENT_NOISE_DEFINE(kind, Position, core)                                                    \
  ZemReal ZemGradientNoise_##kind##_##Position##_ZemReal(Position p) { return core(p); }                 \
  ZemPoint2d ZemGradientNoise_##kind##_##Position##_ZemPoint2d(Position p) { return pairOf(core, p); }   \
  ZemPoint3d ZemGradientNoise_##kind##_##Position##_ZemPoint3d(Position p) { return tripleOf(core, p); } \
  ZemPoint4d ZemGradientNoise_##kind##_##Position##_ZemPoint4d(Position p) { return quadrupleOf(core, p); }

extern "C" {
ZEM_GRADIENT_NOISE_DEFINE(perlin, ZemReal, perlin1)
ZEM_GRADIENT_NOISE_DEFINE(perlin, ZemPoint2d, perlin2)
ZEM_GRADIENT_NOISE_DEFINE(perlin, ZemPoint3d, perlin3)
ZEM_GRADIENT_NOISE_DEFINE(perlin, ZemPoint4d, perlin4)
ZEM_GRADIENT_NOISE_DEFINE(simplex, ZemReal, simplex1)
ZEM_GRADIENT_NOISE_DEFINE(simplex, ZemPoint2d, simplex2)
ZEM_GRADIENT_NOISE_DEFINE(simplex, ZemPoint3d, simplex3)
ZEM_GRADIENT_NOISE_DEFINE(simplex, ZemPoint4d, simplex4)
}
