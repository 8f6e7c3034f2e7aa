// Class and interface ids of the shell's objects.
#pragma once

#include "platform/com/Guid.h"
#include "studio/shell/sysconfig/SysConfigIds.h"

// {E3E5CF69-9143-4F84-B30D-5F899BA55749}
inline constexpr IID IID_IQBTavUIMgr = {0xE3E5CF69, 0x9143, 0x4F84, {0xB3, 0x0D, 0x5F, 0x89, 0x9B, 0xA5, 0x57, 0x49}};
// {D3EBC014-9271-47C0-9F83-DDACBB16E299}
inline constexpr CLSID CLSID_CTavishView = {0xD3EBC014, 0x9271, 0x47C0, {0x9F, 0x83, 0xDD, 0xAC, 0xBB, 0x16, 0xE2, 0x99}};
