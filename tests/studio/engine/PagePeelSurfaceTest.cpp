// The page peel made by its factory as a surface geometry: its settings, its
// buffers from the graphic device's device, the record taken at the first
// request, and drawn on a video object like the object's own page peel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/engine/PagePeel.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "tests/studio/engine/EngineTestSupport.h"
#include "tests/studio/engine/PictureSceneTest.h"

using enginetest::Ref;

namespace {

// The tests here reach the peel through its interface, the way a host would. MakePeel has the
// class factory create one; after Initialize a test edits the property set or the nested
// "pagePeel" record, and Request then asks for the buffers. The order matters, since the first
// request fixes the strip and later density edits leave it alone. The last test renders scenes and
// compares the pictures of a factory peel with those of an object's own record.
Ref<IQBAVS1_SurfaceGeometry> MakePeel() {
  Ref<IQBAVS1_SurfaceGeometry> peel;
  EXPECT_EQ(0, QBCreateInstance(CLSID_QBPagePeelFactory, IID_IQBAVS1_SurfaceGeometry, peel.outVoid()));
  return peel;
}

// `result` is what GetVertexBuffers returned. `buffers` is true when the three vertex buffers and
// the index buffer all came back non-null.
struct Drawn {
  HRESULT result;
  bool buffers;
  uint32_t vertices, triangles;
};

Drawn Request(IQBAVS1_SurfaceGeometry* peel) {
  // The vertex pointers start at a non-null dummy value, so a failing call passes the check below
  // if it clears them itself, not by leaving them alone.
  IDirect3DVertexBuffer9 *p = reinterpret_cast<IDirect3DVertexBuffer9*>(1), *n = p, *t = p;
  IDirect3DIndexBuffer9* i = nullptr;
  Drawn d{peel->GetVertexBuffers(&p, &n, &t), false, 0, 0};
  // The index buffer is asked for even after a failure; its own result is dropped, and the counts
  // stay 0 unless the call writes them.
  peel->GetIndexBuffer(&i, &d.vertices, &d.triangles);
  d.buffers = p && n && t && i;
  if (d.result < 0) {
    EXPECT_TRUE(!p && !n && !t && !i);
  }
  return d;
}

TEST(PagePeelSurfaceTest, FactoryPeelTakesItsRecordAtTheFirstRequest) {
  enginetest::RegisterForTests();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  Ref<IQBAVS1_SurfaceGeometry> peel = MakePeel();
  ASSERT_TRUE(peel);
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, peel->QueryInterface(IID_IQBGraphicDeviceCallback, &other));
  EXPECT_EQ(E_FAIL, Request(peel.get()).result);  // not initialised
  ASSERT_EQ(0, peel->Initialize(device.get()));
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, peel->Initialize(device.get()));

  Ref<IQBPropertySet> set, record;
  ASSERT_EQ(0, peel->GetPropertySet(set.out()));
  int32_t type = 0;
  uint32_t length = sizeof(IQBPropertySet*);
  ASSERT_EQ(0, set->GetProp(&type, 0, AtomFromName("pagePeel"), record.out(), &length));
  EXPECT_EQ(0.95f, enginetest::ReadRecord<float>(record.get(), "radiusShrinkFactor"));
  EXPECT_EQ(40, enginetest::ReadRecord<int32_t>(record.get(), "polyDensity"));
  // Edits before the first request shape the strip; later ones do not.
  const int32_t density = 10;
  // The density goes into the nested record, while "FXTime" below belongs to the outer set.
  ASSERT_EQ(0, enginetest::WriteRecord(record.get(), "polyDensity", density, QBATOM_INT32));
  const float half = 0.5f;
  ASSERT_EQ(0, enginetest::WriteRecord(set.get(), "FXTime", half, QBATOM_FLOAT32));
  Drawn first = Request(peel.get());
  ASSERT_EQ(0, first.result);
  EXPECT_TRUE(first.buffers);
  EXPECT_EQ(2u * (1 + 10) + 6, first.vertices);  // g = trunc(0.15 x 10) = 1
  // In a strip each vertex after the first two adds a triangle, so 28 vertices give 26.
  EXPECT_EQ(first.vertices - 2, first.triangles);
  const int32_t many = 400;
  // By the count above, 400 would need more than 800 vertices, so an unchanged 28 shows that the
  // record was not read again.
  ASSERT_EQ(0, enginetest::WriteRecord(record.get(), "polyDensity", many, QBATOM_INT32));
  Drawn second = Request(peel.get());
  EXPECT_EQ(0, second.result);
  EXPECT_EQ(first.vertices, second.vertices);

  // The buffers go with the device and come back with the next request.
  Qb_PagePeel* object = static_cast<Qb_PagePeel*>(peel.get());
  object->ReleaseDeviceObjects();
  EXPECT_EQ(nullptr, object->Positions());
  EXPECT_TRUE(Request(peel.get()).buffers);
}

