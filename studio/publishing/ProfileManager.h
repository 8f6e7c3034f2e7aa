// The encoding profiles: the file names per format, the profile that the
// settings name turned into an EncoderProfile for the writers, and its
// description written into the current settings for the wizard pages. AVI
// and FLV profiles are property sets in the XML form in the user's profile
// folder (the shipped ones are copied there when missing, never over a
// user's file); Windows Media profiles are .prx profile XML (UTF-16) read
// by the Windows Media profile manager; RealMedia profiles are .rpjf job
// files loaded into the RealMedia encoder wrapper, which describes them.
//
// Lifecycle: one per publication on the publisher's stack -> Init -> the
// records are read by the writer -> destruction releases everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/media/WMProfile.h"
#include "studio/properties/Notification.h"
#include "studio/publishing/EncoderProfile.h"

struct IQBPropertySet;
struct IQBRealWrapper;

// The FLV record of an FLV profile set; E_INVALIDARG for a size or rate
// out of range.
HRESULT ReadFlvProfile(IQBPropertySet* set, EncoderProfile* record);

// A profile file's bytes (a path or a resource name; at most 4 MB), and a
// file written beside its path and renamed over it.
bool ReadProfileBytes(const std::u16string& name, std::vector<uint8_t>* out);
bool WriteProfileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

class CProfileManager final : public QBPropertyNotification {
 public:
  enum Format : int32_t { kWindowsMedia = 0, kRealMedia = 1, kAvi = 2, kFlv = 3, kFormatCount = 4 };

  CProfileManager();
  ~CProfileManager() override;
  CProfileManager(const CProfileManager&) = delete;
  CProfileManager& operator=(const CProfileManager&) = delete;

  // Keeps the three (any may be null but the settings), builds the file
  // names, copies the shipped profiles and selects the profile (forced).
  HRESULT Init(IQBPropertySet* settings, IBaseFilter* sourceFilter, IUnknown* realWrapper);
  HRESULT SelectProfile(bool force);
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  // Windows Media (ProfileManagerWindowsMedia.cpp). DescribeWMProfile:
  // -1 without video, -2 without audio, -3 with neither.
  HRESULT SelectWMProfile(int32_t index, bool force);
  HRESULT LoadWMProfile(int32_t index);
  HRESULT DescribeWMProfile();
  HRESULT SaveWMCustomProfile();
  HRESULT LoadWMCustomProfile(std::shared_ptr<WMProfile>* profile);
  // 0 VBR, 1 CBR, 2 quality-based; -1 when VBR meets a codec that cannot do it.
  int32_t GetEncodingMode() const;
  const std::shared_ptr<WMProfile>& WMProfileLoaded() const { return wmProfile_; }

  // RealMedia (ProfileManagerRealMedia.cpp): the wrapper holds the loaded job.
  bool IsRealAvailable() const;
  HRESULT SelectRealProfile(int32_t index, bool force);
  HRESULT LoadRealProfile(const std::u16string& name);
  HRESULT DescribeRealProfile();
  HRESULT SaveRealCustomProfile();
  HRESULT LoadRealCustomProfile(IQBRealWrapper** wrapper);
  EncoderProfile* RealRecord() { return real_.get(); }

  HRESULT SelectAviProfile(int32_t index, bool force);
  HRESULT LoadAviProfileFile(const std::u16string& path);
  HRESULT DescribeAviProfile();
  HRESULT LoadAviCustomProfile(IQBPropertySet** set);
  HRESULT SaveAviCustomProfile(const std::u16string& path);
  HRESULT SelectFlvProfile(int32_t index, bool force);
  HRESULT DescribeFlvProfile();
  HRESULT LoadFlvCustomProfile(IQBPropertySet** set);
  HRESULT SaveFlvCustomProfile();
  // E_FAIL for a name under 4 characters; else the compressor's flags.
  HRESULT GetCompressorCaps(const std::u16string& moniker, LONG* caps);
  bool TestAudioCompressor(const std::u16string& moniker);
  void ReleaseTestGraph();
  void RemoveDVKeys();

  const std::vector<std::u16string>& FileNames(Format format) const { return names_[format]; }
  const std::u16string& ProfileFolder() const { return folder_; }
  EncoderProfile* AviRecord() { return avi_.get(); }
  EncoderProfile* FlvRecord() { return flv_.get(); }
  int32_t SelectedIndex(Format format) const { return selected_[format]; }

 private:
  HRESULT LoadProfileSet(const std::u16string& name, IQBPropertySet** set);
  void WriteDescription(const EncoderProfile& record, bool hasAudio);
  void FreeRecord(Format format);
  // The matching output type of the audio compressor (seven fields).
  HRESULT KeepAudioType(const std::u16string& moniker, IQBPropertySet* profile);
  void CopyShippedProfiles();
  // The shipped .prx (UTF-16 text) or .rpjf files by their raw bytes.
  void CopyShippedRawProfiles(Format format);

  IQBPropertySet* settings_ = nullptr;
  dshow::ComPtr<IBaseFilter> source_;
  IQBRealWrapper* wrapper_ = nullptr;
  std::u16string folder_;
  std::vector<std::u16string> names_[kFormatCount];
  IQBPropertySet* aviSet_ = nullptr;
  IQBPropertySet* flvSet_ = nullptr;
  std::unique_ptr<EncoderProfile> avi_, flv_, real_;
  int32_t selected_[kFormatCount] = {-1, -1, -1, -1};
  dshow::ComPtr<IGraphBuilder> testGraph_;
  dshow::ComPtr<IBaseFilter> testMux_;
  dshow::ComPtr<IDVEnc> dvEnc_;
  std::unique_ptr<WMProfileManager> wmManager_;
  std::shared_ptr<WMProfile> wmProfile_;
  int32_t videoVbrMode_ = 0, audioVbrMode_ = 0;
  int32_t videoClass_ = 0, audioClass_ = 0;
  bool uncompressed_ = false;
  bool wmScript_ = false;
  bool wm9_ = true;
  bool connectMessageShown_ = false;
  bool listening_ = false;
};
