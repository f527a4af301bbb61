// qaddbook.dll as the system reads it: its type library (resource TYPELIB 1, loaded with
// LoadTypeLibEx without registering) says what the static description says, member for member
// and slot for slot of the vtable; the registration script, the string table, the icon group,
// the toolbox bitmap and the version resource are found, the strings and version numbers being
// those compiled into the library; the four entry points are exported by their plain names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/IQAddBook2.h"
#include "resources/Identifiers.h"
#include "resources/QAddBookTypeInfo.h"
#include "resources/StringTable.h"
#include "resources/VersionResource.h"
#include "win32/VtableOffset.h"

// The system's headers come after ours, whose names their macros would replace; they define
// the calling convention macro again, the same.
#undef STDMETHODCALLTYPE
#include <windows.h>
#include <oleauto.h>

#undef LoadString

namespace {

#ifndef QADDBOOK_DLL
#error "QADDBOOK_DLL must name the built qaddbook.dll"
#endif

// The DLL's path as the system takes it.
std::string DllPath() {
  std::string path = QADDBOOK_DLL;
  // The path comes from the build as a macro, and C:/out/qaddbook.dll goes on as
  // C:\out\qaddbook.dll, the separator the loading calls expect.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Each char becomes one wchar_t with no code page conversion, so the text has to be ASCII.
std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Counts by SysStringLen, so an embedded null does not end the text; a null BSTR, which stands for
// an empty string, gives "". The cast keeps the low byte, enough for ASCII. The BSTR stays the
// caller's to free.
std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i)
    out += static_cast<char>(text[i]);
  return out;
}

// Nothing is copied: the reference is reinterpreted in place, which relies on qab::GUID having the
// layout of the system's GUID.
const ::GUID& Sys(const qab::GUID& guid) { return reinterpret_cast<const ::GUID&>(guid); }

// The members of IQAddBook in the order of its C++ declaration, with their vtable offsets.
struct Slot {
  const char* name;
  // Needed beside the name because a property with a getter and a putter has two rows under one
  // name, as UseAutoComplete has.
  INVOKEKIND invkind;
  // In bytes from the start of the vtable, the unit of FUNCDESC::oVft. With 4-byte pointers the
  // first member after IDispatch's seven slots is at 28.
  long offset;
};

// The rows are matched by index with the description and with the library's functions, so a new
// member must be entered here at its place in the declaration. The offsets come from the compiler,
// so they follow the real C++ layout.
std::vector<Slot> IQAddBookSlots() {
  using qab::IQAddBook;
  return {
      {"GetFirstSuggestion", INVOKE_FUNC, VtableOffset(&IQAddBook::GetFirstSuggestion)},
      {"GetNextSuggestion", INVOKE_FUNC, VtableOffset(&IQAddBook::GetNextSuggestion)},
      {"Version", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_Version)},
      {"IsAddressBookCacheReady", INVOKE_PROPERTYGET,
       VtableOffset(&IQAddBook::get_IsAddressBookCacheReady)},
      {"ReloadCache", INVOKE_FUNC, VtableOffset(&IQAddBook::ReloadCache)},
      {"GetInAddressBookFlags", INVOKE_FUNC, VtableOffset(&IQAddBook::GetInAddressBookFlags)},
      {"PreprocessEmailList", INVOKE_FUNC, VtableOffset(&IQAddBook::PreprocessEmailList)},
      {"FeedLastModified", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_FeedLastModified)},
      {"FeedFormatVersion", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_FeedFormatVersion)},
      {"FeedRequestTime", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_FeedRequestTime)},
      {"UseAutoComplete", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_UseAutoComplete)},
      {"UseAutoComplete", INVOKE_PROPERTYPUT, VtableOffset(&IQAddBook::put_UseAutoComplete)},
      {"DeleteCache", INVOKE_FUNC, VtableOffset(&IQAddBook::DeleteCache)},
      {"IsAutoCompleteControlReady", INVOKE_PROPERTYGET,
       VtableOffset(&IQAddBook::get_IsAutoCompleteControlReady)},
      {"ConsentRequired", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_ConsentRequired)},
      {"ResponseTime", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_ResponseTime)},
      {"ResponseType", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook::get_ResponseType)},
      {"SlowStartThreshold", INVOKE_PROPERTYGET,
       VtableOffset(&IQAddBook::get_SlowStartThreshold)},
  };
}

