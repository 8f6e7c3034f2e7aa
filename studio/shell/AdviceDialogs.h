// The start-up advice dialogs: the minimum requirements (dialog 12106) and
// the 32-bit colour advice (dialog 12108). Each runs modally over the active
// window; its check box switches the advice off for good (the per-user flags
// IgnoreMinReqs and Ignore32Bit, set to 1 when ticked and 0 when not).
#pragma once

#include <string>

namespace shell {

// The three texts are joined in the order given.
void RunMinimumRequirementsAdvice(const std::u16string& text1, const std::u16string& text2, const std::u16string& text3);
void Run32BitAdvice();

}  // namespace shell
