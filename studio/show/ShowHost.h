// What the show model asks of the program around it (the controller, the
// engine manager, the director, the main view and the thumbnail cache). The
// headless host answers for a program without them: the cameras of the input
// control it is given (none without one), an idle director, the folders it
// is given, an engine manager that keeps only its layer grid and running
// effects, a view that holds the script, plain stock thumbnails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/show/LayerGrid.h"

class CQBAction;
class CQBContent;
class CQBEffect;
class CQBInputCtrl;
class CQBShow;
class IQBShowEngine;
class QBHeadlessEngine;
struct IQBPropertySet;
class UndoRedoable;

class IQBShowHost {
 public:
  virtual ~IQBShowHost() = default;
  // The application folder that stored paths are relative to.
  virtual std::u16string ApplicationFolder() = 0;
  // The program's Content folder, which content media paths stored by the
  // show wizard ("/Graphics/...") are below; empty when there is none.
  virtual std::u16string ContentFolder() { return {}; }
  // The media folder of the current show, with its trailing separator;
  // empty without a show.
  virtual std::u16string ShowFilesFolder() = 0;
  // The active camera content of an input (0-2), or null. Not owned by the caller.
  virtual CQBContent* GetActiveCamera(int32_t input) = 0;
  // A content's setting changed in a way that marks the show modified.
  virtual void MarkShowModified() = 0;
  // The show's total length in 100 ns (0 without a show).
  virtual int64_t ShowTotalLength() { return 0; }
  // The show's "Framerate" and the engine's measured frame rate.
  virtual double ShowFrameRate() { return 30.0; }
  virtual double EngineFrameRate() { return 30.0; }
  // The controller's "Pause" setting: seconds an overlay holds (2.0 by default).
  virtual float PauseSetting() { return 2.0f; }
  // The version string of the program, written into a saved show.
  virtual std::u16string ProgramVersion() { return u"3.0.0000.0"; }
  // The view's translation of an effect's label or help text; E_FAIL when it has none.
  virtual HRESULT LookupEffectName(const std::u16string& /*key*/, std::u16string* /*text*/) { return E_FAIL; }
  // An effect's timing changed: the show recalculates its times.
  virtual void RecalculateTimes() {}
  // The main view's teleprompter line height, and the controller's "AdvAmt" taken from it.
  virtual float TeleprompterLineHeight() { return 0.0f; }
  virtual void TakeAdvanceAmount(int32_t) {}
  // The show's "ScrollSpeed" changed: the director takes it.
  virtual void TakeScrollSpeed(int32_t /*speed*/) {}
  // The show's "FontHeight" changed: the controller's "FontHeight",
  // "FontFlags", "FontUseCustom" and "FontName" take the show's.
  virtual void TakeTeleprompterFont(int32_t /*height*/, int32_t /*flags*/, int32_t /*useCustom*/,
                                    const std::u16string& /*name*/) {}

  // A pause effect ran: the director's pause flag is set, the controller
  // pauses and the view's run state is cleared.
  virtual void PauseShow() {}
  // The engine manager takes a finished effect off its running list.
  virtual void FinishEffect(CQBEffect*, bool /*final*/) {}

  // The engine manager's layer grid; null without an engine manager.
  virtual QBLayerGrid* LayerGrid() { return nullptr; }
  // A content is being deleted: the engine manager forgets every place it
  // holds and the current show every input it shows (ShowHostSources.cpp).
  virtual void ForgetContent(CQBContent* content);
  // An action or an effect is being deleted: nothing the program holds of it
  // (the engine's running list, the director's pending action, the
  // controller's current and running ones) may reach it afterwards.
  virtual void ForgetAction(CQBAction* /*action*/) {}
  virtual void ForgetEffect(CQBEffect* effect);

  // The main view's teleprompter: its script text and font.
  virtual void SetTeleprompterText(const std::u16string&, int32_t /*fontHeight*/, const std::u16string& /*fontName*/,
                                   int32_t /*fontFlags*/) {}
  virtual std::u16string GetTeleprompterText() { return {}; }
  // Fills "TEXTLINE", "CHARINDEX", "CHAROFFSET" and "TIMEOFFSET" for the script's lines; 0 on success.
  virtual HRESULT ExportTeleprompterLines(IQBPropertySet*) { return E_NOTIMPL; }

  // The thumbnail cache's stock picture `index` (a camera's is "ID" + 7), 64 x 48.
  virtual HRESULT GetStockThumbnail(int32_t, ImageBuffer*) { return E_NOTIMPL; }
  // The thumbnail cache's 64 x 48 thumbnail of a file (a picture, or a
  // movie's frame at `seconds`; -1.0 its default frame).
  virtual HRESULT RequestIcon(const std::u16string& /*path*/, double /*seconds*/, ImageBuffer*) { return E_NOTIMPL; }

