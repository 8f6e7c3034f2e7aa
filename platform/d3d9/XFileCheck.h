// A structural check of text X files before the mesh library reads them:
// the library trusts a mesh's counts and indexes (it dereferences missing
// materials, aborts on short faces and sizes its arrays by declared
// counts), so every mesh is checked here: vertices of three numbers, faces
// of three or more indexes below the vertex count, normals with as many
// faces, one texture coordinate per vertex, material lists that hold the
// materials they declare and refer only to materials the file names, no
// count larger than the file could hold. Binary and compressed X files pass
// unchecked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d3d9 {

// False when a text X file's meshes fail the check above.
bool XFileMeshesSound(const uint8_t* data, size_t size);

}  // namespace d3d9
