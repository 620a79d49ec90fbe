/*
 * Runs a modal dialog built at run time from a resource script and turns its fields into a checked
 * camera name and page address. RunAddCameraDialog passes the result pointer as the init
 * parameter, and AddDialogProc keeps it in the window's user data. On OK the procedure reads the
 * six edit boxes with blanks trimmed and hands them to AddCameraAddress. When that refuses them,
 * its message goes into the problem text and the dialog stays open; Cancel ends it at once.
 * AddCameraAddress has no window code of its own and can be called without the dialog.
 */
#include "host/add_camera_dialog.h"

#include "host/kept_cameras.h"
#include "platform/ui_controls.h"
#include "platform/ui_dialog.h"
#include "platform/ui_resource.h"

namespace {

// The dialog as a resource script, read by the platform's resource reader like the control's.
constexpr const char* kAddDialogScript = R"(
1 DIALOGEX 0, 0, 250, 150
STYLE DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Add a camera"
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    LTEXT           "Name",-1,7,9,60,8
    EDITTEXT        101,70,7,173,13,ES_AUTOHSCROLL
    LTEXT           "Page address",-1,7,27,60,8
    EDITTEXT        102,70,25,173,13,ES_AUTOHSCROLL
    LTEXT           "or host",-1,7,45,60,8
    EDITTEXT        103,70,43,110,13,ES_AUTOHSCROLL
    LTEXT           "port",-1,186,45,18,8
    EDITTEXT        104,206,43,37,13,ES_AUTOHSCROLL
    LTEXT           "User",-1,7,63,60,8
    EDITTEXT        105,70,61,173,13,ES_AUTOHSCROLL
    LTEXT           "Password",-1,7,81,60,8
    EDITTEXT        106,70,79,173,13,ES_AUTOHSCROLL | ES_PASSWORD
    LTEXT           "",107,7,99,236,20
    DEFPUSHBUTTON   "Add",1,132,128,50,14
    PUSHBUTTON      "Cancel",2,193,128,50,14
END
)";

// Reads at most 511 characters and trims spaces and tabs at both ends; an all-blank box gives "".
// For example, "  cam1 \t" has its first non-blank at 2 and its last at 5, giving substr(2, 4) =
// "cam1".
std::string ItemText(HWND dialog, int id) {
    char text[512] = {};
    GetWindowTextA(GetDlgItem(dialog, id), text, sizeof text);
    std::string value = text;
    const size_t a = value.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return value.substr(a, value.find_last_not_of(" \t") - a + 1);
}

// Messages that arrive before WM_INITDIALOG find no stored result pointer and return 0, so the
// default dialog handling applies.
INT_PTR AddDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        return 1;
    }
    auto* result = reinterpret_cast<AddCameraResult*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (message != WM_COMMAND || !result) return 0;
    const int id = LOWORD(wParam);
    if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return 1;
    }
    if (id != IDOK) return 0;
    std::string problem;
    // All six fields are read fresh on every OK, so a corrected value is picked up the next time
    // Add is pressed.
    if (AddCameraAddress(ItemText(dialog, kAddName), ItemText(dialog, kAddAddress), ItemText(dialog, kAddHost),
                         ItemText(dialog, kAddPort), ItemText(dialog, kAddUser), ItemText(dialog, kAddPassword), result,
                         &problem)) {
        EndDialog(dialog, IDOK);
    } else {
        SetWindowTextA(GetDlgItem(dialog, kAddProblem), problem.c_str());
    }
    return 1;
}

// Query characters that would end or split a value in the address.
bool PlainValue(const std::string& value) { return value.find_first_of("&#? \t") == std::string::npos; }

}  // namespace

bool AddCameraAddress(const std::string& name, const std::string& address, const std::string& host,
                      const std::string& port, const std::string& user, const std::string& password,
                      AddCameraResult* result, std::string* problem) {
    if (!KeptNameValid(name)) {
        *problem = "The name must be 1 to 64 of A-Z a-z 0-9 . _ -";
        return false;
    }
    std::string built = address;
    if (built.empty()) {
        if (host.empty()) {
            *problem = "Give the camera's page address, or its host and port.";
            return false;
        }
        if (host.find_first_of(":/?&# \t") != std::string::npos) {
            *problem = "The host is a name or an IPv4 address, without ':' or '/'.";
            return false;
        }
        // The port text is not checked here; KeptAddressValid judges the whole built address
        // afterwards.
        built = "http://" + host + ":" + (port.empty() ? "80" : port) + "/index.htm?Video=y";
    }
    if (!user.empty() || !password.empty()) {
        if (!PlainValue(user) || !PlainValue(password)) {
            *problem = "User and password cannot hold & # ? or blanks.";
            return false;
        }
        const char joint = built.find('?') == std::string::npos ? '?' : '&';
        std::string keys;
        // A key already present in the address is kept, and the typed value for it is dropped.
        // When both keys are present, keys stays empty and nothing is appended.
        if (!user.empty() && built.find("Acc=") == std::string::npos) keys += "Acc=" + user;
        if (!password.empty() && built.find("Pwd=") == std::string::npos) keys += (keys.empty() ? "" : "&") + ("Pwd=" + password);
        if (!keys.empty()) built += joint + keys;
    }
    std::string why;
    if (!KeptAddressValid(built, &why)) {
        *problem = "The address is not usable: " + why + ".";
        return false;
    }
    result->name = name;
    result->address = built;
    return true;
}

bool RunAddCameraDialog(HWND owner, AddCameraResult* result) {
    DialogTemplate dialog;
    // The script is parsed again on each run. A script the parser rejects makes the call return
    // false, the same as Cancel.
    if (!UiParseDialogResource(kAddDialogScript, 1, &dialog)) return false;
    return DialogBoxIndirectParamA(nullptr, &dialog, owner, AddDialogProc, reinterpret_cast<LPARAM>(result)) == IDOK;
}
