// IDispatch for IKV2: name lookup over the fixed name table and Invoke by DISPID, with the
// argument checks and conversions of the dispatch protocol.
#include <cstring>

#include "control/ikv2.h"

namespace {

// One accepted name and its DISPID. Several names share a DISPID, such as a property and its get_
// and put_ names.
struct NameEntry {
    const char* name;
    DISPID id;
};

// In table order: members by DISPID with their accessor names; parameter names map to 0.
constexpr NameEntry kNames[] = {
    {"snapshot", 1}, {"out_width", 0}, {"GetImgWidth", 3},
    {"Port", 4}, {"pVal", 0}, {"get_Port", 4}, {"put_Port", 4},
    {"IP", 5}, {"get_IP", 5}, {"put_IP", 5},
    {"video_on", 6}, {"get_video_on", 6}, {"put_video_on", 6},
    {"mdpc", 7}, {"get_mdpc", 7}, {"put_mdpc", 7},
    {"cookies", 8}, {"get_cookies", 8}, {"put_cookies", 8},
    {"webcamID", 9}, {"get_webcamID", 9}, {"put_webcamID", 9},
    {"audio_on", 10}, {"get_audio_on", 10}, {"put_audio_on", 10},
    {"ShowText", 11}, {"get_ShowText", 11}, {"put_ShowText", 11},
    {"account", 12}, {"get_account", 12}, {"put_account", 12},
    {"password", 13}, {"get_password", 13}, {"put_password", 13},
    {"img_width", 14}, {"get_img_width", 14}, {"put_img_width", 14},
    {"img_height", 15}, {"get_img_height", 15}, {"put_img_height", 15},
    {"Authorization", 16}, {"get_Authorization", 16}, {"put_Authorization", 16},
    {"AudioPort", 17}, {"get_AudioPort", 17}, {"put_AudioPort", 17},
    {"UserOnLine", 18}, {"get_UserOnLine", 18}, {"put_UserOnLine", 18},
    {"back_ground_img", 19}, {"newVal", 0}, {"put_back_ground_img", 19},
    {"Start", 20}, {"Stop", 21}, {"Image_html", 22}, {"zoom_html", 23}, {"Record_html", 24},
    {"MD1_html", 25}, {"MD2_html", 26}, {"MDset_html", 27}, {"Motor_up", 28},
    {"Motor_down", 29}, {"Motor_left", 30}, {"Motor_right", 31}, {"Motor_center", 32},
    {"Motor_cruise", 33},
};
// Ties the table to the count of 66 stated in the header. Adding a name means changing both.
static_assert(sizeof kNames / sizeof kNames[0] == 66);

// Case-insensitive comparison of a wide name with an ASCII table name (ASCII folding only:
// every table name is ASCII, so other characters can never match).
bool NameEquals(const OLECHAR* wide, const char* ascii) {
    // Walks both strings together and stops at the first mismatch or at the shared terminator. For
    // example, "PORT" against "Port" folds to "port" on both sides and matches. A shorter name
    // mismatches when its 0 meets a letter.
    for (;; ++wide, ++ascii) {
        OLECHAR a = *wide;
        char b = *ascii;
        if (a >= 'A' && a <= 'Z') a = static_cast<OLECHAR>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        // Goes through unsigned char so a byte value can't sign-extend. A wide character above
        // 0xFF never equals any byte.
        if (a != static_cast<OLECHAR>(static_cast<unsigned char>(b))) return false;
        // Checked after equality, so reaching both terminators at once is the only way to match.
        if (a == 0) return true;
    }
}

// Method takes no arguments and gives no result, and MethodWithResult gives a VT_I4. A Property
// has a get and a put, and PutOnly has only a put.
enum class Kind { Method, MethodWithResult, Property, PutOnly };

struct Member {
    Kind kind;
    // Invoke converts a put's argument to this type before CallPut reads the matching union field.
    VARTYPE type;  // of the property or the method's result
};

// The default arm also catches ids outside 1 to 33, but Invoke rejects those before it gets here.
Member MemberOf(DISPID id) {
    switch (id) {
    case 1: return {Kind::Method, VT_EMPTY};
    case 3: return {Kind::MethodWithResult, VT_I4};
    case 4: case 17: return {Kind::Property, VT_UI2};
    case 5: case 8: case 9: case 12: case 13: case 16: return {Kind::Property, VT_BSTR};
    case 6: case 7: case 10: case 11: case 18: return {Kind::Property, VT_UI1};
    case 14: case 15: return {Kind::Property, VT_I4};
    case 19: return {Kind::PutOnly, VT_BSTR};
    default: return {Kind::Method, VT_EMPTY};  // 20..33
    }
}

// Builds the value in a local variant, then hands it to out, which takes ownership of any BSTR. It
// clears the variant when the caller wants no result, so a returned string is freed.
HRESULT CallGet(IKV2* c, DISPID id, VARIANT* out) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = S_OK;
    switch (id) {
    case 4: v.vt = VT_UI2; hr = c->get_Port(&v.uiVal); break;
    case 17: v.vt = VT_UI2; hr = c->get_AudioPort(&v.uiVal); break;
    case 5: v.vt = VT_BSTR; hr = c->get_IP(&v.bstrVal); break;
    case 8: v.vt = VT_BSTR; hr = c->get_cookies(&v.bstrVal); break;
    case 9: v.vt = VT_BSTR; hr = c->get_webcamID(&v.bstrVal); break;
    case 6: v.vt = VT_UI1; hr = c->get_video_on(&v.bVal); break;
    case 7: v.vt = VT_UI1; hr = c->get_mdpc(&v.bVal); break;
    case 10: v.vt = VT_UI1; hr = c->get_audio_on(&v.bVal); break;
    case 18: v.vt = VT_UI1; hr = c->get_UserOnLine(&v.bVal); break;
    case 14: v.vt = VT_I4; hr = c->get_img_width(&v.lVal); break;
    case 15: v.vt = VT_I4; hr = c->get_img_height(&v.lVal); break;
    // These gets succeed without writing a value: the caller's variable stays empty.
    case 11: { uint8_t ignored = 0; hr = c->get_ShowText(&ignored); break; }
    // The string is freed here because it is never passed on; SysFreeString of null does nothing.
    case 12: { BSTR ignored = nullptr; hr = c->get_account(&ignored); SysFreeString(ignored); break; }
    case 13: { BSTR ignored = nullptr; hr = c->get_password(&ignored); SysFreeString(ignored); break; }
    case 16: { BSTR ignored = nullptr; hr = c->get_Authorization(&ignored); SysFreeString(ignored); break; }
    // DISPID 19 never reaches this point, because Invoke rejects gets on put-only members first.
    default: return DISP_E_MEMBERNOTFOUND;
    }
    if (out) *out = v;
    else VariantClear(&v);
    return hr;
}

