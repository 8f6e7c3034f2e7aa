// The folder module: a folder of numbered pictures read and written as a
// movie, each frame through the image module manager, with alpha computed
// from (and written to) the "black", "white" and "color" matte folders.
// Attached once to a folder named by a folder file or "FOLDER_NAME"; the
// listing made then, plus the files the module adds, is what it sees.
#pragma once

#include <memory>
#include <string>

#include "studio/imaging/FolderFrameList.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageModules.h"

class CQBImageIO_Folder final : public CQBImageIOBase {
 public:
  CQBImageIO_Folder();
  ~CQBImageIO_Folder() override;
  HRESULT Attach(IStream* stream, IQBPropertySet* set) override;
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t format) override;

  // One matted row: alpha from the black and white pictures' difference.
  static HRESULT MatteRow(uint8_t* out, const uint8_t* black, const uint8_t* white, uint32_t width, bool strict);
  // c x 255 / a rounded up, at most 255; 0 for alpha 0.
  static uint8_t Unpremultiply(uint8_t c, uint8_t a);

 private:
  HRESULT AttachFolder(IStream* stream, IQBPropertySet* set);
  HRESULT ReadOutputSettings(IQBPropertySet* set);
  HRESULT ReadFrameFile(FolderFrameList* list, uint32_t position, ImageBuffer* buffer, IQBPropertySet* set);
  HRESULT WriteFrameFile(FolderFrameList* list, const ImageBuffer& picture, IQBPropertySet* set, int64_t number,
                         uint32_t position);
  std::u16string OutputName(int64_t number) const;
  void ReleaseAll();

  std::unique_ptr<FolderFrameList> m_main, m_black, m_white, m_colour;
  std::u16string m_folder;
  int32_t m_headerWidth = 0, m_headerHeight = 0;
  uint64_t m_frames = 0;
  bool m_applyAlpha = false;
  std::string m_outputMime = "image/png";
  std::u16string m_outputPrefix = u"frame", m_outputExtension = u".png";
  uint32_t m_outputBase = 0, m_outputStep = 1;
  ImageBuffer m_icon;
  IQBPropertySet* m_header = nullptr;
  IQBImageIOManager* m_manager = nullptr;
};