// Releases a system interface at the end of a scope.
template <class T>
struct Held {
  // Public so that its address can serve as an out parameter. The call overwrites it without
  // releasing, so it must still be null then.
  T* p = nullptr;
  // Gives back the one reference the out parameter brought in; no AddRef is made here, so a Held
  // must not be copied.
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
};

// Passing MEMBERID_NIL asks for the documentation of the type itself instead of a member. The name
// and help must not be null: a missing help string arrives as "" through Narrow and is compared
// with that. The two null arguments decline the help context and help file.
void ExpectDocumentation(ITypeInfo* ti, MEMBERID memid, const char* name, const char* help,
                         const std::string& where) {
  BSTR bName = nullptr, bHelp = nullptr;
  // A failed ASSERT leaves this helper only; the calling test goes on with its next statement. The
  // place is therefore part of each message.
  ASSERT_EQ(S_OK, ti->GetDocumentation(memid, &bName, &bHelp, nullptr, nullptr)) << where;
  EXPECT_EQ(name, Narrow(bName)) << where;
  EXPECT_EQ(help, Narrow(bHelp)) << where;
  SysFreeString(bName);
  SysFreeString(bHelp);
}

// One function of the library against its row in the description: id, kind, parameter count,
// parameter names, types (an [out] parameter's type is the type it points to) and flags, the
// return type, and the member's documentation.
void ExpectFunction(ITypeInfo* ti, UINT index, const qab::MemberDescription& m,
                    VARTYPE returnType, const std::string& where) {
  FUNCDESC* fd = nullptr;
  // The index counts the functions of this type info from 0. The descriptor belongs to the type
  // info and goes back through ReleaseFuncDesc, not through a free.
  ASSERT_EQ(S_OK, ti->GetFuncDesc(index, &fd)) << where;
  EXPECT_EQ(m.memid, fd->memid) << where;
  // The two sides are different enum types, the description's and the system's, so they are
  // compared as numbers.
  EXPECT_EQ(static_cast<int>(m.invkind), static_cast<int>(fd->invkind)) << where;
  EXPECT_EQ(static_cast<SHORT>(m.cParams), fd->cParams) << where;
  EXPECT_EQ(returnType, fd->elemdescFunc.tdesc.vt) << where;
  // Bounded by both counts, because a mismatch found above does not stop the function and neither
  // array may be read past its end.
  for (SHORT k = 0; k < fd->cParams && k < static_cast<SHORT>(m.cParams); ++k) {
    const ELEMDESC& e = fd->lprgelemdescParam[k];
    // One pointer level is taken off: a BSTR* parameter is VT_PTR pointing to VT_BSTR and is
    // compared as VT_BSTR.
    const VARTYPE vt = e.tdesc.vt == VT_PTR ? e.tdesc.lptdesc->vt : e.tdesc.vt;
    EXPECT_EQ(m.params[k].vt, vt) << where << " parameter " << k;
    EXPECT_EQ(m.params[k].flags, e.paramdesc.wParamFlags) << where << " parameter " << k;
  }
  // The names of a property's put row are those of its get row; the put's own are not asked.
  if (m.invkind != qab::INVOKE_PROPERTYPUT) {
    // GetNames puts the member's name first and its parameters after it, so two parameters give a
    // count of 3. Eight entries leave room for seven parameters; a member with more would fail the
    // count check until the array and the limit passed below are raised.
    BSTR names[8] = {};
    UINT count = 0;
    ASSERT_EQ(S_OK, ti->GetNames(fd->memid, names, 8, &count)) << where;
    ASSERT_EQ(m.cParams + 1, count) << where;
    EXPECT_EQ(m.name, Narrow(names[0])) << where;
    for (UINT k = 0; k < m.cParams; ++k) EXPECT_EQ(m.params[k].name, Narrow(names[k + 1])) << where;
    for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
  }
  ExpectDocumentation(ti, fd->memid, m.name, m.helpString, where);
  ti->ReleaseFuncDesc(fd);
}

class ModuleTypeLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests use m_lib without
    // checking it.
    ASSERT_EQ(S_OK, LoadTypeLibEx(Wide(DllPath()).c_str(), REGKIND_NONE, &m_lib.p)) << DllPath();
  }
  Held<ITypeLib> m_lib;
};

TEST_F(ModuleTypeLibTest, LibraryAttributesAreTheDescriptions) {
  const qab::TypeLibraryDescription& desc = qab::QAddBookTypeLibrary();
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(S_OK, m_lib->GetLibAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(Sys(*desc.libid), attr->guid));
  EXPECT_EQ(desc.lcid, attr->lcid);
  EXPECT_EQ(SYS_WIN32, attr->syskind);
  EXPECT_EQ(desc.wMajorVerNum, attr->wMajorVerNum);
  EXPECT_EQ(desc.wMinorVerNum, attr->wMinorVerNum);
  m_lib->ReleaseTLibAttr(attr);

  BSTR name = nullptr, help = nullptr;
  // Index -1 stands for the library itself, not for one of its types.
  ASSERT_EQ(S_OK, m_lib->GetDocumentation(-1, &name, &help, nullptr, nullptr));
  EXPECT_EQ(desc.name, Narrow(name));
  EXPECT_EQ(desc.helpString, Narrow(help));
  SysFreeString(name);
  SysFreeString(help);
  // The two interfaces and the class; the standard interfaces are only referred to.
  EXPECT_EQ(desc.cInterfaces + 1, m_lib->GetTypeInfoCount());
}

TEST_F(ModuleTypeLibTest, ScriptingInterfaceIsTheDescriptionInVtableOrder) {
  const qab::InterfaceDescription& desc = qab::IQAddBookDescription();
  // Looking up a dual interface by its GUID yields the dispatch view, which is why TKIND_DISPATCH
  // is expected first and the vtable view has to be reached from it.
  Held<ITypeInfo> dispatch;
  ASSERT_EQ(S_OK, m_lib->GetTypeInfoOfGuid(Sys(*desc.iid), &dispatch.p));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, dispatch->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_EQ(desc.typeFlags, attr->wTypeFlags);
  dispatch->ReleaseTypeAttr(attr);
  ExpectDocumentation(dispatch.p, MEMBERID_NIL, desc.name, desc.helpString, "IQAddBook");

  // The vtable view of the dual interface: IDispatch's seven slots, then the members.
  HREFTYPE ref = 0;
  // For a dual interface, index -1 leads from the dispatch view to its vtable view. The handle has
  // meaning only for the type info that returned it, so the same object resolves it.
  ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref));
  Held<ITypeInfo> vtable;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(ref, &vtable.p));
  ASSERT_EQ(S_OK, vtable->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
  // The vtable view is expected to carry the oleautomation flag on top of the description's flags,
  // which the dispatch view had to match exactly.
  EXPECT_EQ(desc.typeFlags | TYPEFLAG_FOLEAUTOMATION, attr->wTypeFlags);
  ASSERT_EQ(desc.cMembers, attr->cFuncs);
  // The size covers the inherited slots too: with 18 members and 4-byte pointers, (7 + 18) * 4 =
  // 100 bytes.
  EXPECT_EQ(static_cast<WORD>((7 + desc.cMembers) * sizeof(void*)), attr->cbSizeVft);
  vtable->ReleaseTypeAttr(attr);

  const std::vector<Slot> slots = IQAddBookSlots();
  // Fatal, because the loop indexes slots by the description's count.
  ASSERT_EQ(desc.cMembers, slots.size());
  for (UINT i = 0; i < desc.cMembers; ++i) {
    const std::string where = std::string("IQAddBook row ") + std::to_string(i) + " " +
                              desc.members[i].name;
    // In the vtable view a member returns HRESULT and its result is an [out, retval] parameter, so
    // that parameter counts in cParams and has a row of its own.
    ExpectFunction(vtable.p, i, desc.members[i], VT_HRESULT, where);
    // The description's rows, the library's functions and the C++ declaration share one order.
    EXPECT_STREQ(slots[i].name, desc.members[i].name) << where;
    EXPECT_EQ(static_cast<int>(slots[i].invkind), static_cast<int>(desc.members[i].invkind))
        << where;
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(S_OK, vtable->GetFuncDesc(i, &fd));
    // With 4-byte pointers row i lies at (7 + i) * 4: row 0 at 28, row 17 at 96. A member moved in
    // the declaration but not in the library shows here.
    EXPECT_EQ(slots[i].offset, fd->oVft) << where;
    EXPECT_EQ(CC_STDCALL, fd->callconv) << where;
    vtable->ReleaseFuncDesc(fd);
  }
}