// Each field read assumes Invoke has already converted v to the member's type. The BSTR is only
// borrowed for the call, because Invoke clears the converted variant afterwards.
HRESULT CallPut(IKV2* c, DISPID id, const VARIANT& v) {
    switch (id) {
    case 4: return c->put_Port(v.uiVal);
    case 17: return c->put_AudioPort(v.uiVal);
    case 5: return c->put_IP(v.bstrVal);
    case 8: return c->put_cookies(v.bstrVal);
    case 9: return c->put_webcamID(v.bstrVal);
    case 12: return c->put_account(v.bstrVal);
    case 13: return c->put_password(v.bstrVal);
    case 16: return c->put_Authorization(v.bstrVal);
    case 19: return c->put_back_ground_img(v.bstrVal);
    case 6: return c->put_video_on(v.bVal);
    case 7: return c->put_mdpc(v.bVal);
    case 10: return c->put_audio_on(v.bVal);
    case 11: return c->put_ShowText(v.bVal);
    case 18: return c->put_UserOnLine(v.bVal);
    case 14: return c->put_img_width(v.lVal);
    case 15: return c->put_img_height(v.lVal);
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

// Only DISPID 3 writes a result, and it writes the width even when GetImgWidth fails, which is 0
// if the callee left it. Every other method leaves the result VT_EMPTY as Invoke set it.
HRESULT CallMethod(IKV2* c, DISPID id, VARIANT* out) {
    switch (id) {
    case 1: return c->snapshot();
    case 3: {
        int32_t width = 0;
        HRESULT hr = c->GetImgWidth(&width);
        if (out) {
            VariantInit(out);
            out->vt = VT_I4;
            out->lVal = width;
        }
        return hr;
    }
    case 20: return c->Start();
    case 21: return c->Stop();
    case 22: return c->Image_html();
    case 23: return c->zoom_html();
    case 24: return c->Record_html();
    case 25: return c->MD1_html();
    case 26: return c->MD2_html();
    case 27: return c->MDset_html();
    case 28: return c->Motor_up();
    case 29: return c->Motor_down();
    case 30: return c->Motor_left();
    case 31: return c->Motor_right();
    case 32: return c->Motor_center();
    case 33: return c->Motor_cruise();
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace

HRESULT IKV2GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) {
    // A count of 0 succeeds even with null arrays, because nothing is read.
    if (count > 0 && (!names || !ids)) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < count; ++i) {
        // Each slot starts as DISPID_UNKNOWN, so a null or unknown name keeps that marker. The
        // loop keeps going, so every known name still gets its id, and result reports whether any
        // lookup failed.
        ids[i] = DISPID_UNKNOWN;
        if (!names[i]) {
            result = DISP_E_UNKNOWNNAME;
            continue;
        }
        bool found = false;
        // Parameter names such as "pVal" resolve to 0. Invoke then rejects 0 as a member id.
        for (const auto& entry : kNames) {
            if (NameEquals(names[i], entry.name)) {
                ids[i] = entry.id;
                found = true;
                break;
            }
        }
        if (!found) result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT IKV2Invoke(IKV2* control, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   uint32_t* argumentError) {
    // Valid ids are 1 to 33 except 2. This also stops the 0 given to parameter names.
    if (id < 1 || id > 33 || id == 2) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // A null params is treated as a call with no arguments.
    if (!params) params = &none;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    // Set before any check that can fail, so every failure returns with the result VT_EMPTY.
    if (result) VariantInit(result);
    Member member = MemberOf(id);
    // A put by reference is handled exactly like a plain put.
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;

    if (put) {
        if (member.kind == Kind::Method || member.kind == Kind::MethodWithResult)
            return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // A put accepts no named argument, or exactly one, and that one must be
        // DISPID_PROPERTYPUT. Anything else gives DISP_E_NONAMEDARGS.
        if (params->cNamedArgs > 1 ||
            (params->cNamedArgs == 1 &&
             (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
            return DISP_E_NONAMEDARGS;
        VARIANT converted;
        VariantInit(&converted);
        // For example, the string "8080" becomes VT_UI2 8080 for Port. 70000 does not fit VT_UI2,
        // so the conversion fails, and argumentError then points at the single argument 0.
        HRESULT hr = VariantChangeType(&converted, &params->rgvarg[0], member.type);
        if (FAILED(hr)) {
            if (argumentError) *argumentError = 0;
            return hr;
        }
        hr = CallPut(control, id, converted);
        // Frees a string the conversion made, once the put has returned.
        VariantClear(&converted);
        return hr;
    }
    // A call that is neither a put, a method nor a get is refused. The usual flags of method and
    // get together pass.
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // A method call on a property still returns the property's value, because both flags lead to
    // the get.
    switch (member.kind) {
    case Kind::Property: return CallGet(control, id, result);
    case Kind::PutOnly: return DISP_E_MEMBERNOTFOUND;
    default: return CallMethod(control, id, result);
    }
}
