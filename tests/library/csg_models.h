#pragma once
// Small solids and checks on solid models, shared by the solid-geometry tests.

#include <math.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "library/csg.h"

namespace zem::test {

// An axis-aligned cube from `low` to `low` + size: 8 shared corners, 12
// triangles counter-clockwise seen from outside, two per face.
inline csgjs_model cubeModel(csgjs_vector low, float size) {
  csgjs_model model;
  for (int c = 0; c < 8; ++c) {
    csgjs_vertex vertex;
    vertex.position = {low.x + size * ((c >> 2) & 1), low.y + size * ((c >> 1) & 1), low.z + size * (c & 1)};
    model.vertices.push_back(vertex);
  }
  // Corner (x, y, z) is 4x + 2y + z; each face as a quad a, b, c, d.
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto &face : faces) {
    model.indices.insert(model.indices.end(), {face[0], face[1], face[2], face[0], face[2], face[3]});
  }
  return model;
}

// A sphere of slices × stacks quads (triangles at the poles) over shared
// corners, counter-clockwise seen from outside.
inline csgjs_model sphereModel(csgjs_vector centre, float radius, int slices, int stacks) {
  csgjs_model model;
  for (int j = 0; j <= stacks; ++j) {
    for (int i = 0; i <= slices; ++i) {
      double theta = M_PI * j / stacks, phi = 2 * M_PI * i / slices;
      csgjs_vertex vertex;
      vertex.normal = {float(sin(theta) * cos(phi)), float(cos(theta)), float(sin(theta) * sin(phi))};
      vertex.position = {centre.x + radius * vertex.normal.x, centre.y + radius * vertex.normal.y,
                         centre.z + radius * vertex.normal.z};
      model.vertices.push_back(vertex);
    }
  }
  for (int j = 0; j < stacks; ++j) {
    for (int i = 0; i < slices; ++i) {
      int a = j * (slices + 1) + i, b = a + 1, c = a + slices + 1, d = c + 1;
      if (j != 0) model.indices.insert(model.indices.end(), {a, b, c});
      if (j != stacks - 1) model.indices.insert(model.indices.end(), {b, d, c});
    }
  }
  return model;
}

// The enclosed volume, positive for triangles counter-clockwise from outside.
inline double volumeOf(const csgjs_model &model) {
  double volume = 0;
  for (size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    const csgjs_vector &a = model.vertices[model.indices[i]].position;
    const csgjs_vector &b = model.vertices[model.indices[i + 1]].position;
    const csgjs_vector &c = model.vertices[model.indices[i + 2]].position;
    volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) +
               double(a.y) * (double(b.z) * c.x - double(b.x) * c.z) +
               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) / 6;
  }
  return volume;
}

// "" when every edge of the model is met by exactly one edge running the
// other way; otherwise the first edge that is not. Corners of other triangles
// lying on an edge split it first, so the check holds across the T-junctions
// that polygon clipping leaves.
inline std::string unmatchedEdges(const csgjs_model &model) {
  using Key = std::tuple<long, long, long>;
  auto keyOf = [](const csgjs_vector &p) {
    return Key{lround(p.x * 1e4), lround(p.y * 1e4), lround(p.z * 1e4)};
  };
  std::map<Key, csgjs_vector> corners;
  for (const csgjs_vertex &vertex : model.vertices) corners.emplace(keyOf(vertex.position), vertex.position);
  std::map<std::pair<Key, Key>, int> edges;
  for (size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const csgjs_vector &p = model.vertices[model.indices[i + k]].position;
      const csgjs_vector &q = model.vertices[model.indices[i + (k + 1) % 3]].position;
      double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
      double lengthSquared = dx * dx + dy * dy + dz * dz;
      std::vector<std::pair<double, Key>> stops = {{0, keyOf(p)}, {1, keyOf(q)}};
      for (const auto &[key, r] : corners) {
        double t = ((r.x - p.x) * dx + (r.y - p.y) * dy + (r.z - p.z) * dz) / lengthSquared;
        if (t <= 1e-6 || t >= 1 - 1e-6) continue;
        double ex = p.x + t * dx - r.x, ey = p.y + t * dy - r.y, ez = p.z + t * dz - r.z;
        if (ex * ex + ey * ey + ez * ez < 1e-9) stops.emplace_back(t, key);
      }
      std::sort(stops.begin(), stops.end());
      for (size_t s = 0; s + 1 < stops.size(); ++s) ++edges[{stops[s].second, stops[s + 1].second}];
    }
  }
  for (const auto &[edge, count] : edges) {
    auto reverse = edges.find({edge.second, edge.first});
    int backward = reverse == edges.end() ? 0 : reverse->second;
    if (count != 1 || backward != 1) {
      const auto &[x, y, z] = edge.first;
      return "edge from (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + ") runs " +
             std::to_string(count) + " times forward and " + std::to_string(backward) + " times back";
    }
  }
  return "";
}

}  // namespace zem::test
