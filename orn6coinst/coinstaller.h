// The co-installer's one export, called by the Windows device installer.
#pragma once

#include <windows.h>
#include <setupapi.h>

// Returns NO_ERROR for every call and never asks for post-processing; the
// context is not used.
extern "C" DWORD WINAPI CoInstallerEntryPoint(DI_FUNCTION installFunction, HDEVINFO set, PSP_DEVINFO_DATA element,
                                              PCOINSTALLER_CONTEXT_DATA context);
