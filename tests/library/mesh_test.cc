/*
 * Checks meshes from their arrays in memory to their GL buffers and back: element counts, strides,
 * summaries, bounds, upload, download, copying, and the text form that names a live mesh. An
 * upload packs the arrays a submesh has into one interleaved vertex buffer and puts its elements
 * in a second buffer; both come from a pool and go back when the mesh is freed. A test that makes
 * a second mesh over the same buffers first takes an extra pool hold on them. The tests read
 * buffers and draw on the pool inside a context perform, and the threaded ones race those steps
 * against releases made outside it.
 */
#include "library/mesh.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "tests/support/heap_check.h"
#include "tests/support/gl_platform.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"
#include "tests/support/wait.h"

namespace {

// A static initialiser, run for its effect: the GL platform is chosen before the test bodies use a
// context. The value itself is not needed.
[[maybe_unused]] const bool onX11 = zem::test::selectGlPlatform();

// ZemMesh_bounds takes a pointer to non-const, hence the casts where this is passed. It must not
// write through that pointer, because this array is a constant shared by the tests and their
// threads.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using zem::test::takeText;

// A submesh with counts and a method but no arrays or buffers. The maker's arguments are vertex
// count, vertex buffer, its size, the stride, the offsets of normals, tangents, bitangents and
// texture coordinates, then element count, element buffer, its size, and the method.
ZemSubmesh submeshOf(ZemMesh_ElementAssemblyMethod method, unsigned int vertices, unsigned int elements) {
  ZemSubmesh submesh = ZemSubmesh_makeGl(vertices, 0, 0, 0, 0, 0, 0, 0, elements, 0, 0, method);
  return submesh;
}

TEST(Mesh, CountsFollowTheAssemblyMethodWithWarningsForIllFittingCounts) {
  // A strip of 5 elements makes 5 - 2 = 3 triangles, which need 3 * 3 = 9 vertices once split
  // apart, and all 5 elements are usable. Seven elements as individual triangles make 2 triangles:
  // the split count stays 7, while the complete count is rounded down to 6.
  struct Case {
    ZemMesh_ElementAssemblyMethod method;
    unsigned int vertices, elements;
    unsigned long primitives, splitVertices, complete;
    const char *warning;
  } cases[] = {
      {ZemMesh_IndividualTriangles, 0, 7, 2, 7, 6, "requires elementCount % 3 == 0, but this mesh has 7.  Rounding down."},
      {ZemMesh_TriangleStrip, 0, 2, 0, 0, 0, "ZemMesh_TriangleStrip requires elementCount >= 3, but this mesh only has 2."},
      {ZemMesh_TriangleStrip, 0, 5, 3, 9, 5, nullptr},
      {ZemMesh_TriangleFan, 0, 1, 0, 0, 0, "ZemMesh_TriangleFan requires elementCount >= 3, but this mesh only has 1."},
      {ZemMesh_IndividualLines, 0, 5, 2, 5, 4, "ZemMesh_IndividualLines requires elementCount % 2 == 0, but this mesh has 5."},
      {ZemMesh_LineStrip, 0, 1, 0, 0, 0, "ZemMesh_LineStrip requires elementCount >= 2, but this mesh only has 1."},
      {ZemMesh_LineStrip, 0, 4, 3, 6, 4, nullptr},
      {ZemMesh_Points, 0, 4, 4, 4, 4, nullptr},
      {ZemMesh_TriangleStrip, 0, 0, 0, 0, 0, nullptr},  // nothing at all: no wrapped count
      {ZemMesh_LineStrip, 0, 0, 0, 0, 0, nullptr},
      {ZemMesh_IndividualTriangles, 6, 0, 2, 6, 6, nullptr},  // no elements: the vertices count
      {static_cast<ZemMesh_ElementAssemblyMethod>(9), 0, 3, 0, 0, 0, "Error: Unknown submesh element assembly method: 9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << ", " << c.elements << " elements");
    // A fresh capture for each row, so that warnings of earlier rows are not counted.
    zem::test::LogCapture log;
    ZemSubmesh submesh = submeshOf(c.method, c.vertices, c.elements);
    EXPECT_EQ(ZemSubmesh_getSplitPrimitiveCount(submesh), c.primitives);
    EXPECT_EQ(ZemSubmesh_getSplitVertexCount(submesh), c.splitVertices);
    // The two split counts must stay silent even for ill-fitting input. This has to be checked
    // before the next call, which is the one that warns, exactly once.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(ZemSubmesh_getCompleteElementCount(submesh), c.complete);
    if (c.warning) {
      ASSERT_EQ(log.messages().size(), 1u);
      EXPECT_NE(log.messages()[0].find(c.warning), std::string::npos) << log.messages()[0];
    } else {
      EXPECT_TRUE(log.messages().empty());
    }
  }
}

// The value 9 is outside the known assembly methods. Each lookup has a fallback for it instead of
// failing, and an unknown keyword such as "fan" reads as individual triangles.
TEST(Mesh, ModesKeywordsAndStrides) {
  EXPECT_EQ(ZemSubmesh_getGlMode(submeshOf(ZemMesh_TriangleFan, 3, 0)), static_cast<uint32_t>(GL_TRIANGLE_FAN));
  EXPECT_EQ(ZemSubmesh_getGlMode(submeshOf(static_cast<ZemMesh_ElementAssemblyMethod>(9), 3, 0)),
            static_cast<uint32_t>(GL_TRIANGLES));
  EXPECT_EQ(ZemMesh_getExpandedPrimitiveMode(ZemMesh_LineStrip), 3);
  EXPECT_EQ(ZemMesh_getExpandedPrimitiveMode(static_cast<ZemMesh_ElementAssemblyMethod>(9)), 5);
  EXPECT_EQ(ZemMesh_elementAssemblyMethodFromCString("lineStrip"), ZemMesh_LineStrip);
  EXPECT_EQ(ZemMesh_elementAssemblyMethodFromCString("fan"), ZemMesh_IndividualTriangles);
  EXPECT_STREQ(ZemMesh_cStringForElementAssemblyMethod(ZemMesh_Points), "points");
  EXPECT_STREQ(ZemMesh_cStringForElementAssemblyMethod(static_cast<ZemMesh_ElementAssemblyMethod>(9)),
               "(unknown element assembly method)");

  // With a recorded stride of 0 the stride is the highest offset plus the 16 bytes of one
  // attribute: 16 + 16 = 32, then 64 + 16 = 80. In the third line the recorded 96 wins over the 32
  // that its offsets would give.
  EXPECT_EQ(ZemSubmesh_getStride(ZemSubmesh_makeGl(1, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, ZemMesh_Points)), 32u);
  EXPECT_EQ(ZemSubmesh_getStride(ZemSubmesh_makeGl(1, 0, 0, 0, 16, 32, 48, 64, 0, 0, 0, ZemMesh_Points)), 80u);
  EXPECT_EQ(ZemSubmesh_getStride(ZemSubmesh_makeGl(1, 0, 0, 96, 16, 0, 0, 0, 0, 0, 0, ZemMesh_Points)), 96u);
}

TEST(Mesh, MakersAndSummaries) {
  zem::test::HeapCheck heap;
  EXPECT_EQ(ZemMesh_make(0), nullptr);
  ZemMesh three = ZemMesh_make(3);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(three->submeshCount, 3u);
  // New submeshes start out empty, with null arrays and no buffers, so a mesh can be released
  // before any of them is filled in.
  for (unsigned int s = 0; s < 3; ++s) {
    EXPECT_EQ(three->submeshes[s].vertexCount, 0u);
    EXPECT_EQ(three->submeshes[s].positions, nullptr);
    EXPECT_EQ(three->submeshes[s].gpuUpload.combinedBuffer, 0u);
  }
  EXPECT_FALSE(ZemMesh_isPopulated(three));
  EXPECT_EQ(takeText(ZemMesh_getSummary(three)), "Mesh containing: <ul><li>0 vertices</li><li>0 vertices</li><li>0 vertices</li></ul>");
  // Nobody has retained this mesh, so it is still its maker's temporary and a single release drops
  // it.
  ZemMesh_release(three);

  EXPECT_EQ(takeText(ZemSubmesh_getSummary(ZemMesh_makeQuad()->submeshes[0])),
            "4 vertices, 2 triangles<br>with first position (-0.5, -0.5, 0, 1)<br>✓ positions<br>✓ normals<br>"
            "✓ tangents<br>✓ bitangents<br>✓ texture coordinates");
  // The submesh borrows the positions of the shared quad and belongs to no mesh, so nothing here
  // frees them. One vertex also brings out the singular wording.
  std::string fan = takeText(ZemSubmesh_getSummary(ZemSubmesh_makeFromBuffers(
      1, ZemMesh_makeQuad()->submeshes[0].positions, nullptr, nullptr, nullptr, nullptr, 0, nullptr, ZemMesh_Points)));
  EXPECT_EQ(fan, "1 vertex, 1 point<br>with first position (-0.5, -0.5, 0, 1)<br>✓ positions<br>◻ normals<br>"
                 "◻ tangents<br>◻ bitangents<br>◻ texture coordinates");

  // A summary lists at most 20 submeshes. With 20 the list simply ends; with 21 the last one is
  // replaced by an ellipsis item, so 20 are still counted.
  for (unsigned int count : {20u, 21u}) {
    ZemMesh many = ZemMesh_make(count);
    std::string summary = takeText(ZemMesh_getSummary(many));
    size_t items = 0;
    for (size_t at = summary.find("<li>0 vertices</li>"); at != std::string::npos; at = summary.find("<li>0 vertices</li>", at + 1)) ++items;
    EXPECT_EQ(items, 20u);
    const std::string end = count == 20 ? "0 vertices</li></ul>" : "<li>...</li></ul>";
    EXPECT_EQ(summary.substr(summary.size() - end.size()), end);
    ZemMesh_release(many);
  }
  EXPECT_EQ(takeText(ZemMesh_getSummary(nullptr)), "(empty mesh)");
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Mesh, SharedMeshesAreMadeOnceEvenUnderConcurrentFirstCalls) {
  std::vector<ZemMesh> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector that already has its full size, so the
  // results need no lock. They are compared after the joins.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&seen, t] { seen[t] = ZemMesh_makeCube(); });
  for (auto &thread : threads) thread.join();
  for (ZemMesh mesh : seen) EXPECT_EQ(mesh, seen[0]);
  ZemMesh_release(seen[0]);  // singletons ignore holders
  EXPECT_EQ(ZemMesh_makeCube(), seen[0]);

  ZemMesh quad = ZemMesh_makeQuad();
  // 4 vertices with 5 attributes of 16 bytes are 320 bytes, and 6 elements of 4 bytes are 24.
  EXPECT_EQ(quad->submeshes[0].gpuUpload.combinedBufferSize, 320u);
  EXPECT_EQ(quad->submeshes[0].gpuUpload.elementBufferSize, 24u);
  ZemMesh plain = ZemMesh_makeQuadWithoutNormals();
  EXPECT_NE(plain, quad);
  // Without normals, tangents and bitangents the texture coordinates directly follow the 16 bytes
  // of the position, which makes the stride 32.
  EXPECT_EQ(plain->submeshes[0].gpuUpload.textureCoordinateOffset, 16u);
  EXPECT_EQ(ZemSubmesh_getStride(plain->submeshes[0]), 32u);

  ZemMesh triangle = ZemMesh_makeEquilateralTriangle();
  const ZemSubmesh &t = triangle->submeshes[0];
  EXPECT_EQ(t.elementAssemblyMethod, ZemMesh_TriangleStrip);
  // With sides of length 1 the corners lie 1/sqrt(3), about 0.577, from the centre. The first
  // corner straight up at that height and a base of length 1 fit a triangle centred on the origin.
  EXPECT_NEAR(t.positions[0].x, 0, 1e-6);
  EXPECT_NEAR(t.positions[0].y, 1 / sqrt(3.0), 1e-6);
  float dx = t.positions[1].x - t.positions[2].x, dy = t.positions[1].y - t.positions[2].y;
  EXPECT_NEAR(sqrt(dx * dx + dy * dy), 1, 1e-6);
}

TEST(Mesh, BoundsFollowTheMatrix) {
  ZemMesh cube = ZemMesh_makeCube();
  ZemBox box = ZemMesh_bounds(cube, const_cast<float *>(kIdentity));
  EXPECT_FLOAT_EQ(box.center.x, 0);
  EXPECT_FLOAT_EQ(box.size.x, 1);
  EXPECT_FLOAT_EQ(box.size.y, 1);
  EXPECT_FLOAT_EQ(box.size.z, 1);
  // Scales by 3 and moves by 2 along x, the translation being in elements 12 to 14. The unit cube
  // becomes 3 wide with its centre at x = 2.
  float moved[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 2, 0, 0, 1};
  box = ZemMesh_bounds(cube, moved);
  EXPECT_FLOAT_EQ(box.center.x, 2);
  EXPECT_FLOAT_EQ(box.center.y, 0);
  EXPECT_FLOAT_EQ(box.size.x, 3);
  EXPECT_FLOAT_EQ(box.size.z, 3);

  // A submesh without vertices has no extent to measure, so the box must come out as zeros.
  ZemMesh empty = ZemMesh_make(1);
  box = ZemMesh_bounds(empty, const_cast<float *>(kIdentity));
  EXPECT_EQ(box.size.x, 0);
  EXPECT_EQ(box.center.y, 0);
  ZemMesh_release(empty);
}

// Gives an uploaded mesh without a holder, with vertices (0, 0, 0), (1, 2, -1) and (2, 4, -2).
// Elements run backwards, 2, 1, 0, so that their order can be recognised in the buffer. Positions,
// normals and texture coordinates make 48 bytes a vertex, the number that later offsets and sizes
// rest on.
ZemMesh makeTexturedStrip() {
  ZemSubmesh submesh = ZemSubmesh_make(3, 3);
  for (unsigned int v = 0; v < 3; ++v) {
    submesh.positions[v] = {float(v), float(v * 2), -float(v), 1};
    submesh.normals[v] = {0, 0, 1, 0};
    submesh.textureCoordinates[v] = {float(v) / 2, 1, 0, 1};
    submesh.elements[v] = 2 - v;
  }
  // ZemSubmesh_make allocates all the arrays, so the unwanted two are freed and then set to null.
  // Null keeps them out of the upload and keeps the mesh from freeing them a second time.
  free(submesh.tangents);
  free(submesh.bitangents);
  submesh.tangents = submesh.bitangents = nullptr;
  submesh.elementAssemblyMethod = ZemMesh_TriangleStrip;
  return ZemMesh_makeFromSingleSubmesh(submesh);
}

TEST(Mesh, UploadInterleavesThePresentArraysAndDownloadRestoresThem) {
  zem::test::HeapCheck heap;
  ZemMesh mesh = makeTexturedStrip();
  const ZemSubmesh &source = mesh->submeshes[0];
  // Attributes that are present are packed one after another, 16 bytes each: positions at 0,
  // normals at 16, texture coordinates at 32. The absent tangents keep offset 0. The stride is
  // recorded as 0, which means it follows from the highest offset: 32 + 16 = 48.
  EXPECT_EQ(source.gpuUpload.normalOffset, 16u);
  EXPECT_EQ(source.gpuUpload.tangentOffset, 0u);
  EXPECT_EQ(source.gpuUpload.textureCoordinateOffset, 32u);
  EXPECT_EQ(source.gpuUpload.combinedBufferSize, 3u * 48);
  EXPECT_EQ(source.gpuUpload.combinedBufferStride, 0u);

  std::vector<unsigned int> elements(3);
  // Three elements of 4 bytes are 12 bytes. The copy-read target is used because binding an
  // element array buffer would change the state of the current vertex array. It is unbound again
  // since the context is shared.
  ZemGlContext_perform([&](ZemGlContextRef) {
    glBindBuffer(GL_COPY_READ_BUFFER, source.gpuUpload.elementBuffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 12, elements.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
  });
  EXPECT_EQ(elements, (std::vector<unsigned int>{2, 1, 0}));

  // A GPU-only view of the same buffers downloads to the source's arrays.
  ZemGlPool_retain(source.gpuUpload.combinedBuffer);
  // The view made below will hand back both buffers when it is released, and so will the source.
  // Each buffer therefore needs a second hold first.
  ZemGlPool_retain(source.gpuUpload.elementBuffer);
  ZemMesh gpuOnly = ZemMesh_make(1);
  gpuOnly->submeshes[0] = ZemSubmesh_makeGl(3, source.gpuUpload.combinedBuffer, source.gpuUpload.combinedBufferSize,
                                            48, 16, 0, 0, 32, 3, source.gpuUpload.elementBuffer,
                                            source.gpuUpload.elementBufferSize, ZemMesh_TriangleStrip);
  ZemSubmeshMesh_download(&gpuOnly->submeshes[0]);
  const ZemSubmesh &copy = gpuOnly->submeshes[0];
  ASSERT_NE(copy.positions, nullptr);
  ASSERT_NE(copy.normals, nullptr);
  ASSERT_NE(copy.textureCoordinates, nullptr);
  // An offset of 0 marks an attribute other than the position as absent, so no array is made for
  // it. Elements are not downloaded at all, although this view has an element buffer.
  EXPECT_EQ(copy.tangents, nullptr);
  EXPECT_EQ(copy.bitangents, nullptr);
  EXPECT_EQ(copy.elements, nullptr);
  EXPECT_EQ(memcmp(copy.positions, source.positions, 3 * sizeof(ZemPoint4d)), 0);
  EXPECT_EQ(memcmp(copy.normals, source.normals, 3 * sizeof(ZemPoint4d)), 0);
  EXPECT_EQ(memcmp(copy.textureCoordinates, source.textureCoordinates, 3 * sizeof(ZemPoint4d)), 0);
  ZemMesh_release(gpuOnly);
  ZemMesh_release(mesh);
  EXPECT_EQ(heap.leaked(), 0);
}

// The view has the vertex buffer but no arrays, so the bounds must fetch the positions themselves.
// The y values 0, 2 and 4 give a size of 4, and the z values 0, -1 and -2 a centre of -1. It names
// no element buffer, so the vertex buffer alone needs an extra hold.
TEST(Mesh, BoundsDownloadPositionsAGpuOnlySubmeshLacks) {
  ZemMesh mesh = makeTexturedStrip();
  ZemGlPool_retain(mesh->submeshes[0].gpuUpload.combinedBuffer);
  ZemMesh gpuOnly = ZemMesh_make(1);
  gpuOnly->submeshes[0] = ZemSubmesh_makeGl(3, mesh->submeshes[0].gpuUpload.combinedBuffer, 144, 0, 16, 0, 0, 32, 0, 0,
                                            0, ZemMesh_TriangleStrip);
  ZemBox box = ZemMesh_bounds(gpuOnly, const_cast<float *>(kIdentity));
  EXPECT_FLOAT_EQ(box.center.x, 1);
  EXPECT_FLOAT_EQ(box.size.y, 4);
  EXPECT_FLOAT_EQ(box.center.z, -1);
  ZemMesh_release(gpuOnly);
  ZemMesh_release(mesh);
}

TEST(Mesh, DownloadRefusesABufferSmallerThanItsLayout) {
  zem::test::LogCapture log;
  // The normals at offset 16 make the stride 32, so 10 vertices need 320 bytes while the recorded
  // size is 64. The download has to stop at that comparison. The submesh belongs to no mesh, so
  // its made-up buffer name is never handed back to the pool.
  ZemSubmesh submesh = ZemSubmesh_makeGl(10, 1, 64, 0, 16, 0, 0, 0, 0, 0, 0, ZemMesh_Points);
  ZemSubmeshMesh_download(&submesh);
  EXPECT_EQ(submesh.positions, nullptr);
  EXPECT_EQ(log.count("Error: Can't download a submesh of 10 vertices"), 1u);
}

TEST(Mesh, CopiesShareTheBuffersUntilTheLastOneGoes) {
  zem::test::HeapCheck heap;
  ZemMesh mesh = makeTexturedStrip();
  ZemMesh_retain(mesh);
  ZemMesh copy = ZemMesh_copy(mesh);
  ZemMesh_retain(copy);
  const ZemSubmesh &a = mesh->submeshes[0];
  const ZemSubmesh &b = copy->submeshes[0];
  // A copy has arrays of its own but shares the GL buffers, so those go back to the pool only when
  // both meshes are gone.
  EXPECT_EQ(b.gpuUpload.combinedBuffer, a.gpuUpload.combinedBuffer);
  EXPECT_NE(b.positions, a.positions);
  EXPECT_EQ(memcmp(b.positions, a.positions, 3 * sizeof(ZemPoint4d)), 0);
  EXPECT_EQ(b.tangents, nullptr);
  EXPECT_EQ(b.elementAssemblyMethod, ZemMesh_TriangleStrip);
  // Kept in local variables because a and b refer into meshes that are released before these
  // values are used.
  GLuint combined = a.gpuUpload.combinedBuffer;
  unsigned int size = a.gpuUpload.combinedBufferSize;

  ZemMesh_release(copy);
  // The source still holds the buffer: a request of its size gets another.
  GLuint other = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) { other = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, size); });
  EXPECT_NE(other, combined);
  ZemMesh_release(mesh);
  GLuint again = 0;
  // The request comes before the other buffer is handed back. In the opposite order the pool could
  // answer with that one, and the comparison would say nothing about the mesh's buffer.
  ZemGlContext_perform([&](ZemGlContextRef context) {
    again = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, size);
    // This buffer was taken from the pool without a hold, so it is retained once to give the
    // release something to undo.
    ZemGlPool_retain(other);
    ZemGlPool_release(context, ZemGlPool_ArrayBuffer, size, other);
  });
  EXPECT_EQ(again, combined);
  EXPECT_EQ(ZemMesh_copy(nullptr), nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

// Even with no elements the upload takes an element buffer and records its size as 0. Freeing the
// mesh must go by the buffer's name and not by its size, or this buffer would never return to the
// pool. Asking the pool for size 0 afterwards shows that it did.
TEST(Mesh, AMeshWithoutElementsHandsBackItsEmptyElementBufferToo) {
  ZemSubmesh submesh = ZemSubmesh_make(3, 0);
  for (unsigned int v = 0; v < 3; ++v) submesh.positions[v] = {float(v), 0, 0, 1};
  ZemMesh mesh = ZemMesh_makeFromSingleSubmesh(submesh);
  GLuint elementBuffer = mesh->submeshes[0].gpuUpload.elementBuffer;
  ASSERT_NE(elementBuffer, 0u);
  EXPECT_EQ(mesh->submeshes[0].gpuUpload.elementBufferSize, 0u);
  ZemMesh_retain(mesh);
  ZemMesh_release(mesh);
  GLuint reused = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    reused = ZemGlPool_use(context, ZemGlPool_ElementArrayBuffer, 0);
    ZemGlPool_retain(reused);
    ZemGlPool_release(context, ZemGlPool_ElementArrayBuffer, 0, reused);
  });
  EXPECT_EQ(reused, elementBuffer);
}

