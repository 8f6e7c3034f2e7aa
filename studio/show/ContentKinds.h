// Installs the content kinds that play (sound and video files, pictures) in
// the content factory; the other types stay stored contents. Idempotent.
#pragma once

void RegisterContentKinds();
