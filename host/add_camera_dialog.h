// The page's "Add" dialog: a camera's name and either its page address or its host and port,
// with the user and password the camera asks for. Window thread.
#pragma once
#include <string>

#include "platform/ui.h"

// Dialog item ids (for scripted steps and tests).
constexpr int kAddName = 101, kAddAddress = 102, kAddHost = 103, kAddPort = 104, kAddUser = 105,
              kAddPassword = 106, kAddProblem = 107;

struct AddCameraResult {
    std::string name;
    std::string address;  // "http://..." with Video=y, and Acc and Pwd when given
};

// Builds the page address from what the person typed: the address as given, or
// "http://HOST:PORT/index.htm?Video=y" (port 80 when empty); user and password are appended as
// Acc= and Pwd= unless the address has them. False with a message (never showing the
// password) when the name or the address is not valid.
bool AddCameraAddress(const std::string& name, const std::string& address, const std::string& host,
                      const std::string& port, const std::string& user, const std::string& password,
                      AddCameraResult* result, std::string* problem);

// Runs the dialog owned by owner until the person gives a valid camera (true, *result filled)
// or cancels (false). A problem is shown in the dialog and it stays open.
bool RunAddCameraDialog(HWND owner, AddCameraResult* result);
