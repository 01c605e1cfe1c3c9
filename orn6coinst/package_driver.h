// Which driver entries of a candidate list belong to this package.
#pragma once

#include <windows.h>
#include <setupapi.h>

// The manufacturer and model texts the package's INF declares; the INF test reads
// them from the INF with SetupAPI and compares them with these.
extern const char kPackageManufacturer[];
// Ends with a null entry.
extern const char* const kPackageDescriptions[];

// Exact byte-string comparison in the current multibyte code page: letter case
// counts and there is no prefix match.
bool IsPackageDriver(const SP_DRVINFO_DATA_V2_A& driver);