// IQAddBook2 derives from IQAddBook: its vtable view holds only its own members, after
// IQAddBook's slots; the description lists IQAddBook's rows first, then those.
TEST_F(ModuleTypeLibTest, SecondScriptingInterfaceExtendsTheFirst) {
  const qab::InterfaceDescription& desc = qab::IQAddBook2Description();
  const qab::InterfaceDescription& base = qab::IQAddBookDescription();
  // Also guards the unsigned subtraction that later gives the number of own members.
  ASSERT_LT(base.cMembers, desc.cMembers);
  // The shared rows must agree in name and id, so that a late-bound call reaches the same member
  // through either interface.
  for (UINT i = 0; i < base.cMembers; ++i) {
    EXPECT_STREQ(base.members[i].name, desc.members[i].name) << i;
    EXPECT_EQ(base.members[i].memid, desc.members[i].memid) << i;
  }
  Held<ITypeInfo> dispatch;
  ASSERT_EQ(S_OK, m_lib->GetTypeInfoOfGuid(Sys(*desc.iid), &dispatch.p));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, dispatch->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_EQ(desc.typeFlags, attr->wTypeFlags);
  dispatch->ReleaseTypeAttr(attr);
  ExpectDocumentation(dispatch.p, MEMBERID_NIL, desc.name, desc.helpString, "IQAddBook2");

  HREFTYPE ref = 0;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref));
  Held<ITypeInfo> vtable;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(ref, &vtable.p));
  ASSERT_EQ(S_OK, vtable->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
  // The vtable view counts its own functions without the inherited ones: 24 - 18 = 6. Its vtable
  // size still spans the whole chain, (7 + 24) * 4 = 124 bytes with 4-byte pointers.
  const UINT own = desc.cMembers - base.cMembers;
  ASSERT_EQ(own, attr->cFuncs);
  EXPECT_EQ(static_cast<WORD>((7 + desc.cMembers) * sizeof(void*)), attr->cbSizeVft);
  vtable->ReleaseTypeAttr(attr);
  // Its base is IQAddBook.
  ASSERT_EQ(S_OK, vtable->GetRefTypeOfImplType(0, &ref));
  Held<ITypeInfo> parent;
  ASSERT_EQ(S_OK, vtable->GetRefTypeInfo(ref, &parent.p));
  ASSERT_EQ(S_OK, parent->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(Sys(*base.iid), attr->guid));
  parent->ReleaseTypeAttr(attr);

  using qab::IQAddBook2;
  const std::vector<Slot> slots = {
      {"Suggest", INVOKE_FUNC, VtableOffset(&IQAddBook2::Suggest)},
      {"RecipientOf", INVOKE_FUNC, VtableOffset(&IQAddBook2::RecipientOf)},
      {"NoteSent", INVOKE_FUNC, VtableOffset(&IQAddBook2::NoteSent)},
      {"Forget", INVOKE_FUNC, VtableOffset(&IQAddBook2::Forget)},
      {"CollectRecipients", INVOKE_PROPERTYGET, VtableOffset(&IQAddBook2::get_CollectRecipients)},
      {"CollectRecipients", INVOKE_PROPERTYPUT, VtableOffset(&IQAddBook2::put_CollectRecipients)},
  };
  ASSERT_EQ(own, slots.size());
  for (UINT i = 0; i < own; ++i) {
    // The library numbers the own members from 0 while the description continues after the base,
    // so library function 0, Suggest, is description row 18.
    const qab::MemberDescription& m = desc.members[base.cMembers + i];
    const std::string where = std::string("IQAddBook2 row ") + std::to_string(i) + " " + m.name;
    ExpectFunction(vtable.p, i, m, VT_HRESULT, where);
    EXPECT_STREQ(slots[i].name, m.name) << where;
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(S_OK, vtable->GetFuncDesc(i, &fd));
    // The offsets continue after the base's slots: with 4-byte pointers Suggest is at (7 + 18) * 4
    // = 100.
    EXPECT_EQ(slots[i].offset, fd->oVft) << where;
    vtable->ReleaseFuncDesc(fd);
  }
}

