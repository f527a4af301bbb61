/*
 * Checks the site object that stands in for the web page around a control. ReadPageUrl walks from
 * the client site to a browser object and asks it for the address, and the tests run that walk
 * with the full site and with parts switched off. The others check refused requests, the page
 * window given to a control activated in place, and that the interfaces belong to one COM object.
 */
#include <gtest/gtest.h>

#include <string>

#include "hosting/PageSite.h"

namespace qab {
namespace {

// The control's way to the page URL: command target, service provider, browser, LocationURL.
HRESULT ReadPageUrl(IOleClientSite* site, std::string& url) {
  // Cleared before the first step, so a failure at any later step leaves an empty URL.
  url.clear();
  ComPtr<IOleCommandTarget> target;
  HRESULT hr = site->QueryInterface(IID_IOleCommandTarget, target.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  ComPtr<IServiceProvider> services;
  // Asked of the command target, not of the site, so this step also needs the interfaces to lead
  // to one another.
  hr = target.QueryInterface(IID_IServiceProvider, services);
  if (FAILED(hr)) return hr;
  ComPtr<IWebBrowser2> browser;
  hr = services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2,
                              browser.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  BSTR text = nullptr;
  hr = browser->get_LocationURL(&text);
  if (FAILED(hr)) return hr;
  url = BstrToUtf8(text);
  // The caller owns the string from get_LocationURL and frees it after the copy.
  SysFreeString(text);
  return S_OK;
}

TEST(PageSiteTest, BrowserBehindTheSiteAnswersThePageUrl) {
  ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/compose?x=1");
  std::string url;
  ASSERT_EQ(S_OK, ReadPageUrl(site, url));
  EXPECT_EQ("http://mail.example.com/compose?x=1", url);
  // The new address must show on the same site object, without building another.
  site->SetPageUrl("https://example.com/");
  ASSERT_EQ(S_OK, ReadPageUrl(site, url));
  EXPECT_EQ("https://example.com/", url);
}

TEST(PageSiteTest, WithoutCommandTargetOrBrowserTheUrlCannotBeRead) {
  // Each row turns off one of the two options, and both failures arrive as E_NOINTERFACE.
  static const struct {
    PageSiteOptions options;
    HRESULT hr;
  } kCases[] = {
      {{false, true}, E_NOINTERFACE},
      {{true, false}, E_NOINTERFACE},
  };
  for (const auto& c : kCases) {
    ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/", c.options);
    // Starts non-empty so that the check for "" proves the clearing.
    std::string url = "left over";
    EXPECT_EQ(c.hr, ReadPageUrl(site, url));
    EXPECT_EQ("", url);
  }
}

TEST(PageSiteTest, OtherServicesAndInterfacesAreRefused) {
  ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/");
  // A non-null start value shows that a refused request sets the pointer to null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, site->QueryService(IID_IDispatch, IID_IWebBrowser2, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_NOINTERFACE, site->QueryService(SID_SWebBrowserApp, IID_IPropertyBag, &p));
  EXPECT_EQ(E_NOINTERFACE, site->QueryInterface(IID_IDispatch, &p));
  EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, site->Exec(&IID_IUnknown, 1, 0, nullptr, nullptr));
  // One identity from every interface of the site.
  ComPtr<IUnknown> a, b;
  ComPtr<IServiceProvider> services;
  ASSERT_EQ(S_OK, site.QueryInterface(IID_IServiceProvider, services));
  ASSERT_EQ(S_OK, services.QueryInterface(IID_IUnknown, a));
  ASSERT_EQ(S_OK, site.QueryInterface(IID_IUnknown, b));
  // COM requires one IUnknown pointer per object, whichever interface it is asked through.
  EXPECT_EQ(a.Get(), b.Get());
}

// A control activated in place finds the page's window through the site: as the in-place site's
// window and as the frame of its window context, which has neither frame nor document window.
TEST(PageSiteTest, InPlaceSiteNamesThePageWindow) {
  ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/");
  ComPtr<IOleInPlaceSite> inPlace;
  ASSERT_EQ(S_OK, site.QueryInterface(IID_IOleInPlaceSite, inPlace));
  HWND hwnd = reinterpret_cast<HWND>(1);
  // Before SetPageWindow the call fails and also clears the handle, which started as a non-null
  // value.
  EXPECT_EQ(E_FAIL, inPlace->GetWindow(&hwnd)) << "no page window yet";
  EXPECT_EQ(nullptr, hwnd);

  // An invented handle; the test just compares its value.
  HWND page = reinterpret_cast<HWND>(0x1234);
  site->SetPageWindow(page);
  ComPtr<IOleWindow> window;
  ASSERT_EQ(S_OK, site.QueryInterface(IID_IOleWindow, window));
  ASSERT_EQ(S_OK, window->GetWindow(&hwnd));
  EXPECT_EQ(page, hwnd);
  EXPECT_EQ(S_OK, inPlace->CanInPlaceActivate());

  IOleInPlaceFrame* frame = reinterpret_cast<IOleInPlaceFrame*>(1);
  IOleInPlaceUIWindow* doc = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  // Both rectangles start with a width of 3 - 1 = 2, so the zero width checked below must come
  // from the call.
  RECT pos = {1, 2, 3, 4}, clip = {1, 2, 3, 4};
  OLEINPLACEFRAMEINFO info = {};
  ASSERT_EQ(S_OK, inPlace->GetWindowContext(&frame, &doc, &pos, &clip, &info));
  EXPECT_EQ(nullptr, frame);
  EXPECT_EQ(nullptr, doc);
  EXPECT_EQ(0, pos.right - pos.left);
  EXPECT_EQ(sizeof(OLEINPLACEFRAMEINFO), info.cb);
  EXPECT_EQ(page, info.hwndFrame);
  // The info structure is required, and a null pointer for it gives an error instead of a crash.
  EXPECT_EQ(E_POINTER, inPlace->GetWindowContext(&frame, &doc, &pos, &clip, nullptr));
  EXPECT_EQ(E_POINTER, inPlace->GetWindow(nullptr));

  // The same object as the client site.
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(S_OK, inPlace.QueryInterface(IID_IUnknown, a));
  ASSERT_EQ(S_OK, site.QueryInterface(IID_IUnknown, b));
  EXPECT_EQ(a.Get(), b.Get());
}

}  // namespace
}  // namespace qab
