// The show's default input contents: made by the host once per input, shown
// when no content is active, and made active again by a reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"

namespace {

CQBContent* Picture(IQBShowHost* host, const std::u16string& path) {
  CQBContent* made = nullptr;
  ContentFactory::CreateContent(host, nullptr, contenttype::kTextPicture, &made);
  if (made) made->SetPath(&path, true);
  return made;
}

// A host that hands out a new picture per default asked for, or none.
class DefaultsHost : public HeadlessShowHost {
 public:
  CQBContent* CreateDefaultInputContent() override {
    ++made;
    return giveNone ? nullptr : Picture(this, u"Images/Black");
  }
  int made = 0;
  bool giveNone = false;
};

TEST(ShowDefaultInputs, ResetShowsEachInputsOwnDefaultMadeOnce) {
  DefaultsHost host;
  auto show = std::make_unique<CQBShow>(&host);
  std::unique_ptr<CQBContent> other(Picture(&host, u"Images/SRCA"));
  ASSERT_TRUE(other);

  // Without an active content an input shows its default, made on first use.
  CQBContent* first = show->GetActiveInput(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(show->ActiveInputContent(1), nullptr) << "reading does not make the default active";
  EXPECT_EQ(show->GetActiveInput(1), first);
  EXPECT_EQ(host.made, 1);
  EXPECT_EQ(show->GetActiveInput(3), nullptr);
  EXPECT_EQ(show->GetActiveInput(-1), nullptr);

  show->SetActiveInputContent(other.get(), 1);
  EXPECT_EQ(show->GetActiveInput(1), other.get());

  show->ResetActiveInputs();
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(show->ActiveInputContent(i), nullptr);
    EXPECT_NE(show->ActiveInputContent(i), other.get());
    EXPECT_EQ(show->ActiveInputContent(i), show->DefaultInputContent(i));
  }
  EXPECT_EQ(show->ActiveInputContent(1), first);
  EXPECT_NE(show->ActiveInputContent(0), show->ActiveInputContent(2)) << "each input has its own default";
  EXPECT_EQ(host.made, 3);

  // A second reset reuses the defaults.
  show->ResetActiveInputs();
  EXPECT_EQ(host.made, 3);
  // The show owns its defaults; the borrowed content outlives it untouched.
  show.reset();
  EXPECT_EQ(other->GetMediaSettingsFlag(), 1);
}

TEST(ShowDefaultInputs, ResetWithoutDefaultsClearsTheActiveInputs) {
  DefaultsHost host;
  host.giveNone = true;
  CQBShow show(&host);
  std::unique_ptr<CQBContent> other(Picture(&host, u"Images/SRCA"));
  show.SetActiveInputContent(other.get(), 0);
  show.ResetActiveInputs();
  EXPECT_EQ(show.ActiveInputContent(0), nullptr);
  EXPECT_EQ(show.GetActiveInput(0), nullptr);
}

}  // namespace
