/*
 * Loads .x models through Assimp into one vertex buffer and one index buffer, with a subset for
 * each material. A wide path is converted and passed to the narrow loader, which reads the file
 * and passes its bytes to the in-memory loader; that one checks the data before importing it. The
 * imported scene is then flattened into arrays, uploaded by the mesh object, and its materials are
 * packed into a single buffer. Entry i of the attribute table and entry i of the material buffer
 * describe the same material, so callers set material i and draw subset i. Returned objects carry
 * one reference that the caller must release.
 */
#include "platform/d3d9/D3dxMesh.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/d3d9/PathText.h"
#include "platform/d3d9/XFileCheck.h"

namespace {

// Reference counting and QueryInterface of the D3DX objects here.
template <typename Derived, typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  // Answers only to IUnknown and the one interface given at construction, with the same pointer
  // for both. Success adds a reference that the caller must release; an unknown IID sets the
  // output to null.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  // fetch_sub returns the old count, so 1 gives left = 0 and the object is deleted. The result
  // comes from the local copy because refs_ no longer exists by then. The cast to Derived makes
  // the derived destructor run.
  ULONG Release() override {
    uint32_t left = refs_.fetch_sub(1) - 1;
    if (!left) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  // Starts at 1, owned by whoever called new, so no AddRef follows construction and a single
  // Release destroys the object.
  std::atomic<uint32_t> refs_{1};
  // Held by reference, not copied, so the IID passed in must outlive this object.
  const IID& iid_;
};

// A zero-filled block whose size is fixed at construction, so pointers into it stay valid until
// the last Release. The material buffer depends on this, as its texture names are pointers into
// its own memory.
class Buffer final : public ComObject<Buffer, ID3DXBuffer> {
 public:
  explicit Buffer(DWORD size) : ComObject(IID_ID3DXBuffer), data_(size, 0) {}
  void* GetBufferPointer() override { return data_.empty() ? nullptr : data_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(data_.size()); }

 private:
  std::vector<uint8_t> data_;
};

struct MeshVertex {
  // Field order must match kMeshFvf: position, normal, then one pair of texture coordinates, 32
  // bytes in all. Change both together, or the device will misread the vertices.
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kMeshFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// One reference on the device is held for the whole life of the mesh. Construction creates no
// buffers; Init must succeed before any other method is used.
class Mesh final : public ComObject<Mesh, ID3DXMesh> {
 public:
  Mesh(IDirect3DDevice9* device, DWORD options) : ComObject(IID_ID3DXMesh), device_(device), options_(options) {
    device_->AddRef();
  }
  ~Mesh() {
    // Either buffer can still be null here, when Init failed part way.
    if (vb_) vb_->Release();
    if (ib_) ib_->Release();
    device_->Release();
  }

  // An early return may leave one buffer created; the caller then releases the mesh and the
  // destructor cleans up.
  HRESULT Init(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices,
               std::vector<D3DXATTRIBUTERANGE> table) {
    // Managed buffers are the default because they survive a device reset without being reloaded.
    D3DPOOL vbPool = (options_ & D3DXMESH_VB_SYSTEMMEM) ? D3DPOOL_SYSTEMMEM : D3DPOOL_MANAGED;
    D3DPOOL ibPool = (options_ & D3DXMESH_IB_SYSTEMMEM) ? D3DPOOL_SYSTEMMEM : D3DPOOL_MANAGED;
    // With 0xFFFF vertices the highest index is 0xFFFE, which fits 16 bits; one more vertex forces
    // 32-bit indices even if the caller did not ask for them.
    wide_ = (options_ & D3DXMESH_32BIT) || vertices.size() > 0xFFFF;
    HRESULT hr = device_->CreateVertexBuffer(static_cast<UINT>(vertices.size() * sizeof(MeshVertex)), 0, kMeshFvf,
                                             vbPool, &vb_, nullptr);
    if (FAILED(hr)) return hr;
    UINT isize = wide_ ? 4 : 2;
    hr = device_->CreateIndexBuffer(static_cast<UINT>(indices.size() * isize), 0,
                                    wide_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16, ibPool, &ib_, nullptr);
    if (FAILED(hr)) return hr;
    void* p = nullptr;
    vb_->Lock(0, 0, &p, 0);
    std::memcpy(p, vertices.data(), vertices.size() * sizeof(MeshVertex));
    vb_->Unlock();
    ib_->Lock(0, 0, &p, 0);
    if (wide_) {
      std::memcpy(p, indices.data(), indices.size() * 4);
    } else {
      auto* q = static_cast<uint16_t*>(p);
      // The narrowing loses nothing: wide_ is false only up to 0xFFFF vertices, and FromScene has
      // checked each index against its mesh.
      for (size_t i = 0; i < indices.size(); ++i) q[i] = static_cast<uint16_t>(indices[i]);
    }
    ib_->Unlock();
    vertexCount_ = static_cast<DWORD>(vertices.size());
    faceCount_ = static_cast<DWORD>(indices.size() / 3);
    table_ = std::move(table);
    return D3D_OK;
  }

