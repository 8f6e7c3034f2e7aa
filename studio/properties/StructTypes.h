// Structure value types: raw records with a field table, and the engine's
// seven structures.
#pragma once

#include "studio/properties/ValueTypes.h"

class QBType_STRUCT : public QBType_UNKNOWN {
 public:
  // Registers the descriptor under typeId (the atom of the structure's name)
  // and fills each field's atom from its name. The table is the caller's and
  // must outlive the descriptor.
  QBType_STRUCT(QBTypeId typeId, int32_t fieldCount, QBStructField* fields);

  int32_t GetFieldCount() const override { return fieldCount_; }
  const QBStructField* GetField(int32_t index) const override;

 private:
  int32_t fieldCount_;
  QBStructField* fields_;
};

// Creates the descriptors of wipeConfig, wipeParticle, pagePeel, shadow,
// renderState, BCCS and shatterConfig once per process; returns 0.
HRESULT RegisterStructTypes();

// Lets go of the engine's handles on those descriptors. The descriptors stay
// registered and usable (values of these types may outlive the engine), and
// a later RegisterStructTypes hands out the same ones again.
void ReleaseAvsStructTypes();

// The structure descriptor of that name once RegisterStructTypes has run
// (and ReleaseAvsStructTypes has not), else null.
QBType_STRUCT* GetStructType(const char* name);
