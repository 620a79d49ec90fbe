// The control's type library, built once from the compiled-in resources/vistrel.idl.
#pragma once
#include "platform/com/typeinfo.h"

// The process-wide type library with one more reference for the caller. E_UNEXPECTED when
// the compiled-in IDL cannot be read (a defect of the build, reported on stderr once).
// Any thread; built on the first call.
HRESULT ControlTypeLib(ITypeLib** lib);
