// An animated-title content (ContentType 38): a movie with a title page laid
// over it. A program file (".pgx", a property-set file) names the title
// document and the movie, found in the folder "Elements" beside it; the
// title picture is the image kind's overlay, the movie plays through a media
// server (the image-sequence server for ".qbv") into a second video source,
// the video object's main picture.
//
// Lifecycle: the program file is read only by SetPath; the movie objects
// live from the first Prepare to the Reset that brings the count to 0.
#pragma once

#include "studio/show/ImageContent.h"

// {54CA274A-C0B9-48C8-9059-F1E2B9E53419}
extern const GUID kAnimatedTitleFileType;

class CQBContentAnimTitle : public CQBContentImg {
 public:
  CQBContentAnimTitle(IQBShowHost* host, int32_t type);
  CQBContentAnimTitle(IQBShowHost* host, IQBPropertySet* set);
  ~CQBContentAnimTitle() override;

  HRESULT BindProperties() override;
  HRESULT SetPath(const std::u16string* programFile, bool updateThumbnail) override;
  // The thumbnail of the program file's default frame.
  HRESULT UpdateThumbnail() override;
  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Reset() override;
  HRESULT Pause() override;
  bool CanPreload(int32_t layer, int32_t slot) override { return StaysFrozen(layer, slot); }
  HRESULT ApplyServerSettings(IQBAVS1_MediaServer* server) override { return ApplyMovieSettings(server); }

  // The show's "Export_files" copy of the value's file when it exists, else the value.
  std::u16string GetPlayPath(const std::u16string& value);
  std::u16string GetTitleFileFullPath();
  std::u16string GetAnimationFullPath();
  IQBAVS1_VideoSource* MovieSource() const { return movieSource_; }

 private:
  // Binds "PGXPath" and "AnimationPath" (stored values read).
  void BindOwn();
  HRESULT OpenMovie();
  void ReleaseMovie();

  Property<std::u16string> pgxPath_;
  Property<std::u16string> animationPath_;
  IQBAVS1_VideoSource* movieSource_ = nullptr;
  IQBPropertySet* movieSourceSet_ = nullptr;
  std::u16string playPath_;
};