  // Draws with whatever material, textures and transforms are set on the device, and leaves its
  // own FVF, stream and index settings behind. An id with no matching range draws nothing and
  // still returns D3D_OK.
  HRESULT DrawSubset(DWORD attribId) override {
    HRESULT hr = D3D_OK;
    for (const D3DXATTRIBUTERANGE& r : table_) {
      // Materials without triangles keep an empty range in the table, and there is nothing to draw
      // for those.
      if (r.AttribId != attribId || r.FaceCount == 0) continue;
      device_->SetVertexDeclaration(nullptr);
      device_->SetFVF(kMeshFvf);
      device_->SetStreamSource(0, vb_, 0, sizeof(MeshVertex));
      device_->SetIndices(ib_);
      // The base vertex is 0 because the stored indices already count from the start of the shared
      // vertex buffer. Faces become indices by tripling: FaceStart 12 starts at index 36.
      hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount, r.FaceStart * 3,
                                         r.FaceCount);
      if (FAILED(hr)) return hr;
    }
    return hr;
  }
  DWORD GetNumFaces() override { return faceCount_; }
  DWORD GetNumVertices() override { return vertexCount_; }
  DWORD GetFVF() override { return kMeshFvf; }
  DWORD GetNumBytesPerVertex() override { return sizeof(MeshVertex); }
  // Reports 32-bit indices also when the vertex count forced them, so callers locking the index
  // buffer know the element size.
  DWORD GetOptions() override { return options_ | (wide_ ? D3DXMESH_32BIT : 0); }
  // Like the two buffer getters below, this adds a reference that the caller must release.
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = device_;
    device_->AddRef();
    return D3D_OK;
  }
  HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = vb_;
    vb_->AddRef();
    return D3D_OK;
  }
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = ib_;
    ib_->AddRef();
    return D3D_OK;
  }
  // Offset 0 and size 0 lock the whole buffer; the data is an array of MeshVertex.
  HRESULT LockVertexBuffer(DWORD flags, void** data) override { return vb_->Lock(0, 0, data, flags); }
  HRESULT UnlockVertexBuffer() override { return vb_->Unlock(); }
  HRESULT LockIndexBuffer(DWORD flags, void** data) override { return ib_->Lock(0, 0, data, flags); }
  HRESULT UnlockIndexBuffer() override { return ib_->Unlock(); }
  // Call with a null table to learn the count, then again with an array. The size is only written,
  // never read as a capacity, so the array must have room for the whole table.
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    if (table) std::copy(table_.begin(), table_.end(), table);
    *size = static_cast<DWORD>(table_.size());
    return D3D_OK;
  }

 private:
  IDirect3DDevice9* device_;
  DWORD options_;
  bool wide_ = false;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  IDirect3DIndexBuffer9* ib_ = nullptr;
  DWORD vertexCount_ = 0, faceCount_ = 0;
  std::vector<D3DXATTRIBUTERANGE> table_;
};

// The key, type and index parameters match the three arguments that each AI_MATKEY_COLOR macro
// expands to.
D3DCOLORVALUE Color(const aiMaterial* m, const char* key, unsigned type, unsigned index, D3DCOLORVALUE fallback) {
  aiColor4D c;
  if (aiGetMaterialColor(m, key, type, index, &c) == aiReturn_SUCCESS) return {c.r, c.g, c.b, c.a};
  return fallback;
}

