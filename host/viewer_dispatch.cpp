/*
 * Invokes control members by name. Lookup turns a name into a DISPID, and Get and Call build the
 * DISPPARAMS for a property get, a put or a method call. VariantText turns results into text,
 * credential members show as "***", and failures are printed through the printer.
 */
#include "host/viewer_dispatch.h"

#include "host/viewer_output.h"
#include "state/credential_redact.h"

namespace {

const char* HresultName(HRESULT hr) {
    switch (hr) {
    case S_OK: return "S_OK";
    case DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME (no such member)";
    case DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND (member cannot be called that way)";
    case DISP_E_BADPARAMCOUNT: return "DISP_E_BADPARAMCOUNT";
    case DISP_E_TYPEMISMATCH: return "DISP_E_TYPEMISMATCH (value of the wrong type)";
    case DISP_E_OVERFLOW: return "DISP_E_OVERFLOW (value out of range)";
    default: return "error";
    }
}

std::string VariantText(const VARIANT& v) {
    if (v.vt == VT_EMPTY) return "";
    VARIANT text;
    VariantInit(&text);
    // Any value that cannot become a BSTR shows as "?".
    if (FAILED(VariantChangeType(&text, &v, VT_BSTR))) return "?";
    std::string out = Utf8FromWide(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return out;
}

}  // namespace

bool ViewerDispatch::Lookup(const std::string& member, DISPID* id) {
    if (!dispatch) return false;
    std::u16string wide = WideFromUtf8(member.c_str());
    // GetIDsOfNames takes an array of names; here it is one name with locale 0.
    OLECHAR* names[1] = {wide.data()};
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, id);
    if (FAILED(hr)) {
        printer->Err("kv2view: " + member + ": " + HresultName(hr));
        return false;
    }
    return true;
}

bool ViewerDispatch::Get(const std::string& member, std::string* value) {
    DISPID id;
    if (!Lookup(member, &id)) return false;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    // A failed get prints nothing here, unlike a failed lookup.
    if (FAILED(hr)) return false;
    *value = VariantText(result);
    // An empty credential stays empty, so an unset value still reads as unset.
    if (IsCredentialMember(member) && !value->empty()) *value = "***";
    VariantClear(&result);
    return true;
}

bool ViewerDispatch::Call(const std::string& member, bool hasValue, const std::string& value) {
    DISPID id;
    if (!Lookup(member, &id)) return false;
    HRESULT hr;
    VARIANT result;
    VariantInit(&result);
    if (hasValue) {
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_BSTR;
        argument.bstrVal = BstrFromUtf8(value.c_str());
        // A property put must name its one argument DISPID_PROPERTYPUT, as IDispatch requires.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&argument, &named, 1, 1};
        hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
        // Clearing the argument frees the BSTR made from value.
        VariantClear(&argument);
    } else {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // Both flags let the same name resolve to either a method or a property.
        hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr,
                              nullptr);
    }
    if (FAILED(hr)) {
        printer->Err("kv2view: --call " + member + ": " + HresultName(hr));
        return false;
    }
    if (result.vt != VT_EMPTY)
        printer->Out(member + " = " + (IsCredentialMember(member) ? std::string("***") : VariantText(result)));
    else printer->Out(member + ": done");
    VariantClear(&result);
    return true;
}