// The events are checked on the dispatch view directly, with no vtable view and no offsets, and
// their return type is VT_VOID instead of HRESULT.
TEST_F(ModuleTypeLibTest, EventInterfaceIsTheDescription) {
  const qab::InterfaceDescription& desc = qab::QAddBookEventsDescription();
  Held<ITypeInfo> events;
  ASSERT_EQ(S_OK, m_lib->GetTypeInfoOfGuid(Sys(*desc.iid), &events.p));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, events->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_EQ(desc.typeFlags, attr->wTypeFlags);
  ASSERT_EQ(desc.cMembers, attr->cFuncs);
  events->ReleaseTypeAttr(attr);
  ExpectDocumentation(events.p, MEMBERID_NIL, desc.name, desc.helpString, "_IQAddBookEvents");
  for (UINT i = 0; i < desc.cMembers; ++i)
    ExpectFunction(events.p, i, desc.members[i], VT_VOID,
                   std::string("event ") + desc.members[i].name);
}

TEST_F(ModuleTypeLibTest, ClassListsItsInterfacesWithTheirFlags) {
  const qab::CoclassDescription& desc = *qab::QAddBookTypeLibrary().coclass;
  Held<ITypeInfo> cls;
  ASSERT_EQ(S_OK, m_lib->GetTypeInfoOfGuid(Sys(*desc.clsid), &cls.p));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, cls->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  EXPECT_EQ(desc.typeFlags, attr->wTypeFlags);
  ASSERT_EQ(desc.cImplTypes, attr->cImplTypes);
  cls->ReleaseTypeAttr(attr);
  ExpectDocumentation(cls.p, MEMBERID_NIL, desc.name, desc.helpString, "QAddBook");
  for (UINT i = 0; i < desc.cImplTypes; ++i) {
    INT flags = 0;
    ASSERT_EQ(S_OK, cls->GetImplTypeFlags(i, &flags));
    // These flags tell a default interface and an event source from the others. They are matched
    // by index, so the order of the class's interfaces counts as well.
    EXPECT_EQ(desc.implTypes[i].implTypeFlags, flags) << i;
    HREFTYPE ref = 0;
    ASSERT_EQ(S_OK, cls->GetRefTypeOfImplType(i, &ref));
    Held<ITypeInfo> iface;
    ASSERT_EQ(S_OK, cls->GetRefTypeInfo(ref, &iface.p));
    ASSERT_EQ(S_OK, iface->GetTypeAttr(&attr));
    // Both views of a dual interface have the same GUID, so it does not matter which one the
    // reference resolves to.
    EXPECT_TRUE(IsEqualGUID(Sys(*desc.implTypes[i].iface->iid), attr->guid)) << i;
    iface->ReleaseTypeAttr(attr);
  }
}