// The submesh has arrays but its buffer names are still 0. The release frees the arrays and must
// not offer those names to the pool; an empty error log confirms it.
TEST(Mesh, FreeingANeverUploadedMeshHandsBackNothing) {
  zem::test::LogCapture log;
  ZemMesh mesh = ZemMesh_make(1);
  mesh->submeshes[0] = ZemSubmesh_make(4, 6);
  ZemMesh_release(mesh);
  EXPECT_TRUE(log.errors().empty());
  ZemMesh_upload(nullptr);
}

TEST(Mesh, FreeingAMeshNeedsNoGlContext) {
  // One thread holds the GL context while it waits for another that frees a
  // mesh, uploaded or not: the free must not wait for the context.
  for (bool uploaded : {false, true}) {
    SCOPED_TRACE(uploaded ? "uploaded" : "never uploaded");
    ZemMesh mesh = ZemMesh_make(2);
    mesh->submeshes[0] = ZemSubmesh_make(3, 3);
    if (uploaded) {
      ZemMesh_upload(mesh);
      ASSERT_NE(mesh->submeshes[0].gpuUpload.combinedBuffer, 0u);
    }
    std::atomic<bool> freed{false};
    // Declared outside the perform because it is started inside, while this thread has the
    // context, and joined only after the context is free again.
    std::thread worker;
    ZemGlContext_perform([&](ZemGlContextRef) {
      worker = std::thread([&] {
        ZemMesh_release(mesh);
        freed = true;
      });
      // The wait takes place inside the perform on purpose: a release that needed the context
      // could not finish until this lambda returns, so the five seconds would run out.
      EXPECT_TRUE(zem::test::waitUntil([&] { return freed.load(); }, std::chrono::seconds(5)))
          << "a mesh freed inside another thread's GL perform waited for it";
    });
    worker.join();  // after the perform, so a failing free still ends
  }
}

