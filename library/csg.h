#pragma once
// Union, intersection and difference of closed triangle models through binary
// space partitioning trees of convex polygons.
//
// Each model becomes a list of polygons and each list a tree whose nodes split
// space by the plane of one of their polygons; the operations clip the trees
// against each other, invert and merge them, and the surviving polygons are
// fan-triangulated back into a model whose triangles share no corners. An
// epsilon passed into every operation decides when a point lies on a plane.
//
// No walk over a tree recurses: every one works through a first-in,
// first-out list, so a tree's depth is bounded only by memory, and results
// come out in breadth-first order. Nothing is global, so separate operations
// may run on different threads at once.

#include <vector>

struct csgjs_vector {
  float x = 0, y = 0, z = 0;
};

// A polygon corner.
struct csgjs_vertex {
  csgjs_vector position, normal, textureCoordinate;
};

struct csgjs_polygon;

// The points p with normal · p = distance.
struct csgjs_plane {
  csgjs_vector normal;
  float distance = 0;

  csgjs_plane() = default;
  // Through three points, facing the side from which they run counter-
  // clockwise; collinear points give a normal that is not a number.
  csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c);

  // Whether the normal has a length above 0 (a zero or NaN normal has not).
  bool ok() const;
  void flip();
  // Sends the polygon, or the parts of it on either side, to the four lists,
  // which may be the same list. A point within epsilon of the plane lies on
  // it, and so does a polygon whose own plane is this one, facing either way;
  // parts of fewer than three corners are dropped, and parts keep the
  // polygon's own plane.
  void splitPolygon(const csgjs_polygon &polygon, std::vector<csgjs_polygon> &coplanarFront,
                    std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                    std::vector<csgjs_polygon> &back, float epsilon) const;
};

// A convex planar polygon, its corners counter-clockwise seen from the side
// its plane faces.
struct csgjs_polygon {
  std::vector<csgjs_vertex> vertices;
  csgjs_plane plane;

  csgjs_polygon() = default;
  // The plane runs through the first three corners.
  explicit csgjs_polygon(std::vector<csgjs_vertex> vertices);
  csgjs_polygon(std::vector<csgjs_vertex> vertices, const csgjs_plane &plane);

  // Reverses the corners, turns their normals round and flips the plane.
  void flip();
};

// One tree node: the polygons in its plane and the subtrees in front of it
// (the side the normal faces) and behind it. A node owns its subtree.
struct csgjs_csgnode {
  std::vector<csgjs_polygon> polygons;
  csgjs_csgnode *front = nullptr;
  csgjs_csgnode *back = nullptr;
  csgjs_plane plane;

  csgjs_csgnode() = default;
  csgjs_csgnode(const std::vector<csgjs_polygon> &polygons, float epsilon);
  ~csgjs_csgnode();
  csgjs_csgnode(const csgjs_csgnode &) = delete;
  csgjs_csgnode &operator=(const csgjs_csgnode &) = delete;

  // A new tree of the same shape with copies of every polygon and plane.
  csgjs_csgnode *clone() const;
  // Turns the solid inside out.
  void invert();
  // The polygons of the list, or their parts, that lie outside this tree's
  // solid.
  std::vector<csgjs_polygon> clipPolygons(const std::vector<csgjs_polygon> &polygons, float epsilon) const;
  std::vector<csgjs_polygon> clipPolygons(std::vector<csgjs_polygon> &&polygons, float epsilon) const;
  // Removes from this tree every polygon inside the other tree's solid.
  void clipTo(const csgjs_csgnode &other, float epsilon);
  // Every node's polygons, breadth-first.
  std::vector<csgjs_polygon> allPolygons() const;
  // Adds the polygons to the tree, splitting them where they straddle planes.
  void build(const std::vector<csgjs_polygon> &polygons, float epsilon);
  void build(std::vector<csgjs_polygon> &&polygons, float epsilon);
};

// Each consecutive triple of indices names the corners of one triangle.
struct csgjs_model {
  std::vector<csgjs_vertex> vertices;
  std::vector<int> indices;
};

// The models are not changed. A model without usable triangles is the empty
// solid: the union gives the other model's solid, the intersection nothing,
// and the difference gives a (nothing when a is empty). Triangles whose
// corners are collinear, or whose indices lie outside the vertices, are
// skipped.
// C linkage keeps the three names as they are; their callers are C++ (clang
// warns that C could not call a function returning a C++ type).
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon);
csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon);
// a minus b.
csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon);
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif
