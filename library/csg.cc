#include "library/csg.h"

#include <limits.h>
#include <math.h>

#include <utility>

#include "framework/app.h"

namespace {

csgjs_vector operator-(const csgjs_vector &a, const csgjs_vector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
csgjs_vector operator+(const csgjs_vector &a, const csgjs_vector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
csgjs_vector operator*(const csgjs_vector &a, float s) { return {a.x * s, a.y * s, a.z * s}; }
csgjs_vector operator-(const csgjs_vector &a) { return {-a.x, -a.y, -a.z}; }

float dot(const csgjs_vector &a, const csgjs_vector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

csgjs_vector cross(const csgjs_vector &a, const csgjs_vector &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(const csgjs_vector &a) { return sqrtf(dot(a, a)); }

csgjs_vector unit(const csgjs_vector &a) { return a * (1.0f / length(a)); }

csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float s) { return a + (b - a) * s; }

csgjs_vertex interpolate(const csgjs_vertex &a, const csgjs_vertex &b, float s) {
  return {lerp(a.position, b.position, s), lerp(a.normal, b.normal, s),
          lerp(a.textureCoordinate, b.textureCoordinate, s)};
}

enum : unsigned { kCoplanar = 0, kFront = 1, kBack = 2, kSpanning = 3 };

// The same plane, facing either way.
bool samePlane(const csgjs_plane &a, const csgjs_plane &b) {
  const csgjs_vector &m = a.normal, &n = b.normal;
  return (m.x == n.x && m.y == n.y && m.z == n.z && a.distance == b.distance) ||
         (m.x == -n.x && m.y == -n.y && m.z == -n.z && a.distance == -b.distance);
}

using Polygons = std::vector<csgjs_polygon>;

// Splits by the plane, moving the polygon into an output when it is not cut.
template <typename Polygon>
void split(const csgjs_plane &plane, Polygon &&polygon, Polygons &coplanarFront, Polygons &coplanarBack,
           Polygons &front, Polygons &back, float epsilon) {
  const std::vector<csgjs_vertex> &vertices = polygon.vertices;
  const size_t count = vertices.size();
  // Most polygons are triangles or a few corners more; the rest take the heap.
  unsigned inlineTypes[16];
  std::vector<unsigned> heapTypes;
  unsigned *types = inlineTypes;
  if (count > 16) {
    heapTypes.resize(count);
    types = heapTypes.data();
  }
  unsigned polygonType = kCoplanar;
  // A polygon in this very plane (a piece of the polygon the plane came from,
  // or of one facing it) lies on it, whatever rounding says of its corners:
  // far from the origin a corner can sit more than epsilon off its own plane,
  // and splitting a polygon by its own plane again and again never ends.
  if (!samePlane(plane, polygon.plane)) {
    for (size_t i = 0; i < count; ++i) {
      float t = dot(plane.normal, vertices[i].position) - plane.distance;
      unsigned type = t < -epsilon ? kBack : t > epsilon ? kFront : kCoplanar;
      polygonType |= type;
      types[i] = type;
    }
  }
  switch (polygonType) {
    case kCoplanar:
      (dot(plane.normal, polygon.plane.normal) > 0 ? coplanarFront : coplanarBack)
          .push_back(std::forward<Polygon>(polygon));
      return;
    case kFront: front.push_back(std::forward<Polygon>(polygon)); return;
    case kBack: back.push_back(std::forward<Polygon>(polygon)); return;
  }
  std::vector<csgjs_vertex> f, b;
  f.reserve(count + 1);
  b.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) {
    size_t j = (i + 1) % count;
    unsigned ti = types[i], tj = types[j];
    const csgjs_vertex &vi = vertices[i], &vj = vertices[j];
    if (ti != kBack) f.push_back(vi);
    if (ti != kFront) b.push_back(vi);
    if ((ti | tj) == kSpanning) {
      float s = (plane.distance - dot(plane.normal, vi.position)) / dot(plane.normal, vj.position - vi.position);
      csgjs_vertex v = interpolate(vi, vj, s);
      f.push_back(v);
      b.push_back(v);
    }
  }
  // The parts lie in the polygon's plane: three of their corners may be
  // nearly collinear, and a plane taken from them would be worthless.
  const csgjs_plane parentPlane = polygon.plane;
  if (f.size() >= 3) front.emplace_back(std::move(f), parentPlane);
  if (b.size() >= 3) back.emplace_back(std::move(b), parentPlane);
}

// A first-in, first-out list of work that grows at the back while it is
// taken from the front.
template <typename Entry>
struct WorkList {
  std::vector<Entry> entries;
  size_t next = 0;
  bool empty() const { return next == entries.size(); }
  Entry take() { return std::move(entries[next++]); }
  template <typename... Arguments>
  void add(Arguments &&...arguments) {
    entries.emplace_back(std::forward<Arguments>(arguments)...);
  }
};

template <typename Node, typename Visit>
void breadthFirst(Node *root, Visit visit) {
  WorkList<Node *> work;
  work.add(root);
  while (!work.empty()) {
    Node *node = work.take();
    visit(node);
    if (node->front) work.add(node->front);
    if (node->back) work.add(node->back);
  }
}

template <typename List>
void buildInto(csgjs_csgnode *root, List &&input, float epsilon) {
  if (input.empty()) return;
  WorkList<std::pair<csgjs_csgnode *, Polygons>> work;
  work.add(root, std::forward<List>(input));
  while (!work.empty()) {
    auto [node, polygons] = work.take();
    // A node takes its plane only from a polygon that has a usable one. That
    // polygon, and every other piece in the same plane, then lies on it.
    if (!node->plane.ok()) {
      for (const csgjs_polygon &polygon : polygons) {
        if (polygon.plane.ok()) {
          node->plane = polygon.plane;
          break;
        }
      }
    }
    Polygons front, back;
    front.reserve(polygons.size());
    back.reserve(polygons.size());
    for (csgjs_polygon &polygon : polygons) {
      split(node->plane, std::move(polygon), node->polygons, node->polygons, front, back, epsilon);
    }
    if (!front.empty()) {
      if (!node->front) node->front = new csgjs_csgnode;
      work.add(node->front, std::move(front));
    }
    if (!back.empty()) {
      if (!node->back) node->back = new csgjs_csgnode;
      work.add(node->back, std::move(back));
    }
  }
}

Polygons toPolygons(const csgjs_model &model) {
  Polygons polygons;
  polygons.reserve(model.indices.size() / 3);
  const long vertexCount = static_cast<long>(model.vertices.size());
  size_t outside = 0;
  for (size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    const int corners[3] = {model.indices[i], model.indices[i + 1], model.indices[i + 2]};
    bool inside = true;
    for (int corner : corners) inside = inside && corner >= 0 && corner < vertexCount;
    if (!inside) {
      ++outside;
      continue;
    }
    csgjs_polygon polygon({model.vertices[corners[0]], model.vertices[corners[1]], model.vertices[corners[2]]});
    // A triangle with collinear corners bounds nothing and has no plane to
    // split by.
    if (polygon.plane.ok()) polygons.push_back(std::move(polygon));
  }
  if (outside) {
    ZEM_LOG("Warning: Skipped %zu triangles whose indices lie outside the model's %ld vertices.", outside,
            vertexCount);
  }
  return polygons;
}

csgjs_model toModel(const Polygons &polygons) {
  csgjs_model model;
  size_t corners = 0;
  for (const csgjs_polygon &polygon : polygons) {
    if (polygon.vertices.size() > 2) corners += 3 * (polygon.vertices.size() - 2);
  }
  if (corners > static_cast<size_t>(INT_MAX)) {
    ZEM_LOG("Error: A solid of %zu triangle corners is more than a model can index; the result is left empty.",
            corners);
    return model;
  }
  model.vertices.reserve(corners);
  model.indices.reserve(corners);
  int index = 0;
  for (const csgjs_polygon &polygon : polygons) {
    for (size_t k = 2; k < polygon.vertices.size(); ++k) {
      for (size_t corner : {size_t{0}, k - 1, k}) {
        model.vertices.push_back(polygon.vertices[corner]);
        model.indices.push_back(index++);
      }
    }
  }
  return model;
}

enum class Operation { Union, Intersection, Difference };

// Keeps what lies outside the other tree's solid of each tree, and merges
// b's rest into a: the union's steps, which the difference takes inside out.
void mergeOutsides(csgjs_csgnode &a, csgjs_csgnode &b, float epsilon) {
  a.clipTo(b, epsilon);
  b.clipTo(a, epsilon);
  b.invert();
  b.clipTo(a, epsilon);
  b.invert();
  a.build(b.allPolygons(), epsilon);
}

// Combines the two trees, which it uses up, into the polygons of the result.
Polygons combine(csgjs_csgnode &a, csgjs_csgnode &b, Operation operation, float epsilon) {
  switch (operation) {
    case Operation::Union:
      mergeOutsides(a, b, epsilon);
      break;
    case Operation::Intersection:
      a.invert();
      b.clipTo(a, epsilon);
      b.invert();
      a.clipTo(b, epsilon);
      b.clipTo(a, epsilon);
      a.build(b.allPolygons(), epsilon);
      a.invert();
      break;
    case Operation::Difference:
      a.invert();
      mergeOutsides(a, b, epsilon);
      a.invert();
      break;
  }
  // Building the result afresh can split its polygons further.
  csgjs_csgnode result;
  result.build(a.allPolygons(), epsilon);
  return result.allPolygons();
}

csgjs_model run(const csgjs_model &modelA, const csgjs_model &modelB, Operation operation, float epsilon) {
  Polygons a = toPolygons(modelA), b = toPolygons(modelB);
  // The empty solid: nothing is inside both, and nothing taken from nothing
  // leaves anything (a tree without planes would clip nothing instead).
  if (operation == Operation::Intersection && (a.empty() || b.empty())) return {};
  if (operation == Operation::Difference && a.empty()) return {};
  // The trees are built here only for this operation, so they are combined
  // in place rather than cloned first.
  csgjs_csgnode treeA, treeB;
  treeA.build(std::move(a), epsilon);
  treeB.build(std::move(b), epsilon);
  return toModel(combine(treeA, treeB, operation, epsilon));
}

}  // namespace

// ---- Planes and polygons ---------------------------------------------------------------

csgjs_plane::csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c)
    : normal(unit(cross(b - a, c - a))), distance(dot(normal, a)) {}

// The square root is left out: a length is above 0 exactly when its square is.
bool csgjs_plane::ok() const { return dot(normal, normal) > 0; }

void csgjs_plane::flip() {
  normal = -normal;
  distance = -distance;
}

void csgjs_plane::splitPolygon(const csgjs_polygon &polygon, std::vector<csgjs_polygon> &coplanarFront,
                               std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                               std::vector<csgjs_polygon> &back, float epsilon) const {
  split(*this, polygon, coplanarFront, coplanarBack, front, back, epsilon);
}

csgjs_polygon::csgjs_polygon(std::vector<csgjs_vertex> corners) : vertices(std::move(corners)) {
  if (vertices.size() >= 3) plane = csgjs_plane(vertices[0].position, vertices[1].position, vertices[2].position);
}

csgjs_polygon::csgjs_polygon(std::vector<csgjs_vertex> corners, const csgjs_plane &polygonPlane)
    : vertices(std::move(corners)), plane(polygonPlane) {}

void csgjs_polygon::flip() {
  for (size_t i = 0, j = vertices.size(); i < j / 2; ++i) std::swap(vertices[i], vertices[j - 1 - i]);
  for (csgjs_vertex &vertex : vertices) vertex.normal = -vertex.normal;
  plane.flip();
}

// ---- Nodes ---------------------------------------------------------------------------------

csgjs_csgnode::csgjs_csgnode(const std::vector<csgjs_polygon> &list, float epsilon) { build(list, epsilon); }

csgjs_csgnode::~csgjs_csgnode() {
  // Unlinked first, so that deleting a node never reaches down its subtree.
  std::vector<csgjs_csgnode *> subtree;
  for (csgjs_csgnode *child : {front, back}) {
    if (child) subtree.push_back(child);
  }
  front = back = nullptr;
  for (size_t i = 0; i < subtree.size(); ++i) {
    csgjs_csgnode *node = subtree[i];
    if (node->front) subtree.push_back(node->front);
    if (node->back) subtree.push_back(node->back);
    node->front = node->back = nullptr;
  }
  for (csgjs_csgnode *node : subtree) delete node;
}

csgjs_csgnode *csgjs_csgnode::clone() const {
  auto *copy = new csgjs_csgnode;
  WorkList<std::pair<const csgjs_csgnode *, csgjs_csgnode *>> work;
  work.add(this, copy);
  while (!work.empty()) {
    auto [source, target] = work.take();
    target->polygons = source->polygons;
    target->plane = source->plane;
    if (source->front) work.add(source->front, target->front = new csgjs_csgnode);
    if (source->back) work.add(source->back, target->back = new csgjs_csgnode);
  }
  return copy;
}

void csgjs_csgnode::invert() {
  breadthFirst(this, [](csgjs_csgnode *node) {
    for (csgjs_polygon &polygon : node->polygons) polygon.flip();
    node->plane.flip();
    std::swap(node->front, node->back);
  });
}

std::vector<csgjs_polygon> csgjs_csgnode::clipPolygons(const std::vector<csgjs_polygon> &list, float epsilon) const {
  return clipPolygons(std::vector<csgjs_polygon>(list), epsilon);
}

std::vector<csgjs_polygon> csgjs_csgnode::clipPolygons(std::vector<csgjs_polygon> &&list, float epsilon) const {
  Polygons result;
  WorkList<std::pair<const csgjs_csgnode *, Polygons>> work;
  work.add(this, std::move(list));
  while (!work.empty()) {
    auto [node, polygons] = work.take();
    if (!node->plane.ok()) {
      for (csgjs_polygon &polygon : polygons) result.push_back(std::move(polygon));
      continue;
    }
    Polygons front, back;
    front.reserve(polygons.size());
    back.reserve(polygons.size());
    for (csgjs_polygon &polygon : polygons) split(node->plane, std::move(polygon), front, back, front, back, epsilon);
    if (node->front) {
      work.add(node->front, std::move(front));
    } else {
      for (csgjs_polygon &polygon : front) result.push_back(std::move(polygon));
    }
    if (node->back) work.add(node->back, std::move(back));
  }
  return result;
}

void csgjs_csgnode::clipTo(const csgjs_csgnode &other, float epsilon) {
  breadthFirst(this, [&](csgjs_csgnode *node) {
    node->polygons = other.clipPolygons(std::move(node->polygons), epsilon);
  });
}

std::vector<csgjs_polygon> csgjs_csgnode::allPolygons() const {
  Polygons all;
  breadthFirst(this, [&](const csgjs_csgnode *node) {
    all.insert(all.end(), node->polygons.begin(), node->polygons.end());
  });
  return all;
}

void csgjs_csgnode::build(const std::vector<csgjs_polygon> &list, float epsilon) { buildInto(this, list, epsilon); }

void csgjs_csgnode::build(std::vector<csgjs_polygon> &&list, float epsilon) {
  buildInto(this, std::move(list), epsilon);
}

// ---- Models ---------------------------------------------------------------------------------

csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  return run(a, b, Operation::Union, epsilon);
}

csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  return run(a, b, Operation::Intersection, epsilon);
}

csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  return run(a, b, Operation::Difference, epsilon);
}