TEST(Mesh, PointListsBecomeUploadedMeshesInListOrder) {
  zem::test::HeapCheck heap;
  // The tests hold their lists around the maker and release them afterwards; the mesh has arrays
  // of its own, made from the points.
  ZemList_ZemPoint3d points = ZemListCreate_ZemPoint3d();
  ZemList_ZemPoint3d_retain(points);
  ZemListAppendValue_ZemPoint3d(points, {1, 2, 3});
  ZemListAppendValue_ZemPoint3d(points, {4, 5, 6});
  ZemMesh mesh = ZemMesh_make_ZemPoint3d(points, ZemMesh_LineStrip, 2.5);
  ZemMesh_retain(mesh);
  const ZemSubmesh &s = mesh->submeshes[0];
  // Each point becomes one vertex and one element, numbered from 0 in list order. Only positions
  // exist, with w set to 1, so the buffer takes 2 * 16 = 32 bytes.
  EXPECT_EQ(s.vertexCount, 2u);
  EXPECT_EQ(s.elementCount, 2u);
  EXPECT_EQ(s.elements[1], 1u);
  EXPECT_EQ(s.positions[1].z, 6);
  EXPECT_EQ(s.positions[1].w, 1);
  EXPECT_EQ(s.normals, nullptr);
  EXPECT_EQ(s.primitiveSize, 2.5);
  EXPECT_EQ(s.elementAssemblyMethod, ZemMesh_LineStrip);
  EXPECT_EQ(s.gpuUpload.combinedBufferSize, 32u);
  ZemMesh_release(mesh);
  ZemList_ZemPoint3d_release(points);

  ZemList_ZemPoint2d flat = ZemListCreate_ZemPoint2d();
  ZemList_ZemPoint2d_retain(flat);
  ZemListAppendValue_ZemPoint2d(flat, {7, 8});
  mesh = ZemMesh_make_ZemPoint2d(flat, ZemMesh_Points, 0);
  ZemMesh_retain(mesh);
  EXPECT_EQ(mesh->submeshes[0].positions[0].x, 7);
  EXPECT_EQ(mesh->submeshes[0].positions[0].z, 0);
  ZemMesh_release(mesh);
  ZemList_ZemPoint2d_release(flat);

  // An empty list: one submesh of nothing.
  ZemList_ZemPoint2d none = ZemListCreate_ZemPoint2d();
  ZemList_ZemPoint2d_retain(none);
  mesh = ZemMesh_make_ZemPoint2d(none, ZemMesh_Points, 0);
  ZemMesh_retain(mesh);
  // Nothing to draw still gives a mesh and not null, so a caller can retain, summarise and release
  // it as usual.
  EXPECT_EQ(mesh->submeshCount, 1u);
  EXPECT_FALSE(ZemMesh_isPopulated(mesh));
  EXPECT_EQ(takeText(ZemMesh_getSummary(mesh)), "Mesh containing: <ul><li>0 vertices</li></ul>");
  ZemMesh_release(mesh);
  ZemList_ZemPoint2d_release(none);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Mesh, PointerJsonAcceptsOnlyLiveMeshesOfThisProcess) {
  zem::test::LogCapture log;
  ZemMesh mesh = ZemMesh_make(1);
  ZemMesh_retain(mesh);
  // The text is kept beyond the life of the mesh, so that it can be read once more when the mesh
  // is gone.
  char *text = ZemMesh_getString(mesh);
  // Each read is a new value to its reader: dropped by one release.
  ZemMesh read = ZemMesh_makeFromString(text);
  EXPECT_EQ(read, mesh);
  ZemMesh_release(read);
  json_object *js = ZemMesh_getJson(mesh);
  read = ZemMesh_makeFromJson(js);
  EXPECT_EQ(read, mesh);
  ZemMesh_release(read);
  char *interprocess = ZemMesh_getInterprocessString(mesh);
  EXPECT_STREQ(interprocess, text);
  free(interprocess);
  json_object_put(js);
  EXPECT_TRUE(log.errors().empty());
  // Takes away the only hold left, the one from the start of the test. The reads above must have
  // balanced themselves, or the mesh would still be alive and the next read would find it.
  ZemMesh_release(mesh);
  // Freed: its address no longer reads as a mesh.
  EXPECT_EQ(ZemMesh_makeFromString(text), nullptr);
  free(text);
  EXPECT_EQ(log.errors().size(), 1u);
  // A pointer value that names no live mesh gives null and an error. Text without a pointer, or a
  // JSON null, gives null quietly, so the error count stays at 2.
  EXPECT_EQ(ZemMesh_makeFromString("{\"pointer\":12345}"), nullptr);
  EXPECT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(ZemMesh_makeFromString("{}"), nullptr);
  EXPECT_EQ(ZemMesh_makeFromString("null"), nullptr);
  EXPECT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(ZemMesh_getJson(nullptr), nullptr);
  char *none = ZemMesh_getString(nullptr);
  EXPECT_STREQ(none, "null");
  free(none);
}

}  // namespace

