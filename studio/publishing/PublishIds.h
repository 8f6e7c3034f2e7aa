// Result codes, message ids and class ids of publishing.
#pragma once

#include "platform/win32/ResultCodes.h"

// Result codes of a publication.
inline constexpr HRESULT kPubEncoderError = MakeHResult(0xC6720001);
// The codes here have their top bit set, so FAILED holds for them. The high half separates the
// families: 0xC672 for publishing and 0xC666 for tape.
inline constexpr HRESULT kPubGraphError = MakeHResult(0xC6720002);
inline constexpr HRESULT kPubAborted = MakeHResult(0xC6720003);
inline constexpr HRESULT kPubUploadStopped = MakeHResult(0xC6720004);
inline constexpr HRESULT kPubUploadFailed = MakeHResult(0xC6720005);
inline constexpr HRESULT kPubQuotaExceeded = MakeHResult(0xC6720006);
inline constexpr HRESULT kTapeCancelled = MakeHResult(0xC6660001);
inline constexpr HRESULT kTapeGraphError = MakeHResult(0xC6660002);

// Message ids of the language library.
enum PubMessage : UINT {
  // The UINT base lets these ids go straight to PubString without a cast.
  kMsgStatusWeb = 14022,
  kMsgStatusTemplate = 14037,
  // The format page also has a control numbered 14042; string ids and control ids are looked up
  // separately and do not clash.
  kMsgOkClose = 14042,
  kMsgFlvSecondPass = 14043,
  kMsgLaunchCheck = 14052,
  kMsgExtraWarning = 14089,
  kMsgFolderName = 14154,
  kMsgProfilesFolder = 14155,
  kMsgProfileFailed = 14156,
  kMsgStatusAvi = 14157,
  kMsgStatusRm = 14158,
  kMsgStatusAviRaw = 14159,
  kMsgStatusWm = 14160,
  kMsgStatusDone = 14161,
  kMsgRenderFailed = 14162,
  kMsgUploadFailed = 14165,
  kMsgCancelCaption = 14191,
  kMsgDefaultShowName = 14205,
  kMsgDefaultAuthor = 14210,
  kMsgDefaultCopyright = 14211,
  kMsgProfileCaption = 14225,
  kMsgNoVideoCodec = 14227,
  kMsgProfileSaveFailed = 14239,
  kMsgAudioConnect = 14240,
  kMsgFolderFailed = 14248,
  kMsgCancelRendering = 14251,
  kMsgCancelQuestion = 14252,
  kMsgPercentSuffix = 14253,
  kMsgTapeTransfer = 14259,
  kMsgStatusTape = 14260,
  kMsgTapeFailed = 14261,
  kMsgStatusFlv2 = 14274,
  kMsgStatusFlv = 14275,
  kMsgTapeDone = 14287,
  kMsgStatusRm2 = 14298,
  kMsgStatusWm2 = 14299,
  kMsgFirstPassPrefix = 14359,
  kMsgLaunchWeb = 14364,
  kMsgProfileCaption2 = 14379,
  kMsgNoPlayer = 14380,
  // SetDefaultSettings loads this text and puts it into the default author. The format page uses
  // the same number for this string and for its RSS box.
  kMsgProduct = 14709,
};

// Message box flags and answers.
inline constexpr UINT kBoxOk = 0x0, kBoxYesNo = 0x4, kBoxIconStop = 0x10, kBoxIconWarning = 0x30;
// What opening a document answers when no program is associated.
inline constexpr int kNoAssociation = 31;
// The values equal the Win32 IDOK, IDCANCEL, IDYES and IDNO, so a dialog's answer can be compared
// without translation.
inline constexpr int kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7;
