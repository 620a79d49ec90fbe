// Calls on a control by member name through IDispatch, the way a page's script makes them.
// Window thread.
#pragma once
#include <string>

#include "platform/com.h"

struct ViewerPrinter;

struct ViewerDispatch {
    IDispatch* dispatch = nullptr;
    ViewerPrinter* printer = nullptr;

    // The member's DISPID; false (and a line on stderr) when the control has no such member.
    bool Lookup(const std::string& member, DISPID* id);
    // A property get as text ("" when it has no value; "***" for a credential); false when the
    // call failed.
    bool Get(const std::string& member, std::string* value);
    // A put when hasValue, else a method call or property get whose value (if any) is printed
    // as "Member = value" ("***" for a credential), else "Member: done". False (with a line on stderr) when it failed.
    bool Call(const std::string& member, bool hasValue, const std::string& value);
};