// The scene stays the caller's to release; everything needed from it is copied. The outputs are
// set only after the last step that can return an error.
HRESULT FromScene(const aiScene* scene, DWORD options, IDirect3DDevice9* device, ID3DXBuffer** materials,
                  DWORD* numMaterials, ID3DXMesh** out) {
  // A failed import arrives here as a null scene.
  if (!scene || !scene->mRootNode || scene->mNumMeshes == 0) return D3DXERR_INVALIDDATA;
  // Group the meshes by material: one subset each.
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<D3DXATTRIBUTERANGE> table;
  // Scanning all meshes once per material keeps each subset contiguous. A scene without materials
  // still gets one pass, which puts all its triangle meshes in subset 0.
  for (unsigned mat = 0; mat < std::max(1u, scene->mNumMaterials); ++mat) {
    // Faces and vertices gathered so far mark where this subset starts; both counts stay 0 until
    // the meshes have been added.
    D3DXATTRIBUTERANGE range{mat, static_cast<DWORD>(indices.size() / 3), 0, static_cast<DWORD>(vertices.size()), 0};
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
      const aiMesh* m = scene->mMeshes[i];
      if (m->mMaterialIndex != mat && !(scene->mNumMaterials == 0 && mat == 0)) continue;
      if (!(m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
      // Indices in each mesh count from 0, so they are shifted by the vertices already stored:
      // after 24 vertices, index 5 becomes 29.
      uint32_t base = static_cast<uint32_t>(vertices.size());
      for (unsigned v = 0; v < m->mNumVertices; ++v) {
        // Without normals or texture coordinates the vertex keeps the normal (0, 0, 1) and the
        // coordinates (0, 0).
        MeshVertex mv{m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z, 0, 0, 1, 0, 0};
        if (m->mNormals) {
          mv.nx = m->mNormals[v].x;
          mv.ny = m->mNormals[v].y;
          mv.nz = m->mNormals[v].z;
        }
        if (m->mTextureCoords[0]) {
          mv.u = m->mTextureCoords[0][v].x;
          mv.v = m->mTextureCoords[0][v].y;
        }
        vertices.push_back(mv);
      }
      for (unsigned f = 0; f < m->mNumFaces; ++f) {
        const aiFace& face = m->mFaces[f];
        if (face.mNumIndices != 3) continue;
        bool ok = true;
        // Checked before base is added, because afterwards a bad index could land on another
        // mesh's vertices and go unnoticed.
        for (int k = 0; k < 3; ++k) ok = ok && face.mIndices[k] < m->mNumVertices;
        if (!ok) return D3DXERR_INVALIDDATA;
        for (int k = 0; k < 3; ++k) indices.push_back(base + face.mIndices[k]);
      }
    }
    // If the first material gave 12 triangles and this one 4, there are 48 indices, so 48 / 3 - 12
    // = 4.
    range.FaceCount = static_cast<DWORD>(indices.size() / 3) - range.FaceStart;
    range.VertexCount = static_cast<DWORD>(vertices.size()) - range.VertexStart;
    // Pushed even when empty, so that positions in the table keep matching material numbers.
    table.push_back(range);
  }
  if (indices.empty()) return D3DXERR_INVALIDDATA;
  // At this cap the vertices take 16,777,215 * 32 = 536,870,880 bytes, so the 32-bit size passed
  // in Init cannot overflow.
  if (vertices.size() > 0xFFFFFF) return D3DXERR_INVALIDDATA;
  auto* mesh = new (std::nothrow) Mesh(device, options);
  if (!mesh) return E_OUTOFMEMORY;
  HRESULT hr = mesh->Init(vertices, indices, table);
  if (FAILED(hr)) {
    // Drops the only reference, which also frees any buffer Init had created.
    mesh->Release();
    return hr;
  }
  DWORD count = static_cast<DWORD>(table.size());
  if (materials) {
    // Names are collected first because their total length is needed to size the buffer, which
    // holds the D3DXMATERIAL array followed by the texts. Names of 5 and 8 characters add 6 + 9 =
    // 15 bytes with their terminators.
    std::vector<std::string> names(count);
    size_t strings = 0;
    for (DWORD i = 0; i < count && i < scene->mNumMaterials; ++i) {
      aiString path;
      if (aiGetMaterialTexture(scene->mMaterials[i], aiTextureType_DIFFUSE, 0, &path, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr) == aiReturn_SUCCESS)
        names[i] = path.C_Str();
      if (!names[i].empty()) strings += names[i].size() + 1;
    }
    ID3DXBuffer* buffer = nullptr;
    hr = D3DXCreateBuffer(static_cast<DWORD>(count * sizeof(D3DXMATERIAL) + strings), &buffer);
    if (FAILED(hr)) {
      mesh->Release();
      return hr;
    }
    auto* mats = static_cast<D3DXMATERIAL*>(buffer->GetBufferPointer());
    // The texts begin right after the last struct. The file name pointers lead here, so they are
    // valid only while the caller keeps the buffer.
    char* text = reinterpret_cast<char*>(mats + count);
    for (DWORD i = 0; i < count; ++i) {
      D3DMATERIAL9& d = mats[i].MatD3D;
      d = D3DMATERIAL9{};
      // White is what remains when the material has no diffuse colour or the scene has no
      // materials.
      d.Diffuse = {1, 1, 1, 1};
      if (i < scene->mNumMaterials) {
        const aiMaterial* m = scene->mMaterials[i];
        d.Diffuse = Color(m, AI_MATKEY_COLOR_DIFFUSE, d.Diffuse);
        d.Ambient = Color(m, AI_MATKEY_COLOR_AMBIENT, {0, 0, 0, 1});
        d.Specular = Color(m, AI_MATKEY_COLOR_SPECULAR, {0, 0, 0, 1});
        d.Emissive = Color(m, AI_MATKEY_COLOR_EMISSIVE, {0, 0, 0, 1});
        ai_real power = 0;
        if (aiGetMaterialFloat(m, AI_MATKEY_SHININESS, &power) == aiReturn_SUCCESS) d.Power = power;
        float opacity = 1;
        // Has to follow the diffuse colour, which would otherwise overwrite this alpha.
        if (aiGetMaterialFloat(m, AI_MATKEY_OPACITY, &opacity) == aiReturn_SUCCESS) d.Diffuse.a = opacity;
      }
      mats[i].pTextureFilename = nullptr;
      if (!names[i].empty()) {
        std::memcpy(text, names[i].c_str(), names[i].size() + 1);
        mats[i].pTextureFilename = text;
        text += names[i].size() + 1;
      }
    }
    *materials = buffer;
  }
  // Equals the number of subsets, so it is 1 for a scene without materials.
  if (numMaterials) *numMaterials = count;
  *out = mesh;
  return D3D_OK;
}

// FromScene relies on these steps. It keeps only three-index faces, hence the triangulation and
// the sorting by primitive type, and it reads the mesh list without walking the nodes, so node
// transforms must already be baked into the vertices. The conversion gives Direct3D's left-handed
// axes, winding and texture origin.
constexpr unsigned kSteps = aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_ConvertToLeftHanded |
                            aiProcess_GenNormals | aiProcess_SortByPType | aiProcess_JoinIdenticalVertices;

void ClearOuts(ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effects, DWORD* num, ID3DXMesh** mesh) {
  if (adjacency) *adjacency = nullptr;
  if (materials) *materials = nullptr;
  if (effects) *effects = nullptr;
  if (num) *num = 0;
  if (mesh) *mesh = nullptr;
}

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // Allocation failure becomes an error code here, so callers test the HRESULT instead of
  // catching.
  try {
    *buffer = new Buffer(size);
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice9* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effectInstances,
                                  DWORD* numMaterials, ID3DXMesh** mesh) {
  // Runs before the argument check, so a rejected call still leaves null outputs rather than stale
  // pointers.
  ClearOuts(adjacency, materials, effectInstances, numMaterials, mesh);
  if (!data || !device || !mesh) return D3DERR_INVALIDCALL;
  // Must stay ahead of the import, so that data failing the check never reaches Assimp.
  if (!d3d9::XFileMeshesSound(static_cast<const uint8_t*>(data), size)) return D3DXERR_INVALIDDATA;
  try {
    // Memory carries no file extension, so the "x" hint tells Assimp which format to expect.
    const aiScene* scene = aiImportFileFromMemory(static_cast<const char*>(data), size, kSteps, "x");
    HRESULT hr = FromScene(scene, options, device, materials, numMaterials, mesh);
    // Can be released now, since the mesh and material buffer hold copies and no pointers into the
    // scene.
    if (scene) aiReleaseImport(scene);
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // Other exceptions are reported as bad data, so none leaves this function.
    return D3DXERR_INVALIDDATA;
  }
}

HRESULT D3DXLoadMeshFromXA(const char* path, DWORD options, IDirect3DDevice9* device, ID3DXBuffer** adjacency,
                           ID3DXBuffer** materials, ID3DXBuffer** effectInstances, DWORD* numMaterials,
                           ID3DXMesh** mesh) {
  ClearOuts(adjacency, materials, effectInstances, numMaterials, mesh);
  if (!path || !device || !mesh) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> bytes;
  // A failed read is reported as not found, which sets it apart from a file that was read but
  // rejected.
  if (!d3d9::ReadWholeFile(d3d9::NormalisePath(path), &bytes)) return D3DERR_NOTFOUND;
  return D3DXLoadMeshFromXInMemory(bytes.data(), static_cast<DWORD>(bytes.size()), options, device, adjacency,
                                   materials, effectInstances, numMaterials, mesh);
}

HRESULT D3DXLoadMeshFromXW(const WCHAR* path, DWORD options, IDirect3DDevice9* device, ID3DXBuffer** adjacency,
                           ID3DXBuffer** materials, ID3DXBuffer** effectInstances, DWORD* numMaterials,
                           ID3DXMesh** mesh) {
  if (!path) return D3DERR_INVALIDCALL;
  // The temporary UTF-8 string lives until the whole call has returned, so the pointer from
  // c_str() stays valid throughout the load.
  return D3DXLoadMeshFromXA(d3d9::Utf16ToUtf8Path(path).c_str(), options, device, adjacency, materials,
                            effectInstances, numMaterials, mesh);
}