namespace {

// A thread inside a perform asks for a shared mesh while another thread, not
// in a perform, is making it for the first time. Run in a fresh process, so
// that the meshes are new, under an alarm, so that a deadlock fails the test
// instead of hanging it.
void firstUseInsideAndOutsideAPerform() {
  // If the threads block each other, the alarm signal ends the process after 20 seconds, and the
  // parent sees something other than exit code 0.
  alarm(20);
  for (ZemMesh (*make)(void) :
       {ZemMesh_makeQuad, ZemMesh_makeQuadWithoutNormals, ZemMesh_makeEquilateralTriangle, ZemMesh_makeCube}) {
    std::atomic<bool> inside{false};
    ZemMesh fromInside = nullptr, fromOutside = nullptr;
    // This thread takes the context first, lets the other one start on the mesh, and then asks for
    // the same mesh with the context still in its hands.
    std::thread holder([&] {
      ZemGlContext_perform([&](ZemGlContextRef) {
        inside = true;
        // Long enough for the other thread to start making the mesh.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fromInside = make();
      });
    });
    while (!inside) std::this_thread::yield();
    // If making a mesh kept a lock while waiting for the context, this thread would have the lock
    // and the holder the context, each waiting for the other.
    fromOutside = make();
    holder.join();
    // Both threads must get the same mesh, and it must already be uploaded. The exit code 2 tells
    // a wrong mesh from a deadlock, which ends by the alarm.
    if (!fromInside || fromInside != fromOutside || !fromInside->submeshes[0].gpuUpload.combinedBuffer) _exit(2);
  }
  _exit(0);
}

}  // namespace

