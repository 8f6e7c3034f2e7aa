/*
 * Checks the automation driver against a fake IDispatch server, and then the debug log and the
 * byte buffer. InvokeHelper turns a list of type bytes and C variable arguments into VARIANTs; the
 * fake records what arrives and replies with a prepared answer or failure. A test therefore sets
 * answer or fail first, invokes, and then looks at the recorded fields. Failures arrive as thrown
 * COleException pointers, which the catcher must delete.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/core/DebugTrace.h"
#include "studio/core/OleDispatchDriver.h"
#include "studio/core/String.h"

#include "tests/common/TempFolder.h"

namespace {

// A server that records each call and answers with a prepared variant.
class FakeServer : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts and never deletes: the tests keep the server on the stack and compare refs with
  // its starting value of 1.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, WCHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID locale, uint16_t, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT*) override {
    lastLocale = locale;
    seen.assign(params->rgvarg, params->rgvarg + params->cArgs);
    for (VARIANT& v : seen) {
      // The BSTR belongs to the caller and may be freed after the call, so the text is copied now;
      // seen holds only the bare pointer.
      if (v.vt == VT_BSTR) texts.push_back(v.bstrVal ? std::u16string(v.bstrVal) : u"(null)");
    }
    named.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
    // With DISP_E_EXCEPTION the real error travels in EXCEPINFO, so the fake fills in a code that
    // the driver should pass on.
    if (fail == DISP_E_EXCEPTION) exception->wCode = 0x1234;
    if (fail) return fail;
    if (result) *result = answer;
    return S_OK;
  }
  ULONG refs = 1;
  LCID lastLocale = 99;
  std::vector<VARIANT> seen;
  std::vector<std::u16string> texts;
  std::vector<DISPID> named;
  VARIANT answer{};
  HRESULT fail = S_OK;
};

// Returns the code of the exception thrown by a call without arguments, or S_OK if nothing was
// thrown.
HRESULT CaughtCode(COleDispatchDriver& driver, FakeServer&, uint16_t flags) {
  try {
    driver.InvokeHelper(1, flags, VT_EMPTY, nullptr, nullptr);
  } catch (COleException* e) {
    const HRESULT code = e->m_sc;
    delete e;
    return code;
  }
  return S_OK;
}

TEST(Automation, CreationAnswersThatNoServerExists) {
  struct Case {
    const char16_t* name;
    HRESULT code;
  };
  // A well-formed class id gets as far as the lookup and is "not registered"; an unknown program
  // name and malformed braces already fail as class strings.
  const Case cases[] = {
      {u"PowerPoint.Application", CO_E_CLASSSTRING},
      {u"{91493441-5A91-11CF-8700-00AA0060263B}", REGDB_E_CLASSNOTREG},
      {u"{not a class id}", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    COleDispatchDriver driver;
    COleDispatchException error;
    EXPECT_FALSE(driver.CreateDispatch(c.name, &error)) << Utf16ToUtf8(c.name);
    EXPECT_EQ(error.m_sc, c.code) << Utf16ToUtf8(c.name);
    EXPECT_EQ(driver.m_lpDispatch, nullptr);
  }
  // Without an error object the failure shows only in the return value; nothing is thrown.
  COleDispatchDriver quiet;
  EXPECT_FALSE(quiet.CreateDispatch(u"PowerPoint.Application"));
}

TEST(Automation, ArgumentsGoInReverseAndResultsConvert) {
  FakeServer server;
  COleDispatchDriver driver(&server, false);
  // One byte per argument, ended by 0; 0x40 marks an argument passed by reference. The 1.5 arrives
  // as a double, as variable arguments do, and is narrowed to VT_R4.
  static const uint8_t kTypes[] = {VT_BSTR, VT_I4, VT_R4, VT_BOOL | 0x40, 0};
  int32_t flag = 5;
  server.answer.vt = VT_BOOL;
  server.answer.boolVal = VARIANT_TRUE;
  int32_t result = 7;
  driver.InvokeHelper(10, DISPATCH_METHOD, VT_BOOL, &result, kTypes, u"slide", 42, 1.5, &flag);
  ASSERT_EQ(server.seen.size(), 4u);
  // IDispatch takes arguments last first, so the first one, "slide", is at index 3.
  EXPECT_EQ(server.seen[3].vt, VT_BSTR);
  EXPECT_EQ(server.texts, std::vector<std::u16string>{u"slide"});
  EXPECT_EQ(server.seen[2].vt, VT_I4);
  EXPECT_EQ(server.seen[2].lVal, 42);
  EXPECT_EQ(server.seen[1].vt, VT_R4);
  EXPECT_EQ(server.seen[1].fltVal, 1.5f);
  EXPECT_EQ(server.seen[0].vt, VT_BOOL | VT_BYREF);
  // The by-reference flag is rewritten in the caller's variable: 5 counts as true and becomes the
  // 16-bit VARIANT_TRUE, 0xFFFF, with the upper half zero.
  EXPECT_EQ(flag, 0xFFFF);
  EXPECT_TRUE(server.named.empty());
  EXPECT_EQ(server.lastLocale, 0u);
  EXPECT_EQ(result, 1);

  static const uint8_t kOne[] = {VT_I4, 0};
  server.answer.vt = VT_I4;
  server.answer.lVal = 300;
  Quelbrook::String text;
  driver.InvokeHelper(11, DISPATCH_PROPERTYPUT, VT_BSTR, &text, kOne, 3);
  // A property put must name its value argument DISPID_PROPERTYPUT; the method call above had no
  // named arguments.
  EXPECT_EQ(server.named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_EQ(std::u16string(text.GetString()), u"300");
  int16_t small = 0;
  // 100000 is above 32767, the largest int16_t, so the conversion to VT_I2 has to throw rather
  // than cut the value.
  server.answer.lVal = 100000;
  try {
    driver.InvokeHelper(12, DISPATCH_PROPERTYGET, VT_I2, &small, nullptr);
    ADD_FAILURE() << "no overflow";
  } catch (COleException* e) {
    EXPECT_EQ(e->m_sc, DISP_E_OVERFLOW);
    delete e;
  }
}

TEST(Automation, FailuresThrowTheirCodesAndReleaseFollowsTheFlag) {
  FakeServer server;
  {
    COleDispatchDriver driver(&server, false);
    server.fail = DISP_E_EXCEPTION;
    // For DISP_E_EXCEPTION the caught code is the server's wCode, while other failures such as
    // E_NOTIMPL come through unchanged.
    EXPECT_EQ(CaughtCode(driver, server, DISPATCH_METHOD), 0x1234);
    server.fail = E_NOTIMPL;
    EXPECT_EQ(CaughtCode(driver, server, DISPATCH_METHOD), E_NOTIMPL);
    driver.ReleaseDispatch();
    EXPECT_EQ(server.refs, 1u);
    EXPECT_EQ(driver.m_lpDispatch, nullptr);
    driver.InvokeHelper(1, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);  // nothing attached: nothing happens
  }
  // An extra reference for the owning driver to give up: the count goes from 1 to 2 and its
  // destructor brings it back to 1.
  server.AddRef();
  {
    COleDispatchDriver owning(&server, true);
  }
  EXPECT_EQ(server.refs, 1u);
}

class Trace : public plvtest::TempFolderTest {};

TEST_F(Trace, WritesCutLinesToTheNamedLogOrNowhere) {
  unsetenv("PLOVORA_DEBUG_LOG");
  DebugTrace("nowhere %d", 1);
  setenv("PLOVORA_DEBUG_LOG", (dir_ / "debug.log").c_str(), 1);
  DebugTrace("frame %d of %s", 3, "show");
  // 3000 characters are cut to 2047, and the line still gets its newline.
  DebugTrace("%s", std::string(3000, 'x').c_str());
  unsetenv("PLOVORA_DEBUG_LOG");
  EXPECT_EQ(Get("debug.log"), "frame 3 of show\n" + std::string(2047, 'x') + "\n");

  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Assign("abc", 3));
  EXPECT_EQ(buffer.length, 3u);
  // A zero byte follows the data without being counted in length.
  EXPECT_EQ(buffer.data[3], 0);
  ASSERT_TRUE(buffer.Resize(2, 10));
  // The second argument is spare room on top of the new length: 2 + 10 = 12.
  EXPECT_EQ(buffer.capacity, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), 2), "ab");
}

}  // namespace
