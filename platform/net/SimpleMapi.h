// Simple MAPI's MAPISendMail with the mail client's own dialog, over the
// desktop's xdg-email: the message becomes the argument vector
// "xdg-email --utf8 --subject S --body B [--attach FILE]..." (never a
// shell line); the desktop's mail client supplies the recipients, as the
// dialog did. Exit 0 is sent, 4 MAPI_E_FAILURE, 3 or no xdg-email
// MAPI_E_LOGIN_FAILURE, any other the user's close (MAPI_USER_ABORT).
// Texts are UTF-8. Blocks until xdg-email ends.
#pragma once

#include <cstdint>

using LHANDLE = uintptr_t;

struct MapiFileDesc {
  uint32_t ulReserved = 0;
  uint32_t flFlags = 0;
  uint32_t nPosition = 0xFFFFFFFFu;
  const char* lpszPathName = nullptr;
  const char* lpszFileName = nullptr;
  void* lpFileType = nullptr;
};

struct MapiMessage {
  uint32_t ulReserved = 0;
  const char* lpszSubject = nullptr;
  const char* lpszNoteText = nullptr;
  const char* lpszMessageType = nullptr;
  const char* lpszDateReceived = nullptr;
  const char* lpszConversationID = nullptr;
  uint32_t flFlags = 0;
  void* lpOriginator = nullptr;
  uint32_t nRecipCount = 0;
  void* lpRecips = nullptr;
  uint32_t nFileCount = 0;
  MapiFileDesc* lpFiles = nullptr;
};

inline constexpr uint32_t SUCCESS_SUCCESS = 0, MAPI_USER_ABORT = 1, MAPI_E_FAILURE = 2, MAPI_E_LOGIN_FAILURE = 3;
inline constexpr uint32_t MAPI_DIALOG = 0x8;

uint32_t MAPISendMail(LHANDLE session, uintptr_t uiParam, const MapiMessage* message, uint32_t flags,
                      uint32_t reserved);
// Whether the desktop's mail starter (xdg-email) is on PATH.
bool MailStarterAvailable();