TEST(MeshThreads, SharedMeshFirstUseFromInsideAndOutsideAPerformEndsInTime) {
  // In this style the child process runs the test program again from its start and goes straight
  // to this test, so shared meshes made by earlier tests do not exist there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(firstUseInsideAndOutsideAPerform(), testing::ExitedWithCode(0), "");
}

// Bounds of a shared, uploaded mesh read back what a GPU-only submesh lacks
// without writing the mesh, so threads may ask at once (TSan).
TEST(MeshThreads, BoundsOfASharedGpuOnlyMeshLeaveTheMeshAsItIs) {
  ZemMesh source = makeTexturedStrip();
  ZemMesh_retain(source);
  // Both meshes will hand this buffer back, so it needs a second hold before the view takes its
  // name.
  ZemGlPool_retain(source->submeshes[0].gpuUpload.combinedBuffer);
  ZemMesh gpuOnly = ZemMesh_make(1);
  ZemMesh_retain(gpuOnly);
  gpuOnly->submeshes[0] = ZemSubmesh_makeGl(3, source->submeshes[0].gpuUpload.combinedBuffer, 144, 0, 16, 0, 0, 32,
                                            0, 0, 0, ZemMesh_TriangleStrip);
  // Sized before the threads start, so that each one writes only its own box and the vector never
  // moves.
  std::vector<ZemBox> boxes(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < boxes.size(); ++t)
    threads.emplace_back([&, t] { boxes[t] = ZemMesh_bounds(gpuOnly, const_cast<float *>(kIdentity)); });
  for (auto &thread : threads) thread.join();
  for (const ZemBox &box : boxes) {
    EXPECT_FLOAT_EQ(box.center.x, 1);
    EXPECT_FLOAT_EQ(box.size.y, 4);
  }
  // The positions that were read back must have gone into storage of the call's own. Keeping them
  // in the mesh would be a write that races with the other threads.
  EXPECT_EQ(gpuOnly->submeshes[0].positions, nullptr);
  ZemMesh_release(gpuOnly);
  ZemMesh_release(source);
}