  // The engine manager the contents' engine objects live in; null without one.
  virtual IQBShowEngine* Engine() { return nullptr; }
  // Controller settings the contents read.
  virtual bool FreezeBackgrounds() { return false; }
  virtual bool UseHalfResImages() { return false; }
  // The controller's "KeyerVersion" (0: the first keyer) and "UseHalfResDVPreview".
  virtual int32_t KeyerVersion() { return 0; }
  virtual bool UseHalfResDVPreview() { return false; }
  virtual bool EnableMipMap() { return false; }
  virtual bool EnableHiResPrev() { return false; }
  // "DefaultStillLength" in seconds.
  virtual float DefaultStillLength() { return 0.0333f; }
  // The show wizard's temporary folder (the user data folder's "Wizard/Temp"); empty without one.
  virtual std::u16string WizardTempFolder() { return {}; }
  // While the show wizard's answers build a new show: the "ShowWizard"
  // settings (not owned); null otherwise.
  virtual IQBPropertySet* WizardShowSettings() { return nullptr; }
  // The type of the controller's current action (ActType; 0 none).
  virtual int32_t CurrentActionType() { return 0; }

  // The controller's live microphone of an input (its microphone, or the
  // camera whose own sound that microphone is) and its active one (while
  // reviewing or publishing the take player that plays that sound); an
  // input outside 0-2 is the current audio input; null when none.
  virtual CQBContent* GetLiveMic(int32_t /*input*/) { return nullptr; }
  virtual CQBContent* GetActiveMic(int32_t /*input*/) { return nullptr; }
  // The controller's input control (not owned), or null.
  virtual CQBInputCtrl* InputControl() const { return nullptr; }

  // What effects fall back on while they start their sources (ShowHostSources.cpp).
  // The current show (not owned), or null.
  virtual CQBShow* CurrentShow() { return nullptr; }
  // The show's input content of an input (the key background behind its
  // camera): the show's active input content; null without one.
  virtual CQBContent* ShowInput(int32_t input);
  // The undo manager the show's own edits are recorded on (ShowHostUndo.cpp):
  // the program's.
  virtual UndoRedoable* UndoManager();
  // A new default content for a show's input (the caller owns it), or null.
  virtual CQBContent* CreateDefaultInputContent() { return nullptr; }
  // The controller's black picture (shown for an input that is not
  // prepared) and its missing-input picture; null when it has none.
  virtual CQBContent* BlackPicture() { return nullptr; }
  virtual CQBContent* MissingInputPicture() { return nullptr; }
  // The controller's preview of an input starts again (input switch previews).
  virtual void RestartPreviewOf(int32_t /*input*/) {}
  // Before an effect rebuilds its camera sources: the engine stops
  // rendering and the controller stops its layers.
  virtual void StopForSourceChange() {}
  // Before the show's background setting rebuilds the current input's
  // background: a running action's content is finished and the layers
  // stop, the engine stops rendering and layer 1 is cleared.
  virtual void StopForBackgroundChange() {}
  // The controller's "FreezeVScreen" setting.
  virtual bool FreezeVScreen() { return false; }

  // An action whose sources are missing: the controller selects it, the
  // script goes to it and the layers stop.
  virtual void SelectBrokenAction(CQBAction*) {}
  // The view moves an action and the ones after it by dy script units;
  // failure when it moves nothing.
  virtual HRESULT ShiftTeleprompterActions(CQBAction*, float /*dy*/) { return E_NOTIMPL; }
  // The controller's look-ahead in script units; false when the host holds none.
  virtual bool GetLookAhead(int32_t* /*out*/) { return false; }

  // The show's inputs and the previews.
  // The current video input (0-2).
  virtual int32_t GetCurrentInput() { return 0; }
  // The content a preview shows next (the controller's pending content).
  virtual void SetPendingContent(CQBContent* /*content*/) {}
};

// `out` emptied, then the host's thumbnail of `path` (RequestIcon); left
// empty when the host gives none. The host's result (E_FAIL without a host).
HRESULT RequestFileThumbnail(IQBShowHost* host, const std::u16string& path, double seconds, ImageBuffer* out);

// The absolute form of a stored path against the host's application and
// Content folders (showpaths::Resolve); as stored without a host.
std::u16string ResolveStoredPath(IQBShowHost* host, const std::u16string& stored);