TEST(PagePeelSurfaceTest, ARecordWithoutAGeometryHandsOutNothing) {
  enginetest::RegisterForTests();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  Ref<IQBAVS1_SurfaceGeometry> peel = MakePeel();
  ASSERT_EQ(0, peel->Initialize(device.get()));
  Ref<IQBPropertySet> set, record;
  peel->GetPropertySet(set.out());
  int32_t type = 0;
  uint32_t length = sizeof(IQBPropertySet*);
  ASSERT_EQ(0, set->GetProp(&type, 0, AtomFromName("pagePeel"), record.out(), &length));
  const float zero = 0;
  // The write itself succeeds; a radius of zero is refused at the request, which reports E_FAIL.
  ASSERT_EQ(0, enginetest::WriteRecord(record.get(), "bendRadiusWidth", zero, QBATOM_FLOAT32));
  Drawn d = Request(peel.get());
  EXPECT_EQ(E_FAIL, d.result);
  EXPECT_EQ(0u, d.vertices);
  EXPECT_EQ(0u, d.triangles);
}

class PagePeelSurfaceRenderTest : public PictureSceneTest {};

TEST_F(PagePeelSurfaceRenderTest, DrawsLikeTheObjectsOwnPeelAndSurvivesALostDevice) {
  // An object's own record starts all zero, so the scene has to spell out the values that a
  // factory peel already has.
  const std::string own =
      "set O.pagePeel bendRadiusHeight 0.1\nset O.pagePeel bendRadiusWidth 0.1\n"
      "set O.pagePeel bendAngleMain 3.14159265\nset O.pagePeel bendTip 1\nset O.pagePeel bendRadiusSmall 0.03\n"
      "set O.pagePeel bendAngleSmall 1.57079633\nset O.pagePeel peelDirAngle -2.3561945\n"
      "set O.pagePeel polyDensity 40\nset O.pagePeel radiusShrinkFactor 0.95\nset O shape 512\n";
  const std::string factory = "geometry O {00000001-BC42-4698-8E58-2C9ECDB6A729}\n";
  Render("", "flat.png");
  Render(own + "set O FXTime 0.5\n", "own.png");
  // The device is lost at frame 1, so frames 0 and 2 are the ones to compare.
  Render(factory + "set O.geometry FXTime 0.5\n", "f%d.png", {"--frames", "3", "--lose", "1"});
  // Without this, two flat pictures would pass as equal: over 4915 of the 49152 pixels must have
  // changed.
  EXPECT_GT(Differing("flat.png", "own.png"), kPixels / 10);
  EXPECT_EQ(0, Differing("own.png", "f0.png", "0"));
  EXPECT_EQ(0, Differing("own.png", "f2.png", "0"));
  Render(factory + "set O.geometry FXTime 0\n", "zero.png");
  EXPECT_LT(Differing("flat.png", "zero.png"), kPixels / 200);
}

}  // namespace