// The module loaded for its resources only.
class ModuleResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the module runs no DllMain and needs none of its imports, but its functions
    // cannot be called; the export test therefore loads it in the ordinary way.
    m_module = LoadLibraryExA(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, m_module) << DllPath();
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed, so the handle may be null.
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  // Returns a copy of the resource's bytes, embedded nulls included, which does not depend on the
  // module staying loaded. A resource that is not found gives an empty string, so callers have to
  // check for that.
  std::string Resource(LPCSTR type, unsigned id) {
    HRSRC found = FindResourceA(m_module, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return "";
    HGLOBAL loaded = LoadResource(m_module, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return data == nullptr ? "" : std::string(data, SizeofResource(m_module, found));
  }
  HMODULE m_module = nullptr;
};

TEST_F(ModuleResourcesTest, RegistrationScriptNamesTheClass) {
  const std::string script = Resource("REGISTRY", 102);
  ASSERT_FALSE(script.empty());
  // The parts are searched for literally, so the spacing around '=' and the quotes must match the
  // script; their order does not matter.
  for (const char* part : {"{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}", "QAddBook.QAutoComplete.1",
                           "InprocServer32 = s '%MODULE%'", "ThreadingModel = s 'Apartment'",
                           "{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}", "'131473'"})
    EXPECT_NE(std::string::npos, script.find(part)) << part;
}

TEST_F(ModuleResourcesTest, StringTableHoldsTheInstallationTexts) {
  // The ids must run without a gap between the two ends, since a number missing from either table
  // fails the test.
  for (unsigned id = qab::IDS_PROJNAME; id <= qab::IDS_APPLIST_NOT_REMOVED; ++id) {
    std::string expected;
    // This is the library's own function; the system's macro of that name is undefined above, or
    // the call would be renamed.
    ASSERT_TRUE(qab::LoadString(id, expected)) << id;
    char text[256] = {};
    // Returns 0 for a missing string. A text longer than 255 characters would be cut to fit the
    // buffer and then differ from the expected one.
    ASSERT_GT(LoadStringA(m_module, id, text, sizeof text), 0) << id;
    EXPECT_EQ(expected, text) << id;
  }
}

TEST_F(ModuleResourcesTest, IconGroupAndToolboxBitmapAreThere) {
  EXPECT_NE(nullptr, FindResourceA(m_module, MAKEINTRESOURCEA(205), RT_GROUP_ICON));
  EXPECT_NE(nullptr, FindResourceA(m_module, MAKEINTRESOURCEA(101), RT_BITMAP));
}

TEST_F(ModuleResourcesTest, VersionResourceHasTheCompiledInFixedInformation) {
  const std::string block = Resource(RT_VERSION, 1);
  size_t size = 0;
  const unsigned char* compiled = qab::GetVersionResourceBlock(size);
  // The fixed file information: signature, structure version, file and product version, flags
  // mask, flags, system, file type and subtype.
  auto fixedInfo = [](const unsigned char* data, size_t length) {
    // Stays empty when no signature with enough bytes after it is found.
    std::vector<DWORD> words;
    // The structure is aligned to four bytes within the block, so steps of four suffice. After a
    // 6-byte header, the 32-byte key "VS_VERSION_INFO" and 2 bytes of padding, the signature is at
    // 40.
    for (size_t at = 0; at + 4 <= length; at += 4) {
      DWORD word;
      std::memcpy(&word, data + at, 4);
      // The 11 words take 44 bytes, so a signature at 40 needs a block of at least 84. The
      // structure's last two words, the file date, are left out of the comparison.
      if (word != 0xFEEF04BD || at + 4 * 11 > length) continue;
      words.resize(11);
      std::memcpy(words.data(), data + at, 4 * 11);
      break;
    }
    return words;
  };
  const std::vector<DWORD> ours =
      fixedInfo(reinterpret_cast<const unsigned char*>(block.data()), block.size());
  // Without this check two blocks lacking the signature would both give empty vectors and compare
  // equal.
  ASSERT_EQ(11u, ours.size());
  EXPECT_EQ(fixedInfo(compiled, size), ours);
}

TEST(ModuleExportsTest, EntryPointsHaveTheirPlainNames) {
  HMODULE module = LoadLibraryA(DllPath().c_str());
  ASSERT_NE(nullptr, module);
  for (const char* name :
       {"DllRegisterServer", "DllUnregisterServer", "DllCanUnloadNow", "DllGetClassObject"})
    EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(module, name))) << name;
  auto canUnload =
      reinterpret_cast<HRESULT(__stdcall*)()>(
          reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(nullptr, canUnload);
  // S_OK means that no object or lock holds the library; this test has created none.
  EXPECT_EQ(S_OK, canUnload());
  // Comes after the last call through canUnload, which points into the module.
  FreeLibrary(module);
}

}  // namespace
