// The type library built from IDL text: what a generic container reads through ITypeInfo,
// and bounded refusal of text it cannot read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/resource_text.h"
#include "platform/typeinfo.h"

namespace {

// A dual interface with four members, two of which (the Level propget and propput) share id 2,
// followed by a library holding one coclass. The block and line comments on the Width line test
// that the reader skips comments. Width has no helpstring, so its help text is expected to be
// empty.
const char* kSmall = R"(
import "oaidl.idl";
[ object, uuid(11111111-2222-3333-4444-555555555555), dual, helpstring("ITest Interface") ]
interface ITest : IDispatch
{
	[id(1), helpstring("method Go")] HRESULT Go([in] long count, [in] BSTR label);
	[propget, id(2), helpstring("property Level")] HRESULT Level([out, retval] unsigned short* pVal);
	[propput, id(2), helpstring("property Level")] HRESULT Level([in] unsigned short newVal);
	/* a comment */ [id(3)] HRESULT Width([out, retval] long* w); // another
};
[ uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE), version(2.5), helpstring("test library") ]
library testlib
{
	importlib("stdole2.tlb");
	[ uuid(99999999-8888-7777-6666-555555555555), control, helpstring("Test Class") ]
	coclass Test { [default] interface ITest; };
};
)";

// Takes ownership of b: the BSTR is converted by its stored length and then freed. Each BSTR given
// to it must not be used again afterwards.
std::string Text(BSTR b) {
    std::string s = Utf8FromWide(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

// Holds one library reference and releases it when the test ends. A failed build is reported
// through EXPECT so the test can continue, and callers then ASSERT that lib is non-null before
// using it.
struct Lib {
    ITypeLib* lib = nullptr;
    explicit Lib(const char* text) {
        std::string error;
        // The parser's error text is streamed into the failure message, so a broken fixture shows
        // why it was refused.
        EXPECT_EQ(CreateTypeLibFromIdl(text, std::strlen(text), &lib, &error), S_OK) << error;
    }
    ~Lib() {
        if (lib) lib->Release();
    }
};

TEST(TypeLib, ListsMembersIdsAndHelp) {
    Lib l(kSmall);
    ASSERT_NE(l.lib, nullptr);
    // The count is two: the interface at index 0 and the coclass at index 1, which matches the
    // index checked from GetContainingTypeLib below.
    EXPECT_EQ(l.lib->GetTypeInfoCount(), 2u);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the library's own name and helpstring rather than those of a type.
    ASSERT_EQ(l.lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "testlib");
    EXPECT_EQ(Text(doc), "test library");

    ITypeInfo* info = nullptr;
    ASSERT_EQ(l.lib->GetTypeInfo(0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(GuidToString(attr->guid), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Four functions, because the propget and the propput of Level are separate entries even
    // though they share id 2.
    EXPECT_EQ(attr->cFuncs, 4);
    EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
    // The interface carries the library's version(2.5), split into major 2 and minor 5.
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 5);
    info->ReleaseTypeAttr(attr);

    struct Expect {
        MEMBERID id;
        INVOKEKIND kind;
        int params;
        VARTYPE result;
        const char* names;  // as GetNames gives them, joined by ','
        const char* help;
    };
    // HRESULT returns are hidden, so Go's result is VT_VOID. A [out, retval] parameter becomes the
    // result type and is not counted in params: for example, Level's unsigned short* gives VT_UI2
    // with 0 params, and Width's long* gives VT_I4.
    const Expect expected[] = {
        {1, INVOKE_FUNC, 2, VT_VOID, "Go,count,label", "method Go"},
        {2, INVOKE_PROPERTYGET, 0, VT_UI2, "Level", "property Level"},
        {2, INVOKE_PROPERTYPUT, 1, VT_VOID, "Level", "property Level"},
        {3, INVOKE_FUNC, 0, VT_I4, "Width", ""},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        EXPECT_EQ(f->memid, expected[i].id);
        EXPECT_EQ(f->invkind, expected[i].kind);
        EXPECT_EQ(f->funckind, FUNC_DISPATCH);
        EXPECT_EQ(f->cParams, expected[i].params);
        EXPECT_EQ(f->elemdescFunc.vt, expected[i].result);
        info->ReleaseFuncDesc(f);
        // Four slots cover the most names any member has here, which is three for Go,count,label.
        BSTR names[4] = {};
        uint32_t count = 0;
        ASSERT_EQ(info->GetNames(expected[i].id, names, 4, &count), S_OK);
        std::string joined;
        for (uint32_t n = 0; n < count; ++n) {
            if (n) joined += ",";
            joined += Text(names[n]);
        }
        // GetNames takes only an id, and id 2 belongs to both the propget and the propput. The
        // propput row therefore cannot be told apart by this lookup and its names are not
        // compared.
        if (expected[i].kind != INVOKE_PROPERTYPUT) {
            EXPECT_EQ(joined, expected[i].names);
        }
        ASSERT_EQ(info->GetDocumentation(expected[i].id, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(Text(doc), expected[i].help);
        // The documented name is the member name alone, the text before the first comma. For
        // "Go,count,label", find gives 2 and substr(0, 2) gives "Go". For "Level", find gives npos
        // and the whole string is kept.
        EXPECT_EQ(Text(name), std::string(expected[i].names).substr(0, std::string(expected[i].names).find(',')));
    }
    FUNCDESC* f = nullptr;
    // Index 4 is one past the last of the four functions.
    EXPECT_EQ(info->GetFuncDesc(4, &f), TYPE_E_ELEMENTNOTFOUND);
    FUNCDESC* go = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &go), S_OK);
    // long maps to VT_I4, BSTR maps to VT_BSTR, and the [in] attribute maps to PARAMFLAG_FIN.
    EXPECT_EQ(go->lprgelemdescParam[0].vt, VT_I4);
    EXPECT_EQ(go->lprgelemdescParam[1].vt, VT_BSTR);
    EXPECT_EQ(go->lprgelemdescParam[1].wParamFlags, PARAMFLAG_FIN);
    info->ReleaseFuncDesc(go);
    // GetNames stops at max.
    BSTR one[1] = {};
    // count is preset to 9 so the check below proves GetNames overwrote it rather than leaving it
    // alone.
    uint32_t count = 9;
    ASSERT_EQ(info->GetNames(1, one, 1, &count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Text(one[0]), "Go");
    // No member has id 77.
    EXPECT_EQ(info->GetNames(77, one, 1, &count), TYPE_E_ELEMENTNOTFOUND);

    // Names to ids: member case-insensitive, then parameter positions.
    std::u16string go16 = u"gO", label = u"LABEL", nope = u"nope";
    // The first name is matched to a member ignoring case; later names are matched to that
    // member's parameters. "LABEL" is Go's second parameter, so its id is its position, 1.
    OLECHAR* names[2] = {go16.data(), label.data()};
    MEMBERID ids[2] = {};
    EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);
    names[1] = nope.data();
    // A single unknown name fails the whole call, but known names are still filled in and the
    // unknown slot gets DISPID_UNKNOWN.
    EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    names[0] = nope.data();
    EXPECT_EQ(info->GetIDsOfNames(names, 1, ids), DISP_E_UNKNOWNNAME);
    info->Release();

    // The coclass leads to its default interface.
    ITypeInfo* coclass = nullptr;
    GUID clsid;
    ASSERT_TRUE(GuidFromString("99999999-8888-7777-6666-555555555555", &clsid));
    ASSERT_EQ(l.lib->GetTypeInfoOfGuid(clsid, &coclass), S_OK);
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->cImplTypes, 1);
    // The flags are compared exactly: control() adds FCONTROL next to FCANCREATE, and no other
    // flag may be set.
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    coclass->ReleaseTypeAttr(attr);
    int flags = 0;
    EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    // ref is preset to 99 so that a value actually written by the call can be told from a stale
    // one.
    HREFTYPE ref = 99;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    ITypeInfo* referred = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &referred), S_OK);
    // MEMBERID_NIL asks for the documentation of the referred type itself, which is ITest's name
    // and helpstring.
    ASSERT_EQ(referred->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "ITest");
    EXPECT_EQ(Text(doc), "ITest Interface");
    referred->Release();
    // The coclass implements only one interface, so index 1 is out of range.
    EXPECT_EQ(coclass->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
    ITypeLib* containing = nullptr;
    uint32_t index = 0;
    ASSERT_EQ(coclass->GetContainingTypeLib(&containing, &index), S_OK);
    EXPECT_EQ(containing, l.lib);
    EXPECT_EQ(index, 1u);
    // GetContainingTypeLib hands the caller a reference, which must be released here.
    containing->Release();
    coclass->Release();
}

// The library's locale, the automation flag, and help strings in any language.
TEST(TypeLib, LocaleFlagsAndHelpInAnyLanguage) {
    // Three interfaces that differ only in their attributes, plus help strings written as UTF-8
    // non-ASCII text. The expected flags below show that dual also implies oleautomation, and that
    // every interface derived from IDispatch is dispatchable.
    const char* text = R"(
[ object, uuid(11111111-2222-3333-4444-555555555555), oleautomation, helpstring("ITest 介面") ]
interface ITest : IDispatch { [id(1), helpstring("方法 Go")] HRESULT Go(); };
[ object, uuid(11111111-2222-3333-4444-555555555556), dual ]
interface IDual : IDispatch { [id(1)] HRESULT Go(); };
[ object, uuid(11111111-2222-3333-4444-555555555557) ]
interface IPlain : IDispatch { [id(1)] HRESULT Go(); };
[ uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE), version(1.0), lcid(0x0409), helpstring("型別程式庫") ]
library l { [uuid(99999999-8888-7777-6666-555555555555)] coclass C { [default] interface ITest; }; };
)";
    Lib l(text);
    ASSERT_NE(l.lib, nullptr);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(l.lib->GetLibAttr(&libAttr), S_OK);
    // The hex form 0x0409 is read as the number 0x409.
    EXPECT_EQ(libAttr->lcid, 0x409u);
    EXPECT_EQ(GuidToString(libAttr->guid), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    l.lib->ReleaseTLibAttr(libAttr);
    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(l.lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    SysFreeString(name);
    // SysStringLen counts UTF-16 units. The five CJK characters take three UTF-8 bytes each,
    // fifteen bytes in all, so a length of 5 shows the text was decoded rather than copied byte by
    // byte.
    EXPECT_EQ(SysStringLen(doc), 5u);  // five characters, not fifteen bytes
    EXPECT_EQ(Text(doc), "型別程式庫");
    // The entries follow declaration order, which is also GetTypeInfo order. Coclass C at index 3
    // is not checked.
    const WORD flags[] = {TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
                          TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, TYPEFLAG_FDISPATCHABLE};
    for (uint32_t i = 0; i < 3; ++i) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(l.lib->GetTypeInfo(i, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->wTypeFlags, flags[i]) << i;
        info->ReleaseTypeAttr(attr);
        if (i == 0) {
            ASSERT_EQ(info->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
            SysFreeString(name);
            EXPECT_EQ(Text(doc), "方法 Go");
        }
        info->Release();
    }
    // Without lcid() the library is locale-neutral; a locale that is not a number is refused.
    Lib neutral(kSmall);
    ASSERT_EQ(neutral.lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->lcid, 0u);
    neutral.lib->ReleaseTLibAttr(libAttr);
    // The four inputs are no hex digits, a non-hex digit, 0x10000 (one past 0xFFFF), and a value
    // that is not a number. Each must fail with an error naming lcid().
    for (const char* bad : {"lcid(0x)", "lcid(0xG09)", "lcid(0x10000)", "lcid(en)"}) {
        std::string idl = std::string("[uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE), version(1.0), ") + bad + "] library x { };";
        ITypeLib* lib = nullptr;
        std::string error;
        EXPECT_EQ(CreateTypeLibFromIdl(idl.data(), idl.size(), &lib, &error), E_INVALIDARG) << bad;
        EXPECT_NE(error.find("lcid()"), std::string::npos) << error;
    }
}

TEST(TypeLib, BadIdlIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "no library block"},
        {"typedef long X;", "line 1: unsupported: typedef"},
        {"[uuid(1)] library x { };", "line 1: not a GUID"},
        {"[uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE)] library x { };", "line 1: version() attribute missing"},
        {"[uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE), version(1.x)] library x { };", "line 1: version()"},
        {"[uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE), version(1.0)] library x {\n[uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE)]"
         " coclass C { [default] interface IMissing; }; };", "names an undefined interface IMissing"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1)] long F(); };", "line 2: members of a dual interface return HRESULT"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[helpstring(\"x\")] HRESULT F(); };", "line 2: a member needs an id()"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1)] HRESULT F([in] struct S* s); };", "line 2: unsupported parameter type"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[propget, id(1)] HRESULT F(); };", "line 2: a propget member needs a retval"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1)] HRESULT F([out, retval] long* a, [in] long b); };", "line 2: the retval parameter must be the last"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1)] HRESULT F();\n[id(1)] HRESULT G(); };", "line 3: duplicate id"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1), helpstring(\"open)] HRESULT F(); };", "line 2: text does not end"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1)] HRESULT F(long*** p); };", "line 2: unsupported pointer depth"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] interface I : IDispatch {\n[id(1)] HRESULT F(); ", "interface I does not end"},
        {"[id(1", "line 1: attribute argument does not end"},
        {"/* open comment", "no library block"},
    };
    for (const Case& c : cases) {
        // lib is preset to a non-null value so the next check proves that a refusal writes
        // nullptr.
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
        std::string error;
        EXPECT_EQ(CreateTypeLibFromIdl(c.text, std::strlen(c.text), &lib, &error), E_INVALIDARG) << c.text;
        EXPECT_EQ(lib, nullptr);
        // Only a substring is required, so any surrounding text or prefix in the message is
        // allowed.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

// Every prefix of the real IDL and every single-byte corruption of it is read or refused,
// never read past its end (the address-sanitizer build checks the reads).
TEST(TypeLib, DamagedIdlNeverCrashes) {
    const char* idl = ResourceText("vistrel.idl");
    ASSERT_NE(idl, nullptr);
    std::string text = idl;
    // Prefix lengths advance in steps of 7 (0, 7, 14, …). When a prefix is refused, its message
    // must begin with "line ".
    for (size_t n = 0; n < text.size(); n += 7) {
        std::string prefix = text.substr(0, n);
        ITypeLib* lib = nullptr;
        std::string error;
        HRESULT hr = CreateTypeLibFromIdl(prefix.data(), prefix.size(), &lib, &error);
        if (SUCCEEDED(hr)) lib->Release();
        else EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
    // Every fifth byte is replaced in turn by each character that matters to the grammar, plus a
    // plain letter. Only the absence of a crash is checked; any library that is built is released.
    for (size_t at = 0; at < text.size(); at += 5) {
        for (char junk : {'[', ']', '(', ')', '"', '*', '{', '}', ';', ' ', '\n', 'x'}) {
            std::string damaged = text;
            damaged[at] = junk;
            ITypeLib* lib = nullptr;
            std::string error;
            if (SUCCEEDED(CreateTypeLibFromIdl(damaged.data(), damaged.size(), &lib, &error))) lib->Release();
        }
    }
}

TEST(Guid, TextRoundTripAndRefusals) {
    GUID g;
    // Braces and lowercase hex are accepted. The text produced is uppercase and braced.
    ASSERT_TRUE(GuidFromString("{aeb8124c-1573-47cb-b8e4-ec9b152190bf}", &g));
    EXPECT_EQ(GuidToString(g), "{AEB8124C-1573-47CB-B8E4-EC9B152190BF}");
    // The refused forms are: empty, empty braces, one hex digit short, one hex digit too many, a
    // wrong separator, a non-hex digit, an unmatched brace, and a dash moved one place.
    for (const char* bad : {"", "{}", "AEB8124C-1573-47CB-B8E4-EC9B152190B", "AEB8124C-1573-47CB-B8E4-EC9B152190BFF",
                            "AEB8124C+1573-47CB-B8E4-EC9B152190BF", "{AEB8124C-1573-47CB-B8E4-EC9B152190BG}",
                            "{AEB8124C-1573-47CB-B8E4-EC9B152190BF", "AEB8124-C1573-47CB-B8E4-EC9B152190BF"})
        EXPECT_FALSE(GuidFromString(bad, &g)) << bad;
}

}  // namespace