class HeadlessShowHost : public IQBShowHost {
 public:
  explicit HeadlessShowHost(std::u16string applicationFolder = {});
  ~HeadlessShowHost() override;
  // The headless engine manager over the host's grid, made on first use.
  IQBShowEngine* Engine() override;
  QBHeadlessEngine* HeadlessEngine();
  std::u16string ApplicationFolder() override { return appFolder_; }
  std::u16string ContentFolder() override { return contentFolder_; }
  void SetContentFolder(std::u16string folder) { contentFolder_ = std::move(folder); }
  std::u16string ShowFilesFolder() override { return filesFolder_; }
  void MarkShowModified() override { ++modifications_; }
  double ShowFrameRate() override { return showRate_; }
  double EngineFrameRate() override { return engineRate_; }
  void RecalculateTimes() override { ++recalculations_; }
  QBLayerGrid* LayerGrid() override { return &grid_; }
  void PauseShow() override { ++pauses_; }
  int32_t Pauses() const { return pauses_; }
  void FinishEffect(CQBEffect* effect, bool final) override;
  int32_t FinishedEffects() const { return finishes_; }
  // A deleted effect leaves the headless engine's running list.
  void ForgetEffect(CQBEffect* effect) override;
  void SetTeleprompterText(const std::u16string& text, int32_t fontHeight, const std::u16string& fontName,
                           int32_t fontFlags) override {
    script_ = text;
    fontHeight_ = fontHeight;
    fontName_ = fontName;
    fontFlags_ = fontFlags;
  }
  std::u16string GetTeleprompterText() override { return script_; }
  // A flat picture of a colour of its own per index (R8G8B8, 64 x 48).
  HRESULT GetStockThumbnail(int32_t index, ImageBuffer* out) override;
  // Without a thumbnail cache a file's thumbnail is the stock picture
  // numbered by its file type (0 for an unknown extension); E_INVALIDARG
  // for an empty path.
  HRESULT RequestIcon(const std::u16string& path, double seconds, ImageBuffer* out) override;
  int32_t FontHeight() const { return fontHeight_; }
  // Live and active microphones from the input control given (not owned; null: none).
  void SetInputControl(CQBInputCtrl* inputs) { inputs_ = inputs; }
  CQBContent* GetLiveMic(int32_t input) override;
  CQBContent* GetActiveMic(int32_t input) override;
  CQBInputCtrl* InputControl() const override { return inputs_; }
  const std::u16string& FontName() const { return fontName_; }
  // The show, black and missing-input pictures effects use (not owned; null: none);
  // the input whose preview was restarted last (-2 before any).
  void SetShow(CQBShow* show) { show_ = show; }
  CQBShow* CurrentShow() override { return show_; }
  void SetPictures(CQBContent* black, CQBContent* missingInput) {
    black_ = black;
    missingInput_ = missingInput;
  }
  CQBContent* BlackPicture() override { return black_; }
  CQBContent* MissingInputPicture() override { return missingInput_; }
  void RestartPreviewOf(int32_t input) override { restartedPreview_ = input; }
  int32_t RestartedPreview() const { return restartedPreview_; }
  // Layer 1 of the grid is cleared; counted.
  void StopForBackgroundChange() override;
  int32_t BackgroundStops() const { return backgroundStops_; }
  // Cameras answered from the input control given: the live one, the take
  // player while the director reviews or publishes.
  CQBContent* GetActiveCamera(int32_t input) override;
  // The pending content last set, and the picture whose copies are the
  // default input contents (not owned; null: none).
  void SetPendingContent(CQBContent* content) override { pending_ = content; }
  CQBContent* PendingContent() const { return pending_; }
  void SetDefaultInputPicture(CQBContent* picture) { defaultInput_ = picture; }
  CQBContent* CreateDefaultInputContent() override;

  void SetApplicationFolder(std::u16string folder) { appFolder_ = std::move(folder); }
  void SetShowFilesFolder(std::u16string folder) { filesFolder_ = std::move(folder); }
  int32_t Modifications() const { return modifications_; }
  int32_t Recalculations() const { return recalculations_; }
  void SetRates(double show, double engine) {
    showRate_ = show;
    engineRate_ = engine;
  }

 private:
  std::u16string appFolder_;
  std::u16string contentFolder_;
  std::u16string filesFolder_;
  int32_t modifications_ = 0;
  int32_t recalculations_ = 0;
  int32_t pauses_ = 0;
  int32_t finishes_ = 0;
  double showRate_ = 30.0;
  double engineRate_ = 30.0;
  QBLayerGrid grid_;
  std::u16string script_;
  std::u16string fontName_;
  int32_t fontHeight_ = 0;
  int32_t fontFlags_ = 0;
  std::unique_ptr<QBHeadlessEngine> engine_;
  CQBInputCtrl* inputs_ = nullptr;
  CQBShow* show_ = nullptr;
  CQBContent* black_ = nullptr;
  CQBContent* missingInput_ = nullptr;
  int32_t restartedPreview_ = -2;
  int32_t backgroundStops_ = 0;
  CQBContent* pending_ = nullptr;
  CQBContent* defaultInput_ = nullptr;
};
