// Finding a registered ASIO driver the way hosts do and creating it through COM.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/iasio.h"

// CoCreateInstance as hosts call it: they ask for the driver interface with the
// class identifier itself.
HRESULT CreateDriverObject(REFCLSID clsid, IASIO** driver);

// The subkeys of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO.
std::vector<std::wstring> ListDrivers();

// Creates the driver registered under `name`; prints why when it cannot.
IASIO* CreateRegisteredDriver(const std::wstring& name);
