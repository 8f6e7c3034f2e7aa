// The effect's editable parameters: one record per DATA entry of its
// "parameters" set, read into a zeroed 1,568-byte record, texts cut at their
// fields, the atom of the entry's name; handed out by the action for kind 2.
#include <gtest/gtest.h>

#include <map>

#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Builds a full record and then copies as much of it as `bytes` allows. A shorter entry ends
// early; a longer one, such as 2000 bytes, keeps 0xEE from byte 1568 on, so data beyond the record
// is never zero.
std::vector<uint8_t> Record(const std::u16string& label, const std::u16string& help, int32_t type, int32_t size,
                            size_t bytes = QBEffectParameter::kRecordBytes) {
  std::vector<uint8_t> record(bytes, 0xEE);
  std::vector<uint8_t> full(QBEffectParameter::kRecordBytes, 0);
  std::memcpy(full.data(), label.data(), std::min<size_t>(label.size() * 2, 128));
  std::memcpy(full.data() + 128, help.data(), std::min<size_t>(help.size() * 2, 512));
  const int32_t hint = 1;
  std::memcpy(full.data() + 640, &hint, 4);
  std::memcpy(full.data() + 1040, &type, 4);
  std::memcpy(full.data() + 1044, &size, 4);
  std::memcpy(record.data(), full.data(), std::min(bytes, full.size()));
  return record;
}

// Covers a whole, a short and an overlong record plus an entry of another type, then the way the
// action hands the records out.
TEST(EffectParameters, OneRecordPerDataEntryReadAtEveryLoad) {
  HeadlessShowHost host;
  Set effectSet;
  Set parameters;
  const std::u16string longLabel(70, u'L');
  const std::vector<uint8_t> speed = Record(u"Speed", u"How fast", 40, 4);
  // Label and help are both longer than their fields. The 1100 bytes still reach past type and
  // size, which end at byte 1048, so those two can be checked on a short record.
  const std::vector<uint8_t> shortOne = Record(longLabel, std::u16string(300, u'h'), 43, 522, 1100);
  std::vector<uint8_t> longOne = Record(u"Big", u"", 42, 8, 2000);
  // Marks the record's last byte, so the check below shows that the cut comes at 1568 and not
  // before.
  longOne[1567] = 0x5A;
  ASSERT_EQ(parameters->SetProp(QBATOM_DATA, 0, A("Speed"), speed.data(), static_cast<uint32_t>(speed.size())), 0);
  ASSERT_EQ(parameters->SetProp(QBATOM_DATA, 0, A("Title"), shortOne.data(), static_cast<uint32_t>(shortOne.size())),
            0);
  ASSERT_EQ(parameters->SetProp(QBATOM_DATA, 0, A("BigRecord"), longOne.data(), static_cast<uint32_t>(longOne.size())),
            0);
  // Not a DATA entry, so it must be skipped: four properties give three records.
  Write(parameters.get(), "NotARecord", QBATOM_INT32, int32_t{5});
  IQBPropertySet* child = parameters.get();
  ASSERT_EQ(effectSet->SetProp(QBATOM_PROPERTYSET, 0, A("parameters"), &child, sizeof(child)), 0);
  Write(effectSet.get(), "FXId", QBATOM_INT32, int32_t{1100});

  CQBEffect effect(&host, effectSet.get());
  const QBEffectParameterList& list = effect.Parameters();
  ASSERT_EQ(list.size(), 3u);
  // Looked up by atom because the test makes no claim about the order of the list.
  std::map<QBAtom, const QBEffectParameter*> byAtom;
  for (const auto& p : list) byAtom[p->Atom()] = p.get();
  // Must be fatal: operator[] on a missing atom would insert a null pointer that the lines below
  // dereference.
  ASSERT_TRUE(byAtom.count(A("Speed")) && byAtom.count(A("Title")) && byAtom.count(A("BigRecord")));
  const QBEffectParameter* s = byAtom[A("Speed")];
  EXPECT_EQ(s->Label(), u"Speed");
  EXPECT_EQ(s->Help(), u"How fast");
  EXPECT_EQ(s->Hint(), 1);
  EXPECT_EQ(s->TypeCode(), 40);
  EXPECT_EQ(s->ValueSize(), 4);
  EXPECT_EQ(s->Owner(), parameters.get());
  const QBEffectParameter* t = byAtom[A("Title")];
  // The label fills all 64 units and the help text follows directly, so a read that looked only
  // for a terminator would run on into the "h" units.
  EXPECT_EQ(t->Label(), longLabel.substr(0, 64));
  EXPECT_EQ(t->Help(), std::u16string(256, u'h'));
  EXPECT_EQ(t->TypeCode(), 43);
  // Byte 1100 is the first one the stored entry does not supply.
  EXPECT_EQ(t->Record()[1100], 0) << "the rest of a short record is zero";
  EXPECT_EQ(t->Record()[1567], 0);
  EXPECT_EQ(byAtom[A("BigRecord")]->Record()[1567], 0x5A) << "a longer entry is cut at the record";
  EXPECT_EQ(byAtom[A("BigRecord")]->TypeCode(), 42);

  CQBAction action(&host);
  auto owned = std::make_unique<CQBEffect>(&host, effectSet.get());
  action.SetEffect(std::move(owned));
  // One list is passed to all the calls, so its size shows what each adds. Kinds 0 and 1 succeed
  // and add nothing, kind 2 adds three, and kind 3 fails.
  QBEffectParameterList handed;
  EXPECT_EQ(action.GetEditableProperties(0, &handed), 0);
  EXPECT_EQ(action.GetEditableProperties(1, &handed), 0);
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(action.GetEditableProperties(2, &handed), 0);
  EXPECT_EQ(handed.size(), 3u);
  EXPECT_EQ(action.GetEditableProperties(3, &handed), E_FAIL);
  CQBAction empty(&host);
  // An action without an effect succeeds for kind 2 but neither adds to the list nor clears it, so
  // the earlier three remain.
  EXPECT_EQ(empty.GetEditableProperties(2, &handed), 0);
  EXPECT_EQ(handed.size(), 3u);
}

TEST(EffectParameters, NoParametersSetNoRecords) {
  HeadlessShowHost host;
  Set effectSet;
  // The property exists under the right name but is an integer, not a set, and must be treated as
  // if there were no parameters.
  Write(effectSet.get(), "parameters", QBATOM_INT32, int32_t{1});
  CQBEffect effect(&host, effectSet.get());
  EXPECT_TRUE(effect.Parameters().empty());
  CQBEffect fresh(&host);
  EXPECT_TRUE(fresh.Parameters().empty());
}

}  // namespace
