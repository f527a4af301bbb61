#include <gtest/gtest.h>

#include <string>

#include "hosting/PageSite.h"

namespace qab {
namespace {

// The control's way to the page URL: command target, service provider, browser, LocationURL.
HRESULT ReadPageUrl(IOleClientSite* site, std::string& url) {
  url.clear();
  ComPtr<IOleCommandTarget> target;
  HRESULT hr = site->QueryInterface(IID_IOleCommandTarget, target.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  ComPtr<IServiceProvider> services;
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
  SysFreeString(text);
  return S_OK;
}

TEST(PageSiteTest, BrowserBehindTheSiteAnswersThePageUrl) {
  ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/compose?x=1");
  std::string url;
  ASSERT_EQ(S_OK, ReadPageUrl(site, url));
  EXPECT_EQ("http://mail.example.com/compose?x=1", url);
  site->SetPageUrl("https://example.com/");
  ASSERT_EQ(S_OK, ReadPageUrl(site, url));
  EXPECT_EQ("https://example.com/", url);
}

TEST(PageSiteTest, WithoutCommandTargetOrBrowserTheUrlCannotBeRead) {
  static const struct {
    PageSiteOptions options;
    HRESULT hr;
  } kCases[] = {
      {{false, true}, E_NOINTERFACE},
      {{true, false}, E_NOINTERFACE},
  };
  for (const auto& c : kCases) {
    ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/", c.options);
    std::string url = "left over";
    EXPECT_EQ(c.hr, ReadPageUrl(site, url));
    EXPECT_EQ("", url);
  }
}

TEST(PageSiteTest, OtherServicesAndInterfacesAreRefused) {
  ComPtr<PageSite> site = MakeComObject<PageSite>("http://mail.example.com/");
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
  EXPECT_EQ(a.Get(), b.Get());
}

}  // namespace
}  // namespace qab