// Sizes past 32 bits are refused, not wrapped: 2^28 + 1000 positions of 16
// bytes once made a 16,000-byte buffer that the copy then overran (ASan).
TEST(Mesh, UploadRefusesBuffersPastTheirRecordedSize) {
  zem::test::LogCapture log;
  ZemPoint4d position = {1, 2, 3, 1};
  unsigned int element = 0;
  // In the second row 2^30 + 1 elements of 4 bytes are 2^32 + 4 bytes, which would wrap to 4 in 32
  // bits. Its single vertex fits, so that row shows that either buffer alone is enough to refuse
  // the submesh.
  struct Case {
    unsigned int vertexCount, elementCount;
  } cases[] = {
      {(1u << 28) + 1000, 1},      // 16 bytes a vertex
      {1, (1u << 30) + 1},         // 4 bytes an element
      {UINT32_MAX, UINT32_MAX},
  };
  for (const Case &c : cases) {
    ZemMesh mesh = ZemMesh_make(1);
    // Only the first entries exist: the refusal must come before any copy.
    mesh->submeshes[0] = ZemSubmesh_makeFromBuffers(c.vertexCount, &position, nullptr, nullptr, nullptr, nullptr,
                                                    c.elementCount, &element, ZemMesh_Points);
    ZemMesh_upload(mesh);
    // A refused submesh is left without buffers altogether: the first row has just one element,
    // which would fit, and still gets no element buffer.
    EXPECT_EQ(mesh->submeshes[0].gpuUpload.combinedBuffer, 0u) << c.vertexCount;
    EXPECT_EQ(mesh->submeshes[0].gpuUpload.combinedBufferSize, 0u);
    EXPECT_EQ(mesh->submeshes[0].gpuUpload.elementBuffer, 0u);
    mesh->submeshes[0].positions = nullptr;  // the test's own
    mesh->submeshes[0].elements = nullptr;
    ZemMesh_release(mesh);
  }
  EXPECT_EQ(log.count("Error: Can't upload a submesh of"), 3u);
  EXPECT_EQ(log.errors().size(), 3u);
}

