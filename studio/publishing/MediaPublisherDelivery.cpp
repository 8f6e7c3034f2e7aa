// The publisher's deliveries by e-mail (PublishType 2) and by upload
// (PublishType 3 FTP, 6 the video-hosting service), after the render.
#include <atomic>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/FtpUpload.h"
#include "studio/publishing/MailDelivery.h"
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/ProgressDlg.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/ShortLink.h"

namespace {

constexpr UINT kMsgUploading = 14163;

}  // namespace

// Runs after the render and the side files. Mail is only started here, so its result tells whether
// the thread was started; an upload is followed to its end.
HRESULT CQBMediaPublisher::Deliver(int32_t publishType) {
  // The published file first, then the caption file and the thumbnails.
  std::vector<std::u16string> list = {target_};
  // The side files keep the order in which they were written; for types 3 and 6 the thumbnails
  // stand ahead of the caption file.
  list.insert(list.end(), deliveryList_.begin(), deliveryList_.end());
  if (publishType == 2) {
    MailRequest mail;
    mail.path = target_;
    mail.whatIndex = whatIndex_;
    mail.deliveryList = list;
    return StartMailThread(std::move(mail));
  }
  UploadAccount account;
  ReadUploadAccount(current_, publishType, &account);  // its failure does not stop the upload
  progress_->SetStatus(kMsgUploading, 0);
  progress_->Show();
  progress_->StartTimer();
  CFtpUpload upload(current_, account);
  upload.target = target_;
  std::atomic<UINT> status{0};
  // Only stores the id; the dialog is updated from the step callback below. If several ids arrive
  // between two steps, the last one wins.
  upload.status = [&status](UINT id) { status = id; };
  HRESULT hr = upload.Run(list, false, [&] {
    if (abortRequested_ || ReadPubFlag(abortSet_, "AbortGraph", false)) upload.Abort();
    if (const UINT id = status.exchange(0)) progress_->SetStatus(id, 0);
    PumpStep();
  });
  // Picks up an id stored after the last step, which would otherwise not be shown.
  if (const UINT id = status.exchange(0)) progress_->SetStatus(id, 0);
  if (FAILED(hr)) {
    // A stopped upload skips the failure text and the wait for OK.
    if (hr != kUploadStopped) {
      progress_->SetStatus(kMsgUploadFailed, 0);
      progress_->WaitForOk(false);
    }
    // The property is kept only after a successful upload, when it holds the local file's write
    // time.
    current_->RemoveProp(AtomFromName("LastWriteTime"), 0, QBPS_DEFAULT_INDEX, true);
    return hr;
  }
  const uint64_t written = LocalWriteTime(target_);
  current_->SetProp(QBATOM_DATA, 0, AtomFromName("LastWriteTime"), &written, sizeof(written));
  if (publishType == 6) {
    IQBPropertySet* vlogger = nullptr;
    if (SUCCEEDED(pgetf(current_, "Vlogger%p", &vlogger)) && vlogger) {
      const std::u16string remote = RemoteNameFor(account, target_);
      psetf(vlogger, "RemoteFile%S", remote.c_str());
      vlogger->Release();
    }
  }
  if (ReadPubFlag(current_, "ELink", false)) {
    MailRequest mail;
    mail.linkMode = true;
    mail.whatIndex = whatIndex_;
    mail.bodyText = BuildShortLink(current_, account, target_);
    // The upload's result stands even if this link mail cannot be started.
    StartMailThread(std::move(mail));
  }
  return hr;
}
