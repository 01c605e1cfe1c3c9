// Finding a registered ASIO driver the way hosts do and creating it through COM.
#pragma once

#include <string>
#include <vector>

#include "host/iasio.h"

// The subkeys of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO.
std::vector<std::wstring> ListDrivers();

// Creates the driver registered under `name`; prints why when it cannot.
IASIO* CreateRegisteredDriver(const std::wstring& name);