// A mesh that nobody holds yet is its maker's temporary, which one release
// drops: its handle, guessed or seen, reads as no mesh, so that the drop can
// never free a mesh under a port that read it (ASan).
TEST(Mesh, PointerJsonOfAMeshNobodyHoldsReadsAsNone) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  ZemMesh temporary = ZemMesh_make(1);
  std::string text = takeText(ZemMesh_getString(temporary));
  ZemMesh read = nullptr;
  // The read happens on another thread and is joined before the release, so the mesh is certainly
  // alive at that moment. Null is expected because nobody holds it, not because it is gone.
  std::thread([&] {
    read = ZemMesh_makeFromString(text.c_str());
    ZemMesh_retain(read);
  }).join();
  ZemMesh_release(temporary);
  EXPECT_EQ(read, nullptr);
  if (read) {
    EXPECT_EQ(read->submeshCount, 1u);
  }
  ZemMesh_release(read);
  EXPECT_EQ(log.count("is not a mesh of this process"), 1u);
  EXPECT_EQ(heap.leaked(), 0);
}

// A mesh's "pointer" JSON names it by a handle given once: the JSON of a freed
// mesh does not name a newer mesh at the same address, and reads racing the
// last release never hand out freed memory (ASan).
TEST(MeshThreads, PointerReadsRacingTheLastReleaseGetALiveMeshOrNull) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  ZemMesh first = ZemMesh_make(1);
  ZemMesh_retain(first);
  std::string stale = takeText(ZemMesh_getString(first));
  ZemMesh_release(first);
  ZemMesh reused = nullptr;
  std::vector<ZemMesh> made;
  // Tries to get a mesh at the address of the freed one. Those made are kept alive meanwhile, so
  // each attempt takes a new address. If none matches within 100 tries the stale text must still
  // read as null.
  for (int i = 0; i < 100 && reused != first; ++i) {
    made.push_back(ZemMesh_make(1));
    ZemMesh_retain(made.back());
    reused = made.back();
  }
  EXPECT_EQ(ZemMesh_makeFromString(stale.c_str()), nullptr);
  for (ZemMesh mesh : made) ZemMesh_release(mesh);

  // The owner lets go of each mesh as soon as the reader has read it once, so
  // that later reads race the last release.
  constexpr int kRounds = 300;
  // The owner publishes a round with its text, and the reader answers with the round it has read.
  // The owner keeps a mesh until that answer, so the first read of a round normally finds it
  // alive.
  std::atomic<int> round{0}, roundRead{0};
  std::mutex textLock;
  std::string text;
  std::thread owner([&] {
    for (int r = 1; r <= kRounds; ++r) {
      ZemMesh mesh = ZemMesh_make(2);
      ZemMesh_retain(mesh);
      {
        std::lock_guard<std::mutex> lock(textLock);
        text = takeText(ZemMesh_getString(mesh));
        // Set under the same lock as the text, so that the reader never pairs one round's number
        // with another round's text.
        round = r;
      }
      zem::test::waitUntil([&] { return roundRead >= r; }, std::chrono::seconds(5), {});
      ZemMesh_release(mesh);
    }
  });
  int live = 0;
  while (roundRead < kRounds) {
    std::string current;
    int currentRound;
    {
      std::lock_guard<std::mutex> lock(textLock);
      current = text;
      currentRound = round;
    }
    ZemMesh mesh = ZemMesh_makeFromString(current.c_str());
    // Stored before the null check, so that a read that came too late still lets the owner go on
    // and this loop reach its end.
    roundRead = currentRound;
    if (!mesh) continue;
    ++live;
    // Looking into the mesh and building its summary is what would expose freed memory. The read
    // brought its own hold, which the release below gives up.
    EXPECT_EQ(mesh->submeshCount, 2u);
    char *summary = ZemMesh_getSummary(mesh);
    free(summary);
    ZemMesh_release(mesh);
  }
  owner.join();
  // Without at least one successful read the race would have tested nothing.
  EXPECT_GT(live, 0);
  EXPECT_EQ(heap.leaked(), 0);
  // Late reads are expected to log that the handle names no mesh. No other error is acceptable.
  for (const std::string &line : log.errors()) EXPECT_NE(line.find("is not a mesh of this process"), std::string::npos);
}

