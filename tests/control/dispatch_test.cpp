/*
 * Tests here drive the control through IDispatch the way a page script would, and check the
 * ControlState behind it after each call. The Control helper creates one object with CKV2::Create,
 * finds ids by name and wraps Invoke for gets, method calls and puts of text or numbers. It also
 * exposes the concrete CKV2 object, so a test can call accessors directly or set state that only
 * the decode thread or a page site would set. The tests cover name lookup, Invoke's error results,
 * how values are converted and cut to fit, the effects of single members, the client site and the
 * defaults set at construction. Each Control drops its reference when it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/ckv2.h"

namespace {

struct Control {
    CKV2* control = nullptr;
    IDispatch* dispatch = nullptr;
    Control() {
        EXPECT_EQ(CKV2::Create(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        // Casting the IDispatch back through IKV2 to CKV2 only works if the pointer Create
        // returned is the IKV2 part of a CKV2 object. The tests use this pointer to reach
        // ControlState and call members directly.
        control = static_cast<CKV2*>(static_cast<IKV2*>(dispatch));
    }
    ~Control() { dispatch->Release(); }

    DISPID Id(const char16_t* name) {
        OLECHAR* names[1] = {const_cast<OLECHAR*>(name)};
        // The 999 is preset so that a lookup that writes nothing cannot pass for a real id. Id 0
        // is a real answer: parameter names resolve to it.
        DISPID id = 999;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "name lookup";
        return id;
    }
    HRESULT Put(DISPID id, VARIANT value) {
        DISPID named = DISPID_PROPERTYPUT;
        // The DISPPARAMS fields are the arguments, the named-argument ids, the argument count and
        // the named count. A property put passes one argument named DISPID_PROPERTYPUT.
        DISPPARAMS p{&value, &named, 1, 1};
        return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
    }
    HRESULT PutText(DISPID id, const char* text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = BstrFromUtf8(text);
        HRESULT hr = Put(id, v);
        // The variant owns the BSTR made from the UTF-8 text, so it is freed here once Invoke has
        // returned. PutNumber needs no clear because a VT_I4 owns nothing.
        VariantClear(&v);
        return hr;
    }
    HRESULT PutNumber(DISPID id, int32_t n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return Put(id, v);
    }
    // The flags default to a property get. Passing DISPATCH_METHOD calls a method through the same
    // empty argument list.
    HRESULT Get(DISPID id, VARIANT* out, WORD flags = DISPATCH_PROPERTYGET) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        return dispatch->Invoke(id, IID_NULL, 0, flags, &none, out, nullptr, nullptr);
    }
    std::string GetText(DISPID id) {
        VARIANT v;
        EXPECT_EQ(Get(id, &v), S_OK);
        EXPECT_EQ(v.vt, VT_BSTR);
        // The text is converted by its BSTR length rather than up to a NUL, so an embedded NUL
        // would show in the result.
        std::string s = Utf8FromWide(v.bstrVal, SysStringLen(v.bstrVal));
        VariantClear(&v);
        return s;
    }
    ControlState& State() { return control->State(); }
};

TEST(NameLookup, FixedTableCaseInsensitiveWithAccessorAndParameterNames) {
    Control c;
    struct { const char16_t* name; DISPID id; } table[] = {
        {u"snapshot", 1}, {u"SNAPSHOT", 1}, {u"GetImgWidth", 3}, {u"out_width", 0}, {u"pVal", 0},
        {u"newVal", 0}, {u"get_Port", 4}, {u"put_port", 4}, {u"ip", 5}, {u"put_back_ground_img", 19},
        {u"UserOnLine", 18}, {u"start", 20}, {u"Motor_cruise", 33}, {u"mdset_html", 27},
    };
    // Lookup ignores case, as SNAPSHOT and snapshot show. Accessor names with a get_ or put_
    // prefix map to their property's id. Parameter names such as pVal and newVal map to 0.
    for (auto& t : table) EXPECT_EQ(c.Id(t.name), t.id);

    // Every name must be found; unknown ones are marked and the call fails.
    OLECHAR* names[3] = {const_cast<OLECHAR*>(u"Start"), const_cast<OLECHAR*>(u"nosuch"),
                         const_cast<OLECHAR*>(u"get_back_ground_img")};
    DISPID ids[3];
    // The call fails as a whole, yet it still fills in the id of each name it knows. Start
    // resolves to 20 even when it sits beside names that fail.
    EXPECT_EQ(c.dispatch->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 20);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);  // the put-only property has no get name
}

TEST(Invoke, ErrorPaths) {
    Control c;
    VARIANT out;
    VariantInit(&out);
    // Id 0 is refused as a member even though parameter names look up to it. Ids 2 and 34 fall
    // inside and just past the numbered range without being members.
    for (DISPID bad : {0, 2, 34, -5, 1000}) EXPECT_EQ(c.Get(bad, &out), DISP_E_MEMBERNOTFOUND) << bad;
    // A get or method given an argument, a put given none or two.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    DISPPARAMS one{args, nullptr, 1, 0}, two{args, nullptr, 2, 0}, none{nullptr, nullptr, 0, 0};
    // A property get on Port (4) given one argument is refused. So is a method call to start (20)
    // given one argument.
    EXPECT_EQ(c.dispatch->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &one, &out, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(c.dispatch->Invoke(20, IID_NULL, 0, DISPATCH_METHOD, &one, &out, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(c.dispatch->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(c.dispatch->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &two, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    // Failed conversions: text that is no number, and numbers out of the member's range.
    EXPECT_EQ(c.PutText(4, "eighty"), DISP_E_TYPEMISMATCH);
    // 70000 is above Port's 0..65535 range. The -1 put to id 6 is reported as overflow as well,
    // not as a type mismatch.
    EXPECT_EQ(c.PutNumber(4, 70000), DISP_E_OVERFLOW);
    EXPECT_EQ(c.PutNumber(6, -1), DISP_E_OVERFLOW);
    // None of the failed puts above changed the port from its default of 80.
    EXPECT_EQ(c.State().httpPort, 80);
    // The put-only property cannot be read; methods cannot be put.
    EXPECT_EQ(c.Get(19, &out), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(c.PutNumber(20, 1), DISP_E_MEMBERNOTFOUND);
}

TEST(Invoke, NumberPropertiesConvertFromTextAndNumbers) {
    Control c;
    // The spaces around the digits are accepted, and the text is stored as the number 8080.
    EXPECT_EQ(c.PutText(4, " 8080 "), S_OK);
    EXPECT_EQ(c.State().httpPort, 8080);
    EXPECT_EQ(c.PutNumber(17, 1600), S_OK);
    VARIANT v;
    EXPECT_EQ(c.Get(17, &v), S_OK);
    // The audio port (17) comes back as an unsigned 16-bit variant, not VT_I4.
    EXPECT_EQ(v.vt, VT_UI2);
    EXPECT_EQ(v.uiVal, 1600);
    EXPECT_EQ(c.PutText(6, "1"), S_OK);
    EXPECT_EQ(c.State().videoOn, 1);
    EXPECT_EQ(c.Get(3, &v, DISPATCH_METHOD), S_OK);  // GetImgWidth always yields 0
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0);
}

TEST(Invoke, StringPutsAreBoundedAndNeverSplitACharacter) {
    Control c;
    // The field is 16 bytes and needs one for the NUL, so the 19 characters are cut to 15.
    EXPECT_EQ(c.PutText(9, "0123456789abcdefXYZ"), S_OK);  // webcamID, 16 bytes
    EXPECT_EQ(c.GetText(9), "0123456789abcde");
    // "é" is two bytes: 14 ASCII + é would need 16 bytes, so it is left out whole.
    EXPECT_EQ(c.PutText(8, "abcdefghijklmn\xC3\xA9"), S_OK);
    EXPECT_EQ(std::string(c.State().cookie), "abcdefghijklmn");
    EXPECT_EQ(c.PutText(5, std::string(200, 'h').c_str()), S_OK);
    // A 200-byte put to id 5 is cut to 127 characters.
    EXPECT_EQ(c.GetText(5).size(), 127u);
    // account, password and Authorization are cleared first and their gets say nothing.
    EXPECT_EQ(c.PutText(12, "longaccountname1"), S_OK);
    EXPECT_EQ(c.PutText(12, "ab"), S_OK);
    // All 16 bytes are compared. This proves the bytes after "ab" are zeros and not left over from
    // the 16-character name put before it.
    EXPECT_EQ(std::memcmp(c.State().account, "ab\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    for (DISPID id : {11, 12, 13, 16}) {
        VARIANT v;
        // v is preset to VT_I4, so VT_EMPTY shows that the get really wrote its result.
        v.vt = VT_I4;
        EXPECT_EQ(c.Get(id, &v), S_OK);
        EXPECT_EQ(v.vt, VT_EMPTY) << id;
    }
}

TEST(Members, ShowTextMdpcAndFrameFields) {
    Control c;
    ControlState& s = c.State();
    EXPECT_EQ(c.PutNumber(11, 0x21), S_OK);
    const uint8_t expect21[6] = {1, 0, 0, 0, 0, 1};
    // 0x21 sets bits 0 and 5, and they turn on the first and sixth flags.
    EXPECT_EQ(std::memcmp(s.showText.data(), expect21, 6), 0);
    EXPECT_EQ(c.PutNumber(11, 0x12), S_OK);  // bits 1 and 4: second and third flags
    const uint8_t expect12[6] = {0, 1, 1, 0, 0, 0};
    // The second put also clears the flags set by 0x21. Only the flags for bits 1 and 4 are left
    // on.
    EXPECT_EQ(std::memcmp(s.showText.data(), expect12, 6), 0);

    EXPECT_EQ(c.PutNumber(7, 1), S_OK);
    EXPECT_EQ(s.mdpc, 'y');
    EXPECT_EQ(c.PutNumber(7, 2), S_OK);  // other values are ignored
    EXPECT_EQ(s.mdpc, 'y');
    EXPECT_EQ(c.PutNumber(7, 0), S_OK);
    EXPECT_EQ(s.mdpc, 'n');

    // Frame fields come from the frame on screen as the decode thread publishes it.
    uint8_t* slot = s.link.frameSlots[3];
    struct { uint16_t w, h; int32_t width, height; } frames[] = {
        {640, 480, 640, 480}, {640, 240, 640, 480}, {320, 1300, 320, 0}, {2000, 100, 0, 100}, {0, 0, 0, 0}};
    for (auto& f : frames) {
        s.handover.shown.width = f.w;
        s.handover.shown.height = f.h;
        s.currentFrameSlot = slot;
        int32_t w = -1, h = -1;
        c.control->get_img_width(&w);
        c.control->get_img_height(&h);
        EXPECT_EQ(w, f.width);
        EXPECT_EQ(h, f.height);
    }
    s.handover.shown.usersOnline = 7;
    uint8_t users = 0;
    c.control->get_UserOnLine(&users);
    EXPECT_EQ(users, 7);
    s.currentFrameSlot = nullptr;  // without a frame the last value is kept
    s.handover.shown.usersOnline = 9;
    c.control->get_UserOnLine(&users);
    // With currentFrameSlot null, the get leaves its output as it was.
    EXPECT_EQ(users, 7);
}

TEST(Members, ZoomTogglesAndCommandsRoute) {
    Control c;
    ControlState& s = c.State();
    c.control->zoom_html();
    EXPECT_EQ(s.viewMode, 1);
    EXPECT_EQ(s.viewFlag, 1);
    c.control->zoom_html();
    EXPECT_EQ(s.viewMode, 0);
    EXPECT_EQ(s.viewFlag, 0);
    s.viewMode = 1001;  // a zoomed view also toggles off
    c.control->zoom_html();
    // Any nonzero view mode, here 1001, turns off on the next zoom_html.
    EXPECT_EQ(s.viewMode, 0);
    for (uint32_t cmd = 224; cmd <= 227; ++cmd) {
        ControlRouteCommand(&s, c.control, cmd);
        // Commands 224 to 227 set view modes 2 to 5, which is the command minus 222, and set
        // viewFlag.
        EXPECT_EQ(s.viewMode, static_cast<int32_t>(cmd - 222));
        EXPECT_EQ(s.viewFlag, 1);
    }
    s.stopping = 1;  // zoom does nothing while stopping
    s.viewMode = 0;
    c.control->zoom_html();
    EXPECT_EQ(s.viewMode, 0);
}

TEST(Site, MonikerFailureKeepsParametersAndSiteIsStillStored) {
    Control c;
    IOleObject* ole = nullptr;
    ASSERT_EQ(c.dispatch->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    IOleClientSite* good = CreatePageSite("http://1.2.3.4:8081/x?Video=y");
    EXPECT_EQ(ole->SetClientSite(good), S_OK);
    EXPECT_EQ(c.GetText(5), "1.2.3.4");
    IOleClientSite* bad = CreatePageSite("http://9.9.9.9/", true);
    EXPECT_EQ(ole->SetClientSite(bad), S_OK);
    // The second site is made with its moniker failing, so its address is never read. The host and
    // port from the first site stay.
    EXPECT_EQ(c.GetText(5), "1.2.3.4");
    EXPECT_EQ(c.State().httpPort, 8081);
    IOleClientSite* stored = nullptr;
    ole->GetClientSite(&stored);
    EXPECT_EQ(stored, bad);
    // GetClientSite hands out a reference, which is released here.
    stored->Release();
    // Setting a null site makes the control drop its reference before the test releases its own
    // two sites.
    ole->SetClientSite(nullptr);
    good->Release();
    bad->Release();
    ole->Release();
}

TEST(Construction, DefaultsAndInstanceNumbers) {
    Control a, b;
    ControlState& s = a.State();
    EXPECT_EQ(std::string(s.cookie), "UwjsAchztb79259");
    EXPECT_EQ(std::string(s.backgroundPath), "c:\\tmp\\webcam\\empty.jpg");
    EXPECT_EQ(s.httpPort, 80);
    EXPECT_EQ(s.audioPort, 1500);
    EXPECT_EQ(s.mdpc, 'n');
    EXPECT_EQ(s.legacyPlatform, 0);
    // Instance numbers of two controls made in a row follow each other modulo 255.
    EXPECT_EQ((a.State().instanceNumber + 1) % 255, b.State().instanceNumber);
}

}  // namespace
