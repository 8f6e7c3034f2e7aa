// Text X files the mesh library would misread are refused before it sees
// them; sound ones pass.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3d9/XFileCheck.h"

namespace {

std::string Quad(const std::string& materials, const std::string& faces = "2; 3;0,2,1;, 3;0,3,2;;",
                 const std::string& extra = "") {
  return "xof 0303txt 0032\n"
         "template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; [...] }\n"
         "Material Red { 1.0;0.0;0.0;1.0;; 10.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n"
         "Mesh Quad { 4; -1.0;-1.0;0.0;, 1.0;-1.0;0.0;, 1.0;1.0;0.0;, -1.0;1.0;0.0;;\n " +
         faces + "\n MeshMaterialList { " + materials + " }\n" + extra +
         " MeshTextureCoords { 4; 0.0;1.0;, 1.0;1.0;, 1.0;0.0;, 0.0;0.0;; }\n}\n";
}

bool Sound(const std::string& text) {
  return d3d9::XFileMeshesSound(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(XFileCheckTest, SoundMeshesPass) {
  EXPECT_TRUE(Sound(Quad("1; 2; 0,0;; {Red}")));
  EXPECT_TRUE(Sound(Quad("1; 2; 0,0;; {Red}", "2; 3;0,2,1;, 3;0,3,2;;", " TextureFilename { \"tex.png\"; }\n")));
  EXPECT_TRUE(Sound(Quad("1; 1; 0;; Material { 1.0;1.0;1.0;1.0;; 1.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }")));
  EXPECT_TRUE(Sound(Quad("2; 2; 0,1;; {Red} ; {Red}", "2; 3;0,2,1;, 4;0,1,2,3;;",
                         " MeshNormals { 1; 0.0;0.0;-1.0;; 2; 3;0,0,0;, 4;0,0,0,0;; }\n // a comment\n")));
  EXPECT_TRUE(Sound("xof 0303bin 0032 binary bytes"));
  EXPECT_TRUE(Sound("not an x file"));
}

TEST(XFileCheckTest, MisreadMeshesAreRefused) {
  for (const std::string& text : {
           Quad("1; 2; 0,0;;"),                       // a material declared, none given
           Quad("1; 2; 0,0;; ,{Red}"),                // a stray separator object
           Quad("1; 2; 0,5;; {Red}"),                 // index past the count
           Quad("1; 0; ;; {Red}"),                    // no face indexes
           Quad("1; 2; 0,0;; Frame { }"),             // not a material
           Quad("1; 2; 0,0;; {Blue}"),                // a reference to no material
           Quad("2; 2; 0,1;; {Red} ; {Rd}"),          // one of two references names none
           Quad("1; 2; 0,0;; {Red}", "2; 3;0,2,1;, 3;0,3,2;;",
                " TextureFilename { \"tex.png\n\" }\n"),  // a string over a line break
           Quad("1; 2; 0,0;; {Red}", "2; 3;0,2,1;, 3;0,3,2;;",
                " TextureFilename { \"tex.png }\n"),       // a string never closed
           Quad("1; 2; 0,0;; {Red}", "2; 3;0,2,1;, 3;0,2;;"),     // a short face
           Quad("1; 2; 0,0;; {Red}", "2; 3;0,2,1;, 3;0,9,2;;"),   // a face index past the vertices
           Quad("1; 2; 0,0;; {Red}", "2; 2;0,1;, 3;0,3,2;;"),     // a face of two
           Quad("1; 2; 0,0;; {Red}", "4000000000; 3;0,2,1;;"),    // more faces than the file holds
           Quad("1; 2; 0,0;; {Red}", "2; 3;0,2,1;, 3;0,3,2;;",
                " MeshNormals { 1; 0.0;0.0;-1.0;; 1; 3;0,0,0;; }\n"),  // normals for fewer faces
           std::string("xof 0303txt 0032\nMesh { 4000000000; 0.0;0.0;0.0;; }"),
           std::string("xof 0303txt 0032\nMeshMaterialList { 1; 1; 0;; {Red} }"),
           std::string("xof 0303txt 0032\nMesh { 3; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;x;0.0;; 1; 3;0,1,2;; }"),
       })
    EXPECT_FALSE(Sound(text)) << text;
  std::string nul = Quad("1; 2; 0,0;; {Red}");
  nul[40] = '\0';
  Sound(nul);  // ends, whatever the answer
}

}  // namespace