// Meshes are uploaded in performs but given back outside them, so the pool's
// books are kept by releases, uses and its own sweeps on different threads at
// once. Each thread keeps a few meshes of its own marks alive while the
// others churn buffers of the same sizes: a buffer handed out twice, or
// deleted or refilled while still held, shows as another mesh's marks in it.
TEST(MeshThreads, BuffersGivenBackOutsideAPerformAreNeverSharedOrRefilledWhileHeld) {
  zem::test::LogCapture log;
  // So short an idle life makes the pool's sweeps delete unused buffers while the threads are
  // still working, not long after.
  zem::glpool::setIdleLifeForTesting(std::chrono::milliseconds(2));
  constexpr int kThreads = 4, kRounds = 150;
  std::mutex heldLock;
  std::vector<GLuint> held;
  std::atomic<int> mixedUp{0}, sharedNames{0};
  // Writes the thread, the round and the vertex number into each position, so the content of a
  // buffer tells whose it is. The layout has the same 48 bytes a vertex as the textured strip.
  auto makeMarked = [](int thread, int round) {
    ZemSubmesh submesh = ZemSubmesh_make(3, 3);
    for (unsigned int v = 0; v < 3; ++v) {
      submesh.positions[v] = {float(thread), float(round), float(v), 1};
      submesh.normals[v] = {0, 0, 1, 0};
      submesh.textureCoordinates[v] = {0, 0, 0, 1};
      submesh.elements[v] = v;
    }
    free(submesh.tangents);
    free(submesh.bitangents);
    submesh.tangents = submesh.bitangents = nullptr;
    ZemMesh mesh = ZemMesh_makeFromSingleSubmesh(submesh);
    ZemMesh_retain(mesh);
    return mesh;
  };
  // Vertex and element buffers can share one list because GL buffer names come from a single name
  // space.
  auto namesOf = [](ZemMesh mesh) {
    const ZemSubmeshGpuUpload &upload = mesh->submeshes[0].gpuUpload;
    return std::vector<GLuint>{upload.combinedBuffer, upload.elementBuffer};
  };
  // The last vertex's position, at 2 strides of 48 bytes.
  auto stillMarked = [](ZemMesh mesh, int thread, int round) {
    // Starts as zeros, so a read that delivers nothing fails on the last value, which has to be 2
    // for the third vertex.
    float last[4] = {};
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindBuffer(GL_COPY_READ_BUFFER, mesh->submeshes[0].gpuUpload.combinedBuffer);
      glGetBufferSubData(GL_COPY_READ_BUFFER, 2 * 48, sizeof last, last);
      glBindBuffer(GL_COPY_READ_BUFFER, 0);
    });
    return last[0] == float(thread) && last[1] == float(round) && last[2] == 2.f;
  };
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      // Holds each thread back until all four have started, so that their rounds overlap.
      zem::test::waitUntil([&] { return started.load() == kThreads; }, std::chrono::seconds(10), {});
      struct Live {
        ZemMesh mesh;
        int round;
      };
      std::vector<Live> live;
      // The order matters: the marks are read while the mesh is still held, and its names leave
      // the list before the release. After the release the pool may hand the same names to another
      // thread at once, which would then look like sharing.
      auto letGo = [&](const Live &gone) {
        if (!stillMarked(gone.mesh, t, gone.round)) ++mixedUp;
        {
          std::lock_guard<std::mutex> lock(heldLock);
          for (GLuint name : namesOf(gone.mesh)) held.erase(std::find(held.begin(), held.end(), name));
        }
        ZemMesh_release(gone.mesh);
      };
      for (int r = 0; r < kRounds; ++r) {
        ZemMesh mesh = makeMarked(t, r);
        {
          std::lock_guard<std::mutex> lock(heldLock);
          // Each name must be nonzero and not in use by any mesh on the list. It is added even
          // when it fails, so that letGo finds one entry to erase for each name.
          for (GLuint name : namesOf(mesh)) {
            if (!name || std::find(held.begin(), held.end(), name) != held.end()) ++sharedNames;
            held.push_back(name);
          }
        }
        live.push_back({mesh, r});
        // Each thread carries two meshes from round to round and lets the oldest of three go, so a
        // buffer stays held while the others take and return buffers of the same sizes.
        if (live.size() < 3) continue;
        letGo(live.front());
        live.erase(live.begin());
      }
      for (const Live &each : live) letGo(each);
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(sharedNames.load(), 0) << "a buffer was handed to two live meshes (or none)";
  EXPECT_EQ(mixedUp.load(), 0) << "a held mesh's buffer was refilled by another";
  // With all meshes released the buffers are idle, and the sweeps have to bring their number down
  // to 0 without further mesh traffic.
  EXPECT_TRUE(zem::test::waitUntil([] { return zem::glpool::idleCounts().buffers == 0; }))
      << zem::glpool::idleCounts().buffers << " unused buffers never swept";
  zem::glpool::setIdleLifeForTesting(std::chrono::milliseconds(0));
  EXPECT_TRUE(log.errors().empty()) << log.errors().front();
}
