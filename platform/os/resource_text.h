// Text resources compiled into the platform from resources/: the registration scripts
// (*.rgs) and the type library source (*.idl), by file name.
#pragma once

// The text of resources/NAME, or null when there is none. Can't fail; any thread.
const char* ResourceText(const char* name);
