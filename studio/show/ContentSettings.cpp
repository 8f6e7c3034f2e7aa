/*
 * Gives each settings holder its defaults and its way of writing them. Construction makes an empty
 * set, fills the record and saves it, so a holder is usable before a content's set is attached.
 * The resets change only the record in memory; the ResetAndSave and setter methods also write it
 * to the held set.
 */
#include "studio/show/ContentSettings.h"

#include <cstring>

#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"

template <typename Record>
QBSettingsBlock<Record>::QBSettingsBlock(const char* name) : atom_(AtomFromName(name)) {
  CreateRegisteredPropertySet(&set_);
}

template class QBSettingsBlock<CKS>;
template class QBSettingsBlock<CKS2>;
template class QBSettingsBlock<BCCS>;
template class QBSettingsBlock<MediaServerSetting>;

CKSProps::CKSProps() : QBSettingsBlock("CKS") {
  // Reset keeps Enabled, so it has to be given a value first; the constructor of the other keyer
  // does the same.
  record_.Enabled = 0;
  Reset();
  Save();
}

void CKSProps::Reset() {
  atom_ = AtomFromName("CKS");
  const uint8_t enabled = record_.Enabled;
  CKS fresh{};
  fresh.Enabled = enabled;
  // Padding bytes are carried over from the old record, so a reset doesn't alter them.
  std::memcpy(fresh.padding, record_.padding, sizeof(fresh.padding));
  fresh.Tolerance = 0.1f;
  fresh.SpillSlope = 2.0f;
  fresh.TransparencySlope = 2.0f;
  fresh.LumaWeight = 0.0f;
  fresh.RedWeight = 1.0f;
  fresh.BlueWeight = 1.0f;
  fresh.GreenWeight = 1.0f;
  record_ = fresh;
}

HRESULT CKSProps::ResetAndSave() {
  Reset();
  return Save();
}

HRESULT CKSProps::SetValues(const CKS& record) {
  record_ = record;
  // SaveTo, unlike Save, keeps the padding already stored in the set, and it returns an error
  // rather than 0 when no set is held.
  return SaveTo(set_);
}

CKS2Props::CKS2Props() : QBSettingsBlock("CKS2") {
  record_.Enabled = 0;
  Reset();
  Save();
}

void CKS2Props::Reset() {
  atom_ = AtomFromName("CKS2");
  CKS2 fresh{};
  fresh.Enabled = record_.Enabled;
  fresh.spare2 = 1.0f;
  fresh.ColorEnd = 0.5f;
  fresh.AlphaEnd = 0.5f;
  fresh.AlphaGamma = 0.5f;
  fresh.ColorGamma = 0.5f;
  fresh.SpillStrength = 0.25f;
  fresh.HighlightRetention = 0.5f;
  fresh.ShadowRetention = 0.5f;
  static constexpr float kSpare[10] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  std::memcpy(fresh.spare13, kSpare, sizeof(kSpare));
  fresh.ProjectionCorrection = 0.5f;
  fresh.EdgePivot = 0.5f;
  record_ = fresh;
}

HRESULT CKS2Props::ResetAndSave() {
  Reset();
  return Save();
}

HRESULT CKS2Props::SetData(const CKS2& record) {
  record_ = record;
  return SaveTo(set_);
}

CCSProps::CCSProps() : QBSettingsBlock("BCCS") {
  Reset();
  Save();
}

void CCSProps::Reset() {
  atom_ = AtomFromName("BCCS");
  record_ = kDefaultBCCS;
}

HRESULT CCSProps::ResetAndSave() {
  Reset();
  return Save();
}

HRESULT CCSProps::SetValues(const BCCS& record) {
  record_ = record;
  return SaveTo(set_);
}

MSSProps::MSSProps() : QBSettingsBlock("mediaServerSetting") {
  record_ = MediaServerSetting{};
  record_.SecondFlag = 1;
  record_.KeepRunning = 1;
  record_.FrameRate = 30;
  Save();
}

// Patches four fields into the stored record. If the set holds Width 640 and a start time, both
// survive, even where record_ has other values.
HRESULT MSSProps::CopyFrom(const MediaServerSetting& source) {
  record_.Loop = source.Loop;
  record_.SecondFlag = source.SecondFlag;
  record_.KeepRunning = source.KeepRunning;
  record_.FrameRate = source.FrameRate;
  if (!set_) return 0;
  MediaServerSetting stored;
  // A nonzero result means no usable record is stored, so the whole of record_ is written instead.
  if (Read(set_, &stored)) return Save();
  stored.Loop = record_.Loop;
  stored.SecondFlag = record_.SecondFlag;
  stored.KeepRunning = record_.KeepRunning;
  stored.FrameRate = record_.FrameRate;
  return Write(set_, reinterpret_cast<const uint8_t*>(&stored));
}
